#pragma once
// The page scripts the scrapers evaluate in the platform browsers. Each lives
// in desk/platforms/<platform>/<name>.js and is compiled in; the text returned is
// the file without its header comment and trailing line breaks, UTF-8.
//
// Names: pdd_page_list, pdd_shop_tab_click, jd_app_id, jd_page_count,
// jd_next_page, jd_search_page, jd_shop_page, taobao_search_list,
// taobao_shop_list, taobao_shop_address, taobao_page_count, taobao_page_shown,
// taobao_shop_next_page, taobao_next_page, 1688_next_page,
// 1688_shop_next_page.
//
// Placeholders: a script may hold tokens "%NAME%" that the caller fills in
// (each file's header lists its own). taobao_search_list holds
// %AD_CLICK_HOST%, the advertising-click host (config kind taobao_ad_click).
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace desk {

// The script text; empty for an unknown name.
std::string page_script(std::string_view name);

// The script with every "%KEY%" of `values` replaced by the value escaped for
// a single- or double-quoted JavaScript string (the placeholders all sit
// inside string literals). Unknown tokens stay as they are.
std::string page_script(std::string_view name, const std::map<std::string, std::string>& values);

// Every script name, sorted.
std::vector<std::string> page_script_names();

}  // namespace desk
