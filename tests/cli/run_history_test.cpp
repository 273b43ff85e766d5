// A command-line run that the store could not keep ends with code 8 once
// its output file is written, whether the store could not be used from the
// start or a commit failed during the run; a run it kept ends as it ran.
#include "desk/cli/run_history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "config/hosts.h"
#include "desk/cli/exit_codes.h"
#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/desk_store.h"
#include "desk/store/store.h"
#include "tests/common/files.h"
#include "tests/common/wait.h"
#include "desk/scraping/product_rows.h"

using namespace desk;
using desk::cli::exit_code_with_history;
using desk::cli::history_shortfall;
namespace fs = std::filesystem;

namespace {

// The fixture gives each test process its own data directory, so the store file, its -wal file and
// the log stay apart from other processes.
class RunHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config::setHost(config::kind::time_source, "127.0.0.1:9");  // log stamps stay on loopback
        // The process id in the name keeps two test processes from sharing a store file, and
        // remove_all first clears anything a previous process with the same id left behind.
        dir = fs::temp_directory_path() / ("tarnwick_run_history_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        flush_log();
        std::error_code ec;
        // The read-only case strips write bits from the store file, so owner rights come back
        // first to let remove_all delete it; the error_code overloads keep teardown quiet when the
        // file is already gone.
        fs::permissions(dir / Store::file_name, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }

    // A shop run as the command line makes one: its rows go to the history only.
    std::string runAndClose(const std::function<void(DeskState&)>& duringRun = {})
    {
        DeskState desk;
        desk.dataDir = dir.string();
        desk.storeCollections = false;
        install_product_tables(desk);
        // The run is started before duringRun is called, so a case's hook finds the store already
        // open and active, and every row added after this point belongs to that run.
        store_run_started(desk, Platform::Jd, RunKind::Shop, "1000");
        if (duringRun)
            duringRun(desk);
        // The count is taken after duringRun because the disk-full case adds 300 rows of its own;
        // the checks below count only the three rows added here.
        const std::size_t before = desk.of(desk::Platform::Jd).table->rowCount();
        for (int i = 0; i < 3; ++i)
            add_product_row(desk.of(desk::Platform::Jd), {"title", std::to_string(i), "1", "2", "s"});
        store_run_ended(desk, Platform::Jd, RunEnd::Finished);
        close_desk_store(desk);
        // The shortfall is read only after the run has ended and the store is closed; an empty
        // string means the store kept the run, and any text is the reason it did not.
        const std::string shortfall = history_shortfall(desk);
        // The output file gets every row all the same.
        EXPECT_EQ(desk.of(desk::Platform::Jd).table->rowCount(), before + 3);
        // Shown equal to stored means no row is hidden from the output file, even in the cases
        // where the store failed.
        EXPECT_EQ(desk.of(desk::Platform::Jd).table->shownCount(), desk.of(desk::Platform::Jd).table->rowCount());
        flush_log();
        return shortfall;
    }

    fs::path dir;
};

}  // namespace

TEST_F(RunHistoryTest, ARunTheStoreCouldNotKeepEndsWithCode8)
{
    const fs::path file = dir / Store::file_name;
    // setVersion writes a real SQLite database with one table and a chosen user_version, so the
    // store meets a readable file whose schema number it does not know.
    auto setVersion = [&](int version) {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        const std::string sql = "CREATE TABLE t(x); PRAGMA user_version=" + std::to_string(version);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void(DeskState&)> duringRun;
        const char* words;  // in the reason; nullptr: kept
    };
    const Case cases[] = {
        {"kept", [] {}, {}, nullptr},
        {"read-only file",
         [&] {
             // A first run creates a genuine store file, and only then are all write bits removed,
             // so the store meets a valid file it cannot write.
             runAndClose();
             fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         {},
         "is read-only"},
        {"corrupt file", [&] { test_support::writeFile(file, std::string(8192, '#')); }, {}, "is corrupt"},
        {"newer schema", [&] { setVersion(Store::schema_version + 1); }, {}, "newer version"},
        {"disk full during the run", [] {},
         [](DeskState& desk) {
             ASSERT_TRUE(desk.store->active());
             desk.store->flush();
             // Pending rows are committed first, then the database is capped, so the next commit
             // of the 300 rows with 400-character titles cannot fit and fails while the run is
             // still going.
             desk.store->store()->limitPages(1);
             for (int i = 100; i < 400; ++i)
                 add_product_row(desk.of(desk::Platform::Jd),
                                 {std::string(400, 't'), std::to_string(i), "1", "2", "s"});
             // The store turning inactive is how the test knows the failed commit happened; the
             // ASSERT ends this case if that never occurs within waitFor's limit.
             ASSERT_TRUE(test_support::waitFor([&] { return !desk.store->active(); }));
         },
         "disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Each case starts with no store file and no -wal file, and with the read-only bits of the
        // previous case undone, so no case inherits another's file.
        fs::permissions(file, fs::perms::owner_all, ec);
        fs::remove(file, ec);
        fs::remove(dir / (std::string(Store::file_name) + "-wal"), ec);
        c.prepare();
        const std::string shortfall = runAndClose(c.duringRun);
        if (!c.words) {
            EXPECT_EQ(shortfall, "");
            EXPECT_EQ(exit_code_with_history(cli::exit_finished, shortfall), cli::exit_finished);
            continue;
        }
        EXPECT_NE(shortfall.find(c.words), std::string::npos) << shortfall;
        // Besides the cause, the reason must name the store file's full path and say the run was
        // not kept.
        EXPECT_NE(shortfall.find(file.string()), std::string::npos) << shortfall;
        EXPECT_NE(shortfall.find("not kept in the history"), std::string::npos) << shortfall;
        EXPECT_EQ(exit_code_with_history(cli::exit_finished, shortfall), cli::exit_not_kept);
        // A run that ended otherwise keeps the code that tells how.
        for (int code : {cli::exit_failed, cli::exit_verification, cli::exit_timeout, cli::exit_output_failed,
                         cli::exit_interrupted})
            EXPECT_EQ(exit_code_with_history(code, shortfall), code);
    }
}
