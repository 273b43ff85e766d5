#pragma once
// The lowest CDP level: a text channel to DevTools. The desk's own is the
// engine's in-process DevTools frontend (desk/browser/qt/devtools_channel.h);
// the WebSocket one reaches the engine's TCP endpoint and is only for
// developers who ask for it; tests use a recording transport.
#include <QObject>
#include <QUrl>
#include <QWebSocket>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace desk::cdp {

class Transport {
public:
    virtual ~Transport() = default;
    virtual void sendText(const std::string& utf8) = 0;
    virtual bool isOpen() const = 0;

    // Set by the connection. A transport hands over each message either as
    // text or, when it parsed a large one off the GUI thread, parsed.
    std::function<void(const std::string& utf8)> onText;
    std::function<void(const nlohmann::json& message)> onMessage;
    std::function<void(const std::string& reason)> onClosed;
};

class WebSocketTransport : public QObject, public Transport {
    Q_OBJECT
public:
    explicit WebSocketTransport(QObject* parent = nullptr);
    ~WebSocketTransport() override;

    // Opens ws://127.0.0.1:<port>/devtools/...; no Origin header is sent.
    void open(const QUrl& url);
    void sendText(const std::string& utf8) override;
    bool isOpen() const override;

    std::function<void()> onOpened;

private:
    QWebSocket socket_;
    bool closedReported_ = false;
};

}  // namespace desk::cdp
