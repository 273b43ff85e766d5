#pragma once
// What `Quillan run` ends with, for the scheduler that started it.
namespace desk::cli {

enum ExitCode : int {
    exit_finished = 0,       // the run ended by itself, reached --pages, or the results ran out
    exit_failed = 1,         // anything else (the browser did not start, a shop app id was not found, ...)
    exit_bad_arguments = 2,  // usage on stderr
    exit_verification = 3,   // a verification page came and --on-verification is stop
    exit_unreachable = 4,    // the platform could not be reached, or the page asked to log in
    exit_timeout = 5,        // --timeout ran out
    exit_output_failed = 6,  // the output file could not be written
    exit_data_dir_busy = 7,  // the desk or another run holds the data directory
    exit_not_kept = 8,       // finished, output file written, but the store could not keep the run (history)
    exit_empty = 9,          // the run reached its end without reading a product (page changed, login expired?)
    exit_short = 10,         // the run reached its end with fewer pages or products than the platform states
    exit_budget = 11,        // the platform's daily page budget is spent (the run is continued another day)
    exit_interrupted = 130,  // SIGINT
    exit_terminated = 143,   // SIGTERM
};

}  // namespace desk::cli
