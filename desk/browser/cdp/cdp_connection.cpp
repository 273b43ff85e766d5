/*
 * Carries DevTools commands over a transport and routes what comes back. send numbers each
 * command, stores its method, callback and session in the pending table and may start a timer. A
 * reply with a matching id takes the entry out and answers it; fail does the same for timeouts,
 * ended sessions and closing, so each callback runs once at most. Messages that have a method but
 * no id go to the handlers registered for that event name. Once closed, every waiting command
 * fails and later sends fail at once.
 */
#include "desk/browser/cdp/cdp_connection.h"

#include <QPointer>
#include <QTimer>
#include <vector>

namespace desk::cdp {

Connection::Connection(std::unique_ptr<Transport> transport, QObject* parent)
    : QObject(parent), transport_(std::move(transport))
{
    // Each of these captures this, so the destructor clears all three before anything else
    // happens.
    transport_->onText = [this](const std::string& text) { receive(text); };
    transport_->onMessage = [this](const Json& message) { receiveMessage(message); };
    transport_->onClosed = [this](const std::string& reason) { closed(reason); };
}

Connection::~Connection()
{
    transport_->onText = nullptr;
    transport_->onMessage = nullptr;
    transport_->onClosed = nullptr;
    // Fails every command still waiting, so each callback still hears an answer rather than never
    // running.
    closed("connection destroyed");
}

bool Connection::isOpen() const { return !closed_ && transport_->isOpen(); }

int Connection::send(const std::string& method, Json params, ReplyCallback callback, int timeoutMs,
                     const std::string& sessionId)
{
    // The id is used up even on a closed connection, so each call returns a new number: the third
    // send returns 3 whether it went out or not.
    const int id = nextId_++;
    if (closed_) {
        if (callback)
            callback(support::failure(method + ": connection closed"));
        return id;
    }
    // A null params becomes an empty object, so the params field is always present.
    Json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : std::move(params)}};
    if (!sessionId.empty())
        message["sessionId"] = sessionId;
    // The entry is in the table before the text goes out, so it is there whenever a reply for this
    // id is handled.
    pending_.emplace(id, Pending{method, std::move(callback), sessionId});
    if (timeoutMs > 0)
        QTimer::singleShot(timeoutMs, this, [this, id] { fail(id, "timed out"); });
    transport_->sendText(message.dump());
    return id;
}

// Shared ending for timeouts, ended sessions and closing; an id no longer in the table was
// answered already, so nothing runs twice.
void Connection::fail(int id, const std::string& reason)
{
    auto it = pending_.find(id);
    if (it == pending_.end())
        return;
    Pending entry = std::move(it->second);
    pending_.erase(it);  // out of the table before the callback runs
    if (entry.callback)
        entry.callback(support::failure(entry.method + ": " + reason));
}

int Connection::on(const std::string& event, EventHandler handler)
{
    const int id = nextHandler_++;
    handlers_.emplace(id, std::make_pair(event, std::move(handler)));
    return id;
}

void Connection::off(int handlerId) { handlers_.erase(handlerId); }

void Connection::receive(const std::string& text)
{
    // Parses without exceptions; text that is not JSON is dropped without a word.
    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_discarded())
        receiveMessage(message);
}

void Connection::receiveMessage(const Json& message)
{
    if (!message.is_object())
        return;
    // A message with an integer id is a reply; anything else can only be an event.
    if (message.contains("id") && message["id"].is_number_integer()) {
        auto it = pending_.find(message["id"].get<int>());
        if (it == pending_.end())
            return;  // timed out already, or not ours
        Pending entry = std::move(it->second);
        pending_.erase(it);
        // A command sent with no callback still leaves the table, which keeps pendingCount exact.
        if (!entry.callback)
            return;
        if (message.contains("error")) {
            const Json& e = message["error"];
            // The failure is the method and the agent's message, or the whole error dumped as JSON
            // when it has no string message.
            entry.callback(support::failure(entry.method + ": " +
                                            (e.is_object() && e.contains("message") && e["message"].is_string()
                                                 ? e["message"].get<std::string>()
                                                 : e.dump())));
        } else {
            // A reply without a result field still succeeds, with an empty object.
            entry.callback(support::Result<Json>(message.contains("result") ? message["result"] : Json::object()));
        }
        return;
    }
    if (!message.contains("method") || !message["method"].is_string())
        return;
    const std::string method = message["method"].get<std::string>();
    const Json params = message.contains("params") ? message["params"] : Json::object();
    // Events outside any session get an empty session id.
    const std::string sessionId = message.contains("sessionId") && message["sessionId"].is_string()
                                      ? message["sessionId"].get<std::string>()
                                      : "";
    // Handlers may add or remove handlers (or close us): walk a list of ids
    // and look each one up again before calling it.
    std::vector<int> ids;
    for (const auto& [id, entry] : handlers_)
        if (entry.first == method)
            ids.push_back(id);
    // If a handler destroys this connection, the pointer turns null and the walk stops before
    // touching freed members.
    QPointer<Connection> alive(this);
    for (int id : ids) {
        if (!alive)
            return;
        auto it = handlers_.find(id);
        if (it == handlers_.end())
            continue;
        EventHandler handler = it->second.second;  // a copy: the entry may go away while it runs
        handler(params, sessionId);
    }
}

// Ids are collected first because fail erases from pending_ while a loop would still be walking
// it.
void Connection::sessionEnded(const std::string& sessionId, const std::string& reason)
{
    std::vector<int> ids;
    for (const auto& [id, entry] : pending_)
        if (entry.sessionId == sessionId)
            ids.push_back(id);
    for (int id : ids)
        fail(id, reason);
}

void Connection::closed(const std::string& reason)
{
    // Set first, so sends made from inside the failing callbacks fail at once instead of adding
    // new entries.
    closed_ = true;
    const std::string why = reason.empty() ? "connection closed" : "connection closed (" + reason + ")";
    // Takes the lowest id each time instead of iterating, since callbacks may change the table
    // while it empties.
    while (!pending_.empty())
        fail(pending_.begin()->first, why);
}

}  // namespace desk::cdp
