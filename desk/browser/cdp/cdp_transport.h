#pragma once
// The lowest CDP level: a text channel to one DevTools endpoint. The real one
// is a QWebSocket owned by the GUI thread; tests use a recording transport.
#include <QObject>
#include <QUrl>
#include <QWebSocket>

#include <functional>
#include <string>

namespace desk::cdp {

class Transport {
public:
    virtual ~Transport() = default;
    virtual void sendText(const std::string& utf8) = 0;
    virtual bool isOpen() const = 0;

    // Set by the connection.
    std::function<void(const std::string& utf8)> onText;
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
