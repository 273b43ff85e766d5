// Quillan: the scraping desk.
//
// `Quillan --sandbox` starts the look-alike platform sites on loopback and
// points every host at them, so a whole run can be watched without a
// platform account (`--sandbox-catalogue DIR`: with the products of DIR).
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/hosts.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "desk/scraping/product_table.h"
#include "desk/shell/desk_wiring.h"
#include "desk/shell/main_window.h"
#include "desk/core/data_dir.h"
#include "desk/core/data_lock.h"
#include "desk/core/page_defaults.h"
#include "desk/shell/startup_sequence.h"
#include "desk/shell/data_lock_prompt.h"
#include "desk/shell/desk_arguments.h"
#include "desk/shell/startup_trace.h"
#include "support/http.h"

#ifdef TARNWICK_WITH_SANDBOX
#include "sandbox.h"
#endif
#ifdef TARNWICK_WITH_CLI
#include "desk/cli/cli_run.h"
#endif

int main(int argc, char** argv)
{
    // Read before Qt or the engine could take any of it as their own.
    const desk::DeskArguments args = desk::parse_desk_arguments(argc, argv);
    switch (args.action) {
    case desk::DeskArguments::Action::show_help:
        std::fputs(desk::desk_help_text().c_str(), stdout);
        return 0;
    case desk::DeskArguments::Action::refuse:
        std::fprintf(stderr, "Quillan: %s\n%s\n", args.error.c_str(), desk::desk_help_hint().c_str());
        return 2;
    case desk::DeskArguments::Action::run_command:
#ifdef TARNWICK_WITH_CLI
        // `Quillan run ...`: the command-line front, no window.
        if (args.command == "run")
            return desk::cli::run_main(argc, argv);
#endif
        std::fprintf(stderr, "Quillan: this build has no command \"%s\"\n", args.command.c_str());
        return 2;
    case desk::DeskArguments::Action::open_window:
        break;
    }
    // Before the engine exists: no DevTools port, whatever the environment
    // says, unless a developer asks for one.
    if (args.openDevToolsPort)
        desk::qt::QtBrowserModule::useOpenDevToolsPort();
    desk::qt::QtBrowserModule::prepareProcess();
    // Qt gets the program name alone: every other word was the desk's.
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    auto app = std::make_unique<QApplication>(qtArgc, qtArgv);

    // Program-wide objects, living until the process ends.
    static desk::DeskState desk;
    desk.runDir = QCoreApplication::applicationDirPath().toStdString();
    desk.dataDir = desk::resolve_data_dir(desk.runDir, args.dataDir);
    config::loadHostsFile(desk.runDir + "/hosts.ini");  // optional

    // One user of the data directory and the browser profiles at a time.
    static desk::DataDirLock dataLock;
    if (!desk::take_data_dir_lock(dataLock, desk::data_lock_folders(desk.runDir, desk.dataDir)))
        return 0;

    auto module = std::make_unique<desk::qt::QtBrowserModule>();

#ifdef TARNWICK_WITH_SANDBOX
    static sandbox::Sandbox sites;
    if (args.sandbox) {
        sandbox::Options sandboxOptions = sandbox::deskOptions(desk.dataDir);
        sandboxOptions.catalogueDir = args.sandboxCatalogue;
        if (!sites.start(sandboxOptions)) {
            QMessageBox::critical(nullptr, QStringLiteral("Quillan"),
                                  QString::fromStdString("sandbox: " + sites.error()));
            return 1;
        }
        config::setHosts(sites.hostMap());
        // Trust the sandbox's own certificate and nothing else of its kind.
        support::setCaBundle(sites.caPath());
        module->AppendSwitchWithValue("ignore-certificate-errors-spki-list", sites.spkiSha256());
    }
#else
    if (args.sandbox) {
        QMessageBox::critical(nullptr, QStringLiteral("Quillan"),
                              QStringLiteral("This build has no sandbox (configure with tests on)."));
        return 1;
    }
#endif

    desk::init_page_defaults(desk);
    desk::install_product_tables(desk);
    static desk::DeskNotificationHandler handler(desk);
    auto window = std::make_unique<desk::MainWindow>(desk);
    desk::DeskWiring wiring(*window, desk, handler);

    if (!desk::run_window_creation_steps(*window, *module, handler, wiring.startup_hooks()))
        std::_Exit(0);
    desk::trace_first_loads(*window, *module);
    window->show();
    // Returns once the window is closed (DeskWiring ends the loop then, as
    // other top-level windows, such as a view waiting off screen, remain).
    const int rc = app->exec();

    // Closing the window ends the process. The views and the engine's
    // profiles are closed, and the engine is shut down with the application
    // object, so that the logins reach the disk; workers are not waited for.
    window.reset();
    module.reset();
    app.reset();
    std::_Exit(rc);
}
