// `Quillan sync` and `Quillan run --team-db` as the real program runs them,
// against a real PostgreSQL server: what a data directory's outbox holds is
// pushed (0); the server stopped leaves it pending (4); a bad address is
// refused (2); a run against the sandbox pushes itself at its end, and so
// does each run of `Quillan watch run-due --team-db`. No password given on
// the command line shows up in what the program prints.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/postgres_server.h"
#include "desk/store/store.h"
#include "tests/common/child_process.h"
#include "tests/common/files.h"

namespace fs = std::filesystem;
using test_support::PostgresServer;

namespace {

using Result = test_support::ProcessResult;

// Prepends the program path to the arguments, so callers pass only what follows the program name.
// It then hands the full command line, the log location and the time limit in seconds to the
// shared child-process helper.
Result runProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& logs, int limitS)
{
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    return test_support::runProgram(all, logs, limitS);
}

class CliSync : public ::testing::Test {
public:
    // Runs once before all tests in the suite. Clearing these variables keeps the caller's
    // environment from handing the program a data directory, team database or password. It then
    // starts one PostgreSQL server, creates the team_cli database and builds an address that
    // carries the admin password, which the tests later look for in the program's output.
    static void SetUpTestSuite()
    {
        ::unsetenv("TARNWICK_DATA_DIR");
        ::unsetenv("TARNWICK_TEAM_DB");
        ::unsetenv("PGPASSWORD");
        pg = new PostgresServer;
        pg->sql("CREATE DATABASE team_cli;");
        url = pg->url(PostgresServer::kAdmin, PostgresServer::kAdminPassword, "team_cli");
        // The process id in the directory name keeps separate runs of the suite apart, and
        // remove_all clears whatever an earlier run with the same id left there.
        work = fs::path(TARNWICK_CLI_WORK_DIR) / ("sync-" + std::to_string(::getpid()));
        fs::remove_all(work);
        fs::create_directories(work / "desk");
        program = work / "desk" / "Quillan";
        std::error_code ec;
        // The overload taking an error code sets ec instead of throwing when linking fails, for
        // example across file systems; in that case the program is copied over any existing file.
        fs::create_hard_link(TARNWICK_QUILLAN_PROGRAM, program, ec);
        if (ec)
            fs::copy_file(TARNWICK_QUILLAN_PROGRAM, program, fs::copy_options::overwrite_existing);
    }
    static void TearDownTestSuite()
    {
        // pg is the only pointer to the server started in SetUpTestSuite, so deleting it here is
        // what ends that server.
        fs::remove_all(work);
        delete pg;
    }

protected:
    // Each call gets its own log location from the shared serial counter (log-1, log-2, ...), so
    // the output of separate runs never mixes. The default limit is 120 seconds.
    Result run(const std::vector<std::string>& args, int limitS = 120)
    {
        return runProgram(program, args, work / ("log-" + std::to_string(++serial)), limitS);
    }
    // A run of `products` products kept in the data directory's store with
    // the outbox on, as a desk with a team database keeps it.
    static void keepRun(const fs::path& dataDir, int products, long long at)
    {
        // Opens the store file by its fixed name in the data directory; opened.detail holds the
        // reason when no store comes back.
        auto opened = desk::Store::open((dataDir / desk::Store::file_name).string());
        ASSERT_TRUE(opened.store) << opened.detail;
        ASSERT_TRUE(opened.store->setOutbox(true));
        // beginRun returns the id that every write below must carry. The first test expects a run
        // kept here with platform 0 to reach the server as platform pdd.
        const long long id = opened.store->beginRun(0, desk::RunKind::Shop, "688000001", at);
        std::vector<desk::StoreWrite> writes;
        for (int i = 0; i < products; ++i) {
            desk::StoreWrite w;
            w.kind = desk::StoreWrite::Kind::Added;
            w.position = i;
            w.collect = false;
            w.runId = id;
            w.at = at + i;
            const std::string link = "https://x/" + std::to_string(at % 100000) + "/" + std::to_string(i);
            w.row = desk::StoredRow{"商品", link, "1.00", "1+", "688000001"};
            writes.push_back(w);
        }
        // A RunEnded write marked Finished closes the run 60000 ms after it began. apply receives
        // the product writes and this end together in one call.
        desk::StoreWrite end;
        end.kind = desk::StoreWrite::Kind::RunEnded;
        end.runId = id;
        end.at = at + 60000;
        end.end = desk::RunEnd::Finished;
        writes.push_back(end);
        ASSERT_TRUE(opened.store->apply(writes));
    }
    // Returns -1 both when the store cannot be opened and when outboxPending yields no value, so a
    // failed read never matches a real count such as 0 or a saved waiting figure.
    static long long pending(const fs::path& dataDir)
    {
        auto opened = desk::Store::open((dataDir / desk::Store::file_name).string());
        return opened.store ? opened.store->outboxPending().value_or(-1) : -1;
    }
    static std::string deskId(const fs::path& dataDir)
    {
        // The program writes the desk id into this file. Trailing newlines are stripped so the id
        // can be checked by length and put into SQL queries.
        std::string id = test_support::readFile(dataDir / "team-desk-id");
        while (!id.empty() && id.back() == '\n')
            id.pop_back();
        return id;
    }
    long long count(const std::string& query) { return pg->count(query, "team_cli"); }

    // These static inline members are shared by every test in the suite, so the server and the
    // work directory are set up only once, and serial keeps counting across tests.
    static inline PostgresServer* pg = nullptr;
    static inline std::string url;
    static inline fs::path work, program;
    static inline int serial = 0;
};

TEST_F(CliSync, PushesWhatIsPendingAndLeavesItPendingWhileTheServerIsAway)
{
    const fs::path data = work / "data-a";
    keepRun(data, 3, 1797120000000);
    ASSERT_GT(pending(data), 0);

    Result r = run({"sync", "--data-dir", data.string(), "--team-db", url});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(pending(data), 0);
    const std::string id = deskId(data);
    // 36 characters is the length of a UUID in its hyphenated text form.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(count("SELECT count(*) FROM runs WHERE desk_id = '" + id + "' AND platform = 'pdd'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM run_items WHERE desk_id = '" + id + "'"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM observations WHERE desk_id = '" + id + "'"), 3);
    // Again with nothing pending: still 0, nothing doubled.
    r = run({"sync", "--data-dir", data.string(), "--team-db", url});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // This counts across all desks, so 3 means the second sync sent nothing again.
    EXPECT_EQ(count("SELECT count(*) FROM run_items"), 3);

    keepRun(data, 2, 1797120100000);
    const long long waiting = pending(data);
    ASSERT_GT(waiting, 0);
    // The server is stopped only after the new run is kept, and restarted right after the sync and
    // before any check. The rest of the test therefore has a server, and the sync must exit 4 with
    // the outbox count unchanged.
    pg->kill();
    r = run({"sync", "--data-dir", data.string(), "--team-db", url});
    pg->start();
    EXPECT_EQ(r.code, 4) << r.out << r.err;
    EXPECT_EQ(pending(data), waiting);
    EXPECT_EQ(r.err.find(PostgresServer::kAdminPassword), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(PostgresServer::kAdminPassword), std::string::npos) << r.out;

    // Kept in the data directory (owner only), the address serves without --team-db.
    r = run({"sync", "--data-dir", data.string(), "--team-db", url, "--save"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((data / "team-db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(r.out.find(PostgresServer::kAdminPassword), std::string::npos) << r.out;
    EXPECT_EQ(pending(data), 0);
    EXPECT_EQ(count("SELECT count(*) FROM run_items"), 5);
    keepRun(data, 1, 1797120200000);
    // Without --team-db the address comes from the saved team-db file, since the environment was
    // cleared in SetUpTestSuite; the one new product brings run_items to 6.
    r = run({"sync", "--data-dir", data.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(count("SELECT count(*) FROM run_items"), 6);
    EXPECT_EQ(count("SELECT count(*) FROM desks"), 1) << "one desk id per data directory";
}

TEST_F(CliSync, ABadAddressOrNoneEndsWith2WithoutShowingThePassword)
{
    const fs::path data = work / "data-bad";
    keepRun(data, 1, 1797120000000);
    const long long waiting = pending(data);
    struct Case {
        std::vector<std::string> args;
    };
    // The cases are a scheme other than postgresql, an unclosed IPv6 bracket, an unknown
    // connection option, no address at all (data-bad has no saved team-db file), and an unknown
    // flag. Each case must exit 2 with a message on stderr that does not contain the password.
    for (const auto& c : std::vector<Case>{{{"--team-db", "mysql://u:Sekr1t-X@h/db"}},
                                           {{"--team-db", "postgresql://u:Sekr1t-X@[::1/db"}},
                                           {{"--team-db", "postgresql://u:Sekr1t-X@h/db?nosuchoption=1"}},
                                           {{}},
                                           {{"--nosuchoption"}}}) {
        std::vector<std::string> args{"sync", "--data-dir", data.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find("Sekr1t"), std::string::npos) << r.err;
    }
    EXPECT_EQ(pending(data), waiting) << "nothing taken from the outbox";
}

TEST_F(CliSync, ARunWithATeamDatabasePushesItselfAtItsEnd)
{
    const fs::path data = work / "data-run";
    const fs::path out = work / "run.csv";
    const Result r = run({"run", "--platform", "1688", "--shop", "shop1480697891346", "--out", out.string(), "--delay",
                          "500", "--timeout", "400", "--sandbox", "--data-dir", data.string(), "--team-db", url},
                         500);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("team: pushed to postgresql://" + std::string(PostgresServer::kAdmin) + "@127.0.0.1:"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.out.find(PostgresServer::kAdminPassword), std::string::npos);
    EXPECT_EQ(pending(data), 0);
    const std::string id = deskId(data);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(count("SELECT count(*) FROM runs WHERE desk_id = '" + id +
                    "' AND platform = '1688' AND target = 'shop1480697891346' AND outcome = 'finished'"),
              1);
    EXPECT_GT(count("SELECT count(*) FROM run_items WHERE desk_id = '" + id + "'"), 0);
    // Each pushed item has exactly one observation, so the two counts must match for this desk.
    EXPECT_EQ(count("SELECT count(*) FROM run_items WHERE desk_id = '" + id + "'"),
              count("SELECT count(*) FROM observations WHERE desk_id = '" + id + "'"));
}

TEST_F(CliSync, WatchRunDueHandsTheTeamDatabaseToItsRunsAndPushesWhatIsLeft)
{
    const fs::path data = work / "data-watch";
    // watch add only registers the watch in the data directory; no team database is given here, so
    // the address reaches the run only through run-due below.
    Result r = run({"watch", "add", "--platform", "1688", "--shop", "shopcupfactory", "--delay", "300", "--every", "6h",
                    "--data-dir", data.string()});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    r = run({"watch", "run-due", "--sandbox", "--data-dir", data.string(), "--team-db", url}, 500);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // The run pushed at its end, then run-due what was left after it.
    const std::string pushed = "team: pushed to postgresql://" + std::string(PostgresServer::kAdmin) + "@127.0.0.1:";
    const auto first = r.out.find(pushed);
    ASSERT_NE(first, std::string::npos) << r.out << r.err;
    // Searching again from just past the first match must find a second push line: one from the
    // watched run itself and one from run-due pushing what was left afterwards.
    EXPECT_NE(r.out.find(pushed, first + 1), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find(PostgresServer::kAdminPassword), std::string::npos) << r.out << r.err;
    EXPECT_EQ(pending(data), 0);
    const std::string id = deskId(data);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(count("SELECT count(*) FROM runs WHERE desk_id = '" + id +
                    "' AND platform = '1688' AND target = 'shopcupfactory' AND outcome = 'finished'"),
              1);
    // The sandbox shop yields exactly two products for this desk.
    EXPECT_EQ(count("SELECT count(*) FROM run_items WHERE desk_id = '" + id + "'"), 2);
}

}  // namespace
