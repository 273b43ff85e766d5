#pragma once
// Pushes the outbox to the team's ledger from a thread of its own: batches
// in queue order, each removed from the outbox only once the ledger has
// committed it; when the server is down, unreachable or refuses the login,
// the outbox simply grows and the pusher tries again after growing waits
// (1 s, 2 s, 4 s ... up to a minute). Nothing here ever blocks a run or the
// window: they only see the status.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "desk/store/store.h"
#include "desk/team/team_ledger.h"
#include "support/result.h"

namespace desk::team {

struct SyncStatus {
    long long pending = 0;  // entries not yet in the ledger
    std::string reason;     // why the last push failed; empty when it went through
    bool reachable = true;  // false when the server could not be reached at all
};

// Names the store's numbers in the ledger: a platform's code name, a run's
// outcome, and the account of a run by its key in the store (the account
// book's folder): the team knows an account by its name, the same on every
// desk, where the key means something only to the desk that made it.
struct LedgerNames {
    std::function<std::string(int)> platform;
    std::function<std::string(int)> outcome;
    // (platform, key) -> name; unset: the key as it is. A failure holds the
    // batch back in the outbox rather than filing runs under a wrong name.
    std::function<support::Result<std::string>(int, const std::string&)> account;
};

// The store's outbox rows as the ledger takes them. Each account of the
// batch is named once.
support::Result<Batch> toBatch(const OutboxRows& rows, const LedgerNames& names);

struct SyncSettings {
    // The store whose outbox is pushed (its outbox switched on by the caller).
    std::shared_ptr<Store> store;
    TeamAddress address;
    std::string deskId;
    std::string deskName;
    LedgerNames names;
    std::size_t batchSize = 5000;
    std::chrono::milliseconds firstWait{1000};
    std::chrono::milliseconds longestWait{60000};
    int connectSeconds = 10;
};

// Pushes everything pending now, on the calling thread (the command
// line's `sync` and the end of a command-line run). The status says what
// is left and why.
SyncStatus pushPending(const SyncSettings& settings);

class TeamSync {
public:
    using StatusChanged = std::function<void(const SyncStatus&)>;
    TeamSync(SyncSettings settings, StatusChanged changed);
    // Ends the thread; a push under way ends within its connection's time-out.
    ~TeamSync();
    TeamSync(const TeamSync&) = delete;
    TeamSync& operator=(const TeamSync&) = delete;

    // Something new was committed: push soon (waits are cut short).
    void nudge();
    SyncStatus status() const;

private:
    void work();
    void publish(SyncStatus status);

    SyncSettings settings_;
    StatusChanged changed_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool nudged_ = false;
    bool ending_ = false;
    SyncStatus status_;
    std::thread thread_;
};

}  // namespace desk::team
