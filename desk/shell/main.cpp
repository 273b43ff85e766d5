// Quillan: the scraping desk.
#include <QApplication>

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
    static desk::qt::QtBrowserModule module;
    static desk::DeskNotificationHandler handler(desk);

    desk::MainWindow window(desk);
    desk::StartupHooks hooks;
    // Hook points filled by the release and run code:
    //   hooks.attach_skin, hooks.release_check, hooks.start_verification_alert
    if (!desk::run_window_creation_steps(window, module, handler, hooks))
        return 0;
    window.show();
    return app.exec();
}
