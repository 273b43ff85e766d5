#include "desk/browser/qt/qt_browser.h"

#include <QChildEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "desk/browser/cdp/cdp_cookies.h"
#include "desk/browser/cdp/cdp_emulation.h"
#include "desk/browser/cdp/cdp_runtime.h"
#include "desk/browser/cdp/cdp_transport.h"
#include "desk/browser/qt/devtools_channel.h"
#include "desk/browser/qt/gui_call.h"
#include "desk/browser/qt/qt_browser_module.h"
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

int virtualKeyOf(int qtKey)
{
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 0x70 + (qtKey - Qt::Key_F1);
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return qtKey;
    switch (qtKey) {
    case Qt::Key_Escape: return 27;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    default: return 0;
    }
}

// Popups open in a window of their own; the handler names their frame.
class PopupPage : public QWebEnginePage {
public:
    PopupPage(QWebEngineProfile* profile, std::function<void(QWebEngineView*)> opened, QObject* parent)
        : QWebEnginePage(profile, parent), opened_(std::move(opened))
    {
    }

protected:
    QWebEnginePage* createWindow(WebWindowType) override
    {
        auto* view = new QWebEngineView;
        view->setAttribute(Qt::WA_DeleteOnClose);
        auto* page = new PopupPage(profile(), opened_, view);
        view->setPage(page);
        view->resize(1000, 700);
        view->show();
        if (opened_)
            opened_(view);
        return page;
    }

private:
    std::function<void(QWebEngineView*)> opened_;
};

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

QtBrowser::QtBrowser(QtBrowserModule& module, QWebEngineProfile* profile, Creation creation)
    : module_(module), profile_(profile), creation_(std::move(creation))
{
    token_ = "tarnwick-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    pendingUrl_ = creation_.url;
}

QtBrowser::~QtBrowser() { shutdown(); }

void QtBrowser::endSession(const std::string& reason)
{
    ++attachRound_;
    fetch_.reset();
    if (!sessionId_.empty() && !connection_) {
        module_.channel().connection().off(detachedHandler_);
        module_.channel().detachSession(sessionId_);
    }
    detachedHandler_ = 0;
    sessionId_.clear();
    session_.detach(reason);
}

void QtBrowser::shutdown()
{
    closed_ = true;
    endSession("browser closed");
    connection_.reset();
    // Every page of this profile goes before the module drops the profile.
    for (auto& popup : popups_)
        delete popup.data();
    popups_.clear();
    if (devTools_)
        delete devTools_.data();
    if (container_)
        container_->removeEventFilter(this);
    if (view_) {
        view_->removeEventFilter(this);
        delete view_.data();
    }
    if (parking_)
        delete parking_.data();
}

void QtBrowser::start()
{
    frame_ = std::make_shared<QtFrame>(weak_from_this());
    view_ = new QWebEngineView(creation_.parent);
    auto* page = new PopupPage(
        profile_,
        [weak = weak_from_this()](QWebEngineView* popup) {
            if (auto self = weak.lock())
                self->popups_.push_back(popup);
            // Name the popup's frame once its address is known.
            auto asked = std::make_shared<bool>(false);
            QObject::connect(popup, &QWebEngineView::urlChanged, popup, [weak, popup, asked](const QUrl& url) {
                auto self = weak.lock();
                if (*asked || url.isEmpty() || !self || !self->module_.handler())
                    return;
                *asked = true;
                const std::string name =
                    self->module_.handler()->OnBeforePopup(self, support::toGbk(url.toString().toStdString()));
                if (name.empty())
                    return;
                const QString js = "window.name = " +
                                   QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromStdString(support::toUtf8(name))})
                                                         .toJson(QJsonDocument::Compact))
                                       .mid(1)
                                       .chopped(1) +
                                   ";";
                popup->page()->runJavaScript(js);
            });
        },
        view_);
    view_->setPage(page);
    if (!creation_.windowName.isEmpty())
        view_->setWindowTitle(creation_.windowName);
    view_->setGeometry(creation_.place);
    view_->installEventFilter(this);
    for (QObject* child : view_->children())
        watchWidget(child);

    QObject::connect(page, &QWebEnginePage::loadStarted, this, [this] { framePainted_ = false; });
    QObject::connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok || !ready_ || !module_.handler())
            return;
        module_.handler()->OnLoadError(shared_from_this(), support::toGbk(view_->url().toString().toStdString()), -2);
    });
    QObject::connect(view_, &QObject::destroyed, this, [this] {
        if (closed_)
            return;
        // The page went with its view: nothing answers on its session any
        // more, not even what was sent just before.
        closed_ = true;
        endSession("browser closed");
        module_.browserClosed(this);
    });

    // Follow the container: leaving its page parks the view, coming back
    // brings it home; the view goes with the container.
    container_ = creation_.parent;
    if (container_) {
        container_->installEventFilter(this);
        QObject::connect(container_, &QObject::destroyed, this, [this] {
            if (parked())
                delete view_.data();
        });
    }

    view_->show();
    // A unique first address lets us pick this page out of the target list.
    // One that is never answered keeps the page on the engine's initial
    // document meanwhile: the real first address then takes over the process
    // started for it, and leaves no document behind. (After about:blank the
    // engine collects that document's remains some seconds later, while the
    // desk sits idle.)
    view_->load(QtBrowserModule::waitSchemeRegistered()
                    ? QUrl(QLatin1String(QtBrowserModule::kWaitScheme) + ":" + token_)
                    : QUrl("about:blank#" + token_));
    if (QtBrowserModule::debuggingPort())
        findTarget(0);
    else
        attachOverChannel();
}

void QtBrowser::attachOverChannel()
{
    const int round = ++attachRound_;
    QPointer<QtBrowser> self(this);
    QPointer<DevToolsChannel> channel(&module_.channel());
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
        detachedHandler_ = hub.on("Target.detachedFromTarget", [this, self](const cdp::Json& params, const std::string&) {
            if (!self || closed_ || params.value("sessionId", "") != sessionId_)
                return;
            fetch_.reset();
            session_.detach("DevTools session ended");
        });
        session_.attach(&hub, sessionId);
        attached();
    };
    // The page's address no longer holds the token once it has loaded
    // something: found again by the target id it keeps.
    if (targetId_.empty())
        channel->attachPage(token_, std::move(done));
    else
        channel->attachTarget(targetId_, std::move(done));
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
    if (auto* handler = module_.handler())
        handler->OnBrowserLost(shared_from_this(), reason);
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
    const int port = QtBrowserModule::debuggingPort();
    QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1/json/list").arg(port)));
    QNetworkReply* reply = module_.network().get(request);
    QPointer<QtBrowser> self(this);
    QObject::connect(reply, &QNetworkReply::finished, this, [this, self, reply, attempt] {
        reply->deleteLater();
        if (!self || closed_)
            return;
        const QJsonArray targets = QJsonDocument::fromJson(reply->readAll()).array();
        for (const auto& t : targets) {
            const QJsonObject target = t.toObject();
            if (target.value("type").toString() == "page" && target.value("url").toString().contains(token_)) {
                connectTo(target.value("webSocketDebuggerUrl").toString());
                return;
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
            auto* handler = module_.handler();
            return handler &&
                   handler->OnCaptureRequest(shared_from_this(), support::toGbk(url), idPrefix + requestId) == 1;
        },
        [this, idPrefix](const std::string& url, const std::string& requestId, cdp::CapturedBody body) {
            module_.deliver(shared_from_this(), support::toGbk(url), idPrefix + requestId, std::move(body));
        });
    // Bodies longer than the desk's own HTTP routines take are not read:
    // one would hold the channel and the memory of every process it passes.
    fetch_->limitBodies(support::responseLimit(), [this](const std::string& url, const std::string&, std::uint64_t bytes) {
        if (auto* handler = module_.handler())
            handler->OnCaptureTooLarge(shared_from_this(), support::toGbk(url), bytes);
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
            if (auto* handler = module_.handler())
                handler->OnBrowserReady(shared_from_this());
            if (first)
                loadFirstAddress();
        });
    });
}

void QtBrowser::loadFirstAddress()
{
    if (!view_)
        return;
    if (!pendingUrl_.empty())
        view_->load(QUrl(QString::fromStdString(pendingUrl_)));
    else
        view_->stop();  // no address of its own: off the waiting one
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
    if (auto* handler = module_.handler())
        handler->OnBrowserUnavailable(shared_from_this(), reason);
    if (first)
        loadFirstAddress();
}

bool QtBrowser::parked() const
{
    return parking_ && view_ && view_->parentWidget() == parking_;
}

QWidget* QtBrowser::parkedFrom() const
{
    return parked() ? container_.data() : nullptr;
}

void QtBrowser::park()
{
    // Only a view at home in a container that is out of sight; a full-screen
    // view is on screen anyway.
    if (!view_ || !container_ || container_->isVisible() || view_->parentWidget() != container_ || homeParent_)
        return;
    if (!parking_) {
        parking_ = new QWidget;
        parking_->setAttribute(Qt::WA_DontShowOnScreen);
        parking_->setWindowTitle(creation_.windowName);
    }
    parkedPlace_ = view_->geometry();
    parking_->resize(parkedPlace_.size());
    view_->setParent(parking_);
    view_->move(0, 0);
    view_->show();
    parking_->show();
}

void QtBrowser::unpark()
{
    if (!container_ || !parked())
        return;
    view_->setParent(container_);
    view_->setGeometry(parkedPlace_);
    view_->show();
    parking_->hide();
}

void QtBrowser::watchWidget(QObject* w)
{
    if (w && w->isWidgetType())
        w->installEventFilter(this);
}

void QtBrowser::makeCurrent() { module_.setCurrent(shared_from_this()); }

bool QtBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == container_) {
        // Posted: the container is in the middle of showing or hiding its
        // children.
        if (event->type() == QEvent::Hide)
            QMetaObject::invokeMethod(this, [this] { park(); }, Qt::QueuedConnection);
        else if (event->type() == QEvent::Show)
            QMetaObject::invokeMethod(this, [this] { unpark(); }, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::ChildAdded:
        watchWidget(static_cast<QChildEvent*>(event)->child());
        break;
    case QEvent::Show:
        if (watched == view_ && !parked())
            makeCurrent();
        break;
    case QEvent::FocusIn:
        makeCurrent();
        break;
    case QEvent::KeyPress: {
        // Keys the page leaves unhandled come back to the view itself: seen
        // once already on the widget that had the focus.
        if (watched == view_)
            break;
        auto* key = static_cast<QKeyEvent*>(event);
        const int vk = virtualKeyOf(key->key());
        if (vk && !key->isAutoRepeat() && module_.handler())
            module_.handler()->OnKeyEvent(shared_from_this(), vk, 0);
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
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
            self->session_.send(method, params, [finish](const Reply& r) { finish(r); }, timeoutMs);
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
            self->session_.send("Runtime.evaluate",
                                {{"expression", kFirstFrameScript}, {"awaitPromise", true}, {"returnByValue", true}},
                                [dispatch](const support::Result<cdp::Json>&) { dispatch(); }, 3000);
        },
        false, 35000);
}

void QtBrowser::Reload()
{
    callOnGui(this, [this] {
        if (view_)
            view_->reload();
    });
}

void QtBrowser::ShowDevTools()
{
    callOnGui(this, [this] {
        if (!view_)
            return;
        if (!devTools_) {
            devTools_ = new QWebEngineView;
            devTools_->setAttribute(Qt::WA_DeleteOnClose);
            auto* page = new QWebEnginePage(profile_, devTools_);
            devTools_->setPage(page);
            page->setInspectedPage(view_->page());
            devTools_->resize(1000, 700);
        }
        devTools_->show();
        devTools_->raise();
    });
}

void QtBrowser::SetFullscreen(bool on)
{
    // Posted, never run in place: the request usually comes from a key
    // event of the very view that is about to change windows.
    QMetaObject::invokeMethod(this, [this, on] {
        if (!view_)
            return;
        if (on && view_->parentWidget()) {
            homeParent_ = view_->parentWidget();
            homePlace_ = view_->geometry();
            view_->setParent(nullptr);
            view_->showFullScreen();
        } else if (!on && homeParent_) {
            view_->showNormal();
            view_->setParent(homeParent_);
            view_->setGeometry(homePlace_);
            view_->show();
            homeParent_ = nullptr;
        }
    }, Qt::QueuedConnection);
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
                self->park();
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
                self->session_.send("Page.removeScriptToEvaluateOnNewDocument",
                                    {{"identifier", self->touchScript_}}, nullptr);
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
}

WindowHandle QtBrowser::GetHostWindow()
{
    return callOnGui<WindowHandle>(
        this, [this]() -> WindowHandle { return static_cast<QWidget*>(view_.data()); }, nullptr);
}

bool QtBrowser::IsDrivable()
{
    return callOnGui<bool>(this, [this] { return drivable_; }, false);
}

void QtBrowser::loadUrl(const std::string& utf8)
{
    callOnGui(this, [this, utf8] {
        if (!view_)
            return;
        if (!ready_) {
            pendingUrl_ = utf8;  // the start-up navigation goes there instead
            return;
        }
        view_->load(QUrl(QString::fromStdString(utf8)));
    });
}

support::Result<std::string> QtBrowser::url()
{
    using Text = support::Result<std::string>;
    return callOnGui<Text>(
        this,
        [this]() -> Text {
            if (!view_)
                return support::failure("GetURL: browser closed");
            if (!pendingUrl_.empty())
                return pendingUrl_;
            return view_->url().toString().toStdString();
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

}  // namespace desk::qt
