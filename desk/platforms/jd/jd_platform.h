#pragma once
// What the desk knows of JD besides its scraper: its hosts and addresses,
// page (with the shop run's sort choices), browser and login address (the
// descriptor the registry hands out). JD's runs capture nothing.
#include <string>
#include <string_view>
#include <vector>

#include "desk/core/platform_info.h"
#include "desk/platforms/page_layout.h"

namespace config::kind {
inline constexpr std::string_view jd_main = "jd_main";      // JD main web host
inline constexpr std::string_view jd_item = "jd_item";      // JD item pages
inline constexpr std::string_view jd_shop = "jd_shop";      // JD shop pages
inline constexpr std::string_view jd_search = "jd_search";  // JD keyword search
inline constexpr std::string_view jd_login = "jd_login";    // JD login (passport)
}  // namespace config::kind

namespace desk {

namespace endpoints {
std::string jd_home();  // https://<jd_main>/
}  // namespace endpoints

// The sort choices of the JD shop run: item text (UTF-8), the number it
// carries and the command line's name.
const std::vector<SortChoice>& jd_sort_choices();
inline constexpr const char* kJdSortBox = "组合框_搜索筛选_京东";

PlatformInfo jd_platform();
// Its page in the window.
PageLayout jd_page_layout();

}  // namespace desk
