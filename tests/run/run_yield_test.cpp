// A run that reached its end is finished only when it read something and,
// where the platform states its pages or products, as much as it states.
#include "desk/run/run_yield.h"

#include <gtest/gtest.h>

using desk::RunOutcome;
using desk::RunYield;
using desk::StatedResults;

namespace {

struct Case {
    const char* name;
    long productsRead;
    StatedResults stated;  // pages, products, page shown
    long firstPage;
    long pageLimit;
    RunOutcome expected;
};

TEST(RunYield, FinishedEmptyOrShortByWhatWasReadAndStated)
{
    const Case cases[] = {
        {"nothing read", 0, {}, 1, 0, RunOutcome::Empty},
        {"nothing read of a shop that says it holds nothing", 0, {1, 0, 1}, 1, 0, RunOutcome::Empty},
        {"nothing read on a continued run: the shop ends there", 0, {}, 3, 0, RunOutcome::Finished},
        {"read, nothing stated", 3, {}, 1, 0, RunOutcome::Finished},
        {"read the stated total", 60, {0, 60, 0}, 1, 0, RunOutcome::Finished},
        {"read more than stated (a page read again)", 44, {3, 42, 3}, 1, 0, RunOutcome::Finished},
        {"read less than the stated total", 1, {0, 200, 0}, 1, 0, RunOutcome::Short},
        {"a continued run is not held to the total", 1, {0, 200, 0}, 3, 0, RunOutcome::Finished},
        {"a run asked for some pages is not held to the total", 1, {0, 200, 0}, 1, 2, RunOutcome::Finished},
        {"the counter never got past page 1 of 5", 5, {5, 0, 1}, 1, 0, RunOutcome::Short},
        {"the counter reached its last page", 9, {3, 0, 3}, 1, 0, RunOutcome::Finished},
        {"the pages asked for were reached", 4, {5, 0, 2}, 1, 2, RunOutcome::Finished},
        {"fewer than the pages asked for", 4, {5, 0, 2}, 1, 3, RunOutcome::Short},
        {"every page reached, most offers missing", 1, {4, 80, 4}, 1, 0, RunOutcome::Short},
        {"a page count without the page shown says nothing", 2, {3, 0, 0}, 1, 0, RunOutcome::Finished},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunYield y;
        y.productsRead = c.productsRead;
        y.state(c.stated);
        y.firstPage = c.firstPage;
        y.pageLimit = c.pageLimit;
        EXPECT_EQ(desk::yield_outcome(y), c.expected);
    }
}

TEST(RunYield, EachStatementRaisesWhatWasToldNeverLowersIt)
{
    RunYield y;
    y.state({5, 80, 1});
    y.state({0, 0, 2});   // a page that states nothing but where it is
    y.state({4, 60, 1});  // a page read again, or a platform that changed its mind
    EXPECT_EQ(y.stated.pages, 5);
    EXPECT_EQ(y.stated.products, 80);
    EXPECT_EQ(y.stated.page, 2);
}

}  // namespace
