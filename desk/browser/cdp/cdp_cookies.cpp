/*
 * Converts between Network.getCookies results and a one-line JSON text, and sends the two cookie
 * commands. Both directions copy only the fields in kKept, so the text and the setCookies
 * parameters carry the same fields. getCookies and setCookies wrap these conversions around a
 * session send and report through done.
 */
#include "desk/browser/cdp/cdp_cookies.h"

namespace desk::cdp {

namespace {
// The fields kept in both directions; any other field of a cookie is dropped.
const char* const kKept[] = {"name", "value", "domain", "path", "expires", "httpOnly", "secure", "sameSite"};
}

std::string cookiesToText(const Json& cookies)
{
    Json out = Json::array();
    if (cookies.is_array()) {
        for (const Json& c : cookies) {
            // Entries that are not objects are skipped here, while cookiesFromText rejects them.
            if (!c.is_object())
                continue;
            Json kept = Json::object();
            for (const char* field : kKept)
                if (c.contains(field))
                    kept[field] = c[field];
            // A session cookie reports expires -1; keep it a session cookie.
            if (kept.contains("expires") && kept["expires"].is_number() && kept["expires"].get<double>() < 0)
                kept.erase("expires");
            out.push_back(std::move(kept));
        }
    }
    // Dumped on one line with no indent; invalid UTF-8 in a value is replaced instead of throwing.
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

support::Result<Json> cookiesFromText(const std::string& text)
{
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return support::failure("cookie text is not a JSON array");
    Json cookies = Json::array();
    for (const Json& c : parsed) {
        // One malformed cookie fails the whole text, so nothing is set partly.
        if (!c.is_object() || !c.contains("name") || !c["name"].is_string() || !c.contains("value") ||
            !c["value"].is_string() || !c.contains("domain") || !c["domain"].is_string())
            return support::failure("cookie without name, value or domain");
        Json param = Json::object();
        for (const char* field : kKept)
            if (c.contains(field))
                param[field] = c[field];
        cookies.push_back(std::move(param));
    }
    return cookies;
}

support::Result<std::string> cookieTextOf(const support::Result<Json>& reply)
{
    if (!reply)
        return support::failure(reply.error());
    // A successful reply without cookies is an error; a cookies field that is not an array gives
    // the text "[]".
    if (!reply->contains("cookies"))
        return support::failure("Network.getCookies: no cookies in the reply");
    return cookiesToText((*reply)["cookies"]);
}

void getCookies(Session& s, const std::string& url, std::function<void(support::Result<std::string>)> done)
{
    Json params = Json::object();
    // An empty url sends no urls field, leaving the agent's default choice of cookies.
    if (!url.empty())
        params["urls"] = Json::array({url});
    s.send("Network.getCookies", std::move(params),
           [done = std::move(done)](const support::Result<Json>& reply) { done(cookieTextOf(reply)); });
}

void setCookies(Session& s, const std::string& text, std::function<void(support::Result<void>)> done)
{
    auto cookies = cookiesFromText(text);
    if (!cookies) {
        // A text that fails to parse never reaches the browser.
        done(support::failure(cookies.error()));
        return;
    }
    s.send("Network.setCookies", {{"cookies", *cookies}}, [done = std::move(done)](const support::Result<Json>& reply) {
        done(reply ? support::ok() : support::Result<void>(support::failure(reply.error())));
    });
}

}  // namespace desk::cdp
