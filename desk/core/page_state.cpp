/*
 * Keeps one platform page's control texts, enabled flags, current indexes and log under mutex_,
 * and tells observers which control changed once each setter has released that lock. Observers sit
 * under a separate observerMutex_; notify works on a snapshot and records each thread inside a
 * call, so removeObserver can wait for running calls to end before its caller goes away. A
 * process-wide destroy hook, set through setDestroyHook, sees each page state as it is destroyed.
 */
#include "desk/core/page_state.h"

#include <algorithm>
#include <atomic>

#include "desk/core/platform_info.h"

namespace desk {

namespace {

// A function-local static atomic, so the hook can be set and read from any thread without further
// locking.
std::atomic<PageState::DestroyHook>& destroyHook()
{
    static std::atomic<PageState::DestroyHook> hook{nullptr};
    return hook;
}

}  // namespace

PageState::PageState(Platform platform) : platform_(platform) {}

// No line of the activity log may reach a page state that is gone.
PageState::~PageState()
{
    if (DestroyHook hook = destroyHook().load())
        hook(*this);
}

void PageState::setDestroyHook(DestroyHook hook) { destroyHook().store(hook); }

// Unknown controls read as an empty text, as enabled and as index 0.
std::string PageState::text(std::string_view control) const
{
    std::lock_guard lock(mutex_);
    auto it = texts_.find(control);
    return it == texts_.end() ? std::string() : it->second;
}

void PageState::setText(std::string_view control, std::string gbk)
{
    {
        std::lock_guard lock(mutex_);
        texts_[std::string(control)] = std::move(gbk);
    }
    notify(std::string(control));
}

bool PageState::isEnabled(std::string_view control) const
{
    std::lock_guard lock(mutex_);
    auto it = enabled_.find(control);
    return it == enabled_.end() ? true : it->second;
}

void PageState::setEnabled(std::string_view control, bool on)
{
    {
        std::lock_guard lock(mutex_);
        enabled_[std::string(control)] = on;
    }
    notify(std::string(control));
}

int PageState::currentIndex(std::string_view control) const
{
    std::lock_guard lock(mutex_);
    auto it = indexes_.find(control);
    return it == indexes_.end() ? 0 : it->second;
}

void PageState::setCurrentIndex(std::string_view control, int index)
{
    {
        std::lock_guard lock(mutex_);
        indexes_[std::string(control)] = index;
    }
    notify(std::string(control));
}

void PageState::appendLog(const std::string& gbk)
{
    {
        std::lock_guard lock(mutex_);
        log_ += gbk;
    }
    // The log is announced under the log box's name from the platform descriptor.
    notify(logBoxName());
}

std::string PageState::logText() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

std::string PageState::logBoxName() const { return platform_info(platform_).controls.logBox; }

int PageState::addObserver(Observer observer)
{
    // Held through a shared_ptr so that a notify snapshot keeps the registration alive after
    // removeObserver erases it.
    auto registration = std::make_shared<Registration>();
    registration->observer = std::move(observer);
    std::lock_guard lock(observerMutex_);
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(registration));
    return id;
}

void PageState::removeObserver(int id)
{
    std::unique_lock lock(observerMutex_);
    auto it = observers_.find(id);
    if (it == observers_.end())
        return;
    const std::shared_ptr<Registration> registration = it->second;
    observers_.erase(it);
    // removed stops any snapshot taken earlier from starting a new call to this observer.
    registration->removed = true;
    // A window removes its observer as it is destroyed, while a worker may be
    // inside a call of it: wait for that call to end.
    const auto self = std::this_thread::get_id();
    const auto& calling = registration->calling;
    // An observer removing itself from inside its own call returns at once, as waiting for its own
    // call would never end.
    if (std::find(calling.begin(), calling.end(), self) != calling.end())
        return;
    observerIdle_.wait(lock, [&] { return calling.empty(); });
}

void PageState::notify(const std::string& control)
{
    // The observers are called outside the lock: one may add or remove
    // observers, or change the state again, without deadlocking. Each call
    // is registered, so that a removal can wait for it.
    std::vector<std::shared_ptr<Registration>> snapshot;
    {
        std::lock_guard lock(observerMutex_);
        snapshot.reserve(observers_.size());
        for (const auto& entry : observers_)
            snapshot.push_back(entry.second);
    }
    const auto self = std::this_thread::get_id();
    for (const auto& registration : snapshot) {
        {
            std::lock_guard lock(observerMutex_);
            // Checked under the lock, so a removal made after the snapshot is still seen.
            if (registration->removed || !registration->observer)
                continue;
            registration->calling.push_back(self);
        }
        // Leave's destructor takes this thread off the calling list even if the observer throws,
        // then wakes any removeObserver waiting on it.
        struct Leave {
            PageState& page;
            Registration& registration;
            std::thread::id self;
            ~Leave()
            {
                {
                    std::lock_guard lock(page.observerMutex_);
                    auto& calling = registration.calling;
                    // Erases one entry only, as a nested notify on the same thread adds this
                    // thread again.
                    calling.erase(std::find(calling.begin(), calling.end(), self));
                }
                page.observerIdle_.notify_all();
            }
        } leave{*this, *registration, self};
        registration->observer(control);
    }
}

}  // namespace desk
