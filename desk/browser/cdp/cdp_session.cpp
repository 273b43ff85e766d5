/*
 * Routes one target's commands and events through a shared connection, tagging each with the
 * session id. send goes straight out while attached, fails at once after detach, and otherwise
 * queues the command. attach drains the queue in order, detach fails it, and suspend returns to
 * queuing without recording a failure. on filters the connection's events to the session id held
 * when the handler was registered.
 */
#include "desk/browser/cdp/cdp_session.h"

#include <utility>

namespace desk::cdp {

void Session::attach(Connection* connection, std::string sessionId)
{
    connection_ = connection;
    sessionId_ = std::move(sessionId);
    // Clearing the failure lets a session that was detached earlier be attached again and accept
    // commands.
    failed_.clear();
    while (!queued_.empty()) {
        Queued q = std::move(queued_.front());
        queued_.pop_front();
        connection_->send(q.method, std::move(q.params), std::move(q.callback), q.timeoutMs, sessionId_);
    }
}

void Session::detach(const std::string& reason)
{
    failed_ = reason.empty() ? "target not reachable" : reason;
    // What was sent on the session will not be answered any more.
    Connection* connection = std::exchange(connection_, nullptr);
    if (connection && !sessionId_.empty())
        connection->sessionEnded(sessionId_, failed_);
    while (!queued_.empty()) {
        Queued q = std::move(queued_.front());
        queued_.pop_front();
        if (q.callback)
            q.callback(support::failure(q.method + ": " + failed_));
    }
}

void Session::suspend()
{
    connection_ = nullptr;
    sessionId_.clear();
    failed_.clear();
}

void Session::send(const std::string& method, Json params, ReplyCallback callback, int timeoutMs)
{
    if (connection_) {
        connection_->send(method, std::move(params), std::move(callback), timeoutMs, sessionId_);
    } else if (!failed_.empty()) {
        if (callback)
            callback(support::failure(method + ": " + failed_));
    } else {
        queued_.push_back({method, std::move(params), std::move(callback), timeoutMs});
    }
}

int Session::on(const std::string& event, EventHandler handler)
{
    if (!connection_)
        return 0;
    // The id is copied now, so after a later attach with another id this handler still matches
    // only the old one.
    const std::string mine = sessionId_;
    return connection_->on(event, [mine, handler = std::move(handler)](const Json& params, const std::string& sid) {
        if (sid == mine)
            handler(params, sid);
    });
}

void Session::off(int handlerId)
{
    // 0, the value on() returns when it registered nothing, is ignored here.
    if (connection_ && handlerId)
        connection_->off(handlerId);
}

}  // namespace desk::cdp
