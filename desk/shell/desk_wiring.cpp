#include "desk/shell/desk_wiring.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QTreeView>

#include "desk/browser/desk_notification_handler.h"
#include "desk/scraping/capture_router.h"
#include "desk/scraping/csv_export.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/product_table_model.h"
#include "desk/scraping/run_control.h"
#include "desk/scraping/verification_alert.h"
#include "desk/scraping/wiring/scraper_registry.h"
#include "desk/core/desk_state.h"
#include "desk/shell/export_window.h"
#include "desk/shell/main_window.h"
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
        [this](const BrowserRef&, const std::string& url) { return router_->on_capture_request(url); },
        [this](const BrowserRef&, const std::string& url, const std::string& body) {
            router_->on_captured_response(url, body);
        });
    bind_tables();
    bind_buttons();
    // Other top-level windows (a view waiting off screen while its page is
    // out of sight, popups, developer tools) must not keep the program alive.
    QObject::connect(&window_, &MainWindow::closing, &window_, [this] { end_program(); });
}

DeskWiring::~DeskWiring() = default;

void DeskWiring::bind_tables()
{
    for (int i = 0; i < 4; ++i) {
        const auto p = static_cast<Platform>(i);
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
    QObject::connect(&window_, &MainWindow::startClicked, &window_,
                     [this](Platform p) { start_run(desk_, p, run_routines(desk_, p)); });
    QObject::connect(&window_, &MainWindow::stopClicked, &window_, [this](Platform p) { stop_run(desk_, p); });
    QObject::connect(&window_, &MainWindow::clearClicked, &window_,
                     [this](Platform p) { clear_button_clicked(desk_, p); });

    const ExportUi ui = export_ui_on_gui_thread(window_export_ui(&window_));
    QObject::connect(&window_, &MainWindow::exportClicked, &window_,
                     [this, ui](Platform p) { export_button_clicked(desk_, p, ui); });
}

void DeskWiring::end_program()
{
    for (auto& state : desk_.platforms)
        if (state.worker || state.running.load() != 0)
            stop_run(desk_, state.platform);
    alarm_.reset();
    // Leaves every event loop of the GUI thread, nested ones included.
    QCoreApplication::exit(0);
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
