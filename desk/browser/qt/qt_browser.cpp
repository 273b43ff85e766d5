#include "desk/browser/qt/qt_browser.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "desk/browser/cdp/cdp_cookies.h"
#include "desk/browser/cdp/cdp_emulation.h"
#include "desk/browser/cdp/cdp_runtime.h"
#include "desk/browser/cdp/cdp_transport.h"
#include "desk/browser/qt/devtools_channel.h"
#include "desk/browser/qt/gui_call.h"
#include "support/http.h"
#include "support/text.h"

namespace desk::qt {

namespace {

constexpr int kFindAttempts = 150;  // 100 ms apart
constexpr int kEvaluateLimitMs = 60000;
constexpr const char* kFirstFrameScript =
    "new Promise(function (done) {"
    " setTimeout(done, 1000);"
    " requestAnimationFrame(function () { requestAnimationFrame(function () { done(1); }); });"
    "})";

// A text field of a target in the open port's list, or empty.
std::string fieldOf(const cdp::Json& target, const char* name)
{
    return target.is_object() && target.contains(name) && target[name].is_string() ? target[name].get<std::string>()
                                                                                   : std::string();
}

}  // namespace

// ---- frame

void QtFrame::LoadURL(const std::string& url)
{
    if (auto b = browser_.lock())
        b->loadUrl(support::toUtf8(url));
}

support::Result<std::string> QtFrame::GetURL()
{
    auto b = browser_.lock();
    if (!b)
        return support::failure("GetURL: browser closed");
    auto url = b->url();
    if (!url)
        return url;
    return support::toGbk(*url);
}

void QtFrame::ExecuteJavaScript(const std::string& script)
{
    if (auto b = browser_.lock())
        b->execute(support::repairUtf8(script));  // a stray byte must not break the protocol message
}

support::Result<std::string> QtFrame::EvaluateScript(const std::string& script)
{
    auto b = browser_.lock();
    if (!b)
        return support::failure("Runtime.evaluate: browser closed");
    return b->evaluate(support::repairUtf8(script));
}

// ---- browser

QtBrowser::QtBrowser(Services services, QWebEngineProfile* profile, Creation creation)
    : services_(std::move(services)),
      creation_(std::move(creation)),
      host_(profile, creation_.parent, creation_.place, creation_.windowName, *this)
{
    token_ = "tarnwick-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    profile_ = profile;
}

QtBrowser::~QtBrowser() { shutdown(); }

void QtBrowser::endSession(const std::string& reason)
{
    ++attachRound_;
    fetch_.reset();
    if (!sessionId_.empty() && !connection_) {
        services_.channel().connection().off(detachedHandler_);
        services_.channel().detachSession(sessionId_);
    }
    detachedHandler_ = 0;
    sessionId_.clear();
    session_.detach(reason);
}

void QtBrowser::endFirstLoad()
{
    if (!firstLoading_)
        return;
    firstLoading_ = false;
    if (services_.firstLoad)
        services_.firstLoad(false);
}

void QtBrowser::shutdown()
{
    endFirstLoad();
    closed_ = true;
    endSession("browser closed");
    connection_.reset();
    // Every page of this profile goes before the module drops the profile.
    host_.close();
}

bool QtBrowser::setAside()
{
    if (closed_ || !ready_ || !drivable_ || lost_ || !host_.setAside())
        return false;
    host_.load(QUrl(QStringLiteral("about:blank")));
    return true;
}

bool QtBrowser::bringBack(const std::string& url)
{
    if (closed_ || !host_.bringBack())
        return false;
    host_.load(QUrl(QString::fromStdString(url)));
    return true;
}

void QtBrowser::start()
{
    frame_ = std::make_shared<QtFrame>(weak_from_this());
    const QUrl first(QString::fromStdString(creation_.url));
    const bool web = first.scheme() == QLatin1String("http") || first.scheme() == QLatin1String("https");
    // The page is found in the target list by the address it shows, so the
    // first address loads at once, while the channel is still coming up:
    // nothing of a start page is captured (no run can be going before the
    // session is), but the page is there without waiting for the channel.
    holdFirstLoad_ =
        services_.debuggingPort || !web || (services_.addressShared && services_.addressShared(this, creation_.url));
    if (!holdFirstLoad_) {
        host_.show(QUrl());
        // Loaded once what the creator sets up next on this thread is in
        // place (the phone's user agent reaches the first request).
        QPointer<QtBrowser> self(this);
        QTimer::singleShot(0, this, [this, self, first] {
            // Unless something else was loaded meanwhile.
            if (!self || closed_ || !host_.hasView() || !host_.url().isEmpty())
                return;
            firstLoading_ = true;
            if (services_.firstLoad)
                services_.firstLoad(true);
            QObject::connect(
                host_.view()->page(), &QWebEnginePage::loadFinished, this, [this] { endFirstLoad(); },
                Qt::SingleShotConnection);
            host_.load(first);
        });
        auto attach = [this, self] {
            if (self && !closed_)
                attachOverChannel();
        };
        if (services_.whenChannelMayOpen)
            services_.whenChannelMayOpen(std::move(attach));
        else
            attach();
        return;
    }
    // Otherwise a unique first address lets us pick this page out of the
    // target list. One that is never answered keeps the page on the engine's
    // initial document meanwhile: the real first address then takes over the
    // process started for it, and leaves no document behind. (After
    // about:blank the engine collects that document's remains some seconds
    // later, while the desk sits idle.)
    pendingUrl_ = creation_.url;
    host_.show(!services_.waitScheme.isEmpty() ? QUrl(services_.waitScheme + ":" + token_)
                                               : QUrl("about:blank#" + token_));
    if (services_.debuggingPort)
        findTarget(0);
    else
        attachOverChannel();
}

std::string QtBrowser::shownAddress() const
{
    return host_.hasView() ? host_.url().toString(QUrl::FullyEncoded).toStdString() : std::string();
}

// ---- what the view host tells

void QtBrowser::viewActivated()
{
    if (services_.becameCurrent)
        services_.becameCurrent(shared_from_this());
}

void QtBrowser::keyPressed(int virtualKey)
{
    if (auto* h = handler())
        h->OnKeyEvent(shared_from_this(), virtualKey, 0);
}

std::string QtBrowser::popupOpened(const std::string& urlUtf8)
{
    auto* h = handler();
    return h ? support::toUtf8(h->OnBeforePopup(shared_from_this(), support::toGbk(urlUtf8))) : std::string();
}

void QtBrowser::documentStarted() { framePainted_ = false; }

void QtBrowser::loadFailed(const std::string& urlUtf8)
{
    if (!ready_)
        return;
    if (auto* h = handler())
        h->OnLoadError(shared_from_this(), support::toGbk(urlUtf8), -2);
}

void QtBrowser::viewGone()
{
    if (closed_)
        return;
    // The page went with its view: nothing answers on its session any
    // more, not even what was sent just before.
    closed_ = true;
    endSession("browser closed");
    if (services_.closed)
        services_.closed(this);
}

// ---- the session

void QtBrowser::attachOverChannel()
{
    const int round = ++attachRound_;
    QPointer<QtBrowser> self(this);
    QPointer<DevToolsChannel> channel(&services_.channel());
    auto done = [this, self, round, channel](const support::Result<DevToolsChannel::Attachment>& a) {
        if (!self || closed_ || round != attachRound_)
            return;
        if (!a || !channel) {
            giveUp(!a ? a.error() : "DevTools channel closed");
            return;
        }
        const std::string& sessionId = a->sessionId;
        targetId_ = a->targetId;
        sessionId_ = sessionId;
        cdp::Connection& hub = channel->connection();
        detachedHandler_ =
            hub.on("Target.detachedFromTarget", [this, self](const cdp::Json& params, const std::string&) {
                if (!self || closed_ || params.value("sessionId", "") != sessionId_)
                    return;
                fetch_.reset();
                session_.detach("DevTools session ended");
            });
        session_.attach(&hub, sessionId);
        attached();
    };
    // Found again by the target id it keeps, whatever it has loaded since.
    if (!targetId_.empty()) {
        channel->attachTarget(targetId_, std::move(done));
        return;
    }
    if (holdFirstLoad_) {
        channel->attachPage(token_, std::move(done));
        return;
    }
    // By the address the view shows, while no other page can be taken for it.
    auto address = [this, self]() -> std::string {
        if (!self || closed_)
            return {};
        const std::string shown = shownAddress();
        if (shown.empty() || (services_.addressShared && services_.addressShared(this, shown)))
            return {};
        return shown;
    };
    auto taken = [this, self](const std::string& targetId) {
        return self && services_.targetTaken && services_.targetTaken(this, targetId);
    };
    channel->attachShown(std::move(address), std::move(taken), std::move(done));
}

void QtBrowser::connectionLost(const std::string& reason, bool comingBack)
{
    if (closed_ || !drivable_ || connection_)
        return;
    ++attachRound_;  // what the old channel still answers is stale
    const bool wasDriven = ready_ && (!sessionId_.empty() || lost_);
    // Its handlers go with the old connection.
    fetch_.reset();
    detachedHandler_ = 0;
    sessionId_.clear();
    touchScript_.clear();  // a script of the old session
    if (!comingBack) {
        giveUp(reason);
        return;
    }
    session_.suspend();
    if (!wasDriven || lost_)
        return;  // still starting, or told already
    lost_ = true;
    if (auto* h = handler())
        h->OnBrowserLost(shared_from_this(), reason);
}

void QtBrowser::reattach()
{
    if (closed_ || !drivable_ || connection_ || !sessionId_.empty())
        return;
    attachOverChannel();
}

void QtBrowser::findTarget(int attempt)
{
    if (closed_)
        return;
    if (attempt >= kFindAttempts) {
        giveUp("DevTools target not found");
        return;
    }
    const int port = services_.debuggingPort;
    QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1/json/list").arg(port)));
    QNetworkReply* reply = services_.network().get(request);
    QPointer<QtBrowser> self(this);
    QObject::connect(reply, &QNetworkReply::finished, this, [this, self, reply, attempt] {
        reply->deleteLater();
        if (!self || closed_)
            return;
        const cdp::Json targets = cdp::Json::parse(reply->readAll().toStdString(), nullptr, false);
        const std::string token = token_.toStdString();
        if (targets.is_array()) {
            for (const auto& target : targets) {
                if (fieldOf(target, "type") == "page" && fieldOf(target, "url").find(token) != std::string::npos) {
                    connectTo(QString::fromStdString(fieldOf(target, "webSocketDebuggerUrl")));
                    return;
                }
            }
        }
        QTimer::singleShot(100, this, [this, attempt] { findTarget(attempt + 1); });
    });
}

void QtBrowser::connectTo(const QString& webSocketUrl)
{
    auto transport = std::make_unique<cdp::WebSocketTransport>();
    auto* raw = transport.get();
    connection_ = std::make_unique<cdp::Connection>(std::move(transport));
    raw->onOpened = [this] {
        session_.attach(connection_.get());
        attached();
    };
    auto previousClosed = raw->onClosed;  // the connection's own handler
    raw->onClosed = [this, previousClosed](const std::string& reason) {
        if (previousClosed)
            previousClosed(reason);
        if (!ready_)
            giveUp(reason);
    };
    raw->open(QUrl(webSocketUrl));
}

void QtBrowser::attached()
{
    // The module's requests are named across its browsers: the agent's own
    // ids are only the agent's.
    const std::string idPrefix = token_.toStdString() + "/";
    fetch_ = std::make_unique<cdp::FetchInterceptor>(
        session_,
        [this, idPrefix](const std::string& url, const std::string& requestId) {
            auto* h = handler();
            return h && h->OnCaptureRequest(shared_from_this(), support::toGbk(url), idPrefix + requestId) == 1;
        },
        [this, idPrefix](const std::string& url, const std::string& requestId, cdp::CapturedBody body) {
            if (services_.deliver)
                services_.deliver(shared_from_this(), support::toGbk(url), idPrefix + requestId, std::move(body));
        });
    if (services_.awaited)
        fetch_->watchAwaited([this](int delta) { services_.awaited(this, delta); });
    // Bodies longer than the desk's own HTTP routines take are not read:
    // one would hold the channel and the memory of every process it passes.
    fetch_->limitBodies(support::responseLimit(),
                        [this](const std::string& url, const std::string&, std::uint64_t bytes) {
                            if (auto* h = handler())
                                h->OnCaptureTooLarge(shared_from_this(), support::toGbk(url), bytes);
                        });
    QPointer<QtBrowser> self(this);
    const int round = attachRound_;
    fetch_->enable([this, self, round](const support::Result<cdp::Json>&) {
        if (!self || closed_ || round != attachRound_)
            return;
        // Out of the socket's callback: the ready handler waits on commands.
        QTimer::singleShot(0, this, [this, round] {
            if (closed_ || round != attachRound_)
                return;
            const bool first = !ready_;
            ready_ = true;
            lost_ = false;
            // Again after a loss: what was set through the lost session
            // (emulation) went with it.
            if (auto* h = handler())
                h->OnBrowserReady(shared_from_this());
            if (first) {
                loadFirstAddress();
                emit settled();
            }
        });
    });
}

void QtBrowser::loadFirstAddress()
{
    if (!host_.hasView() || !holdFirstLoad_)
        return;
    if (!pendingUrl_.empty())
        host_.load(QUrl(QString::fromStdString(pendingUrl_)));
    else
        host_.stop();  // no address of its own: off the waiting one
    pendingUrl_.clear();
}

void QtBrowser::giveUp(const std::string& reason)
{
    if (closed_ || !drivable_)
        return;
    ++attachRound_;
    fetch_.reset();
    session_.detach(reason);
    // Fails closed: the page still works for the user, but nothing drives
    // it, and the desk is told so (no open port is tried instead).
    drivable_ = false;
    undrivable_ = reason;
    lost_ = false;
    const bool first = !ready_;
    ready_ = true;
    if (auto* h = handler())
        h->OnBrowserUnavailable(shared_from_this(), reason);
    if (first) {
        loadFirstAddress();
        emit settled();
    }
}

support::Result<cdp::Json> QtBrowser::command(const std::string& method, cdp::Json params, int timeoutMs)
{
    using Reply = support::Result<cdp::Json>;
    auto weak = weak_from_this();
    return awaitOnGui<Reply>(
        this,
        [weak, method, params, timeoutMs](std::function<void(Reply)> finish) {
            auto self = weak.lock();
            if (!self) {
                finish(support::failure(method + ": browser closed"));
                return;
            }
            self->session_.send(
                method, params, [finish](const Reply& r) { finish(r); }, timeoutMs);
        },
        support::failure(method + ": no answer"), timeoutMs + 5000,
        support::failure(method + ": not sent (the run was stopped)"));
}

void QtBrowser::post(const std::string& method, cdp::Json params, cdp::ReplyCallback done)
{
    auto weak = weak_from_this();
    QMetaObject::invokeMethod(
        this,
        [weak, method, params = std::move(params), done = std::move(done)]() mutable {
            if (auto self = weak.lock())
                self->session_.send(method, std::move(params), std::move(done));
        },
        Qt::AutoConnection);
}

void QtBrowser::SendKeyEvent(int virtualKey, int kind)
{
    auto weak = weak_from_this();
    awaitOnGui<bool>(
        this,
        [weak, virtualKey, kind](std::function<void(bool)> finish) {
            auto self = weak.lock();
            if (!self) {
                finish(false);
                return;
            }
            // Modifiers are tracked on the GUI thread, in the order keys arrive.
            cdp::Json event = self->keyboard_.event(virtualKey, kind);
            auto dispatch = [weak, event, finish] {
                auto self = weak.lock();
                if (!self) {
                    finish(false);
                    return;
                }
                self->session_.send("Input.dispatchKeyEvent", event,
                                    [finish](const support::Result<cdp::Json>& r) { finish(r.has_value()); });
            };
            if (self->framePainted_) {
                dispatch();
                return;
            }
            // The engine drops input that reaches a freshly loaded document
            // before its first frame is on screen: wait for two animation
            // frames (at most a second, for a page that does not draw) once
            // per document before the first key.
            self->framePainted_ = true;
            self->session_.send(
                "Runtime.evaluate",
                {{"expression", kFirstFrameScript}, {"awaitPromise", true}, {"returnByValue", true}},
                [dispatch](const support::Result<cdp::Json>&) { dispatch(); }, 3000);
        },
        false, 35000);
}

void QtBrowser::Reload()
{
    callOnGui(this, [this] { host_.reload(); });
}

void QtBrowser::ShowDevTools()
{
    callOnGui(this, [this] { host_.showDevTools(); });
}

void QtBrowser::SetFullscreen(bool on)
{
    // The host only posts the change (from any thread).
    host_.setFullscreen(on);
}

void QtBrowser::SetDeviceMetricsOverride(int width, int height, bool mobile, int screenWidth, int screenHeight,
                                         double deviceScaleFactor, int scalePercent, int visibleWidth,
                                         int visibleHeight)
{
    // The emulation commands go out without waiting for their answers: the
    // engine answers some only once the page is on screen, and a page waiting
    // out of sight would hold its first load back until the time-out.
    post("Emulation.setDeviceMetricsOverride", {{"width", width},
                                                {"height", height},
                                                {"deviceScaleFactor", deviceScaleFactor},
                                                {"mobile", mobile},
                                                {"screenWidth", screenWidth},
                                                {"screenHeight", screenHeight},
                                                {"scale", scalePercent / 100.0}});
    // Deprecated in newer engines; a refusal changes nothing that matters.
    post("Emulation.setVisibleSize", {{"width", visibleWidth}, {"height", visibleHeight}});
    // An emulated page left in a container that has never been on screen
    // keeps the engine's compositor ticking sixty times a second for as long
    // as it stays there; in the parking window it sits still.
    QMetaObject::invokeMethod(
        this,
        [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->host_.parkIfHidden();
        },
        Qt::AutoConnection);
}

void QtBrowser::SetTouchEmulationEnabled(bool on, int maxTouchPoints)
{
    post("Emulation.setTouchEmulationEnabled", {{"enabled", on}, {"maxTouchPoints", maxTouchPoints}});
    // The engine puts its own touch-point count back at every navigation;
    // a script run before each document's own keeps the emulated one. The
    // identifier is kept on the GUI thread, where the answers arrive.
    auto weak = weak_from_this();
    QMetaObject::invokeMethod(
        this,
        [weak, on, maxTouchPoints] {
            auto self = weak.lock();
            if (!self)
                return;
            if (!self->touchScript_.empty()) {
                self->session_.send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", self->touchScript_}},
                                    nullptr);
                self->touchScript_.clear();
            }
            if (!on)
                return;
            self->session_.send("Page.enable", cdp::Json::object(), nullptr);
            std::weak_ptr<QtBrowser> again = self;
            self->session_.send(
                "Page.addScriptToEvaluateOnNewDocument",
                {{"source", "Object.defineProperty(Navigator.prototype, 'maxTouchPoints', {get: () => " +
                                std::to_string(maxTouchPoints) + ", configurable: true});"}},
                [again](const support::Result<cdp::Json>& r) {
                    auto browser = again.lock();
                    if (browser && r && r->contains("identifier") && (*r)["identifier"].is_string())
                        browser->touchScript_ = (*r)["identifier"].get<std::string>();
                });
        },
        Qt::AutoConnection);
}

void QtBrowser::SetUserAgentOverride(const std::string& userAgent, const std::string& acceptLanguage,
                                     const std::string& platform)
{
    cdp::Json p = {{"userAgent", support::toUtf8(userAgent)}};
    if (!acceptLanguage.empty())
        p["acceptLanguage"] = support::toUtf8(acceptLanguage);
    if (!platform.empty())
        p["platform"] = support::toUtf8(platform);
    post("Emulation.setUserAgentOverride", std::move(p));
    // The engine takes a user agent of its own only per profile: set there
    // too (each platform browser has a profile of its own), it reaches the
    // requests made before the session is up, the first address's among them.
    QMetaObject::invokeMethod(
        this,
        [weak = weak_from_this(), agent = QString::fromStdString(support::toUtf8(userAgent))] {
            if (auto self = weak.lock(); self && self->profile_)
                self->profile_->setHttpUserAgent(agent);
        },
        Qt::AutoConnection);
}

WindowHandle QtBrowser::GetHostWindow()
{
    return callOnGui<WindowHandle>(
        this, [this]() -> WindowHandle { return static_cast<QWidget*>(host_.view()); }, nullptr);
}

bool QtBrowser::IsDrivable()
{
    return callOnGui<bool>(
        this, [this] { return drivable_; }, false);
}

void QtBrowser::loadUrl(const std::string& utf8)
{
    callOnGui(this, [this, utf8] {
        if (!host_.hasView())
            return;
        if (!ready_ && holdFirstLoad_) {
            pendingUrl_ = utf8;  // the start-up navigation goes there instead
            return;
        }
        host_.load(QUrl(QString::fromStdString(utf8)));
    });
}

support::Result<std::string> QtBrowser::url()
{
    using Text = support::Result<std::string>;
    return callOnGui<Text>(
        this,
        [this]() -> Text {
            if (!host_.hasView())
                return support::failure("GetURL: browser closed");
            if (!pendingUrl_.empty())
                return pendingUrl_;
            return host_.url().toString().toStdString();
        },
        support::failure("GetURL: no answer"));
}

void QtBrowser::execute(const std::string& utf8)
{
    auto weak = weak_from_this();
    // No wait for the value; only for the hand-over to the GUI thread.
    callOnGui(this, [weak, utf8] {
        if (auto self = weak.lock())
            cdp::execute(self->session_, utf8);
    });
}

support::Result<std::string> QtBrowser::evaluate(const std::string& utf8)
{
    return cdp::completionText(
        command("Runtime.evaluate",
                {{"expression", utf8}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}},
                kEvaluateLimitMs));
}

support::Result<std::string> QtBrowser::cookieText(const std::string& urlUtf8)
{
    cdp::Json params = cdp::Json::object();
    if (!urlUtf8.empty())
        params["urls"] = cdp::Json::array({urlUtf8});
    return cdp::cookieTextOf(command("Network.getCookies", std::move(params)));
}

support::Result<void> QtBrowser::setCookieText(const std::string& textUtf8)
{
    auto cookies = cdp::cookiesFromText(textUtf8);
    if (!cookies)
        return support::failure(cookies.error());
    auto reply = command("Network.setCookies", {{"cookies", *cookies}});
    if (!reply)
        return support::failure(reply.error());
    return support::ok();
}

bool awaiting_session(const BrowserRef& browser)
{
    const auto* qt = dynamic_cast<const QtBrowser*>(browser.get());
    return qt && !qt->ready();
}

bool awaiting_session(const BrowserRef& browser, QObject* context, std::function<void()> then)
{
    auto* qt = dynamic_cast<QtBrowser*>(browser.get());
    if (!qt || qt->ready())
        return false;
    QObject::connect(qt, &QtBrowser::settled, context, std::move(then), Qt::SingleShotConnection);
    return true;
}

}  // namespace desk::qt
