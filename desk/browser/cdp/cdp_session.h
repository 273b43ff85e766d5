#pragma once
// A session with one browser target over a connection. Commands sent before
// the connection is up wait in order and go out once it is attached.
#include <deque>
#include <memory>
#include <string>

#include "desk/browser/cdp/cdp_connection.h"

namespace desk::cdp {

class Session {
public:
    Session() = default;

    // Takes the connection to the target; queued commands go out now.
    void attach(Connection* connection, std::string sessionId = {});
    // The target could not be reached, or the session ended: queued, later
    // and unanswered commands fail.
    void detach(const std::string& reason);
    // The connection went and another one is coming: later commands wait
    // for it (attach) instead of failing. Handlers went with the connection.
    void suspend();
    bool attached() const { return connection_ != nullptr; }

    void send(const std::string& method, Json params, ReplyCallback callback,
              int timeoutMs = Connection::kDefaultTimeoutMs);
    int on(const std::string& event, EventHandler handler);
    void off(int handlerId);

private:
    struct Queued {
        std::string method;
        Json params;
        ReplyCallback callback;
        int timeoutMs;
    };
    Connection* connection_ = nullptr;
    std::string sessionId_;
    std::deque<Queued> queued_;
    std::string failed_;
};

}  // namespace desk::cdp
