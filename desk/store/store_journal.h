#pragma once
// The store's journal: writes handed in by any thread are committed in
// batches on a writer thread of its own, so no caller waits on the disk.
// Whatever arrives while a batch commits goes into the next one, so commits
// group themselves under load. After each commit the journal says what it
// committed; when a commit fails it says why and takes nothing more.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desk/store/store.h"

namespace desk {

class StoreJournal {
public:
    // On the writer's thread after each commit: the writes of the batch and
    // the tag each was handed in with.
    using Committed =
        std::function<void(const std::vector<StoreWrite>& writes, const std::vector<std::uint64_t>& tags)>;
    // On the writer's thread when a commit failed: the store's problem and
    // its words. The journal has stopped taking writes by then.
    using Failed = std::function<void(StoreProblem problem, const std::string& detail)>;

    // Starts the writer on a store open for writing, which must outlive the journal.
    StoreJournal(Store& store, Committed committed, Failed failed);
    // Commits what is queued, then stops the writer.
    ~StoreJournal();
    // The same, while the journal stays: once it returns the writer (and
    // so the Committed and Failed callbacks) has ended.
    void stop();
    StoreJournal(const StoreJournal&) = delete;
    StoreJournal& operator=(const StoreJournal&) = delete;

    // Queues a write; nothing once the journal refuses writes.
    void write(StoreWrite write, std::uint64_t tag = 0);
    // From now on writes are refused; dropQueued also forgets those not yet
    // being committed.
    void refuse(bool dropQueued);
    // Waits until every write queued so far is committed, or until release().
    void flush();
    // Ends every wait of flush() for good (the store is given up).
    void release();

private:
    void writerLoop(std::stop_token stop);

    Store& store_;
    Committed committed_;
    Failed failed_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::vector<StoreWrite> queue_;
    std::vector<std::uint64_t> tags_;  // beside queue_
    bool busy_ = false;
    bool refusing_ = false;
    bool released_ = false;
    std::jthread writer_;
};

}  // namespace desk
