#pragma once
// The command-line front's one entry: `Quillan COMMAND ...` with no window.
#include <string>

namespace desk::cli {

// Runs the command (argv[1] is its name) and returns the program's exit
// code; a command this front does not have is refused with code 2.
int cli_main(const std::string& command, int argc, char** argv);

}  // namespace desk::cli
