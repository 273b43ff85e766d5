// The team ledger on a real PostgreSQL server: schema, idempotent pushes,
// two desks at once, a server killed mid-push, wrong passwords, and a desk
// role that may only read and write rows.
#include "desk/team/team_ledger.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/postgres_server.h"

namespace {

using namespace desk::team;
using test_support::PostgresServer;

PostgresServer& server()
{
    static PostgresServer s;
    return s;
}

// A fresh database per test, with the schema made by the administrator
// and a desk role holding only the rights the README names.
std::string freshDatabase(const std::string& name)
{
    auto& pg = server();
    pg.sql("DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name + ";");
    pg.sql("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'desk') THEN "
           "CREATE ROLE desk LOGIN PASSWORD 'desk-pw'; END IF; END $$;");
    const auto admin = parseTeamAddress(pg.url(PostgresServer::kAdmin, PostgresServer::kAdminPassword, name));
    auto ledger = Ledger::connect(*admin);
    EXPECT_TRUE(ledger) << ledger.error();
    const auto made = (*ledger)->ensureSchema();
    EXPECT_TRUE(made) << made.error();
    pg.sql("GRANT CONNECT, TEMPORARY ON DATABASE " + name +
               " TO desk; "
               "GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO desk;",
           name);
    return pg.url("desk", "desk-pw", name);
}

std::unique_ptr<Ledger> connectDesk(const std::string& url)
{
    auto ledger = Ledger::connect(*parseTeamAddress(url), 5);
    EXPECT_TRUE(ledger) << ledger.error();
    if (!ledger)
        return nullptr;
    const auto schema = (*ledger)->ensureSchema();
    EXPECT_TRUE(schema) << schema.error();
    return std::move(*ledger);
}

// A shop run of `products` products, with one observation each.
Batch shopRun(long long runId, int products, long long firstObservation, const std::string& shop = "688000001",
              long long at = 1797120000000)
{
    Batch b;
    b.runs.push_back(RunRow{runId, "pdd", "shop", shop, "", at, at + 60000, "finished", products, 0, 3, 0});
    for (int i = 0; i < products; ++i) {
        const std::string link = "https://mobile.yangkeduo.com/goods.html?goods_id=" + std::to_string(1000 + i);
        b.items.push_back(RunItemRow{runId, "pdd", link, "商品" + std::to_string(i), "5.90", "100+", shop, true});
        b.observations.push_back(ObservationRow{firstObservation + i, runId, "pdd", link, at + i,
                                                "商品" + std::to_string(i), "5.90", "100+", shop});
    }
    return b;
}

TEST(TeamAddress, ReadsPostgresAddressesAndNeverShowsThePassword)
{
    const auto a = parseTeamAddress("postgresql://seller:s3cr3t@db.example.com:5433/team?sslmode=verify-full");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->shown, "postgresql://seller@db.example.com:5433/team");
    EXPECT_EQ(parseTeamAddress("postgres://h/db")->shown, "postgresql://h/db");
    for (const char* bad : {"mysql://h/db", "http://h/", "", "team", "postgresql://h/db?nosuchoption=1"}) {
        const auto r = parseTeamAddress(bad);
        EXPECT_FALSE(r) << bad;
    }
    EXPECT_EQ(parseTeamAddress("postgresql://u:pw@h/db?nosuchoption=1").error().find("pw@"), std::string::npos);
}

TEST(TeamLedger, PushingTheSameRowsTwiceChangesNothingAndLaterValuesWin)
{
    const std::string url = freshDatabase("team_twice");
    auto desk = connectDesk(url);
    ASSERT_TRUE(desk);
    Batch batch = shopRun(1, 40, 1);
    batch.items[0].title = "制表\t换行\n反斜杠\\ 😀";
    batch.observations[0].title = batch.items[0].title;
    ASSERT_TRUE(desk->push("desk-a", batch));
    ASSERT_TRUE(desk->push("desk-a", batch)) << "a batch pushed twice";
    auto& pg = server();
    EXPECT_EQ(pg.count("SELECT count(*) FROM runs", "team_twice"), 1);
    EXPECT_EQ(pg.count("SELECT count(*) FROM run_items", "team_twice"), 40);
    EXPECT_EQ(pg.count("SELECT count(*) FROM observations", "team_twice"), 40);
    EXPECT_EQ(pg.count("SELECT count(*) FROM products", "team_twice"), 40);
    EXPECT_EQ(pg.count("SELECT count(*) FROM runs WHERE desk_id = 'desk-a'", "team_twice"), 1);

    // The same run again, now ended otherwise: the run row follows; a
    // later observation of a product moves the product's values.
    batch.runs[0].outcome = "stopped";
    batch.runs[0].rowsAdded = 39;
    Batch later;
    later.runs = batch.runs;
    later.observations.push_back(ObservationRow{41, 1, "pdd", batch.items[1].link, batch.runs[0].startedAt + 5000,
                                                "商品1", "4.90", "100+", "688000001"});
    ASSERT_TRUE(desk->push("desk-a", later));
    const auto runs = desk->runs({});
    ASSERT_TRUE(runs) << runs.error();
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].run.outcome, "stopped");
    EXPECT_EQ((*runs)[0].run.rowsAdded, 39);
    EXPECT_EQ(pg.count("SELECT count(*) FROM products WHERE price = '4.90'", "team_twice"), 1);

    const auto history = desk->observations("pdd", batch.items[0].link);
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0].observation.title, "制表\t换行\n反斜杠\\ 😀") << "every character kept through COPY";
    EXPECT_EQ((*history)[0].deskId, "desk-a");
}

TEST(TeamLedger, TwoDesksPushingTheSameShopAtOnceNeitherDoubleNorLose)
{
    const std::string url = freshDatabase("team_two");
    std::atomic<int> failures{0};
    auto pushAll = [&](const std::string& deskId) {
        auto desk = connectDesk(url);
        if (!desk) {
            ++failures;
            return;
        }
        for (int run = 1; run <= 15; ++run) {
            const Batch b = shopRun(run, 60, run * 1000, "688000001", 1797120000000 + run * 100000);
            auto pushed = desk->push(deskId, b);
            // A deadlock or serialisation failure is retried as the outbox would.
            for (int again = 0; !pushed && again < 5; ++again)
                pushed = desk->push(deskId, b);
            if (!pushed)
                ++failures;
        }
    };
    std::thread a(pushAll, "desk-a"), b(pushAll, "desk-b");
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    auto& pg = server();
    EXPECT_EQ(pg.count("SELECT count(*) FROM runs", "team_two"), 30);
    EXPECT_EQ(pg.count("SELECT count(*) FROM observations", "team_two"), 2 * 15 * 60);
    EXPECT_EQ(pg.count("SELECT count(*) FROM run_items", "team_two"), 2 * 15 * 60);
    EXPECT_EQ(pg.count("SELECT count(*) FROM products", "team_two"), 60) << "products are shared by link";
    EXPECT_EQ(pg.count("SELECT count(DISTINCT desk_id) FROM desks", "team_two"), 2);

    auto reader = connectDesk(url);
    RunFilter onlyB;
    onlyB.deskId = "desk-b";
    EXPECT_EQ(reader->runs(onlyB)->size(), 15u);
}

TEST(TeamLedger, AServerKilledMidPushLosesNothingOnceItIsBack)
{
    const std::string url = freshDatabase("team_killed");
    auto& pg = server();
    const Batch big = shopRun(1, 60000, 1);
    support::Result<void> cut = support::ok();
    {
        auto desk = connectDesk(url);
        ASSERT_TRUE(desk);
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            pg.kill();
        });
        cut = desk->push("desk-a", big);
        killer.join();
    }
    pg.start();
    // Whatever the cut left, the server holds the whole batch or none of it.
    const long long after = pg.count("SELECT count(*) FROM observations", "team_killed");
    EXPECT_TRUE(after == 0 || after == 60000) << after;
    if (!cut)
        EXPECT_EQ(cut.error().find("desk-pw"), std::string::npos) << cut.error();
    auto desk = connectDesk(url);
    ASSERT_TRUE(desk);
    const auto again = desk->push("desk-a", big);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(pg.count("SELECT count(*) FROM observations", "team_killed"), 60000);
    EXPECT_EQ(pg.count("SELECT count(*) FROM products", "team_killed"), 60000);
}

TEST(TeamLedger, AWrongPasswordOrAnAbsentServerIsAClearFailureWithoutThePassword)
{
    const std::string url = freshDatabase("team_refused");
    std::string wrong = url;
    wrong.replace(wrong.find("desk-pw"), 7, "guess-PW-123");
    const auto refused = Ledger::connect(*parseTeamAddress(wrong), 5);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("password authentication failed"), std::string::npos) << refused.error();
    EXPECT_EQ(refused.error().find("guess-PW-123"), std::string::npos) << refused.error();

    const auto absent = Ledger::connect(*parseTeamAddress("postgresql://desk:desk-pw@127.0.0.1:1/x"), 2);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().find("desk-pw"), std::string::npos) << absent.error();
}

TEST(TeamLedger, ADeskRoleCannotMakeTablesAndADatabaseOfANewerSchemaIsRefused)
{
    const std::string url = freshDatabase("team_newer");
    auto desk = connectDesk(url);
    ASSERT_TRUE(desk);
    server().sql("UPDATE tarnwick_schema SET version = 99;", "team_newer");
    const auto newer = desk->ensureSchema();
    ASSERT_FALSE(newer);
    EXPECT_NE(newer.error().find("newer"), std::string::npos) << newer.error();

    // A desk role on an empty database cannot make the schema, and says so.
    server().sql("DROP DATABASE IF EXISTS team_empty; CREATE DATABASE team_empty; "
                 "REVOKE CREATE ON SCHEMA public FROM PUBLIC; GRANT CONNECT ON DATABASE team_empty TO desk;");
    auto bare = Ledger::connect(*parseTeamAddress(server().url("desk", "desk-pw", "team_empty")));
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE((*bare)->ensureSchema());
}

}  // namespace

// ---- The outbox in the store's file, and the pusher ----

#include <filesystem>

#include "desk/store/store.h"
#include "desk/team/team_sync.h"

namespace {

namespace fs = std::filesystem;

struct DeskFiles {
    fs::path dir;
    std::shared_ptr<desk::Store> store;
    explicit DeskFiles(const std::string& name)
    {
        dir = fs::temp_directory_path() / ("tarnwick-team-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto opened = desk::Store::open((dir / desk::Store::file_name).string());
        EXPECT_TRUE(opened.store) << opened.detail;
        store = std::move(opened.store);
    }
    ~DeskFiles()
    {
        store.reset();
        fs::remove_all(dir);
    }
    std::string path() const { return (dir / desk::Store::file_name).string(); }

    // A shop run of Pinduoduo meeting these (link, price) products.
    long long run(const std::vector<std::pair<std::string, std::string>>& products, long long at)
    {
        const long long id = store->beginRun(0, desk::RunKind::Shop, "688000001", at);
        std::vector<desk::StoreWrite> writes;
        long long position = 0;
        for (const auto& [link, price] : products) {
            desk::StoreWrite w;
            w.kind = desk::StoreWrite::Kind::Added;
            w.platform = 0;
            w.position = position++;
            w.collect = false;
            w.runId = id;
            w.at = at + position;
            w.row = desk::StoredRow{"商品 " + link, link, price, "10+", "688000001"};
            writes.push_back(w);
        }
        desk::StoreWrite end;
        end.kind = desk::StoreWrite::Kind::RunEnded;
        end.runId = id;
        end.at = at + 60000;
        end.end = desk::RunEnd::Finished;
        writes.push_back(end);
        EXPECT_TRUE(store->apply(writes));
        return id;
    }
};

LedgerNames names()
{
    return {[](int p) { return p == 0 ? std::string("pdd") : "p" + std::to_string(p); },
            [](int o) { return o == 1 ? std::string("finished") : "o" + std::to_string(o); }};
}

SyncSettings syncSettings(const DeskFiles& files, const std::string& url, const std::string& deskId)
{
    SyncSettings s;
    s.store = files.store;
    s.address = *parseTeamAddress(url);
    s.deskId = deskId;
    s.deskName = deskId;
    s.names = names();
    s.firstWait = std::chrono::milliseconds(50);
    s.longestWait = std::chrono::milliseconds(400);
    s.connectSeconds = 2;
    return s;
}

TEST(TeamOutbox, QueuesWhatTheStoreCommitsAndTheLedgerGetsEachSightingOnce)
{
    const std::string url = freshDatabase("team_outbox");
    auto& pg = server();
    DeskFiles files("outbox");
    // Gathered before the team is set: queued when it is, with what follows.
    files.run({{"https://x/0", "1.00"}}, 1797120000000);
    EXPECT_EQ(*files.store->outboxPending(), 0);
    ASSERT_TRUE(files.store->setOutbox(true));
    EXPECT_GT(*files.store->outboxPending(), 0);
    const long long first = files.run({{"https://x/1", "6.90"}, {"https://x/2", "3.00"}}, 1797120100000);
    auto status = pushPending(syncSettings(files, url, "desk-a"));
    EXPECT_EQ(status.pending, 0) << status.reason;
    EXPECT_EQ(pg.count("SELECT count(*) FROM runs", "team_outbox"), 2);
    EXPECT_EQ(pg.count("SELECT count(*) FROM runs WHERE outcome = 'finished' AND kind = 'shop' AND platform = 'pdd'",
                       "team_outbox"),
              2);
    EXPECT_EQ(pg.count("SELECT count(*) FROM run_items", "team_outbox"), 3);
    EXPECT_EQ(pg.count("SELECT count(*) FROM observations", "team_outbox"), 3) << "first sightings";
    // Set again at the next start: nothing queued twice.
    ASSERT_TRUE(files.store->setOutbox(true));
    EXPECT_EQ(*files.store->outboxPending(), 0);

    // The price of x/1 drops: the store now writes the first sighting as an
    // observation too; the ledger keeps one first sighting and the change.
    files.run({{"https://x/1", "5.90"}, {"https://x/2", "3.00"}}, 1797120200000);
    status = pushPending(syncSettings(files, url, "desk-a"));
    EXPECT_EQ(status.pending, 0) << status.reason;
    EXPECT_EQ(pg.count("SELECT count(*) FROM runs", "team_outbox"), 3);
    EXPECT_EQ(pg.count("SELECT count(*) FROM observations WHERE link = 'https://x/1'", "team_outbox"), 2);
    EXPECT_EQ(pg.count("SELECT count(*) FROM observations WHERE link = 'https://x/2'", "team_outbox"), 1);
    EXPECT_EQ(pg.count("SELECT count(*) FROM products WHERE link = 'https://x/1' AND price = '5.90'", "team_outbox"),
              1);
    EXPECT_EQ(pg.count("SELECT count(*) FROM run_items WHERE run_local_id = " + std::to_string(first), "team_outbox"),
              2);

    // Turned off: the store writes as it does alone; turned on again, what
    // was gathered meanwhile goes out and the ledger doubles nothing.
    ASSERT_TRUE(files.store->setOutbox(false));
    files.run({{"https://x/3", "1.00"}}, 1797120300000);
    EXPECT_EQ(*files.store->outboxPending(), 0);
    ASSERT_TRUE(files.store->setOutbox(true));
    status = pushPending(syncSettings(files, url, "desk-a"));
    EXPECT_EQ(status.pending, 0) << status.reason;
    EXPECT_EQ(pg.count("SELECT count(*) FROM runs", "team_outbox"), 4);
    EXPECT_EQ(pg.count("SELECT count(*) FROM run_items", "team_outbox"), 6);
    EXPECT_EQ(pg.count("SELECT count(*) FROM observations WHERE link = 'https://x/3'", "team_outbox"), 1);
    EXPECT_EQ(pg.count("SELECT count(*) FROM observations WHERE link = 'https://x/1'", "team_outbox"), 2);
}

TEST(TeamOutbox, WhileTheServerIsDownTheOutboxGrowsAndEverythingArrivesLater)
{
    const std::string url = freshDatabase("team_down");
    auto& pg = server();
    DeskFiles files("down");
    ASSERT_TRUE(files.store->setOutbox(true));
    std::mutex mutex;
    std::condition_variable changed;
    SyncStatus last;
    TeamSync sync(syncSettings(files, url, "desk-a"), [&](const SyncStatus& s) {
        std::lock_guard lock(mutex);
        last = s;
        changed.notify_all();
    });
    auto waitFor = [&](const std::function<bool(const SyncStatus&)>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return done(last); });
    };
    files.run({{"https://y/1", "1.00"}}, 1797120000000);
    sync.nudge();
    ASSERT_TRUE(waitFor([](const SyncStatus& s) { return s.pending == 0 && s.reason.empty(); }));

    pg.kill();
    for (int run = 1; run <= 5; ++run) {
        std::vector<std::pair<std::string, std::string>> products;
        for (int i = 0; i < 20; ++i)
            products.emplace_back("https://y/" + std::to_string(run * 100 + i), "2.00");
        files.run(products, 1797120000000 + run * 100000);  // the store never waits for the server
        sync.nudge();
    }
    ASSERT_TRUE(waitFor([](const SyncStatus& s) { return s.pending > 0 && !s.reason.empty(); }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(last.reason.find("desk-pw"), std::string::npos) << last.reason;
    }
    pg.start();
    ASSERT_TRUE(waitFor([](const SyncStatus& s) { return s.pending == 0 && s.reason.empty(); }));
    EXPECT_EQ(pg.count("SELECT count(*) FROM runs", "team_down"), 6);
    EXPECT_EQ(pg.count("SELECT count(*) FROM run_items", "team_down"), 101);
    EXPECT_EQ(pg.count("SELECT count(*) FROM observations", "team_down"), 101);
}

}  // namespace
