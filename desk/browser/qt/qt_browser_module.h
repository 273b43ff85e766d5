#pragma once
// The browser module over QtWebEngine: one view per browser, each with the
// persistent profile of its cache folder, driven through the engine's
// in-process DevTools frontend (devtools_channel.h). No DevTools port is
// opened: the engine's TCP endpoint has no authentication and would hand
// the logged-in browsers to every local user. Only a developer who asks
// for it on the command line gets that endpoint back.
#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "desk/browser/browser.h"
#include "desk/browser/cdp/cdp_fetch.h"
#include "desk/browser/qt/qt_browser.h"

class QNetworkAccessManager;
class QWebEngineProfile;

namespace desk::qt {

class DevToolsChannel;

class QtBrowserModule : public QObject, public BrowserModule {
    Q_OBJECT
public:
    QtBrowserModule();
    ~QtBrowserModule() override;

    // Removes every way of opening the engine's DevTools endpoint from the
    // environment (QTWEBENGINE_REMOTE_DEBUGGING, remote-debugging switches
    // in QTWEBENGINE_CHROMIUM_FLAGS) and, given them, from the program's
    // arguments, which the engine reads too. Call before the QApplication
    // (ModuleInitialize does it otherwise, which works as long as no web
    // view exists yet). With the developer's open port asked for, picks a
    // free port on 127.0.0.1 instead and returns it; 0 otherwise.
    static int prepareProcess();
    static int prepareProcess(int& argc, char** argv);
    // True when the argument asks for the developer's open DevTools port.
    static bool isOpenPortFlag(const char* argument);
    static constexpr const char* kOpenPortFlag = "--dev-open-devtools-port";
    // The developer's switch: drive the browsers over the engine's TCP
    // endpoint. Prints a warning; call before prepareProcess.
    static void useOpenDevToolsPort();
    static int debuggingPort();
    // True when a remote-debugging switch (any spelling the engine takes).
    static bool isRemoteDebuggingSwitch(const QByteArray& argument);
    // The scheme of a browser's first address, registered by prepareProcess:
    // the application's own request for it is never answered, so the page
    // waits there, on the engine's initial document, until its session can
    // capture the real first address (QtBrowser::start).
    static constexpr const char* kWaitScheme = "tarnwick-wait";
    static bool waitSchemeRegistered();

    // The in-process channel every browser is driven through (GUI thread).
    // When it is lost another takes its place at once, and the browsers
    // are driven through that one.
    DevToolsChannel& channel();
    // How long a channel opened in place of a lost one may take to come up,
    // and how many are tried before the browsers are given up.
    static constexpr int kReopenLimitMs = 5000;
    static constexpr int kReopenAttempts = 3;
    // The channel's page competes with the start pages for the processor:
    // on, the channel opens once no browser is loading its first address
    // any more, or kChannelDelayLimitMs after the first began, whichever
    // comes first (browsers that wait on an address of their own open it at
    // once). Off (the default), it opens with the first browser. GUI thread.
    void setChannelAfterStartPages(bool on) { channelAfterStartPages_ = on; }
    static constexpr int kChannelDelayLimitMs = 3000;
    // How many channels were opened so far.
    int channelsOpened() const { return channelsOpened_; }

    int InitializationCef3() override;
    void addEClass(const std::string& kindName) override;
    bool ModuleInitialize(NotificationHandler* handler, const ModuleSettings& settings, bool highDpi,
                          bool otherSwitch) override;
    BrowserRef CreateBrowser(const std::string& url, WindowHandle parent, int x, int y, int w, int h,
                             const std::string& cacheFolder, int fixedFlag, const std::string& windowName,
                             int tag = 0) override;
    BrowserRef BrowserFromWindow(WindowHandle window) override;
    WindowHandle FirstChildWindow(WindowHandle container) override;
    CookieStoreRef GetCookieStore() override { return cookies_; }
    void AppendSwitchWithValue(const std::string& name, const std::string& value) override;
    void CloseBrowser(const BrowserRef& browser) override;
    bool SetBrowserAside(const BrowserRef& browser) override;
    bool BringBrowserBack(const BrowserRef& browser, const std::string& url) override;

    // GUI thread unless said otherwise.
    NotificationHandler* handler() const { return handler_; }
    QNetworkAccessManager& network();
    // The browser whose view was shown or focused last; the cookie store
    // acts on its profile.
    void setCurrent(const std::shared_ptr<QtBrowser>& browser);
    std::shared_ptr<QtBrowser> current() const;  // any thread
    std::vector<std::string> classKinds() const { return kinds_; }
    // True when no captured body is outstanding: none of the responses
    // decided for capture is still on its way or being read, and every body
    // read has been handed to the handler (which has returned). Each change
    // towards it comes as an event on this thread (capturesChanged), so it
    // can be waited for with serve_events_until.
    bool capturesSettled() const;
    bool AwaitCapturedBodies(const BrowserRef& browser, std::int64_t limitMs, std::stop_token stop) override;

signals:
    // The captured bodies outstanding became fewer.
    void capturesChanged();

private:
    // What a new browser is handed of the module: the browser never calls
    // the module itself.
    QtBrowser::Services browserServices();
    void browserClosed(QtBrowser* browser);
    // The module's own reference to one of its open browsers, else null.
    std::shared_ptr<QtBrowser> openBrowser(const Browser* browser) const;
    // Hands a captured body to the handler on the delivery thread.
    void deliver(const BrowserRef& browser, std::string urlGbk, std::string requestId, cdp::CapturedBody body);
    QWebEngineProfile* profileFor(const QString& cacheFolder);
    void deliveryLoop();
    // Counts captured bodies outstanding for a browser (any thread).
    void outstanding(const Browser* browser, int delta);
    bool settled(const Browser* browser) const;  // under capturesMutex_
    void openChannel(int readyLimitMs);
    void channelLost(const std::string& reason);
    void channelFailed(const std::string& reason);
    // Puts the current channel aside and opens the next one.
    void reopenChannel();

    NotificationHandler* handler_ = nullptr;
    ModuleSettings settings_;
    std::vector<std::string> kinds_;
    std::map<QString, QWebEngineProfile*> profiles_;
    std::vector<std::shared_ptr<QtBrowser>> browsers_;
    QNetworkAccessManager* network_ = nullptr;
    DevToolsChannel* channel_ = nullptr;
    bool channelAfterStartPages_ = false;
    bool channelMayOpen_ = false;
    int startPagesLoading_ = 0;
    std::vector<std::function<void()>> waitingForChannel_;
    void openChannelGate();
    int reopenAttempt_ = 0;  // 0: the first channel, or one that came up
    int channelsOpened_ = 0;
    CookieStoreRef cookies_;

    mutable std::mutex currentMutex_;
    std::weak_ptr<QtBrowser> current_;

    struct Delivery {
        BrowserRef browser;
        std::string url;
        std::string requestId;
        cdp::CapturedBody body;
    };
    std::mutex deliveryMutex_;
    std::condition_variable deliveryWake_;
    std::deque<Delivery> deliveries_;
    // Captured bodies outstanding by browser: awaited on its session, or
    // queued and being delivered.
    mutable std::mutex capturesMutex_;
    std::condition_variable_any capturesWake_;
    std::map<const Browser*, int> outstanding_;
    bool stopping_ = false;
    std::thread deliveryThread_;
};

}  // namespace desk::qt
