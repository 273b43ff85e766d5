#pragma once
// The one way the desk waits while it keeps serving events: the window stays
// responsive (and this thread's objects keep getting their calls) while a
// browser call, a pause between pages or a command-line run waits.
#include <cstdint>
#include <functional>

namespace desk {

// Serves the calling thread's events until done() holds or timeoutMs passes,
// and says whether done() held. done() is asked before each wait for more
// events, so what makes it true must come as an event (a reply, a timer, a
// queued call) on this thread. Returns early, false, when the program is
// ending (every event loop was told to leave). Needs a thread with an event
// dispatcher (the GUI thread, or a QThread running its loop). A timeoutMs
// of std::numeric_limits<std::int64_t>::max() has no limit.
bool serve_events_until(const std::function<bool()>& done, std::int64_t timeoutMs);

// Serves the calling thread's events for timeoutMs (or until the program
// ends).
inline void serve_events_for(std::int64_t timeoutMs)
{
    serve_events_until([] { return false; }, timeoutMs);
}

}  // namespace desk
