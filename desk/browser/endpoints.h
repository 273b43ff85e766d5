#pragma once
// Building the addresses of the pages the desk opens itself from the
// configured host names, at each call (so a hosts file or a test map applies
// at once). Each platform's own addresses are in its folder under
// desk/platforms.
#include <string>
#include <string_view>

namespace desk::endpoints {

// Percent-encodes the characters an address nested in a query must not
// carry bare: ':' '/' '?' '=' '%'.
std::string encode_nested(std::string_view address);

// "https://" + the host of the kind + the path and query.
std::string https(std::string_view kind, std::string_view pathAndQuery);

// The address with its scheme's "https://" or "http://" cut off.
std::string without_scheme(const std::string& url);

// True when the address is on the host of the kind (the host followed by
// the end, a path, a query or a fragment); false for an unknown kind.
bool on_host(const std::string& url, std::string_view kind);

}  // namespace desk::endpoints
