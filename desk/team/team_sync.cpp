#include "desk/team/team_sync.h"

#include <algorithm>
#include <map>
#include <utility>

namespace desk::team {
namespace {

std::string named(const std::function<std::string(int)>& name, int value)
{
    return name ? name(value) : std::to_string(value);
}

// One round: connect, make sure of the schema and the desk, push until the
// outbox is empty or something fails. `keepGoing` is asked between batches.
SyncStatus pushRound(const SyncSettings& s, std::unique_ptr<Ledger>& ledger, const std::function<bool()>& keepGoing)
{
    SyncStatus status;
    auto count = s.store->outboxPending();
    if (!count) {
        status.reason = count.error();
        return status;
    }
    status.pending = *count;
    if (status.pending == 0)
        return status;
    if (!ledger) {
        auto connected = Ledger::connect(s.address, s.connectSeconds);
        if (!connected) {
            status.reason = connected.error();
            status.reachable = false;
            return status;
        }
        ledger = std::move(*connected);
        if (auto schema = ledger->ensureSchema(); !schema) {
            status.reason = schema.error();
            ledger.reset();
            return status;
        }
        if (auto known = ledger->registerDesk(s.deskId, s.deskName); !known) {
            status.reason = known.error();
            ledger.reset();
            return status;
        }
    }
    while (keepGoing()) {
        auto taken = s.store->takeOutbox(s.batchSize);
        if (!taken) {
            status.reason = taken.error();
            return status;
        }
        if (taken->entries == 0)
            break;
        const auto batch = toBatch(*taken, s.names);
        if (!batch) {
            status.reason = batch.error();
            return status;
        }
        if (!batch->empty()) {
            if (auto pushed = ledger->push(s.deskId, *batch); !pushed) {
                status.reason = pushed.error();
                ledger.reset();  // a broken connection is made anew next round
                return status;
            }
        }
        // Pushed twice if this fails: harmless, the ledger ignores rows it holds.
        if (auto removed = s.store->outboxDone(taken->lastPlace); !removed) {
            status.reason = removed.error();
            return status;
        }
        count = s.store->outboxPending();
        status.pending = count ? *count : 0;
    }
    return status;
}

}  // namespace

support::Result<Batch> toBatch(const OutboxRows& rows, const LedgerNames& names)
{
    Batch batch;
    std::map<std::pair<int, std::string>, std::string> accounts;
    for (const auto& r : rows.runs) {
        std::string account = r.account;
        if (names.account) {
            auto known = accounts.find({r.platform, r.account});
            if (known == accounts.end()) {
                auto name = names.account(r.platform, r.account);
                if (!name)
                    return support::failure(name.error());
                known = accounts.emplace(std::pair{r.platform, r.account}, std::move(*name)).first;
            }
            account = known->second;
        }
        batch.runs.push_back(RunRow{r.id, named(names.platform, r.platform),
                                    r.kind == RunKind::Shop ? "shop" : "keyword", r.target, std::move(account),
                                    r.startedAt, r.endedAt, named(names.outcome, static_cast<int>(r.end)), r.rowsAdded,
                                    r.duplicates, r.pageReached, r.resumedFrom});
    }
    for (const auto& i : rows.items)
        batch.items.push_back(RunItemRow{i.runId, named(names.platform, i.platform), i.row.link, i.row.title,
                                         i.row.price, i.row.sales, i.row.shopId, i.added});
    for (const auto& o : rows.sightings)
        batch.observations.push_back(ObservationRow{o.key, o.runId, named(names.platform, o.platform), o.row.link,
                                                    o.seenAt, o.row.title, o.row.price, o.row.sales, o.row.shopId});
    return batch;
}

SyncStatus pushPending(const SyncSettings& settings)
{
    std::unique_ptr<Ledger> ledger;
    return pushRound(settings, ledger, [] { return true; });
}

TeamSync::TeamSync(SyncSettings settings, StatusChanged changed)
    : settings_(std::move(settings)), changed_(std::move(changed))
{
    thread_ = std::thread([this] { work(); });
}

TeamSync::~TeamSync()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TeamSync::nudge()
{
    {
        std::lock_guard lock(mutex_);
        nudged_ = true;
    }
    wake_.notify_all();
}

SyncStatus TeamSync::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

void TeamSync::publish(SyncStatus status)
{
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    if (changed_)
        changed_(status);
}

void TeamSync::work()
{
    std::unique_ptr<Ledger> ledger;
    auto wait = settings_.firstWait;
    auto keepGoing = [this] {
        std::lock_guard lock(mutex_);
        return !ending_;
    };
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (ending_)
                return;
            nudged_ = false;
        }
        const SyncStatus status = pushRound(settings_, ledger, keepGoing);
        publish(status);
        const bool failed = !status.reason.empty();
        std::unique_lock lock(mutex_);
        if (failed) {
            // Growing waits while it fails; a nudge does not cut them short,
            // it only counts the outbox again, so the status keeps up with
            // what the desk gathers meanwhile.
            const auto until = std::chrono::steady_clock::now() + wait;
            SyncStatus shown = status;
            while (wake_.wait_until(lock, until, [this] { return ending_ || nudged_; }) && !ending_) {
                nudged_ = false;
                lock.unlock();
                if (auto count = settings_.store->outboxPending(); count && *count != shown.pending) {
                    shown.pending = *count;
                    publish(shown);
                }
                lock.lock();
            }
            wait = std::min(wait * 2, settings_.longestWait);
        } else {
            wait = settings_.firstWait;
            wake_.wait_for(lock, settings_.longestWait, [this] { return ending_ || nudged_; });
        }
    }
}

}  // namespace desk::team
