/*
 * Opens the desk's SQLite file, brings its schema up to date and serves it: batched writes of
 * products, the collection and runs, each batch in one transaction, and reads of runs, run items,
 * product histories and the changes between runs. openFile checks file and folder permissions and
 * opens the connection exclusively in WAL mode. In one transaction it applies the pending
 * kMigrations with the user_version bump and marks runs left without an outcome, then it prepares
 * the write statements reused for the store's life. Public methods take mutex_; the Locked
 * helpers, upsertProduct and runChain are called with it held. A write failure is kept in problem_
 * and makes apply and beginRun refuse further work, while Result-returning reads report their own
 * errors.
 */
#include "desk/store/store.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include "support/text.h"

namespace desk {

namespace {

// The observation trigger since schema 2: the first sighting becomes an
// observation only when the product first changes. Migrations that set it
// aside put back this same text.
#define TARNWICK_PRODUCTS_CHANGED_TRIGGER                                                             \
    "CREATE TRIGGER products_changed AFTER UPDATE ON products\n"                                      \
    "  WHEN old.title IS NOT new.title OR old.price IS NOT new.price OR old.sales IS NOT new.sales\n" \
    "       OR old.shop_id IS NOT new.shop_id\n"                                                      \
    "BEGIN\n"                                                                                         \
    "  INSERT INTO observations(product_id, seen_at, run_id, title, price, sales, shop_id)\n"         \
    "  SELECT old.id, old.first_seen, old.first_run, old.title, old.price, old.sales, old.shop_id\n"  \
    "  WHERE NOT EXISTS (SELECT 1 FROM observations WHERE product_id = old.id);\n"                    \
    "  INSERT INTO observations(product_id, seen_at, run_id, title, price, sales, shop_id)\n"         \
    "  VALUES(new.id, new.last_seen, new.last_run, new.title, new.price, new.sales, new.shop_id);\n"  \
    "END;\n"

// Each entry moves the schema from version i to i + 1.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE runs(
  id INTEGER PRIMARY KEY,
  platform INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  target BLOB NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  outcome INTEGER,
  last_activity INTEGER,
  rows_added INTEGER NOT NULL DEFAULT 0,
  duplicates INTEGER NOT NULL DEFAULT 0,
  page_reached INTEGER NOT NULL DEFAULT 0,
  resumed_from INTEGER
);
CREATE INDEX runs_by_target ON runs(platform, kind, target);
CREATE TABLE products(
  id INTEGER PRIMARY KEY,
  platform INTEGER NOT NULL,
  link BLOB NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  last_run INTEGER,
  title BLOB NOT NULL,
  price BLOB NOT NULL,
  sales BLOB NOT NULL,
  shop_id BLOB NOT NULL,
  UNIQUE(platform, link)
);
CREATE TABLE observations(
  id INTEGER PRIMARY KEY,
  product_id INTEGER NOT NULL,
  seen_at INTEGER NOT NULL,
  run_id INTEGER,
  title BLOB NOT NULL,
  price BLOB NOT NULL,
  sales BLOB NOT NULL,
  shop_id BLOB NOT NULL
);
CREATE INDEX observations_by_product ON observations(product_id);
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
CREATE TABLE collection(
  platform INTEGER NOT NULL,
  position INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  run_id INTEGER,
  title BLOB NOT NULL,
  price BLOB NOT NULL,
  sales BLOB NOT NULL,
  shop_id BLOB NOT NULL,
  PRIMARY KEY(platform, position)
) WITHOUT ROWID;
CREATE TABLE run_items(
  id INTEGER PRIMARY KEY,
  run_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  added INTEGER NOT NULL,
  title BLOB NOT NULL,
  price BLOB NOT NULL,
  sales BLOB NOT NULL,
  shop_id BLOB NOT NULL,
  UNIQUE(run_id, product_id)
);
)sql",
    // A product's first sighting is kept in its own row (first_seen, first_run
    // and its values until they first change); its first observation is
    // written only when something changes, so a product that never changes
    // costs one row instead of two.
    R"sql(
ALTER TABLE products ADD COLUMN first_run INTEGER;
DROP TRIGGER products_first_seen;
DROP TRIGGER products_changed;
)sql" TARNWICK_PRODUCTS_CHANGED_TRIGGER,
    // Texts move from GBK to UTF-8, every table at once, so no character a
    // page shows is lost from here on. The change trigger is set aside
    // meanwhile: re-encoding is not a change of the product.
    R"sql(
DROP TRIGGER products_changed;
UPDATE runs SET target = tarnwick_gbk_to_utf8(target);
UPDATE products SET link = tarnwick_gbk_to_utf8(link), title = tarnwick_gbk_to_utf8(title),
  price = tarnwick_gbk_to_utf8(price), sales = tarnwick_gbk_to_utf8(sales), shop_id = tarnwick_gbk_to_utf8(shop_id);
UPDATE observations SET title = tarnwick_gbk_to_utf8(title), price = tarnwick_gbk_to_utf8(price),
  sales = tarnwick_gbk_to_utf8(sales), shop_id = tarnwick_gbk_to_utf8(shop_id);
UPDATE collection SET title = tarnwick_gbk_to_utf8(title), price = tarnwick_gbk_to_utf8(price),
  sales = tarnwick_gbk_to_utf8(sales), shop_id = tarnwick_gbk_to_utf8(shop_id);
UPDATE run_items SET title = tarnwick_gbk_to_utf8(title), price = tarnwick_gbk_to_utf8(price),
  sales = tarnwick_gbk_to_utf8(sales), shop_id = tarnwick_gbk_to_utf8(shop_id);
)sql" TARNWICK_PRODUCTS_CHANGED_TRIGGER,
    // Watches: targets run on a schedule, their alert rules and channels
    // (channel addresses hold tokens and secrets: kept here, never logged),
    // and the alerts already sent, so a repeat within the hour is dropped
    // across processes too. Verifications met, and what each run turned
    // and read, for the risk meter; the account and watch of a run.
    R"sql(
CREATE TABLE watches(
  id INTEGER PRIMARY KEY,
  platform INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  target BLOB NOT NULL,
  account BLOB NOT NULL DEFAULT '',
  pages INTEGER NOT NULL DEFAULT 0,
  delay_ms INTEGER NOT NULL DEFAULT 0,
  schedule BLOB NOT NULL,
  rules BLOB NOT NULL DEFAULT '',
  channels BLOB NOT NULL DEFAULT '',
  paused INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_run INTEGER,
  last_started INTEGER
);
CREATE TABLE alerts_sent(
  watch_id INTEGER NOT NULL,
  fingerprint BLOB NOT NULL,
  sent_at INTEGER NOT NULL,
  PRIMARY KEY(watch_id, fingerprint)
) WITHOUT ROWID;
CREATE TABLE verifications(
  id INTEGER PRIMARY KEY,
  platform INTEGER NOT NULL,
  account BLOB NOT NULL DEFAULT '',
  run_id INTEGER,
  met_at INTEGER NOT NULL,
  cleared_at INTEGER,
  pages_in_run INTEGER NOT NULL DEFAULT 0,
  responses_in_run INTEGER NOT NULL DEFAULT 0,
  pages_since_previous INTEGER NOT NULL DEFAULT 0,
  responses_since_previous INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX verifications_by_platform ON verifications(platform, met_at);
ALTER TABLE runs ADD COLUMN pages_turned INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN responses_read INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN account BLOB NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN watch_id INTEGER;
)sql",
    // Each watch's window within which the same alert is not sent again,
    // in minutes (an hour unless set).
    R"sql(
ALTER TABLE watches ADD COLUMN repeat_minutes INTEGER NOT NULL DEFAULT 60;
)sql",
};
#undef TARNWICK_PRODUCTS_CHANGED_TRIGGER
// Adding a migration without raising Store::schema_version, or the reverse, stops the build here;
// the version is the number of migrations applied, so a file at version 2 next runs
// kMigrations[2].
constexpr int kMigrationCount = sizeof(kMigrations) / sizeof(kMigrations[0]);
static_assert(kMigrationCount == Store::schema_version);

// tarnwick_gbk_to_utf8(x): the GBK bytes of x as UTF-8, kept a blob as the
// store binds its texts; NULL stays NULL. Used by the migration to UTF-8.
void gbkToUtf8Function(sqlite3_context* context, int, sqlite3_value** args)
{
    // NULL in gives NULL out, so a NULL column survives the re-encoding.
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const void* bytes = sqlite3_value_blob(args[0]);
    const int size = sqlite3_value_bytes(args[0]);
    // A zero-length value can give a null pointer; the view is then empty instead of built from
    // null.
    const std::string utf8 =
        support::toUtf8(std::string_view(static_cast<const char*>(bytes), bytes ? static_cast<std::size_t>(size) : 0));
    // SQLITE_TRANSIENT copies the bytes before utf8 is destroyed on return.
    sqlite3_result_blob64(context, utf8.data(), utf8.size(), SQLITE_TRANSIENT);
}

StoreProblem problemOf(int rc)
{
    // Extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff is 10, SQLITE_IOERR; the full code is then compared to pick out write and fsync errors.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return StoreProblem::Locked;
    case SQLITE_READONLY:
    case SQLITE_PERM: return StoreProblem::ReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return StoreProblem::Corrupt;
    case SQLITE_FULL: return StoreProblem::DiskFull;
    case SQLITE_CANTOPEN: return StoreProblem::CannotCreate;
    case SQLITE_IOERR:
        // Failing writes and syncs are reported as a full disk; other I/O errors as Failed.
        return rc == SQLITE_IOERR_WRITE || rc == SQLITE_IOERR_FSYNC ? StoreProblem::DiskFull : StoreProblem::Failed;
    default: return StoreProblem::Failed;
    }
}

}  // namespace

// Only a store whose openFile reported None is handed out; otherwise the Store is destroyed here,
// closing any connection, and result holds the problem with whatever detail was set.
Store::Opened Store::open(const std::string& path)
{
    Opened result;
    std::unique_ptr<Store> store(new Store);
    result.problem = store->openFile(path, result.detail, result.crashedRuns);
    if (result.problem == StoreProblem::None)
        result.store = std::move(store);
    return result;
}

Store::~Store() = default;

// Every failure path either fails before opening or closes the connection again, leaving detail
// set; crashed is written only after the runs without an outcome have been marked.
StoreProblem Store::openFile(const std::string& path, std::string& detail, int& crashed)
{
    namespace fs = std::filesystem;
    const fs::path file(path);
    std::error_code ec;
    // Missing parent folders are created; a failure there is CannotCreate with the system's
    // message.
    if (file.has_parent_path() && !fs::exists(file.parent_path(), ec)) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) {
            detail = ec.message();
            return StoreProblem::CannotCreate;
        }
    }
    // The journal lives beside the file, so both need writing.
    const bool exists = fs::exists(file, ec);
    // A file marked read-only is left alone even where the system would let
    // us write it (as the superuser).
    const auto perms = exists ? fs::status(file, ec).permissions() : fs::perms::none;
    // No write bit for owner, group or others counts as read-only, whatever access() would answer.
    const bool markedReadOnly =
        exists &&
        (perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) == fs::perms::none;
    // access() also checks the running user's actual permission to write.
    if (exists && (markedReadOnly || ::access(path.c_str(), W_OK) != 0)) {
        detail = "file not writable";
        return StoreProblem::ReadOnly;
    }
    // A bare file name lives in the current directory.
    const std::string folder = file.has_parent_path() ? file.parent_path().string() : std::string(".");
    // An unwritable folder makes an existing file ReadOnly and a new one CannotCreate.
    if (::access(folder.c_str(), W_OK) != 0) {
        detail = "folder not writable";
        return exists ? StoreProblem::ReadOnly : StoreProblem::CannotCreate;
    }

    // NOMUTEX drops SQLite's own per-connection lock; mutex_ serialises the store's use of the
    // connection instead.
    int rc = db_.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (rc != SQLITE_OK) {
        // SqliteDb::open has already closed the handle, so the message comes from the code alone.
        detail = sqlite3_errstr(rc);
        return problemOf(rc);
    }
    // A locked file is retried for up to 300 ms before SQLITE_BUSY, which problemOf reports as
    // Locked.
    sqlite3_busy_timeout(db_.handle(), 300);
    // Reads the connection's message before closing it, since the message goes with the handle.
    auto failWith = [&](int code) {
        detail = db_.error();
        const StoreProblem p = problemOf(code);
        db_.close();
        return p;
    };
    // Held for the life of the connection: another desk cannot write here.
    if ((rc = db_.exec("PRAGMA locking_mode=EXCLUSIVE")) != SQLITE_OK)
        return failWith(rc);
    // A new file reads user_version 0, so every migration runs.
    long long version = 0;
    if ((rc = db_.queryInt("PRAGMA user_version", version)) != SQLITE_OK)
        return failWith(rc);
    // A file from a newer schema is refused untouched; nothing here moves a schema back.
    if (version > schema_version) {
        detail = "schema " + std::to_string(version);
        db_.close();
        return StoreProblem::NewerSchema;
    }
    {
        SqliteStatement mode(db_, "PRAGMA journal_mode=WAL");
        rc = mode.step();
        if (rc != SQLITE_ROW)
            return failWith(rc);
        if (mode.columnText(0) != "wal") {
            detail = "journal mode " + mode.columnText(0);
            db_.close();
            return StoreProblem::Failed;
        }
    }
    // Each commit is on the disk before the rows it holds are shown.
    db_.exec("PRAGMA synchronous=FULL");
    db_.exec("PRAGMA foreign_keys=OFF");
    // Checkpoint the journal in big steps (up to 64 MiB of it): a busy run
    // then copies its pages into the file seldom, instead of every few
    // thousand rows. The page cache stays at its modest default until the
    // collections are read back (prepareForWriting).
    db_.exec("PRAGMA wal_autocheckpoint=16384");
    // The conversion function is registered only when migrations will run, as only the UTF-8
    // migration calls it; its name must match the migration text.
    if (version < schema_version &&
        (rc = sqlite3_create_function_v2(db_.handle(), "tarnwick_gbk_to_utf8", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                         nullptr, gbkToUtf8Function, nullptr, nullptr, nullptr)) != SQLITE_OK)
        return failWith(rc);
    // One write transaction, taken at once, holds the migrations, the version bump and the marking
    // of open runs, so a file is never left half upgraded.
    if ((rc = db_.exec("BEGIN IMMEDIATE")) != SQLITE_OK)
        return failWith(rc);
    // Example: a file at version 2 runs kMigrations[2], [3] and [4] and ends at version 5; at the
    // current version the loop does nothing.
    for (int v = static_cast<int>(version); v < schema_version; ++v) {
        if ((rc = db_.exec(kMigrations[v])) != SQLITE_OK) {
            const StoreProblem p = problemOf(rc);
            detail = db_.error();
            db_.exec("ROLLBACK");
            db_.close();
            return p;
        }
    }
    // Set inside the same transaction, so the version rises only together with its migrations.
    if (version < schema_version) {
        // PRAGMA takes no parameters; the value is our own constant.
        const std::string set = "PRAGMA user_version=" + std::to_string(schema_version);
        if ((rc = db_.exec(set.c_str())) != SQLITE_OK) {
            db_.exec("ROLLBACK");
            return failWith(rc);
        }
    }
    // Runs still without an outcome at open are closed with outcome 5, ending at their last
    // activity or, when none was recorded, at their start.
    if ((rc = db_.exec("UPDATE runs SET outcome=5, ended_at=COALESCE(last_activity, started_at) "
                       "WHERE outcome IS NULL")) != SQLITE_OK) {
        const StoreProblem p = problemOf(rc);
        detail = db_.error();
        db_.exec("ROLLBACK");
        db_.close();
        return p;
    }
    // sqlite3_changes counts the rows just updated, which is the number handed back as crashed
    // runs.
    crashed = sqlite3_changes(db_.handle());
    // A failed commit is rolled back and the connection closed, so nothing of the upgrade stays
    // half done.
    if ((rc = db_.exec("COMMIT")) != SQLITE_OK) {
        db_.exec("ROLLBACK");
        return failWith(rc);
    }

    // A link already known is left alone here and touched below.
    insertProduct_ = SqliteStatement(
        db_, "INSERT OR IGNORE INTO products(platform, link, first_seen, last_seen, first_run, last_run, title, price, "
             "sales, shop_id) VALUES(?1, ?2, ?3, ?3, ?4, ?4, ?5, ?6, ?7, ?8)");
    // Sets a known product's latest sighting; the products_changed trigger records an observation
    // only when title, price, sales or shop id differ.
    touchProduct_ =
        SqliteStatement(db_, "UPDATE products SET last_seen=?3, last_run=?4, title=?5, price=?6, sales=?7, shop_id=?8 "
                             "WHERE platform=?1 AND link=?2");
    // Used only when a caller needs a product's id after touching it.
    findProduct_ = SqliteStatement(db_, "SELECT id FROM products WHERE platform=?1 AND link=?2");
    // INSERT OR REPLACE: a position already filled is overwritten by the newer row.
    insertCollection_ = SqliteStatement(
        db_, "INSERT OR REPLACE INTO collection(platform, position, product_id, run_id, title, price, sales, shop_id) "
             "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    clearCollection_ = SqliteStatement(db_, "DELETE FROM collection WHERE platform=?1");
    // A product met twice in one run keeps one row: added stays 1 once any sighting added it, and
    // the values are the latest.
    upsertRunItem_ = SqliteStatement(
        db_, "INSERT INTO run_items(run_id, product_id, added, title, price, sales, shop_id) "
             "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) "
             "ON CONFLICT(run_id, product_id) DO UPDATE SET added=MAX(added, excluded.added), title=excluded.title, "
             "price=excluded.price, sales=excluded.sales, shop_id=excluded.shop_id");
    // Counts are added to, so several batches of one run sum up.
    countRun_ = SqliteStatement(
        db_, "UPDATE runs SET rows_added=rows_added+?2, duplicates=duplicates+?3, last_activity=?4 WHERE id=?1");
    // Only a run still without an outcome is ended; a second end leaves the first in place.
    endRun_ = SqliteStatement(db_, "UPDATE runs SET outcome=?2, ended_at=?3 WHERE id=?1 AND outcome IS NULL");
    pageReached_ = SqliteStatement(db_, "UPDATE runs SET page_reached=?2, last_activity=?3 WHERE id=?1");
    // The start time also seeds last_activity; resumed_from stays NULL unless bound.
    insertRun_ = SqliteStatement(
        db_, "INSERT INTO runs(platform, kind, target, started_at, last_activity, resumed_from, account) "
             "VALUES(?1, ?2, ?3, ?4, ?4, ?5, ?6)");
    // A statement that failed to prepare fails the open with its own prepare code.
    for (const SqliteStatement* s :
         {&findProduct_, &insertProduct_, &touchProduct_, &insertCollection_, &clearCollection_, &upsertRunItem_,
          &countRun_, &endRun_, &pageReached_, &insertRun_}) {
        if (!s->valid())
            return failWith(s->prepareResult());
    }
    return StoreProblem::None;
}

// Only the first failure is kept; later errors leave problem_ and detail_ as they were, and
// nothing here clears them.
void Store::fail(int rc)
{
    if (problem_ == StoreProblem::None) {
        problem_ = problemOf(rc);
        detail_ = db_.error();
    }
}

std::vector<StoredRow> Store::collection(int platform)
{
    std::vector<StoredRow> rows;
    // Each row is moved out of the reused StoredRow; the streaming overload reassigns every field
    // before the next call.
    collection(platform, [&rows](StoredRow& row) { rows.push_back(std::move(row)); });
    return rows;
}

// Streams the platform's collection in position order into each, reusing one StoredRow, and
// returns how many rows were handed over. A read that breaks off calls fail, so unlike the Result
// reads it marks the store failed, and the count then covers only the rows before the error.
std::size_t Store::collection(int platform, const std::function<void(StoredRow&)>& each)
{
    std::lock_guard lock(mutex_);
    SqliteStatement q(db_, "SELECT c.title, p.link, c.price, c.sales, c.shop_id FROM collection c "
                           "JOIN products p ON p.id = c.product_id WHERE c.platform=?1 ORDER BY c.position");
    q.bind(1, static_cast<long long>(platform));
    int rc;
    std::size_t count = 0;
    StoredRow row;
    while ((rc = q.step()) == SQLITE_ROW) {
        row.title = q.columnText(0);
        row.link = q.columnText(1);
        row.price = q.columnText(2);
        row.sales = q.columnText(3);
        row.shopId = q.columnText(4);
        each(row);
        ++count;
    }
    if (rc != SQLITE_DONE)
        fail(rc);
    return count;
}

std::size_t Store::collectionSize(int platform)
{
    std::lock_guard lock(mutex_);
    SqliteStatement q(db_, "SELECT count(*) FROM collection WHERE platform=?1");
    q.bind(1, static_cast<long long>(platform));
    const int rc = q.step();
    // A failed count returns 0, like an empty collection; problem() tells them apart.
    if (rc != SQLITE_ROW) {
        fail(rc);
        return 0;
    }
    return static_cast<std::size_t>(q.columnInt(0));
}

// Returns the new run's id, or 0 when the store has already failed or the insert fails.
long long Store::beginRun(int platform, RunKind kind, const std::string& target, long long at, long long resumedFrom,
                          const std::string& account)
{
    std::lock_guard lock(mutex_);
    if (problem_ != StoreProblem::None)
        return 0;
    insertRun_.bind(1, static_cast<long long>(platform)).bind(2, static_cast<long long>(kind)).bind(3, target);
    insertRun_.bind(4, at);
    // Left unbound, ?5 is NULL, because run() cleared the last run's bindings.
    if (resumedFrom > 0)
        insertRun_.bind(5, resumedFrom);
    insertRun_.bind(6, account);
    const int rc = insertRun_.run();
    if (rc != SQLITE_DONE) {
        fail(rc);
        return 0;
    }
    // The rowid of the run just inserted is its id.
    return db_.lastInsertId();
}

namespace {

// What a product write takes from a sighting: ?3 its time, ?4 its run (NULL
// without one), ?5 to ?8 title, price, sales and shop id.
void bindSighting(SqliteStatement& s, const StoredRow& row, long long runId, long long at)
{
    // ?4 stays NULL without a run because run() cleared every binding after the previous use.
    s.bind(3, at);
    if (runId > 0)
        s.bind(4, runId);
    s.bind(5, row.title).bind(6, row.price).bind(7, row.sales).bind(8, row.shopId);
}

}  // namespace

// Returns the product's id, kTouched when needId is false and an existing row was updated, or 0
// after recording a failure. Callers hold mutex_ inside an open transaction, as applyLocked does.
long long Store::upsertProduct(int platform, const StoredRow& row, long long runId, long long at, bool fresh,
                               bool needId)
{
    // The trigger keeps an observation of each change.
    int rc;
    // A fresh row is inserted first; when the link is already known the insert changes nothing and
    // the update below runs instead.
    if (fresh) {
        // New to the table, so most likely new to the file: one probe of the
        // links' index whichever it is.
        insertProduct_.bind(1, static_cast<long long>(platform)).bind(2, row.link);
        bindSighting(insertProduct_, row, runId, at);
        rc = insertProduct_.run();
        if (rc != SQLITE_DONE) {
            fail(rc);
            return 0;
        }
        // sqlite3_changes counts only the statement's own rows, not a trigger's, so a value above
        // 0 means the product row was inserted and lastInsertId is its id.
        if (sqlite3_changes(db_.handle()) > 0)
            return db_.lastInsertId();
    }
    touchProduct_.bind(1, static_cast<long long>(platform)).bind(2, row.link);
    bindSighting(touchProduct_, row, runId, at);
    rc = touchProduct_.run();
    if (rc != SQLITE_DONE) {
        fail(rc);
        return 0;
    }
    // A row neither inserted nor updated: a non-fresh sighting retries once as fresh, and the
    // fresh call cannot recurse again; a fresh one that still finds no row is a constraint
    // failure.
    if (sqlite3_changes(db_.handle()) == 0) {
        // Met again but not in the file (its first sighting was in a batch
        // that failed): stored now.
        if (!fresh)
            return upsertProduct(platform, row, runId, at, true, needId);
        fail(SQLITE_CONSTRAINT);
        return 0;
    }
    // Without a need for the id, the extra lookup is skipped.
    if (!needId)
        return kTouched;
    long long id = 0;
    findProduct_.bind(1, static_cast<long long>(platform)).bind(2, row.link);
    rc = findProduct_.step();
    if (rc == SQLITE_ROW)
        id = findProduct_.columnInt(0);
    // Reset even after an error so the next lookup starts clean.
    findProduct_.reset();
    // A row updated a moment ago but not found is taken as corruption; a failing step keeps its
    // own code.
    if (!id) {
        fail(rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
        return 0;
    }
    return id;
}

// Writes one batch in one transaction: all of it or, after a failure, none of it, with problem_
// set. An empty batch succeeds without touching the file; a store that has failed refuses every
// batch.
bool Store::apply(const std::vector<StoreWrite>& writes)
{
    std::lock_guard lock(mutex_);
    if (problem_ != StoreProblem::None)
        return false;
    if (writes.empty())
        return true;
    // IMMEDIATE takes the write lock now, so a busy file fails here before any row is written.
    int rc = db_.exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        fail(rc);
        return false;
    }
    if (!applyLocked(writes)) {
        db_.exec("ROLLBACK");
        return false;
    }
    rc = db_.exec("COMMIT");
    if (rc != SQLITE_OK) {
        // A failed commit is rolled back so the batch leaves nothing behind.
        fail(rc);
        db_.exec("ROLLBACK");
        return false;
    }
    return true;
}

// Works in two passes over the batch. The first writes sightings, collection rows and clears in
// batch order and sums each run's added and duplicate rows; the run counts are then written; the
// second pass writes run ends, pages reached, progress and verifications. Example: three Added and
// one Seen for run 7, followed by its RunEnded, add 3 to rows_added and 1 to duplicates and set
// last_activity to the latest sighting, and only then end the run.
bool Store::applyLocked(const std::vector<StoreWrite>& writes)
{
    struct Counts {
        long long added = 0, duplicates = 0, last = 0;
    };
    // Ordered by run id, so the runs' counters are updated in a fixed order.
    std::map<long long, Counts> counts;
    for (const StoreWrite& w : writes) {
        switch (w.kind) {
        case StoreWrite::Kind::Added:
        case StoreWrite::Kind::Seen: {
            const bool added = w.kind == StoreWrite::Kind::Added;
            // The product's id is looked up only where something refers to it.
            const long long productId =
                upsertProduct(w.platform, w.row, w.runId, w.at, added, (added && w.collect) || w.runId > 0);
            if (!productId)
                return false;
            // Only Added rows enter the collection, and only when the write asks for it.
            if (added && w.collect) {
                insertCollection_.bind(1, static_cast<long long>(w.platform)).bind(2, w.position).bind(3, productId);
                // Without a run, run_id stays NULL.
                if (w.runId > 0)
                    insertCollection_.bind(4, w.runId);
                insertCollection_.bind(5, w.row.title).bind(6, w.row.price).bind(7, w.row.sales).bind(8, w.row.shopId);
                if (const int rc = insertCollection_.run(); rc != SQLITE_DONE) {
                    fail(rc);
                    return false;
                }
            }
            if (w.runId > 0) {
                // added is stored as 1 or 0; the upsert keeps 1 once set.
                upsertRunItem_.bind(1, w.runId).bind(2, productId).bind(3, added ? 1LL : 0LL);
                upsertRunItem_.bind(4, w.row.title).bind(5, w.row.price).bind(6, w.row.sales).bind(7, w.row.shopId);
                if (const int rc = upsertRunItem_.run(); rc != SQLITE_DONE) {
                    fail(rc);
                    return false;
                }
                Counts& c = counts[w.runId];
                (added ? c.added : c.duplicates) += 1;
                // last_activity becomes the latest sighting time in the batch for that run.
                c.last = std::max(c.last, w.at);
            }
            break;
        }
        // Cleared takes effect at its place in the batch: collection rows added before it are
        // removed, those after it stay.
        case StoreWrite::Kind::Cleared:
            clearCollection_.bind(1, static_cast<long long>(w.platform));
            if (const int rc = clearCollection_.run(); rc != SQLITE_DONE) {
                fail(rc);
                return false;
            }
            break;
        case StoreWrite::Kind::RunEnded:
        case StoreWrite::Kind::PageReached:
        case StoreWrite::Kind::Progress:
        case StoreWrite::Kind::VerificationMet:
        case StoreWrite::Kind::VerificationCleared:
            break;  // after the counts below, so a run's rows are counted before its end
        }
    }
    for (const auto& [run, c] : counts) {
        countRun_.bind(1, run).bind(2, c.added).bind(3, c.duplicates).bind(4, c.last);
        if (const int rc = countRun_.run(); rc != SQLITE_DONE) {
            fail(rc);
            return false;
        }
    }
    // A risk record that failed: SQLite's code for it (never one of success).
    auto failedCode = [this] {
        // Example: a helper returning false after a statement that ended with SQLITE_DONE would
        // leave DONE here, which the check below would take as success; it becomes SQLITE_ERROR
        // instead.
        const int code = db_.errorCode();
        return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE ? SQLITE_ERROR : code;
    };
    // Second pass, again in batch order, so a run's pages and end are written in the order they
    // were sent.
    for (const StoreWrite& w : writes) {
        int rc = SQLITE_DONE;
        if (w.kind == StoreWrite::Kind::RunEnded) {
            endRun_.bind(1, w.runId).bind(2, static_cast<long long>(w.end)).bind(3, w.at);
            rc = endRun_.run();
        } else if (w.kind == StoreWrite::Kind::PageReached) {
            pageReached_.bind(1, w.runId).bind(2, w.page).bind(3, w.at);
            rc = pageReached_.run();
        } else if (w.kind == StoreWrite::Kind::Progress) {
            if (!runProgressLocked(w.runId, w.page, w.responses))
                rc = failedCode();
        } else if (w.kind == StoreWrite::Kind::VerificationMet) {
            if (!recordVerificationLocked(w.platform, runAccountLocked(w.runId), w.runId, w.at, w.page, w.responses))
                rc = failedCode();
        } else if (w.kind == StoreWrite::Kind::VerificationCleared) {
            if (!newestVerificationClearedLocked(w.platform, w.at))
                rc = failedCode();
        }
        if (rc != SQLITE_DONE) {
            fail(rc);
            return false;
        }
    }
    return true;
}

namespace {

// Column order must match kRunColumns. kind 1 reads as Shop and any other value as Keyword; a NULL
// or out-of-range outcome reads as Running; a NULL end time or resume reads as 0.
RunRecord readRun(const SqliteStatement& q)
{
    RunRecord r;
    r.id = q.columnInt(0);
    r.platform = static_cast<int>(q.columnInt(1));
    r.kind = q.columnInt(2) == 1 ? RunKind::Shop : RunKind::Keyword;
    r.target = q.columnText(3);
    r.startedAt = q.columnInt(4);
    r.endedAt = q.columnIsNull(5) ? 0 : q.columnInt(5);
    const long long outcome = q.columnIsNull(6) ? 0 : q.columnInt(6);
    r.end = outcome >= 1 && outcome <= run_end_last ? static_cast<RunEnd>(outcome) : RunEnd::Running;
    r.rowsAdded = q.columnInt(7);
    r.duplicates = q.columnInt(8);
    r.pageReached = q.columnInt(9);
    r.resumedFrom = q.columnIsNull(10) ? 0 : q.columnInt(10);
    r.account = q.columnText(11);
    return r;
}

// The trailing space lets a WHERE clause be appended directly.
constexpr const char* kRunColumns =
    "SELECT id, platform, kind, target, started_at, ended_at, outcome, rows_added, duplicates, page_reached, "
    "resumed_from, account FROM runs ";

}  // namespace

// The message "not an error" is SQLite's text for SQLITE_OK, so it too is replaced by the text for
// rc.
std::string Store::readError(int rc) const
{
    // The connection's message names the failure best ("database disk image
    // is malformed"); a statement that never prepared leaves only the code.
    std::string message = db_.errorCode() == SQLITE_OK ? std::string() : db_.error();
    if (message.empty() || message == "not an error")
        message = sqlite3_errstr(rc);
    return message;
}

// Newest run first. A platform below 0 means every platform, an empty target every target, and an
// account scope without a key every account.
support::Result<std::vector<RunRecord>> Store::runs(int platform, const std::string& target,
                                                    const AccountScope& accounts)
{
    std::lock_guard lock(mutex_);
    std::vector<RunRecord> out;
    const std::string sql = std::string(kRunColumns) +
                            "WHERE (?1 < 0 OR platform = ?1) AND (?2 = 0 OR target = ?3) "
                            "AND (?4 IS NULL OR CAST(account AS BLOB) = ?4) ORDER BY id DESC";
    SqliteStatement q(db_, sql.c_str());
    // ?2 is a flag: 0 makes the target test pass for every row.
    q.bind(1, static_cast<long long>(platform)).bind(2, target.empty() ? 0LL : 1LL).bind(3, target);
    // The column's default '' is text while the key is bound as a blob, and SQLite never finds
    // text equal to a blob; the cast in the query lets rows holding the default compare equal to a
    // blob key.
    if (const auto& key = accounts.key())
        q.bind(4, *key);
    else
        q.bindNull(4);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW)
        out.push_back(readRun(q));
    // A read that breaks off returns its error and drops the rows gathered so far.
    if (rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return out;
}

// An empty optional means no run has that id; a read error is reported instead.
support::Result<std::optional<RunRecord>> Store::run(long long id)
{
    std::lock_guard lock(mutex_);
    const std::string sql = std::string(kRunColumns) + "WHERE id = ?1";
    SqliteStatement q(db_, sql.c_str());
    q.bind(1, id);
    const int rc = q.step();
    if (rc == SQLITE_ROW)
        return std::optional<RunRecord>(readRun(q));
    if (rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return {};
}

// The newest run of that platform, kind and target, by id.
support::Result<std::optional<RunRecord>> Store::lastRun(int platform, RunKind kind, const std::string& target)
{
    std::lock_guard lock(mutex_);
    const std::string sql =
        std::string(kRunColumns) + "WHERE platform = ?1 AND kind = ?2 AND target = ?3 ORDER BY id DESC LIMIT 1";
    SqliteStatement q(db_, sql.c_str());
    q.bind(1, static_cast<long long>(platform)).bind(2, static_cast<long long>(kind)).bind(3, target);
    const int rc = q.step();
    if (rc == SQLITE_ROW)
        return std::optional<RunRecord>(readRun(q));
    if (rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return {};
}

support::Result<std::vector<RunItem>> Store::runItems(long long runId)
{
    std::lock_guard lock(mutex_);
    std::vector<RunItem> out;
    // run_items holds one row per product and run, so a product met again in the run keeps its
    // first place in the order.
    SqliteStatement q(db_, "SELECT i.title, p.link, i.price, i.sales, i.shop_id, i.added FROM run_items i "
                           "JOIN products p ON p.id = i.product_id WHERE i.run_id = ?1 ORDER BY i.id");
    q.bind(1, runId);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW)
        out.push_back({{q.columnText(0), q.columnText(1), q.columnText(2), q.columnText(3), q.columnText(4)},
                       q.columnInt(5) != 0});
    if (rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return out;
}

// Returns the product's history oldest first: either its observations, or, when it has none, its
// products row alone, given id 0 in the seventh column that orders the result.
support::Result<std::vector<Observation>> Store::observations(int platform, const std::string& link)
{
    std::lock_guard lock(mutex_);
    std::vector<Observation> out;
    // A product that never changed has no observation of its own: its row
    // is its first sighting.
    SqliteStatement q(
        db_,
        "SELECT o.seen_at, o.run_id, o.title, o.price, o.sales, o.shop_id, o.id FROM observations o "
        "JOIN products p ON p.id = o.product_id WHERE p.platform = ?1 AND p.link = ?2 "
        "UNION ALL SELECT p.first_seen, p.first_run, p.title, p.price, p.sales, p.shop_id, 0 FROM products p "
        "WHERE p.platform = ?1 AND p.link = ?2 AND NOT EXISTS (SELECT 1 FROM observations WHERE product_id = p.id) "
        "ORDER BY 7");
    q.bind(1, static_cast<long long>(platform)).bind(2, link);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW)
        out.push_back({q.columnInt(0), q.columnIsNull(1) ? 0 : q.columnInt(1), q.columnText(2), q.columnText(3),
                       q.columnText(4), q.columnText(5)});
    if (rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return out;
}

// Fills chain with the run and the runs it resumed, oldest first, following resumed_from until it
// is NULL, a run is missing or an id repeats. Example: run 9 resumed 6, which resumed 3, so chain
// becomes {3, 6, 9}. Returns SQLITE_DONE or the failing step's code; the caller holds mutex_.
int Store::runChain(long long id, std::vector<long long>& chain)
{
    // A cycle cannot loop.
    chain.clear();
    std::set<long long> seen;
    SqliteStatement q(db_, "SELECT resumed_from FROM runs WHERE id = ?1");
    while (id > 0 && seen.insert(id).second) {
        chain.insert(chain.begin(), id);
        q.bind(1, id);
        const int rc = q.step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return rc;
        id = rc == SQLITE_ROW && !q.columnIsNull(0) ? q.columnInt(0) : 0;
        q.reset();
    }
    return SQLITE_DONE;
}

// Compares what two runs, each with the runs it continued, met. A link only the newer met is New;
// one in both gives PriceChanged and SalesChanged as its values differ, possibly both; a link only
// the older met is Gone. Newer links come first in first-met order, then the gone ones in the
// older run's order.
support::Result<std::vector<ProductChange>> Store::changes(long long olderRun, long long newerRun)
{
    struct Items {
        std::vector<std::string> links;
        std::unordered_map<std::string, StoredRow> byLink;
    };
    // What a run (with the runs it continued) met; the result code of the reads.
    auto items = [this](long long run, Items& out) {
        // Later runs of a chain overwrite what earlier ones saw of a product.
        std::vector<long long> chain;
        int rc = runChain(run, chain);
        if (rc != SQLITE_DONE)
            return rc;
        SqliteStatement q(db_, "SELECT i.title, p.link, i.price, i.sales, i.shop_id FROM run_items i "
                               "JOIN products p ON p.id = i.product_id WHERE i.run_id = ?1 ORDER BY i.id");
        for (long long id : chain) {
            q.bind(1, id);
            while ((rc = q.step()) == SQLITE_ROW) {
                StoredRow row{q.columnText(0), q.columnText(1), q.columnText(2), q.columnText(3), q.columnText(4)};
                // insert_or_assign keeps the latest values; the link is listed only on its first
                // sighting, keeping its first-met position.
                auto [it, fresh] = out.byLink.insert_or_assign(row.link, row);
                if (fresh)
                    out.links.push_back(row.link);
            }
            if (rc != SQLITE_DONE)
                return rc;
            q.reset();
        }
        return SQLITE_DONE;
    };
    // The lambda above runs its queries only below, under this lock.
    std::lock_guard lock(mutex_);
    Items older, newer;
    for (auto [run, into] : {std::pair{olderRun, &older}, std::pair{newerRun, &newer}})
        if (const int rc = items(run, *into); rc != SQLITE_DONE)
            return support::failure(readError(rc));
    std::vector<ProductChange> out;
    for (const std::string& link : newer.links) {
        const StoredRow& now = newer.byLink.at(link);
        const auto before = older.byLink.find(link);
        if (before == older.byLink.end()) {
            out.push_back({ProductChange::Kind::New, link, now.title, {}, now.price});
            continue;
        }
        if (before->second.price != now.price)
            out.push_back({ProductChange::Kind::PriceChanged, link, now.title, before->second.price, now.price});
        if (before->second.sales != now.sales)
            out.push_back({ProductChange::Kind::SalesChanged, link, now.title, before->second.sales, now.sales});
    }
    for (const std::string& link : older.links)
        if (!newer.byLink.count(link))
            out.push_back(
                {ProductChange::Kind::Gone, link, older.byLink.at(link).title, older.byLink.at(link).price, {}});
    return out;
}

StoreProblem Store::problem() const
{
    std::lock_guard lock(mutex_);
    return problem_;
}

std::string Store::detail() const
{
    std::lock_guard lock(mutex_);
    return detail_;
}

// TRUNCATE copies the journal into the file and empties it; skipped once the store has failed.
void Store::checkpoint()
{
    std::lock_guard lock(mutex_);
    if (problem_ == StoreProblem::None && db_.handle())
        db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");  // a failure leaves the journal as it is: nothing lost
}

void Store::prepareForWriting()
{
    std::lock_guard lock(mutex_);
    // A negative size is in KiB: 65536 KiB is a 64 MiB page cache.
    db_.exec("PRAGMA cache_size=-65536");  // KiB
}

// Caps the file at that many pages; a write past the cap fails with SQLITE_FULL, which problemOf
// reports as DiskFull.
void Store::limitPages(long long pages)
{
    std::lock_guard lock(mutex_);
    const std::string sql = "PRAGMA max_page_count=" + std::to_string(pages);
    db_.exec(sql.c_str());
}

void Store::releaseCache()
{
    std::lock_guard lock(mutex_);
    // Frees what the connection's page cache can give back; the data stay on disk.
    if (db_.handle())
        sqlite3_db_release_memory(db_.handle());
}

// The name for each run end; a value outside the enum gives "running".
const char* run_end_name(RunEnd end)
{
    switch (end) {
    case RunEnd::Running: return "running";
    case RunEnd::Finished: return "finished";
    case RunEnd::Stopped: return "stopped";
    case RunEnd::Verification: return "verification";
    case RunEnd::Closed: return "desk-closed";
    case RunEnd::Crashed: return "crashed";
    case RunEnd::Empty: return "empty";
    case RunEnd::Short: return "short";
    case RunEnd::Login: return "login";
    case RunEnd::TimeLimit: return "timeout";
    case RunEnd::Failed: return "failed";
    case RunEnd::Budget: return "budget";
    }
    return "running";
}

// The user's text for each problem, empty for None, converted by support::toGbk before it is
// returned.
std::string store_problem_text(StoreProblem problem)
{
    const char* text = "";
    switch (problem) {
    case StoreProblem::None: text = ""; break;
    case StoreProblem::CannotCreate: text = "数据库文件无法创建"; break;
    case StoreProblem::ReadOnly: text = "数据库文件只读"; break;
    case StoreProblem::Locked: text = "数据库正被另一个采集程序使用"; break;
    case StoreProblem::Corrupt: text = "数据库文件已损坏"; break;
    case StoreProblem::NewerSchema: text = "数据库来自更新版本的程序"; break;
    case StoreProblem::DiskFull: text = "磁盘已满，数据库无法写入"; break;
    case StoreProblem::Failed: text = "数据库无法使用"; break;
    }
    return support::toGbk(text);
}

}  // namespace desk
