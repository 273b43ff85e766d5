#pragma once
// The addresses a command-line run opens or watches for, built from the
// configured hosts at each call.
#include <string>

#include "desk/core/page_state.h"

namespace desk::cli {

// The platform's own search address for a keyword (UTF-8), in the form the
// platform's search box produces:
//   pdd     https://<pdd_mobile>/search_result.html?search_key=K
//   jd      https://<jd_search>/Search?keyword=K&enc=utf-8
//   taobao  https://<taobao_search>/search?q=K
//   1688    https://<1688_search>/page.html?keywords=K
// The keyword is percent-encoded, so it only ever fills its own value.
std::string search_address(Platform platform, const std::string& keywordUtf8);

// The start page the desk gives the platform's browser.
std::string start_address(Platform platform);

// True when the address (as the browser reports it) is a page on which the
// platform asks the user to log in.
bool is_login_address(Platform platform, const std::string& url);

}  // namespace desk::cli
