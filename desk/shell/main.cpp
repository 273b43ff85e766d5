// Quillan: the scraping desk.
#include <QApplication>

#include <cstdlib>
#include <memory>

#include "config/hosts.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "desk/shell/main_window.h"
#include "desk/shell/page_defaults.h"
#include "desk/shell/startup_sequence.h"

int main(int argc, char** argv)
{
    // The DevTools endpoint must be chosen before the engine exists.
    desk::qt::QtBrowserModule::prepareProcess();
    QApplication app(argc, argv);

    // Program-wide objects, living until the process ends.
    static desk::DeskState desk;
    desk.runDir = QCoreApplication::applicationDirPath().toStdString();
    config::loadHostsFile(desk.runDir + "/hosts.ini");  // optional
    desk::init_page_defaults(desk);
    static desk::DeskNotificationHandler handler(desk);
    auto module = std::make_unique<desk::qt::QtBrowserModule>();
    auto window = std::make_unique<desk::MainWindow>(desk);

    desk::StartupHooks hooks;
    // Hook points filled by the release and run code:
    //   hooks.attach_skin, hooks.release_check, hooks.start_verification_alert
    if (!desk::run_window_creation_steps(*window, *module, handler, hooks))
        std::_Exit(0);
    window->show();
    const int rc = app.exec();

    // Closing the window ends the process. The views and the engine's
    // profiles are closed so that the logins reach the disk; workers are not
    // waited for.
    window.reset();
    module.reset();
    std::_Exit(rc);
}
