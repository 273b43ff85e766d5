#include "desk/browser/qt/qt_browser_module.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "desk/browser/qt/devtools_channel.h"
#include "desk/browser/qt/gui_call.h"
#include "desk/browser/qt/qt_browser.h"
#include "desk/core/serve_events.h"
#include "support/text.h"

namespace desk::qt {

namespace {

std::atomic<int> g_port{0};
std::atomic<bool> g_openPort{false};

QString fromGbk(const std::string& gbk) { return QString::fromStdString(support::toUtf8(gbk)); }

// The cookie store handed to the notification handler: it acts on the
// current browser's profile (each browser has a profile of its own).
class QtCookieStore : public CookieStore {
public:
    explicit QtCookieStore(QtBrowserModule& module) : module_(module) {}
    support::Result<std::string> GetCookieText(const std::string& url) override
    {
        auto b = module_.current();
        if (!b)
            return support::failure("no current browser");
        auto text = b->cookieText(support::toUtf8(url));
        if (!text)
            return text;
        return support::toGbk(*text);
    }
    support::Result<void> SetCookieText(const std::string& text) override
    {
        auto b = module_.current();
        if (!b)
            return support::failure("no current browser");
        if (text.empty())
            return support::failure("no cookie text");
        return b->setCookieText(support::toUtf8(text));
    }

private:
    QtBrowserModule& module_;
};

// A random port in the dynamic range that nothing listens on right now.
int pickFreePort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int port = 20000 + static_cast<int>(QRandomGenerator::system()->bounded(40000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
            probe.close();
            return port;
        }
    }
    QTcpServer probe;  // fall back to one the system hands out
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace

bool QtBrowserModule::isRemoteDebuggingSwitch(const QByteArray& argument)
{
    // The engine takes switches with one dash or two.
    QByteArray name = argument;
    while (name.startsWith('-'))
        name.remove(0, 1);
    if (name.size() == argument.size())
        return false;
    return name.startsWith("remote-debugging") || name.startsWith("remote-allow-origins");
}

bool QtBrowserModule::isOpenPortFlag(const char* argument) { return argument && QByteArray(argument) == kOpenPortFlag; }

void QtBrowserModule::useOpenDevToolsPort()
{
    if (g_openPort.exchange(true))
        return;
    std::fprintf(stderr,
                 "WARNING: %s: the browsers' DevTools port on 127.0.0.1 is open to every local user; any process "
                 "on this machine can read the platform logins and run script in the logged-in pages. For "
                 "development only.\n",
                 kOpenPortFlag);
}

int QtBrowserModule::prepareProcess(int& argc, char** argv)
{
    int kept = argc > 0 ? 1 : 0;
    for (int i = 1; i < argc; ++i) {
        if (isRemoteDebuggingSwitch(QByteArray(argv[i])))
            continue;
        argv[kept++] = argv[i];
    }
    argc = kept;
    if (argv)
        argv[argc] = nullptr;
    return prepareProcess();
}

namespace {

// Keeps a browser on its first address: the application's own request is
// left unanswered until the page moves on (which cancels it); a page's own
// request for the scheme is refused.
class WaitHere : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        if (!job->initiator().isEmpty())
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

// Hands every request of a profile's browsers to the handler as it starts.
class RequestWatch : public QWebEngineUrlRequestInterceptor {
public:
    RequestWatch(std::function<NotificationHandler*()> handler, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), handler_(std::move(handler))
    {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (NotificationHandler* handler = handler_())
            handler->OnRequestSeen(info.requestUrl().toString(QUrl::FullyEncoded).toStdString());
    }

private:
    std::function<NotificationHandler*()> handler_;
};

}  // namespace

bool QtBrowserModule::waitSchemeRegistered()
{
    return !QWebEngineUrlScheme::schemeByName(kWaitScheme).name().isEmpty();
}

int QtBrowserModule::prepareProcess()
{
    // Only taken before the engine starts; without it, browsers start on a
    // blank page instead.
    if (!waitSchemeRegistered()) {
        QWebEngineUrlScheme wait(kWaitScheme);
        wait.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(wait);
    }
    // The engine reads these when it starts: none of them may open a port
    // behind the desk's back.
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    QByteArrayList kept;
    for (const QByteArray& flag : flags.split(' '))
        if (!flag.isEmpty() && !isRemoteDebuggingSwitch(flag))
            kept.push_back(flag);
    // The DevTools channel's pages have no view; the engine would run their
    // processes as background ones, which makes every message several
    // times slower (and the parked browsers' pages with them).
    const QByteArray foreground = "--disable-renderer-backgrounding";
    if (!kept.contains(foreground))
        kept.push_back(foreground);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.join(' '));
    if (!g_openPort)
        return 0;
    if (g_port) {
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray("127.0.0.1:") + QByteArray::number(g_port));
        return g_port;
    }
    const int port = pickFreePort();
    qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray("127.0.0.1:") + QByteArray::number(port));
    g_port = port;
    return port;
}

int QtBrowserModule::debuggingPort() { return g_openPort ? g_port.load() : 0; }

DevToolsChannel& QtBrowserModule::channel()
{
    if (!channel_)
        openChannel(DevToolsChannel::kReadyLimitMs);
    return *channel_;
}

void QtBrowserModule::openChannel(int readyLimitMs)
{
    // Deleted after the browsers, in the destructor, or put aside when lost.
    auto* channel = new DevToolsChannel(readyLimitMs);
    channel_ = channel;
    ++channelsOpened_;
    connect(channel, &DevToolsChannel::lost, this, [this, channel](const QString& reason) {
        if (channel == channel_)
            channelLost(reason.toStdString());
    });
    connect(channel, &DevToolsChannel::failed, this, [this, channel](const QString& reason) {
        if (channel == channel_)
            channelFailed(reason.toStdString());
    });
}

void QtBrowserModule::channelLost(const std::string& reason)
{
    // Each browser lets go of its session before the commands in flight on
    // it fail, so none of those failures is taken for a browser that cannot
    // be driven.
    const auto browsers = browsers_;  // the handler hears of each: it may open more
    for (auto& b : browsers)
        b->connectionLost(reason, true);
    reopenAttempt_ = 0;
    reopenChannel();
}

void QtBrowserModule::channelFailed(const std::string& reason)
{
    // A channel opened in place of a lost one that does not come up is
    // tried again a few times; the first one, or one closed on purpose,
    // fails the browsers closed.
    const bool again =
        reopenAttempt_ > 0 && reopenAttempt_ < kReopenAttempts && channel_ && !channel_->closedByCaller();
    const auto browsers = browsers_;
    for (auto& b : browsers)
        b->connectionLost(reason, again);
    if (again)
        reopenChannel();
}

void QtBrowserModule::reopenChannel()
{
    // The old channel is in the middle of saying it is gone: it is deleted
    // once that is over, and says nothing more.
    if (channel_) {
        channel_->disconnect(this);
        channel_->deleteLater();
        channel_ = nullptr;
    }
    ++reopenAttempt_;
    QTimer::singleShot(0, this, [this] {
        if (!channel_)
            openChannel(kReopenLimitMs);
        const auto browsers = browsers_;
        for (auto& b : browsers)
            b->reattach();
    });
}

QtBrowserModule::QtBrowserModule()
{
    cookies_ = std::make_shared<QtCookieStore>(*this);
    deliveryThread_ = std::thread([this] { deliveryLoop(); });
}

QtBrowserModule::~QtBrowserModule()
{
    {
        std::lock_guard lock(deliveryMutex_);
        stopping_ = true;
    }
    deliveryWake_.notify_all();
    deliveryThread_.join();
    // Views and pages go before the profiles they use, even when someone
    // still holds a reference to their browser.
    auto browsers = std::move(browsers_);
    for (auto& b : browsers)
        b->shutdown();
    browsers.clear();
    if (channel_)
        channel_->disconnect(this);
    delete channel_;
    for (auto& [path, profile] : profiles_)
        delete profile;
}

int QtBrowserModule::InitializationCef3() { return 1; }

void QtBrowserModule::addEClass(const std::string& kindName) { kinds_.push_back(kindName); }

bool QtBrowserModule::ModuleInitialize(NotificationHandler* handler, const ModuleSettings& settings, bool, bool)
{
    handler_ = handler;
    settings_ = settings;
    prepareProcess();
    if (handler_)
        handler_->OnBeforeCommandLineProcessing();
    return true;
}

void QtBrowserModule::AppendSwitchWithValue(const std::string& name, const std::string& value)
{
    // No switch may open the DevTools endpoint.
    if (isRemoteDebuggingSwitch("--" + QByteArray::fromStdString(name)))
        return;
    // Read by the engine when it starts, i.e. before the first view exists.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.isEmpty())
        flags += ' ';
    flags += "--" + QByteArray::fromStdString(name);
    if (!value.empty())
        flags += "=" + QByteArray::fromStdString(value);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

QNetworkAccessManager& QtBrowserModule::network()
{
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    return *network_;
}

QWebEngineProfile* QtBrowserModule::profileFor(const QString& cacheFolder)
{
    const QString path = QDir::cleanPath(QDir(cacheFolder).absolutePath());
    auto it = profiles_.find(path);
    if (it != profiles_.end())
        return it->second;
    QDir().mkpath(path);
    const QString storage =
        "tarnwick-" + QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    auto* profile = new QWebEngineProfile(storage);
    profile->setPersistentStoragePath(path);
    profile->setCachePath(path + "/cache");
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    if (!settings_.acceptLanguageList.empty())
        profile->setHttpAcceptLanguage(QString::fromStdString(settings_.acceptLanguageList));
    if (waitSchemeRegistered())
        profile->installUrlSchemeHandler(kWaitScheme, new WaitHere(profile));
    // Seen before the DevTools connection of any of its browsers is up.
    profile->setUrlRequestInterceptor(new RequestWatch([this] { return handler_; }, profile));
    profiles_.emplace(path, profile);
    return profile;
}

void QtBrowserModule::openChannelGate()
{
    if (channelMayOpen_)
        return;
    channelMayOpen_ = true;
    auto waiting = std::move(waitingForChannel_);
    for (auto& attach : waiting)
        attach();
}

QtBrowser::Services QtBrowserModule::browserServices()
{
    QtBrowser::Services s;
    s.handler = [this] { return handler_; };
    s.channel = [this]() -> DevToolsChannel& { return channel(); };
    s.network = [this]() -> QNetworkAccessManager& { return network(); };
    s.debuggingPort = debuggingPort();
    if (waitSchemeRegistered())
        s.waitScheme = QLatin1String(kWaitScheme);
    s.addressShared = [this](const QtBrowser* asking, const std::string& address) {
        for (const auto& b : browsers_)
            if (b.get() != asking && !b->ready() && b->targetId().empty() &&
                (b->firstAddress() == address || b->shownAddress() == address))
                return true;
        return false;
    };
    s.targetTaken = [this](const QtBrowser* asking, const std::string& targetId) {
        for (const auto& b : browsers_)
            if (b.get() != asking && b->targetId() == targetId)
                return true;
        return false;
    };
    s.whenChannelMayOpen = [this](std::function<void()> attach) {
        if (!channelAfterStartPages_ || channelMayOpen_ || channel_) {
            attach();
            return;
        }
        waitingForChannel_.push_back(std::move(attach));
    };
    s.firstLoad = [this](bool loading) {
        if (!loading) {
            if (--startPagesLoading_ <= 0)
                openChannelGate();
            return;
        }
        if (++startPagesLoading_ == 1 && channelAfterStartPages_ && !channelMayOpen_)
            QTimer::singleShot(kChannelDelayLimitMs, this, [this] { openChannelGate(); });
    };
    s.becameCurrent = [this](const std::shared_ptr<QtBrowser>& b) { setCurrent(b); };
    s.closed = [this](QtBrowser* b) { browserClosed(b); };
    s.deliver = [this](const BrowserRef& b, std::string url, std::string requestId, cdp::CapturedBody body) {
        deliver(b, std::move(url), std::move(requestId), std::move(body));
    };
    s.awaited = [this](const Browser* b, int delta) { outstanding(b, delta); };
    return s;
}

BrowserRef QtBrowserModule::CreateBrowser(const std::string& url, WindowHandle parent, int x, int y, int w, int h,
                                          const std::string& cacheFolder, int, const std::string& windowName, int tag)
{
    return callOnGui<BrowserRef>(
        this,
        [=, this]() -> BrowserRef {
            QtBrowser::Creation c;
            c.url = support::toUtf8(url);
            c.parent = static_cast<QWidget*>(parent);
            c.place = QRect(x, y, w, h);
            c.tag = tag;
            c.windowName = fromGbk(windowName);
            const QString folder =
                cacheFolder.empty() ? QString::fromStdString(settings_.cacheFolder) : fromGbk(cacheFolder);
            auto browser = std::make_shared<QtBrowser>(browserServices(), profileFor(folder), std::move(c));
            browsers_.push_back(browser);
            browser->start();
            return browser;
        },
        nullptr);
}

void QtBrowserModule::CloseBrowser(const BrowserRef& browser)
{
    if (!browser)
        return;
    callOnGui<int>(
        this,
        [=, this]() -> int {
            for (auto it = browsers_.begin(); it != browsers_.end(); ++it) {
                if (it->get() != browser.get())
                    continue;
                const std::shared_ptr<QtBrowser> closing = *it;
                closing->shutdown();
                // Out of the list, so no later lookup by window finds it.
                browsers_.erase(it);
                browserClosed(closing.get());
                if (handler_)
                    handler_->OnBrowserClose(closing);
                break;
            }
            return 0;
        },
        0);
}

bool QtBrowserModule::SetBrowserAside(const BrowserRef& browser)
{
    if (!browser)
        return false;
    return callOnGui<bool>(
        this,
        [=, this]() -> bool {
            const auto b = openBrowser(browser.get());
            if (!b || !b->setAside())
                return false;
            std::lock_guard lock(currentMutex_);
            if (current_.lock() == b)
                current_.reset();
            return true;
        },
        false);
}

bool QtBrowserModule::BringBrowserBack(const BrowserRef& browser, const std::string& url)
{
    if (!browser)
        return false;
    return callOnGui<bool>(
        this,
        [=, this]() -> bool {
            const auto b = openBrowser(browser.get());
            return b && b->bringBack(url);
        },
        false);
}

BrowserRef QtBrowserModule::BrowserFromWindow(WindowHandle window)
{
    if (!window)
        return nullptr;
    return callOnGui<BrowserRef>(
        this,
        [=, this]() -> BrowserRef {
            for (auto& b : browsers_)
                if (static_cast<WindowHandle>(b->GetHostWindow()) == window)
                    return b;
            return nullptr;
        },
        nullptr);
}

WindowHandle QtBrowserModule::FirstChildWindow(WindowHandle container)
{
    if (!container)
        return nullptr;
    return callOnGui<WindowHandle>(
        this,
        [this, container]() -> WindowHandle {
            for (QObject* child : static_cast<QWidget*>(container)->children())
                if (child->isWidgetType())
                    return static_cast<QWidget*>(child);
            // A view parked while its page is out of sight still belongs here.
            for (auto& b : browsers_)
                if (b->parkedFrom() == container)
                    return b->GetHostWindow();
            return nullptr;
        },
        nullptr);
}

void QtBrowserModule::setCurrent(const std::shared_ptr<QtBrowser>& browser)
{
    {
        std::lock_guard lock(currentMutex_);
        current_ = browser;
    }
    if (handler_)
        handler_->OnCurrentBrowser(browser);
}

std::shared_ptr<QtBrowser> QtBrowserModule::current() const
{
    std::lock_guard lock(currentMutex_);
    return current_.lock();
}

void QtBrowserModule::browserClosed(QtBrowser* browser)
{
    {
        std::lock_guard lock(currentMutex_);
        if (current_.lock().get() == browser)
            current_.reset();
    }
    const std::shared_ptr<QtBrowser> ref = openBrowser(browser);
    if (handler_ && ref)
        handler_->OnBrowserClose(ref);
}

std::shared_ptr<QtBrowser> QtBrowserModule::openBrowser(const Browser* browser) const
{
    for (const auto& b : browsers_)
        if (b.get() == browser)
            return b;
    return nullptr;
}

void QtBrowserModule::outstanding(const Browser* browser, int delta)
{
    {
        std::lock_guard lock(capturesMutex_);
        if ((outstanding_[browser] += delta) <= 0)
            outstanding_.erase(browser);
    }
    if (delta >= 0)
        return;
    capturesWake_.notify_all();
    // Wakes whoever waits on the GUI thread for the captures to settle.
    QMetaObject::invokeMethod(
        this, [this] { emit capturesChanged(); }, Qt::QueuedConnection);
}

bool QtBrowserModule::settled(const Browser* browser) const
{
    return browser ? !outstanding_.contains(browser) : outstanding_.empty();
}

bool QtBrowserModule::capturesSettled() const
{
    std::lock_guard lock(capturesMutex_);
    return settled(nullptr);
}

bool QtBrowserModule::AwaitCapturedBodies(const BrowserRef& browser, std::int64_t limitMs, std::stop_token stop)
{
    const Browser* which = browser.get();
    if (QThread::currentThread() == thread()) {
        // The counts change on this thread: serve it meanwhile.
        return serve_events_until(
                   [&] {
                       std::lock_guard lock(capturesMutex_);
                       return stop.stop_requested() || settled(which);
                   },
                   limitMs) &&
               !stop.stop_requested();
    }
    std::unique_lock lock(capturesMutex_);
    return capturesWake_.wait_for(lock, stop, std::chrono::milliseconds(std::max<std::int64_t>(limitMs, 0)),
                                  [&] { return settled(which); });
}

void QtBrowserModule::deliver(const BrowserRef& browser, std::string urlGbk, std::string requestId,
                              cdp::CapturedBody body)
{
    // Counted before the capture stops being awaited, so the body is never
    // taken for settled in between.
    outstanding(browser.get(), 1);
    {
        std::lock_guard lock(deliveryMutex_);
        deliveries_.push_back({browser, std::move(urlGbk), std::move(requestId), std::move(body)});
    }
    deliveryWake_.notify_one();
}

void QtBrowserModule::deliveryLoop()
{
    for (;;) {
        Delivery d;
        {
            std::unique_lock lock(deliveryMutex_);
            deliveryWake_.wait(lock, [&] { return stopping_ || !deliveries_.empty(); });
            if (stopping_)
                return;
            d = std::move(deliveries_.front());
            deliveries_.pop_front();
        }
        // Decoded here, not on the GUI thread the body arrived on.
        const std::string body = std::move(d.body).bytes();
        if (handler_)
            handler_->OnCapturedResponse(d.browser, d.url, body, d.requestId);
        outstanding(d.browser.get(), -1);
    }
}

}  // namespace desk::qt
