/*
 * Reads the program's arguments into a DeskArguments. A first word that is not an option picks a
 * command; otherwise the window's options are read in order until help is asked for or the first
 * error ends the reading. desk_commands() is the single list used by the command check, the error
 * message and the help text.
 */
#include "desk/shell/desk_arguments.h"

#include <algorithm>
#include <cstring>

namespace desk {

namespace {

constexpr std::string_view kOpenPortFlag = "--dev-open-devtools-port";

// Switches that would open the engine's DevTools port. They are dropped
// rather than refused: the desk never opens that port on request of its
// arguments, and a launcher that still passes one should not stop working.
bool isRemoteDebuggingSwitch(std::string_view arg)
{
    // Strips every leading dash, and the size check below then demands at least one. A bare
    // "remote-debugging-port" is therefore not dropped but reported as an unexpected word.
    std::string_view name = arg;
    while (name.starts_with('-'))
        name.remove_prefix(1);
    // For example, "--remote-debugging-port=N" and "-remote-allow-origins=*" both match and are
    // skipped.
    return name.size() != arg.size() &&
           (name.starts_with("remote-debugging") || name.starts_with("remote-allow-origins"));
}

// "--name VALUE" or "--name=VALUE"; false when arg is not that option.
bool takeValue(std::string_view name, int argc, const char* const* argv, int& i, std::string& value, std::string& error)
{
    const std::string_view arg = argv[i];
    if (arg == name) {
        // A name with nothing after it still counts as taken, with the error set, so the caller
        // refuses rather than calling it unknown.
        if (i + 1 >= argc) {
            error = std::string(name) + " needs a value";
            return true;
        }
        value = argv[++i];
        if (value.empty())
            error = std::string(name) + " needs a value";
        return true;
    }
    // The character after the name must be '=', so "--data-dirs" is not taken for --data-dir and
    // falls through to the unknown-option error.
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        value = std::string(arg.substr(name.size() + 1));
        if (value.empty())
            error = std::string(name) + " needs a value";
        return true;
    }
    return false;
}

std::string commandList()
{
    std::string list;
    for (const DeskCommand& command : desk_commands()) {
        if (!list.empty())
            list += ", ";
        list += command.name;
    }
    return list;
}

}  // namespace

const std::vector<DeskCommand>& desk_commands()
{
    static const std::vector<DeskCommand> commands = {
        {"run", "gather one shop or keyword with no window (Quillan run --help)"},
        {"account", "list, add, rename or remove a platform's accounts (Quillan account --help)"},
        {"report", "print the verification meter from the store (Quillan report risk --help)"},
        {"sync", "push what waits for the team database (Quillan sync --help)"},
        {"watch", "watch shops and keywords on a schedule and send alerts (Quillan watch --help)"},
    };
    return commands;
}

DeskArguments parse_desk_arguments(int argc, const char* const* argv)
{
    DeskArguments result;
    // Only argv[1] can name a command. An empty argv[1] is treated as a word and refused as an
    // unknown command.
    if (argc > 1 && argv[1][0] != '-') {
        const std::string_view word = argv[1];
        for (const DeskCommand& command : desk_commands())
            if (command.name == word) {
                result.action = DeskArguments::Action::run_command;
                result.command = std::string(word);
                return result;
            }
        result.action = DeskArguments::Action::refuse;
        result.error = "unknown command \"" + std::string(word) + "\"; the commands are: " + commandList();
        return result;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string error;
        // Help wins only when it comes before any faulty argument, since the first error returns
        // at once.
        if (arg == "--help" || arg == "-h" || arg == "-?") {
            result.action = DeskArguments::Action::show_help;
            return result;
        }
        if (arg == "--sandbox") {
            result.sandbox = true;
        } else if (arg == kOpenPortFlag) {
            result.openDevToolsPort = true;
        } else if (isRemoteDebuggingSwitch(arg)) {
            continue;
        } else if (takeValue("--sandbox-catalogue", argc, argv, i, result.sandboxCatalogue, error)) {
            result.sandbox = true;
        } else if (takeValue("--data-dir", argc, argv, i, result.dataDir, error)) {
        } else if (takeValue("--team-db", argc, argv, i, result.teamDb, error)) {
        } else if (arg.starts_with("-")) {
            error = "unknown option \"" + std::string(arg) + "\"";
        } else {
            error = "unexpected word \"" + std::string(arg) + "\" after the options (a command comes first)";
        }
        if (!error.empty()) {
            result.action = DeskArguments::Action::refuse;
            result.error = error;
            return result;
        }
    }
    // With no arguments the action stays open_window and every option keeps its default.
    return result;
}

std::string desk_help_text()
{
    std::string text = "Usage: Quillan [OPTIONS]          start the desk\n"
                       "       Quillan COMMAND [ARGS]     run a command with no window\n"
                       "\n"
                       "Commands:\n";
    // Pads each name to ten columns: "run" gets seven spaces and "account" three, and a name of
    // nine or more characters still gets one space before its summary.
    for (const DeskCommand& command : desk_commands())
        text += "  " + std::string(command.name) +
                std::string(10 - std::min<std::size_t>(command.name.size(), 9), ' ') + std::string(command.summary) +
                "\n";
    text += "\n"
            "Options of the desk:\n"
            "  --data-dir DIR             keep the store, logins and profiles in DIR (also TARNWICK_DATA_DIR)\n"
            "  --team-db URL              push runs to the team database (postgresql://...; also\n"
            "                             TARNWICK_TEAM_DB, or Quillan sync --save)\n"
            "  --sandbox                  serve look-alike platform sites on loopback and use them\n"
            "  --sandbox-catalogue DIR    the same, with the products of DIR\n"
            "  --dev-open-devtools-port   developers only: drive the browsers over a local TCP port\n"
            "  -h, --help                 this text\n";
    return text;
}

std::string desk_help_hint() { return "Quillan --help lists the commands and options."; }

}  // namespace desk
