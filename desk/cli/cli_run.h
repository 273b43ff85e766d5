#pragma once
// The command-line front of the desk: `Quillan run ...` runs one scrape with
// no window (the offscreen platform) on the same scrapers, browser profiles
// and cookie files as the desk, prints the activity log lines with a page
// and row count, writes the rows to the output file and ends with a code a
// scheduler can act on (exit_codes.h).
namespace desk::cli {

// argv as main received it, argv[1] being "run". Ends the process itself
// once the browser engine has started; returns only when the arguments
// were refused or help was asked for.
int run_main(int argc, char** argv);

// `Quillan watch ...` (cli_watch.cpp): the watch list for cron and the task
// scheduler. add, list and remove work on the store; run-due runs each due
// watch as `Quillan run` and posts the alerts its run calls for. argv as
// main received it, argv[1] being "watch".
int watch_main(int argc, char** argv);

}  // namespace desk::cli
