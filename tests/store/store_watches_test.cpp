// Watches kept in the store across starts, and the alerts they sent.
#include <gtest/gtest.h>

#include <filesystem>

#include "desk/store/store.h"

namespace {

namespace fs = std::filesystem;
using desk::Store;
using desk::WatchRecord;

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
    std::unique_ptr<Store> open()
    {
        auto o = Store::open(path);
        EXPECT_TRUE(o.store) << o.detail;
        return std::move(o.store);
    }
    fs::path dir;
    std::string path;
};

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
    w.createdAt = 1797120000000;
    return w;
}

TEST_F(StoreWatchesTest, WatchesComeBackAfterARestartAsTheyWereKept)
{
    long long id = 0;
    {
        auto store = open();
        auto added = store->addWatch(shopWatch());
        ASSERT_TRUE(added) << added.error();
        id = *added;
        WatchRecord keyword = shopWatch();
        keyword.kind = desk::RunKind::Keyword;
        keyword.target = "保温杯 😀";
        keyword.rules.clear();
        keyword.channels = {"desktop"};
        ASSERT_TRUE(store->addWatch(keyword));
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
    EXPECT_EQ((*all)[0], expected);
    EXPECT_EQ((*all)[1].target, "保温杯 😀");
    EXPECT_TRUE((*all)[1].rules.empty());

    // Paused and edited; removal keeps the rest.
    expected.paused = true;
    expected.pages = 9;
    ASSERT_TRUE(store->updateWatch(expected));
    EXPECT_EQ(**store->watch(id), expected);
    EXPECT_TRUE(*store->removeWatch(id));
    EXPECT_FALSE(*store->removeWatch(id)) << "already gone";
    EXPECT_FALSE(store->watch(id)->has_value());
    EXPECT_EQ(store->watches()->size(), 1u);
    WatchRecord missing = expected;
    missing.id = 999;
    EXPECT_FALSE(store->updateWatch(missing));
}

TEST_F(StoreWatchesTest, AnAlertIsClaimedOncePerWindowEvenAcrossStarts)
{
    const long long hour = 3600 * 1000;
    {
        auto store = open();
        EXPECT_TRUE(*store->claimAlert(3, "changes|a", 1000 * hour, hour));
        EXPECT_FALSE(*store->claimAlert(3, "changes|a", 1000 * hour + 1, hour)) << "a repeat";
        EXPECT_TRUE(*store->claimAlert(4, "changes|a", 1000 * hour + 1, hour)) << "another watch";
        EXPECT_TRUE(*store->claimAlert(3, "needs-human|v", 1000 * hour + 1, hour)) << "another alert";
    }
    auto store = open();  // a command-line run of the next cron minute
    EXPECT_FALSE(*store->claimAlert(3, "changes|a", 1000 * hour + hour - 1, hour));
    EXPECT_TRUE(*store->claimAlert(3, "changes|a", 1001 * hour, hour)) << "the hour is over";
}

}  // namespace
