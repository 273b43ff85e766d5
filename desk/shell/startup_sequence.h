#pragma once
// The window-creation steps, strictly in order on the window's thread:
// skin, release check, verification alarm worker, browser module, browsers.
// Steps owned elsewhere are hooks; an unset hook is skipped.
#include <functional>

#include "desk/browser/browser.h"

namespace desk {

class MainWindow;
class DeskNotificationHandler;

struct StartupHooks {
    std::function<void(MainWindow&)> attach_skin;
    // Returns false when the process is to end (the updater was started);
    // none of the later steps then runs.
    std::function<bool(MainWindow&)> release_check;
    std::function<void()> start_verification_alert;
};

// Returns false when the release check ended the start.
bool run_window_creation_steps(MainWindow& window, BrowserModule& module, DeskNotificationHandler& handler,
                               const StartupHooks& hooks);

}  // namespace desk
