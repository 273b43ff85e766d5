/*
 * Implements ReleaseWindow over a QWidget by finding its controls by object name and setting their
 * text, pixmap or visibility. Calls on the window's thread act at once; ad-slot calls come from
 * the worker and are posted as queued closures holding a QPointer to the window, so they do
 * nothing once it is gone. run_blocking can run network work on a helper thread while a local
 * event loop keeps the window alive.
 */
#include "release/widget_release_window.h"

#include "support/text.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace release {
namespace {

QString from_gbk(const std::string& gbk) { return QString::fromStdString(support::toUtf8(gbk)); }

QImage image_from(const std::string& bytes)
{
    if (bytes.empty())
        return {};
    return QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QWidget* child(const QPointer<QWidget>& window, const QString& name)
{
    return window ? window->findChild<QWidget*>(name) : nullptr;
}

QString picture_slot(int slot) { return QStringLiteral("图片框_AD%1").arg(slot + 1); }
QString text_slot(int slot) { return QStringLiteral("透明标签_Text%1").arg(slot + 1); }

}  // namespace

WidgetReleaseWindow::WidgetReleaseWindow(QWidget* window, bool serve_events)
    : window_(window), serve_events_(serve_events)
{}

QWidget* WidgetReleaseWindow::find(const QString& name) const { return child(window_, name); }

// A control that is not a QLabel gets the text through its "text" property; where it has none, Qt
// only adds a dynamic property and nothing shows.
void WidgetReleaseWindow::set_text(const QString& name, const std::string& gbk)
{
    QWidget* w = find(name);
    if (!w)
        return;
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(from_gbk(gbk));
    else
        w->setProperty("text", from_gbk(gbk));
}

void WidgetReleaseWindow::post(std::function<void()> change)
{
    if (!window_)
        return;
    QMetaObject::invokeMethod(window_.data(), std::move(change), Qt::QueuedConnection);
}

void WidgetReleaseWindow::set_title(const std::string& title)
{
    if (window_)
        window_->setWindowTitle(from_gbk(title));
}

bool WidgetReleaseWindow::set_window_icon(const std::string& bytes)
{
    const QImage image = image_from(bytes);
    if (image.isNull() || !window_)
        return false;
    window_->setWindowIcon(QIcon(QPixmap::fromImage(image)));
    return true;
}

void WidgetReleaseWindow::set_announcement(const std::string& text) { set_text(QStringLiteral("透明标签_公告"), text); }

void WidgetReleaseWindow::set_contact(const std::string& text) { set_text(QStringLiteral("透明标签_客服"), text); }

// The closure copies the QPointer instead of capturing this, so when it runs later on the window's
// thread it never reaches this object.
void WidgetReleaseWindow::show_ad_picture_slot(int slot)
{
    post([window = window_, slot] {
        if (QWidget* w = child(window, picture_slot(slot)))
            w->setVisible(true);
    });
}

// The result only says whether the bytes decoded; the slot changes later when the posted closure
// runs, and a null image clears its pixmap.
bool WidgetReleaseWindow::set_ad_picture(int slot, const std::string& bytes)
{
    // QImage may be made on any thread; QPixmap only on the window's.
    const QImage image = image_from(bytes);
    post([window = window_, slot, image] {
        QWidget* w = child(window, picture_slot(slot));
        if (!w)
            return;
        const QPixmap pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setPixmap(pixmap);
        else
            w->setProperty("pixmap", pixmap);
    });
    return !image.isNull();
}

void WidgetReleaseWindow::show_ad_text(int slot, const std::string& text)
{
    const QString shown = from_gbk(text);
    post([window = window_, slot, shown] {
        QWidget* w = child(window, text_slot(slot));
        if (!w)
            return;
        w->setVisible(true);
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(shown);
        else
            w->setProperty("text", shown);
    });
}

// The updater gets its own folder as working directory; the result is whether the process could be
// started.
bool WidgetReleaseWindow::start_updater(const std::string& program_path)
{
    const QString program = QString::fromStdString(program_path);
    return QProcess::startDetached(program, {}, QFileInfo(program).absolutePath());
}

void WidgetReleaseWindow::quit()
{
    if (window_)
        window_->close();
    // The updater replaces this program's files: end now, without running
    // the rest of the start-up or any destructors.
    std::_Exit(0);
}

// Without serve_events the work runs in place. Otherwise a helper thread runs it while a local
// event loop, quit by the worker or by a timer after `limit`, keeps painting and timers going but
// holds back user input. Shared lives as long as either side needs it; clearing its loop pointer
// under the mutex stops a late worker posting to a destroyed loop.
bool WidgetReleaseWindow::run_blocking(std::function<void()> work, std::chrono::milliseconds limit)
{
    if (!serve_events_) {
        work();
        return true;
    }
    // What the worker shares with this thread; it may outlive this call.
    struct Shared {
        std::mutex mutex;
        QEventLoop* loop = nullptr;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    shared->loop = &loop;
    std::thread worker([shared, work = std::move(work)] {
        work();
        std::lock_guard lock(shared->mutex);
        shared->done = true;
        if (shared->loop)
            QMetaObject::invokeMethod(shared->loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    {
        std::unique_lock lock(shared->mutex);
        // Checked under the lock so a finished worker is not waited on; the lock is dropped before
        // exec so the worker can take it to post its quit.
        if (!shared->done) {
            lock.unlock();
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
    }
    std::lock_guard lock(shared->mutex);
    shared->loop = nullptr;
    if (shared->done) {
        worker.join();
        return true;
    }
    // The server did not answer in time: the worker ends on its own later.
    worker.detach();
    return false;
}

// The notice is made once and kept, so hiding it keeps it for the next call; its title comes from
// the main window's title at that first call, or a fixed name when that is empty.
void WidgetReleaseWindow::show_checking(bool on)
{
    if (!on) {
        if (checking_)
            checking_->hide();
        return;
    }
    if (!checking_) {
        const QString product =
            window_ && !window_->windowTitle().isEmpty() ? window_->windowTitle() : QStringLiteral("Tarnwick");
        // No parent, so it shows on its own before the main window; checking_ owns it, which is
        // why delete-on-close is turned off.
        auto* box = new QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        box->setObjectName(QStringLiteral("窗口_检查更新"));
        box->setWindowTitle(product);
        auto* layout = new QVBoxLayout(box);
        auto* label = new QLabel(QStringLiteral("%1：正在检查更新，请稍候……").arg(product), box);
        label->setObjectName(QStringLiteral("标签_检查更新"));
        layout->addWidget(label);
        box->resize(320, 80);
        checking_.reset(box);
    }
    checking_->show();
    checking_->raise();
}

}  // namespace release
