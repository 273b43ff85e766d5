#pragma once
// What the desk knows of 1688 besides its scraper: its hosts and addresses,
// capture rules, page, login and browser (the descriptor the registry hands
// out).
#include <string>
#include <string_view>

#include "desk/core/platform_info.h"
#include "desk/platforms/page_layout.h"

namespace config::kind {
inline constexpr std::string_view a1688_search = "1688_search";            // promoted-search host
inline constexpr std::string_view a1688_search_data = "1688_search_data";  // promoted-search data host
inline constexpr std::string_view a1688_h5 = "1688_h5";                    // mobile API / H5 interface
inline constexpr std::string_view a1688_main_domain = "1688_main_domain";
inline constexpr std::string_view a1688_main_web = "1688_main_web";
inline constexpr std::string_view a1688_login = "1688_login";
inline constexpr std::string_view a1688_landing = "1688_landing";
inline constexpr std::string_view a1688_offer_detail = "1688_offer_detail";
inline constexpr std::string_view a1688_shop_domain = "1688_shop_domain";
}  // namespace config::kind

namespace desk {

struct DeskState;

namespace endpoints {
std::string a1688_search_home();  // https://<1688_search>/
std::string a1688_login_page();
std::string a1688_landing_page();  // https://<1688_landing>/
}  // namespace endpoints

// The capture patterns (plain, case-sensitive substrings of the full address).
struct A1688CapturePatterns {
    std::string premiumOffers;  // premium offer list, a script callback (reader kind 0)
    std::string shopData;       // shop data (reader kind 1)
    std::string verification;   // the verification report

    static A1688CapturePatterns fromConfig();
};

// The JSON text handed to the reader for a premium offer list body (UTF-8),
// or empty when the callback text does not re-wrap to valid JSON.
std::string rewrap_premium_offer_list(const std::string& body);

// Name of the login control (design name, UTF-8).
inline constexpr const char* k1688LoginButton = "按钮_登录或退出_1688";

// The cookie file of the login, under the run directory.
std::string a1688_cookie_path(const DeskState& desk);

void a1688_login_or_logout(DeskState& desk);

PlatformInfo a1688_platform();
// Its page in the window.
PageLayout a1688_page_layout();

}  // namespace desk
