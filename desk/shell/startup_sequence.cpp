/*
 * Runs the window-creation steps in a fixed order: first the optional hooks, then the browser
 * module's setup, then one browser per platform page.
 */
#include "desk/shell/startup_sequence.h"

#include <string>
#include <vector>

#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/module_startup.h"
#include "desk/shell/main_window.h"

namespace desk {

bool run_window_creation_steps(MainWindow& window, BrowserModule& module, DeskNotificationHandler& handler,
                               const StartupHooks& hooks)
{
    DeskState& desk = window.desk();
    if (hooks.attach_skin)
        hooks.attach_skin(window);
    if (hooks.release_check && !hooks.release_check(window))
        return false;
    if (hooks.start_verification_alert)
        hooks.start_verification_alert();

    // The module is recorded in the desk state before it is initialised with the handler and the
    // run directory. The cookie store goes to the handler only after that initialisation.
    desk.module = &module;
    initialise_browser_module(module, &handler, desk.runDir);
    handler.setCookieStore(module.GetCookieStore());

    // In the registry's order, each in its page's container.
    std::vector<BrowserContainer> containers;
    std::vector<std::string> accountFolders;  // each page's current account's profile
    for (const auto& info : platform_infos()) {
        containers.push_back(window.browserContainer(info.platform));
        accountFolders.push_back(desk.of(info.platform).account().folder);
    }
    // containers and accountFolders are parallel lists, both in registry order.
    create_platform_browsers(module, desk.runDir, containers, accountFolders);
    return true;
}

}  // namespace desk
