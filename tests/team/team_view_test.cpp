// The team view's reads against a real PostgreSQL server holding two
// desks' rows: runs filtered by desk, platform, target and account; a
// product's observations from both desks in time order; the changes between
// two runs of the same target run by different desks.
#include "desk/team/team_reads.h"

#include <gtest/gtest.h>

#include "common/postgres_server.h"

namespace {

using namespace desk::team;
using desk::ProductChange;
using test_support::PostgresServer;

// Base time in milliseconds for every run and observation. Each row's time is an offset from it,
// so the order the reads return follows the offsets: desk A's runs at +0 and +10 ms, desk B's at
// +1 h and +2 h.
const long long kAt = 1797120000000;

// Only id, platform, target, account and start time vary. The shop, the "finished" status, the end
// one minute (60000 ms) after the start and the trailing counters are the same for every run.
RunRow run(long long id, const std::string& platform, const std::string& target, const std::string& account,
           long long at)
{
    return RunRow{id, platform, "shop", target, account, at, at + 60000, "finished", 2, 0, 1, 0};
}

// Each item belongs to platform pdd and its title is built from its link. Price and sales are the
// fields that changes() compares between two runs.
RunItemRow item(long long runId, const std::string& link, const std::string& price, const std::string& sales)
{
    return RunItemRow{runId, "pdd", link, "商品 " + link, price, sales, "688000001", true};
}

// Desk A's observations use ids -1 and -2 and desk B's uses 7, and both pushes are asserted to
// succeed.
ObservationRow seen(long long id, long long runId, const std::string& link, long long at, const std::string& price)
{
    return ObservationRow{id, runId, "pdd", link, at, "商品 " + link, price, "10+", "688000001"};
}

class TeamView : public ::testing::Test {
protected:
    // One server and one database serve the whole suite. The schema must exist before desks are
    // registered, and desks before their batches are pushed. The tests then only read, except the
    // last, which stops and restarts the server.
    static void SetUpTestSuite()
    {
        pg = new PostgresServer;
        pg->sql("CREATE DATABASE team_view;");
        url = pg->url(PostgresServer::kAdmin, PostgresServer::kAdminPassword, "team_view");
        auto ledger = Ledger::connect(*parseTeamAddress(url));
        ASSERT_TRUE(ledger) << ledger.error();
        ASSERT_TRUE((*ledger)->ensureSchema());
        ASSERT_TRUE((*ledger)->registerDesk("desk-a", "前台"));
        ASSERT_TRUE((*ledger)->registerDesk("desk-b", "仓库"));
        // Desk A ran the shop first, desk B an hour later; desk B also ran
        // another shop and desk A a jd shop with another account.
        Batch a;
        // Both desks use local run ids 1 and 2. The reads keep them apart by desk id, which is why
        // keys() prefixes each id with its desk.
        a.runs = {run(1, "pdd", "688000001", "acct-1", kAt), run(2, "jd", "1000000127", "acct-2", kAt + 10)};
        a.items = {item(1, "https://x/1", "6.90", "10+"), item(1, "https://x/2", "3.00", "5+"),
                   item(1, "https://x/3", "9.00", "1+")};
        a.observations = {seen(-1, 1, "https://x/1", kAt + 1, "6.90"), seen(-2, 1, "https://x/2", kAt + 2, "3.00")};
        ASSERT_TRUE((*ledger)->push("desk-a", a));
        Batch b;
        // Desk B's run 1 repeats desk A's pdd target one hour later. Against desk A's run 1: x/1
        // price goes 6.90 to 5.90, x/2 sales go 5+ to 50+, x/3 is absent and x/4 is new. These are
        // the four changes the third test expects.
        b.runs = {run(1, "pdd", "688000001", "acct-1", kAt + 3600000),
                  run(2, "pdd", "688000002", "acct-3", kAt + 7200000)};
        b.items = {item(1, "https://x/1", "5.90", "10+"), item(1, "https://x/2", "3.00", "50+"),
                   item(1, "https://x/4", "1.00", "1+")};
        // Only x/1 is observed by both desks, which gives the two observations the second test
        // reads.
        b.observations = {seen(7, 1, "https://x/1", kAt + 3600001, "5.90")};
        ASSERT_TRUE((*ledger)->push("desk-b", b));
    }
    static void TearDownTestSuite() { delete pg; }

    // Static so that every test shares the one server and the URL pointing at its database.
    static inline PostgresServer* pg = nullptr;
    static inline std::string url;
};

// An empty string leaves that field unfiltered, as the first case shows: by("") returns the runs
// of every desk. The default limit of 500 is far above the four rows.
RunFilter by(std::string desk, std::string platform = {}, std::string target = {}, std::string account = {},
             int limit = 500)
{
    RunFilter f;
    f.deskId = std::move(desk);
    f.platform = std::move(platform);
    f.target = std::move(target);
    f.account = std::move(account);
    f.limit = limit;
    return f;
}

// Joins desk id and local id, so runs with equal local ids from different desks stay distinct in
// the expected lists.
std::vector<std::string> keys(const std::vector<TeamRun>& runs)
{
    std::vector<std::string> out;
    for (const auto& r : runs)
        out.push_back(r.deskId + "/" + std::to_string(r.run.localId));
    return out;
}

TEST_F(TeamView, RunsOfEveryDeskNewestFirstFilteredByDeskPlatformTargetAndAccount)
{
    TeamReader reader(*parseTeamAddress(url));
    struct Case {
        RunFilter filter;
        std::vector<std::string> expected;
    };
    // Newest first by start time: desk-b/2 (+2 h), desk-b/1 (+1 h), desk-a/2 (+10 ms), desk-a/1
    // (+0). The pdd filter drops desk-a/2, the only jd run, and a limit of 1 keeps only desk-b/2.
    const std::vector<Case> cases = {
        {by(""), {"desk-b/2", "desk-b/1", "desk-a/2", "desk-a/1"}},
        {by("desk-a"), {"desk-a/2", "desk-a/1"}},
        {by("", "pdd"), {"desk-b/2", "desk-b/1", "desk-a/1"}},
        {by("", "pdd", "688000001"), {"desk-b/1", "desk-a/1"}},
        {by("", "", "", "acct-2"), {"desk-a/2"}},
        {by("desk-b", "jd"), {}},
        // Values go as parameters: a quote is only a character of the target.
        {by("", "", "x' OR '1'='1"), {}},
        {by("", "", "", "", 1), {"desk-b/2"}},
    };
    for (const auto& c : cases) {
        const auto runs = reader.runs(c.filter);
        ASSERT_TRUE(runs) << runs.error();
        EXPECT_EQ(keys(*runs), c.expected) << c.filter.deskId << "|" << c.filter.platform << "|" << c.filter.target;
    }
    // With a default filter the first row is desk-b/2, so its desk name must be the one desk B was
    // registered with.
    const auto all = reader.runs({});
    EXPECT_EQ(all->front().deskName, "仓库");
    const auto desks = reader.desks();
    ASSERT_TRUE(desks) << desks.error();
    ASSERT_EQ(desks->size(), 2u);
}

TEST_F(TeamView, AProductsObservationsFromEveryDeskInTimeOrder)
{
    TeamReader reader(*parseTeamAddress(url));
    // Both desks' observations of one platform and link come back oldest first: desk A's at kAt+1,
    // then desk B's at kAt+3600001.
    const auto seen = reader.observations("pdd", "https://x/1");
    ASSERT_TRUE(seen) << seen.error();
    ASSERT_EQ(seen->size(), 2u);
    EXPECT_EQ((*seen)[0].deskId, "desk-a");
    EXPECT_EQ((*seen)[0].observation.price, "6.90");
    EXPECT_EQ((*seen)[1].deskId, "desk-b");
    EXPECT_EQ((*seen)[1].observation.price, "5.90");
    EXPECT_TRUE(reader.observations("pdd", "https://x/1' OR '1'='1")->empty());
}

TEST_F(TeamView, ChangesBetweenTwoRunsOfTheSameTargetWhicheverDesksRanThem)
{
    TeamReader reader(*parseTeamAddress(url));
    // Only desk B's run 1 and desk A's run 1 have this target, newest first, so desk B's comes
    // first.
    const auto runs = reader.runs(by("", "pdd", "688000001"));
    ASSERT_TRUE(runs) << runs.error();
    ASSERT_EQ(runs->size(), 2u);
    // Either order of choosing: desk A's run is the older.
    for (const auto& [first, second] : {std::pair{(*runs)[0], (*runs)[1]}, std::pair{(*runs)[1], (*runs)[0]}}) {
        const auto changes = reader.changes(first, second);
        ASSERT_TRUE(changes) << changes.error();
        std::vector<std::string> seen;
        for (const auto& c : *changes)
            seen.push_back(std::to_string(static_cast<int>(c.kind)) + " " + c.link + " " + c.oldValue + ">" +
                           c.newValue);
        const std::vector<std::string> expected = {
            std::to_string(static_cast<int>(ProductChange::Kind::PriceChanged)) + " https://x/1 6.90>5.90",
            std::to_string(static_cast<int>(ProductChange::Kind::SalesChanged)) + " https://x/2 5+>50+",
            std::to_string(static_cast<int>(ProductChange::Kind::New)) + " https://x/4 >1.00",
            std::to_string(static_cast<int>(ProductChange::Kind::Gone)) + " https://x/3 9.00>",
        };
        EXPECT_EQ(seen, expected);
    }
    // Desk B's run 2 has another target, so comparing it with a run of 688000001 must fail with an
    // error that mentions "same target".
    const auto other = reader.runs(by("desk-b", "", "688000002"));
    ASSERT_EQ(other->size(), 1u);
    const auto refused = reader.changes((*runs)[0], other->front());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("same target"), std::string::npos);
}

TEST_F(TeamView, AReaderGivesAClearFailureWhileTheServerIsAwayAndReadsAgainOnceItIsBack)
{
    TeamReader reader(*parseTeamAddress(url), 2);
    ASSERT_TRUE(reader.runs({}));
    // The URL holds the admin password, and the failure text must not repeat it.
    pg->kill();
    const auto away = reader.runs({});
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().find(PostgresServer::kAdminPassword), std::string::npos) << away.error();
    // The same reader object reads again after the restart without being rebuilt, and all four
    // runs are still there.
    pg->start();
    const auto back = reader.runs({});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->size(), 4u);
}

}  // namespace
