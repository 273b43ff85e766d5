/*
 * Brings the browser module up and creates one browser per registered platform from that
 * platform's descriptor. initialise_browser_module has to run first: it makes the owner-only data
 * folder, initialises the module, registers the class kinds and hands over the settings from
 * module_settings. create_platform_browsers then walks the platform registry and calls
 * create_platform_browser for each platform. The platform's enum value picks that platform's
 * container and account folder.
 */
#include "desk/browser/module_startup.h"

#include <sys/stat.h>

#include "desk/browser/desk_notification_handler.h"
#include "desk/core/accounts.h"
#include "support/text.h"

namespace desk {

ModuleSettings module_settings(const std::string& runDir)
{
    ModuleSettings s;
    s.cacheFolder = runDir + "/4183/37";
    s.acceptLanguageList = "zh-CN,zh,en;q=0.9;q=0.7, *";
    s.subprocessPath = runDir + "/Cef3-Library/cefwin32.exe";
    s.sixthSwitch = 1;
    s.tenthSwitch = 0;
    return s;
}

int initialise_browser_module(BrowserModule& module, NotificationHandler* handler, const std::string& runDir)
{
    // The data folder holds the browsers' profiles and the cookie files,
    // i.e. the user's logins: owner only.
    const std::string data = runDir + "/4183";
    ::mkdir(data.c_str(), 0700);
    ::chmod(data.c_str(), 0700);
    const int version = module.InitializationCef3();
    for (const char* kind :
         {"browser", "frame", "command_line", "request", "message", "cookie", "server", "js", "cef", "WebSocket"})
        module.addEClass(kind);
    module.ModuleInitialize(handler, module_settings(runDir), true, false);
    return version;
}

BrowserRef create_platform_browser(BrowserModule& module, const std::string& runDir, Platform platform,
                                   const BrowserContainer& container, const std::string& url,
                                   const std::string& accountFolder)
{
    const auto& setup = platform_info(platform).browser;
    // A fixed width of 0 in the descriptor means the browser fills the container. For example,
    // fixedWidth 0 in a container 800 wide gives 800, while fixedWidth 400 gives 400 whatever the
    // container's width.
    const int width = setup.fixedWidth ? setup.fixedWidth : container.clientWidth;
    BrowserRef browser = module.CreateBrowser(url, container.window, 0, 0, width, container.clientHeight,
                                              account_profile_path(runDir, setup.profileFolder, accountFolder), 1,
                                              support::toGbk(setup.windowName), setup.tag);
    // The phone poses as the phone from its first request on, which may go
    // out before the browser is driven (OnBrowserReady sets it again then).
    if (browser && setup.tag == kPhoneBrowserTag)
        apply_phone_emulation(*browser);
    return browser;
}

void create_platform_browsers(BrowserModule& module, const std::string& runDir,
                              std::span<const BrowserContainer> containers, std::span<const std::string> accountFolders)
{
    for (const auto& info : platform_infos()) {
        // The platform's enum value indexes both spans. `containers` needs an entry for every
        // registered platform. When `accountFolders` is shorter, the platform gets the empty
        // folder, which means the default account.
        const auto i = static_cast<std::size_t>(info.platform);
        create_platform_browser(module, runDir, info.platform, containers[i], info.browser.startPage(),
                                i < accountFolders.size() ? accountFolders[i] : std::string());
    }
}

}  // namespace desk
