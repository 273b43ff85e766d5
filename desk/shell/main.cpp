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

#include "desk/app/account_switch.h"
#include "desk/app/desk_startup.h"
#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/qt/qt_browser_module.h"
#include "desk/shell/account_selector.h"
#include "desk/shell/desk_wiring.h"
#include "desk/shell/main_window.h"
#include "desk/shell/meter_status.h"
#include "desk/core/activity_log.h"
#include "desk/core/data_lock.h"
#include "desk/shell/startup_sequence.h"
#include "desk/shell/data_lock_prompt.h"
#include "desk/shell/chinese_buttons.h"
#include "desk/shell/desk_arguments.h"
#include "desk/shell/font_warm_up.h"
#include "desk/shell/startup_trace.h"
#include "desk/shell/team_status.h"
#ifdef TARNWICK_WITH_CLI
#include "desk/cli/cli_main.h"
#include "support/text.h"
#endif

int main(int argc, char** argv)
{
    // Read before Qt or the engine could take any of it as their own.
    const desk::DeskArguments args = desk::parse_desk_arguments(argc, argv);
    switch (args.action) {
    case desk::DeskArguments::Action::show_help: std::fputs(desk::desk_help_text().c_str(), stdout); return 0;
    case desk::DeskArguments::Action::refuse:
        std::fprintf(stderr, "Quillan: %s\n%s\n", args.error.c_str(), desk::desk_help_hint().c_str());
        return 2;
    case desk::DeskArguments::Action::run_command:
#ifdef TARNWICK_WITH_CLI
        // `Quillan run ...` and the other commands: the command-line front, no window.
        return desk::cli::cli_main(args.command, argc, argv);
#else
        std::fprintf(stderr, "Quillan: this build has no command \"%s\"\n", args.command.c_str());
        return 2;
#endif
    case desk::DeskArguments::Action::open_window: break;
    }
    // Before the engine exists: no DevTools port, whatever the environment
    // says, unless a developer asks for one.
    desk::prepare_browser_engine(args.openDevToolsPort);
    std::unique_ptr<QApplication> app(desk::make_application(argv[0]));
    desk::install_chinese_buttons();
    // The fonts are looked up meanwhile, off the window's path.
    desk::FontWarmUp fonts(QApplication::font());

    // Program-wide objects, living until the process ends.
    static desk::DeskState desk;
    desk::set_desk_folders(desk, QCoreApplication::applicationDirPath().toStdString(), args.dataDir);
    desk::load_desk_hosts(desk);

    // One user of the data directory and the browser profiles at a time.
    static desk::DataDirLock dataLock;
    if (!desk::take_data_dir_lock(dataLock, desk::data_lock_folders(desk.runDir, desk.dataDir)))
        return 0;

    auto module = std::make_unique<desk::qt::QtBrowserModule>();
    // Four start pages on a few cores: they load first, the DevTools
    // channel comes up after them (a run started meanwhile waits for it).
    module->setChannelAfterStartPages(true);

    if (args.sandbox && !desk::sandbox_built_in()) {
        QMessageBox::critical(nullptr, QStringLiteral("Quillan"),
                              QStringLiteral("This build has no sandbox (configure with tests on)."));
        return 1;
    }
    if (args.sandbox) {
        if (auto started = desk::start_sandbox(desk.dataDir, args.sandboxCatalogue); !started) {
            QMessageBox::critical(nullptr, QStringLiteral("Quillan"),
                                  QString::fromStdString("sandbox: " + started.error()));
            return 1;
        }
    }

    desk::prepare_desk_state(desk);
    // Each page's browser is made with its current account's profile.
    if (auto accounts = desk::load_desk_accounts(desk); !accounts)
        for (auto& state : desk.platforms)
            desk::log_line(state.page, support::toGbk("账号列表读取失败，使用默认账号：" + accounts.error()));
    // Bad pacing settings are not used, and each page says why.
    if (auto pacing = desk::load_desk_pacing(desk); !pacing)
        for (auto& state : desk.platforms)
            desk::log_line(state.page, support::toGbk("节奏设置有误，未启用：" + pacing.error()));
    static desk::DeskNotificationHandler handler(desk);
    auto window = std::make_unique<desk::MainWindow>(desk);
    desk::DeskWiring wiring(*window, desk, handler);
    // The team database, when one is set: pushed from a thread of its own.
    desk::TeamLink team(*window, desk, args.teamDb);
    // Each page's verification meter (the window owns it).
    auto* meter = new desk::MeterStatus(*window, desk);
    // Each page's account, switched from a menu beside its run mode tabs;
    // the meter line follows the page's account.
    auto* accounts = new desk::AccountSelector(*window, desk);
    QObject::connect(accounts, &desk::AccountSelector::accountChanged, meter, [meter] { meter->refresh(); });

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
    fonts.wait();
    app.reset();
    std::_Exit(rc);
}
