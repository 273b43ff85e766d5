/*
 * Runs the account subcommand. account_main builds terminal I/O and calls account_command. That
 * parses the arguments, resolves the data directory, and takes the data-directory lock for every
 * verb but list. It then loads the AccountBook and carries out list, add, rename or remove. A verb
 * that changes the book saves it before anything else is touched: rename then updates the store's
 * watches, and remove then deletes the account's folder. Output goes through the AccountCommandIo
 * callbacks, and the result is an exit code: rejected input gives exit_bad_arguments, a failed
 * write gives exit_failed, and a held directory gives exit_data_dir_busy.
 */
#include "desk/cli/cli_account.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "desk/cli/cli_front.h"
#include "desk/cli/exit_codes.h"
#include "desk/core/accounts.h"
#include "desk/core/data_dir.h"
#include "desk/core/data_lock.h"
#include "desk/core/platform_info.h"
#include "desk/scraping/desk_store.h"
#include "desk/store/store.h"

namespace desk::cli {

namespace {

namespace fs = std::filesystem;

// Joins the platform names with |, as the usage text and errors show them: names a, b and c give
// a|b|c.
std::string platformNames()
{
    std::string names;
    for (const auto& info : platform_infos())
        names += std::string(names.empty() ? "" : "|") + info.name;
    return names;
}

// names holds the positional arguments in order. dataDir stays empty unless --data-dir is given,
// and is passed to resolve_data_dir as it is.
struct Parsed {
    std::string verb;
    std::optional<Platform> platform;
    std::vector<std::string> names;
    std::string dataDir;
    bool yes = false;
};

// arguments[2] is the verb and options start at index 3, so options and names may come in any
// order after the verb.
support::Result<Parsed> parse(const QStringList& arguments)
{
    Parsed p;
    if (arguments.size() < 3)
        return support::failure("say what to do: list, add, rename or remove");
    p.verb = arguments[2].toStdString();
    if (p.verb != "list" && p.verb != "add" && p.verb != "rename" && p.verb != "remove")
        return support::failure("unknown account command \"" + p.verb + "\" (list, add, rename, remove)");
    bool platformSeen = false, dirSeen = false;
    for (int i = 3; i < arguments.size(); ++i) {
        const QString arg = arguments[i];
        // Advances i past the value, so the loop resumes after it; an option given as the last
        // argument fails here.
        auto value = [&]() -> support::Result<QString> {
            if (i + 1 >= arguments.size())
                return support::failure(arg.toStdString() + " needs a value");
            return arguments[++i];
        };
        if (arg == "--platform") {
            if (platformSeen)
                return support::failure("--platform is given more than once");
            platformSeen = true;
            auto name = value();
            if (!name)
                return support::failure(name.error());
            // The given name is lowercased before it is compared with each platform's name as
            // stored.
            for (const auto& info : platform_infos())
                if (name->toLower() == info.name)
                    p.platform = info.platform;
            if (!p.platform)
                return support::failure("--platform: no platform is named \"" + name->toStdString() + "\" (" +
                                        platformNames() + ")");
        } else if (arg == "--data-dir") {
            if (dirSeen)
                return support::failure("--data-dir is given more than once");
            dirSeen = true;
            auto dir = value();
            if (!dir)
                return support::failure(dir.error());
            if (dir->isEmpty())
                return support::failure("--data-dir is empty");
            p.dataDir = dir->toLocal8Bit().toStdString();
        } else if (arg == "--yes" && p.verb == "remove") {
            p.yes = true;
        } else if (arg.startsWith("--")) {
            return support::failure("unknown option " + arg.toStdString());
        } else {
            p.names.push_back(arg.toStdString());
        }
    }
    // list takes no names, rename takes two and the others take one: "rename a b" passes, while
    // "add a b" fails.
    const std::size_t wanted = p.verb == "list" ? 0 : p.verb == "rename" ? 2 : 1;
    if (p.names.size() != wanted)
        return support::failure("account " + p.verb + " takes " +
                                (wanted == 0   ? std::string("no name")
                                 : wanted == 1 ? std::string("one account name")
                                               : std::string("the old name and the new one")));
    // For list, --platform is optional and only filters the output.
    if (p.verb != "list" && !p.platform)
        return support::failure("account " + p.verb + " needs --platform " + platformNames());
    return p;
}

// The platform's watches follow a renamed account to its new name, and its
// runs go to the team's ledger again under it.
support::Result<void> store_account_renamed(const std::string& dataDir, Platform platform, const std::string& folder,
                                            const std::string& from, const std::string& to)
{
    // The store is opened only when its file exists, so a data directory without a store renames
    // nothing and succeeds.
    const std::string path = (std::filesystem::path(dataDir) / Store::file_name).string();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return support::ok();  // no store yet: no watch either
    Store::Opened opened = Store::open(path);
    if (!opened.store)
        return support::failure(opened.detail);
    if (auto renamed = opened.store->accountRenamed(store_platform(platform), folder, from, to); !renamed)
        return support::failure(renamed.error());
    return support::ok();
}

}  // namespace

std::string account_usage_text()
{
    return "Usage: Quillan account list [--platform " + platformNames() +
           "] [--data-dir DIR]\n"
           "       Quillan account add --platform P NAME [--data-dir DIR]\n"
           "       Quillan account rename --platform P OLD NEW [--data-dir DIR]\n"
           "       Quillan account remove --platform P NAME [--yes] [--data-dir DIR]\n"
           "\n"
           "Each platform has named accounts, each with its own browser profile and saved login; the\n"
           "first, \"默认\", is the profile the desk has always used. list prints one line per account\n"
           "(\"platform=P account=默认 current=yes\"). remove deletes the account's profile and saved\n"
           "login once confirmed: it asks on a terminal, and anywhere else needs --yes; its runs stay in\n"
           "the history. A name is 1 to 32 characters without / \\ : * ? \" < > | or control characters.\n"
           "Exit codes: 0 done; 1 the account list or a folder could not be written; 2 bad arguments\n"
           "(an unknown account names the accounts there are); 7 the desk or a run holds the data directory.\n";
}

int account_command(const QStringList& arguments, const std::string& runDir, const AccountCommandIo& io)
{
    const auto parsed = parse(arguments);
    if (!parsed) {
        io.err("Quillan account: " + parsed.error());
        io.err("");
        io.err(account_usage_text());
        return exit_bad_arguments;
    }
    const Parsed& p = *parsed;
    const std::string dataDir = resolve_data_dir(runDir, p.dataDir);

    // Changes wait for the desk and the runs, which read the book and use
    // the profiles: one user of the data directory at a time.
    DataDirLock lock;
    // list only reads, so it runs without the lock and may run while the desk holds the directory.
    if (p.verb != "list") {
        const auto locked = lock.attempt(data_lock_folders(runDir, dataDir), "account");
        if (!locked) {
            io.err("Quillan account: cannot lock the data directory: " + locked.error());
            return exit_failed;
        }
        if (*locked == DataDirLock::Attempt::Busy) {
            io.err("Quillan account: " + lock.busyText() + "; try again later");
            return exit_data_dir_busy;
        }
    }
    // Loaded after the lock is taken, so no other user of the directory can change the book
    // between this load and the save.
    auto book = AccountBook::load(dataDir);
    if (!book) {
        io.err("Quillan account: " + book.error());
        return exit_failed;
    }

    if (p.verb == "list") {
        for (const auto& info : platform_infos()) {
            if (p.platform && *p.platform != info.platform)
                continue;
            const std::string current = book->current(info.name);
            for (const auto& a : book->accounts(info.name))
                io.out(std::string("platform=") + info.name + " account=" + a.name +
                       " current=" + (a.name == current ? "yes" : "no"));
        }
        return exit_finished;
    }

    const std::string platform = platform_info(*p.platform).name;
    const std::string& name = p.names.front();
    // Prints the save error and returns exit_failed, or returns exit_finished when the book was
    // written.
    auto saved = [&]() -> int {
        if (auto s = book->save(); !s) {
            io.err("Quillan account: " + s.error());
            return exit_failed;
        }
        return exit_finished;
    };

    if (p.verb == "add") {
        auto added = book->add(platform, name);
        if (!added) {
            io.err("Quillan account: " + added.error());
            return exit_bad_arguments;
        }
        if (const int code = saved(); code != exit_finished)
            return code;
        io.out("added account " + name + " of " + platform);
        return exit_finished;
    }
    if (p.verb == "rename") {
        if (auto renamed = book->rename(platform, name, p.names[1]); !renamed) {
            io.err("Quillan account: " + renamed.error());
            return exit_bad_arguments;
        }
        if (const int code = saved(); code != exit_finished)
            return code;
        // The new name is looked up again for its folder. A failed lookup is reported like a
        // failed store update: the book is already saved, so the message says the rename happened.
        const auto renamedAccount = book->find(platform, p.names[1]);
        const auto moved = renamedAccount
                               ? store_account_renamed(dataDir, *p.platform, renamedAccount->folder, name, p.names[1])
                               : support::Result<void>(support::failure(renamedAccount.error()));
        if (!moved) {
            io.err("Quillan account: renamed account " + name + " of " + platform + " to " + p.names[1] +
                   ", but its watches still name it: " + moved.error());
            return exit_failed;
        }
        io.out("renamed account " + name + " of " + platform + " to " + p.names[1]);
        return exit_finished;
    }

    // remove: nothing is deleted before the user said so.
    const auto found = book->find(platform, name);
    if (!found) {
        io.err("Quillan account: " + found.error());
        return exit_bad_arguments;
    }
    // An empty folder marks the default account, which the book keeps.
    if (found->folder.empty()) {
        io.err("Quillan account: the default account \"" + std::string(kDefaultAccountName) + "\" cannot be removed");
        return exit_bad_arguments;
    }
    if (!p.yes) {
        const std::string question =
            "remove the account " + name + " of " + platform + " and delete its browser profile and saved login?";
        // account_main sets confirm only when stdin and stderr are both terminals, so anywhere
        // else the user must give --yes.
        if (!io.confirm) {
            io.err("Quillan account: removing an account deletes its profile and saved login: give --yes to confirm");
            return exit_bad_arguments;
        }
        // A declined question is not an error: nothing changes and the exit code is exit_finished.
        if (!io.confirm(question)) {
            io.out("nothing removed");
            return exit_finished;
        }
    }
    auto removed = book->remove(platform, name);
    if (!removed) {
        io.err("Quillan account: " + removed.error());
        return exit_bad_arguments;
    }
    // The book first: an account marked removed whose folder is still there
    // is only space, while a folder gone under a listed account would be a
    // login lost without a word.
    if (const int code = saved(); code != exit_finished)
        return code;
    std::error_code ec;
    // With an error_code, remove_all reports failure instead of throwing, and a folder that is
    // already missing is not an error.
    fs::remove_all(account_folder_path(runDir, removed->folder), ec);
    if (ec) {
        io.err("Quillan account: the account is removed, but its folder " +
               account_folder_path(runDir, removed->folder) + " could not be deleted: " + ec.message());
        return exit_failed;
    }
    io.out("removed account " + name + " of " + platform + "; its runs stay in the history");
    return exit_finished;
}

int account_main(int argc, char** argv)
{
    const QStringList arguments = command_arguments(argc, argv);
    // Help is answered before any parsing, so --help or -h anywhere on the line wins over bad
    // arguments.
    if (arguments.contains("--help") || arguments.contains("-h"))
        return answer_help(account_usage_text());
    const std::string runDir = program_folder();
    AccountCommandIo io;
    io.out = [](const std::string& line) { std::fprintf(stdout, "%s\n", line.c_str()); };
    io.err = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    if (::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO))
        io.confirm = [](const std::string& question) {
            std::fprintf(stderr, "%s [y/N] ", question.c_str());
            std::fflush(stderr);
            std::string answer;
            std::getline(std::cin, answer);
            // Only y, Y or yes confirms; an empty line, end of input or any other answer means no.
            return answer == "y" || answer == "Y" || answer == "yes";
        };
    return account_command(arguments, runDir, io);
}

}  // namespace desk::cli
