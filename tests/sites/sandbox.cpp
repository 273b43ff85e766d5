#include "sandbox.h"

#include "site.h"
#include "sites.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace sandbox {
namespace {

// Kinds the programs reach over plain http: the time source is asked with
// http, and JD product links are http addresses.
bool plainKind(const std::string& kind) { return kind == "time_source" || kind == "jd_item"; }

// Builds an HTTP Date value in GMT; gmtime_r is used because route runs on both listener threads.
std::string httpDate()
{
    char buf[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

std::string lower(std::string s)
{
    // The unsigned char cast keeps bytes above 127, such as UTF-8 host bytes, valid input for
    // tolower.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Several kinds share a name (pdd_mobile and pdd_goods, 1688_main_web and 1688_landing,
// 1688_main_domain and 1688_shop_domain); the map is ordered by kind, which sets the order of the
// host map output.
const std::map<std::string, std::string>& hostNames()
{
    static const std::map<std::string, std::string> names{
        {"time_source", "www.baidu.com.localhost"},
        {"pdd_mobile", "mobile.yangkeduo.com.localhost"},
        {"pdd_goods", "mobile.yangkeduo.com.localhost"},
        {"jd_main", "www.jd.com.localhost"},
        {"jd_item", "item.jd.com.localhost"},
        {"jd_shop", "mall.jd.com.localhost"},
        {"jd_search", "search.jd.com.localhost"},
        {"taobao_main_web", "www.taobao.com.localhost"},
        {"taobao_main", "taobao.com.localhost"},
        {"taobao_login", "login.taobao.com.localhost"},
        {"taobao_search", "s.taobao.com.localhost"},
        {"taobao_item", "item.taobao.com.localhost"},
        {"taobao_store", "store.taobao.com.localhost"},
        {"taobao_h5", "h5api.m.taobao.com.localhost"},
        {"taobao_ad_click", "click.simba.taobao.com.localhost"},
        {"1688_search", "p4psearch.1688.com.localhost"},
        {"1688_search_data", "data.p4psearch.1688.com.localhost"},
        {"1688_h5", "h5api.m.1688.com.localhost"},
        {"1688_main_domain", "1688.com.localhost"},
        {"1688_main_web", "www.1688.com.localhost"},
        {"1688_login", "login.1688.com.localhost"},
        {"1688_landing", "www.1688.com.localhost"},
        {"1688_offer_detail", "detail.1688.com.localhost"},
        {"1688_shop_domain", "1688.com.localhost"},
    };
    return names;
}

std::vector<std::string> Sandbox::certificateNames()
{
    std::vector<std::string> names;
    // Shared names are added only once, so each host name appears a single time in the certificate
    // list.
    for (const auto& [kind, name] : hostNames())
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    // Shop sub-hosts of Taobao and 1688 are made per shop.
    names.push_back("*.taobao.com.localhost");
    names.push_back("*.1688.com.localhost");
    return names;
}

Sandbox::Sandbox() = default;

Sandbox::~Sandbox() { stop(); }

namespace {

// The wanted port when it is free, else any free one. The library's own
// socket options would let two listeners share a port (SO_REUSEPORT), so a
// port another sandbox holds would be split between them: only
// SO_REUSEADDR here, and a held port is refused.
int bindLoopback(httplib::Server& server, int wanted)
{
    // This callback stands in for the library's default socket options on every socket the server
    // makes.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // A wanted port of 0, meaning no preference, or one already held falls through to any free
    // port.
    if (wanted > 0 && wanted < 65536 && server.bind_to_port("127.0.0.1", wanted))
        return wanted;
    return server.bind_to_any_port("127.0.0.1");
}

void writePorts(const std::string& path, int https, int http)
{
    // Errors from making the parent folder are ignored; a failed open only leaves the file
    // unwritten.
    std::error_code ec;
    const std::filesystem::path file(path);
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "https=" << https << "\nhttp=" << http << '\n';
}

}  // namespace

// A port is filled only while it is still 0, so ports given on the command line win, and among
// lines the first match wins. A missing file yields no lines and changes nothing.
void keptPorts(const std::string& path, int& https, int& http)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        // "https=N", or a host map's "kind=host:N".
        const auto colon = line.rfind(':');
        const int port = std::atoi(line.c_str() + (colon != std::string::npos && colon > eq ? colon : eq) + 1);
        if (port <= 0 || port >= 65536)
            continue;
        // jd_main is served over HTTPS and time_source over HTTP, so a host map gives both ports
        // back.
        if ((key == "https" || key == "jd_main") && https == 0)
            https = port;
        else if ((key == "http" || key == "time_source") && http == 0)
            http = port;
    }
}

bool Sandbox::start(const Options& options)
{
    // An empty catalogue option falls back to defaultCatalogueDir.
    const std::string catalogueDir = options.catalogueDir.empty() ? defaultCatalogueDir() : options.catalogueDir;
    if (!catalogue_.load(catalogueDir, &error_))
        return false;

    workDir_ = options.workDir;
    if (workDir_.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwick-sandbox-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so tmpl holds the created folder's name.
        if (!mkdtemp(tmpl.data())) {
            error_ = "cannot make a temporary folder";
            return false;
        }
        workDir_ = tmpl;
    } else {
        std::error_code ec;
        // Errors are ignored here; a folder that cannot be made surfaces as a certificate error.
        std::filesystem::create_directories(workDir_, ec);
    }
    certs_ = makeCertificates(workDir_, certificateNames());
    if (!certs_.error.empty()) {
        error_ = certs_.error;
        return false;
    }

    https_ = std::make_unique<httplib::SSLServer>(certs_.certPath.c_str(), certs_.keyPath.c_str());
    http_ = std::make_unique<httplib::Server>();
    if (!https_->is_valid()) {
        error_ = "the HTTPS listener cannot use the certificates";
        return false;
    }
    // Option ports come first; the ports file fills only the ones still 0.
    int wantHttps = options.httpsPort, wantHttp = options.httpPort;
    if (!options.portsFile.empty())
        keptPorts(options.portsFile, wantHttps, wantHttp);
    httpsPort_ = bindLoopback(*https_, wantHttps);
    httpPort_ = bindLoopback(*http_, wantHttp);
    // A result of 0 or less means no port could be bound.
    if (httpsPort_ <= 0 || httpPort_ <= 0) {
        error_ = "cannot bind a loopback port";
        return false;
    }
    if (!options.portsFile.empty())
        writePorts(options.portsFile, httpsPort_, httpPort_);
    for (const auto& [kind, name] : hostNames())
        hosts_[kind] = name + ":" + std::to_string(plainKind(kind) ? httpPort_ : httpsPort_);

    context_ = std::make_unique<SiteContext>(catalogue_, hosts_);
    sites_ = makeSites(*context_);

    for (auto* server : {https_.get(), http_.get()}) {
        const bool https = server == https_.get();
        // The library polls an idle kept-alive connection every few
        // milliseconds until its keep-alive time ends; one second keeps a
        // page's burst of requests on one connection without spinning after.
        server->set_keep_alive_timeout(1);
        // Returning Handled sends every request through route, since no other routes are
        // registered.
        server->set_pre_routing_handler([this, https](const httplib::Request& req, httplib::Response& res) {
            route(https, req, res);
            return httplib::Server::HandlerResponse::Handled;
        });
    }
    httpsThread_ = std::thread([this] { https_->listen_after_bind(); });
    httpThread_ = std::thread([this] { http_->listen_after_bind(); });
    // Until both listen: a stop before that would find nothing to stop and
    // leave a listener running for good.
    for (int i = 0; i < 5000 && !(https_->is_running() && http_->is_running()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Returns true even if the wait ends after about five seconds without both listeners running.
    return true;
}

// Every step is guarded, so after a start that failed before making servers or threads there is
// nothing to stop or join.
void Sandbox::stop()
{
    if (https_)
        https_->stop();
    if (http_)
        http_->stop();
    if (httpsThread_.joinable())
        httpsThread_.join();
    if (httpThread_.joinable())
        httpThread_.join();
}

void Sandbox::route(bool https, const httplib::Request& req, httplib::Response& res)
{
    // These headers are set on every response, including 404s.
    res.set_header("Date", httpDate());
    res.set_header("Cache-Control", "no-store");
    // The result pages fetch their data from sibling hosts.
    res.set_header("Access-Control-Allow-Origin", "*");

    std::string host = lower(req.get_header_value("Host"));
    const auto colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']') == std::string::npos)
        host.resize(colon);
    SiteRequest sr{req, host, https};

    // The control endpoint answers on any host; a missing, zero or negative count arms one
    // verification.
    if (req.path == "/__sandbox/verify") {
        const std::string platform = sr.param("platform");
        const int times = std::atoi(sr.param("times").c_str());
        context_->armVerification(platform, times <= 0 ? 1 : times);
        sendJson(res, Json{{"platform", platform}, {"times", times <= 0 ? 1 : times}});
        return;
    }
    // Sites are asked in order, and the first that owns the host handles the request.
    for (const auto& site : sites_) {
        if (site->owns(host)) {
            site->handle(sr, res);
            return;
        }
    }
    sendNotFound(res);
}

std::string Sandbox::url(std::string_view kind, std::string_view path) const
{
    const auto it = hosts_.find(std::string(kind));
    // An unknown kind gives an empty string.
    if (it == hosts_.end())
        return {};
    return (plainKind(it->first) ? "http://" : "https://") + it->second + std::string(path);
}

void Sandbox::armVerification(const std::string& platform, int times)
{
    if (context_)
        context_->armVerification(platform, times);
}

void Sandbox::divertStartPages(const std::string& platform, int times)
{
    if (context_)
        context_->divertStartPages(platform, times);
}

void Sandbox::passVerificationsAfter(const std::string& platform, long long ms)
{
    if (context_)
        context_->passVerificationsAfter(platform, ms);
}

void Sandbox::verifyEveryPages(const std::string& platform, long long n)
{
    if (context_)
        context_->verifyEveryPages(platform, n);
}

bool Sandbox::writeHostsIni(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    // The header line has no '=', so keptPorts skips it when reading this file back.
    out << "# Host map of the Tarnwick sandbox (HTTPS port " << httpsPort_ << ", HTTP port " << httpPort_ << ")\n";
    for (const auto& [kind, host] : hosts_)
        out << kind << '=' << host << '\n';
    // Reports the stream state after all writes, so a failed write shows as false.
    return static_cast<bool>(out);
}

}  // namespace sandbox
