#pragma once
// How a run ended, as the desk knows it. Every front maps this one list: the
// store to a run's end in the history, `Quillan run` to its exit code and
// outcome name. A new way to end goes here first.
namespace desk {

enum class RunOutcome {
    Finished,       // the run reached its end (or its front's: the pages asked for, results run out)
    Stopped,        // the stop button, or a signal to `Quillan run`
    Verification,   // ended while a verification page was pending
    TimeLimit,      // `Quillan run --timeout` ran out
    DeskClosed,     // the window was closed during the run
    BrowserLost,    // the run's browser went away (its process ended)
    BrowserFailed,  // the browser could not be made, or did not start
    Unreachable,    // the platform could not be reached
    LoginRequired,  // the platform asked to log in
    ShopNotFound,   // the shop could not be found on the platform (its shop page gave no app id)
    Empty,          // it reached its end without reading a single product
    Short,          // it reached its end with fewer pages or products than the platform stated
    Budget,         // the platform's daily page budget was spent: it goes on another day
};

}  // namespace desk
