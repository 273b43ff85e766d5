/*
 * Shared pieces of the look-alike sites: SiteContext answers host lookups from its host map and
 * keeps per-platform verification state, and free helpers build HTML pages, JSON and JSONP
 * replies, escape text, vet redirect targets and read catalogue JSON leniently. SiteContext's
 * counters and overrides sit behind mutex_, since the Sandbox's setters run on the caller's thread
 * while requests are answered on the listener threads. A data request asks takeVerification, which
 * settles in order: an armed count, then an every-n override, then the catalogue's
 * verify_every_pages, all counted against one page counter per platform. The verification page
 * asks verificationPassedAfterMs and embeds verificationPasser's script when the delay is
 * positive.
 */
#include "site.h"
#include "support/text.h"

#include <algorithm>
#include <cctype>

namespace sandbox {

std::string SiteContext::host(std::string_view kind) const
{
    // An unknown kind gives an empty string rather than throwing.
    const auto it = hosts_.find(std::string(kind));
    return it == hosts_.end() ? std::string() : it->second;
}

std::string SiteContext::hostName(std::string_view kind) const
{
    std::string h = host(kind);
    const auto colon = h.rfind(':');
    return colon == std::string::npos ? h : h.substr(0, colon);
}

std::string SiteContext::httpsPortSuffix() const
{
    // The HTTPS port is read off pdd_mobile's entry, which sits on the HTTPS listener: "...:4431"
    // gives ":4431", and an entry without a port gives an empty string.
    const std::string h = host("pdd_mobile");
    const auto colon = h.rfind(':');
    return colon == std::string::npos ? std::string() : h.substr(colon);
}

std::string SiteContext::url(std::string_view kind, std::string_view path) const
{
    return "https://" + host(kind) + std::string(path);
}

void SiteContext::armVerification(const std::string& platform, int times)
{
    std::lock_guard lock(mutex_);
    verifications_[platform] = times;
}

bool SiteContext::takeVerification(const std::string& platform)
{
    std::lock_guard lock(mutex_);
    // The counter advances on every data request, diverted or not, so armed diversions still move
    // the every-n count.
    const long long page = ++pageRequests_[platform];
    auto& left = verifications_[platform];
    // Armed diversions come first and are used up one per request.
    if (left > 0) {
        --left;
        return true;
    }
    // A positive override from verifyEveryPages wins over the catalogue; with n = 3, requests 3,
    // 6, 9 and so on are diverted.
    if (const auto set = everyPages_.find(platform); set != everyPages_.end() && set->second > 0)
        return page % set->second == 0;
    const Json& settings = catalogue_.platform(platform);
    // A missing or non-integer verify_every_pages means no periodic diversion.
    const long long every =
        settings.contains("verify_every_pages") && settings["verify_every_pages"].is_number_integer()
            ? settings["verify_every_pages"].get<long long>()
            : 0;
    return every > 0 && page % every == 0;
}

void SiteContext::divertStartPages(const std::string& platform, int times)
{
    std::lock_guard lock(mutex_);
    // Negative counts are stored as 0, meaning no diversion.
    startPageDiversions_[platform] = std::max(0, times);
}

bool SiteContext::takeStartPageDiversion(const std::string& platform)
{
    std::lock_guard lock(mutex_);
    auto& left = startPageDiversions_[platform];
    if (left <= 0)
        return false;
    --left;
    return true;
}

void SiteContext::verifyEveryPages(const std::string& platform, long long n)
{
    std::lock_guard lock(mutex_);
    // n of 0 or less stores 0, which takeVerification skips in favour of the catalogue; a positive
    // n restarts the count, so the n-th request from now is the first diverted.
    everyPages_[platform] = std::max(0LL, n);
    if (n > 0)
        pageRequests_[platform] = 0;  // counted from now
}

void SiteContext::passVerificationsAfter(const std::string& platform, long long ms)
{
    std::lock_guard lock(mutex_);
    // 0 or less stores 0, which verificationPassedAfterMs skips, so the catalogue's value applies
    // again.
    passAfterMs_[platform] = std::max(0LL, ms);
}

long long SiteContext::verificationPassedAfterMs(const std::string& platform)
{
    {
        // The lock covers only the override map; the catalogue value is read after it is released.
        std::lock_guard lock(mutex_);
        if (const auto set = passAfterMs_.find(platform); set != passAfterMs_.end() && set->second > 0)
            return set->second;
    }
    const Json& settings = catalogue_.platform(platform);
    const char* key = "verification_passed_after_ms";
    // The catalogue's delay is clamped to 0, and a missing or non-integer value also gives 0,
    // meaning wait for a click.
    return settings.contains(key) && settings[key].is_number_integer() ? std::max(0LL, settings[key].get<long long>())
                                                                       : 0;
}

std::string verificationPasser(long long afterMs)
{
    // No delay gives no script, so the page waits for someone to press the button with id
    // "verify".
    if (afterMs <= 0)
        return {};
    return "<script>setTimeout(function () { document.getElementById('verify').click(); }, " + std::to_string(afterMs) +
           ");</script>";
}

std::string urlEncode(std::string_view text) { return support::percentEncode(text); }

std::string htmlEscape(std::string_view text)
{
    std::string out;
    // Works byte by byte; UTF-8 sequences pass through unchanged since none of their bytes are
    // ASCII.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string scriptJson(const Json& value)
{
    std::string s = value.dump();
    std::string out;
    for (const char c : s) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

std::string htmlPage(std::string_view title, std::string_view body, bool mobile)
{
    std::string page = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">";
    if (mobile)
        page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
    page += "<title>" + htmlEscape(title) +
            "</title>"
            "<style>body{font-family:sans-serif;margin:0;padding:8px}"
            ".sandbox-note{color:#888;font-size:12px}</style></head><body>";
    page += body;
    page += "</body></html>\n";
    return page;
}

void sendHtml(httplib::Response& response, const std::string& html)
{
    response.set_content(html, "text/html; charset=utf-8");
}

void sendJson(httplib::Response& response, const Json& value)
{
    response.set_content(value.dump(), "application/json; charset=utf-8");
}

void sendJsonp(httplib::Response& response, const std::string& callback, const Json& value)
{
    // The callback is echoed only when it has 1 to 63 characters, each a letter, digit, '_' or
    // '$'; anything else, such as "a.b" or an empty name, is replaced by "callback".
    bool plain = !callback.empty() && callback.size() < 64;
    for (const char c : callback)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$');
    response.set_content((plain ? callback : std::string("callback")) + "(" + value.dump() + ")",
                         "application/javascript; charset=utf-8");
}

void sendNotFound(httplib::Response& response)
{
    response.status = 404;
    sendHtml(response, htmlPage("404", "<h1>404</h1><p>沙盒中没有这个页面</p>"));
}

std::string safeRedirectTarget(const std::string& target, const std::string& fallback)
{
    // An absolute link is kept only when its host, taken up to the first '/', '?' or '#' and cut
    // at its last ':', ends in ".localhost" with something before it and holds no '@' or '\'.
    for (const std::string scheme : {"https://", "http://"}) {
        if (target.rfind(scheme, 0) != 0)
            continue;
        const auto hostEnd = target.find_first_of("/?#", scheme.size());
        std::string host =
            target.substr(scheme.size(), hostEnd == std::string::npos ? std::string::npos : hostEnd - scheme.size());
        const auto colon = host.rfind(':');
        if (colon != std::string::npos)
            host.resize(colon);
        const std::string suffix = ".localhost";
        if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            host.find_first_of("@\\") == std::string::npos)
            return target;
    }
    // A relative path needs exactly one leading '/'; "//host" and "/\host" would be read by
    // browsers as naming another host.
    if (target.size() > 1 && target[0] == '/' && target[1] != '/' && target[1] != '\\')
        return target;
    return fallback;
}

const Json& arrayAt(const Json& object, const char* key)
{
    // A shared empty array, so a missing or non-array member can be iterated without checks; the
    // returned reference stays valid for the whole program.
    static const Json empty = Json::array();
    if (!object.is_object())
        return empty;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

std::string text(const Json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key))
        return {};
    const auto& v = object[key];
    // Strings come back as they are, null and missing keys as empty, and other values as JSON
    // text: 7 gives "7" and true gives "true".
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return {};
    return v.dump();
}

std::string loginPage(std::string_view platform, const std::string& next, bool mobile)
{
    // next is made into a JavaScript string by scriptJson and then passed through htmlEscape,
    // since it sits in an onclick attribute; pressing the button sets the sandbox_login cookie and
    // goes to next.
    const std::string body =
        "<h2>" + htmlEscape(platform) +
        " 登录（沙盒）</h2>"
        "<p class=\"sandbox-note\">沙盒登录页：无需账号，点击即登录。</p>"
        "<input id=\"account\" placeholder=\"手机号/账号\"><br>"
        "<button id=\"login\" onclick=\"document.cookie='sandbox_login=1; path=/'; location.href=" +
        htmlEscape(scriptJson(next)) + ";\">登录</button>";
    return htmlPage(std::string(platform) + " 登录", body, mobile);
}

}  // namespace sandbox
