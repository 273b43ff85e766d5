// The three HTTP routines, all carried by libcurl's easy interface.
//
// Every handle gets the same safe base: only http and https (also after a
// redirect), peer certificate and host name verified, no signals (the calls
// run on worker threads), HTTP/1.1 so the request headers are exactly the
// ones listed by each routine.
#include "support/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "support/text.h"

namespace support {
namespace {

constexpr const char* kMsieAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr const char* kFormType = "application/x-www-form-urlencoded";

void ensureCurlReady()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex caMutex;
bool caChosen = false;  // setCaBundle was called: it overrides the environment
std::string caChosenPath;

// ---- small text helpers (ASCII letter case only: header names are ASCII) ----

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lowered(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::size_t findNoCase(std::string_view hay, std::string_view needle, std::size_t from = 0)
{
    if (needle.empty())
        return from <= hay.size() ? from : std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i)
        if (equalsNoCase(hay.substr(i, needle.size()), needle))
            return i;
    return std::string_view::npos;
}

bool containsNoCase(std::string_view hay, std::string_view needle)
{
    return findNoCase(hay, needle) != std::string_view::npos;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> splitCrLf(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find("\r\n", start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 2;
    }
}

std::string removeAllNoCase(std::string_view text, std::string_view what)
{
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t at = findNoCase(text, what, pos);
        if (at == std::string_view::npos)
            break;
        out.append(text.substr(pos, at - pos));
        pos = at + what.size();
    }
    out.append(text.substr(pos));
    return out;
}

bool isHttpUrl(std::string_view url)
{
    std::string head = lowered(url.substr(0, 8));
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

// A header line as name and value, both trimmed; false when it cannot be one.
// Lines holding a bare CR or LF are refused so no caller text can start a
// header of its own.
bool splitHeaderLine(std::string_view line, std::string& name, std::string& value)
{
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return false;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    name = std::string(trimmed(line.substr(0, colon)));
    value = std::string(trimmed(line.substr(colon + 1)));
    if (name.empty())
        return false;
    for (char c : name)
        if (c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x21 || c == 0x7f)
            return false;
    return true;
}

// ---- request headers ----

// The request headers of one call. Setting a name again replaces the earlier
// value; an empty value removes the header. Nothing libcurl would add on its
// own (Accept, Content-Type, Expect) goes out unless set here.
class HeaderSet {
public:
    void set(std::string name, std::string value)
    {
        auto it = std::find_if(items_.begin(), items_.end(),
                               [&](const auto& item) { return equalsNoCase(item.first, name); });
        if (value.empty()) {
            if (it != items_.end())
                items_.erase(it);
            return;
        }
        if (it != items_.end())
            *it = {std::move(name), std::move(value)};  // the latest spelling goes out
        else
            items_.emplace_back(std::move(name), std::move(value));
    }
    void add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }
    void eraseAll(std::string_view name)
    {
        std::erase_if(items_, [&](const auto& item) { return equalsNoCase(item.first, name); });
    }
    bool has(std::string_view name) const
    {
        return std::any_of(items_.begin(), items_.end(),
                           [&](const auto& item) { return equalsNoCase(item.first, name); });
    }

    curl_slist* build() const
    {
        curl_slist* list = nullptr;
        auto append = [&list](const std::string& line) {
            curl_slist* next = curl_slist_append(list, line.c_str());
            if (next)
                list = next;
        };
        for (const auto& [name, value] : items_)
            append(value.empty() ? name + ";" : name + ": " + value);
        for (const char* own : {"Accept", "Content-Type", "Expect"})
            if (!has(own))
                append(std::string(own) + ":");
        return list;
    }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// ---- libcurl plumbing ----

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

std::atomic<std::size_t> bodyLimit{kDefaultResponseLimit};

// Keeps the raw header block of the last response only: a status line starts
// a new block, so interim answers (100 Continue, redirects, a proxy's CONNECT
// reply) are dropped. The block is bounded like a body.
std::size_t appendHeader(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* sink = static_cast<BoundedBody*>(target);
    std::string* block = sink->body;
    std::string_view line(data, size * count);
    if (line.size() >= 5 && equalsNoCase(line.substr(0, 5), "HTTP/"))
        block->clear();
    if (line.size() > sink->limit - std::min(sink->limit, block->size())) {
        sink->exceeded = true;
        return 0;
    }
    block->append(line);
    return size * count;
}

// The sinks of one transfer; they must live until it ends.
struct Sinks {
    BoundedBody body;
    BoundedBody headers;
    Sinks(std::string* bodyText, std::string* headerText) : body(bodyText), headers(headerText) {}
};

void applySafeBase(CURL* h, const std::string& url, Sinks& sinks)
{
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    applyVerifiedTransport(h);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, BoundedBody::write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sinks.body);
    sinks.body.applyTo(h);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &sinks.headers);
}

// Send timeouts: connecting (name resolution included) and a stalled transfer
// (nothing moving for that long) each end the request.
void applyStallTimeouts(CURL* h, long seconds)
{
    seconds = std::min(seconds, 2000000L);  // keeps the milliseconds within a 32-bit long
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, seconds * 1000L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
}

// Sets the request body; `storage` must live until the transfer ends.
void applyBody(CURL* h, const std::string& storage)
{
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(storage.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, storage.c_str());
}

// "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" -> "A: b\r\n".
std::string headerLinesWithoutStatus(std::string_view raw)
{
    std::string out;
    bool first = true;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t end = raw.find('\n', pos);
        std::string_view line = raw.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? raw.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first) {
            first = false;
            continue;
        }
        if (line.empty())
            continue;
        out.append(line);
        out.append("\r\n");
    }
    return out;
}

// ---- header completion ----

void completeDeskHeaders(std::string& text, std::string_view url, bool isPost)
{
    if (!containsNoCase(text, "Accept:"))
        text += "\r\nAccept: */*";
    if (!containsNoCase(text, "Referer:"))
        text += "\r\nReferer: " + std::string(url);
    if (!containsNoCase(text, "Accept-Language:"))
        text += "\r\nAccept-Language: zh-cn";
    if (!containsNoCase(text, "User-Agent:"))
        text += std::string("\r\nUser-Agent: ") + kMsieAgent;
    if (isPost && !containsNoCase(text, "Content-Type:"))
        text += std::string("\r\nContent-Type: ") + kFormType;
}

// The updater's completion: case-sensitive, Content-Type for every method.
// inetRequest uses the same rules without the User-Agent line (its agent is
// set apart).
void completeUpdaterHeaders(std::string& text, std::string_view url, bool withAgent)
{
    if (text.empty())
        text = "Accept: */*";
    else if (!contains(text, "Accept:"))
        text += "\r\nAccept: */*";
    if (!contains(text, "Referer:"))
        text += "\r\nReferer: " + std::string(url);
    if (!contains(text, "Accept-Language:"))
        text += "\r\nAccept-Language: zh-cn";
    if (withAgent && !contains(text, "User-Agent:"))
        text += std::string("\r\nUser-Agent: ") + kMsieAgent;
    if (!contains(text, "Content-Type:"))
        text += std::string("\r\nContent-Type: ") + kFormType;
}

// Drops lines without a colon and capitalises every hyphen-separated part of
// each name ("user-agent" -> "User-Agent"); other letters stay as they are.
std::string normaliseHeaderNames(std::string_view text)
{
    std::string out;
    bool first = true;
    for (std::string_view line : splitCrLf(text)) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string fixed(line);
        bool partStart = true;
        for (std::size_t i = 0; i < colon; ++i) {
            if (partStart)
                fixed[i] = upperAscii(fixed[i]);
            partStart = fixed[i] == '-';
        }
        if (!first)
            out += "\r\n";
        out += fixed;
        first = false;
    }
    return out;
}

}  // namespace

void applyVerifiedTransport(CURL* h, bool httpsOnly, long maxRedirects)
{
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    const char* protocols = httpsOnly ? "https" : "http,https";
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
#else
    const long protocols = httpsOnly ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, protocols);
#endif
    // Direct unless the caller names a proxy: proxy variables in the
    // environment are not picked up behind the caller's back.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca = caBundle();
    if (!ca.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());  // libcurl copies the text
}

void setResponseLimit(std::size_t bytes) { bodyLimit = bytes; }

std::size_t responseLimit() { return bodyLimit; }

namespace {
thread_local const std::atomic<bool>* cancelFlag = nullptr;

int checkCancel(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}
}  // namespace

CancelScope::CancelScope(const std::atomic<bool>& flag) : previous_(cancelFlag) { cancelFlag = &flag; }

CancelScope::~CancelScope() { cancelFlag = previous_; }

const std::atomic<bool>* CancelScope::current() { return cancelFlag; }

void BoundedBody::applyTo(CURL* handle) const
{
    // A body announced longer than the limit is refused before it comes.
    const auto most = static_cast<curl_off_t>(std::min<std::size_t>(limit, static_cast<std::size_t>(INT64_MAX)));
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, most);
    if (cancel) {
        // libcurl calls this often while data moves and about once a second
        // while waiting; non-zero ends the transfer.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, checkCancel);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    }
}

std::size_t BoundedBody::write(char* data, std::size_t size, std::size_t count, void* sink)
{
    auto* self = static_cast<BoundedBody*>(sink);
    const std::size_t n = size * count;
    if (n > self->limit - std::min(self->limit, self->body->size())) {
        self->exceeded = true;
        return 0;  // any other count than n ends the transfer with an error
    }
    self->body->append(data, n);
    return n;
}

void setCaBundle(std::string path)
{
    std::lock_guard lock(caMutex);
    caChosen = true;
    caChosenPath = std::move(path);
}

std::string caBundle()
{
    std::lock_guard lock(caMutex);
    if (caChosen)
        return caChosenPath;
    const char* env = std::getenv("TARNWICK_CA_BUNDLE");
    return env ? std::string(env) : std::string();
}

std::string httpRequest(std::string_view url, int method, std::string_view bodyText, std::string_view headerText,
                        std::string* responseHeaders, long* statusCode, const HttpOptions& options)
{
    if (responseHeaders)
        responseHeaders->clear();
    if (statusCode)
        *statusCode = 0;
    if (!isHttpUrl(url))
        return {};

    ensureCurlReady();
    EasyHandle handle(curl_easy_init());
    if (!handle)
        return {};
    CURL* h = handle.get();

    const bool updater = options.updaterRules;
    static const char* const methodNames[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};
    const int lastMethod = updater ? 2 : 7;
    const int m = (method < 0 || method > lastMethod) ? 0 : method;

    const std::string urlText(url);
    std::string body;
    std::string rawHeaders;
    Sinks sinks(&body, &rawHeaders);
    applySafeBase(h, urlText, sinks);

    if (options.timeout != -1)
        applyStallTimeouts(h, options.timeout > 0 ? options.timeout : 15);
    if (!options.proxy.empty())
        curl_easy_setopt(h, CURLOPT_PROXY, options.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.noRedirect ? 0L : 1L);

    std::string text(headerText);
    if (updater)
        completeUpdaterHeaders(text, url, true);
    else if (options.completeHeaders)
        completeDeskHeaders(text, url, m == 1);
    if (!updater && options.normaliseNames)
        text = normaliseHeaderNames(text);

    HeaderSet headers;
    HeaderList proxyHeaders;
    if (!options.proxy.empty() && !options.proxyUser.empty()) {
        if (options.credentialKind == 1) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, options.proxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, options.proxyPassword.c_str());
            // Only ever sent to the proxy, never to the server behind it.
            std::string line =
                "Proxy-Authorization: Basic " + base64Encode(options.proxyUser + ":" + options.proxyPassword);
            proxyHeaders.reset(curl_slist_append(nullptr, line.c_str()));
            curl_easy_setopt(h, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
            curl_easy_setopt(h, CURLOPT_PROXYHEADER, proxyHeaders.get());
        } else {
            curl_easy_setopt(h, CURLOPT_USERNAME, options.proxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PASSWORD, options.proxyPassword.c_str());
            curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        }
    }

    const bool cookieGiven = updater ? !options.cookieText.empty() : options.sendCookie;
    if (cookieGiven)
        headers.set("Cookie", std::string(trimmed(removeAllNoCase(options.cookieText, "Cookie:"))));

    std::string name, value;
    if (text.find("\r\n") == std::string::npos) {
        if (splitHeaderLine(text, name, value))
            headers.set(name, value);
    } else {
        for (std::string_view line : splitCrLf(text)) {
            if (line.empty() || !splitHeaderLine(line, name, value))
                continue;
            if (!updater && name == "Connection" && value == "keep-alive")
                continue;
            headers.set(name, value);
        }
    }
    HeaderList list(headers.build());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    const std::string payload(!options.bodyBytes.empty() ? std::string_view(options.bodyBytes) : bodyText);
    switch (m) {
    case 1:
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        applyBody(h, payload);
        break;
    case 2:
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{0});  // the announced size is not sent
        break;
    default:
        if (m != 0)
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methodNames[m]);
        if (!payload.empty()) {
            if (m == 0)
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");  // a body must not turn it into a POST
            applyBody(h, payload);
        }
        break;
    }

    if (curl_easy_perform(h) != CURLE_OK)
        return {};
    if (responseHeaders)
        *responseHeaders = headerLinesWithoutStatus(rawHeaders);
    if (statusCode)
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, statusCode);
    return body;
}

std::string inetRequest(std::string_view url, int method, std::string_view bodyText, std::string_view bodyBytes,
                        std::string_view cookieText, std::string_view headerText, bool noRedirect,
                        std::string_view proxy, std::string* responseHeaders)
{
    if (responseHeaders)
        responseHeaders->clear();
    if (!isHttpUrl(url))
        return {};

    ensureCurlReady();
    EasyHandle handle(curl_easy_init());
    if (!handle)
        return {};
    CURL* h = handle.get();

    const int m = (method == 1 || method == 2) ? method : 0;
    const std::string urlText(url);
    std::string body;
    std::string rawHeaders;
    Sinks sinks(&body, &rawHeaders);
    applySafeBase(h, urlText, sinks);
    // No per-call time-outs here; these stand in for the system's own so a
    // silent server cannot hold the updater for ever.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);

    std::string agent = kMsieAgent;
    if (std::size_t at = findNoCase(headerText, "User-Agent:"); at != std::string_view::npos) {
        std::string_view rest = headerText.substr(at + 11);
        agent = std::string(trimmed(rest.substr(0, rest.find("\r\n"))));
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());

    const std::string proxyText(proxy);
    if (!proxyText.empty())
        curl_easy_setopt(h, CURLOPT_PROXY, proxyText.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, noRedirect ? 0L : 1L);

    std::string text(headerText);
    completeUpdaterHeaders(text, url, false);
    if (!cookieText.empty()) {
        if (contains(cookieText, "Cookie:"))
            text += "\r\n" + std::string(cookieText);
        else
            text += "\r\nCookie: " + std::string(cookieText);
    }

    // Lines go out as they stand, repeats included; the agent line is the
    // session's user agent set above, so it is not sent twice.
    HeaderSet headers;
    std::string name, value;
    for (std::string_view line : splitCrLf(text))
        if (!line.empty() && splitHeaderLine(line, name, value))
            headers.add(name, value);
    headers.eraseAll("User-Agent");
    HeaderList list(headers.build());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    const std::string payload(!bodyBytes.empty() ? bodyBytes : bodyText);
    if (m == 1) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        applyBody(h, payload);
    } else if (m == 2) {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{0});  // the announced size is not sent
    }

    if (curl_easy_perform(h) != CURLE_OK)
        return {};

    if (responseHeaders) {
        // Raw block, status line first, with every Set-Cookie name in one spelling.
        std::string block;
        std::size_t pos = 0;
        while (pos < rawHeaders.size()) {
            std::size_t end = rawHeaders.find('\n', pos);
            end = end == std::string::npos ? rawHeaders.size() : end + 1;
            std::string line = rawHeaders.substr(pos, end - pos);
            if (line.size() > 11 && equalsNoCase(std::string_view(line).substr(0, 11), "Set-Cookie:"))
                line.replace(0, 10, "Set-Cookie");
            block += line;
            pos = end;
        }
        if (block.size() > 5000)
            block.resize(5000);
        *responseHeaders = std::move(block);
    }
    return body;
}

// ---- CurlSession ----

struct CurlSession::Impl {
    EasyHandle handle;
    std::vector<std::string> headerLines;
    std::string method;  // upper-cased; empty means GET
    std::string url;
    std::string requestBody;
    std::string body;
    std::string headers;
    bool succeeded = false;
    long connectSeconds = 15;
    long totalSeconds = 60;
    std::string proxy;
    bool followRedirects = false;
};

CurlSession::CurlSession() : impl_(new Impl)
{
    ensureCurlReady();
    impl_->handle.reset(curl_easy_init());
}

CurlSession::~CurlSession() { delete impl_; }

void CurlSession::open(std::string_view method, std::string_view url)
{
    impl_->headerLines.clear();
    impl_->body.clear();
    impl_->headers.clear();
    impl_->succeeded = false;
    impl_->method.clear();
    for (char c : method)
        impl_->method += upperAscii(c);
    impl_->url = std::string(url);
}

void CurlSession::addHeader(std::string_view name, std::string_view value)
{
    impl_->headerLines.push_back(std::string(trimmed(name)) + ": " + std::string(trimmed(value)));
}

bool CurlSession::send(std::string_view body)
{
    Impl& s = *impl_;
    s.body.clear();
    s.headers.clear();
    s.succeeded = false;
    CURL* h = s.handle.get();
    if (!h || !isHttpUrl(s.url))
        return false;
    const std::string& m = s.method;
    if (!m.empty() && m.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
        return false;

    curl_easy_reset(h);  // keeps the connection cache, drops the last request's options
    Sinks sinks(&s.body, &s.headers);
    applySafeBase(h, s.url, sinks);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, s.followRedirects ? 1L : 0L);

    curl_slist* raw = nullptr;
    for (const std::string& line : s.headerLines)
        if (line.find_first_of("\r\n") == std::string::npos)
            if (curl_slist* next = curl_slist_append(raw, line.c_str()))
                raw = next;
    if (curl_slist* next = curl_slist_append(raw, "Expect:"))
        raw = next;
    HeaderList list(raw);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    if (s.connectSeconds > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, s.connectSeconds);
    if (s.totalSeconds > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, s.totalSeconds);
    if (!s.proxy.empty())
        curl_easy_setopt(h, CURLOPT_PROXY, s.proxy.c_str());

    s.requestBody = std::string(body);
    if (m == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        applyBody(h, s.requestBody);
    } else if (m == "HEAD") {
        // An answer to HEAD has no body whatever length it announces: without
        // this the transfer would wait for that many bytes that never come.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{0});  // the announced size is not sent
    } else {
        if (!m.empty() && m != "GET")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
        if (!s.requestBody.empty()) {
            if (m.empty() || m == "GET")
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
            applyBody(h, s.requestBody);
        }
    }

    s.succeeded = curl_easy_perform(h) == CURLE_OK;
    if (!s.succeeded) {
        s.body.clear();
        s.headers.clear();
    }
    return s.succeeded;
}

std::string CurlSession::responseBody() const { return impl_->succeeded ? impl_->body : std::string(); }

std::string CurlSession::responseHeaders() const { return impl_->succeeded ? impl_->headers : std::string(); }

void CurlSession::setTimeouts(long connectSeconds, long totalSeconds)
{
    impl_->connectSeconds = connectSeconds;
    impl_->totalSeconds = totalSeconds;
}

void CurlSession::setProxy(std::string_view proxy) { impl_->proxy = std::string(proxy); }

void CurlSession::setFollowRedirects(bool follow) { impl_->followRedirects = follow; }

}  // namespace support
