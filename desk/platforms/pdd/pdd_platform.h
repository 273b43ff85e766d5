#pragma once
// What the desk knows of Pinduoduo besides its scraper: its hosts and
// addresses, capture rules, page, login and browser (the descriptor the
// registry hands out), and the state its page keeps.
#include <mutex>
#include <string>
#include <string_view>

#include "desk/core/platform_info.h"
#include "desk/platforms/page_layout.h"

namespace config::kind {
inline constexpr std::string_view pdd_mobile = "pdd_mobile";  // Pinduoduo mobile site
inline constexpr std::string_view pdd_goods = "pdd_goods";    // Pinduoduo goods pages
}  // namespace config::kind

namespace desk {

struct DeskState;

namespace endpoints {
std::string pdd_mobile_home();       // https://<pdd_mobile>/
std::string pdd_mobile_home_bare();  // https://<pdd_mobile>
std::string pdd_login_page();        // https://<pdd_mobile>/login.html
}  // namespace endpoints

// The capture patterns (plain, case-sensitive substrings of the full address).
struct PddCapturePatterns {
    std::string search;        // search responses (reader kind 0)
    std::string shopGoods;     // shop goods responses (reader kind 1)
    std::string verification;  // the verification page

    static PddCapturePatterns fromConfig();
};

// Names of the login controls (design names, UTF-8).
inline constexpr const char* kPddLoginButton = "按钮_登录或退出";
inline constexpr const char* kPddRestoreButton = "按钮_本地登录";

// The cookie file of the saved login, under the run directory.
std::string pdd_cookie_path(const DeskState& desk);

void pdd_login_or_logout(DeskState& desk);
void restore_pdd_login(DeskState& desk);
void save_pdd_login(DeskState& desk);  // blocks on the cookie store: run it on a worker

// What the page keeps beside its state for the shop run.
struct PddPageExtension {
    // The JSON text of "has_more" of the last shop goods response ("true",
    // "false", or empty before the first one).
    std::string hasMore() const
    {
        std::lock_guard lock(mutex);
        return hasMore_;
    }
    void setHasMore(std::string text)
    {
        std::lock_guard lock(mutex);
        hasMore_ = std::move(text);
    }

private:
    mutable std::mutex mutex;
    std::string hasMore_;
};
PddPageExtension& pdd_extension(DeskState& desk);

PlatformInfo pdd_platform();
// Its page in the window.
PageLayout pdd_page_layout();

}  // namespace desk
