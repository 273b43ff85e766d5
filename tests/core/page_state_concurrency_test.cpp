// Observers of a page state going away while other threads keep changing
// the state and logging to it: once removeObserver has returned, the
// observer is never called again and no call of it is still running, so its
// owner (a window) may be destroyed right after. Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config/hosts.h"
#include "desk/core/activity_log.h"
#include "desk/core/page_state.h"

using namespace desk;
using namespace std::chrono_literals;

namespace {

// What an observer's owner holds; the observer reads and writes it.
struct Owner {
    std::atomic<bool> gone{false};
    std::atomic<int> calls{0};
};

// Keeps a page state changing from other threads until it is told to stop:
// plain changes, and log lines through the log writer's thread.
class Churn {
public:
    explicit Churn(PageState& page)
    {
        for (int t = 0; t < 2; ++t)
            threads_.emplace_back([this, &page, t] {
                for (long i = 0; !stop_.load(); ++i) {
                    if (t == 0)
                        page.setText("编辑框_延时_京东", std::to_string(i));
                    else if (i % 16 == 0)
                        log_line(page, "line");
                    else
                        page.appendLog("x\r\n");
                }
            });
    }
    ~Churn()
    {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
        flush_log();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace

// The window's case: an observer whose owner is destroyed right after its
// removal, while two threads keep the state changing.
TEST(PageStateObservers, OwnerDestroyedAfterRemovalIsNeverReached)
{
    config::resetHosts();
    config::setHost(config::kind::time_source, "");  // stamps without the network
    PageState page(Platform::Jd);
    std::atomic<int> lateCalls{0};
    {
        Churn churn(page);
        for (int round = 0; round < 300; ++round) {
            auto* owner = new Owner;
            const int id = page.addObserver([owner, &lateCalls](const std::string&) {
                if (owner->gone.load())
                    ++lateCalls;
                ++owner->calls;
            });
            // Removed while a call is likely under way on a churning thread.
            while (page.text("编辑框_延时_京东").empty())
                std::this_thread::yield();
            std::this_thread::yield();
            page.removeObserver(id);
            owner->gone = true;
            delete owner;  // no call of the observer may still be running
        }
    }
    EXPECT_EQ(lateCalls.load(), 0);
    config::resetHosts();
}

// A call already running on another thread when the removal begins is
// waited for: removeObserver returns only after it.
TEST(PageStateObservers, RemovalWaitsForACallRunningOnAnotherThread)
{
    PageState page(Platform::A1688);
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, removed = false, finishedAfterRemoval = false;
    const int id = page.addObserver([&](const std::string&) {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        // Stays inside until the removal has returned, or a while has passed.
        cv.wait_for(lock, 500ms, [&] { return removed; });
        finishedAfterRemoval = removed;
    });
    std::thread caller([&] { page.setText("编辑框_延时_1688", "1"); });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return entered; });
    }
    page.removeObserver(id);
    {
        std::lock_guard lock(mutex);
        removed = true;
    }
    cv.notify_all();
    caller.join();
    EXPECT_FALSE(finishedAfterRemoval) << "removeObserver returned while the observer was still running";

    // Gone for good: a later change does not reach it.
    entered = false;
    page.setText("编辑框_延时_1688", "2");
    EXPECT_FALSE(entered);
}

// An observer that removes itself, called on two threads at once, must not
// wait for itself on either.
TEST(PageStateObservers, SelfRemovalFromTwoThreadsAtOnceDoesNotDeadlock)
{
    for (int round = 0; round < 50; ++round) {
        PageState page(Platform::Pdd);
        std::atomic<int> inside{0};
        int id = 0;
        id = page.addObserver([&](const std::string&) {
            // Both threads are inside before either removes it.
            ++inside;
            while (inside.load() < 2)
                std::this_thread::yield();
            page.removeObserver(id);
        });
        std::thread a([&] { page.setText("编辑框_延时", "a"); });
        std::thread b([&] { page.setText("编辑框_延时", "b"); });
        a.join();
        b.join();
        EXPECT_EQ(inside.load(), 2);
    }
}
