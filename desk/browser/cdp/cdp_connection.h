#pragma once
// One DevTools connection: numbers the commands, keeps one table of those
// still waiting (with their method names and time limits), answers them from
// the replies, and hands events to their handlers. GUI thread only.
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "desk/browser/cdp/cdp_transport.h"
#include "support/result.h"

namespace desk::cdp {

using Json = nlohmann::json;

// A command's reply: its result object, or "<method>: <reason>".
using ReplyCallback = std::function<void(const support::Result<Json>&)>;
using EventHandler = std::function<void(const Json& params, const std::string& sessionId)>;

class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(std::unique_ptr<Transport> transport, QObject* parent = nullptr);
    ~Connection() override;

    static constexpr int kDefaultTimeoutMs = 30000;

    // Sends a command; the callback runs exactly once: with the reply, or with
    // an error when the time limit passes or the connection closes first.
    int send(const std::string& method, Json params, ReplyCallback callback, int timeoutMs = kDefaultTimeoutMs,
             const std::string& sessionId = {});

    int on(const std::string& event, EventHandler handler);
    void off(int handlerId);

    bool isOpen() const;
    std::size_t pendingCount() const { return pending_.size(); }
    Transport& transport() { return *transport_; }

    // Fed by the transport (and by tests replaying recorded messages): the
    // text of a message, or a message the transport parsed already.
    void receive(const std::string& text);
    void receiveMessage(const Json& message);
    void closed(const std::string& reason);
    // A session on the connection ended: the agent answers none of its
    // commands still waiting, so they fail now with the reason.
    void sessionEnded(const std::string& sessionId, const std::string& reason);

private:
    struct Pending {
        std::string method;
        ReplyCallback callback;
        std::string sessionId;
    };
    void fail(int id, const std::string& reason);

    std::unique_ptr<Transport> transport_;
    std::map<int, Pending> pending_;
    std::map<int, std::pair<std::string, EventHandler>> handlers_;
    int nextId_ = 1;
    int nextHandler_ = 1;
    bool closed_ = false;
};

}  // namespace desk::cdp
