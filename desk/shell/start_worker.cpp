/*
 * start_worker hands the jthread's own stop token to the routine; start_detached_worker detaches
 * the new thread at once.
 */
#include "desk/shell/start_worker.h"

namespace desk {

std::jthread start_worker(std::function<void(std::stop_token)> routine)
{
    return std::jthread([routine = std::move(routine)](std::stop_token stop) { routine(stop); });
}

void start_detached_worker(std::function<void()> routine)
{
    std::thread(std::move(routine)).detach();
}

}  // namespace desk
