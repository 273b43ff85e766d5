// The risk meter: verifications recorded with what was turned since the
// platform's previous one, and the meter over a span of days.
#include <gtest/gtest.h>

#include <filesystem>

#include "desk/store/store.h"

namespace {

namespace fs = std::filesystem;
using desk::RunKind;
using desk::Store;

constexpr long long kDay = 24LL * 3600 * 1000;
constexpr long long kNow = 1797120000000;

class StoreRiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("tarnwick-risk-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto o = Store::open((dir / Store::file_name).string());
        ASSERT_TRUE(o.store) << o.detail;
        store = std::move(o.store);
    }
    void TearDown() override
    {
        store.reset();
        fs::remove_all(dir);
    }
    // A JD run started at `at` that turned `pages` pages, meeting
    // verifications after the given page counts.
    long long run(long long at, long long pages, std::vector<long long> verificationsAt, int platform = 1)
    {
        const long long id = store->beginRun(platform, RunKind::Shop, "1000000888", at);
        for (long long page : verificationsAt) {
            EXPECT_TRUE(store->runProgress(id, page, page * 2));
            EXPECT_TRUE(store->recordVerification(platform, "", id, at + page * 1000, page, page * 2));
        }
        EXPECT_TRUE(store->runProgress(id, pages, pages * 2));
        return id;
    }
    fs::path dir;
    std::unique_ptr<Store> store;
};

TEST_F(StoreRiskTest, EachVerificationKnowsWhatWasTurnedSinceThePreviousOne)
{
    run(kNow - 5 * kDay, 40, {});         // 40 pages, none met
    run(kNow - 4 * kDay, 100, {30, 80});  // 40 + 30, then 50 more in the same run
    run(kNow - 3 * kDay, 10, {}, 2);      // another platform: not counted
    run(kNow - 2 * kDay, 60, {25});       // 20 left of the last run + 25
    const auto list = store->verifications(1, 0);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].pagesSincePrevious, 70);
    EXPECT_EQ((*list)[1].pagesSincePrevious, 50);
    EXPECT_EQ((*list)[2].pagesSincePrevious, 45);
    EXPECT_EQ((*list)[2].responsesSincePrevious, 90);
    EXPECT_EQ((*list)[2].pagesInRun, 25);
    ASSERT_TRUE(store->verificationCleared((*list)[2].id, kNow - 2 * kDay + 90000));
    EXPECT_EQ(store->verifications(1, 0)->back().clearedAt, kNow - 2 * kDay + 90000);
}

TEST_F(StoreRiskTest, TheMeterOverSevenAndThirtyDays)
{
    run(kNow - 20 * kDay, 200, {150});
    run(kNow - 6 * kDay, 100, {60});
    run(kNow - 5 * kDay, 100, {});
    run(kNow - 1 * kDay, 120, {90, 110});
    const auto week = store->riskMeter(1, desk::AccountScope::only(""), kNow, 7);
    ASSERT_TRUE(week) << week.error();
    EXPECT_EQ(week->runs, 3);
    EXPECT_EQ(week->pages, 320);
    EXPECT_EQ(week->verifications, 3);
    EXPECT_NEAR(week->pagesPerVerification.value_or(-1), 320 / 3.0, 1e-9);
    EXPECT_EQ(week->medianPagesBeforeFirst, 75) << "first ones at 60 and 90";
    EXPECT_EQ(week->lastAt, kNow - 1 * kDay + 110 * 1000);
    EXPECT_EQ(week->pagesSinceLast, 10);

    const auto month = store->riskMeter(1, desk::AccountScope::only(""), kNow, 30);
    EXPECT_EQ(month->runs, 4);
    EXPECT_EQ(month->pages, 520);
    EXPECT_EQ(month->verifications, 4);
    EXPECT_EQ(month->medianPagesBeforeFirst, 90) << "60, 90, 150";

    const auto none = store->riskMeter(3, desk::AccountScope::only(""), kNow, 30);
    EXPECT_EQ(none->runs, 0);
    EXPECT_EQ(none->verifications, 0);
    EXPECT_FALSE(none->pagesPerVerification);
    EXPECT_FALSE(none->medianPagesBeforeFirst);
    EXPECT_EQ(none->lastAt, 0);
}

}  // namespace
