#include "desk/browser/cdp/cdp_cookies.h"

namespace desk::cdp {

namespace {
const char* const kKept[] = {"name", "value", "domain", "path", "expires", "httpOnly", "secure", "sameSite"};
}

std::string cookiesToText(const Json& cookies)
{
    Json out = Json::array();
    if (cookies.is_array()) {
        for (const Json& c : cookies) {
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
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> cookiesFromText(const std::string& text)
{
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return std::nullopt;
    Json cookies = Json::array();
    for (const Json& c : parsed) {
        if (!c.is_object() || !c.contains("name") || !c["name"].is_string() || !c.contains("value") ||
            !c["value"].is_string() || !c.contains("domain") || !c["domain"].is_string())
            return std::nullopt;
        Json param = Json::object();
        for (const char* field : kKept)
            if (c.contains(field))
                param[field] = c[field];
        cookies.push_back(std::move(param));
    }
    return cookies;
}

void getCookies(Session& s, const std::string& url, std::function<void(bool, std::string)> done)
{
    Json params = Json::object();
    if (!url.empty())
        params["urls"] = Json::array({url});
    s.send("Network.getCookies", std::move(params), [done = std::move(done)](const Reply& reply) {
        if (!reply.ok || !reply.result.contains("cookies")) {
            done(false, {});
            return;
        }
        done(true, cookiesToText(reply.result["cookies"]));
    });
}

void setCookies(Session& s, const std::string& text, std::function<void(bool)> done)
{
    auto cookies = cookiesFromText(text);
    if (!cookies) {
        done(false);
        return;
    }
    s.send("Network.setCookies", {{"cookies", *cookies}},
           [done = std::move(done)](const Reply& reply) { done(reply.ok); });
}

}  // namespace desk::cdp
