#pragma once
// The one way the desk starts its own threads. A worker that may have to be
// ended keeps its std::jthread (stop is requested through its stop token);
// one nobody waits for is started detached.
#include <functional>
#include <stop_token>
#include <thread>

namespace desk {

std::jthread start_worker(std::function<void(std::stop_token)> routine);

// Runs routine on a new thread that is never joined (it ends with the process).
void start_detached_worker(std::function<void()> routine);

}  // namespace desk
