#pragma once
// The gate a thread can put before the browser calls it makes. A module
// carries every call through the calling thread's gate at the moment the
// call is carried out (the real module: on the GUI thread, as the call runs
// there) and drops a call the gate refuses; the caller then gets the call's
// empty answer. Run workers set one, so that a stop can never fall between
// their stop check and the browser call that check guards.
#include <functional>
#include <memory>
#include <utility>

namespace desk {

class CallGate {
public:
    virtual ~CallGate() = default;
    // Runs call and returns true, or returns false without running it.
    virtual bool pass(const std::function<void()>& call) = 0;
};

using CallGateRef = std::shared_ptr<CallGate>;

// The calling thread's gate; empty lets every call through.
inline CallGateRef& this_thread_call_gate()
{
    thread_local CallGateRef gate;
    return gate;
}

// Runs call through gate, or straight when there is none.
inline bool pass_call_gate(const CallGateRef& gate, const std::function<void()>& call)
{
    if (!gate) {
        call();
        return true;
    }
    return gate->pass(call);
}

// While it lives, the calling thread's calls go out without its gate: for
// the few that must be made even after a stop (keys held down go up again).
class CallGateOpen {
public:
    CallGateOpen() : saved_(std::exchange(this_thread_call_gate(), nullptr)) {}
    ~CallGateOpen() { this_thread_call_gate() = std::move(saved_); }
    CallGateOpen(const CallGateOpen&) = delete;
    CallGateOpen& operator=(const CallGateOpen&) = delete;

private:
    CallGateRef saved_;
};

}  // namespace desk
