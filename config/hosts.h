#pragma once
// Host names of every endpoint the programs reach. Defaults are the real
// platforms' hosts; a file "hosts.ini" beside the program (lines
// "kind=host[:port]") overrides them, and the sandbox installs its own map.
#include <map>
#include <string>
#include <string_view>

namespace config {

namespace kind {
inline constexpr std::string_view time_source = "time_source";
inline constexpr std::string_view release_server = "release_server";   // empty: no release step
inline constexpr std::string_view pdd_mobile = "pdd_mobile";           // Pinduoduo mobile site
inline constexpr std::string_view pdd_goods = "pdd_goods";             // Pinduoduo goods pages
inline constexpr std::string_view jd_main = "jd_main";                 // JD main web host
inline constexpr std::string_view jd_item = "jd_item";                 // JD item pages
inline constexpr std::string_view jd_shop = "jd_shop";                 // JD shop pages
inline constexpr std::string_view jd_search = "jd_search";             // JD keyword search
inline constexpr std::string_view jd_login = "jd_login";               // JD login (passport)
inline constexpr std::string_view taobao_main_web = "taobao_main_web"; // www host
inline constexpr std::string_view taobao_main = "taobao_main";         // bare platform domain
inline constexpr std::string_view taobao_login = "taobao_login";
inline constexpr std::string_view taobao_search = "taobao_search";
inline constexpr std::string_view taobao_item = "taobao_item";
inline constexpr std::string_view taobao_store = "taobao_store";
inline constexpr std::string_view taobao_h5 = "taobao_h5";             // mobile API / H5 interface
inline constexpr std::string_view taobao_ad_click = "taobao_ad_click";
inline constexpr std::string_view a1688_search = "1688_search";         // promoted-search host
inline constexpr std::string_view a1688_search_data = "1688_search_data"; // promoted-search data host
inline constexpr std::string_view a1688_h5 = "1688_h5";                 // mobile API / H5 interface
inline constexpr std::string_view a1688_main_domain = "1688_main_domain";
inline constexpr std::string_view a1688_main_web = "1688_main_web";
inline constexpr std::string_view a1688_login = "1688_login";
inline constexpr std::string_view a1688_landing = "1688_landing";
inline constexpr std::string_view a1688_offer_detail = "1688_offer_detail";
inline constexpr std::string_view a1688_shop_domain = "1688_shop_domain";
}  // namespace kind

// The host for a kind; empty for an unknown kind. Thread-safe.
std::string host(std::string_view kind);

// Replaces single hosts (the sandbox and tests use this).
void setHost(std::string_view kind, std::string value);
void setHosts(const std::map<std::string, std::string>& hosts);

// Reads "kind=host" lines; '#' starts a comment. Returns false when the file
// cannot be read. Unknown kinds are kept too.
bool loadHostsFile(const std::string& path);

// Back to the built-in defaults.
void resetHosts();

}  // namespace config
