#pragma once
// Network cookies of one browser, and the text form the desk keeps them in:
// the JSON array of the cookies with the fields setCookies takes back.
#include <functional>
#include <optional>
#include <string>

#include "desk/browser/cdp/cdp_session.h"

namespace desk::cdp {

// From a Network.getCookies result to the kept text (UTF-8).
std::string cookiesToText(const Json& cookies);
// From the kept text to Network.setCookies parameters; nullopt when the text
// is not a cookie array.
std::optional<Json> cookiesFromText(const std::string& text);

void getCookies(Session& s, const std::string& url, std::function<void(bool ok, std::string text)> done);
void setCookies(Session& s, const std::string& text, std::function<void(bool ok)> done);

}  // namespace desk::cdp
