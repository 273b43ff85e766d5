#include "desk/run/run_yield.h"

#include <algorithm>

namespace desk {

void RunYield::state(const StatedResults& s)
{
    stated.pages = std::max(stated.pages, s.pages);
    stated.products = std::max(stated.products, s.products);
    stated.page = std::max(stated.page, s.page);
}

RunOutcome yield_outcome(const RunYield& yield)
{
    // A continued run begins at the page its last run reached: nothing
    // there says only that the shop ends there.
    if (yield.productsRead <= 0)
        return yield.firstPage <= 1 ? RunOutcome::Empty : RunOutcome::Finished;
    if (yield.stated.pages > 0 && yield.stated.page > 0) {
        const long expected = yield.pageLimit > 0 ? std::min(yield.stated.pages, yield.pageLimit) : yield.stated.pages;
        if (yield.stated.page < expected)
            return RunOutcome::Short;
    }
    // A continued run, or one asked for some pages only, never meant to read the whole total.
    if (yield.stated.products > 0 && yield.firstPage <= 1 && yield.pageLimit <= 0 &&
        yield.productsRead < yield.stated.products)
        return RunOutcome::Short;
    return RunOutcome::Finished;
}

}  // namespace desk
