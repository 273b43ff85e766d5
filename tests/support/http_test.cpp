// The HTTP routines against loopback servers that record what they received,
// so the exact request headers can be checked. TLS cases use a CA and server
// certificate made for this run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/http.h"
#include "tests/common/loopback_http.h"

namespace {

using support::CurlSession;
using support::HttpOptions;
using support::httpRequest;
using support::inetRequest;

// Agent string the expected sets contain wherever the supplied header text carries no agent line
// that the routine accepts.
constexpr const char* kMsie = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
// Form content type that the expectations show being added to POSTs, to inetRequest GETs, and to
// httpRequest GETs when updaterRules is set.
constexpr const char* kForm = "application/x-www-form-urlencoded";

// ---- test certificates ----

void addExt(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    // Builds the extension from its config text, such as "critical,CA:TRUE". The context set just
    // above gives issuer and subject, so "hash" and "keyid:always" can compute key identifiers.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // ASSERT_NE in a void helper records a fatal failure and returns from this helper only, so the
    // certificate is left without this extension.
    ASSERT_NE(ext, nullptr) << value;
    // Passing -1 appends the extension at the end. The certificate keeps its own copy, so the
    // built extension is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Makes a self-signed CA when issuer is null, otherwise a server leaf signed with issuerKey. san
// is read only in the leaf branch, so the CA call can pass null.
X509* makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, const char* san)
{
    // One counter shared by every call, so the first two calls give serial numbers 1 and 2, and
    // the CA and the server certificate never share a serial.
    static long serial = 1;
    X509* cert = X509_new();
    // Version value 2 marks an X.509 v3 certificate, which the extensions below need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Valid from one hour before now until one day after, so a small clock difference does not
    // reject the certificate during the run.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // A self-signed CA is its own signer, so its issuer name equals its subject and its key
    // identifier is computed against itself.
    X509* signer = issuer ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    addExt(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        addExt(cert, signer, NID_authority_key_identifier, "keyid:always");
        addExt(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExt(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExt(cert, signer, NID_ext_key_usage, "serverAuth");
        addExt(cert, signer, NID_subject_alt_name, san);
    } else {
        // CA branch: allowed to sign certificates and revocation lists, which the leaf needs in
        // order to verify.
        addExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // A leaf is signed with the issuer's key and a CA with its own.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// Writes a certificate, a key, or both to one PEM file. Callers pass null for the part they leave
// out, so ca.pem holds no key.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    if (cert)
        PEM_write_X509(f, cert);
    if (key)
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// ---- recording server ----

struct Seen {
    std::string method;
    // Target exactly as sent. Through a proxy this is the absolute URL, which the proxy test
    // compares.
    std::string target;
    std::string body;
    // A multiset, so comparisons ignore header order but still count a header that was sent twice.
    std::multiset<std::string> headers;  // "Name: value", transport headers left out
};

// Runs an httplib server on its own thread and keeps only the newest request. Tests read last()
// right after a blocking call, once the answer has already arrived.
class RecordingServer {
public:
    explicit RecordingServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server))
    {
        // Routes (not a pre-routing hook) so the body has been read.
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            // Recorded before answering, so the record exists by the time the client has its
            // response.
            record(req);
            answer(req, res);
        };
        // One handler serves all five methods. The HEAD cases rely on HEAD being answered through
        // the Get route and recorded with method HEAD.
        server_->Get(".*", handler).Post(".*", handler).Put(".*", handler).Delete(".*", handler).Options(".*", handler);
        port_ = server_->bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until stop(), hence its own thread.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Waits for the listener to run so the first request of the suite is not refused.
        while (!server_->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // stop() makes listen_after_bind return; without it, join would wait forever.
    ~RecordingServer()
    {
        server_->stop();
        thread_.join();
    }
    int port() const { return port_; }
    // Returns a copy taken under the lock, because handler threads write last_.
    Seen last()
    {
        std::lock_guard lock(mutex_);
        return last_;
    }
    // Called from SetUp, so a request that never reached the server shows as an empty Seen rather
    // than an earlier test's request.
    void forget()
    {
        std::lock_guard lock(mutex_);
        last_ = {};
    }

private:
    void record(const httplib::Request& req)
    {
        // Left out: headers the client derives from the connection or the body size, and the
        // address pseudo-headers httplib adds. What remains is what the routine under test chose
        // to send.
        static const std::set<std::string> transport = {"host",        "content-length", "remote_addr",
                                                        "remote_port", "local_addr",     "local_port"};
        Seen seen{req.method, req.target, req.body, {}};
        for (const auto& [name, value] : req.headers) {
            // The name is lowered only for the lookup. The recorded line keeps its sent spelling,
            // which the cases check, for example "x-one: 1".
            std::string lower = name;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!transport.count(lower))
                seen.headers.insert(name + ": " + value);
        }
        // The lock covers only the store, not the building of the record.
        std::lock_guard lock(mutex_);
        last_ = std::move(seen);
    }
    // Picks a fixed answer by path: a relative redirect, a redirect to a file: URL, a 404, two
    // set-cookie headers in different cases, a 6000-byte header, and otherwise "hello " plus the
    // method, e.g. "hello GET".
    static void answer(const httplib::Request& req, httplib::Response& res)
    {
        if (req.path == "/redirect") {
            res.status = 302;
            res.set_header("Location", "/plain");
        } else if (req.path == "/to-file") {
            res.status = 302;
            // Lets the scheme test check that a redirect to a non-web scheme is refused, not
            // followed.
            res.set_header("Location", "file:///etc/hostname");
        } else if (req.path == "/missing") {
            res.status = 404;
            res.set_content("not here", "text/plain");
        } else if (req.path == "/cookies") {
            // Two spellings let the inetRequest test check that both come back as Set-Cookie.
            res.set_header("set-cookie", "a=1");
            res.set_header("SET-COOKIE", "b=2");
            res.set_content("cookies", "text/plain");
        } else if (req.path == "/big-header") {
            // 6000 bytes is longer than the 5000-byte block the inetRequest test expects, so the
            // cut is observable.
            res.set_header("X-Big", std::string(6000, 'x'));
            res.set_content("big", "text/plain");
        } else {
            res.set_header("X-Test", "yes");
            res.set_content("hello " + req.method, "text/plain");
        }
    }

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    // Guards last_; server_ and port_ are set in the constructor before the listener thread
    // starts.
    std::mutex mutex_;
    Seen last_;
};

// A port that accepts connections (the kernel completes them) but never answers.
class SilentPort {
public:
    // Listens but never accepts. The kernel completes the handshake into the backlog of 8, so a
    // client connects and then waits for an answer until it gives up.
    SilentPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 in addr lets the system choose; getsockname reads the chosen port back.
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // Closing frees the port, which closedPort depends on.
    ~SilentPort() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port nobody listens on.
int closedPort()
{
    // The probe is destroyed on return, so nothing listens on the port it returns and a connection
    // there is refused.
    SilentPort probe;
    return probe.port();
}

// The suite shares one plain and one TLS recording server plus their certificate files. SetUp only
// restores the CA bundle and clears the last records.
class HttpTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory name includes the process id, so two runs at once do not write the same
        // files.
        dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("tarnwick-http-" + std::to_string(getpid())));
        std::filesystem::create_directories(*dir_);
        EVP_PKEY* caKey = EVP_EC_gen("P-256");
        EVP_PKEY* serverKey = EVP_EC_gen("P-256");
        X509* ca = makeCert(caKey, "Tarnwick Test CA", nullptr, nullptr, nullptr);
        // The server certificate is signed by the CA just made and names only IP 127.0.0.1.
        X509* server = makeCert(serverKey, "127.0.0.1", ca, caKey, "IP:127.0.0.1");
        caPath_ = new std::string((*dir_ / "ca.pem").string());
        writePem(*caPath_, ca, nullptr);
        writePem((*dir_ / "server.pem").string(), server, nullptr);
        writePem((*dir_ / "server.key").string(), nullptr, serverKey);
        // The objects are freed once written; the TLS server reads the files, not these objects.
        X509_free(ca);
        X509_free(server);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(serverKey);

        plain_ = new RecordingServer(std::make_unique<httplib::Server>());
        // SSLServer loads server.pem and server.key from disk, so both must be written before this
        // line.
        tls_ = new RecordingServer(
            std::make_unique<httplib::SSLServer>((*dir_ / "server.pem").c_str(), (*dir_ / "server.key").c_str()));
    }
    static void TearDownTestSuite()
    {
        // Servers stop before the directory holding their key files is removed.
        delete plain_;
        delete tls_;
        std::filesystem::remove_all(*dir_);
        delete dir_;
        delete caPath_;
    }
    void SetUp() override
    {
        // The certificate test switches the CA bundle per case; resetting here keeps every other
        // test on the test CA.
        support::setCaBundle(*caPath_);
        plain_->forget();
        tls_->forget();
    }

    static std::string url(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(plain_->port()) + path;
    }
    static std::string tlsUrl(const std::string& host, const std::string& path)
    {
        return "https://" + host + ":" + std::to_string(tls_->port()) + path;
    }

    static inline std::filesystem::path* dir_ = nullptr;
    static inline std::string* caPath_ = nullptr;
    static inline RecordingServer* plain_ = nullptr;
    static inline RecordingServer* tls_ = nullptr;
};

// Turns a braced list into an expected header multiset, so each case lambda can return one in a
// single expression.
std::multiset<std::string> lines(std::initializer_list<std::string> items) { return {items}; }

// ---- httpRequest: request headers ----

TEST_F(HttpTest, HttpRequestSendsCompletedHeaders)
{
    const std::string chrome = "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
                               "Chrome/63.0.3239.132 Safari/537.36";
    // The expected set is built by a function because it depends on the target URL (used as
    // Referer) and on the agent string.
    struct Case {
        const char* what;
        // As the cases use them: 0 is GET, 1 POST, 2 HEAD. 3 is GET under updaterRules here and
        // PUT in the next test.
        int method;
        std::string headerText;
        HttpOptions options;
        std::string sentMethod;
        std::multiset<std::string> (*expected)(const std::string& url, const std::string& chrome);
    };
    const Case cases[] = {
        {"POST with one User-Agent line",
         1,
         "User-Agent: " + chrome,
         {},
         "POST",
         [](const std::string& u, const std::string& c) {
             // A supplied agent line is kept and no default agent is added. Accept, a Referer
             // equal to the URL itself, Accept-Language and the form Content-Type are completed.
             return lines({"User-Agent: " + c, "Accept: */*", "Referer: " + u, "Accept-Language: zh-cn",
                           std::string("Content-Type: ") + kForm});
         }},
        {"HEAD without header text",
         2,
         "",
         {},
         "HEAD",
         [](const std::string& u, const std::string&) {
             // With no text the default agent is added; HEAD gets no Content-Type.
             return lines(
                 {"Accept: */*", "Referer: " + u, "Accept-Language: zh-cn", std::string("User-Agent: ") + kMsie});
         }},
        {"lower-case accept line",
         0,
         "accept: text/html",
         {},
         "GET",
         [](const std::string& u, const std::string&) {
             // A lower-case accept line counts as Accept, so no second Accept is added, and the
             // name comes back capitalised.
             return lines(
                 {"Accept: text/html", "Referer: " + u, "Accept-Language: zh-cn", std::string("User-Agent: ") + kMsie});
         }},
        {"keep-alive line skipped, names capitalised",
         0,
         "Connection: keep-alive\r\nx-my-header: v\r\n\r\nno colon",
         {},
         "GET",
         [](const std::string& u, const std::string&) {
             // The keep-alive line is dropped and lower-case names are capitalised per word. The
             // empty line and the line without a colon produce no header.
             return lines({"X-My-Header: v", "Accept: */*", "Referer: " + u, "Accept-Language: zh-cn",
                           std::string("User-Agent: ") + kMsie});
         }},
        {"other Connection value kept",
         0,
         "Connection: close",
         {},
         "GET",
         [](const std::string& u, const std::string&) {
             // Only "Connection: keep-alive" is dropped; "close" passes through.
             return lines({"Connection: close", "Accept: */*", "Referer: " + u, "Accept-Language: zh-cn",
                           std::string("User-Agent: ") + kMsie});
         }},
        {"own Content-Type on POST, cookie option", 1, "content-type: text/plain\r\nReferer: r",
         [] {
             HttpOptions o;
             o.sendCookie = true;
             o.cookieText = "Cookie: a=1; b=2";
             return o;
         }(),
         "POST",
         [](const std::string&, const std::string&) {
             // Supplied Content-Type and Referer take the place of the defaults. With sendCookie
             // set, cookieText goes out as given.
             return lines({"Content-Type: text/plain", "Referer: r", "Accept: */*", "Accept-Language: zh-cn",
                           std::string("User-Agent: ") + kMsie, "Cookie: a=1; b=2"});
         }},
        {"completion and normalising off", 1, "x-one: 1",
         [] {
             HttpOptions o;
             // With both switches off, only the supplied line is sent, spelled as given.
             o.completeHeaders = false;
             o.normaliseNames = false;
             return o;
         }(),
         "POST", [](const std::string&, const std::string&) { return lines({"x-one: 1"}); }},
        {"updater rules: Content-Type on GET", 0, "",
         [] {
             HttpOptions o;
             // updaterRules adds the form Content-Type even on GET.
             o.updaterRules = true;
             return o;
         }(),
         "GET",
         [](const std::string& u, const std::string&) {
             return lines({"Accept: */*", "Referer: " + u, "Accept-Language: zh-cn",
                           std::string("User-Agent: ") + kMsie, std::string("Content-Type: ") + kForm});
         }},
        {"updater rules: case-sensitive tests, keep-alive kept, method 3 is GET", 3,
         "connection: keep-alive\r\nuser-agent: U",
         [] {
             HttpOptions o;
             o.updaterRules = true;
             return o;
         }(),
         "GET",
         [](const std::string& u, const std::string&) {
             // Under updaterRules, name tests are case-sensitive. The lower-case keep-alive line
             // stays, and the set holds the default agent and no line with U.
             return lines({"connection: keep-alive", "User-Agent: " + std::string(kMsie), "Accept: */*",
                           "Referer: " + u, "Accept-Language: zh-cn", std::string("Content-Type: ") + kForm});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // /echo has no route of its own, so it gets the default answer.
        const std::string target = url("/echo");
        long status = 0;
        // Null for the header block shows that each output pointer may be left out.
        std::string body = httpRequest(target, c.method, "", c.headerText, nullptr, &status, c.options);
        EXPECT_EQ(status, 200);
        Seen seen = plain_->last();
        EXPECT_EQ(seen.method, c.sentMethod);
        // Compares whole sets, so any extra or missing header fails the case.
        EXPECT_EQ(seen.headers, c.expected(target, chrome));
    }
}

TEST_F(HttpTest, HttpRequestMethodsAndBodies)
{
    // A non-empty bodyBytes is sent instead of bodyText, as the second case expects ("bytes", not
    // "text").
    struct Case {
        int method;
        std::string bodyText;
        std::string bodyBytes;
        std::string sentMethod;
        std::string sentBody;
    };
    // Unknown numbers such as 99 and -1 fall back to GET, per the last two cases.
    const Case cases[] = {
        {1, "type=updata&User=abc", "", "POST", "type=updata&User=abc"},
        {1, "text", "bytes", "POST", "bytes"},
        {1, "", "", "POST", ""},
        {3, "put body", "", "PUT", "put body"},
        {4, "", "", "OPTIONS", ""},
        {5, "", "", "DELETE", ""},
        {99, "", "", "GET", ""},
        {-1, "", "", "GET", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentMethod + " " + std::to_string(c.method));
        HttpOptions options;
        options.bodyBytes = c.bodyBytes;
        httpRequest(url("/echo"), c.method, c.bodyText, "", nullptr, nullptr, options);
        Seen seen = plain_->last();
        EXPECT_EQ(seen.method, c.sentMethod);
        EXPECT_EQ(seen.body, c.sentBody);
        // No case may send Expect: 100-continue, not even a POST with a body.
        EXPECT_EQ(seen.headers.count("Expect: 100-continue"), 0u);
    }
}

// ---- httpRequest: answers ----

TEST_F(HttpTest, HttpRequestGivesBodyHeaderBlockAndStatus)
{
    std::string headers;
    long status = 0;
    EXPECT_EQ(httpRequest(url("/plain"), 0, "", "", &headers, &status), "hello GET");
    EXPECT_EQ(status, 200);
    // httpRequest's block must not begin with the status line, unlike inetRequest's block checked
    // further down.
    EXPECT_NE(headers.rfind("HTTP/", 0), 0u) << headers;
    EXPECT_NE(headers.find("X-Test: yes\r\n"), std::string::npos) << headers;
    // Nor may it carry the blank line that ends a header block.
    EXPECT_EQ(headers.find("\r\n\r\n"), std::string::npos);

    EXPECT_EQ(httpRequest(url("/missing"), 0, "", "", nullptr, &status), "not here");
    EXPECT_EQ(status, 404);

    // Redirects are followed by default, and the block then holds only the final answer's headers.
    EXPECT_EQ(httpRequest(url("/redirect"), 0, "", "", &headers, &status), "hello GET");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(headers.find("Location:"), std::string::npos) << "only the last answer's headers";

    HttpOptions noRedirect;
    noRedirect.noRedirect = true;
    // With noRedirect set, the 302 itself comes back with its Location.
    httpRequest(url("/redirect"), 0, "", "", &headers, &status, noRedirect);
    EXPECT_EQ(status, 302);
    EXPECT_NE(headers.find("Location: /plain\r\n"), std::string::npos) << headers;
}

TEST_F(HttpTest, HttpRequestThroughProxySendsProxyCredentials)
{
    HttpOptions options;
    // The recording server acts as the proxy. The target port is closed, so "hello GET" can only
    // have come through the proxy.
    options.proxy = "127.0.0.1:" + std::to_string(plain_->port());
    options.proxyUser = "user";
    options.proxyPassword = "pass";
    const std::string target = "http://127.0.0.1:" + std::to_string(closedPort()) + "/via-proxy";
    EXPECT_EQ(httpRequest(target, 0, "", "", nullptr, nullptr, options), "hello GET");
    Seen seen = plain_->last();
    EXPECT_EQ(seen.target, target);
    // Exactly one Basic proxy credential line built from proxyUser and proxyPassword.
    EXPECT_EQ(seen.headers.count("Proxy-Authorization: Basic dXNlcjpwYXNz"), 1u);
}

TEST_F(HttpTest, FailedRequestsGiveEmptyResults)
{
    // SilentPort makes a request time out after the one-second wait; closedPort makes one refused.
    SilentPort silent;
    HttpOptions shortWait;
    shortWait.timeout = 1;
    // Outputs start out stale, so the test sees them cleared, not just left alone.
    std::string headers = "stale";
    long status = 7;
    EXPECT_EQ(
        httpRequest("http://127.0.0.1:" + std::to_string(silent.port()) + "/", 0, "", "", &headers, &status, shortWait),
        "");
    EXPECT_EQ(headers, "");
    EXPECT_EQ(status, 0);

    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    EXPECT_EQ(httpRequest(refused), "");
    EXPECT_EQ(inetRequest(refused), "");

    CurlSession session;
    // Short waits so the silent port fails within seconds.
    session.setTimeouts(1, 1);
    session.open("GET", "http://127.0.0.1:" + std::to_string(silent.port()) + "/");
    EXPECT_FALSE(session.send());
    EXPECT_EQ(session.responseBody(), "");
    // The same session is reused; open prepares it for the next request.
    session.open("POST", refused);
    EXPECT_FALSE(session.send("x"));
    EXPECT_EQ(session.responseBody(), "");
}

// Only http and https, also where a redirect points.
TEST_F(HttpTest, OtherSchemesAreRefused)
{
    const std::string port = std::to_string(plain_->port());
    // Besides other schemes, a URL without a scheme and a redirect to a file: URL are refused, the
    // latter even with redirects followed.
    const std::string refusedUrls[] = {"file:///etc/hostname", "ftp://127.0.0.1:" + port + "/",
                                       "gopher://127.0.0.1:" + port + "/", "127.0.0.1:" + port + "/plain",
                                       url("/to-file")};
    for (const std::string& target : refusedUrls) {
        SCOPED_TRACE(target);
        EXPECT_EQ(httpRequest(target), "");
        EXPECT_EQ(inetRequest(target), "");
        CurlSession session;
        session.setFollowRedirects(true);
        session.open("GET", target);
        EXPECT_FALSE(session.send());
        EXPECT_EQ(session.responseBody(), "");
    }
}

// ---- certificates ----

TEST_F(HttpTest, HttpsNeedsATrustedCertificateForTheHost)
{
    struct Case {
        const char* what;
        bool useTestCa;
        const char* host;
        bool readable;
    };
    const Case cases[] = {
        {"test CA trusted", true, "127.0.0.1", true},
        {"test CA unknown", false, "127.0.0.1", false},
        {"name does not match", true, "localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second case passes no test CA path and expects every routine to fail.
        support::setCaBundle(c.useTestCa ? *caPath_ : std::string());
        const std::string target = tlsUrl(c.host, "/secure");
        // All three routines must agree: the body on success, empty on any certificate failure.
        const std::string expected = c.readable ? "hello GET" : "";
        EXPECT_EQ(httpRequest(target), expected);
        EXPECT_EQ(inetRequest(target), expected);
        CurlSession session;
        session.open("GET", target);
        EXPECT_EQ(session.send(), c.readable);
        EXPECT_EQ(session.responseBody(), expected);
    }
}

// ---- inetRequest ----

TEST_F(HttpTest, InetRequestSendsItsHeaderCompletion)
{
    struct Case {
        const char* what;
        int method;
        std::string headerText;
        std::string cookieText;
        std::string sentMethod;
        std::string sentBody;
        std::multiset<std::string> (*expected)(const std::string& url);
    };
    const Case cases[] = {
        {"POST with agent line and cookie", 1, "User-Agent:  UA-X \r\nX-Extra: 1", "a=1", "POST", "bytes",
         [](const std::string& u) {
             // The agent value is trimmed of its surrounding spaces, Content-Type is added, and a
             // bare "a=1" gains the "Cookie: " prefix.
             return lines({"User-Agent: UA-X", "X-Extra: 1", "Accept: */*", "Referer: " + u, "Accept-Language: zh-cn",
                           std::string("Content-Type: ") + kForm, "Cookie: a=1"});
         }},
        {"GET without header text", 0, "", "Cookie: b=2", "GET", "",
         [](const std::string& u) {
             // Cookie text that already starts with "Cookie:" is not prefixed again. Unlike
             // httpRequest, a GET here also gets the form Content-Type.
             return lines({"Accept: */*", "Referer: " + u, "Accept-Language: zh-cn",
                           std::string("Content-Type: ") + kForm, std::string("User-Agent: ") + kMsie, "Cookie: b=2"});
         }},
        {"lower-case accept does not count", 2, "accept: text/html", "", "HEAD", "",
         [](const std::string& u) {
             // Names are matched case-sensitively, so "accept" stays as given and Accept is still
             // added. HEAD sends no body even though "bytes" was passed.
             return lines({"accept: text/html", "Accept: */*", "Referer: " + u, "Accept-Language: zh-cn",
                           std::string("Content-Type: ") + kForm, std::string("User-Agent: ") + kMsie});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = url("/echo");
        // Both body forms are passed; the POST case shows "bytes" winning over "text".
        inetRequest(target, c.method, "text", "bytes", c.cookieText, c.headerText);
        Seen seen = plain_->last();
        EXPECT_EQ(seen.method, c.sentMethod);
        EXPECT_EQ(seen.body, c.sentBody);
        EXPECT_EQ(seen.headers, c.expected(target));
    }
}

TEST_F(HttpTest, InetRequestHeaderBlockKeepsStatusLineAndSpellsSetCookie)
{
    std::string headers;
    EXPECT_EQ(inetRequest(url("/cookies"), 0, "", "", "", "", false, "", &headers), "cookies");
    // Unlike httpRequest's block, this one starts with the status line.
    EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << headers;
    EXPECT_NE(headers.find("\r\nSet-Cookie: a=1\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("\r\nSet-Cookie: b=2\r\n"), std::string::npos) << headers;
    // Both server spellings come back as Set-Cookie.
    EXPECT_EQ(headers.find("set-cookie"), std::string::npos);
    EXPECT_EQ(headers.find("SET-COOKIE"), std::string::npos);

    EXPECT_EQ(inetRequest(url("/big-header"), 0, "", "", "", "", false, "", &headers), "big");
    // The block is cut at exactly 5000 bytes when the 6000-byte header makes it longer, and the
    // status line still leads it.
    EXPECT_EQ(headers.size(), 5000u);
    EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

    // With the seventh argument true the redirect is not followed: the body is empty and the block
    // holds the 302.
    EXPECT_EQ(inetRequest(url("/redirect"), 0, "", "", "", "", true, "", &headers), "");
    EXPECT_EQ(headers.rfind("HTTP/1.1 302", 0), 0u) << headers;
}

// ---- CurlSession ----

TEST_F(HttpTest, CurlSessionPostsWithTheOneHeader)
{
    CurlSession session;
    // The method name is accepted in lower case and sent as POST.
    session.open("post", url("/echo"));
    // Spaces around the name and the value are trimmed, as the recorded line shows.
    session.addHeader(" User-Agent ", " Mozilla/5.0 Chrome/105.0.0.0 ");
    ASSERT_TRUE(session.send("type=updata&User=abc"));
    EXPECT_EQ(session.responseBody(), "hello POST");
    EXPECT_EQ(session.responseHeaders().rfind("HTTP/1.1 200", 0), 0u);
    Seen seen = plain_->last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "type=updata&User=abc");
    // Besides the one line only libcurl's own defaults.
    EXPECT_EQ(seen.headers, lines({"User-Agent: Mozilla/5.0 Chrome/105.0.0.0", "Accept: */*",
                                   std::string("Content-Type: ") + kForm}));

    // A new open forgets the last request's header lines; a status other than
    // 200 still counts as a completed transfer.
    session.open("", url("/missing"));
    ASSERT_TRUE(session.send());
    EXPECT_EQ(session.responseBody(), "not here");
    seen = plain_->last();
    // An empty method name is sent as GET, and only Accept remains of the headers.
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.headers, lines({"Accept: */*"}));

    session.open("GET", url("/redirect"));
    ASSERT_TRUE(session.send());
    EXPECT_EQ(session.responseBody(), "") << "redirects are not followed by default";
    EXPECT_NE(session.responseHeaders().find("Location: /plain"), std::string::npos);
}

// Answers one request on a raw socket with the given header block and then
// sends nothing more, holding the connection open until destroyed (or, at
// the very most, two minutes): a client that waits for a body hangs there.
class HeadersOnlyServer {
public:
    // Listens with a backlog of one and starts serving on its own thread at construction.
    explicit HeadersOnlyServer(std::string answer) : answer_(std::move(answer))
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 1);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HeadersOnlyServer()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
        shutdown(fd_, SHUT_RDWR);  // ends an accept still waiting
        thread_.join();
        // Closed only after join, so serve never uses a descriptor that has been closed.
        close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // serve stores the line before it sends the answer, so a client that has its answer always
    // finds the line set.
    std::string requestLine()
    {
        std::lock_guard lock(mutex_);
        return requestLine_;
    }

private:
    void serve()
    {
        // One connection only. accept fails when the destructor shuts the socket down before any
        // client arrived.
        const int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0)
            return;
        std::string request;
        char buffer[4096];
        // Reads until the blank line ending the headers or until the peer closes; any request body
        // is left unread.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(conn, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            // Keeps the first line only, e.g. "HEAD / HTTP/1.1".
            requestLine_ = request.substr(0, request.find("\r\n"));
        }
        (void)!send(conn, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        std::unique_lock lock(mutex_);
        // Holds the connection open without a body until released or until two minutes pass.
        wake_.wait_for(lock, std::chrono::minutes(2), [this] { return released_; });
        close(conn);
    }

    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    std::string requestLine_;
};

// A HEAD ends with the headers: the length they announce is never waited
// for (nor held against the body limit), even when the server keeps the
// connection open afterwards.
TEST_F(HttpTest, CurlSessionHeadReturnsWithTheHeaders)
{
    // Lower-case "head" must be sent as HEAD; the last length is a hundred times the default
    // response limit.
    const struct {
        const char* method;
        std::string length;
    } cases[] = {
        {"HEAD", "1000"},
        {"head", "1000"},
        {"HEAD", std::to_string(support::kDefaultResponseLimit * 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " announcing " + c.length);
        HeadersOnlyServer server("HTTP/1.1 200 OK\r\nDate: Mon, 04 Mar 2024 08:09:10 GMT\r\nContent-Length: " +
                                 c.length + "\r\nContent-Type: text/html\r\n\r\n");
        CurlSession session;
        session.setTimeouts(0, 0);  // nothing on this side ends a wait for a body
        session.open(c.method, server.url());
        ASSERT_TRUE(session.send());
        // The request line shows the method in upper case whatever spelling was passed.
        EXPECT_EQ(server.requestLine(), "HEAD / HTTP/1.1");
        const std::string headers = session.responseHeaders();
        EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << headers;
        EXPECT_NE(headers.find("\r\nContent-Length: " + c.length + "\r\n"), std::string::npos) << headers;
        EXPECT_NE(headers.find("\r\nDate: Mon, 04 Mar 2024 08:09:10 GMT\r\n"), std::string::npos) << headers;
        EXPECT_EQ(session.responseBody(), "");
    }
}

// ---- bounded bodies ----

// Serves /sized/N (length announced) and /chunked/N (no length) of N bytes.
class BodyServer : public test_support::LoopbackHttp {
public:
    BodyServer()
    {
        // Writes at most 64 KiB per call, cut to what remains. For example, total 300000 at offset
        // 262144 gives a 37856-byte block.
        auto fill = [](std::size_t total, std::size_t offset, httplib::DataSink& sink) {
            const std::string block(std::min<std::size_t>(64 * 1024, total - offset), 'b');
            return sink.write(block.data(), block.size());
        };
        // Announced length: the provider is called with growing offsets until total bytes are out.
        server_.Get(R"(/sized/(\d+))", [fill](const httplib::Request& req, httplib::Response& res) {
            const std::size_t total = std::stoull(req.matches[1]);
            res.set_content_provider(total, "application/octet-stream",
                                     [fill, total](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return fill(total, offset, sink);
                                     });
        });
        // The POST route builds the whole body at once, with the length from the path.
        server_.Post(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoull(req.matches[1]), 'b'), "application/octet-stream");
        });
        // No length is announced; sink.done() ends the body once offset reaches total.
        server_.Get(R"(/chunked/(\d+))", [fill](const httplib::Request& req, httplib::Response& res) {
            const std::size_t total = std::stoull(req.matches[1]);
            res.set_chunked_content_provider("application/octet-stream",
                                             [fill, total](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= total) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return fill(total, offset, sink);
                                             });
        });
        // Called after every route is registered.
        start();
    }
};

// Restores the default limit whatever a test does.
struct LimitGuard {
    // Runs on any exit from the test, including the early return of a failed ASSERT.
    ~LimitGuard() { support::setResponseLimit(support::kDefaultResponseLimit); }
};

TEST_F(HttpTest, BodiesLongerThanTheLimitFailLikeAnyFailedRequest)
{
    // Checks the 64 MiB default before the setter below changes it.
    EXPECT_EQ(support::responseLimit(), 64u * 1024u * 1024u);
    BodyServer server;
    LimitGuard guard;
    const std::size_t limit = 300 * 1000;
    support::setResponseLimit(limit);

    using Routine = std::string (*)(const std::string& url);
    // The CurlSession entry turns a failed send into a marker, so a failure can be told apart from
    // an empty body.
    const struct {
        const char* name;
        Routine get;
    } routines[] = {
        {"httpRequest", [](const std::string& u) { return httpRequest(u); }},
        {"httpRequest (updater rules)",
         [](const std::string& u) {
             HttpOptions o;
             o.updaterRules = true;
             return httpRequest(u, 0, {}, {}, nullptr, nullptr, o);
         }},
        {"inetRequest", [](const std::string& u) { return inetRequest(u); }},
        {"CurlSession",
         [](const std::string& u) {
             CurlSession session;
             session.open("GET", u);
             const bool sent = session.send();
             return sent ? session.responseBody() : std::string("send failed");
         }},
    };
    // Exactly the limit passes in both forms. One byte over fails, announced or chunked, and so
    // does 20 times the limit.
    const struct {
        std::string path;
        bool whole;
    } bodies[] = {
        {"/sized/" + std::to_string(limit), true},         {"/chunked/" + std::to_string(limit), true},
        {"/sized/" + std::to_string(limit + 1), false},    {"/chunked/" + std::to_string(limit + 1), false},
        {"/chunked/" + std::to_string(20 * limit), false},
    };
    for (const auto& r : routines)
        for (const auto& b : bodies) {
            SCOPED_TRACE(std::string(r.name) + " " + b.path);
            const std::string got = r.get(server.url(b.path));
            if (b.whole) {
                EXPECT_EQ(got.size(), limit);
            } else if (std::string(r.name) == "CurlSession") {
                EXPECT_EQ(got, "send failed");
            } else {
                EXPECT_EQ(got, "");
            }
        }
    // A HEAD carries no body: the size it announces is no reason to fail.
    std::string headBlock;
    long headStatus = 0;
    // HEAD on an announced 6000000-byte body returns no body, status 200, and the length in the
    // block.
    EXPECT_EQ(httpRequest(server.url("/sized/" + std::to_string(20 * limit)), 2, "", "", &headBlock, &headStatus), "");
    EXPECT_EQ(headStatus, 200);
    EXPECT_NE(headBlock.find("Content-Length: " + std::to_string(20 * limit)), std::string::npos) << headBlock;
    std::string inetBlock;
    inetRequest(server.url("/sized/" + std::to_string(20 * limit)), 2, {}, {}, {}, {}, false, {}, &inetBlock);
    EXPECT_EQ(inetBlock.rfind("HTTP/1.1 200", 0), 0u) << inetBlock;

    // A failed request leaves no header block or status either.
    std::string headers = "stale";
    long status = 7;
    // Method 1 reaches the POST route, which sends one byte over the limit in one piece.
    EXPECT_EQ(httpRequest(server.url("/sized/" + std::to_string(limit + 1)), 1, "x", "", &headers, &status), "");
    EXPECT_EQ(headers, "");
    EXPECT_EQ(status, 0);
}

// Another thread can end a thread's requests early; they then fail as any
// failed request does, long before their own time-outs.
TEST_F(HttpTest, CancelScopeEndsTheThreadsRequests)
{
    // The silent port keeps every request waiting, so only cancellation can end it quickly.
    SilentPort silent;
    const std::string address = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
    using Routine = std::string (*)(const std::string& url);
    const Routine routines[] = {
        [](const std::string& u) { return httpRequest(u); },
        [](const std::string& u) { return inetRequest(u, 1, "x"); },
        [](const std::string& u) {
            CurlSession session;
            session.open("GET", u);
            return session.send() ? std::string("sent") : std::string();
        },
    };
    for (Routine routine : routines) {
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
        std::string body = "unset";
        std::thread worker([&] {
            // While this scope lives, raising cancel ends the worker thread's requests.
            support::CancelScope scope(cancel);
            body = routine(address);
            done = true;
        });
        // After 300 ms the request must still be waiting, or the cancel below would prove nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(done);
        const auto began = std::chrono::steady_clock::now();
        cancel = true;
        worker.join();
        // The join must finish within five seconds of raising the flag.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        EXPECT_EQ(body, "");
    }
    // Without a scope, nothing is cancelled.
    EXPECT_EQ(support::CancelScope::current(), nullptr);
    EXPECT_EQ(httpRequest(url("/plain")), "hello GET");
}

TEST_F(HttpTest, DefaultLimitIs64MiB)
{
    BodyServer server;
    const std::size_t limit = support::kDefaultResponseLimit;
    // The chunked form for httpRequest and the announced form for inetRequest, each one byte over
    // 64 MiB.
    EXPECT_EQ(httpRequest(server.url("/chunked/" + std::to_string(limit + 1))), "");
    EXPECT_EQ(inetRequest(server.url("/sized/" + std::to_string(limit + 1))), "");
}

// Each call owns its handle, so calls from several threads do not disturb
// each other.
TEST_F(HttpTest, ConcurrentCallsAreIndependent)
{
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::vector<std::string> bodies;
    // Six threads, two per routine by i % 3, each posting "x" to /plain.
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            std::string body;
            if (i % 3 == 0) {
                body = httpRequest(url("/plain"), 1, "x");
            } else if (i % 3 == 1) {
                body = inetRequest(url("/plain"), 1, "x");
            } else {
                CurlSession session;
                session.open("POST", url("/plain"));
                session.send("x");
                body = session.responseBody();
            }
            // bodies is shared, so each push is locked. Order is not checked, since all six must
            // be equal.
            std::lock_guard lock(mutex);
            bodies.push_back(body);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bodies, std::vector<std::string>(6, "hello POST"));
}

}  // namespace
