// Runs know the account they used: recorded when they begin, read back with
// the run, filtered on in the history, and the verification meter kept per
// account as well as per platform. Files from before accounts open, their
// runs counted as the default account's.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desk/store/store.h"

namespace {

namespace fs = std::filesystem;
using desk::RunKind;
using desk::Store;

constexpr long long kNow = 1797120000000;
constexpr long long kHour = 3600LL * 1000;

class StoreAccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("tarnwick-store-accounts-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / Store::file_name).string();
        open();
    }
    void TearDown() override
    {
        store.reset();
        fs::remove_all(dir);
    }
    void open()
    {
        store.reset();
        auto o = Store::open(path);
        ASSERT_TRUE(o.store) << o.detail;
        store = std::move(o.store);
    }
    std::vector<long long> ids(const std::optional<std::string>& account, int platform = 1)
    {
        std::vector<long long> out;
        const auto runs =
            store->runs(platform, {}, account ? desk::AccountScope::only(*account) : desk::AccountScope::every());
        EXPECT_TRUE(runs) << runs.error();
        if (runs)
            for (const auto& r : *runs)
                out.push_back(r.id);
        return out;
    }
    fs::path dir;
    std::string path;
    std::unique_ptr<Store> store;
};

TEST_F(StoreAccountsTest, RunsRecordTheirAccountAndTheHistoryFiltersOnIt)
{
    const long long plain = store->beginRun(1, RunKind::Shop, "1000000888", kNow - 3 * kHour);
    const long long second = store->beginRun(1, RunKind::Shop, "1000000888", kNow - 2 * kHour, 0, "a1");
    const long long third = store->beginRun(1, RunKind::Keyword, "鞋", kNow - kHour, 0, "a2");
    const long long other = store->beginRun(2, RunKind::Shop, "77", kNow, 0, "a1");
    ASSERT_TRUE(plain && second && third && other);

    EXPECT_EQ(store->run(second).value()->account, "a1");
    EXPECT_EQ(store->run(plain).value()->account, "");

    struct Case {
        std::optional<std::string> account;
        std::vector<long long> runs;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {third, second, plain}},  // every account's
        {std::string(), {plain}},                // the default account
        {std::string("a1"), {second}},           // not the other platform's a1 run
        {std::string("a2"), {third}},
        {std::string("a9"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(c.account), c.runs) << (c.account ? "account " + *c.account : std::string("all"));
}

TEST_F(StoreAccountsTest, TheMeterIsKeptPerAccountAsWellAsPerPlatform)
{
    auto run = [&](long long at, const std::string& account, long long pages, bool verification) {
        const long long id = store->beginRun(1, RunKind::Shop, "1000000888", at, 0, account);
        ASSERT_TRUE(id);
        if (verification) {
            // Met as the desk meets it: through a batch, which takes the run's account.
            desk::StoreWrite w;
            w.kind = desk::StoreWrite::Kind::VerificationMet;
            w.platform = 1;
            w.runId = id;
            w.at = at + 1000;
            w.page = pages;
            w.responses = pages;
            ASSERT_TRUE(store->apply({w}));
        }
        ASSERT_TRUE(store->runProgress(id, pages, pages));
    };
    run(kNow - 3 * kHour, "", 30, false);
    run(kNow - 2 * kHour, "a1", 20, true);
    run(kNow - kHour, "a1", 5, false);

    const auto all = store->riskMeter(1, desk::AccountScope::every(), kNow, 7).value();
    EXPECT_EQ(all.runs, 3);
    EXPECT_EQ(all.pages, 55);
    EXPECT_EQ(all.verifications, 1);

    const auto second = store->riskMeter(1, desk::AccountScope::only("a1"), kNow, 7).value();
    EXPECT_EQ(second.runs, 2);
    EXPECT_EQ(second.pages, 25);
    EXPECT_EQ(second.verifications, 1);
    EXPECT_EQ(second.pagesSinceLast, 5);

    const auto first = store->riskMeter(1, desk::AccountScope::only(""), kNow, 7).value();
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(first.pages, 30);
    EXPECT_EQ(first.verifications, 0) << "the other account's verification is not the default account's";
}

TEST_F(StoreAccountsTest, AFileFromBeforeAccountsOpensWithItsRunsTheDefaultAccounts)
{
    const long long old = store->beginRun(1, RunKind::Shop, "1000000888", kNow - kHour);
    ASSERT_TRUE(old);
    store.reset();
    // Back to the schema before watches, verifications and accounts.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* back = "DROP TABLE watches; DROP TABLE alerts_sent; DROP TABLE verifications;"
                       "ALTER TABLE runs DROP COLUMN pages_turned; ALTER TABLE runs DROP COLUMN responses_read;"
                       "ALTER TABLE runs DROP COLUMN account; ALTER TABLE runs DROP COLUMN watch_id;"
                       "PRAGMA user_version = 3;";
    ASSERT_EQ(sqlite3_exec(db, back, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    open();
    const long long fresh = store->beginRun(1, RunKind::Shop, "1000000888", kNow, 0, "a1");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(store->run(old).value()->account, "");
    EXPECT_EQ(ids(std::string()), std::vector<long long>{old});
    EXPECT_EQ(ids(std::string("a1")), std::vector<long long>{fresh});
    EXPECT_EQ(ids(std::nullopt), (std::vector<long long>{fresh, old}));
}

TEST_F(StoreAccountsTest, ARenamedAccountsWatchesFollowItAndItsRunsGoToTheTeamAgain)
{
    ASSERT_TRUE(store->setOutbox(true));
    const long long mine = store->beginRun(1, RunKind::Shop, "1000000888", kNow - kHour, 0, "a1");
    // The default account's run, and the same folder key on another platform.
    store->beginRun(1, RunKind::Shop, "1000000888", kNow - kHour, 0, "");
    store->beginRun(2, RunKind::Shop, "1000000888", kNow - kHour, 0, "a1");
    desk::WatchRecord w;
    w.platform = 1;
    w.target = "1000000888";
    w.account = "乙";
    w.schedule = "every 360";
    ASSERT_TRUE(store->addWatch(w));
    w.platform = 2;
    ASSERT_TRUE(store->addWatch(w));
    // Everything queued so far has gone to the team.
    const auto taken = store->takeOutbox(100);
    ASSERT_TRUE(taken) << taken.error();
    ASSERT_TRUE(store->outboxDone(taken->lastPlace));
    ASSERT_EQ(store->outboxPending().value(), 0);

    const auto changed = store->accountRenamed(1, "a1", "乙", "丙");
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, 1) << "one watch of that platform named it";
    const auto again = store->takeOutbox(100);
    ASSERT_TRUE(again) << again.error();
    ASSERT_EQ(again->runs.size(), 1u) << "only that account's runs of that platform";
    EXPECT_EQ(again->runs.front().id, mine);
    const auto watches = store->watches();
    ASSERT_TRUE(watches) << watches.error();
    ASSERT_EQ(watches->size(), 2u);
    for (const auto& watch : *watches)
        EXPECT_EQ(watch.account, watch.platform == 1 ? "丙" : "乙");
}

}  // namespace
