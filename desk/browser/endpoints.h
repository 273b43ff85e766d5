#pragma once
// Addresses of the pages the desk opens itself, built from the configured
// host names at each call (so a hosts file or a test map applies at once).
#include <string>
#include <string_view>

namespace desk::endpoints {

// Percent-encodes the characters an address nested in a query must not
// carry bare: ':' '/' '?' '=' '%'.
std::string encode_nested(std::string_view address);

std::string pdd_mobile_home();       // https://<pdd_mobile>/
std::string pdd_mobile_home_bare();  // https://<pdd_mobile>
std::string pdd_login_page();        // https://<pdd_mobile>/login.html
std::string jd_home();               // https://<jd_main>/
std::string taobao_web_home();       // https://<taobao_main_web>/
std::string taobao_home();           // https://<taobao_main>/   (the "淘宝首页" button)
std::string taobao_login_page();
std::string a1688_search_home();     // https://<1688_search>/
std::string a1688_login_page();
std::string a1688_landing_page();    // https://<1688_landing>/

}  // namespace desk::endpoints
