#pragma once
// verification_pending: the program-wide flag that a platform has shown a
// human-verification page, kept per platform underneath. It reads 1 while
// any platform's verification is pending. Each platform clears only what it
// met itself, except the platform whose start button and readers clear the
// flag for the whole program as they always have (store(0)).
//
// Whoever must act on a change (the alarm) watches it instead of polling.
#include <functional>
#include <map>
#include <mutex>

#include "desk/core/page_state.h"

namespace desk {

class VerificationFlag {
public:
    VerificationFlag() = default;
    VerificationFlag(const VerificationFlag&) = delete;
    VerificationFlag& operator=(const VerificationFlag&) = delete;

    // 1 while any platform's verification is pending, else 0.
    int load() const;
    // 0 clears every platform's; 1 sets the first platform's (the flag's old meaning).
    void store(int value);
    VerificationFlag& operator=(int value)
    {
        store(value);
        return *this;
    }

    // The platform met a verification page / the platform's own data shows
    // that it was passed.
    void raise(Platform platform);
    void clear(Platform platform);
    bool pending(Platform platform) const;

    // Called after every change, on the thread that made it, with the
    // flag's lock held: hand the news on, never call back into the flag.
    using Watcher = std::function<void()>;
    int watch(Watcher watcher) const;
    // As watch, told which platforms are pending now (bit i: Platform(i)).
    using PendingWatcher = std::function<void(unsigned pending)>;
    int watchPending(PendingWatcher watcher) const;
    void unwatch(int id) const;

private:
    void change(unsigned bits);  // with mutex_ held

    mutable std::mutex mutex_;
    unsigned bits_ = 0;                               // bit i: Platform(i)
    mutable std::map<int, PendingWatcher> watchers_;  // watching leaves the flag as it is
    mutable int nextWatcher_ = 1;
};

inline int VerificationFlag::load() const
{
    std::lock_guard lock(mutex_);
    return bits_ != 0 ? 1 : 0;
}

inline void VerificationFlag::store(int value)
{
    std::lock_guard lock(mutex_);
    change(value != 0 ? bits_ | 1u : 0u);  // bit 0: Platform(0)
}

inline void VerificationFlag::raise(Platform platform)
{
    std::lock_guard lock(mutex_);
    change(bits_ | 1u << static_cast<int>(platform));
}

inline void VerificationFlag::clear(Platform platform)
{
    std::lock_guard lock(mutex_);
    change(bits_ & ~(1u << static_cast<int>(platform)));
}

inline bool VerificationFlag::pending(Platform platform) const
{
    std::lock_guard lock(mutex_);
    return (bits_ >> static_cast<int>(platform) & 1u) != 0;
}

inline int VerificationFlag::watch(Watcher watcher) const
{
    return watchPending([watcher = std::move(watcher)](unsigned) { watcher(); });
}

inline int VerificationFlag::watchPending(PendingWatcher watcher) const
{
    std::lock_guard lock(mutex_);
    const int id = nextWatcher_++;
    watchers_.emplace(id, std::move(watcher));
    return id;
}

inline void VerificationFlag::unwatch(int id) const
{
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
}

inline void VerificationFlag::change(unsigned bits)
{
    bits_ = bits;
    for (auto& [id, watcher] : watchers_)
        watcher(bits_);
}

}  // namespace desk
