// The watches of the store and the alerts they have sent.
#include <sqlite3.h>

#include "desk/store/sqlite_statement.h"
#include "desk/store/store.h"

namespace desk {
namespace {

// Packs a list into one text column, with a newline between items and none after the last:
// {"a","b"} gives "a\nb", and an empty list gives "".
std::string joinLines(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items) {
        if (!text.empty())
            text += '\n';
        text += item;
    }
    return text;
}

// Reverses joinLines: "a\nb" gives {"a","b"}, and an empty text gives an empty list because the
// loop never starts.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // When no newline is left, npos as the length takes the rest of the text.
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        // Steps past the newline. A text ending in '\n' then has start equal to size, so no empty
        // last item is added.
        start = end + 1;
    }
    return items;
}

// readWatch reads the row by index in this column order, so a column that is added or moved must
// change both. last_run and last_started are null until watchStarted sets them, and coalesce turns
// that null into 0.
constexpr const char* kColumns = "id, platform, kind, target, account, pages, delay_ms, schedule, rules, channels, "
                                 "paused, created_at, coalesce(last_run, 0), coalesce(last_started, 0), repeat_minutes";

// Builds a record from the current row of a statement that selected kColumns. rules and channels
// come back as lists through splitLines, and paused is true for any nonzero value.
WatchRecord readWatch(const SqliteStatement& s)
{
    WatchRecord w;
    w.id = s.columnInt(0);
    w.platform = static_cast<int>(s.columnInt(1));
    w.kind = static_cast<RunKind>(s.columnInt(2));
    w.target = s.columnText(3);
    w.account = s.columnText(4);
    w.pages = s.columnInt(5);
    w.delayMs = s.columnInt(6);
    w.schedule = s.columnText(7);
    w.rules = splitLines(s.columnText(8));
    w.channels = splitLines(s.columnText(9));
    w.paused = s.columnInt(10) != 0;
    w.createdAt = s.columnInt(11);
    w.lastRun = s.columnInt(12);
    w.lastStartedAt = s.columnInt(13);
    w.repeatMinutes = s.columnInt(14);
    return w;
}

}  // namespace

// Inserts a new watch and returns the id SQLite assigned to it. w.id, lastRun and lastStartedAt
// are not written, so a new watch starts with no run recorded. Every Store method here holds the
// same mutex until it returns, so lastInsertId reads the id of this insert.
support::Result<long long> Store::addWatch(const WatchRecord& w)
{
    std::lock_guard lock(mutex_);
    SqliteStatement s(
        db_, "INSERT INTO watches(platform, kind, target, account, pages, delay_ms, schedule, rules, "
             "channels, paused, created_at, repeat_minutes) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    s.bind(1, static_cast<long long>(w.platform)).bind(2, static_cast<long long>(w.kind)).bind(3, w.target);
    s.bind(4, w.account).bind(5, w.pages).bind(6, w.delayMs).bind(7, w.schedule).bind(8, joinLines(w.rules));
    s.bind(9, joinLines(w.channels)).bind(10, static_cast<long long>(w.paused)).bind(11, w.createdAt);
    s.bind(12, w.repeatMinutes);
    if (const int rc = s.run(); rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return db_.lastInsertId();
}

// Rewrites every editable column of the watch whose id is w.id and leaves created_at, last_run and
// last_started as they were. An UPDATE that matches no row still ends with SQLITE_DONE, so only
// the changes count can show that the id is missing, and that case is returned as a failure naming
// the id.
support::Result<void> Store::updateWatch(const WatchRecord& w)
{
    std::lock_guard lock(mutex_);
    SqliteStatement s(db_, "UPDATE watches SET platform=?2, kind=?3, target=?4, account=?5, pages=?6, delay_ms=?7, "
                           "schedule=?8, rules=?9, channels=?10, paused=?11, repeat_minutes=?12 WHERE id=?1");
    s.bind(1, w.id).bind(2, static_cast<long long>(w.platform)).bind(3, static_cast<long long>(w.kind));
    s.bind(4, w.target).bind(5, w.account).bind(6, w.pages).bind(7, w.delayMs).bind(8, w.schedule);
    s.bind(9, joinLines(w.rules)).bind(10, joinLines(w.channels)).bind(11, static_cast<long long>(w.paused));
    s.bind(12, w.repeatMinutes);
    if (const int rc = s.run(); rc != SQLITE_DONE)
        return support::failure(readError(rc));
    if (sqlite3_changes(db_.handle()) == 0)
        return support::failure("no watch " + std::to_string(w.id));
    return support::ok();
}

// Deletes the watch and then its alert history. The result is false when no watch had that id, but
// the alerts for the id are deleted either way.
support::Result<bool> Store::removeWatch(long long id)
{
    std::lock_guard lock(mutex_);
    SqliteStatement s(db_, "DELETE FROM watches WHERE id=?1");
    s.bind(1, id);
    if (const int rc = s.run(); rc != SQLITE_DONE)
        return support::failure(readError(rc));
    // The count is read before the second DELETE, which would replace it with the number of alerts
    // removed.
    const bool removed = sqlite3_changes(db_.handle()) > 0;
    SqliteStatement alerts(db_, "DELETE FROM alerts_sent WHERE watch_id=?1");
    alerts.bind(1, id);
    if (const int rc = alerts.run(); rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return removed;
}

// Returns all watches in id order. A step error part-way drops the rows already read and returns
// the failure.
support::Result<std::vector<WatchRecord>> Store::watches()
{
    std::lock_guard lock(mutex_);
    SqliteStatement s(db_, (std::string("SELECT ") + kColumns + " FROM watches ORDER BY id").c_str());
    std::vector<WatchRecord> list;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        list.push_back(readWatch(s));
    if (rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return list;
}

// Returns one watch by id. An empty optional means no row matched, which is not an error.
support::Result<std::optional<WatchRecord>> Store::watch(long long id)
{
    std::lock_guard lock(mutex_);
    SqliteStatement s(db_, (std::string("SELECT ") + kColumns + " FROM watches WHERE id=?1").c_str());
    s.bind(1, id);
    const int rc = s.step();
    if (rc == SQLITE_ROW)
        return std::optional<WatchRecord>(readWatch(s));
    if (rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return std::optional<WatchRecord>();
}

// Records which run a watch last started and when it started. An unknown id updates nothing and
// still succeeds.
support::Result<void> Store::watchStarted(long long id, long long runId, long long at)
{
    std::lock_guard lock(mutex_);
    SqliteStatement s(db_, "UPDATE watches SET last_run=?2, last_started=?3 WHERE id=?1");
    s.bind(1, id).bind(2, runId).bind(3, at);
    if (const int rc = s.run(); rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return support::ok();
}

// Tags a run with the watch that started it. As in watchStarted, an unknown run id is not
// reported.
support::Result<void> Store::runOfWatch(long long runId, long long watchId)
{
    std::lock_guard lock(mutex_);
    SqliteStatement s(db_, "UPDATE runs SET watch_id=?2 WHERE id=?1");
    s.bind(1, runId).bind(2, watchId);
    if (const int rc = s.run(); rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return support::ok();
}

// Returns true only when this call added the alert row. First, this watch's rows sent at or before
// now - windowMs are dropped: with now 1,000,000 and windowMs 60,000, anything sent at 940,000 or
// earlier is forgotten and can be claimed again. INSERT OR IGNORE then adds nothing when a
// constraint of alerts_sent rejects the row, and in that case sqlite3_changes reports 0.
support::Result<bool> Store::claimAlert(long long watchId, const std::string& fingerprint, long long now,
                                        long long windowMs)
{
    std::lock_guard lock(mutex_);
    // Only this watch's: another watch may keep its alerts longer.
    SqliteStatement old(db_, "DELETE FROM alerts_sent WHERE watch_id=?2 AND sent_at <= ?1");
    old.bind(1, now - windowMs).bind(2, watchId);
    if (const int rc = old.run(); rc != SQLITE_DONE)
        return support::failure(readError(rc));
    SqliteStatement claim(db_, "INSERT OR IGNORE INTO alerts_sent(watch_id, fingerprint, sent_at) VALUES(?1, ?2, ?3)");
    claim.bind(1, watchId).bind(2, fingerprint).bind(3, now);
    if (const int rc = claim.run(); rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return sqlite3_changes(db_.handle()) > 0;
}

}  // namespace desk
