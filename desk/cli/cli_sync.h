#pragma once
// The team database from the command line: `Quillan sync` and the push at
// the end of `Quillan run`.
#include <functional>
#include <string>

#include "desk/app/desk_team.h"

namespace desk::cli {

// The end of a run with a team database: pushes what is pending and says
// so in one line (through `out` when everything went, `err` when not). The
// run's exit code stays as it is: the run is kept in the store, and what
// did not go now goes with the next push.
void push_after_run(const DeskTeam& team, const std::function<void(const std::string&)>& out,
                    const std::function<void(const std::string&)>& err);

// argv as main received it, argv[1] being "sync": pushes the data
// directory's outbox to the team database and returns the exit code.
int sync_main(int argc, char** argv);

// The text of `Quillan sync --help`.
std::string sync_usage_text();

}  // namespace desk::cli
