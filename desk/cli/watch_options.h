#pragma once
// The arguments of `Quillan watch add|list|remove|run-due`, checked before
// anything starts: a bad one ends the program with code 2 and the usage on
// stderr. A watch's target is read by the run's own rules (run_options.h),
// so a watch takes exactly the targets `Quillan run` takes.
#include <QStringList>

#include <string>
#include <vector>

#include "desk/cli/run_options.h"
#include "desk/watch/schedule.h"

namespace desk::cli {

struct WatchCommand {
    enum class Kind { Add, List, Remove, RunDue, Help, Error };
    Kind kind = Kind::Error;
    std::string error;  // Kind::Error: what was wrong (one line, UTF-8)

    // Every command.
    std::string dataDir;
    bool sandbox = false;
    std::string sandboxCatalogue;

    // add: the target (platform, shop or keyword, pages, delay), when it runs,
    // the rules and channels as the store keeps them.
    RunOptions target;
    watch::Schedule schedule;
    std::vector<std::string> rules;
    std::vector<std::string> channels;
    long long repeatMinutes = 60;  // the same alert is not sent again within it

    long long id = 0;    // remove
    bool all = false;    // run-due --all
    std::string teamDb;  // run-due --team-db, empty when not given (never shown: it may hold a password)
};

// arguments: the whole command line, program name first, then "watch".
WatchCommand parse_watch_arguments(const QStringList& arguments);

// The help text (UTF-8).
std::string watch_usage_text();

}  // namespace desk::cli
