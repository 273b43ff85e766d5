/*
 * Adapts a QWebSocket to Transport. The socket's connected, text and close signals are forwarded
 * to onOpened, onText and onClosed. open resets the close flag, so each attempt reports its end
 * once.
 */
#include "desk/browser/cdp/cdp_transport.h"

namespace desk::cdp {

WebSocketTransport::WebSocketTransport(QObject* parent)
    : QObject(parent), socket_(QString(), QWebSocketProtocol::VersionLatest, this)  // empty origin: no Origin header
{
    // DevTools messages (page bodies, screenshots) can be large.
    socket_.setMaxAllowedIncomingMessageSize(512 * 1024 * 1024);
    // Both size limits are 512 × 1024 × 1024 bytes, that is 512 MiB.
    socket_.setMaxAllowedIncomingFrameSize(512 * 1024 * 1024);
    connect(&socket_, &QWebSocket::connected, this, [this] {
        if (onOpened)
            onOpened();
    });
    connect(&socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        if (onText)
            onText(text.toStdString());
    });
    // Both disconnected and error may fire for one loss; the flag lets onClosed hear only the
    // first of them.
    auto closed = [this] {
        if (closedReported_)
            return;
        closedReported_ = true;
        if (onClosed)
            onClosed(socket_.errorString().toStdString());
    };
    connect(&socket_, &QWebSocket::disconnected, this, closed);
    connect(&socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, closed);
}

WebSocketTransport::~WebSocketTransport()
{
    // The signals are disconnected before abort(), so the abort cannot call the closed lambda on
    // an object being destroyed.
    socket_.disconnect(this);
    socket_.abort();
}

void WebSocketTransport::open(const QUrl& url)
{
    closedReported_ = false;
    socket_.open(url);
}

void WebSocketTransport::sendText(const std::string& utf8) { socket_.sendTextMessage(QString::fromStdString(utf8)); }

bool WebSocketTransport::isOpen() const { return socket_.state() == QAbstractSocket::ConnectedState; }

}  // namespace desk::cdp
