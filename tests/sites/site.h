#pragma once
// What every look-alike platform site shares: the request as a site sees it,
// the sandbox state it may read, and the helpers that write answers.
#include "catalogue.h"

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace sandbox {

// Sandbox-wide state the sites read; owned by Sandbox, shared by both
// listeners' threads.
class SiteContext {
public:
    SiteContext(const Catalogue& catalogue, std::map<std::string, std::string> hosts)
        : catalogue_(catalogue), hosts_(std::move(hosts))
    {}

    const Catalogue& catalogue() const { return catalogue_; }
    // "name:port" of a host kind (config/hosts.h kinds); empty when unknown.
    std::string host(std::string_view kind) const;
    // The bare name of a host kind, without the port.
    std::string hostName(std::string_view kind) const;
    // ":port" of the HTTPS listener, for sub-hosts made on the fly.
    std::string httpsPortSuffix() const;
    // "https://" + host(kind) + path.
    std::string url(std::string_view kind, std::string_view path) const;

    // Verification diversions still to make for "pdd" or "1688".
    void armVerification(const std::string& platform, int times);
    // Asked at every data page request of "pdd" or "1688": true when it is
    // to be diverted, because one was armed (one fewer left) or because the
    // platform's catalogue has "verify_every_pages": N and this is the N-th,
    // 2N-th, ... page request since the sandbox started.
    bool takeVerification(const std::string& platform);
    // The next `times` requests of the platform's start page ("pdd" or
    // "1688") are sent on to its verification page, as a platform that asks
    // for one from a browser's very first navigation.
    void divertStartPages(const std::string& platform, int times);
    // Asked at every start page request: true when it is to be diverted
    // (one fewer left).
    bool takeStartPageDiversion(const std::string& platform);
    // How long the platform's verification page waits before it presses its
    // own 验证 button, standing in for the user who passes it: as set here,
    // else the catalogue's "verification_passed_after_ms": M; 0: it waits
    // for a click.
    void passVerificationsAfter(const std::string& platform, long long ms);
    // Every n-th page request from now on is diverted (0: the catalogue's
    // "verify_every_pages", counted as before).
    void verifyEveryPages(const std::string& platform, long long n);
    long long verificationPassedAfterMs(const std::string& platform);

private:
    const Catalogue& catalogue_;
    std::map<std::string, std::string> hosts_;
    std::mutex mutex_;
    std::map<std::string, int> verifications_;
    std::map<std::string, int> startPageDiversions_;
    std::map<std::string, long long> pageRequests_;
    std::map<std::string, long long> passAfterMs_;
    std::map<std::string, long long> everyPages_;
};

// A request as the sites see it: the host name without port, lower case.
struct SiteRequest {
    const httplib::Request& raw;
    std::string host;
    bool https = true;

    const std::string& path() const { return raw.path; }
    std::string param(const std::string& name) const
    {
        return raw.has_param(name.c_str()) ? raw.get_param_value(name.c_str()) : std::string();
    }
};

// One look-alike platform site. Runs on the listeners' threads; a site keeps
// no state of its own beyond what SiteContext holds.
class Site {
public:
    explicit Site(SiteContext& context) : context_(context) {}
    virtual ~Site() = default;
    // True when the site answered (or should answer, with 404) this host.
    virtual bool owns(const std::string& host) const = 0;
    virtual void handle(const SiteRequest& request, httplib::Response& response) = 0;

protected:
    SiteContext& context_;
};

// Answer helpers.
// The script of a verification page that passes itself after `afterMs`
// (its button has the id "verify"); empty for 0.
std::string verificationPasser(long long afterMs);
// Percent-encodes everything but unreserved characters (for query values).
std::string urlEncode(std::string_view text);
std::string htmlEscape(std::string_view text);
// A JSON value as script text safe inside <script> (no "</script>").
std::string scriptJson(const Json& value);
// A whole HTML page; `mobile` adds a phone viewport.
std::string htmlPage(std::string_view title, std::string_view body, bool mobile = false);
void sendHtml(httplib::Response& response, const std::string& html);
void sendJson(httplib::Response& response, const Json& value);
// callback(value) when the callback name is a plain identifier, else the
// name "callback" is used.
void sendJsonp(httplib::Response& response, const std::string& callback, const Json& value);
void sendNotFound(httplib::Response& response);
// Follows only addresses of sandbox hosts (*.localhost), else `fallback`.
std::string safeRedirectTarget(const std::string& target, const std::string& fallback);
// The array member of an object, by reference; an empty array when missing.
const Json& arrayAt(const Json& object, const char* key);
// A product's text field, whatever JSON type the catalogue gave it.
std::string text(const Json& object, const char* key);
// A simple login page for any platform: a button that sets a cookie and goes
// on to `next` (already checked).
std::string loginPage(std::string_view platform, const std::string& next, bool mobile);

}  // namespace sandbox
