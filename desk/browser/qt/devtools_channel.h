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
#include "support/result.h"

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
    // readyLimitMs: how long the agent may take to answer at all.
    explicit DevToolsChannel(int readyLimitMs = kReadyLimitMs, QObject* parent = nullptr);
    ~DevToolsChannel() override;

    enum class State { Starting, Ready, Failed };
    State state() const { return state_; }
    const std::string& failure() const { return failure_; }

    // Finds the page whose address holds `token` (a browser's first
    // address does) and attaches to it. `done` gets the session and the
    // page's target id, or the reason there is none.
    struct Attachment {
        std::string sessionId;
        std::string targetId;
    };
    using Attached = std::function<void(const support::Result<Attachment>&)>;
    void attachPage(const QString& token, Attached done);
    // Finds the page that shows `address()` now (UTF-8; empty while the
    // caller cannot tell) among the page targets that no popup opened and
    // that `taken` does not claim for another page, and attaches to it. Only
    // a single such page is taken; after attaching, the target must still
    // show the address the caller's page shows, or it is let go and looked
    // for again (the page moved on in between).
    using Address = std::function<std::string()>;
    using Taken = std::function<bool(const std::string& targetId)>;
    void attachShown(Address address, Taken taken, Attached done);
    // Attaches to a page found before, by its target id, which it keeps
    // for its life whatever it loads (a channel opened in place of a lost one).
    void attachTarget(const std::string& targetId, Attached done);
    // Ends a session (best effort) when its page goes.
    void detachSession(const std::string& sessionId);

    cdp::Connection& connection() { return *connection_; }
    // Gives the channel up: waiting and later attachments fail with the
    // reason, as when the engine's frontend stops answering.
    void close(const std::string& reason)
    {
        closedByCaller_ = true;
        failAll(reason);
    }
    bool closedByCaller() const { return closedByCaller_; }
    // The process of the channel's page, 0 while it has none.
    qint64 rendererPid() const;

signals:
    // The channel never came up or was closed; every session on it is
    // dead. Sent before the commands in flight and the attachments waiting
    // on it fail.
    void failed(const QString& reason);
    // The channel was up and its page's process ended: every session on it
    // is dead, and another channel may take its place. Sent before the
    // commands in flight on it fail.
    void lost(const QString& reason);

public:
    // Time limits: the agent answering at all, and a page showing up.
    static constexpr int kReadyLimitMs = 30000;
    static constexpr int kFindLimitMs = 30000;
    static constexpr int kFindEveryMs = 100;  // between two looks at the target list

private:
    void probe(int attempt);
    void becomeReady();
    void failAll(const std::string& reason);
    void lose(const std::string& reason);
    // Whether the search for a page's target ends here (the channel failed,
    // or the search took its time): `done` is then told why.
    bool gaveUp(const Attached& done, int attempt);
    void find(const QString& token, Attached done, int attempt);
    void findShown(Address address, Taken taken, Attached done, int attempt);
    // Attached to a page picked by its address: checks it still shows it.
    void confirmShown(const Attachment& attachment, Address address, Taken taken, Attached done, int attempt);
    void attachTo(const std::string& targetId, Attached done);
    // Runs `step` once the channel is up; `done` hears of a channel that fails first.
    void whenReady(std::function<void()> step, Attached done);

    QWebEngineProfile* profile_ = nullptr;
    QWebEnginePage* inspected_ = nullptr;
    ChannelPage* channel_ = nullptr;
    FrontendTransport* transport_ = nullptr;
    std::unique_ptr<cdp::Connection> connection_;
    State state_ = State::Starting;
    std::string failure_;
    bool closedByCaller_ = false;
    int readyLimitMs_;
    std::deque<std::pair<std::function<void()>, Attached>> waiting_;
};

}  // namespace desk::qt
