#pragma once
// Network cookies of one browser, and the text form the desk keeps them in:
// the JSON array of the cookies with the fields setCookies takes back.
#include <functional>
#include <string>

#include "desk/browser/cdp/cdp_session.h"
#include "support/result.h"

namespace desk::cdp {

// From a Network.getCookies result to the kept text (UTF-8).
std::string cookiesToText(const Json& cookies);
// From the kept text to Network.setCookies parameters; fails when the text
// is not a cookie array.
support::Result<Json> cookiesFromText(const std::string& text);

// The kept text of a Network.getCookies reply, or why there is none.
support::Result<std::string> cookieTextOf(const support::Result<Json>& reply);

void getCookies(Session& s, const std::string& url, std::function<void(support::Result<std::string> text)> done);
void setCookies(Session& s, const std::string& text, std::function<void(support::Result<void>)> done);

}  // namespace desk::cdp
