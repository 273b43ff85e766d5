/*
 * Keeps the desk's product tables and run history in a persistent Store written through a
 * StoreJournal. open restores each platform's saved collection into its table, then hands every
 * table a JournalLink so rows added, duplicates seen and clears become StoreWrite records passed
 * to enqueue. The journal reports commits through committed, which lets the tables show the rows,
 * and failures through giveUp. Run events are queued the same way, with each platform's active run
 * id and resume page kept in atomics. After giveUp or close, writes are dropped and the tables are
 * detached so rows live only in memory. The free functions forward to desk.store when there is
 * one.
 */
#include "desk/scraping/desk_store.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <map>

#include "desk/core/activity_log.h"
#include "desk/core/desk_state.h"
#include "support/text.h"

namespace desk {

namespace {

long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A write about one run, stamped now.
StoreWrite runWrite(StoreWrite::Kind kind, long long runId)
{
    StoreWrite w;
    w.kind = kind;
    w.runId = runId;
    w.at = nowMs();
    return w;
}

// Cells 1 to 5 in the order title, link, price, sales, shop id; restoring at 331 rebuilds the row
// in that order with an empty cell 0.
StoredRow storedRow(const ProductRow& row) { return {row[1], row[2], row[3], row[4], row[5]}; }

// What a table holds: a weak link, so the store and the tables do not keep
// each other alive.
class JournalLink : public TableJournal {
public:
    // Forwards only while the store is alive; calls that arrive after it is destroyed are dropped.
    explicit JournalLink(std::weak_ptr<DeskStore> store) : store_(std::move(store)) {}
    void added(Platform platform, std::uint64_t generation, std::size_t position, const ProductRow& row) override
    {
        if (auto s = store_.lock())
            s->added(platform, generation, position, row);
    }
    void duplicate(Platform platform, const ProductRecord& record, const std::string& link) override
    {
        if (auto s = store_.lock())
            s->duplicate(platform, record, link);
    }
    void cleared(Platform platform) override
    {
        if (auto s = store_.lock())
            s->cleared(platform);
    }

private:
    std::weak_ptr<DeskStore> store_;
};

}  // namespace

// Copies the tables present now, indexed by platform; a table created later is never journalled or
// published by this object.
DeskStore::DeskStore(DeskState& desk) : desk_(desk)
{
    for (auto& platform : desk.platforms)
        tables_[static_cast<int>(platform.platform)] = platform.table;
}

DeskStore::~DeskStore()
{
    // The journal commits what it holds and stops before the store goes.
    // Its writer may call back into this object (giving the store up) until
    // it has ended, so it ends before the pointer changes.
    if (journal_)
        journal_->stop();
    journal_.reset();
    // The weak links would already fail to lock here, since the store's reference count has
    // reached zero.
    detachTables();
}

void DeskStore::detachTables()
{
    // Rows held back for their commit are shown now: they stay in memory.
    for (auto& table : tables_)
        if (table)
            table->setJournal(nullptr);
}

std::shared_ptr<DeskStore> DeskStore::open(DeskState& desk, const std::string& dir)
{
    // Built with new because the constructor is private to make_shared.
    std::shared_ptr<DeskStore> self(new DeskStore(desk));
    const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + Store::file_name;
    Store::Opened opened = Store::open(path);
    if (opened.store) {
        // Each table gets its collection back before anything is journalled.
        std::array<std::vector<ProductRow>, platform_count> restored;
        // Every collection is read before any table is touched, so a read that ends in a problem
        // leaves all tables as they were.
        for (auto& platform : desk.platforms) {
            const int p = store_platform(platform.platform);
            auto& rows = restored[static_cast<int>(platform.platform)];
            rows.reserve(opened.store->collectionSize(p));
            opened.store->collection(p, [&rows](StoredRow& r) {
                rows.push_back(ProductRow{std::string(), std::move(r.title), std::move(r.link), std::move(r.price),
                                          std::move(r.sales), std::move(r.shopId)});
            });
        }
        if (opened.store->problem() != StoreProblem::None) {
            opened.problem = opened.store->problem();
            opened.detail = opened.store->detail();
            opened.store.reset();
        } else {
            // Collections are put back only when desk.storeCollections is set; otherwise the
            // tables start from what they hold.
            for (auto& platform : desk.platforms)
                if (platform.table && desk.storeCollections)
                    platform.table->restore(std::move(restored[static_cast<int>(platform.platform)]));
        }
    }
    // open always returns an object; giveUp here finds no journal and runs with active_ still
    // false.
    if (!opened.store) {
        self->giveUp(opened.problem, opened.detail);
        return self;
    }
    self->store_ = std::move(opened.store);
    self->store_->prepareForWriting();
    self->crashedRuns_ = opened.crashedRuns;
    self->active_.store(true);
    self->journal_ = std::make_unique<StoreJournal>(
        *self->store_,
        [raw = self.get()](const std::vector<StoreWrite>& writes, const std::vector<std::uint64_t>& generations) {
            raw->committed(writes, generations);
        },
        [raw = self.get()](StoreProblem problem, const std::string& detail) { raw->giveUp(problem, detail); });
    // Tables receive the link only after the journal exists, so their first writes find it.
    auto link = std::make_shared<JournalLink>(self);
    for (auto& table : self->tables_)
        if (table)
            table->setJournal(link);
    // A front with a Qt event loop closes the store as it quits: its runs
    // end as "desk closed" and nothing pending is lost.
    if (auto* app = QCoreApplication::instance()) {
        std::weak_ptr<DeskStore> weak = self;
        // Captures a weak pointer so the connection does not keep the store alive; a store already
        // destroyed is skipped.
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [weak] {
            if (auto store = weak.lock())
                store->close();
        });
    }
    return self;
}

StoreProblem DeskStore::problem() const
{
    std::lock_guard lock(mutex_);
    return problem_;
}

std::string DeskStore::problemText() const
{
    std::lock_guard lock(mutex_);
    return problemText_;
}

std::string DeskStore::problemDetail() const
{
    std::lock_guard lock(mutex_);
    return problemDetail_;
}

// The callback is called outside the lock, so it may call problem() or problemText() without
// deadlocking on the non-recursive mutex.
void DeskStore::onProblem(std::function<void(const std::string&)> callback)
{
    std::unique_lock lock(mutex_);
    if (problem_ != StoreProblem::None) {
        const std::string text = problemText_;
        lock.unlock();
        callback(text);
        return;
    }
    problemCallbacks_.push_back(std::move(callback));
}

void DeskStore::giveUp(StoreProblem problem, const std::string& detail)
{
    std::vector<std::function<void(const std::string&)>> callbacks;
    std::string text;
    {
        std::lock_guard lock(mutex_);
        // Only the first call acts: the text, logs and callbacks happen once.
        if (problem_ != StoreProblem::None)
            return;
        // problem_ never stays None after giving up, so later problem() and enqueue checks see the
        // store as unused.
        problem_ = problem == StoreProblem::None ? StoreProblem::Failed : problem;
        text = support::toGbk("数据库未启用，本次采集的数据只保存在内存中：") + store_problem_text(problem_);
        if (!detail.empty())
            text += " (" + detail + ")";
        problemText_ = text;
        problemDetail_ = detail;
        // Swapping takes the waiting callbacks out, so each is called at most once and later
        // onProblem calls run theirs immediately.
        callbacks.swap(problemCallbacks_);
        if (journal_)
            journal_->refuse(true);
    }
    // Zeroed ids make activeRun return 0 and resumePage return 1 from now on.
    for (auto& a : activeRuns_)
        a.store(0);
    detachTables();
    for (auto& platform : desk_.platforms)
        log_line(platform.page, text);
    for (auto& callback : callbacks)
        callback(text);
    // Last: whoever waits for the store to be given up finds it all done.
    {
        std::lock_guard lock(mutex_);
        active_.store(false);
    }
    if (journal_)
        journal_->release();
}

long long DeskStore::beginRun(Platform platform, RunKind kind, const std::string& target, long long resumedFrom)
{
    if (!active_.load())
        return 0;
    // Rows still queued belong to the previous run; its end goes first.
    endActiveRun(platform, RunEnd::Stopped);
    // The page's fields are GBK; the store keeps UTF-8.
    const long long id = store_->beginRun(store_platform(platform), kind, support::toUtf8(target), nowMs(), resumedFrom,
                                          desk_.of(platform).account().folder);  // the account whose browser runs it
    // A zero id means the store failed to record the run, which gives the store up.
    if (!id) {
        giveUp(store_->problem(), store_->detail());
        return 0;
    }
    long long page = 1;
    // Resumes from the page the earlier run reached, at least 1: reached 7 gives 7, reached 0
    // gives 1; a failed read is logged and a run not found keeps 1.
    if (resumedFrom > 0) {
        const auto previous = store_->run(resumedFrom);
        if (!previous)
            log_line(desk_.of(platform).page,
                     support::toGbk("读取历史失败：" + previous.error() + "，从第1页开始采集"));
        else if (*previous)
            page = std::max(1LL, (*previous)->pageReached);
    }
    // The page is stored before the id, so resumePage, which checks the id first, does not pair
    // the new run with an older page.
    resumePages_[static_cast<int>(platform)].store(page);
    activeRuns_[static_cast<int>(platform)].store(id);
    return id;
}

void DeskStore::endActiveRun(Platform platform, RunEnd end)
{
    // exchange lets only one caller receive the id, so a run is ended once even when two threads
    // end it together.
    const long long id = activeRuns_[static_cast<int>(platform)].exchange(0);
    if (id)
        endRun(id, end);
}

void DeskStore::endRun(long long runId, RunEnd end)
{
    if (!runId)
        return;
    // Clears the id from whichever platform holds it; compare_exchange leaves any other run's id
    // untouched.
    for (auto& a : activeRuns_) {
        long long expected = runId;
        a.compare_exchange_strong(expected, 0);
    }
    StoreWrite w = runWrite(StoreWrite::Kind::RunEnded, runId);
    w.end = end;
    enqueue(std::move(w));
}

void DeskStore::pageReached(Platform platform, long long page)
{
    const long long id = activeRun(platform);
    if (!id)
        return;
    StoreWrite w = runWrite(StoreWrite::Kind::PageReached, id);
    w.page = page;
    enqueue(std::move(w));
}

void DeskStore::runProgress(long long runId, long long pages, long long responses)
{
    if (!runId)
        return;
    StoreWrite w = runWrite(StoreWrite::Kind::Progress, runId);
    w.page = pages;
    w.responses = responses;
    enqueue(std::move(w));
}

void DeskStore::verificationMet(Platform platform, long long pages, long long responses)
{
    // The run id is 0 when no run is active, and the write still goes into the queue with its
    // platform.
    StoreWrite w = runWrite(StoreWrite::Kind::VerificationMet, activeRun(platform));
    w.platform = store_platform(platform);
    w.page = pages;
    w.responses = responses;
    enqueue(std::move(w));
}

void DeskStore::verificationCleared(Platform platform)
{
    StoreWrite w = runWrite(StoreWrite::Kind::VerificationCleared, 0);
    w.platform = store_platform(platform);
    enqueue(std::move(w));
}

long long DeskStore::resumePage(Platform platform) const
{
    // Without an active run the answer is 1; the max guards the default value 0.
    return activeRun(platform) ? std::max(1LL, resumePages_[static_cast<int>(platform)].load()) : 1;
}

long long DeskStore::activeRun(Platform platform) const { return activeRuns_[static_cast<int>(platform)].load(); }

void DeskStore::added(Platform platform, std::uint64_t generation, std::size_t position, const ProductRow& row)
{
    StoreWrite w;
    w.kind = StoreWrite::Kind::Added;
    w.platform = store_platform(platform);
    w.position = static_cast<long long>(position);
    w.collect = desk_.storeCollections;
    w.runId = activeRun(platform);
    w.at = nowMs();
    w.row = storedRow(row);
    // The generation travels with the write so committed can publish up to it.
    enqueue(std::move(w), generation);
}

void DeskStore::duplicate(Platform platform, const ProductRecord& record, const std::string& link)
{
    StoreWrite w;
    w.kind = StoreWrite::Kind::Seen;
    w.platform = store_platform(platform);
    w.runId = activeRun(platform);
    w.at = nowMs();
    w.row = {record.title, link, record.price, record.sales, record.shopId};
    enqueue(std::move(w));
}

void DeskStore::cleared(Platform platform)
{
    StoreWrite w;
    w.kind = StoreWrite::Kind::Cleared;
    w.platform = store_platform(platform);
    w.at = nowMs();
    enqueue(std::move(w));
}

void DeskStore::enqueue(StoreWrite write, std::uint64_t generation)
{
    {
        std::lock_guard lock(mutex_);
        // Writes are dropped silently before open finishes, after close and after giveUp.
        if (!active_.load() || closed_ || problem_ != StoreProblem::None || !journal_)
            return;
    }
    // Refused there too once the store is closed or given up meanwhile.
    journal_->write(std::move(write), generation);
}

void DeskStore::committed(const std::vector<StoreWrite>& writes, const std::vector<std::uint64_t>& generations)
{
    // Per platform, the last Added write in the batch order decides what is shown: positions 10
    // and 11 at generation 5 give publish(5, 12), the count of rows up to and including position
    // 11.
    std::map<int, std::pair<std::uint64_t, std::size_t>> shown;
    for (std::size_t i = 0; i < writes.size(); ++i)
        if (writes[i].kind == StoreWrite::Kind::Added)
            shown[writes[i].platform] = {generations[i], static_cast<std::size_t>(writes[i].position) + 1};
    for (const auto& [platform, upTo] : shown)
        if (auto& table = tables_[platform])
            table->publish(upTo.first, upTo.second);
}

void DeskStore::flush()
{
    if (journal_ && active_.load())
        journal_->flush();
}

void DeskStore::close()
{
    // Runs are ended and flushed before closing so their ends are committed; a second call finds
    // no active run and skips the checkpoint, because closed_ is already set.
    if (active_.load()) {
        for (const auto& info : platform_infos())
            endActiveRun(info.platform, RunEnd::Closed);
        flush();
    }
    bool wasOpen;
    {
        std::lock_guard lock(mutex_);
        wasOpen = !closed_;
        closed_ = true;
    }
    if (journal_)
        journal_->refuse(false);
    detachTables();
    // The desk may end without closing the file: what the journal holds goes
    // into the file now, so the file alone is complete.
    if (wasOpen && active_.load())
        store_->checkpoint();
}

void install_product_tables(DeskState& desk)
{
    // Tables are created before the store opens, because the constructor copies the tables present
    // at that moment.
    for (auto& platform : desk.platforms)
        if (!platform.table)
            platform.table = std::make_shared<ProductTable>(platform.platform);
    // With a data directory the tables come back from the store and keep
    // going into it.
    if (!desk.dataDir.empty())
        open_desk_store(desk);
}

void open_desk_store(DeskState& desk)
{
    // desk.store is set even when the store is unusable, so a failed open is not retried.
    if (!desk.store)
        desk.store = DeskStore::open(desk, desk.dataDir);
}

long long store_run_started(DeskState& desk, Platform platform, RunKind kind, const std::string& target,
                            long long resumedFrom)
{
    return desk.store ? desk.store->beginRun(platform, kind, target, resumedFrom) : 0;
}

// How the history records an end. A stop or a time limit records a
// verification when one is pending, whatever stopped the run: that is what
// the run waits for.
RunEnd stored_run_end(RunOutcome outcome, bool verificationPending)
{
    // The four failure outcomes all record as Failed; a stop with a verification pending records
    // Verification.
    switch (outcome) {
    case RunOutcome::Finished: return RunEnd::Finished;
    case RunOutcome::Empty: return RunEnd::Empty;
    case RunOutcome::Short: return RunEnd::Short;
    case RunOutcome::Verification: return RunEnd::Verification;
    case RunOutcome::LoginRequired: return RunEnd::Login;
    case RunOutcome::DeskClosed: return RunEnd::Closed;
    case RunOutcome::ShopNotFound:
    case RunOutcome::BrowserLost:
    case RunOutcome::BrowserFailed:
    case RunOutcome::Unreachable: return RunEnd::Failed;
    case RunOutcome::TimeLimit: return verificationPending ? RunEnd::Verification : RunEnd::TimeLimit;
    case RunOutcome::Budget: return RunEnd::Budget;
    case RunOutcome::Stopped: break;
    }
    return verificationPending ? RunEnd::Verification : RunEnd::Stopped;
}

void store_run_ended(DeskState& desk, Platform platform, RunEnd end)
{
    if (desk.store)
        desk.store->endActiveRun(platform, end);
}

void close_desk_store(DeskState& desk)
{
    if (desk.store)
        desk.store->close();
}

std::string keyword_in_address(std::string_view address)
{
    const std::size_t query = address.find('?');
    if (query == std::string_view::npos)
        return {};
    std::string_view rest = address.substr(query + 1);
    rest = rest.substr(0, rest.find('#'));
    // Keys are tried in this order across the whole query, so an earlier key wins wherever it
    // appears: ?q=shoes&keyword=boots#top gives boots; pairs without '=' and empty values are
    // skipped.
    static const std::string_view keys[] = {"keyword", "q", "key", "keywords", "search_key"};
    for (std::string_view key : keys) {
        std::string_view params = rest;
        while (!params.empty()) {
            const std::size_t amp = params.find('&');
            const std::string_view pair = params.substr(0, amp);
            params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
            const std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos || pair.substr(0, eq) != key)
                continue;
            const std::string value = support::percentDecode(pair.substr(eq + 1), true);
            if (value.empty())
                continue;
            // Most platforms encode the words as UTF-8; one sends GBK as it is.
            return support::isValidUtf8(value) ? support::toGbk(value) : value;
        }
    }
    return {};
}

long long run_resume_page(DeskState& desk, Platform platform)
{
    return desk.store ? desk.store->resumePage(platform) : 1;
}

void store_page_reached(DeskState& desk, Platform platform, long long page)
{
    if (desk.store)
        desk.store->pageReached(platform, page);
}

}  // namespace desk
