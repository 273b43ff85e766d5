// Watches kept in the store across starts, and the alerts they sent.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "desk/store/store.h"

namespace {

namespace fs = std::filesystem;
using desk::Store;
using desk::WatchRecord;

// The fixture gives the test a directory named by the process id and the store path inside it.
class StoreWatchesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("tarnwick-watches-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / Store::file_name).string();
    }
    void TearDown() override { fs::remove_all(dir); }
    // Fails the test non-fatally, with the detail text, when no store comes back, and returns the
    // handle, which may then be null.
    std::unique_ptr<Store> open()
    {
        auto o = Store::open(path);
        EXPECT_TRUE(o.store) << o.detail;
        return std::move(o.store);
    }
    fs::path dir;
    std::string path;
};

// id, lastRun, lastStartedAt and paused keep their defaults here. The restart test sets them on
// its expected copy after the store assigns them.
WatchRecord shopWatch()
{
    WatchRecord w;
    w.platform = 1;
    w.kind = desk::RunKind::Shop;
    w.target = "1000000888";
    w.pages = 5;
    w.delayMs = 300;
    w.schedule = "every:360+quiet:1380-420";
    w.rules = {"price-drop=10%", "new"};
    w.channels = {"webhook:http://127.0.0.1:9/hook?token=T", "dingtalk:https://oapi.dingtalk.com/robot/send?a=b#SEC"};
    w.repeatMinutes = 240;
    w.createdAt = 1797120000000;
    return w;
}

TEST_F(StoreWatchesTest, WatchesComeBackAfterARestartAsTheyWereKept)
{
    long long id = 0;
    {
        auto store = open();
        // addWatch returns the new watch's id or an error string.
        auto added = store->addWatch(shopWatch());
        ASSERT_TRUE(added) << added.error();
        id = *added;
        WatchRecord keyword = shopWatch();
        keyword.kind = desk::RunKind::Keyword;
        keyword.target = "保温杯 😀";
        keyword.rules.clear();
        keyword.channels = {"desktop"};
        ASSERT_TRUE(store->addWatch(keyword));
        // Records run 12 and its start time on the first watch, which is why the expected record
        // sets lastRun and lastStartedAt.
        ASSERT_TRUE(store->watchStarted(id, 12, 1797120600000));
    }
    auto store = open();
    auto all = store->watches();
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 2u);
    WatchRecord expected = shopWatch();
    expected.id = id;
    expected.lastRun = 12;
    expected.lastStartedAt = 1797120600000;
    // Watches come back in the order they were added. The first equals the full record with its
    // stored id and start fields.
    EXPECT_EQ((*all)[0], expected);
    EXPECT_EQ((*all)[1].target, "保温杯 😀");
    EXPECT_TRUE((*all)[1].rules.empty());

    // Paused and edited; removal keeps the rest.
    expected.paused = true;
    expected.pages = 9;
    expected.repeatMinutes = 0;
    // The update replaces the whole record found by its id, including paused, pages and
    // repeatMinutes.
    ASSERT_TRUE(store->updateWatch(expected));
    EXPECT_EQ(**store->watch(id), expected);
    // removeWatch reports whether a watch was removed: true the first time, false the second.
    EXPECT_TRUE(*store->removeWatch(id));
    EXPECT_FALSE(*store->removeWatch(id)) << "already gone";
    EXPECT_FALSE(store->watch(id)->has_value());
    EXPECT_EQ(store->watches()->size(), 1u);
    WatchRecord missing = expected;
    missing.id = 999;
    // Updating an id that was never stored fails.
    EXPECT_FALSE(store->updateWatch(missing));
}

TEST_F(StoreWatchesTest, AnAlertIsClaimedOncePerWindowEvenAcrossStarts)
{
    const long long hour = 3600 * 1000;
    {
        auto store = open();
        // A claim is keyed by watch id and alert key. It is granted only when no claim for that
        // pair falls within the window.
        EXPECT_TRUE(*store->claimAlert(3, "changes|a", 1000 * hour, hour));
        EXPECT_FALSE(*store->claimAlert(3, "changes|a", 1000 * hour + 1, hour)) << "a repeat";
        EXPECT_TRUE(*store->claimAlert(4, "changes|a", 1000 * hour + 1, hour)) << "another watch";
        EXPECT_TRUE(*store->claimAlert(3, "needs-human|v", 1000 * hour + 1, hour)) << "another alert";
    }
    auto store = open();  // a command-line run of the next cron minute
    // One millisecond before the hour ends, the earlier claim still blocks.
    EXPECT_FALSE(*store->claimAlert(3, "changes|a", 1000 * hour + hour - 1, hour));
    // Exactly one window after the first claim, it is granted again.
    EXPECT_TRUE(*store->claimAlert(3, "changes|a", 1001 * hour, hour)) << "the hour is over";
}

TEST_F(StoreWatchesTest, EachWatchKeepsItsAlertsForItsOwnWindow)
{
    const long long hour = 3600 * 1000;
    auto store = open();
    // Watch 5 keeps a day, watch 6 an hour: 6's claim two hours on does not
    // let 5's alert out again.
    EXPECT_TRUE(*store->claimAlert(5, "changes|a", 1000 * hour, 24 * hour));
    EXPECT_TRUE(*store->claimAlert(6, "changes|b", 1002 * hour, hour));
    EXPECT_FALSE(*store->claimAlert(5, "changes|a", 1002 * hour, 24 * hour)) << "within its day";
    // Twenty-four hours after its first claim, watch 5's window ends.
    EXPECT_TRUE(*store->claimAlert(5, "changes|a", 1024 * hour, 24 * hour)) << "the day is over";
    // A window of 0 lets every alert out.
    EXPECT_TRUE(*store->claimAlert(7, "changes|c", 1000 * hour, 0));
    EXPECT_TRUE(*store->claimAlert(7, "changes|c", 1000 * hour, 0));
}

TEST_F(StoreWatchesTest, AWatchKeptBeforeItsRepeatWindowWasSettableKeepsTheHour)
{
    WatchRecord w = shopWatch();
    long long id = 0;
    {
        auto store = open();
        id = *store->addWatch(w);
    }
    // Made into a file of the release before, which kept no window per watch.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Drops the column and sets user_version one below the current schema, so the next open runs
    // the upgrade.
    const std::string older = "ALTER TABLE watches DROP COLUMN repeat_minutes; PRAGMA user_version=" +
                              std::to_string(Store::schema_version - 1) + ";";
    ASSERT_EQ(sqlite3_exec(db, older.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    auto store = open();
    // The upgrade gives a watch with no stored window 60 minutes, not the 240 it was created with.
    EXPECT_EQ((**store->watch(id)).repeatMinutes, 60);
    EXPECT_EQ((**store->watch(id)).target, w.target);
}

}  // namespace
