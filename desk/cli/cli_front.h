#pragma once
// What every `Quillan COMMAND` front does the same way: read its arguments,
// answer --help, refuse a bad argument, and note the stop signals.
#include <QStringList>

#include <string>

namespace desk::cli {

// argv as the commands' parsers read it, argv[0] included.
QStringList command_arguments(int argc, char** argv);

// --help: the usage on stdout; exit 0.
int answer_help(const std::string& usage);
// A bad argument: "Quillan COMMAND: ERROR", a blank line and the usage on
// stderr; exit 2.
int refuse_arguments(const char* command, const std::string& error, const std::string& usage);

// SIGINT and SIGTERM are noted, not obeyed at once: the command ends its work
// as the stop button would. A reader of the output lines that goes away
// (SIGPIPE) ends nothing, so a file being written is still completed.
void install_stop_signals();
// The first stop signal received; 0 while none came.
int stop_signal();
// The exit code of a command ended by that signal: 130 for SIGINT, 143 for
// SIGTERM.
int stop_signal_exit_code();

}  // namespace desk::cli
