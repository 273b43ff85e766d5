#include "desk/shell/desk_wiring.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/qt/qt_browser.h"
#include "desk/core/activity_log.h"
#include "desk/scraping/capture_router.h"
#include "desk/export/csv_export.h"
#include "desk/export/export_writer.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/login_page.h"
#include "desk/scraping/lost_browser.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/product_table_model.h"
#include "desk/scraping/run_control.h"
#include "desk/scraping/run_resume.h"
#include "desk/scraping/verification_alert.h"
#include "desk/platforms/scraper_registry.h"
#include "desk/core/desk_state.h"
#include "desk/app/account_switch.h"
#include "desk/shell/account_selector.h"
#include "desk/shell/export_buttons.h"
#include "desk/shell/export_window.h"
#include "desk/shell/history_window.h"
#include "desk/shell/main_window.h"
#include "desk/shell/pacing_window.h"
#include "desk/shell/watch_scheduler.h"
#include "desk/shell/watch_window.h"
#include "release/qt_message_boxes.h"
#include "release/release_check.h"
#include "release/widget_release_window.h"
#include "support/text.h"

namespace desk {

namespace {

QString fromGbk(const std::string& gbk) { return QString::fromStdString(support::toUtf8(gbk)); }

}  // namespace

DeskWiring::DeskWiring(MainWindow& window, DeskState& desk, DeskNotificationHandler& handler)
    : window_(window), desk_(desk), handler_(handler)
{
    router_ = std::make_unique<CaptureRouter>(desk_, capture_receivers(desk_));
    handler_.setCaptureRouter(
        [this](const BrowserRef&, const std::string& url, const std::string& requestId) {
            return router_->on_capture_request(url, requestId);
        },
        [this](const BrowserRef&, const std::string& url, const std::string& body, const std::string& requestId) {
            router_->on_captured_response(url, body, requestId);
        });
    handler_.setBrowserLostRoutine([this](const BrowserRef& browser) { end_runs_on_lost_browser(desk_, browser); });
    // A run that came to its platform's login page ends as needing a login:
    // looked at every second while runs go, and not at all when none does.
    auto* loginPages = new QTimer(&window_);
    loginPages->setInterval(1000);
    QObject::connect(loginPages, &QTimer::timeout, &window_, [this, loginPages] {
        bool going = false;
        for (const auto& state : desk_.platforms) {
            end_run_on_login_page(desk_, state.platform);
            going = going || platform_run_going(desk_, state.platform);
        }
        if (!going)
            loginPages->stop();
    });
    QObject::connect(&window_, &MainWindow::runStarted, loginPages, [loginPages] {
        if (!loginPages->isActive())
            loginPages->start();
    });
    bind_tables();
    bind_buttons();
    // Other top-level windows (a view waiting off screen while its page is
    // out of sight, popups, developer tools) must not keep the program alive.
    QObject::connect(&window_, &MainWindow::closing, &window_, [this] { end_program(); });
    bind_store();
}

DeskWiring::~DeskWiring() = default;

void DeskWiring::bind_tables()
{
    for (const auto& info : platform_infos()) {
        const Platform p = info.platform;
        csvLines_.push_back(std::make_unique<CsvLineCache>(*desk_.of(p).table));
        auto* model = new ProductTableModel(desk_.of(p).table, &window_);
        window_.setProductModel(p, model);
        QAbstractItemView* view = window_.productList(p);
        if (auto* tree = qobject_cast<QTreeView*>(view)) {
            for (int c = 0; c < model->columnCount(); ++c)
                tree->header()->resizeSection(c, ProductTableModel::columnWidth(p, c));
        }
        // Each new row is scrolled into view.
        QObject::connect(model, &ProductTableModel::rowAppended, view,
                         [view, model](int row) { view->scrollTo(model->index(row, 0)); });
    }
}

void DeskWiring::bind_buttons()
{
    waitingStart_.assign(desk_.platforms.size(), 0);
    QObject::connect(&window_, &MainWindow::startClicked, &window_, [this](Platform p) { start_clicked(p); });
    QObject::connect(&window_, &MainWindow::stopClicked, &window_, [this](Platform p) {
        if (!cancel_waiting_start(p))
            stop_run(desk_, p);
    });
    QObject::connect(&window_, &MainWindow::clearClicked, &window_,
                     [this](Platform p) { clear_button_clicked(desk_, p); });

    const ExportUi ui = export_ui_on_gui_thread(window_export_ui(&window_));
    QObject::connect(&window_, &MainWindow::exportClicked, &window_,
                     [this, ui](Platform p) { export_button_clicked(desk_, p, ui); });
}

void DeskWiring::start_clicked(Platform p)
{
    PlatformState& state = desk_.of(p);
    const auto& n = run_control_names(p);
    long long& waiting = waitingStart_[static_cast<std::size_t>(p)];
    // The browser's start page loads before its capture is on: a run waits
    // for it, at most until the DevTools channel is up.
    const long long mine = waiting ? waiting : ++startsWaited_;
    const bool wasWaiting = waiting != 0;
    if (qt::awaiting_session(state.browser(), &window_, [this, p, mine] {
            long long& now = waitingStart_[static_cast<std::size_t>(p)];
            if (now != mine)
                return;  // stopped meanwhile, or started by a later click
            start_clicked(p);
        })) {
        waiting = mine;
        if (!wasWaiting) {
            state.page.setEnabled(n.startButton, false);
            state.page.setEnabled(n.stopButton, true);
            log_line(state.page, support::toGbk(kRunWaitsForBrowserLine));
        }
        return;
    }
    if (wasWaiting) {
        waiting = 0;
        state.page.setEnabled(n.stopButton, false);
        state.page.setEnabled(n.startButton, true);
    }
    // The run as the page's controls ask for it, reported in the page's log.
    const long long resume = ask_resume(p);
    start_run(desk_, page_run_request(desk_, p, resume), run_routines(desk_, p), page_run_events(state));
    emit window_.runStarted(p);
}

bool DeskWiring::cancel_waiting_start(Platform p)
{
    long long& waiting = waitingStart_[static_cast<std::size_t>(p)];
    if (!waiting)
        return false;
    waiting = 0;
    const auto& n = run_control_names(p);
    desk_.of(p).page.setEnabled(n.stopButton, false);
    desk_.of(p).page.setEnabled(n.startButton, true);
    return true;
}

void DeskWiring::end_program()
{
    for (auto& state : desk_.platforms) {
        if (!state.worker && state.running.load() == 0)
            continue;
        // The history says the desk was closed, not that the user stopped it.
        stop_run(desk_, state.platform, RunOutcome::DeskClosed);
    }
    alarm_.reset();
    // Leaves every event loop of the GUI thread, nested ones included. With
    // none running there is nothing to leave, and exit() would make every
    // later loop of the thread return at once.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

void DeskWiring::bind_store()
{
    if (!desk_.store)
        return;
    // Said once, without holding up the window or a run: the box is not modal
    // and is raised from the GUI thread whichever thread met the problem.
    QPointer<MainWindow> window(&window_);
    desk_.store->onProblem([window](const std::string& textGbk) {
        const QString text = fromGbk(textGbk);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [window, text] {
                auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(notice_caption_utf8), text,
                                            QMessageBox::Ok, window);
                box->setObjectName(QStringLiteral("消息框_数据库"));
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->open();
            },
            Qt::QueuedConnection);
    });
    // Due watches run on the pages' browsers while they are idle.
    scheduler_ = new WatchScheduler(desk_, &window_);
    QObject::connect(scheduler_, &WatchScheduler::runStarted, &window_, &MainWindow::runStarted);
    scheduler_->switchAccount = [this](Platform p, const std::string& name) {
        auto* selector = window_.findChild<AccountSelector*>(QStringLiteral("账号选择"));
        return selector ? selector->switchTo(p, name)
                        : switch_platform_account(desk_, p, name, window_.browserContainer(p));
    };
    // The history, the watch list and the pacing settings open from a menu on each platform's
    // list, so the page's own controls stay as they are.
    for (const auto& info : platform_infos()) {
        const Platform p = info.platform;
        QAbstractItemView* view = window_.productList(p);
        if (!view)
            continue;
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(view, &QWidget::customContextMenuRequested, view, [this, p, view](const QPoint& at) {
            QMenu menu(view);
            QAction* runs = menu.addAction(QStringLiteral("历史记录"));
            runs->setObjectName(QStringLiteral("菜单_历史记录"));
            const QModelIndex index = view->indexAt(at);
            QAction* product = nullptr;
            if (index.isValid())
                product = menu.addAction(QStringLiteral("该商品的历史"));
            QAction* watches = menu.addAction(QStringLiteral("监控列表"));
            watches->setObjectName(QStringLiteral("菜单_监控列表"));
            QAction* pacing = menu.addAction(QStringLiteral("节奏设置"));
            pacing->setObjectName(QStringLiteral("菜单_节奏设置"));
            QAction* chosen = menu.exec(view->viewport()->mapToGlobal(at));
            if (!chosen)
                return;
            if (chosen == pacing) {
                PacingWindow* form = pacing_window();
                form->reload();
                form->show();
                form->raise();
                return;
            }
            if (chosen == watches) {
                WatchWindow* list = watch_window();
                list->reload();
                list->showOver(&window_);
                return;
            }
            HistoryWindow* history = history_window();
            if (chosen == runs) {
                history->showPlatform(static_cast<int>(p));
            } else if (chosen == product) {
                const ProductRow row = desk_.of(p).table->row(static_cast<std::size_t>(index.row()));
                history->showPlatform(static_cast<int>(p));
                history->showProduct(static_cast<int>(p), row[2]);
            }
            history->show();
            history->raise();
        });
    }
}

long long DeskWiring::ask_resume(Platform p)
{
    const auto last = resumable_run(desk_, p);
    if (!last)
        return 0;
    // Only the runs that go page by page know the page they reached.
    const QString how = last->pageReached > 0
                            ? QStringLiteral("%1，已到第%2页").arg(run_end_text(last->end)).arg(last->pageReached)
                            : run_end_text(last->end);
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(notice_caption_utf8),
                    QStringLiteral("这个店铺的上次采集（%1）没有完成。").arg(how), QMessageBox::NoButton, &window_);
    box.setObjectName(QStringLiteral("消息框_继续采集"));
    QPushButton* resume = box.addButton(QStringLiteral("继续上次采集"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("重新采集"), QMessageBox::RejectRole);
    box.setDefaultButton(resume);
    box.exec();
    return box.clickedButton() == resume ? last->id : 0;
}

HistoryWindow* DeskWiring::history_window()
{
    if (!history_) {
        history_ = new HistoryWindow(desk_.store, &window_);
        history_->setAccountsDir(desk_.dataDir);
    }
    return history_;
}

WatchWindow* DeskWiring::watch_window()
{
    if (!watches_) {
        watches_ = new WatchWindow(desk_.store, scheduler_, &window_);
        watches_->setAccountsDir(desk_.dataDir);
    }
    return watches_;
}

PacingWindow* DeskWiring::pacing_window()
{
    if (!pacing_)
        pacing_ = new PacingWindow(desk_, &window_);
    return pacing_;
}

StartupHooks DeskWiring::startup_hooks()
{
    StartupHooks hooks;
    hooks.release_check = [this](MainWindow& window) {
        // These outlive the ad worker the release step starts.
        static release::WidgetReleaseWindow port(&window);
        static release::QtMessageBoxes boxes(&window);
        static release::ReleaseState state;
        return release::release_check(port, boxes, release::ReleaseContext{desk_.runDir}, &state) !=
               release::ReleaseOutcome::updater_started;
    };
    hooks.start_verification_alert = [this] {
        // A silent alarm makes the window's taskbar entry ask for attention.
        // The alarm ends before the window goes (end_program, ~DeskWiring).
        alarm_ = verification_alert(desk_, [this] {
            QMetaObject::invokeMethod(
                &window_, [this] { QApplication::alert(&window_, 1000); }, Qt::QueuedConnection);
        });
    };
    return hooks;
}

}  // namespace desk
