// The accounts of runs in the team's ledger, as the desk's own set-up pushes
// them (a real PostgreSQL server): each run is filed under its account's
// name from the data directory's account book, never the desk's folder key,
// so the team view finds one name across desks whose keys differ. The
// default account is "默认", a removed one keeps its name, and a book that
// cannot be read holds the runs back until it can.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/postgres_server.h"
#include "desk/app/desk_team.h"
#include "desk/core/accounts.h"
#include "desk/core/platform_info.h"
#include "desk/store/store.h"
#include "desk/team/team_ledger.h"
#include "desk/team/team_settings.h"
#include "desk/team/team_sync.h"

namespace {

namespace fs = std::filesystem;
using namespace desk;
using test_support::PostgresServer;

PostgresServer& server()
{
    static PostgresServer s;
    return s;
}

std::string freshDatabase(const std::string& name)
{
    auto& pg = server();
    pg.sql("DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name + ";");
    return pg.url(PostgresServer::kAdmin, PostgresServer::kAdminPassword, name);
}

// A data directory with its store and account book.
struct DataDir {
    fs::path dir;
    std::shared_ptr<Store> store;
    explicit DataDir(const std::string& name)
    {
        dir = fs::temp_directory_path() / ("tarnwick-team-accounts-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto opened = Store::open((dir / Store::file_name).string());
        EXPECT_TRUE(opened.store) << opened.detail;
        store = std::move(opened.store);
    }
    ~DataDir()
    {
        store.reset();
        fs::remove_all(dir);
    }
    AccountBook book() const { return *AccountBook::load(dir.string()); }
    // A finished shop run of Pinduoduo under the account of that key.
    long long run(const std::string& key, long long at)
    {
        const long long id = store->beginRun(0, RunKind::Shop, "688000001", at, 0, key);
        StoreWrite end;
        end.kind = StoreWrite::Kind::RunEnded;
        end.runId = id;
        end.at = at + 60000;
        end.end = RunEnd::Finished;
        EXPECT_TRUE(store->apply({end}));
        return id;
    }
    team::SyncStatus push(const std::string& url)
    {
        const DeskTeam team = team_for_store(store, dir.string(), url);
        EXPECT_TRUE(team.settings) << team.error;
        return team.settings ? team::pushPending(*team.settings) : team::SyncStatus{};
    }
};

// The ledger's account of each run of the desk, by the run's local id.
std::map<long long, std::string> ledgerAccounts(const std::string& url, const std::string& dataDir,
                                                const std::string& account = {})
{
    std::map<long long, std::string> accounts;
    auto ledger = team::Ledger::connect(*team::parseTeamAddress(url), 5);
    EXPECT_TRUE(ledger) << ledger.error();
    if (!ledger)
        return accounts;
    team::RunFilter filter;
    filter.deskId = *team::desk_id(dataDir);
    filter.account = account;
    const auto runs = (*ledger)->runs(filter);
    EXPECT_TRUE(runs) << runs.error();
    if (runs)
        for (const auto& r : *runs)
            accounts[r.run.localId] = r.run.account;
    return accounts;
}

TEST(TeamAccounts, RunsAreFiledUnderTheAccountsNameAcrossDesks)
{
    const std::string url = freshDatabase("team_accounts");
    const std::string pdd = platform_info(Platform::Pdd).name;
    DataDir a("a"), b("b");

    // Desk A: the default account, "店二" (its first added, key a1) and
    // "旧号" (a2), removed after its run. Desk B added "临时" first, so its
    // "店二" has another key.
    auto bookA = a.book();
    const Account shopA = *bookA.add(pdd, "店二");
    const Account old = *bookA.add(pdd, "旧号");
    ASSERT_TRUE(bookA.save());
    auto bookB = b.book();
    ASSERT_TRUE(bookB.add(pdd, "临时"));
    const Account shopB = *bookB.add(pdd, "店二");
    ASSERT_TRUE(bookB.save());
    ASSERT_NE(shopA.folder, shopB.folder);

    const long long byDefault = a.run("", 1797120000000);
    const long long byShop = a.run(shopA.folder, 1797120100000);
    const long long byOld = a.run(old.folder, 1797120200000);
    const long long byUnknown = a.run("a77", 1797120300000);  // a key its book has lost
    ASSERT_TRUE(bookA.remove(pdd, "旧号"));
    ASSERT_TRUE(bookA.save());
    const long long byShopB = b.run(shopB.folder, 1797120400000);

    for (DataDir* d : {&a, &b}) {
        const auto status = d->push(url);
        EXPECT_EQ(status.pending, 0) << status.reason;
    }
    EXPECT_EQ(
        ledgerAccounts(url, a.dir.string()),
        (std::map<long long, std::string>{{byDefault, "默认"}, {byShop, "店二"}, {byOld, "旧号"}, {byUnknown, "a77"}}));
    // The team view's filter: one name, both desks.
    EXPECT_EQ(ledgerAccounts(url, a.dir.string(), "店二"), (std::map<long long, std::string>{{byShop, "店二"}}));
    EXPECT_EQ(ledgerAccounts(url, b.dir.string(), "店二"), (std::map<long long, std::string>{{byShopB, "店二"}}));
    auto ledger = team::Ledger::connect(*team::parseTeamAddress(url), 5);
    ASSERT_TRUE(ledger);
    team::RunFilter everyDesk;
    everyDesk.account = "店二";
    EXPECT_EQ((*ledger)->runs(everyDesk)->size(), 2u);
    EXPECT_EQ(
        server().count("SELECT count(*) FROM runs WHERE account ~ '^a[0-9]+$' AND account <> 'a77'", "team_accounts"),
        0)
        << "no folder key reaches the ledger";

    // A book that cannot be read: the run waits in the outbox, with the
    // reason, rather than going out under a wrong name; once it can be read
    // the run goes out, named as the book has it then.
    std::ofstream(a.dir / "accounts.json") << "{ not json";
    const long long later = a.run(shopA.folder, 1797120500000);
    auto held = a.push(url);
    EXPECT_GT(held.pending, 0);
    EXPECT_NE(held.reason.find("account"), std::string::npos) << held.reason;
    EXPECT_EQ(ledgerAccounts(url, a.dir.string()).count(later), 0u);
    ASSERT_TRUE(bookA.rename(pdd, "店二", "店二号"));
    ASSERT_TRUE(bookA.save());
    const auto status = a.push(url);
    EXPECT_EQ(status.pending, 0) << status.reason;
    EXPECT_EQ(ledgerAccounts(url, a.dir.string())[later], "店二号");
}

}  // namespace
