// Adds 100 000 distinct products and then the same again as duplicates to a
// table with the store on (every row committed before it is shown, so the
// time runs until the last row is shown) and with it off, in the same run,
// three times each (medians compared);
// then starts a desk core on the 100 000 stored rows against reading them
// with one bare SQLite query.
//
// Prints "ratio store add: <x>" and "ratio store restore: <x>" (ours / baseline),
// and beside them what SQLite alone takes for the same writes.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/hosts.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/product_rows.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 100000;

// Takes a copy and sorts it, then returns the upper middle element. With the three rounds used
// here, that is the second smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// main passes an empty dataDir for store-off runs and a directory for store-on runs, then inspects
// desk->store. The restore timing in main covers this whole function, construction included.
std::unique_ptr<desk::DeskState> makeDesk(const std::string& dataDir)
{
    auto desk = std::make_unique<desk::DeskState>();
    desk->dataDir = dataDir;
    desk::install_product_tables(*desk);
    return desk;
}

double addAll(desk::DeskState& desk, double* handedOver = nullptr)
{
    // Records are built before the clock starts. Row i has id 1000000+i, price i%997 followed by
    // ".90" (i=1000 gives "3.90"), sales i%5000 and shop i%50.
    std::vector<desk::ProductRecord> records;
    records.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        records.push_back({"商品标题 " + std::to_string(i), std::to_string(1000000 + i),
                           std::to_string(i % 997) + ".90", std::to_string(i % 5000), "shop" + std::to_string(i % 50)});
    const auto start = Clock::now();
    // The second pass repeats every product, so it exercises the duplicate path of
    // add_product_row.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& r : records)
            desk::add_product_row(desk.of(desk::Platform::Taobao), r);
    // Taken before flush: the time for the adds alone to return, reported beside the full time.
    if (handedOver)
        *handedOver = seconds(start);
    if (desk.store)
        desk.store->flush();  // until the last row is committed and shown
    return seconds(start);
}

double bareRead(const std::string& path)
{
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    // Read-only open. Return codes are not checked here; a missing file shows up only as the
    // row-count message below.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT c.title, p.link, c.price, c.sales, c.shop_id FROM collection c "
                       "JOIN products p ON p.id = c.product_id WHERE c.platform = 2 ORDER BY c.position",
                       -1, &st, nullptr);
    std::vector<std::array<std::string, 5>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::array<std::string, 5> r;
        for (int c = 0; c < 5; ++c)
            r[c].assign(static_cast<const char*>(sqlite3_column_blob(st, c)),
                        static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
        rows.push_back(std::move(r));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // A wrong count is reported on stderr but still returns the time.
    if (rows.size() != kRows)
        std::fprintf(stderr, "bare read found %zu rows\n", rows.size());
    return seconds(start);
}

// The floor under the store: the same rows written by one thread straight
// through SQLite, with the store's tables, statements, journal and durable
// commits (one every 20 000 rows), nothing else.
double bareWrite(const std::string& path)
{
    std::vector<std::array<std::string, 5>> rows;
    rows.reserve(kRows);
    // The link column comes from product_link, so these rows carry the same link text the table
    // derives from each id.
    for (int i = 0; i < kRows; ++i)
        rows.push_back({"商品标题 " + std::to_string(i),
                        desk::product_link(desk::Platform::Taobao, std::to_string(1000000 + i)),
                        std::to_string(i % 997) + ".90", std::to_string(i % 5000), "shop" + std::to_string(i % 50)});
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                 "PRAGMA cache_size=-65536;"
                 "CREATE TABLE products(id INTEGER PRIMARY KEY, platform INTEGER NOT NULL, link BLOB NOT NULL, "
                 "first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL, last_run INTEGER, title BLOB NOT NULL, "
                 "price BLOB NOT NULL, sales BLOB NOT NULL, shop_id BLOB NOT NULL, first_run INTEGER, "
                 "UNIQUE(platform, link));"
                 "CREATE TABLE collection(platform INTEGER NOT NULL, position INTEGER NOT NULL, "
                 "product_id INTEGER NOT NULL, run_id INTEGER, title BLOB NOT NULL, price BLOB NOT NULL, "
                 "sales BLOB NOT NULL, shop_id BLOB NOT NULL, PRIMARY KEY(platform, position)) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr, *collect = nullptr, *touch = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR IGNORE INTO products(platform, link, first_seen, last_seen, first_run, last_run, "
                       "title, price, sales, shop_id) VALUES(?1, ?2, ?3, ?3, ?4, ?4, ?5, ?6, ?7, ?8)",
                       -1, &insert, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO collection(platform, position, product_id, run_id, title, price, "
                       "sales, shop_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                       -1, &collect, nullptr);
    sqlite3_prepare_v2(db,
                       "UPDATE products SET last_seen=?3, last_run=?4, title=?5, price=?6, sales=?7, shop_id=?8 "
                       "WHERE platform=?1 AND link=?2",
                       -1, &touch, nullptr);
    auto blob = [](sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    // Binds parameters 5 to 8 as title, price, sales and shop; r[1], the link, goes to parameter 2
    // separately.
    auto values = [&](sqlite3_stmt* s, const std::array<std::string, 5>& r) {
        blob(s, 5, r[0]);
        blob(s, 6, r[2]);
        blob(s, 7, r[3]);
        blob(s, 8, r[4]);
    };
    // Resets and clears bindings after each step, so the next row cannot inherit a previous row's
    // values.
    auto run = [](sqlite3_stmt* s) {
        sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    };
    int n = 0;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kRows; ++i) {
            const auto& r = rows[static_cast<std::size_t>(i)];
            // Pass 0 inserts each product; pass 1 updates the same products by platform and link,
            // mirroring the duplicate pass of addAll.
            sqlite3_stmt* s = pass == 0 ? insert : touch;
            sqlite3_bind_int64(s, 1, 2);
            blob(s, 2, r[1]);
            sqlite3_bind_int64(s, 3, 1000 + i);
            values(s, r);
            run(s);
            if (pass == 0) {
                sqlite3_bind_int64(collect, 1, 2);
                sqlite3_bind_int64(collect, 2, i);
                // The collection row points at the product just inserted, through its rowid.
                sqlite3_bind_int64(collect, 3, sqlite3_last_insert_rowid(db));
                values(collect, r);
                run(collect);
            }
            // n counts rows across both passes, 200 000 in all, so this commits ten times inside
            // the loop. The final COMMIT below closes the transaction left open by the last BEGIN.
            if (++n % 20000 == 0) {
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            }
        }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // The clock stops before statements are finalized and the database is closed.
    const double took = seconds(start);
    sqlite3_finalize(insert);
    sqlite3_finalize(collect);
    sqlite3_finalize(touch);
    sqlite3_close(db);
    return took;
}

}  // namespace

int main()
{
    // The process id keeps concurrent runs from sharing a directory.
    const fs::path dir = fs::temp_directory_path() / ("store_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir);

    // Off and on alternate, a fresh file each time; the medians are compared,
    // so one slow moment of the machine does not decide the ratio.
    constexpr int kRounds = 3;
    std::vector<double> offTimes, onTimes, handedTimes;
    for (int round = 0; round < kRounds; ++round) {
        auto off = makeDesk("");
        // Store-off round: the desk is destroyed before the store-on desk is made.
        offTimes.push_back(addAll(*off));
        off.reset();

        // Each store-on round starts with an empty directory, so no earlier round's rows are
        // restored.
        fs::remove_all(dir);
        auto on = makeDesk(dir.string());
        // Without a usable store the comparison means nothing, so the run exits with status 1 and
        // whatever problem text the store gives.
        if (!on->store || !on->store->active()) {
            std::fprintf(stderr, "store not usable: %s\n", on->store ? on->store->problemText().c_str() : "");
            return 1;
        }
        double handedOver = 0;
        onTimes.push_back(addAll(*on, &handedOver));
        handedTimes.push_back(handedOver);
        // Checks that every added row was shown after the flush. The second pass should not show
        // duplicates.
        if (on->of(desk::Platform::Taobao).table->shownCount() != kRows)
            std::fprintf(stderr, "shown %zu rows\n", on->of(desk::Platform::Taobao).table->shownCount());
    }
    const fs::path bareDir = dir.string() + "_bare";
    std::vector<double> bareTimes;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(bareDir);
        fs::create_directories(bareDir);
        // Each bare round writes a new database in a freshly created directory.
        bareTimes.push_back(bareWrite((bareDir / "bare.db").string()));
    }
    fs::remove_all(bareDir);
    for (int round = 0; round < kRounds; ++round)
        std::printf("round %d: store off %.3f s, store on %.3f s, bare sqlite %.3f s\n", round + 1, offTimes[round],
                    onTimes[round], bareTimes[round]);
    const double withoutStore = median(offTimes), withStore = median(onTimes), handedOver = median(handedTimes);

    // Start-up on the stored rows: the bare read first, so the file is as warm for both.
    const std::string path = (dir / desk::Store::file_name).string();
    // Reads the file the last store-on round left. That desk was destroyed at the end of its loop
    // iteration.
    const double bare = bareRead(path);
    const auto start = Clock::now();
    // Timed from creating the desk until it returns with the stored rows loaded.
    auto again = makeDesk(dir.string());
    const double restore = seconds(start);
    if (again->of(desk::Platform::Taobao).table->rowCount() != kRows)
        std::fprintf(stderr, "restored %zu rows\n", again->of(desk::Platform::Taobao).table->rowCount());
    // The desk is destroyed before its directory is removed.
    again.reset();
    fs::remove_all(dir);

    std::printf("add %d rows twice (medians of %d): store off %.3f s, store on %.3f s (all handed to the writer after "
                "%.3f s)\n",
                kRows, kRounds, withoutStore, withStore, handedOver);
    std::printf("start-up with %d stored rows: %.3f s (bare query %.3f s)\n", kRows, restore, bare);
    std::printf("the same writes straight through SQLite on one thread: %.3f s (store on / that: %.2f)\n",
                median(bareTimes), withStore / median(bareTimes));
    // Both ratios divide our time by the baseline, so values above 1 mean slower than the
    // baseline.
    std::printf("ratio store add: %.2f\n", withStore / withoutStore);
    std::printf("ratio store restore: %.2f\n", restore / bare);
    return 0;
}
