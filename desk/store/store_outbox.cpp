// The team outbox of the store: a queue table fed by triggers, read and
// emptied by the team pusher through the store's own connection (the store
// holds its file exclusively).
#include <sqlite3.h>

#include <map>

#include "desk/store/sqlite_statement.h"
#include "desk/store/store.h"

namespace desk {
namespace {

// These numbers must match the literal kinds written by the triggers and the catch-up SQL below;
// takeOutbox groups queued ids by them.
enum OutboxKind { kRun = 1, kRunItem = 2, kProduct = 3, kObservation = 4 };

// UNIQUE ... ON CONFLICT REPLACE makes a row queued again, such as a run updated twice, lose its
// old entry and get a new, higher place, so it moves to the back; AUTOINCREMENT keeps places from
// being reused. Products and observations are queued only when inserted.
constexpr const char* kOutboxOn = R"sql(
CREATE TABLE IF NOT EXISTS team_outbox(
  place INTEGER PRIMARY KEY AUTOINCREMENT,
  kind INTEGER NOT NULL,
  row_id INTEGER NOT NULL,
  UNIQUE(kind, row_id) ON CONFLICT REPLACE);
CREATE TRIGGER IF NOT EXISTS team_outbox_run_new AFTER INSERT ON runs
BEGIN INSERT INTO team_outbox(kind, row_id) VALUES(1, new.id); END;
CREATE TRIGGER IF NOT EXISTS team_outbox_run_changed AFTER UPDATE ON runs
BEGIN INSERT INTO team_outbox(kind, row_id) VALUES(1, new.id); END;
CREATE TRIGGER IF NOT EXISTS team_outbox_item_new AFTER INSERT ON run_items
BEGIN INSERT INTO team_outbox(kind, row_id) VALUES(2, new.id); END;
CREATE TRIGGER IF NOT EXISTS team_outbox_item_changed AFTER UPDATE ON run_items
BEGIN INSERT INTO team_outbox(kind, row_id) VALUES(2, new.id); END;
CREATE TRIGGER IF NOT EXISTS team_outbox_product_new AFTER INSERT ON products
BEGIN INSERT INTO team_outbox(kind, row_id) VALUES(3, new.id); END;
CREATE TRIGGER IF NOT EXISTS team_outbox_observation_new AFTER INSERT ON observations
BEGIN INSERT INTO team_outbox(kind, row_id) VALUES(4, new.id); END;
)sql";

// Queues every row already stored, in the order they were made; a row
// already queued keeps its place.
constexpr const char* kOutboxCatchUp = R"sql(
INSERT OR IGNORE INTO team_outbox(kind, row_id) SELECT 1, id FROM runs ORDER BY id;
INSERT OR IGNORE INTO team_outbox(kind, row_id) SELECT 3, id FROM products ORDER BY id;
INSERT OR IGNORE INTO team_outbox(kind, row_id) SELECT 2, id FROM run_items ORDER BY id;
INSERT OR IGNORE INTO team_outbox(kind, row_id) SELECT 4, id FROM observations ORDER BY id;
)sql";

// Only the triggers go; the table and whatever it still queues stay, so outboxPending and
// takeOutbox keep seeing those entries.
constexpr const char* kOutboxOff = R"sql(
DROP TRIGGER IF EXISTS team_outbox_run_new;
DROP TRIGGER IF EXISTS team_outbox_run_changed;
DROP TRIGGER IF EXISTS team_outbox_item_new;
DROP TRIGGER IF EXISTS team_outbox_item_changed;
DROP TRIGGER IF EXISTS team_outbox_product_new;
DROP TRIGGER IF EXISTS team_outbox_observation_new;
)sql";

// Owns one prepared statement; prepared holds the prepare result and must be checked before use,
// while the destructor finalizes even a null handle, which SQLite allows.
struct Query {
    sqlite3_stmt* s = nullptr;
    int prepared;
    Query(sqlite3* db, const char* sql) : prepared(sqlite3_prepare_v2(db, sql, -1, &s, nullptr)) {}
    ~Query() { sqlite3_finalize(s); }
    // Resets and rebinds parameter 1 so one statement serves every id in turn; returns itself so
    // the call chains to .s for stepping.
    Query& at(long long id)
    {
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, id);
        return *this;
    }
    long long integer(int c) const { return sqlite3_column_int64(s, c); }
    // Read as a blob with its byte length so embedded zero bytes survive; a NULL or empty value
    // gives an empty string.
    std::string text(int c) const
    {
        const void* bytes = sqlite3_column_blob(s, c);
        return bytes ? std::string(static_cast<const char*>(bytes), sqlite3_column_bytes(s, c)) : std::string();
    }
};

std::string why(sqlite3* db, const char* what)
{
    return std::string("team outbox: ") + what + ": " + sqlite3_errmsg(db);
}

}  // namespace

// Turning off drops only the triggers. Turning on runs the table, the triggers and, when the
// triggers did not exist yet, the catch-up in one immediate transaction, so a failure leaves none
// of it half made.
support::Result<void> Store::setOutbox(bool on)
{
    std::lock_guard lock(mutex_);
    if (!db_.isOpen())
        return support::failure("team outbox: the store is not open");
    if (!on) {
        if (db_.exec(kOutboxOff) != SQLITE_OK)
            return support::failure(why(db_.handle(), "cannot stop the queue"));
        return support::ok();
    }
    // Whatever the store holds from a time without the queue (before the
    // team was set, or while it was off) goes out too, once: the ledger
    // takes a row it already has as the same row.
    long long wasOn = 0;
    // The run-insert trigger stands for the whole set: if it exists the queue was already on and
    // the catch-up is skipped.
    db_.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'team_outbox_run_new'", wasOn);
    const std::string sql = std::string("BEGIN IMMEDIATE;") + kOutboxOn + (wasOn ? "" : kOutboxCatchUp) + "COMMIT;";
    if (db_.exec(sql.c_str()) != SQLITE_OK) {
        const auto failed = why(db_.handle(), "cannot make the queue");
        // The message is taken before ROLLBACK, which would otherwise replace what sqlite3_errmsg
        // reports.
        db_.exec("ROLLBACK");
        return support::failure(failed);
    }
    return support::ok();
}

// Renames an account in its watches and, if the outbox is on, queues every run of the platform
// whose account matches folder byte for byte, all in one transaction; returns the number of
// watches renamed.
support::Result<long long> Store::accountRenamed(int platform, const std::string& folder, const std::string& from,
                                                 const std::string& to)
{
    std::lock_guard lock(mutex_);
    if (!db_.isOpen())
        return support::failure("the store is not open");
    if (db_.exec("BEGIN IMMEDIATE") != SQLITE_OK)
        return support::failure(why(db_.handle(), "cannot rename the account"));
    // Builds the failure from sqlite3_errmsg before rolling back, for the same reason as in
    // setOutbox.
    auto failed = [this](const char* what) {
        auto f = support::failure(std::string(what) + ": " + sqlite3_errmsg(db_.handle()));
        db_.exec("ROLLBACK");
        return f;
    };
    SqliteStatement watches(db_, "UPDATE watches SET account=?3 WHERE platform=?1 AND account=?2");
    watches.bind(1, static_cast<long long>(platform)).bind(2, from).bind(3, to);
    if (watches.run() != SQLITE_DONE)
        return failed("cannot rename the account in its watches");
    // Read right after the UPDATE; the queueing INSERT below would change what sqlite3_changes
    // reports.
    const long long changed = sqlite3_changes(db_.handle());
    long long queued = 0;
    db_.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'team_outbox_run_new'", queued);
    if (queued) {
        // Runs already queued hit the REPLACE conflict and move to the back with a new place; the
        // BLOB casts compare the stored bytes exactly.
        SqliteStatement runs(db_, "INSERT INTO team_outbox(kind, row_id) SELECT 1, id FROM runs "
                                  "WHERE platform=?1 AND CAST(account AS BLOB)=CAST(?2 AS BLOB) ORDER BY id");
        runs.bind(1, static_cast<long long>(platform)).bind(2, folder);
        if (runs.run() != SQLITE_DONE)
            return failed("cannot queue the account's runs for the team");
    }
    if (db_.exec("COMMIT") != SQLITE_OK)
        return failed("cannot rename the account");
    return changed;
}

// A store where the outbox was never turned on has no table and counts 0; after turning it off,
// leftover entries still count.
support::Result<long long> Store::outboxPending()
{
    std::lock_guard lock(mutex_);
    if (!db_.isOpen())
        return support::failure("team outbox: the store is not open");
    long long exists = 0;
    db_.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'team_outbox'", exists);
    if (exists == 0)
        return 0LL;
    long long count = 0;
    if (db_.queryInt("SELECT count(*) FROM team_outbox", count) != SQLITE_OK)
        return support::failure(why(db_.handle(), "cannot count the queue"));
    return count;
}

// Reads the first limit entries by place and loads each live row; lastPlace is the place of the
// last entry read and entries counts every entry, including ones whose row has gone, so outboxDone
// can remove them all.
support::Result<OutboxRows> Store::takeOutbox(std::size_t limit)
{
    std::lock_guard lock(mutex_);
    if (!db_.isOpen())
        return support::failure("team outbox: the store is not open");
    sqlite3* db = db_.handle();
    OutboxRows rows;
    // Row ids by kind, each list in queue order; the results come out grouped by kind rather than
    // in overall queue order.
    std::map<int, std::vector<long long>> ids;
    {
        Query front(db, "SELECT place, kind, row_id FROM team_outbox ORDER BY place LIMIT ?1");
        if (front.prepared != SQLITE_OK)
            return support::failure(why(db, "cannot read the queue"));
        front.at(static_cast<long long>(limit));
        int rc;
        while ((rc = sqlite3_step(front.s)) == SQLITE_ROW) {
            rows.lastPlace = front.integer(0);
            ++rows.entries;
            ids[static_cast<int>(front.integer(1))].push_back(front.integer(2));
        }
        if (rc != SQLITE_DONE)
            return support::failure(why(db, "cannot read the queue"));
    }
    Query run(db, "SELECT id, platform, kind, target, started_at, coalesce(ended_at, 0), coalesce(outcome, 0), "
                  "rows_added, duplicates, page_reached, coalesce(resumed_from, 0), account FROM runs WHERE id = ?1");
    Query item(db, "SELECT i.run_id, p.platform, p.link, i.title, i.price, i.sales, i.shop_id, i.added "
                   "FROM run_items i JOIN products p ON p.id = i.product_id WHERE i.id = ?1");
    // A product's first sighting lives in its own row until the product
    // first changes; then the store writes it as an observation of the same
    // time and run. Either way it goes out keyed minus the product's id.
    Query product(db, "SELECT id, platform, link, first_seen, coalesce(first_run, 0), title, price, sales, shop_id "
                      "FROM products p WHERE id = ?1 "
                      "AND NOT EXISTS (SELECT 1 FROM observations o WHERE o.product_id = p.id)");
    // A moved first sighting gets the same negative key a product row would: product 42 first seen
    // at 1000 in run 7, and observation 90 at 1000 in run 7, both go out as -42. IS makes two NULL
    // runs compare equal.
    Query observation(db, "SELECT CASE WHEN o.seen_at = p.first_seen AND o.run_id IS p.first_run THEN -p.id "
                          "ELSE o.id END, coalesce(o.run_id, 0), p.platform, p.link, o.seen_at, o.title, o.price, "
                          "o.sales, o.shop_id FROM observations o JOIN products p ON p.id = o.product_id "
                          "WHERE o.id = ?1");
    // All four statements must prepare before any entry is loaded.
    if (run.prepared != SQLITE_OK || item.prepared != SQLITE_OK || product.prepared != SQLITE_OK ||
        observation.prepared != SQLITE_OK)
        return support::failure(why(db, "cannot read the rows"));
    // A row gone since it was queued (the history cleared) has nothing to push.
    for (long long id : ids[kRun])
        if (sqlite3_step(run.at(id).s) == SQLITE_ROW) {
            RunRecord r;
            r.id = run.integer(0);
            r.platform = static_cast<int>(run.integer(1));
            r.kind = static_cast<RunKind>(run.integer(2));
            r.target = run.text(3);
            r.startedAt = run.integer(4);
            r.endedAt = run.integer(5);
            r.end = static_cast<RunEnd>(run.integer(6));
            r.rowsAdded = run.integer(7);
            r.duplicates = run.integer(8);
            r.pageReached = run.integer(9);
            r.resumedFrom = run.integer(10);
            r.account = run.text(11);
            rows.runs.push_back(std::move(r));
        }
    for (long long id : ids[kRunItem])
        if (sqlite3_step(item.at(id).s) == SQLITE_ROW)
            rows.items.push_back(OutboxItem{
                item.integer(0), static_cast<int>(item.integer(1)),
                StoredRow{item.text(3), item.text(2), item.text(4), item.text(5), item.text(6)}, item.integer(7) != 0});
    // Yields a row only while the product has no observations; the id goes out negated, matching
    // the observation query's first-sighting key.
    for (long long id : ids[kProduct])
        if (sqlite3_step(product.at(id).s) == SQLITE_ROW)
            rows.sightings.push_back(OutboxSighting{
                -product.integer(0), product.integer(4), static_cast<int>(product.integer(1)), product.integer(3),
                StoredRow{product.text(5), product.text(2), product.text(6), product.text(7), product.text(8)}});
    for (long long id : ids[kObservation])
        if (sqlite3_step(observation.at(id).s) == SQLITE_ROW)
            rows.sightings.push_back(
                OutboxSighting{observation.integer(0), observation.integer(1), static_cast<int>(observation.integer(2)),
                               observation.integer(4),
                               StoredRow{observation.text(5), observation.text(3), observation.text(6),
                                         observation.text(7), observation.text(8)}});
    return rows;
}

// Removes every entry up to lastPlace. A row changed after takeOutbox read it got a new, higher
// place, so it stays queued and its newer state goes out next time.
support::Result<void> Store::outboxDone(long long lastPlace)
{
    std::lock_guard lock(mutex_);
    if (!db_.isOpen())
        return support::failure("team outbox: the store is not open");
    Query remove(db_.handle(), "DELETE FROM team_outbox WHERE place <= ?1");
    if (remove.prepared != SQLITE_OK || sqlite3_step(remove.at(lastPlace).s) != SQLITE_DONE)
        return support::failure(why(db_.handle(), "cannot empty the queue"));
    return support::ok();
}

}  // namespace desk
