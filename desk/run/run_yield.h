#pragma once
// What a run that reached its end gathered against what the platform said
// its results hold, and whether that makes the run finished, empty or short.
// A run that ends "normally" with nothing, or with a part of what the
// platform lists, is most often a page that changed or a login that
// expired; it must not pass for a finished one.
#include <string>

#include "desk/run/run_outcome.h"

namespace desk {

// What a platform's data says of a run's results: 0 where it says nothing.
struct StatedResults {
    long pages = 0;     // result pages in all (a page counter's total)
    long products = 0;  // products in all (a stated total)
    long page = 0;      // the result page the platform shows now
};

struct RunYield {
    long batches = 0;       // batches read (each a page or a data response)
    long productsRead = 0;  // products in them, duplicates included
    StatedResults stated;   // the largest of each the run was told
    long firstPage = 1;     // a continued run begins past the pages its last run read
    long pageLimit = 0;     // the pages the run was asked for at most; 0: all

    // Folds in what the platform stated with one of its pages.
    void state(const StatedResults& s);
};

// Finished, Empty or Short for a run that reached its end.
//  - Empty: no product read at all (by a run that began at the first page).
//  - Short: the platform's page counter stated more pages than the run saw
//    (within the pages asked for), or its total more products than the run
//    read (only for a run that began at the first page and had no page limit).
RunOutcome yield_outcome(const RunYield& yield);

// The activity log's line for an empty run (UTF-8).
inline constexpr const char* kEmptyRunLine = "采集结果为空：页面可能已改版或需要重新登录";

}  // namespace desk
