/*
 * Forwards each address question to the platform's descriptor returned by platform_info, so the
 * command line builds no addresses of its own.
 */
#include "desk/cli/platform_addresses.h"

#include "desk/core/platform_info.h"

namespace desk::cli {

std::string search_address(Platform platform, const std::string& keywordUtf8)
{
    return platform_info(platform).searchAddress(keywordUtf8);
}

std::string start_address(Platform platform) { return platform_info(platform).browser.startPage(); }

bool is_login_address(Platform platform, const std::string& url) { return platform_info(platform).isLoginAddress(url); }

}  // namespace desk::cli
