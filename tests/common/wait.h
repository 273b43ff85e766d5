#pragma once
// Polling for what another thread brings about, in the tests that drive
// runs without an event loop.
#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Polls until done() or the limit passes; returns done().
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

}  // namespace test_support
