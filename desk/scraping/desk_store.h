#pragma once
// The desk's tables and runs kept in the store (desk/store/store.h, written
// through its journal, store_journal.h), for
// every front alike: install_product_tables opens it when the desk has a
// data directory, brings each platform's collection back into its table and
// from then on every row is committed before the table shows it; start_run
// and stop_run record the runs.
//
// When the store cannot be used (missing folder that cannot be made,
// read-only, another desk holds it, corrupt, newer schema, disk full during
// a run) the desk goes on in memory as before: each page's log says why once,
// and the front is told once through onProblem.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/run/run_outcome.h"
#include "desk/scraping/product_table.h"
#include "desk/store/store.h"
#include "desk/store/store_journal.h"

namespace desk {

struct DeskState;

class DeskStore : public std::enable_shared_from_this<DeskStore> {
public:
    // Opens <dir>/tarnwick.db and restores the collections into the desk's
    // tables (which must exist). Always returns an object; when the store is
    // unusable it runs in memory and problem() says why.
    static std::shared_ptr<DeskStore> open(DeskState& desk, const std::string& dir);
    ~DeskStore();

    // True while rows go to the store.
    bool active() const { return active_.load(); }
    StoreProblem problem() const;
    // The whole sentence the user is shown (GBK); empty while active.
    std::string problemText() const;
    // SQLite's or the system's words for the problem (UTF-8); may be empty.
    std::string problemDetail() const;
    // Called once, on any thread, when the store is not or no longer used;
    // at once if that is already so.
    void onProblem(std::function<void(const std::string& textGbk)> callback);
    // For reading history (null in memory). Safe from any thread.
    Store* store() { return store_.get(); }
    // Runs marked crashed at start.
    int crashedRuns() const { return crashedRuns_; }

    // Run history. beginRun makes the run the platform's active one (rows
    // its table gains are counted for it) and returns its id, 0 in memory.
    long long beginRun(Platform platform, RunKind kind, const std::string& target, long long resumedFrom = 0);
    // Ends the platform's active run, if any.
    void endActiveRun(Platform platform, RunEnd end);
    // Ends this run unless it already has an end.
    void endRun(long long runId, RunEnd end);
    // A page-by-page shop run has begun this page (1 = the first).
    void pageReached(Platform platform, long long page);
    // The risk meter's records: how far a run got (pages turned, responses
    // read; kept even when its last page is counted after its end, as when a
    // verification stopped it while that page's goods were being added), a
    // verification met after so much of the platform's active run (or
    // outside any run), the platform's newest verification passed.
    // They only queue, so they may be called under the flags' lock.
    void runProgress(long long runId, long long pages, long long responses);
    void verificationMet(Platform platform, long long pages, long long responses);
    void verificationCleared(Platform platform);
    // The page the platform's active run starts from: the page its resumed
    // run had reached, else 1.
    long long resumePage(Platform platform) const;
    long long activeRun(Platform platform) const;

    // Waits until everything handed over so far is committed and shown.
    void flush();
    // Ends every active run as closed (the desk is closing), commits what is
    // pending and stops writing. Safe to call twice.
    void close();

    // What the tables' journal hands over (under a table's lock).
    void added(Platform platform, std::uint64_t generation, std::size_t position, const ProductRow& row);
    void duplicate(Platform platform, const ProductRecord& record, const std::string& link);
    void cleared(Platform platform);

private:
    DeskStore(DeskState& desk);
    // generation: the table's, for rows added (see ProductTable::publish).
    void enqueue(StoreWrite write, std::uint64_t generation = 0);
    // The journal committed these writes: their rows are shown.
    void committed(const std::vector<StoreWrite>& writes, const std::vector<std::uint64_t>& generations);
    void giveUp(StoreProblem problem, const std::string& detail);

    void detachTables();

    DeskState& desk_;
    // The tables, kept here so the writer never outlives them.
    std::array<std::shared_ptr<ProductTable>, platform_count> tables_;
    std::unique_ptr<Store> store_;
    std::atomic<bool> active_{false};
    std::array<std::atomic<long long>, platform_count> activeRuns_{};
    std::array<std::atomic<long long>, platform_count> resumePages_{};
    int crashedRuns_ = 0;

    mutable std::mutex mutex_;
    bool closed_ = false;
    StoreProblem problem_ = StoreProblem::None;
    std::string problemText_;
    std::string problemDetail_;
    std::vector<std::function<void(const std::string&)>> problemCallbacks_;
    std::unique_ptr<StoreJournal> journal_;  // goes before store_
};

// The platform of a page as the store numbers it.
inline int store_platform(Platform p) { return static_cast<int>(p); }

// Creates the four tables of the desk where they are missing (start-up);
// with a data directory they come back from the store and keep going into it.
void install_product_tables(DeskState& desk);

// Opens the store of desk.dataDir into desk.store (install_product_tables
// does this when the data directory is set and the store is not open yet).
void open_desk_store(DeskState& desk);

// For fronts that start runs without start_run: mark a run begun (returns
// its id, 0 without a store) and ended. start_run and stop_run do this
// themselves.
long long store_run_started(DeskState& desk, Platform platform, RunKind kind, const std::string& target,
                            long long resumedFrom = 0);
void store_run_ended(DeskState& desk, Platform platform, RunEnd end);
// How the history records a run's outcome (verificationPending: one is
// pending as the run ends).
RunEnd stored_run_end(RunOutcome outcome, bool verificationPending = false);
// Before the process ends: active runs end as closed, pending rows are committed.
void close_desk_store(DeskState& desk);

// The search words in a result page's address (query keys "keyword", "q",
// "key", "keywords", "search_key"), percent-decoded and as GBK; empty when
// the address has none. A keyword run's target.
std::string keyword_in_address(std::string_view address);

// For shop runs that go page by page: the page to start from (1 unless the
// run continues one), and the page now begun.
long long run_resume_page(DeskState& desk, Platform platform);
void store_page_reached(DeskState& desk, Platform platform, long long page);

}  // namespace desk
