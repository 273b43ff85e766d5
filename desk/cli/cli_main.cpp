/*
 * Routes `Quillan COMMAND` to its front by an exact, case-sensitive name match; each front gets
 * the untouched argc and argv, and its exit code becomes the program's.
 */
#include "desk/cli/cli_main.h"

#include <cstdio>

#include "desk/cli/cli_account.h"
#include "desk/cli/cli_report.h"
#include "desk/cli/cli_run.h"
#include "desk/cli/cli_sync.h"
#include "desk/cli/cli_watch.h"
#include "desk/cli/exit_codes.h"

namespace desk::cli {

int cli_main(const std::string& command, int argc, char** argv)
{
    if (command == "run")
        return run_main(argc, argv);
    if (command == "account")
        return account_main(argc, argv);
    if (command == "report")
        return report_main(argc, argv);
    if (command == "sync")
        return sync_main(argc, argv);
    if (command == "watch")
        return watch_main(argc, argv);
    // Any other name, the empty one included, is refused here with the bad-arguments code.
    std::fprintf(stderr, "Quillan: this build has no command \"%s\"\n", command.c_str());
    return exit_bad_arguments;
}

}  // namespace desk::cli
