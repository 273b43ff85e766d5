#pragma once
// The addresses a command-line run opens or watches for, built by the
// platforms' descriptors from the configured hosts at each call.
#include <string>

#include "desk/core/page_state.h"

namespace desk::cli {

// The platform's own search address for a keyword (UTF-8), in the form the
// platform's search box produces (its descriptor builds it). The keyword is
// percent-encoded, so it only ever fills its own value.
std::string search_address(Platform platform, const std::string& keywordUtf8);

// The start page the desk gives the platform's browser.
std::string start_address(Platform platform);

// True when the address (as the browser reports it) is a page on which the
// platform asks the user to log in.
bool is_login_address(Platform platform, const std::string& url);

}  // namespace desk::cli
