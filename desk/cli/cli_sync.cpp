/*
 * Implements `Quillan sync` and the push that ends a run. sync_main reads its options, resolves
 * the data directory and the team database address, optionally keeps that address, and then takes
 * the data directory lock so no desk or run shares the store. With the lock held it opens the
 * store, builds team settings from it with team_for_store and hands them to team::pushPending,
 * turning the returned status into an exit code. push_after_run uses the same push for a run that
 * already holds its store and only reports the result.
 */
#include "desk/cli/cli_sync.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "desk/cli/cli_front.h"
#include "desk/cli/exit_codes.h"
#include "desk/core/data_dir.h"
#include "desk/core/data_lock.h"
#include "desk/store/store.h"
#include "desk/team/team_settings.h"

namespace desk::cli {

namespace {

void printOut(const std::string& line) { std::fprintf(stdout, "%s\n", line.c_str()); }
// Errors go to stderr with the command name in front and results go to stdout, so a caller can
// tell the two apart.
void printErr(const std::string& line) { std::fprintf(stderr, "Quillan sync: %s\n", line.c_str()); }

// "--name VALUE" or "--name=VALUE"; false when arg is not that option.
bool takeValue(std::string_view name, int argc, char** argv, int& i, std::string& value, bool& missing)
{
    const std::string_view arg = argv[i];
    if (arg == name) {
        // The value counts as missing when the option is last or the next argument is empty. i
        // only advances when a value is taken, so the caller's ++i then steps past that value.
        missing = i + 1 >= argc || !*argv[i + 1];
        if (!missing)
            value = argv[++i];
        return true;
    }
    // The length check keeps a bare option out of this branch, and the '=' check stops a longer
    // option such as "--team-dbx" from matching. "--data-dir=" gives an empty value and counts as
    // missing.
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        value = std::string(arg.substr(name.size() + 1));
        missing = value.empty();
        return true;
    }
    return false;
}

// For example, 1 gives "1 entry", while 0 gives "0 entries" and 3 gives "3 entries".
std::string pendingText(long long pending) { return std::to_string(pending) + (pending == 1 ? " entry" : " entries"); }

}  // namespace

// The exit codes listed here must stay in step with the values sync_main returns.
std::string sync_usage_text()
{
    return "Usage: Quillan sync [--team-db URL] [--data-dir DIR] [--save]\n"
           "\n"
           "Pushes the runs, run rows and observations the data directory's outbox holds to the team\n"
           "database, then ends.\n"
           "\n"
           "Options:\n"
           "  --team-db URL     postgresql://USER@HOST[:PORT]/DB[?sslmode=verify-full]; else TARNWICK_TEAM_DB,\n"
           "                    else the data directory's setting. The password goes in PGPASSWORD or\n"
           "                    ~/.pgpass (an address holding one is never shown).\n"
           "  --data-dir DIR    data directory (else TARNWICK_DATA_DIR, else the program's folder)\n"
           "  --save            keep the address in the data directory (file team-db, readable by you\n"
           "                    only) for the desk and later runs\n"
           "  -h, --help        this text\n"
           "\n"
           "Exit codes: 0 the outbox is empty; 1 other failure (the server refused the rows, the store\n"
           "could not be read); 2 bad arguments or a bad address, or no team database set; 4 the server\n"
           "could not be reached or refused the login; 7 the desk or a run holds the data directory (it\n"
           "pushes its own outbox).\n";
}

void push_after_run(const DeskTeam& team, const std::function<void(const std::string&)>& out,
                    const std::function<void(const std::string&)>& err)
{
    // With no team database configured the run ends without a word. Settings that are configured
    // but cannot be used report team.error and leave the rows in the outbox.
    if (!team.configured())
        return;
    if (!team.settings) {
        err("team database: " + team.error + "; the run waits in the outbox");
        return;
    }
    const team::SyncStatus status = team::pushPending(*team.settings);
    // Success needs both an empty reason and nothing left pending. Any other result goes to err
    // with the count still waiting.
    if (status.reason.empty() && status.pending == 0)
        out("team: pushed to " + team.settings->address.shown + ", nothing pending");
    else
        err("team database: " + status.reason + "; " + pendingText(status.pending) + " wait for the next push");
}

int sync_main(int argc, char** argv)
{
    std::string teamDb, dataDir;
    bool save = false;
    // Options start at index 2 because argv[1] is "sync". The loop returns on the first bad
    // argument, so help only answers if it comes before one.
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        bool missing = false;
        if (arg == "--help" || arg == "-h")
            return answer_help(sync_usage_text());
        if (arg == "--save") {
            save = true;
            continue;
        }
        std::string error;
        if (takeValue("--team-db", argc, argv, i, teamDb, missing) ||
            takeValue("--data-dir", argc, argv, i, dataDir, missing)) {
            if (!missing)
                continue;
            // Only the option's name is reported: "--team-db=" is cut at '=' and gives "--team-db
            // needs a value".
            error = std::string(arg.substr(0, arg.find('='))) + " needs a value";
        } else {
            error = "unknown argument \"" + std::string(arg) + "\"";
        }
        return refuse_arguments("sync", error, sync_usage_text());
    }

    const std::string runDir = program_folder();
    dataDir = resolve_data_dir(runDir, dataDir);
    // team_db_address can give an error (exit 1), an empty string when nothing is set (exit 2), or
    // a URL. That URL must still parse as a team address before anything is saved or locked.
    const auto url = team::team_db_address(dataDir, teamDb);
    if (!url) {
        printErr(url.error());
        return exit_failed;
    }
    if (url->empty()) {
        printErr("no team database: give --team-db URL, set TARNWICK_TEAM_DB, or keep one with --save");
        return exit_bad_arguments;
    }
    const auto address = team::parseTeamAddress(*url);
    if (!address) {
        printErr(address.error());
        return exit_bad_arguments;
    }
    // Saving happens before the lock is taken, so --save keeps the address even when the push is
    // then refused because the directory is busy.
    if (save) {
        if (auto kept = team::save_team_db(dataDir, *url); !kept) {
            printErr(kept.error());
            return exit_failed;
        }
        printOut("team database " + address->shown + " kept for " + dataDir);
    }

    // The store is one process's at a time; the desk or a run that holds
    // it pushes its outbox itself.
    DataDirLock lock;
    const auto locked = lock.attempt(data_lock_folders(runDir, dataDir), "sync");
    if (!locked) {
        printErr("cannot lock the data directory: " + locked.error());
        return exit_failed;
    }
    // A desk or run holding the directory gives exit_data_dir_busy, and nothing is pushed from
    // here.
    if (*locked == DataDirLock::Attempt::Busy) {
        printErr(lock.busyText() + ", which pushes its own outbox");
        return exit_data_dir_busy;
    }
    const std::string path = (std::filesystem::path(dataDir) / Store::file_name).string();
    std::error_code ec;
    // A store file that does not exist means nothing was ever queued. This counts as success, and
    // no file is created.
    if (!std::filesystem::exists(path, ec)) {
        printOut("nothing to push: " + path + " does not exist");
        return exit_finished;
    }
    Store::Opened opened = Store::open(path);
    if (!opened.store) {
        printErr("cannot open " + path + ": " + opened.detail);
        return exit_failed;
    }
    // team_for_store takes the store as a shared_ptr.
    const std::shared_ptr<Store> store = std::move(opened.store);
    const DeskTeam team = team_for_store(store, dataDir, *url);
    if (!team.settings) {
        printErr(team.error);
        // badAddress separates an address problem (exit 2) from other failures (exit 1).
        return team.badAddress ? exit_bad_arguments : exit_failed;
    }
    // The count taken before the push is used only in the success line; if it cannot be read, 0 is
    // shown.
    const auto before = store->outboxPending();
    const team::SyncStatus status = team::pushPending(*team.settings);
    if (status.reason.empty() && status.pending == 0) {
        printOut("pushed " + pendingText(before ? *before : 0) + " to " + address->shown + "; nothing pending");
        return exit_finished;
    }
    printErr(status.reason + "; " + pendingText(status.pending) + " pending");
    // A server that was reached but refused the rows gives exit_failed. Otherwise the result is
    // exit_unreachable, which the usage text gives for an unreachable server or a refused login.
    return status.reachable ? exit_failed : exit_unreachable;
}

}  // namespace desk::cli
