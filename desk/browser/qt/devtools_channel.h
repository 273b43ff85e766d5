#pragma once
// The desk's way into its browsers' DevTools without any listening socket:
// the engine's own in-process DevTools frontend. A hidden page (the channel)
// is made the DevTools frontend of a hidden blank page; the bundled DevTools
// application is kept from running in it, and a small script of ours speaks
// the protocol through the frontend's host bindings instead. From that one
// connection every browser's page is reached by target id with a flattened
// session, so each page's own DevTools slot stays free for F9.
//
// Qt 6.4 facts this rests on (re-check them on an engine upgrade): the
// frontend page must stay on the bundled inspector.html, or Qt drops the
// connection; messages to the agent go through
// DevToolsHost.sendMessageToEmbedder; messages from it arrive through
// DevToolsAPI.dispatchMessage, or dispatchMessageChunk above 32 MB.
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "desk/browser/cdp/cdp_connection.h"
#include "desk/browser/cdp/cdp_transport.h"

class QWebEnginePage;
class QWebEngineProfile;

namespace desk::qt {

class ChannelPage;

// The text channel through the frontend page. Sending waits until the
// channel page's document is there; messages arrive in the order the agent
// sent them, large ones parsed on a worker thread.
class FrontendTransport : public QObject, public cdp::Transport {
    Q_OBJECT
public:
    explicit FrontendTransport(QObject* parent = nullptr);
    ~FrontendTransport() override;

    void sendText(const std::string& utf8) override;
    bool isOpen() const override { return !closed_; }

    // The channel page reports in (GUI thread).
    void pageLoaded(QWebEnginePage* page);
    void consoleLine(const QString& line);
    void fail(const std::string& reason);

    // Messages longer than this (UTF-16 units) wait in the page and are
    // pulled, instead of going over the console, whose messages the engine
    // keeps for a while.
    static constexpr int kConsoleLimit = 16384;

private:
    struct Item {
        bool ready = false;
        bool parsed = false;
        std::string text;
        cdp::Json message;
    };
    void arrived(std::uint64_t seq, const QString& text);
    void pull();
    void flush();

    QPointer<QWebEnginePage> page_;
    std::deque<std::string> outbox_;  // before the page is there
    std::map<std::uint64_t, Item> inbox_;
    std::uint64_t next_ = 1;
    bool pulling_ = false;
    bool closed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One hidden hub connection for all browsers of the process (GUI thread).
class DevToolsChannel : public QObject {
    Q_OBJECT
public:
    explicit DevToolsChannel(QObject* parent = nullptr);
    ~DevToolsChannel() override;

    enum class State { Starting, Ready, Failed };
    State state() const { return state_; }
    const std::string& failure() const { return failure_; }

    // Finds the page whose address holds `token` (a browser's first
    // address does) and attaches to it. `done` gets the session id, or an
    // empty id and the reason.
    using Attached = std::function<void(const std::string& sessionId, const std::string& error)>;
    void attachPage(const QString& token, Attached done);
    // Ends a session (best effort) when its page goes.
    void detachSession(const std::string& sessionId);

    cdp::Connection& connection() { return *connection_; }
    // Gives the channel up: waiting and later attachments fail with the
    // reason, as when the engine's frontend stops answering.
    void close(const std::string& reason) { failAll(reason); }

signals:
    // The channel is gone for good (it never came up, its page's process
    // ended, or it was closed); every session on it is dead.
    void failed(const QString& reason);

public:
    // Time limits: the agent answering at all, and a page showing up.
    static constexpr int kReadyLimitMs = 30000;
    static constexpr int kFindLimitMs = 30000;

private:
    void probe(int attempt);
    void becomeReady();
    void failAll(const std::string& reason);
    void find(const QString& token, Attached done, int attempt);

    QWebEngineProfile* profile_ = nullptr;
    QWebEnginePage* inspected_ = nullptr;
    ChannelPage* channel_ = nullptr;
    FrontendTransport* transport_ = nullptr;
    std::unique_ptr<cdp::Connection> connection_;
    State state_ = State::Starting;
    std::string failure_;
    std::deque<std::pair<QString, Attached>> waiting_;
};

}  // namespace desk::qt
