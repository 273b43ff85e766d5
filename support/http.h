#pragma once
// The programs' own HTTP requests (the scraping itself goes through the
// embedded browser). All calls block the calling thread: never call them on
// the GUI thread.
#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// Options of httpRequest that the programs leave at their defaults.
struct HttpOptions {
    std::string bodyBytes;    // wins over the body text when not empty
    bool sendCookie = false;  // send cookieText as the Cookie header
    std::string cookieText;
    bool noRedirect = false;
    std::string proxy;
    std::string proxyUser;
    std::string proxyPassword;
    int credentialKind = 1;
    int timeout = 15;  // seconds; 0 or less: 15; -1: library defaults
    bool completeHeaders = true;
    bool normaliseNames = true;
    bool updaterRules = false;  // the updater's variant of header completion
};

// Method index: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE,
// 7 CONNECT; anything else GET. Returns the body (empty when the request
// could not be made); the header block (without the status line) and the
// status code go to the optional out-values.
std::string httpRequest(std::string_view url, int method = 0, std::string_view bodyText = {},
                        std::string_view headerText = {}, std::string* responseHeaders = nullptr,
                        long* statusCode = nullptr, const HttpOptions& options = {});

// The updater's request routine: the header block it gives back begins with
// the status line, and every Set-Cookie name is spelled "Set-Cookie".
std::string inetRequest(std::string_view url, int method = 0, std::string_view bodyText = {},
                        std::string_view bodyBytes = {}, std::string_view cookieText = {},
                        std::string_view headerText = {}, bool noRedirect = false, std::string_view proxy = {},
                        std::string* responseHeaders = nullptr);

// The largest response body any routine here accepts, 64 MiB unless set
// otherwise (tests set a small one). A longer body, announced or not, ends
// the transfer and the request counts as failed (empty body; CurlSession's
// send gives false), so a broken or hostile server cannot exhaust memory.
constexpr std::size_t kDefaultResponseLimit = 64u * 1024u * 1024u;
void setResponseLimit(std::size_t bytes);
std::size_t responseLimit();

// Lets another thread end the requests of this one: while a CancelScope is
// alive on a thread, every request that thread makes (here or through a
// BoundedBody) looks at `flag` at least about once a second and, once it is
// set, ends as a failed request.
class CancelScope {
public:
    explicit CancelScope(const std::atomic<bool>& flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

    // The flag of the innermost scope on this thread, or nullptr.
    static const std::atomic<bool>* current();

private:
    const std::atomic<bool>* previous_;
};

// Certificates are always verified. Tests point this at their own CA file;
// the environment variable TARNWICK_CA_BUNDLE does the same for a whole run.
// Once set here (even to empty: the system store) the variable is ignored.
void setCaBundle(std::string path);
std::string caBundle();

// What every transfer of the programs shares: only http and https (https
// alone with `httpsOnly`), also after redirects, at most `maxRedirects` of
// them; verified certificates against caBundle(); no signals; no proxy
// taken from the environment.
void applyVerifiedTransport(CURL* handle, bool httpsOnly = false, long maxRedirects = 20);

// Collects a response body in memory up to responseLimit() (taken when the
// sink is made). Give `write` as CURLOPT_WRITEFUNCTION and the sink as its
// data, and call `applyTo` with the handle: a body announced or found longer than
// the limit ends the transfer with an error, and so does the thread's
// CancelScope flag once set.
struct BoundedBody {
    std::string* body;
    std::size_t limit = responseLimit();
    const std::atomic<bool>* cancel = CancelScope::current();
    bool exceeded = false;

    explicit BoundedBody(std::string* target) : body(target) {}
    void applyTo(CURL* handle) const;
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* sink);
};

// A small request object over one libcurl easy handle.
class CurlSession {
public:
    CurlSession();
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // Method names in any letter case: "POST"; "GET" or empty; "HEAD", whose
    // send returns once the headers are in; any other name is sent as it is.
    void open(std::string_view method, std::string_view url);
    void addHeader(std::string_view name, std::string_view value);
    bool send(std::string_view body = {});
    std::string responseBody() const;
    // The raw header block of the last answer (status line first); empty
    // after a failed send.
    std::string responseHeaders() const;

    // Defaults: 15 s to connect, 60 s for the whole transfer; 0 leaves
    // libcurl's own limit.
    void setTimeouts(long connectSeconds, long totalSeconds);
    // Off by default: no proxy, redirects not followed.
    void setProxy(std::string_view proxy);
    void setFollowRedirects(bool follow);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace support
