#pragma once
// One platform browser: the page driver. Its page is shown by a view host
// (view_host.h: the view, popups, parking, full screen); it drives that page
// through a DevTools session on its own page target, reached over the
// module's in-process DevTools channel. What it needs of the module comes in
// at creation (Services); it never calls the module itself. Lives on the GUI
// thread; every Browser / Frame operation may be called from any thread.
#include <QObject>
#include <QRect>
#include <QString>
#include <QWebEngineView>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "desk/browser/browser.h"
#include "desk/browser/cdp/cdp_connection.h"
#include "desk/browser/cdp/cdp_fetch.h"
#include "desk/browser/cdp/cdp_input.h"
#include "desk/browser/cdp/cdp_session.h"
#include "desk/browser/qt/view_host.h"
#include "support/result.h"

class QNetworkAccessManager;
class QWebEngineProfile;

namespace desk::qt {

class DevToolsChannel;
class QtBrowser;

class QtFrame : public Frame {
public:
    explicit QtFrame(std::weak_ptr<QtBrowser> browser) : browser_(std::move(browser)) {}
    void LoadURL(const std::string& url) override;
    support::Result<std::string> GetURL() override;
    void ExecuteJavaScript(const std::string& script) override;
    support::Result<std::string> EvaluateScript(const std::string& script) override;

private:
    std::weak_ptr<QtBrowser> browser_;
};

class QtBrowser : public QObject,
                  public Browser,
                  public std::enable_shared_from_this<QtBrowser>,
                  private ViewHost::Listener {
    Q_OBJECT
public:
    struct Creation {
        std::string url;  // UTF-8
        QWidget* parent = nullptr;
        QRect place;
        int tag = 0;
        QString windowName;
    };

    // What the browser needs of the module that made it (GUI thread).
    struct Services {
        // The notification handler, or null.
        std::function<NotificationHandler*()> handler;
        // The module's current in-process DevTools channel.
        std::function<DevToolsChannel&()> channel;
        // For the developer's open-port road only.
        std::function<QNetworkAccessManager&()> network;
        // The developer's open DevTools port; 0: the channel is used.
        int debuggingPort = 0;
        // The scheme of the first, waiting address; empty: about:blank.
        QString waitScheme;
        // True when another browser of the module, not driven yet, starts on
        // or shows this address (UTF-8): the page could not be told apart
        // from it by its address.
        std::function<bool(const QtBrowser*, const std::string& address)> addressShared;
        // Runs `attach` once the module's channel may open: a browser
        // loading its first address tells when it begins and ends.
        std::function<void(std::function<void()> attach)> whenChannelMayOpen;
        std::function<void(bool loading)> firstLoad;
        // True when the target belongs to another browser of the module.
        std::function<bool(const QtBrowser*, const std::string& targetId)> targetTaken;
        // The browser's view was shown or focused.
        std::function<void(const std::shared_ptr<QtBrowser>&)> becameCurrent;
        // The browser's view went with its container.
        std::function<void(QtBrowser*)> closed;
        // Hands a captured body over, to be decoded and delivered off the
        // GUI thread.
        std::function<void(const BrowserRef&, std::string urlGbk, std::string requestId, cdp::CapturedBody body)>
            deliver;
        // The change in the number of captures awaited on this browser's
        // session (cdp::FetchInterceptor::watchAwaited).
        std::function<void(const Browser*, int delta)> awaited;
    };

    QtBrowser(Services services, QWebEngineProfile* profile, Creation creation);
    ~QtBrowser() override;

    // Creates the view, loads the first address at once and starts finding
    // its DevTools target (GUI thread). Only when the page could not be told
    // apart by its address (another browser starts on the same one, or it is
    // not a web address) does it wait on an address of its own first, and
    // load its first address once its session can capture it.
    void start();
    // The module's channel went (GUI thread): the session on it is let go.
    // comingBack: another channel is on its way and reattach() follows,
    // meanwhile commands wait; otherwise the browser cannot be driven any
    // more. The handler hears of it either way.
    void connectionLost(const std::string& reason, bool comingBack);
    // Attaches to the module's current channel after a loss (GUI thread).
    void reattach();
    // Sends one command and waits for its reply (any thread).
    support::Result<cdp::Json> command(const std::string& method, cdp::Json params, int timeoutMs = 30000);
    // Closes the view, its popups and its session; the object stays, inert,
    // for anyone still holding a reference (GUI thread).
    void shutdown();
    // Takes the view out of its container, out of sight, and loads
    // about:blank; the session stays. Only a browser that is driven and not
    // full screen can go aside (GUI thread).
    bool setAside();
    // Back into its container, loading the address (UTF-8; GUI thread).
    bool bringBack(const std::string& url);

    std::shared_ptr<Frame> GetMainFrame() override { return frame_; }
    void SendKeyEvent(int virtualKey, int kind) override;
    void Reload() override;
    void ShowDevTools() override;
    void SetFullscreen(bool on) override;
    int GetBrowserTag() override { return creation_.tag; }
    void SetDeviceMetricsOverride(int width, int height, bool mobile, int screenWidth, int screenHeight,
                                  double deviceScaleFactor, int scalePercent, int visibleWidth,
                                  int visibleHeight) override;
    void SetTouchEmulationEnabled(bool on, int maxTouchPoints) override;
    void SetUserAgentOverride(const std::string& userAgent, const std::string& acceptLanguage,
                              const std::string& platform) override;
    WindowHandle GetHostWindow() override;
    bool IsDrivable() override;

    // UTF-8 level operations the frame uses.
    void loadUrl(const std::string& utf8);
    support::Result<std::string> url();
    void execute(const std::string& utf8);
    support::Result<std::string> evaluate(const std::string& utf8);
    // Cookies of this browser's profile (UTF-8 text).
    support::Result<std::string> cookieText(const std::string& urlUtf8);
    support::Result<void> setCookieText(const std::string& textUtf8);

    QWebEngineView* view() const { return host_.view(); }
    // True once the session is attached and capturing, or the browser was
    // given up (GUI thread); settled() says when.
    bool ready() const { return ready_; }
    // What the page driver knows of the page (GUI thread): its target id
    // once found, the address it was created with, the address it shows.
    const std::string& targetId() const { return targetId_; }
    const std::string& firstAddress() const { return creation_.url; }
    std::string shownAddress() const;
    // False once the browser turned out not to be drivable (its DevTools
    // session could not be had); the reason says why (GUI thread).
    bool drivable() const { return drivable_; }
    const std::string& undrivableReason() const { return undrivable_; }
    // The container the view was created in, while the view is parked
    // outside it; null otherwise (GUI thread).
    QWidget* parkedFrom() const { return host_.parkedFrom(); }

signals:
    // The browser became ready (driven, or given up) for the first time.
    void settled();

private:
    // What the view host tells (ViewHost::Listener).
    void viewActivated() override;
    void keyPressed(int virtualKey) override;
    std::string popupOpened(const std::string& urlUtf8) override;
    void documentStarted() override;
    void loadFailed(const std::string& urlUtf8) override;
    void viewGone() override;
    NotificationHandler* handler() const { return services_.handler ? services_.handler() : nullptr; }

    void attachOverChannel();
    // The developer's open-port road: the page's target from the TCP
    // endpoint's list, a WebSocket of its own.
    void findTarget(int attempt);
    void connectTo(const QString& webSocketUrl);
    void attached();
    // No session can be had: the browser is not driven from now on.
    void giveUp(const std::string& reason);
    // Lets the session go (the page goes, or the browser closes).
    void endSession(const std::string& reason);
    void loadFirstAddress();  // leaves the first, waiting address
    void endFirstLoad();
    // Sends without waiting for the answer (done, if given, gets it on the GUI
    // thread). Commands of one thread reach the page in the order sent.
    void post(const std::string& method, cdp::Json params, cdp::ReplyCallback done = nullptr);

    Services services_;
    Creation creation_;
    ViewHost host_;
    std::shared_ptr<QtFrame> frame_;
    QString token_;
    std::string pendingUrl_;      // where to go once the session is up
    bool holdFirstLoad_ = false;  // waits on the token address until then
    bool firstLoading_ = false;   // told the module its first load began, not yet that it ended
    QWebEngineProfile* profile_ = nullptr;
    bool ready_ = false;
    bool drivable_ = true;
    bool lost_ = false;    // lost its session and not attached again yet
    int attachRound_ = 0;  // answers to an earlier attachment are stale
    std::string undrivable_;
    bool closed_ = false;
    bool framePainted_ = false;  // the current document has shown a frame (GUI thread)
    cdp::Session session_;
    std::string sessionId_;                        // on the module's channel
    std::string targetId_;                         // the page's, once found
    int detachedHandler_ = 0;                      // its Target.detachedFromTarget handler
    std::unique_ptr<cdp::Connection> connection_;  // the open-port road only
    std::unique_ptr<cdp::FetchInterceptor> fetch_;
    cdp::KeyboardState keyboard_;
    std::string touchScript_;  // identifier of the touch-point script
};

// True while the browser is one of this module's that waits for its
// DevTools session: what it loads is not captured yet (GUI thread).
bool awaiting_session(const BrowserRef& browser);
// The same, and when it is: `then` runs once, when the browser is driven or
// given up (on context's thread, while context lives).
bool awaiting_session(const BrowserRef& browser, QObject* context, std::function<void()> then);

}  // namespace desk::qt
