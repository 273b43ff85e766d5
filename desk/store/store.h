#pragma once
// The desk's store: one SQLite file that keeps each platform's current
// collection (the rows its table shows, in order), every run with how it
// ended, every product link with its first and last sighting and an
// observation whenever its title, price, sales or shop id changed, and what
// each run met. Texts are UTF-8 bytes, stored and returned unchanged (a file
// of schema 2 or older held GBK and is converted once when it is opened).
//
// One connection, held exclusively: a second desk on the same file is told
// the store is in use. Every call is safe from any thread (one lock).
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/result.h"
#include "desk/store/sqlite_db.h"
#include "support/result.h"
#include "desk/store/sqlite_statement.h"

namespace desk {

// Why the store is not (or no longer) used.
enum class StoreProblem { None, CannotCreate, ReadOnly, Locked, Corrupt, NewerSchema, DiskFull, Failed };

enum class RunKind { Keyword = 0, Shop = 1 };
// How a run ended; Running while it has no end. Stored as these numbers:
// a new end is appended, never renumbered.
enum class RunEnd {
    Running = 0,
    Finished = 1,
    Stopped = 2,       // the stop button, a signal
    Verification = 3,  // a verification page was pending when it ended
    Closed = 4,        // the desk was closed during it
    Crashed = 5,       // found without an end when the store was next opened
    Empty = 6,         // reached its end without reading a product
    Short = 7,         // reached its end with less than the platform stated
    Login = 8,         // the platform asked to log in
    TimeLimit = 9,     // its time limit ran out
    Failed = 10,       // the browser or the platform was lost, or the target not found
    Budget = 11,       // the platform's daily page budget was spent (continued like a stopped run)
};
inline constexpr int run_end_last = static_cast<int>(RunEnd::Budget);

// The end's stable name, the same in the history window, the team's ledger,
// alerts and `Quillan run`'s summary: "running", "finished", "empty",
// "short", "verification", "login", "stopped", "timeout", "desk-closed",
// "crashed", "failed", "budget".
const char* run_end_name(RunEnd end);

struct StoredRow {
    std::string title, link, price, sales, shopId;
    bool operator==(const StoredRow&) const = default;
};

// Whose runs a read takes: one account's, by its key in the account book (its
// folder; "" for the platform's default account), or every account's.
class AccountScope {
public:
    static AccountScope every() { return AccountScope(); }
    static AccountScope only(std::string key)
    {
        AccountScope scope;
        scope.key_ = std::move(key);
        return scope;
    }
    // The account's key; none for every account.
    const std::optional<std::string>& key() const { return key_; }

private:
    AccountScope() = default;
    std::optional<std::string> key_;
};

struct RunRecord {
    long long id = 0;
    int platform = 0;
    RunKind kind = RunKind::Keyword;
    std::string target;
    long long startedAt = 0;  // ms since the epoch, UTC
    long long endedAt = 0;    // 0 while running
    RunEnd end = RunEnd::Running;
    long long rowsAdded = 0;
    long long duplicates = 0;
    long long pageReached = 0;  // shop runs that go page by page: the last page begun
    long long resumedFrom = 0;  // the run this one continues, or 0
    // The account the run used: its key in the account book (the account's
    // folder; "" for the platform's default account, and for runs older
    // than accounts).
    std::string account;
};

// A product as one run met it (its last values in that run).
struct RunItem {
    StoredRow row;
    bool added = false;  // added to the collection (else a duplicate there)
};

struct Observation {
    long long seenAt = 0;
    long long runId = 0;
    std::string title, price, sales, shopId;
};

// A watch: a target run on a schedule, with the rules and channels of its
// alerts (desk/watch). Channel addresses hold tokens and secrets.
struct WatchRecord {
    long long id = 0;
    int platform = 0;
    RunKind kind = RunKind::Shop;
    std::string target;
    std::string account;    // empty: the platform's current account
    long long pages = 0;    // page limit; 0 for none
    long long delayMs = 0;  // 0: the page's delay
    std::string schedule;   // the schedule's stored form
    std::vector<std::string> rules;
    std::vector<std::string> channels;
    bool paused = false;
    long long repeatMinutes = 60;  // the same alert is not sent again within it; 0 sends every one
    long long createdAt = 0;       // ms since the epoch
    long long lastRun = 0;         // the run it last started, 0 before the first
    long long lastStartedAt = 0;   // ms since the epoch
    bool operator==(const WatchRecord&) const = default;
};

// A verification a run met, for the risk meter (desk/store/store_risk.cpp).
struct VerificationRecord {
    long long id = 0;
    int platform = 0;
    std::string account;
    long long runId = 0;
    long long metAt = 0;                                           // ms since the epoch
    long long clearedAt = 0;                                       // when the platform's data flowed again; 0 while not
    long long pagesInRun = 0, responsesInRun = 0;                  // since the run started
    long long pagesSincePrevious = 0, responsesSincePrevious = 0;  // since the platform's previous one
};

// The meter of one platform over a span of days.
struct RiskMeter {
    int platform = 0;
    long long runs = 0;           // runs started in the span
    long long pages = 0;          // pages they turned
    long long verifications = 0;  // verifications met in the span
    // None when none was met; 0 is a figure (met before a page was turned).
    std::optional<double> pagesPerVerification;
    std::optional<double> medianPagesBeforeFirst;  // over the runs that met one
    long long lastAt = 0;                          // the last verification ever (ms), 0 for none
    long long pagesSinceLast = 0;                  // pages turned since it (all pages when none)
};

// What the team outbox hands the pusher (desk/store/store_outbox.cpp).
struct OutboxItem {
    long long runId = 0;
    int platform = 0;
    StoredRow row;
    bool added = false;
};
// An observation as the team sees it: a product's first sighting is keyed
// minus the product's id, whether the store holds it in the product's row
// or (once the product changed) as an observation.
struct OutboxSighting {
    long long key = 0;
    long long runId = 0;
    int platform = 0;
    long long seenAt = 0;
    StoredRow row;
};
struct OutboxRows {
    std::vector<RunRecord> runs;
    std::vector<OutboxItem> items;
    std::vector<OutboxSighting> sightings;
    long long lastPlace = 0;  // the queue's last place taken
    long long entries = 0;    // how many places were taken
};

struct ProductChange {
    enum class Kind { New, Gone, PriceChanged, SalesChanged };
    Kind kind;
    std::string link, title;
    std::string oldValue, newValue;  // price or sales; empty for New and Gone
};

// One change to make lasting; a batch of them is one transaction.
struct StoreWrite {
    enum class Kind {
        Added,
        Seen,
        Cleared,
        RunEnded,
        PageReached,
        Progress,             // the run's pages turned (page) and responses read so far
        VerificationMet,      // met now by the run, after `page` pages and `responses` responses of it
        VerificationCleared,  // the platform's newest open verification was passed
    };
    Kind kind = Kind::Added;
    int platform = 0;
    long long position = 0;         // Added: the row's position in the collection
    bool collect = true;            // Added: kept in the collection too (else only in the history)
    long long runId = 0;            // the run that met the product, or 0
    long long at = 0;               // ms since the epoch
    StoredRow row;                  // Added and Seen
    RunEnd end = RunEnd::Finished;  // RunEnded
    long long page = 0;             // PageReached; Progress and VerificationMet: pages turned
    long long responses = 0;        // Progress and VerificationMet: responses read
};

class Store {
public:
    static constexpr int schema_version = 5;
    static constexpr const char* file_name = "tarnwick.db";

    struct Opened {
        std::unique_ptr<Store> store;  // null when the store cannot be used
        StoreProblem problem = StoreProblem::None;
        std::string detail;   // SQLite's or the system's words
        int crashedRuns = 0;  // runs found without an end, now marked crashed
    };
    // Opens or creates the file (creating its folder), migrates the schema
    // forward and marks runs left without an end as crashed. Never throws.
    static Opened open(const std::string& path);

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The platform's current collection, in order.
    std::vector<StoredRow> collection(int platform);
    // The same row by row (each may be moved from); returns how many rows.
    std::size_t collection(int platform, const std::function<void(StoredRow&)>& each);
    std::size_t collectionSize(int platform);

    // Records the start of a run and returns its id (0 on failure).
    long long beginRun(int platform, RunKind kind, const std::string& target, long long at, long long resumedFrom = 0,
                       const std::string& account = {});
    // Makes a batch lasting in one transaction. False (and nothing written)
    // on failure; problem() then says why.
    bool apply(const std::vector<StoreWrite>& writes);

    // The history. Each read gives the whole answer or the error that broke
    // it off (a damaged file, an I/O error), never part of a list.
    // Runs, newest first; platform < 0 for all, target empty for all.
    support::Result<std::vector<RunRecord>> runs(int platform = -1, const std::string& target = {},
                                                 const AccountScope& accounts = AccountScope::every());
    support::Result<std::optional<RunRecord>> run(long long id);
    // The last run of this platform, kind and target, if any.
    support::Result<std::optional<RunRecord>> lastRun(int platform, RunKind kind, const std::string& target);
    // What a run met, in the order it first met each product.
    support::Result<std::vector<RunItem>> runItems(long long runId);
    support::Result<std::vector<Observation>> observations(int platform, const std::string& link);
    // From the older run to the newer (each taken with the runs it resumed):
    // products new, gone, with their price changed, with their sales changed.
    support::Result<std::vector<ProductChange>> changes(long long olderRun, long long newerRun);

    // Watches (desk/store/store_watches.cpp).
    support::Result<long long> addWatch(const WatchRecord& watch);
    // Changes everything but its id, creation and last run.
    support::Result<void> updateWatch(const WatchRecord& watch);
    // An account of the platform was renamed: the watches naming it name it
    // anew, and with the team outbox on its runs go out again under the new
    // name (`folder` is its key). Returns how many watches changed.
    support::Result<long long> accountRenamed(int platform, const std::string& folder, const std::string& from,
                                              const std::string& to);
    // False when there was no such watch. Its runs stay in the history.
    support::Result<bool> removeWatch(long long id);
    support::Result<std::vector<WatchRecord>> watches();
    support::Result<std::optional<WatchRecord>> watch(long long id);
    support::Result<void> watchStarted(long long id, long long runId, long long at);
    // Marks the run as one of the watch's (the history tells them from runs started by hand).
    support::Result<void> runOfWatch(long long runId, long long watchId);
    // True and recorded when this alert of the watch was not sent within
    // `windowMs` before `now`; false when it was (a repeat to drop). Each
    // watch has its own window: only this watch's older alerts expire.
    support::Result<bool> claimAlert(long long watchId, const std::string& fingerprint, long long now,
                                     long long windowMs);

    // The risk meter (desk/store/store_risk.cpp). What a run has turned and
    // read so far (a run's running totals, written as it goes).
    support::Result<void> runProgress(long long runId, long long pagesTurned, long long responsesRead);
    // Records a verification met now; the counts since the platform's
    // previous one are worked out here. Returns its id.
    support::Result<long long> recordVerification(int platform, const std::string& account, long long runId,
                                                  long long at, long long pagesInRun, long long responsesInRun);
    support::Result<void> verificationCleared(long long id, long long at);
    support::Result<std::vector<VerificationRecord>> verifications(int platform, long long since);
    // The meter of a platform's runs of those accounts over the days up to `now`.
    support::Result<RiskMeter> riskMeter(int platform, const AccountScope& accounts, long long now, int days);
    // Pages the platform's runs started since `since` (ms) turned: a daily page budget's count.
    support::Result<long long> pagesTurnedSince(int platform, long long since);

    // The team outbox: with it on, every run, run row, product sighting and
    // observation is queued in the transaction that writes it; off, the
    // store writes as it does alone (what is queued stays).
    support::Result<void> setOutbox(bool on);
    support::Result<long long> outboxPending();
    // Up to `limit` places from the front of the queue, as the rows stand now.
    support::Result<OutboxRows> takeOutbox(std::size_t limit);
    // Removes the places taken; a row changed after it was taken has been
    // queued again at a later place and stays.
    support::Result<void> outboxDone(long long lastPlace);

    StoreProblem problem() const;
    std::string detail() const;

    // Once the collections are read back: a page cache big enough for the
    // products' and links' indexes, so adding rows seldom reads the file.
    // (Kept small until then: a large cache costs more at start than the
    // restore gains.)
    void prepareForWriting();

    // Copies everything committed from the journal into the file and empties
    // the journal, so the file alone holds it all (a copy of it, say).
    void checkpoint();

    // Tests: caps the file's size in pages, so writes fail as on a full disk.
    void limitPages(long long pages);
    // Tests: drops the pages the connection keeps in memory, so the next
    // reads come from the file.
    void releaseCache();

private:
    Store() = default;
    StoreProblem openFile(const std::string& path, std::string& detail, int& crashed);
    bool applyLocked(const std::vector<StoreWrite>& writes);
    support::Result<void> runProgressLocked(long long runId, long long pagesTurned, long long responsesRead);
    support::Result<long long> recordVerificationLocked(int platform, const std::string& account, long long runId,
                                                        long long at, long long pagesInRun, long long responsesInRun);
    support::Result<void> newestVerificationClearedLocked(int platform, long long at);
    // The account a run used ("" for none found).
    std::string runAccountLocked(long long runId);
    // The product's id, inserted or touched (kTouched for a product touched
    // when needId is false), 0 on failure; fresh: most likely new.
    static constexpr long long kTouched = -1;
    long long upsertProduct(int platform, const StoredRow& row, long long runId, long long at, bool fresh, bool needId);
    // The run and the runs it continued, oldest first; the result code of the lookup.
    int runChain(long long id, std::vector<long long>& chain);
    // Why a read stopped with rc (SQLite's words).
    std::string readError(int rc) const;
    void fail(int rc);

    mutable std::mutex mutex_;
    SqliteDb db_;
    StoreProblem problem_ = StoreProblem::None;
    std::string detail_;
    SqliteStatement findProduct_, insertProduct_, touchProduct_, insertCollection_, clearCollection_, upsertRunItem_,
        countRun_, endRun_, pageReached_, insertRun_;
};

// The problem's plain words for the user (GBK).
std::string store_problem_text(StoreProblem problem);

}  // namespace desk
