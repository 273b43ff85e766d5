// The alerts a watch's run calls for, read from a real store: the changes
// since the target's last finished run as the rules select them, nothing on
// the first run, and the outcome's own alert for a run that did not finish
// (never compared: what it did not reach is not gone).
#include "desk/watch/watch_runs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "desk/watch/schedule.h"

using namespace desk;
using namespace desk::watch;
namespace fs = std::filesystem;

namespace {

class WatchRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("tarnwick-watch-runs-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        auto opened = Store::open((dir / Store::file_name).string());
        ASSERT_TRUE(opened.store) << opened.detail;
        store = std::move(opened.store);
        watch.id = 3;
        watch.platform = 0;
        watch.kind = RunKind::Shop;
        watch.target = "640099";
        watch.rules = {"price-drop=10%", "gone"};
    }
    void TearDown() override
    {
        store.reset();
        fs::remove_all(dir);
    }

    // A run of the shop that met these (link, price) products and ended so.
    RunRecord run(const std::vector<std::pair<std::string, std::string>>& products, RunEnd end)
    {
        const long long id = store->beginRun(0, RunKind::Shop, "640099", ++clock * 1000);
        std::vector<StoreWrite> writes;
        for (const auto& [link, price] : products) {
            StoreWrite w;
            w.kind = StoreWrite::Kind::Added;
            w.platform = 0;
            w.collect = false;
            w.runId = id;
            w.at = clock * 1000;
            w.row = {"商品" + link, "https://shop.test/" + link, price, "1", "640099"};
            writes.push_back(w);
        }
        StoreWrite ended;
        ended.kind = StoreWrite::Kind::RunEnded;
        ended.runId = id;
        ended.end = end;
        ended.at = clock * 1000 + 500;
        writes.push_back(ended);
        EXPECT_TRUE(store->apply(writes));
        return **store->run(id);
    }
    std::vector<Alert> alertsOf(const RunRecord& r, const std::string& outcome)
    {
        auto alerts = alertsAfterRun(*store, watch, WatchRun{r, outcome}, "pdd", "拼多多", 0);
        EXPECT_TRUE(alerts) << alerts.error();
        return alerts ? *alerts : std::vector<Alert>{};
    }

    fs::path dir;
    std::unique_ptr<Store> store;
    WatchRecord watch;
    long long clock = 1797120000;
};

TEST_F(WatchRuns, AFinishedRunTellsTheSelectedChangesSinceTheLastFinishedRun)
{
    EXPECT_TRUE(alertsOf(run({{"a", "10"}, {"b", "5"}}, RunEnd::Finished), "finished").empty());  // nothing to compare
    // A run cut short in between is not what the next one is compared with.
    const RunRecord cut = run({{"a", "10"}}, RunEnd::Stopped);
    const auto told = alertsOf(cut, "stopped");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].event, Alert::Event::RunFailed);
    EXPECT_TRUE(told[0].changes.empty());  // b is not "gone" for a run that stopped

    // a down 20 % (selected), c new (no rule selects it), b gone (selected).
    const RunRecord next = run({{"a", "8"}, {"c", "3"}}, RunEnd::Finished);
    const auto alerts = alertsOf(next, "finished");
    ASSERT_EQ(alerts.size(), 1u);
    const Alert& a = alerts[0];
    EXPECT_EQ(a.event, Alert::Event::Changes);
    EXPECT_EQ(a.watch, 3);
    EXPECT_EQ(a.platform, "pdd");
    EXPECT_EQ(a.kind, "shop");
    EXPECT_EQ(a.runId, next.id);
    EXPECT_EQ(a.rows, 2);
    ASSERT_EQ(a.changes.size(), 2u);
    std::set<std::string> kinds;
    for (const auto& c : a.changes) {
        kinds.insert(c.kind == ProductChange::Kind::Gone ? "gone:" + c.link : "price:" + c.link);
        if (c.kind == ProductChange::Kind::PriceChanged) {
            EXPECT_EQ(c.oldValue, "10");
            EXPECT_EQ(c.newValue, "8");
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"gone:https://shop.test/b", "price:https://shop.test/a"}));

    // The same products again: nothing to tell.
    EXPECT_TRUE(alertsOf(run({{"a", "8"}, {"c", "3"}}, RunEnd::Finished), "finished").empty());
}

TEST_F(WatchRuns, TheOutcomeIsToldWhateverTheRules)
{
    watch.rules.clear();
    struct Case {
        std::string outcome;
        Alert::Event event;
    };
    const std::vector<Case> cases{{"verification", Alert::Event::NeedsHuman},   {"login", Alert::Event::NeedsHuman},
                                  {"login-required", Alert::Event::NeedsHuman}, {"empty", Alert::Event::RunFailed},
                                  {"short", Alert::Event::RunFailed},           {"failed", Alert::Event::RunFailed},
                                  {"timeout", Alert::Event::RunFailed},         {"budget", Alert::Event::Budget}};
    for (const auto& c : cases) {
        // With or without a run in the store (one that failed before it began has none).
        for (bool kept : {true, false}) {
            WatchRun done{std::nullopt, c.outcome};
            if (kept)
                done.run = run({{"a", "1"}}, RunEnd::Stopped);
            auto alerts = alertsAfterRun(*store, watch, done, "pdd", "拼多多", 1797120000000);
            ASSERT_TRUE(alerts) << alerts.error();
            ASSERT_EQ(alerts->size(), 1u) << c.outcome;
            EXPECT_EQ((*alerts)[0].event, c.event) << c.outcome;
            EXPECT_EQ((*alerts)[0].outcome, c.outcome);
            EXPECT_EQ((*alerts)[0].runId, kept ? done.run->id : 0);
        }
    }
    // A finished run the store did not keep is told as such, not compared.
    auto notKept = alertsAfterRun(*store, watch, WatchRun{std::nullopt, "finished"}, "pdd", "拼多多", 1);
    ASSERT_TRUE(notKept);
    ASSERT_EQ(notKept->size(), 1u);
    EXPECT_EQ((*notKept)[0].event, Alert::Event::RunFailed);
    EXPECT_EQ((*notKept)[0].outcome, "not-kept");
}

TEST_F(WatchRuns, DueUnlessPausedOrUnreadable)
{
    watch.schedule = toStored(*parseEvery("6h"));
    watch.createdAt = 1797120000000;
    EXPECT_TRUE(watchDue(watch, 1797120000));  // never ran: due at once
    watch.lastStartedAt = 1797120000000;
    EXPECT_FALSE(watchDue(watch, 1797120000 + 5 * 3600));
    EXPECT_TRUE(watchDue(watch, 1797120000 + 6 * 3600));
    // Missed for days while the desk was closed: due once, and not again after that run.
    EXPECT_TRUE(watchDue(watch, 1797120000 + 100 * 3600));
    watch.lastStartedAt = (1797120000LL + 100 * 3600) * 1000;
    EXPECT_FALSE(watchDue(watch, 1797120000 + 100 * 3600 + 60));
    watch.paused = true;
    EXPECT_FALSE(watchDue(watch, 1797120000 + 200 * 3600));
    watch.paused = false;
    watch.schedule = "nonsense";
    EXPECT_FALSE(watchDue(watch, 1797120000 + 200 * 3600));
}

}  // namespace
