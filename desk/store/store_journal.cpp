/*
 * Moves writes from any caller thread to one writer thread that commits them to the Store in
 * batches. write() appends under mutex_ and wakes the writer only when the queue was empty; the
 * writer swaps the whole queue out, sets busy_, and calls apply() outside the lock so callers keep
 * queueing. Each return of the writer to its wait signals idle_, which flush() watches. A failed
 * apply sets refusal and drops the queue before Failed runs.
 */
#include "desk/store/store_journal.h"

#ifdef __linux__
#include <pthread.h>
#endif

namespace desk {

StoreJournal::StoreJournal(Store& store, Committed committed, Failed failed)
    : store_(store), committed_(std::move(committed)), failed_(std::move(failed))
{
    writer_ = std::jthread([this](std::stop_token stop) { writerLoop(stop); });
}

StoreJournal::~StoreJournal() { stop(); }

void StoreJournal::stop()
{
    writer_.request_stop();
    wake_.notify_all();
    if (writer_.joinable())
        writer_.join();
}

void StoreJournal::write(StoreWrite write, std::uint64_t tag)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (refusing_)
            return;
        // The writer only sleeps on an empty queue: only the first write wakes it.
        wake = queue_.empty();
        queue_.push_back(std::move(write));
        tags_.push_back(tag);
    }
    if (wake)
        wake_.notify_one();
}

void StoreJournal::refuse(bool dropQueued)
{
    std::lock_guard lock(mutex_);
    refusing_ = true;
    if (dropQueued) {
        queue_.clear();
        tags_.clear();
    }
}

void StoreJournal::flush()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || released_; });
}

void StoreJournal::release()
{
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    idle_.notify_all();
}

void StoreJournal::writerLoop(std::stop_token stop)
{
#ifdef __linux__
    pthread_setname_np(pthread_self(), "store-writer");
#endif
    std::vector<StoreWrite> writes;
    std::vector<std::uint64_t> tags;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            busy_ = false;
            idle_.notify_all();
            // The wait also ends on a stop request, but a non-empty queue is still committed
            // before the loop returns, so stop() drains it.
            wake_.wait(lock, stop, [this] { return !queue_.empty(); });
            if (queue_.empty())
                return;  // stop requested with nothing left
            writes.clear();
            tags.clear();
            // The swap hands the cleared buffers back, leaving queue_ and tags_ empty and still
            // paired entry for entry.
            writes.swap(queue_);
            tags.swap(tags_);
            busy_ = true;
        }
        if (!store_.apply(writes)) {
            refuse(true);
            failed_(store_.problem(), store_.detail());
            continue;
        }
        committed_(writes, tags);
    }
}

}  // namespace desk
