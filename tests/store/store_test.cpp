#include "desk/store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/common/files.h"
#include "tests/store/damaged_pages.h"

using namespace desk;
namespace fs = std::filesystem;

namespace {

// The fixture gives every test its own directory and the default store file path inside it.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory name joins the process id and the test name, so parallel test processes
        // and successive tests in one process never share a file. remove_all first clears anything
        // left by an earlier run that died.
        dir = fs::temp_directory_path() / ("store_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // path is only the default location. A test may replace it before opening, as the
        // missing-folder test does.
        path = (dir / Store::file_name).string();
    }
    void TearDown() override
    {
        std::error_code ec;
        // Write permission is restored first because the read-only case drops it. The error_code
        // overloads keep teardown from throwing when the file or directory is already gone.
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }

    // Records a non-fatal failure, with the store's detail text, when the problem is not None. It
    // returns the handle anyway, which is then null, so callers still ASSERT on it before use.
    std::unique_ptr<Store> openOk()
    {
        Store::Opened o = Store::open(path);
        EXPECT_EQ(o.problem, StoreProblem::None) << o.detail;
        return std::move(o.store);
    }

    // A value of a plain query on the file, read through a connection of its own.
    static std::string pragma(const std::string& path, const char* sql)
    {
        sqlite3* db = nullptr;
        std::string out;
        // The connection is opened without the create flag, so a missing file gives an empty
        // string rather than a new file. Any failure in open, prepare or step also leaves the
        // result empty.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            // Only the first column of the first row is read. A query that yields no row leaves
            // out empty.
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
        // Close is called even when the open failed, because SQLite can still hand back a handle
        // that must be released, and closing a null handle does nothing.
        sqlite3_close(db);
        return out;
    }

    fs::path dir;
    std::string path;
};

// run defaults to 0, and at defaults to 1000, earlier than seen's default of 2000. So a bare
// added() sorts before a bare seen() in any history.
StoreWrite added(int platform, long long position, StoredRow row, long long run = 0, long long at = 1000)
{
    StoreWrite w;
    w.kind = StoreWrite::Kind::Added;
    w.platform = platform;
    w.position = position;
    w.row = std::move(row);
    w.runId = run;
    w.at = at;
    return w;
}

StoreWrite seen(int platform, StoredRow row, long long run, long long at = 2000)
{
    // Reuses added for the shared fields and then changes only the kind. Position is fixed at 0
    // because a Seen write is given no slot here.
    StoreWrite w = added(platform, 0, std::move(row), run, at);
    w.kind = StoreWrite::Kind::Seen;
    return w;
}

// Only the run id, the end and a fixed time of 5000 are set. Platform and row keep their defaults.
StoreWrite ended(long long run, RunEnd end)
{
    StoreWrite w;
    w.kind = StoreWrite::Kind::RunEnded;
    w.runId = run;
    w.end = end;
    w.at = 5000;
    return w;
}

StoredRow row(std::string id, std::string price = "9.9", std::string sales = "10")
{
    return {"title " + id, "https://item/" + id, std::move(price), std::move(sales), "shop"};
}

}  // namespace

// Writes made in one open must survive closing and reopening. Between the opens, user_version and
// WAL mode are read through a separate connection, and collections must come back per platform in
// position order.
TEST_F(StoreTest, NewFileIsVersionedWalAndComesBackAfterReopening)
{
    {
        auto store = openOk();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->apply({added(0, 0, row("1")), added(0, 1, row("2")), added(2, 0, row("3"))}));
    }
    // The first store left scope at the brace above, so this raw read happens after the file was
    // released.
    EXPECT_EQ(pragma(path, "PRAGMA user_version"), std::to_string(Store::schema_version));
    EXPECT_EQ(pragma(path, "PRAGMA journal_mode"), "wal");
    auto store = openOk();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->collection(0), (std::vector<StoredRow>{row("1"), row("2")}));
    EXPECT_EQ(store->collection(2), (std::vector<StoredRow>{row("3")}));
    // Platform 1 received no writes, so its collection is simply empty.
    EXPECT_TRUE(store->collection(1).empty());
}

TEST_F(StoreTest, EveryKindOfTextRoundTripsByteForByte)
{
    // The cases are built to strain escaping and encoding. The NUL case is built with an explicit
    // length of 10 so the byte after "nul" is kept, and the long case is 10003 bytes. Each case
    // must come back identical in every field.
    const std::string cases[] = {
        "",
        "\xc9\xcc\xc6\xb7 GBK \xb1\xea\xcc\xe2",  // GBK bytes as the desk holds them
        "?",                                      // what an unmappable character became
        "quote ' double \" comma , semicolon ;",
        "line\r\nbreak\nand\ttab",
        "'); DROP TABLE collection; --",
        std::string("nul\0inside", 10),
        std::string(10000, '\xd6') + "end",
        "\x80\xff\xfe",
    };
    auto store = openOk();
    ASSERT_TRUE(store);
    std::vector<StoreWrite> writes;
    std::vector<StoredRow> expected;
    long long position = 0;
    for (const std::string& text : cases) {
        // The position is appended to the link so every row has a distinct link and becomes its
        // own product, whatever its text.
        StoredRow r{text, "link:" + text + std::to_string(position), text, text, text};
        expected.push_back(r);
        writes.push_back(added(1, position++, r));
    }
    ASSERT_TRUE(store->apply(writes));
    // Resetting closes the store, so the comparison reads what was written to the file, not state
    // held in memory.
    store.reset();
    store = openOk();
    EXPECT_EQ(store->collection(1), expected);
    // Case 5 is the SQL-looking text. It is checked a second time through observations, which
    // looks the product up by platform and link.
    EXPECT_EQ(store->observations(1, expected[5].link).value().at(0).title, cases[5]);
}

TEST_F(StoreTest, RunsCountTheirRowsAndAnUnfinishedRunIsMarkedCrashed)
{
    long long first = 0, second = 0;
    {
        auto store = openOk();
        // beginRun returns the new run's id, which must be positive for the writes below to attach
        // to it.
        first = store->beginRun(3, RunKind::Shop, "shop1", 100);
        ASSERT_GT(first, 0);
        // a is added and then seen again in the same run. This gives the first run rowsAdded 2 (a
        // and b) and one duplicate.
        ASSERT_TRUE(store->apply({added(3, 0, row("a"), first), added(3, 1, row("b"), first), seen(3, row("a"), first),
                                  ended(first, RunEnd::Stopped)}));
        // The last argument names the run being continued; it comes back as resumedFrom.
        second = store->beginRun(3, RunKind::Shop, "shop1", 6000, first);
        ASSERT_TRUE(store->apply({seen(3, row("b"), second, 7000)}));
        // No end: the desk died here.
    }
    // Opened directly rather than through openOk, to read crashedRuns: the number of runs found
    // without an end and marked Crashed at open.
    Store::Opened o = Store::open(path);
    ASSERT_TRUE(o.store);
    EXPECT_EQ(o.crashedRuns, 1);
    const auto runs = o.store->runs(3).value();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].id, second);  // newest first
    EXPECT_EQ(runs[0].end, RunEnd::Crashed);
    // The crashed run's endedAt is 7000, the time of its last write, not the time of the reopen.
    EXPECT_EQ(runs[0].endedAt, 7000);  // its last sign of life
    EXPECT_EQ(runs[0].resumedFrom, first);
    // Its one Seen of b counts as a duplicate, just as the Seen of a did in the first run.
    EXPECT_EQ(runs[0].duplicates, 1);
    EXPECT_EQ(runs[1].end, RunEnd::Stopped);
    EXPECT_EQ(runs[1].rowsAdded, 2);
    EXPECT_EQ(runs[1].duplicates, 1);
    EXPECT_EQ(runs[1].kind, RunKind::Shop);
    EXPECT_EQ(runs[1].target, "shop1");
    EXPECT_EQ(o.store->lastRun(3, RunKind::Shop, "shop1").value()->id, second);
    EXPECT_FALSE(o.store->lastRun(3, RunKind::Shop, "other").value());
    EXPECT_TRUE(o.store->runs(3, "other").value().empty());
    EXPECT_TRUE(o.store->runs(0).value().empty());
    // runItems lists the products a run met. The added flag separates a product the run added from
    // one it only saw again.
    ASSERT_EQ(o.store->runItems(first).value().size(), 2u);
    EXPECT_TRUE(o.store->runItems(first).value()[0].added);
    EXPECT_FALSE(o.store->runItems(second).value()[0].added);
    // An end that comes late does not overwrite the first one.
    ASSERT_TRUE(o.store->apply({ended(first, RunEnd::Finished)}));
    EXPECT_EQ(o.store->run(first).value()->end, RunEnd::Stopped);
}

TEST_F(StoreTest, ObservationsOnlyWhenSomethingChanged)
{
    auto store = openOk();
    const long long run = store->beginRun(0, RunKind::Keyword, "", 1);
    // p is written five times, but only the writes at 10, 30 and 50 change price or sales, so
    // three observations are expected. q is added at 15 and then seen unchanged at 60 with run 0.
    ASSERT_TRUE(store->apply({added(0, 0, row("p", "1.0", "5"), run, 10), seen(0, row("p", "1.0", "5"), run, 20),
                              seen(0, row("p", "2.0", "5"), run, 30), seen(0, row("p", "2.0", "5"), run, 40),
                              seen(0, row("p", "2.0", "6"), run, 50), added(0, 1, row("q"), run, 15),
                              seen(0, row("q"), 0, 60)}));
    // Never changed: its first sighting is all there is.
    const auto same = store->observations(0, row("q").link).value();
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].seenAt, 15);
    // The run id stays the one of q's first sighting, because the unchanged sighting at 60 wrote
    // no observation.
    EXPECT_EQ(same[0].runId, run);
    EXPECT_EQ(same[0].title, row("q").title);

    const auto obs = store->observations(0, row("p").link).value();
    ASSERT_EQ(obs.size(), 3u);
    EXPECT_EQ(obs[0].seenAt, 10);
    EXPECT_EQ(obs[0].price, "1.0");
    EXPECT_EQ(obs[1].seenAt, 30);
    EXPECT_EQ(obs[1].price, "2.0");
    EXPECT_EQ(obs[2].sales, "6");
    EXPECT_EQ(obs[2].runId, run);
    // The same link under platform 1 is a different product, so its history is empty.
    EXPECT_TRUE(store->observations(1, row("p").link).value().empty());  // another platform's product
}

TEST_F(StoreTest, AFileOfTheFirstSchemaKeepsItsObservations)
{
    {
        auto store = openOk();
        ASSERT_TRUE(store->apply({added(0, 0, row("old", "1.0"), 0, 10)}));
    }
    // Back to the first schema, which kept every first sighting as an observation.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // The script drops what later schemas added and seeds one observation per product from its
        // current columns. That seeded row is the first sighting the upgrade must not write a
        // second time. It then installs the schema-1 triggers and sets user_version to 1.
        const char* firstSchema = R"sql(
DROP TABLE watches;
DROP TABLE alerts_sent;
DROP TABLE verifications;
ALTER TABLE runs DROP COLUMN pages_turned;
ALTER TABLE runs DROP COLUMN responses_read;
ALTER TABLE runs DROP COLUMN account;
ALTER TABLE runs DROP COLUMN watch_id;
DROP TRIGGER products_changed;
ALTER TABLE products DROP COLUMN first_run;
INSERT INTO observations(product_id, seen_at, run_id, title, price, sales, shop_id)
  SELECT id, first_seen, last_run, title, price, sales, shop_id FROM products;
CREATE TRIGGER products_first_seen AFTER INSERT ON products BEGIN
  INSERT INTO observations(product_id, seen_at, run_id, title, price, sales, shop_id)
  VALUES(new.id, new.last_seen, new.last_run, new.title, new.price, new.sales, new.shop_id);
END;
CREATE TRIGGER products_changed AFTER UPDATE ON products
  WHEN old.title IS NOT new.title OR old.price IS NOT new.price OR old.sales IS NOT new.sales
       OR old.shop_id IS NOT new.shop_id
BEGIN
  INSERT INTO observations(product_id, seen_at, run_id, title, price, sales, shop_id)
  VALUES(new.id, new.last_seen, new.last_run, new.title, new.price, new.sales, new.shop_id);
END;
PRAGMA user_version=1;
)sql";
        // sqlite3_exec runs the statements in order and stops at the first one that fails; the
        // error message is shown if it does.
        EXPECT_EQ(sqlite3_exec(db, firstSchema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    auto store = openOk();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->collection(0), (std::vector<StoredRow>{row("old", "1.0")}));
    // old's price changes from 1.0 to 2.0, which adds one observation. new is a first sighting
    // made after the upgrade.
    ASSERT_TRUE(store->apply({seen(0, row("old", "2.0"), 0, 20), added(0, 1, row("new"), 0, 30)}));
    const auto obs = store->observations(0, row("old").link).value();
    // Two rows: the seeded sighting at 10 plus the change at 20.
    ASSERT_EQ(obs.size(), 2u);  // the first sighting is not written twice
    EXPECT_EQ(obs[0].seenAt, 10);
    EXPECT_EQ(obs[0].price, "1.0");
    EXPECT_EQ(obs[1].seenAt, 20);
    EXPECT_EQ(obs[1].price, "2.0");
    // A product first added under the upgraded schema also has exactly one observation.
    EXPECT_EQ(store->observations(0, row("new").link).value().size(), 1u);
    store.reset();
    // The upgrade raised user_version to the current schema once the store had closed the file.
    EXPECT_EQ(pragma(path, "PRAGMA user_version"), std::to_string(Store::schema_version));
}

TEST_F(StoreTest, ChangesBetweenTwoRunsOfOneTarget)
{
    auto store = openOk();
    // b stops early, and c continues it. So changes(a, c) compares a with what b and c saw
    // together.
    const long long a = store->beginRun(1, RunKind::Shop, "s", 1);
    ASSERT_TRUE(
        store->apply({added(1, 0, row("gone"), a), added(1, 1, row("same"), a), added(1, 2, row("dearer", "1"), a),
                      added(1, 3, row("sold", "1", "1"), a), ended(a, RunEnd::Finished)}));
    const long long b = store->beginRun(1, RunKind::Shop, "s", 2);
    ASSERT_TRUE(store->apply({seen(1, row("same"), b), seen(1, row("dearer", "2"), b), ended(b, RunEnd::Stopped)}));
    // The rest of the shop came in a run that continued b.
    const long long c = store->beginRun(1, RunKind::Shop, "s", 3, b);
    ASSERT_TRUE(store->apply({seen(1, row("sold", "1", "9"), c), added(1, 4, row("fresh"), c)}));

    using K = ProductChange::Kind;
    // The asserted order is price change, sales change, new, gone. "same" is unchanged and
    // produces no entry.
    const auto changes = store->changes(a, c).value();
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].kind, K::PriceChanged);
    EXPECT_EQ(changes[0].link, row("dearer").link);
    // Old and new values are the price strings from the two sightings, 1 in a and 2 in b.
    EXPECT_EQ(changes[0].oldValue, "1");
    EXPECT_EQ(changes[0].newValue, "2");
    EXPECT_EQ(changes[1].kind, K::SalesChanged);
    EXPECT_EQ(changes[1].oldValue, "1");
    EXPECT_EQ(changes[1].newValue, "9");
    EXPECT_EQ(changes[2].kind, K::New);
    EXPECT_EQ(changes[2].title, "title fresh");
    EXPECT_EQ(changes[3].kind, K::Gone);
    EXPECT_EQ(changes[3].link, row("gone").link);
    // A run compared with itself yields no changes.
    EXPECT_TRUE(store->changes(a, a).value().empty());
}

TEST_F(StoreTest, ClearEmptiesTheCollectionAndKeepsTheHistory)
{
    auto store = openOk();
    const long long run = store->beginRun(2, RunKind::Keyword, "", 1);
    // The unnumbered write to platform 0 is there to show below that a clear touches only its own
    // platform.
    ASSERT_TRUE(store->apply({added(2, 0, row("1"), run), added(2, 1, row("2"), run), added(0, 0, row("x"))}));
    StoreWrite clear;
    clear.kind = StoreWrite::Kind::Cleared;
    clear.platform = 2;
    // The clear and the re-add sit in one batch and are applied in order, leaving only row 2 in
    // platform 2's collection.
    ASSERT_TRUE(store->apply({clear, added(2, 0, row("2"), run)}));
    EXPECT_EQ(store->collection(2), (std::vector<StoredRow>{row("2")}));
    EXPECT_EQ(store->collection(0).size(), 1u);
    // Both of the run's items stay after the clear.
    EXPECT_EQ(store->runItems(run).value().size(), 2u);
    // Row 1 left the collection but keeps its single observation.
    EXPECT_EQ(store->observations(2, row("1").link).value().size(), 1u);
}

TEST_F(StoreTest, BadFilesAreRefusedAndLeftAsTheyWere)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        StoreProblem expected;
    };
    // Three ways to refuse a file. 8192 bytes of 'x' is no SQLite file. A user_version of 99 on a
    // real database is reported as NewerSchema. The third is a valid store file whose write
    // permission has been removed.
    const Case cases[] = {
        {"corrupt", [&] { test_support::writeFile(path, std::string(8192, 'x')); }, StoreProblem::Corrupt},
        {"newer schema",
         [&] {
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE t(x); PRAGMA user_version=99", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         StoreProblem::NewerSchema},
        {"read-only",
         [&] {
             {
                 // The temporary store is destroyed at the end of this statement, so the file is
                 // closed before its permissions change.
                 openOk();
             }
             fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         StoreProblem::ReadOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Permissions are restored and the file deleted before every case, so the read-only file
        // of one case does not reach the next.
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove(path, ec);
        c.prepare();
        // The bytes are taken before the open, so the comparison after it proves the refused open
        // changed nothing: no upgrade, repair or journal replay.
        const std::string before = test_support::readFile(path);
        Store::Opened o = Store::open(path);
        EXPECT_FALSE(o.store);
        EXPECT_EQ(o.problem, c.expected) << o.detail;
        EXPECT_EQ(test_support::readFile(path), before);
        // Every refusal has a non-empty text to show the user.
        EXPECT_FALSE(store_problem_text(o.problem).empty());
    }
}

TEST_F(StoreTest, SecondOpenerIsToldTheStoreIsInUse)
{
    auto first = openOk();
    ASSERT_TRUE(first);
    // The first handle is still open, so the second open must come back Locked with no store.
    Store::Opened second = Store::open(path);
    EXPECT_FALSE(second.store);
    EXPECT_EQ(second.problem, StoreProblem::Locked) << second.detail;
    // The first keeps working.
    EXPECT_TRUE(first->apply({added(0, 0, row("1"))}));
    first.reset();
    // Once the first store is destroyed, its hold on the file is released and a new open succeeds.
    EXPECT_TRUE(Store::open(path).store);  // free again once the first is gone
}

TEST_F(StoreTest, MissingFolderIsMadeAndAFullDiskFailsTheBatchWhole)
{
    // Two directory levels that do not exist yet. The open must create them.
    path = (dir / "deeper" / "still" / Store::file_name).string();
    auto store = openOk();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->apply({added(0, 0, row("kept"))}));
    // Capping the file at one page makes any further growth fail, as a full disk would.
    store->limitPages(1);  // nothing more fits
    std::vector<StoreWrite> big;
    for (int i = 1; i < 2000; ++i)
        big.push_back(added(0, i, {std::string(500, 'x'), "l" + std::to_string(i), "", "", ""}));
    EXPECT_FALSE(store->apply(big));
    EXPECT_EQ(store->problem(), StoreProblem::DiskFull) << store->detail();
    // After DiskFull the store stops trying, so even a one-row batch returns false.
    EXPECT_FALSE(store->apply({added(0, 1, row("after"))}));  // given up: nothing more is tried
    store.reset();
    store = openOk();
    // Only the row written before the cap survives the reopen. Nothing from the failed batch was
    // kept.
    EXPECT_EQ(store->collection(0), (std::vector<StoredRow>{row("kept")}));
}

TEST_F(StoreTest, AReadThatBreaksOffReportsItsErrorInsteadOfAShorterList)
{
    // Enough runs, items and observations for each table to span pages.
    long long first = 0, second = 0, last = 0;
    {
        auto store = openOk();
        first = store->beginRun(1, RunKind::Shop, "s", 1);
        std::vector<StoreWrite> writes;
        for (int i = 0; i < 600; ++i)
            writes.push_back(added(1, i, row(std::to_string(i)), first));
        writes.push_back(ended(first, RunEnd::Finished));
        ASSERT_TRUE(store->apply(writes));
        second = store->beginRun(1, RunKind::Shop, "s", 2);
        writes.clear();
        for (int i = 0; i < 300; ++i)
            writes.push_back(seen(1, row("0", std::to_string(i)), second, 10 + i));
        writes.push_back(ended(second, RunEnd::Finished));
        ASSERT_TRUE(store->apply(writes));
        for (int i = 0; i < 60; ++i) {
            // The 200-character targets make the 60 runs fill several pages. With the two Shop
            // runs this gives the 62 runs counted below.
            last = store->beginRun(2, RunKind::Keyword, std::string(200, 'k') + std::to_string(i), 100 + i);
            ASSERT_TRUE(store->apply({ended(last, RunEnd::Stopped)}));
        }
    }
    const std::string pristine = test_support::readFile(path);
    // Page locations are taken from the intact file. All three must be found before any damage is
    // done.
    const auto runsPage = test_support::lastLeafPage(path, "runs");
    const auto itemsPage = test_support::lastLeafPage(path, "run_items");
    const auto observationsPage = test_support::lastLeafPage(path, "observations");
    ASSERT_TRUE(runsPage.number && itemsPage.number && observationsPage.number);

    // Whole answers from the sound file.
    {
        auto store = openOk();
        EXPECT_EQ(store->runs().value().size(), 62u);
        EXPECT_EQ(store->runItems(first).value().size(), 600u);
        EXPECT_EQ(store->observations(1, row("0").link).value().size(), 301u);
        // changes returns a value-or-error, and converting it to bool checks that it succeeded.
        EXPECT_TRUE(store->changes(first, second));
    }

    // Each case pairs one damaged page with a reader that must fail and hand back its error text.
    struct Case {
        const char* name;
        test_support::DbPage page;
        bool afterOpening;                        // the runs are read when the file opens: damaged once it is open
        std::function<std::string(Store&)> read;  // the error of the read
    };
    const Case cases[] = {
        {"run items", itemsPage, false,
         [&](Store& s) {
             auto r = s.runItems(first);
             EXPECT_FALSE(r);
             return r.error();
         }},
        {"changes", itemsPage, false,
         [&](Store& s) {
             auto r = s.changes(first, second);
             EXPECT_FALSE(r);
             return r.error();
         }},
        {"observations", observationsPage, false,
         [&](Store& s) {
             auto r = s.observations(1, row("0").link);
             EXPECT_FALSE(r);
             return r.error();
         }},
        {"runs", runsPage, true,
         [&](Store& s) {
             auto r = s.runs();
             EXPECT_FALSE(r);
             return r.error();
         }},
        {"run", runsPage, true,
         [&](Store& s) {
             auto r = s.run(last);
             EXPECT_FALSE(r);
             return r.error();
         }},
        {"last run", runsPage, true,
         [&](Store& s) {
             auto r = s.lastRun(2, RunKind::Keyword, std::string(200, 'k') + "59");
             EXPECT_FALSE(r);
             return r.error();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts again from the intact bytes, so damage from one case never carries
        // into the next.
        test_support::writeFile(path, pristine);
        // Tables not read at open are damaged before opening, so the open itself still succeeds.
        if (!c.afterOpening)
            ASSERT_TRUE(test_support::damagePage(path, c.page));
        auto store = openOk();
        ASSERT_TRUE(store);
        if (c.afterOpening) {
            // Runs are read during open, so their page is damaged afterwards. releaseCache then
            // drops cached pages, which forces the next read back to the damaged file.
            ASSERT_TRUE(test_support::damagePage(path, c.page));
            store->releaseCache();
        }
        // The error must carry SQLite's malformed-database text, not come back as an empty or
        // shorter list.
        EXPECT_NE(c.read(*store).find("malformed"), std::string::npos);
    }
}

namespace {

// A file as the release before UTF-8 wrote it: schema 2, texts GBK bytes.
// Written from literal SQL, so it does not depend on the code under test.
// "表情?手机壳" (a page's emoji was lost then) is B1ED C7E9 3F CAD6 BBFA BFC7;
// "店" is B5EA; "价" is BCDB.
const char* const kSchema2 = R"sql(
CREATE TABLE runs(id INTEGER PRIMARY KEY, platform INTEGER NOT NULL, kind INTEGER NOT NULL, target BLOB NOT NULL,
  started_at INTEGER NOT NULL, ended_at INTEGER, outcome INTEGER, last_activity INTEGER,
  rows_added INTEGER NOT NULL DEFAULT 0, duplicates INTEGER NOT NULL DEFAULT 0,
  page_reached INTEGER NOT NULL DEFAULT 0, resumed_from INTEGER);
CREATE INDEX runs_by_target ON runs(platform, kind, target);
CREATE TABLE products(id INTEGER PRIMARY KEY, platform INTEGER NOT NULL, link BLOB NOT NULL,
  first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL, last_run INTEGER, title BLOB NOT NULL,
  price BLOB NOT NULL, sales BLOB NOT NULL, shop_id BLOB NOT NULL, first_run INTEGER, UNIQUE(platform, link));
CREATE TABLE observations(id INTEGER PRIMARY KEY, product_id INTEGER NOT NULL, seen_at INTEGER NOT NULL,
  run_id INTEGER, title BLOB NOT NULL, price BLOB NOT NULL, sales BLOB NOT NULL, shop_id BLOB NOT NULL);
CREATE INDEX observations_by_product ON observations(product_id);
CREATE TRIGGER products_changed AFTER UPDATE ON products
  WHEN old.title IS NOT new.title OR old.price IS NOT new.price OR old.sales IS NOT new.sales
       OR old.shop_id IS NOT new.shop_id
BEGIN
  INSERT INTO observations(product_id, seen_at, run_id, title, price, sales, shop_id)
  SELECT old.id, old.first_seen, old.first_run, old.title, old.price, old.sales, old.shop_id
  WHERE NOT EXISTS (SELECT 1 FROM observations WHERE product_id = old.id);
  INSERT INTO observations(product_id, seen_at, run_id, title, price, sales, shop_id)
  VALUES(new.id, new.last_seen, new.last_run, new.title, new.price, new.sales, new.shop_id);
END;
CREATE TABLE collection(platform INTEGER NOT NULL, position INTEGER NOT NULL, product_id INTEGER NOT NULL,
  run_id INTEGER, title BLOB NOT NULL, price BLOB NOT NULL, sales BLOB NOT NULL, shop_id BLOB NOT NULL,
  PRIMARY KEY(platform, position)) WITHOUT ROWID;
CREATE TABLE run_items(id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, product_id INTEGER NOT NULL,
  added INTEGER NOT NULL, title BLOB NOT NULL, price BLOB NOT NULL, sales BLOB NOT NULL, shop_id BLOB NOT NULL,
  UNIQUE(run_id, product_id));
INSERT INTO runs VALUES(7, 0, 1, X'B5EA31', 1000, 3000, 1, 3000, 2, 0, 1, NULL);
INSERT INTO products VALUES(3, 0, X'68747470733A2F2F6974656D2F61', 1000, 2000, 7,
  X'B1EDC7E93FCAD6BBFABFC7', X'31302E30', X'D2D1C6B4', X'B5EA31', 7);
INSERT INTO products VALUES(5, 0, X'68747470733A2F2F6974656D2F62', 1000, 1000, 7, X'BCDB', X'31', X'30', X'B5EA31', 7);
INSERT INTO observations VALUES(11, 3, 1000, 7, X'B1EDC7E9', X'392E39', X'30', X'B5EA31');
INSERT INTO observations VALUES(12, 3, 2000, 7, X'B1EDC7E93FCAD6BBFABFC7', X'31302E30', X'D2D1C6B4', X'B5EA31');
INSERT INTO collection VALUES(0, 0, 5, 7, X'BCDB', X'31', X'30', X'B5EA31');
INSERT INTO collection VALUES(0, 1, 3, 7, X'B1EDC7E93FCAD6BBFABFC7', X'31302E30', X'D2D1C6B4', X'B5EA31');
INSERT INTO run_items VALUES(1, 7, 5, 1, X'BCDB', X'31', X'30', X'B5EA31');
INSERT INTO run_items VALUES(2, 7, 3, 1, X'B1EDC7E93FCAD6BBFABFC7', X'31302E30', X'D2D1C6B4', X'B5EA31');
PRAGMA user_version=2;
)sql";

// Runs a SQL script on the file, creating it if needed. This helper in the anonymous namespace is
// the one the tests below call unqualified. An ASSERT failure inside it returns only from this
// helper.
void writeFile(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

}  // namespace

TEST_F(StoreTest, AGbkFileOfTheLastSchemaIsReadInUtf8WithItsHistory)
{
    writeFile(path, kSchema2);
    const std::string title = "表情?手机壳";
    {
        auto store = openOk();
        ASSERT_TRUE(store);
        // Same rows, same order.
        const StoredRow b{"价", "https://item/b", "1", "0", "店1"};
        const StoredRow a{title, "https://item/a", "10.0", "已拼", "店1"};
        EXPECT_EQ(store->collection(0), (std::vector<StoredRow>{b, a}));
        // The run and what it met, under the same numbers.
        const auto runs = store->runs(0, "店1").value();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].id, 7);
        EXPECT_EQ(runs[0].target, "店1");
        EXPECT_EQ(runs[0].rowsAdded, 2);
        ASSERT_TRUE(store->lastRun(0, RunKind::Shop, "店1").value());
        const auto items = store->runItems(7).value();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].row, b);
        EXPECT_EQ(items[1].row, a);
        // The history as it was: converting is not a change.
        const auto obs = store->observations(0, "https://item/a").value();
        ASSERT_EQ(obs.size(), 2u);
        // obs[0] is the older observation. Its title and price differ from the product's current
        // ones and must survive conversion as they were.
        EXPECT_EQ(obs[0].title, "表情");
        EXPECT_EQ(obs[0].price, "9.9");
        EXPECT_EQ(obs[1].title, title);
        const auto firstOnly = store->observations(0, "https://item/b").value();  // its first sighting alone
        ASSERT_EQ(firstOnly.size(), 1u);
        EXPECT_EQ(firstOnly[0].title, "价");
        // New rows keep every character, and a product met again by its link is the same product.
        ASSERT_TRUE(store->apply({seen(0, {"表情😀手机壳", "https://item/a", "10.0", "已拼", "店1"}, 0, 4000),
                                  added(0, 2, {"𠮷野家", "https://item/c", "2", "0", "店😀"}, 0, 4000)}));
        // The emoji title differs from the stored one, so this Seen adds a third observation to
        // a's history.
        EXPECT_EQ(store->observations(0, "https://item/a").value().back().title, "表情😀手机壳");
        EXPECT_EQ(store->collection(0).back(), (StoredRow{"𠮷野家", "https://item/c", "2", "0", "店😀"}));
    }
    EXPECT_EQ(pragma(path, "PRAGMA user_version"), std::to_string(Store::schema_version));
    // Exactly one trigger named products_changed exists after the upgrade.
    EXPECT_EQ(pragma(path, "SELECT count(*) FROM sqlite_master WHERE name = 'products_changed'"), "1");
    // The two of the old file and the one the new title made: converting wrote none.
    EXPECT_EQ(pragma(path, "SELECT count(*) FROM observations"), "3");
}

TEST_F(StoreTest, AConversionThatFailsLeavesTheFileAsItWas)
{
    // Two links of bytes that are no GBK text both read as "?": the
    // converted links would collide, so the conversion cannot be made.
    writeFile(path, std::string(kSchema2) +
                        "INSERT INTO products VALUES(9, 1, X'FF', 1, 1, NULL, X'31', X'31', X'31', X'31', NULL);"
                        "INSERT INTO products VALUES(10, 1, X'FE', 1, 1, NULL, X'31', X'31', X'31', X'31', NULL);");
    // The open must fail with Failed, and its detail must name the UNIQUE conflict.
    Store::Opened o = Store::open(path);
    EXPECT_FALSE(o.store);
    EXPECT_EQ(o.problem, StoreProblem::Failed);
    EXPECT_NE(o.detail.find("UNIQUE"), std::string::npos) << o.detail;
    // user_version is still 2, so no part of the upgrade was kept.
    EXPECT_EQ(pragma(path, "PRAGMA user_version"), "2");
    // Product 3's title is still the GBK bytes from the script, read in hex to compare raw bytes.
    EXPECT_EQ(pragma(path, "SELECT hex(title) FROM products WHERE id = 3"), "B1EDC7E93FCAD6BBFABFC7");
    // The observation count is unchanged too.
    EXPECT_EQ(pragma(path, "SELECT count(*) FROM observations"), "2");
}

namespace {

// Every end as the file holds it (a number that is never reused) and by the
// name every front gives it.
struct EndCase {
    RunEnd end;
    // The integer written to runs.outcome for this end.
    int stored;
    const char* name;
};
// Runs are begun in this order below, so ids[i] and kEnds[i] describe the same run.
const EndCase kEnds[] = {
    {RunEnd::Finished, 1, "finished"},  {RunEnd::Stopped, 2, "stopped"}, {RunEnd::Verification, 3, "verification"},
    {RunEnd::Closed, 4, "desk-closed"}, {RunEnd::Crashed, 5, "crashed"}, {RunEnd::Empty, 6, "empty"},
    {RunEnd::Short, 7, "short"},        {RunEnd::Login, 8, "login"},     {RunEnd::TimeLimit, 9, "timeout"},
    {RunEnd::Failed, 10, "failed"},     {RunEnd::Budget, 11, "budget"},
};

}  // namespace

TEST_F(StoreTest, EveryEndRoundTripsUnderItsNumberAndName)
{
    writeFile(path, kSchema2);  // a file of an older release, with a finished run (7)
    std::vector<long long> ids;
    {
        auto store = openOk();
        ASSERT_TRUE(store);
        for (const auto& c : kEnds) {
            // Every end gets a fresh run of its own, closed at once by a RunEnded write.
            const long long id = store->beginRun(1, RunKind::Shop, "shop", 1000);
            ASSERT_GT(id, 0);
            ASSERT_TRUE(store->apply({ended(id, c.end)}));
            ids.push_back(id);
        }
    }
    {
        auto store = openOk();
        ASSERT_TRUE(store);
        // Run 7 from the old file still reads Finished after the upgrade.
        EXPECT_EQ(store->run(7).value()->end, RunEnd::Finished);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(kEnds[i].name);
            const auto run = store->run(ids[i]).value();
            ASSERT_TRUE(run);
            EXPECT_EQ(run->end, kEnds[i].end);
            EXPECT_STREQ(run_end_name(kEnds[i].end), kEnds[i].name);
        }
    }
    // Under the numbers the file has always used (read once the store has let the file go).
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(kEnds[i].name);
        // Read through a raw connection after both stores have closed.
        EXPECT_EQ(pragma(path, ("SELECT outcome FROM runs WHERE id = " + std::to_string(ids[i])).c_str()),
                  std::to_string(kEnds[i].stored));
    }
    // Running has a name but no stored number in this table.
    EXPECT_STREQ(run_end_name(RunEnd::Running), "running");
}
