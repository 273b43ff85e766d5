#pragma once
// What the desk knows of Taobao besides its scraper: its hosts and
// addresses, capture rules, page, login buttons and browser (the
// descriptor the registry hands out).
#include <string>
#include <string_view>

#include "desk/core/platform_info.h"
#include "desk/platforms/page_layout.h"

namespace config::kind {
inline constexpr std::string_view taobao_main_web = "taobao_main_web";  // www host
inline constexpr std::string_view taobao_main = "taobao_main";          // bare platform domain
inline constexpr std::string_view taobao_login = "taobao_login";
inline constexpr std::string_view taobao_search = "taobao_search";
inline constexpr std::string_view taobao_item = "taobao_item";
inline constexpr std::string_view taobao_store = "taobao_store";
inline constexpr std::string_view taobao_h5 = "taobao_h5";  // mobile API / H5 interface
inline constexpr std::string_view taobao_ad_click = "taobao_ad_click";
}  // namespace config::kind

namespace desk {

struct DeskState;

namespace endpoints {
std::string taobao_web_home();  // https://<taobao_main_web>/
std::string taobao_home();      // https://<taobao_main>/   (the "淘宝首页" button)
std::string taobao_login_page();
}  // namespace endpoints

// The capture patterns (plain, case-sensitive substrings of the full address).
struct TaobaoCapturePatterns {
    std::string searchPaging;    // read run or no run (reader kind 1)
    std::string recommendation;  // read for a run (reader kind 0)

    static TaobaoCapturePatterns fromConfig();
};

// Names of the login controls (design names, UTF-8).
inline constexpr const char* kTaobaoLoginButton = "按钮_登录或退出_淘宝";
inline constexpr const char* kTaobaoHomeButton = "按钮_淘宝首页";

void taobao_login(DeskState& desk);
void taobao_home_page(DeskState& desk);

PlatformInfo taobao_platform();
// Its page in the window.
PageLayout taobao_page_layout();

}  // namespace desk
