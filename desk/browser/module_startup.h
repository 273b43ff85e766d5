#pragma once
// Bringing the browser module up and creating the four platform browsers.
#include <string>

#include "desk/browser/browser.h"
#include "desk/core/desk_state.h"

namespace desk {

// The settings record for a run directory.
ModuleSettings module_settings(const std::string& runDir);

// InitializationCef3, the ten class kinds in order, ModuleInitialize with
// high-DPI on and the other switch off. Returns the module's interface version.
int initialise_browser_module(BrowserModule& module, NotificationHandler* handler, const std::string& runDir);

struct BrowserContainer {
    WindowHandle window = nullptr;
    int clientWidth = 0;
    int clientHeight = 0;
};

// Creates the Pinduoduo, JD, Taobao and 1688 browsers, in that order, in
// their containers (indexed by Platform). Nothing is kept from the calls.
void create_platform_browsers(BrowserModule& module, const std::string& runDir,
                              const BrowserContainer containers[4]);

}  // namespace desk
