#pragma once
// What the desk's command line asks for, read before Qt or the engine sees
// any of it: a command (`Quillan run ...`), help, or the window with the
// desk's own options. Qt is handed the program name alone, so that words
// such as `--platform` or `-style` mean what the desk says they mean and
// never pick a Qt platform plugin or a style.
#include <string>
#include <string_view>
#include <vector>

namespace desk {

// The commands the program knows, in the order `--help` lists them.
struct DeskCommand {
    std::string_view name;
    std::string_view summary;
};
const std::vector<DeskCommand>& desk_commands();

struct DeskArguments {
    enum class Action {
        open_window,  // start the desk with the options below
        run_command,  // hand argv to the command named `command`
        show_help,    // print desk_help_text() and end with 0
        refuse,       // print `error` and desk_help_hint() on stderr, end with 2
    };
    Action action = Action::open_window;
    std::string command;
    std::string error;

    // The desk's own options.
    bool sandbox = false;
    std::string sandboxCatalogue;
    std::string dataDir;
    std::string teamDb;  // the team database's address, as given (may hold a password: never shown)
    bool openDevToolsPort = false;
};

// argv as main received it.
DeskArguments parse_desk_arguments(int argc, const char* const* argv);

std::string desk_help_text();
std::string desk_help_hint();

}  // namespace desk
