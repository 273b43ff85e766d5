#include "desk/browser/module_startup.h"

#include <sys/stat.h>

#include "desk/browser/desk_notification_handler.h"
#include "desk/browser/endpoints.h"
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
    for (const char* kind : {"browser", "frame", "command_line", "request", "message", "cookie", "server", "js",
                             "cef", "WebSocket"})
        module.addEClass(kind);
    module.ModuleInitialize(handler, module_settings(runDir), true, false);
    return version;
}

void create_platform_browsers(BrowserModule& module, const std::string& runDir,
                              const BrowserContainer containers[4])
{
    const auto& pdd = containers[static_cast<int>(Platform::Pdd)];
    module.CreateBrowser(endpoints::pdd_mobile_home(), pdd.window, 0, 0, 430, pdd.clientHeight,
                         runDir + "/4183/pdd/", 1, support::toGbk("拼多多AAAAA"), kPhoneBrowserTag);
    const auto& jd = containers[static_cast<int>(Platform::Jd)];
    module.CreateBrowser(endpoints::jd_home(), jd.window, 0, 0, jd.clientWidth, jd.clientHeight,
                         runDir + "/4183/jd/", 1, {});
    const auto& tb = containers[static_cast<int>(Platform::Taobao)];
    module.CreateBrowser(endpoints::taobao_web_home(), tb.window, 0, 0, tb.clientWidth, tb.clientHeight,
                         runDir + "/4183/tb/", 1, {});
    const auto& a = containers[static_cast<int>(Platform::A1688)];
    module.CreateBrowser(endpoints::a1688_search_home(), a.window, 0, 0, a.clientWidth, a.clientHeight,
                         runDir + "/4183/1688/", 1, {});
}

}  // namespace desk
