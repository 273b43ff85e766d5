#pragma once
// `Quillan watch ...`: the watch list for cron and the task scheduler. add,
// list and remove work on the store; run-due runs each due watch as
// `Quillan run` and posts the alerts its run calls for.

namespace desk::cli {

// argv as main received it, argv[1] being "watch".
int watch_main(int argc, char** argv);

}  // namespace desk::cli
