// What a desk keeps for the team database in its data directory (its id,
// the address's setting file), passwords kept out of every text we make,
// and the pusher's count keeping up while the server is away.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "common/postgres_server.h"
#include "desk/store/store.h"
#include "desk/team/team_ledger.h"
#include "desk/team/team_settings.h"
#include "desk/team/team_sync.h"

namespace {

namespace fs = std::filesystem;
using namespace desk::team;
using test_support::PostgresServer;

struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& name)
    {
        path = fs::temp_directory_path() / ("tarnwick-teamdesk-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string str() const { return path.string(); }
};

// Sets an environment variable for one scope.
struct EnvVar {
    std::string name;
    std::optional<std::string> before;
    EnvVar(const char* n, const char* value) : name(n)
    {
        if (const char* v = std::getenv(n))
            before = v;
        if (value)
            ::setenv(n, value, 1);
        else
            ::unsetenv(n);
    }
    ~EnvVar()
    {
        if (before)
            ::setenv(name.c_str(), before->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

unsigned modeOf(const fs::path& file)
{
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(TeamDeskId, IsMadeOnceAndStaysAcrossOpensPerDataDirectory)
{
    TempDir a("id-a"), b("id-b");
    const auto first = desk_id(a.str());  // the folder does not exist yet
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ((*first)[14], '4') << "a random (version 4) UUID: " << *first;
    for (int open = 0; open < 3; ++open)
        EXPECT_EQ(*desk_id(a.str()), *first);
    const auto other = desk_id(b.str());
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *first);

    // Two processes' worth of first opens at once agree on one id.
    TempDir c("id-c");
    std::vector<std::string> ids(8);
    std::vector<std::thread> openers;
    for (auto& id : ids)
        openers.emplace_back([&] { id = desk_id(c.str()).value_or("failed"); });
    for (auto& t : openers)
        t.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
    EXPECT_NE(ids.front(), "failed");

    // A damaged id is refused, not replaced: a new one would file the same
    // rows again under another key.
    std::ofstream(a.path / desk_id_file) << "not an id\n";
    const auto damaged = desk_id(a.str());
    ASSERT_FALSE(damaged);
    EXPECT_NE(damaged.error().find(desk_id_file), std::string::npos) << damaged.error();
}

TEST(TeamSetting, TheFileIsTheOwnersOnlyAndTheCommandLineThenTheEnvironmentGoFirst)
{
    TempDir dir("setting");
    EnvVar noEnv("TARNWICK_TEAM_DB", nullptr);
    EXPECT_EQ(*team_db_address(dir.str(), ""), "") << "no team database: the desk works alone";

    const ::mode_t before = ::umask(0);  // whatever the umask
    // An older file readable by everyone is tightened when written again.
    fs::create_directories(dir.path);
    std::ofstream(dir.path / team_db_file) << "postgresql://old@h/db\n";
    fs::permissions(dir.path / team_db_file, fs::perms(0644));
    ASSERT_TRUE(save_team_db(dir.str(), "postgresql://desk:Pw-1@h/team"));
    ::umask(before);
    EXPECT_EQ(modeOf(dir.path / team_db_file), 0600u);
    EXPECT_EQ(*team_db_address(dir.str(), ""), "postgresql://desk:Pw-1@h/team");
    {
        EnvVar env("TARNWICK_TEAM_DB", "postgresql://env@h/team");
        EXPECT_EQ(*team_db_address(dir.str(), ""), "postgresql://env@h/team");
        EXPECT_EQ(*team_db_address(dir.str(), "postgresql://cli@h/team"), "postgresql://cli@h/team");
    }
    ASSERT_TRUE(save_team_db(dir.str(), ""));
    EXPECT_FALSE(fs::exists(dir.path / team_db_file));
    EXPECT_EQ(*team_db_address(dir.str(), ""), "");
}

PostgresServer& server()
{
    static PostgresServer s;
    return s;
}

TEST(TeamPassword, NoTextWeMakeHoldsThePasswordWhereverItWasGiven)
{
    auto& pg = server();
    pg.sql("DROP DATABASE IF EXISTS team_pw; CREATE DATABASE team_pw;");
    const std::string port = std::to_string(pg.port());
    const std::string secret = "Hid-den-Pw-77";
    struct Case {
        std::string url;
        const char* pgpassword;  // PGPASSWORD for the case, or none
        bool parses;
    };
    const std::vector<Case> cases = {
        // libpq quotes a malformed address whole in its own message.
        {"postgresql://desk:" + secret + "@[::1/team", nullptr, false},
        {"postgresql://desk:" + secret + "%zz@127.0.0.1/team", nullptr, false},
        {"postgresql://desk@127.0.0.1/team?password=" + secret + "&sslmode=bogus", nullptr, true},
        // Percent-encoded in the address, shown decoded by nobody.
        {"postgresql://desk:Hid%2Dden%2DPw%2D77@127.0.0.1:" + port + "/team_pw", nullptr, true},
        // A wrong password against the real server, in the address, its query or PGPASSWORD.
        {"postgresql://" + std::string(PostgresServer::kAdmin) + ":" + secret + "@127.0.0.1:" + port + "/team_pw",
         nullptr, true},
        {"postgresql://" + std::string(PostgresServer::kAdmin) + "@127.0.0.1:" + port + "/team_pw?password=" + secret,
         nullptr, true},
        {"postgresql://" + std::string(PostgresServer::kAdmin) + "@127.0.0.1:" + port + "/team_pw", secret.c_str(),
         true},
        // Nobody listening.
        {"postgresql://desk:" + secret + "@127.0.0.1:1/team", nullptr, true},
        // A port that is no number.
        {"postgresql://desk:" + secret + "@127.0.0.1:notaport/team", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EnvVar env("PGPASSWORD", c.pgpassword);
        const auto address = parseTeamAddress(c.url);
        ASSERT_EQ(bool(address), c.parses) << (address ? address->shown : address.error());
        if (!address) {
            EXPECT_EQ(address.error().find(secret), std::string::npos) << address.error();
            EXPECT_EQ(address.error().find("Hid"), std::string::npos) << address.error();
            continue;
        }
        EXPECT_EQ(address->shown.find("Hid"), std::string::npos) << address->shown;
        const auto connected = Ledger::connect(*address, 3);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().find(secret), std::string::npos) << connected.error();
        EXPECT_EQ(connected.error().find("Hid"), std::string::npos) << connected.error();
    }
    EXPECT_EQ(without_password("x Hid%2Dden y", "postgresql://u:Hid%2Dden@h/db"), "x *** y");
    EXPECT_EQ(without_password("a Hid-den b", "postgresql://u:Hid%2Dden@h/db"), "a *** b");
}

TEST(TeamSyncStatus, WhileTheServerIsAwayTheCountKeepsUpWithWhatTheDeskGathers)
{
    const fs::path dir = fs::temp_directory_path() / ("tarnwick-teamdesk-count-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto opened = desk::Store::open((dir / desk::Store::file_name).string());
    ASSERT_TRUE(opened.store) << opened.detail;
    std::shared_ptr<desk::Store> store = std::move(opened.store);
    ASSERT_TRUE(store->setOutbox(true));
    auto addRun = [&](long long at) {
        const long long id = store->beginRun(0, desk::RunKind::Shop, "688000001", at);
        desk::StoreWrite end;
        end.kind = desk::StoreWrite::Kind::RunEnded;
        end.runId = id;
        end.at = at + 1000;
        end.end = desk::RunEnd::Finished;
        ASSERT_TRUE(store->apply({end}));
    };
    addRun(1797120000000);

    SyncSettings s;
    s.store = store;
    s.address = *parseTeamAddress("postgresql://desk@127.0.0.1:1/team");  // nobody there
    s.deskId = "desk-a";
    // The next attempt would come only after a long wait: the count must not wait for it.
    s.firstWait = std::chrono::minutes(10);
    s.longestWait = std::chrono::minutes(10);
    s.connectSeconds = 2;
    std::mutex mutex;
    std::condition_variable changed;
    SyncStatus last;
    auto sync = std::make_unique<TeamSync>(s, [&](const SyncStatus& status) {
        std::lock_guard lock(mutex);
        last = status;
        changed.notify_all();
    });
    auto waitFor = [&](long long pending) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30),
                                [&] { return last.pending == pending && !last.reason.empty(); });
    };
    ASSERT_TRUE(waitFor(1));
    EXPECT_FALSE(last.reachable);
    addRun(1797120100000);
    addRun(1797120200000);
    sync->nudge();
    EXPECT_TRUE(waitFor(3));
    sync.reset();
    s.store.reset();
    store.reset();
    fs::remove_all(dir);
}

}  // namespace
