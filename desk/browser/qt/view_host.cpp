/*
 * Creates a browser's QWebEngineView and moves it between windows. show builds the view in its
 * container with a PopupPage that reports each popup. Event filters on the container, the view and
 * every child widget of the view turn the container's hiding and showing into park and unpark, and
 * turn show, focus and key events into Listener calls. The view, popups, DevTools window and
 * parking window are held through QPointer, so every step first checks whether Qt has already
 * deleted them. Full screen, parking and setting aside each move the view to another parent and
 * remember its geometry to put it back; homeParent_ and aside_ keep these states from overlapping.
 */
#include "desk/browser/qt/view_host.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

namespace desk::qt {

namespace {

// Returns the code Listener::keyPressed expects, or 0 for a key that is not reported. Qt numbers
// F1 to F24 one after another, so F3 gives 0x70 + (Key_F3 - Key_F1) = 0x72. Letters and digits
// keep their Qt code unchanged. Return and Enter share one code.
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
    // opened is copied into every page this one creates, so popups of popups reach the same
    // callback.
    PopupPage(QWebEngineProfile* profile, std::function<void(QWebEngineView*)> opened, QObject* parent)
        : QWebEnginePage(profile, parent), opened_(std::move(opened))
    {}

protected:
    // Called for every window type alike. The new view has no parent, deletes itself when its
    // window closes and owns its page; returning that page hands the new window to the engine.
    QWebEnginePage* createWindow(WebWindowType) override
    {
        auto* view = new QWebEngineView;
        view->setAttribute(Qt::WA_DeleteOnClose);
        auto* page = new PopupPage(profile(), opened_, view);
        view->setPage(page);
        view->resize(1000, 700);
        view->show();
        // The callback runs before the engine gets the page back, so it can connect to the popup
        // before anything loads into it.
        if (opened_)
            opened_(view);
        return page;
    }

private:
    std::function<void(QWebEngineView*)> opened_;
};

}  // namespace

// Only stores its arguments: no widget exists until show. The listener is held by reference and
// must outlive the host.
ViewHost::ViewHost(QWebEngineProfile* profile, QWidget* container, QRect place, QString windowName, Listener& listener)
    : profile_(profile), place_(place), windowName_(std::move(windowName)), listener_(listener), container_(container)
{}

ViewHost::~ViewHost() { close(); }

void ViewHost::show(const QUrl& firstAddress)
{
    view_ = new QWebEngineView(container_.data());
    // The page belongs to the view, so its callback can outlive the host; the QPointer turns calls
    // made after the host is gone into nothing.
    QPointer<ViewHost> self(this);
    auto* page = new PopupPage(
        profile_,
        [self](QWebEngineView* popup) {
            if (self)
                self->popupCreated(popup);
        },
        view_);
    view_->setPage(page);
    if (!windowName_.isEmpty())
        view_->setWindowTitle(windowName_);
    view_->setGeometry(place_);
    // Children added later are caught by ChildAdded in eventFilter, so key presses and focus in
    // any inner widget reach the listener.
    view_->installEventFilter(this);
    for (QObject* child : view_->children())
        watchWidget(child);

    connect(page, &QWebEnginePage::loadStarted, this, [this] { listener_.documentStarted(); });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok && view_)
            listener_.loadFailed(view_->url().toString().toStdString());
    });
    // A view deleted by close is not reported; only one destroyed another way, such as with its
    // container, reaches viewGone.
    connect(view_, &QObject::destroyed, this, [this] {
        if (!closing_)
            listener_.viewGone();
    });

    // Follow the container: leaving its page parks the view, coming back
    // brings it home; the view goes with the container.
    if (container_) {
        container_->installEventFilter(this);
        // Qt deletes a view at home together with its container, but a parked view's parent is the
        // parking window, so it is deleted here to follow the container.
        connect(container_, &QObject::destroyed, this, [this] {
            if (parked())
                delete view_.data();
        });
    }

    view_->show();
    if (!firstAddress.isEmpty())
        view_->load(firstAddress);
}

void ViewHost::popupCreated(QWebEngineView* popup)
{
    popups_.push_back(popup);
    // Name the popup's frame once its address is known.
    auto asked = std::make_shared<bool>(false);
    QPointer<ViewHost> self(this);
    // asked is shared by the lambda's copies, so the listener is asked once per popup, at its
    // first non-empty address.
    connect(popup, &QWebEngineView::urlChanged, popup, [self, popup, asked](const QUrl& url) {
        if (*asked || url.isEmpty() || !self)
            return;
        *asked = true;
        const std::string name = self->listener_.popupOpened(url.toString().toStdString());
        if (name.empty())
            return;
        // Dumping the name as a JSON string gives a quoted, escaped script literal, and invalid
        // UTF-8 is replaced instead of throwing: a"b becomes "a\"b", so the script is window.name
        // = "a\"b";.
        const std::string literal = nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        popup->page()->runJavaScript("window.name = " + QString::fromStdString(literal) + ";");
    });
}

void ViewHost::close()
{
    // Set first, so the destroyed signal from deleting the view below does not reach viewGone.
    closing_ = true;
    // Every page of the profile goes before the module drops the profile.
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

void ViewHost::load(const QUrl& url)
{
    if (view_)
        view_->load(url);
}

void ViewHost::stop()
{
    if (view_)
        view_->stop();
}

void ViewHost::reload()
{
    if (view_)
        view_->reload();
}

QUrl ViewHost::url() const { return view_ ? view_->url() : QUrl(); }

void ViewHost::showDevTools()
{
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
}

void ViewHost::setFullscreen(bool on)
{
    // On: the view leaves its parent for a top-level full-screen window, with the parent and
    // geometry kept. Off: the view goes back only when homeParent_ is set. An off with no on does
    // nothing, and an on while already full screen does nothing because the view then has no
    // parent.
    QMetaObject::invokeMethod(
        this,
        [this, on] {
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
        },
        Qt::QueuedConnection);
}

void ViewHost::parkIfHidden() { park(); }

// After setAside the view has no parent, so this is false even though the parking window still
// exists.
bool ViewHost::parked() const { return parking_ && view_ && view_->parentWidget() == parking_; }

QWidget* ViewHost::parkedFrom() const { return parked() ? container_.data() : nullptr; }

// The view moves into an off-screen window, so the engine keeps rendering it while its container
// is hidden.
void ViewHost::park()
{
    // Only a view at home in a container that is out of sight; a full-screen
    // view is on screen anyway.
    if (!view_ || !container_ || container_->isVisible() || view_->parentWidget() != container_ || homeParent_)
        return;
    if (!parking_) {
        // Never shown on screen: Qt leaves its window unmapped. But when the
        // view's page first renders, the engine adds a child that makes Qt
        // make the window again, and that one Qt maps all the same; so it
        // is also a frameless tool window, left alone by the window manager,
        // far off the screen.
        parking_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                            Qt::X11BypassWindowManagerHint);
        parking_->setAttribute(Qt::WA_DontShowOnScreen);
        parking_->setAttribute(Qt::WA_ShowWithoutActivating);
        parking_->setWindowTitle(windowName_);
        parking_->move(-20000, -20000);
    }
    // Kept so unpark and setAside can restore the view's geometry in the container; inside the
    // parking window the view sits at 0,0.
    parkedPlace_ = view_->geometry();
    parking_->resize(parkedPlace_.size());
    view_->setParent(parking_);
    view_->move(0, 0);
    view_->show();
    parking_->show();
}

void ViewHost::unpark()
{
    if (!container_ || !parked())
        return;
    view_->setParent(container_);
    view_->setGeometry(parkedPlace_);
    view_->show();
    parking_->hide();
}

// Refuses while full screen or already aside. A parked view takes its saved container geometry,
// not its 0,0 place in the parking window.
bool ViewHost::setAside()
{
    if (!view_ || !container_ || homeParent_ || aside_)
        return false;
    const bool wasParked = parked();
    asidePlace_ = wasParked ? parkedPlace_ : view_->geometry();
    view_->hide();
    view_->setParent(nullptr);
    if (wasParked)
        parking_->hide();
    aside_ = true;
    return true;
}

// The view returns to its container at its old geometry; while the container is hidden, park moves
// it straight back to the parking window.
bool ViewHost::bringBack()
{
    if (!view_ || !container_ || !aside_)
        return false;
    aside_ = false;
    view_->setParent(container_);
    view_->setGeometry(asidePlace_);
    if (container_->isVisible())
        view_->show();
    else
        park();
    return true;
}

void ViewHost::watchWidget(QObject* w)
{
    if (w && w->isWidgetType())
        w->installEventFilter(this);
}

// Watches the container and the view with each of its child widgets. Every event is passed on to
// QObject::eventFilter, so none is consumed.
bool ViewHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == container_) {
        // Posted: the container is in the middle of showing or hiding its
        // children.
        if (event->type() == QEvent::Hide)
            QMetaObject::invokeMethod(
                this, [this] { park(); }, Qt::QueuedConnection);
        else if (event->type() == QEvent::Show)
            QMetaObject::invokeMethod(
                this, [this] { unpark(); }, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::ChildAdded: watchWidget(static_cast<QChildEvent*>(event)->child()); break;
    case QEvent::Show:
        // park also shows the view, inside the parking window; that show does not count as the
        // user looking at it.
        if (watched == view_ && !parked())
            listener_.viewActivated();
        break;
    case QEvent::FocusIn: listener_.viewActivated(); break;
    case QEvent::KeyPress: {
        // Keys the page leaves unhandled come back to the view itself: seen
        // once already on the widget that had the focus.
        if (watched == view_)
            break;
        auto* key = static_cast<QKeyEvent*>(event);
        const int vk = virtualKeyOf(key->key());
        if (vk && !key->isAutoRepeat())
            listener_.keyPressed(vk);
        break;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace desk::qt
