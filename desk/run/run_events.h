#pragma once
// What a run reports while it goes. The window turns the events into its
// page's log lines; `Quillan run` counts pages and rows from them and prints
// its progress. Every member may be empty (nobody listens).
//
// The run calls them on its worker, or on the capture delivery thread for
// the rows of captured responses; the verification events come on the
// thread that saw the change. A listener only hands the news on.
#include <functional>
#include <string>

#include "desk/run/run_outcome.h"
#include "desk/run/run_yield.h"

namespace desk {

struct RunEvents {
    // One line of the run's activity (GBK, without time stamp or line end).
    std::function<void(const std::string& lineGbk)> logLine;
    // A page is begun; pages is how many the run knows of, 0 when unknown.
    std::function<void(long page, long pages)> pageBegun;
    // A batch was read: products in it, duplicates among them.
    std::function<void(long products, long duplicates)> rowsAdded;
    // What the platform's data says of the results (its totals, the page it shows).
    std::function<void(const StatedResults& stated)> resultsStated;
    // The platform showed a verification page / its data shows it was passed.
    std::function<void()> verificationMet;
    std::function<void()> verificationCleared;
    // The run is over; said once.
    std::function<void(RunOutcome outcome)> ended;

    void log(const std::string& lineGbk) const
    {
        if (logLine)
            logLine(lineGbk);
    }
    void page(long number, long pages) const
    {
        if (pageBegun)
            pageBegun(number, pages);
    }
    void rows(long products, long duplicates) const
    {
        if (rowsAdded)
            rowsAdded(products, duplicates);
    }
    void stated(const StatedResults& results) const
    {
        if (resultsStated)
            resultsStated(results);
    }
};

}  // namespace desk
