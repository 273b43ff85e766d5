#pragma once
// Where the desk keeps what it gathers (the store file): `--data-dir DIR` on
// the command line, else the TARNWICK_DATA_DIR environment variable, else the
// run directory. Browser profiles and cookie files stay in the run directory.
#include <string>

namespace desk {

// argv is scanned for "--data-dir DIR" and "--data-dir=DIR"; the last one wins.
std::string data_dir_from_arguments(int argc, char** argv);

// The data directory: the command-line value, else the environment, else
// runDir. No trailing slash. The folder is not created here.
std::string resolve_data_dir(const std::string& runDir, const std::string& fromCommandLine);

}  // namespace desk
