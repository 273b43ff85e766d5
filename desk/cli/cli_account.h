#pragma once
// `Quillan account list|add|rename|remove`: the named accounts of each
// platform (desk/core/accounts.h) from the command line.
#include <QStringList>

#include <functional>
#include <string>

namespace desk::cli {

struct AccountCommandIo {
    std::function<void(const std::string&)> out;  // a line for stdout (UTF-8)
    std::function<void(const std::string&)> err;  // a line for stderr
    // Asks whether to go on with what the text says; null when no one can
    // be asked (not a terminal): then only --yes goes on.
    std::function<bool(const std::string&)> confirm;
};

// arguments: the whole command line, program name first, then "account".
// Returns the exit code: 0 done, 1 the account list or a folder could not
// be written, 2 bad arguments (an unknown account names the ones there
// are), 7 the data directory is in use (add, rename and remove take its
// lock as the other commands do; list only reads).
int account_command(const QStringList& arguments, const std::string& runDir, const AccountCommandIo& io);

std::string account_usage_text();

// argv as main received it, argv[1] being "account".
int account_main(int argc, char** argv);

}  // namespace desk::cli
