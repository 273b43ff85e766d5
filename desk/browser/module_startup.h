#pragma once
// Bringing the browser module up and creating the platform browsers.
#include <span>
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

// Creates the platform's browser as its descriptor sets it up (start page,
// profile folder, width, window name, tag) in the container, with the
// profile of the account whose folder is given ("": the default account).
BrowserRef create_platform_browser(BrowserModule& module, const std::string& runDir, Platform platform,
                                   const BrowserContainer& container, const std::string& url,
                                   const std::string& accountFolder = {});

// Creates every platform's browser, in the registry's order, in their
// containers (indexed by Platform), each on its start page. Nothing is
// kept from the calls. `accountFolders` (indexed by Platform, may be
// empty) names each platform's account; the default account's otherwise.
void create_platform_browsers(BrowserModule& module, const std::string& runDir,
                              std::span<const BrowserContainer> containers,
                              std::span<const std::string> accountFolders = {});

}  // namespace desk
