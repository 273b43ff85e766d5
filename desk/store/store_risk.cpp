// The risk meter's records: what each run turned and read, the
// verifications met, and the meter worked out from them.
#include <sqlite3.h>

#include <algorithm>

#include "desk/store/sqlite_statement.h"
#include "desk/store/store.h"

namespace desk {
namespace {

// Pages (or responses: column) a platform's runs turned since a
// verification: the rest of its own run, then every later run.
// `previous` holds (run id, count in run at it); no previous: everything.
constexpr const char* kSinceSql = R"sql(
SELECT
  coalesce((SELECT max(0, r.{col} - ?3) FROM runs r WHERE r.id = ?2), 0)
  + coalesce((SELECT sum(r.{col}) FROM runs r
              WHERE r.platform = ?1 AND (?4 IS NULL OR CAST(r.account AS BLOB) = ?4) AND r.id <> ?2 AND r.id <> ?6
                AND r.started_at >= coalesce((SELECT started_at FROM runs WHERE id = ?2), 0)
                AND (?2 = 0 OR r.id > ?2)), 0)
  + ?5
)sql";

// Fills each {col} in kSinceSql with column (5 is the length of "{col}"); the name goes into the
// SQL text unbound, and the callers pass fixed column names.
std::string sinceSql(const char* column)
{
    std::string sql = kSinceSql;
    for (std::size_t at; (at = sql.find("{col}")) != std::string::npos;)
        sql.replace(at, 5, column);
    return sql;
}

// An account's key, or NULL for every account of the platform.
void bindAccount(SqliteStatement& s, int index, const AccountScope& accounts)
{
    // An empty accounts.key() binds NULL, which turns every (?N IS NULL OR ...) account filter
    // off.
    if (const auto& key = accounts.key())
        s.bind(index, *key);
    else
        s.bindNull(index);
}

}  // namespace

support::Result<void> Store::runProgress(long long runId, long long pagesTurned, long long responsesRead)
{
    std::lock_guard lock(mutex_);
    return runProgressLocked(runId, pagesTurned, responsesRead);
}

// Locked variants expect mutex_ already held by the caller. Both counts replace the run's totals
// rather than add to them.
support::Result<void> Store::runProgressLocked(long long runId, long long pagesTurned, long long responsesRead)
{
    SqliteStatement s(db_, "UPDATE runs SET pages_turned = ?2, responses_read = ?3 WHERE id = ?1");
    s.bind(1, runId).bind(2, pagesTurned).bind(3, responsesRead);
    if (const int rc = s.run(); rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return support::ok();
}

std::string Store::runAccountLocked(long long runId)
{
    // Ids of 0 or below mean no run and skip the query; a missing row also gives an empty string.
    if (runId <= 0)
        return {};
    SqliteStatement s(db_, "SELECT account FROM runs WHERE id = ?1");
    s.bind(1, runId);
    return s.step() == SQLITE_ROW ? s.columnText(0) : std::string();
}

support::Result<long long> Store::recordVerification(int platform, const std::string& account, long long runId,
                                                     long long at, long long pagesInRun, long long responsesInRun)
{
    std::lock_guard lock(mutex_);
    return recordVerificationLocked(platform, account, runId, at, pagesInRun, responsesInRun);
}

// The previous verification is the platform's newest across every account; with none, all three
// previous values stay 0. The since counts are then stored beside the in-run counts.
support::Result<long long> Store::recordVerificationLocked(int platform, const std::string& account, long long runId,
                                                           long long at, long long pagesInRun, long long responsesInRun)
{
    long long previousRun = 0, previousPages = 0, previousResponses = 0;
    {
        // Ties on met_at go to the higher id, the later insert.
        SqliteStatement last(db_, "SELECT coalesce(run_id, 0), pages_in_run, responses_in_run FROM verifications "
                                  "WHERE platform = ?1 ORDER BY met_at DESC, id DESC LIMIT 1");
        last.bind(1, static_cast<long long>(platform));
        const int rc = last.step();
        if (rc == SQLITE_ROW) {
            previousRun = last.columnInt(0);
            previousPages = last.columnInt(1);
            previousResponses = last.columnInt(2);
        } else if (rc != SQLITE_DONE) {
            return support::failure(readError(rc));
        }
    }
    // Counts since the previous verification. Otherwise kSinceSql binds the platform (?1), the
    // previous run and its count there (?2, ?3), no account (?4), this run's count (?5) and this
    // run to exclude (?6). Example: previous in run 5 at 30 pages, run 5 ended at 50, run 6 turned
    // 40, now run 7 at 12 pages: 20 + 40 + 12 = 72.
    auto since = [&](const char* column, long long atPrevious, long long inRun) -> support::Result<long long> {
        // The previous one in this same run: only what this run did since.
        if (previousRun != 0 && previousRun == runId)
            return std::max(0LL, inRun - atPrevious);
        // With previousRun 0 the started_at bound falls to 0 and the id bound drops, so every
        // other run of the platform counts.
        SqliteStatement s(db_, sinceSql(column).c_str());
        s.bind(1, static_cast<long long>(platform)).bind(2, previousRun).bind(3, atPrevious).bindNull(4);
        s.bind(5, inRun).bind(6, runId);
        const int rc = s.step();
        if (rc != SQLITE_ROW)
            return support::failure(readError(rc));
        return s.columnInt(0);
    };
    const auto pages = since("pages_turned", previousPages, pagesInRun);
    const auto responses = since("responses_read", previousResponses, responsesInRun);
    // Both counts are computed before failing; the pages error is reported when both fail.
    if (!pages || !responses)
        return support::failure(!pages ? pages.error() : responses.error());
    SqliteStatement insert(db_, "INSERT INTO verifications(platform, account, run_id, met_at, pages_in_run, "
                                "responses_in_run, pages_since_previous, responses_since_previous) "
                                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.bind(1, static_cast<long long>(platform)).bind(2, account);
    // Without a run (id 0 or below) run_id is stored NULL, which later reads coalesce back to 0.
    if (runId > 0)
        insert.bind(3, runId);
    else
        insert.bindNull(3);
    insert.bind(4, at).bind(5, pagesInRun).bind(6, responsesInRun).bind(7, *pages).bind(8, *responses);
    if (const int rc = insert.run(); rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return db_.lastInsertId();
}

support::Result<void> Store::verificationCleared(long long id, long long at)
{
    std::lock_guard lock(mutex_);
    // Only the first clearing counts; a later call, or an unknown id, changes nothing and still
    // succeeds.
    SqliteStatement s(db_, "UPDATE verifications SET cleared_at = ?2 WHERE id = ?1 AND cleared_at IS NULL");
    s.bind(1, id).bind(2, at);
    if (const int rc = s.run(); rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return support::ok();
}

support::Result<void> Store::newestVerificationClearedLocked(int platform, long long at)
{
    // Clears the platform's highest-id uncleared verification; with none the subquery is NULL, no
    // row matches and the call succeeds.
    SqliteStatement s(db_, "UPDATE verifications SET cleared_at = ?2 WHERE id = (SELECT max(id) FROM verifications "
                           "WHERE platform = ?1 AND cleared_at IS NULL)");
    s.bind(1, static_cast<long long>(platform)).bind(2, at);
    if (const int rc = s.run(); rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return support::ok();
}

support::Result<std::vector<VerificationRecord>> Store::verifications(int platform, long long since)
{
    std::lock_guard lock(mutex_);
    // A negative platform lists every platform; NULL run and clearing times come back as 0.
    SqliteStatement s(db_, "SELECT id, platform, account, coalesce(run_id, 0), met_at, coalesce(cleared_at, 0), "
                           "pages_in_run, responses_in_run, pages_since_previous, responses_since_previous "
                           "FROM verifications WHERE (?1 < 0 OR platform = ?1) AND met_at >= ?2 ORDER BY met_at, id");
    s.bind(1, static_cast<long long>(platform)).bind(2, since);
    std::vector<VerificationRecord> list;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        VerificationRecord v;
        v.id = s.columnInt(0);
        v.platform = static_cast<int>(s.columnInt(1));
        v.account = s.columnText(2);
        v.runId = s.columnInt(3);
        v.metAt = s.columnInt(4);
        v.clearedAt = s.columnInt(5);
        v.pagesInRun = s.columnInt(6);
        v.responsesInRun = s.columnInt(7);
        v.pagesSincePrevious = s.columnInt(8);
        v.responsesSincePrevious = s.columnInt(9);
        list.push_back(std::move(v));
    }
    if (rc != SQLITE_DONE)
        return support::failure(readError(rc));
    return list;
}

support::Result<long long> Store::pagesTurnedSince(int platform, long long since)
{
    std::lock_guard lock(mutex_);
    // Counts every account of the platform; no matching run gives 0 through coalesce.
    SqliteStatement s(db_, "SELECT coalesce(sum(pages_turned), 0) FROM runs WHERE platform = ?1 AND started_at >= ?2");
    s.bind(1, static_cast<long long>(platform)).bind(2, since);
    if (const int rc = s.step(); rc != SQLITE_ROW)
        return support::failure(readError(rc));
    return static_cast<long long>(s.columnInt(0));
}

// Works out the meter over the window from now back by days, for one account or all of them, in
// four reads; each failing read returns its error and drops the partial meter.
support::Result<RiskMeter> Store::riskMeter(int platform, const AccountScope& accounts, long long now, int days)
{
    std::lock_guard lock(mutex_);
    RiskMeter m;
    m.platform = platform;
    // Times are in milliseconds: days 7 puts the window start 604,800,000 before now; both ends
    // are inclusive below.
    const long long since = now - static_cast<long long>(days) * 24 * 3600 * 1000;
    const long long p = platform;
    {
        SqliteStatement s(db_,
                          "SELECT count(*), coalesce(sum(pages_turned), 0) FROM runs "
                          "WHERE platform = ?1 AND (?2 IS NULL OR CAST(account AS BLOB) = ?2) AND started_at >= ?3 "
                          "AND started_at <= ?4");
        s.bind(1, p).bind(3, since).bind(4, now);
        bindAccount(s, 2, accounts);
        if (const int rc = s.step(); rc != SQLITE_ROW)
            return support::failure(readError(rc));
        m.runs = s.columnInt(0);
        m.pages = s.columnInt(1);
    }
    {
        SqliteStatement s(
            db_,
            "SELECT count(*) FROM verifications "
            "WHERE platform = ?1 AND (?2 IS NULL OR CAST(account AS BLOB) = ?2) AND met_at >= ?3 AND met_at <= ?4");
        s.bind(1, p).bind(3, since).bind(4, now);
        bindAccount(s, 2, accounts);
        if (const int rc = s.step(); rc != SQLITE_ROW)
            return support::failure(readError(rc));
        m.verifications = s.columnInt(0);
    }
    // With no verifications in the window pagesPerVerification keeps its default rather than
    // dividing by zero.
    if (m.verifications > 0)
        m.pagesPerVerification = static_cast<double>(m.pages) / static_cast<double>(m.verifications);
    {
        // Pages each run had turned at its first verification.
        SqliteStatement s(
            db_, "SELECT min(v.pages_in_run) FROM verifications v JOIN runs r ON r.id = v.run_id "
                 "WHERE v.platform = ?1 AND (?2 IS NULL OR CAST(v.account AS BLOB) = ?2) AND r.started_at >= ?3 "
                 "AND r.started_at <= ?4 GROUP BY v.run_id ORDER BY 1");
        // Verifications without a run drop out of the join, and runs are picked by start time, not
        // by when they were verified.
        s.bind(1, p).bind(3, since).bind(4, now);
        bindAccount(s, 2, accounts);
        std::vector<long long> firsts;
        int rc;
        while ((rc = s.step()) == SQLITE_ROW)
            firsts.push_back(s.columnInt(0));
        if (rc != SQLITE_DONE)
            return support::failure(readError(rc));
        if (!firsts.empty()) {
            const std::size_t n = firsts.size();
            // firsts is already sorted by ORDER BY 1, so the median is read by position: {10, 20,
            // 40} gives 20, {10, 20, 40, 80} gives (20 + 40) / 2 = 30.
            m.medianPagesBeforeFirst =
                n % 2 ? static_cast<double>(firsts[n / 2]) : (firsts[n / 2 - 1] + firsts[n / 2]) / 2.0;
        }
    }
    {
        // The newest verification at or before now, even one older than the window; with none,
        // lastRun and atLast stay 0 and every run counts.
        SqliteStatement last(db_, "SELECT met_at, coalesce(run_id, 0), pages_in_run FROM verifications "
                                  "WHERE platform = ?1 AND (?2 IS NULL OR CAST(account AS BLOB) = ?2) AND met_at <= ?3 "
                                  "ORDER BY met_at DESC, id DESC LIMIT 1");
        last.bind(1, p).bind(3, now);
        bindAccount(last, 2, accounts);
        long long lastRun = 0, atLast = 0;
        const int rc = last.step();
        if (rc == SQLITE_ROW) {
            m.lastAt = last.columnInt(0);
            lastRun = last.columnInt(1);
            atLast = last.columnInt(2);
        } else if (rc != SQLITE_DONE) {
            return support::failure(readError(rc));
        }
        SqliteStatement s(db_, sinceSql("pages_turned").c_str());
        // ?5 and ?6 are 0: nothing extra is added and no real run is excluded, so this reads the
        // pages turned since the last verification by the chosen accounts.
        s.bind(1, p).bind(2, lastRun).bind(3, atLast).bind(5, 0LL).bind(6, 0LL);
        bindAccount(s, 4, accounts);
        if (const int rc2 = s.step(); rc2 != SQLITE_ROW)
            return support::failure(readError(rc2));
        m.pagesSinceLast = s.columnInt(0);
    }
    return m;
}

}  // namespace desk
