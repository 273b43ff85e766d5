#pragma once
// The browser module over QtWebEngine: one view per browser, each with the
// persistent profile of its cache folder, driven through the engine's
// DevTools endpoint on 127.0.0.1 at a port picked at random at start.
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "desk/browser/browser.h"

class QNetworkAccessManager;
class QWebEngineProfile;

namespace desk::qt {

class QtBrowser;

class QtBrowserModule : public QObject, public BrowserModule {
    Q_OBJECT
public:
    QtBrowserModule();
    ~QtBrowserModule() override;

    // Picks a free port on 127.0.0.1 and points the engine's remote debugging
    // at it. Call before the QApplication (ModuleInitialize does it otherwise,
    // which works as long as no web view exists yet). Returns the port.
    static int prepareProcess();
    static int debuggingPort();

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

    // For the browsers (GUI thread unless said otherwise).
    NotificationHandler* handler() const { return handler_; }
    QNetworkAccessManager& network();
    void setCurrent(const std::shared_ptr<QtBrowser>& browser);
    std::shared_ptr<QtBrowser> current() const;  // any thread
    void browserClosed(QtBrowser* browser);
    // Hands a captured body to the handler on the delivery thread.
    void deliver(const std::shared_ptr<QtBrowser>& browser, std::string urlGbk, std::string body);
    std::vector<std::string> classKinds() const { return kinds_; }

private:
    QWebEngineProfile* profileFor(const QString& cacheFolder);
    void deliveryLoop();

    NotificationHandler* handler_ = nullptr;
    ModuleSettings settings_;
    std::vector<std::string> kinds_;
    std::map<QString, QWebEngineProfile*> profiles_;
    std::vector<std::shared_ptr<QtBrowser>> browsers_;
    QNetworkAccessManager* network_ = nullptr;
    CookieStoreRef cookies_;

    mutable std::mutex currentMutex_;
    std::weak_ptr<QtBrowser> current_;

    struct Delivery {
        std::shared_ptr<QtBrowser> browser;
        std::string url, body;
    };
    std::mutex deliveryMutex_;
    std::condition_variable deliveryWake_;
    std::deque<Delivery> deliveries_;
    bool stopping_ = false;
    std::thread deliveryThread_;
};

}  // namespace desk::qt
