#pragma once
// The sandbox: look-alike Pinduoduo, JD, Taobao and 1688 sites on loopback,
// one HTTPS and one HTTP listener on free ports of 127.0.0.1 that route by
// the Host header. Host names are "<real host>.localhost", which Chromium
// and curl resolve to loopback.
//
//   sandbox::Sandbox box;
//   if (!box.start({})) ... box.error();
//   config::setHosts(box.hostMap());
//   chromium flag: --ignore-certificate-errors-spki-list=<box.spkiSha256()>
//   curl: CURLOPT_CAINFO = box.caPath()
#include "catalogue.h"
#include "certificates.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace sandbox {

class Site;
class SiteContext;

struct Options {
    std::string catalogueDir;  // empty: the catalogue shipped with the sandbox
    std::string workDir;       // certificates go here; empty: a fresh temporary folder
    // Ports to listen on when they are free; 0, or a port in use, takes any
    // free one.
    int httpsPort = 0;
    int httpPort = 0;
    // Where the ports are kept from one start to the next ("https=N" and
    // "http=N" lines): read for the ports not given above, written with
    // the ports taken. Product links carry the port, so a desk that starts
    // the sandbox again finds the same links and its duplicates stay
    // duplicates. Empty: not kept.
    std::string portsFile;
};

// Fills the ports still 0 from a ports file ("https=N", "http=N") or from
// a host map the sandbox wrote (an HTTPS kind and a plain one).
void keptPorts(const std::string& path, int& https, int& http);

// The desk's sandbox: its ports kept beside the store of dataDir.
inline Options deskOptions(const std::string& dataDir)
{
    Options o;
    o.portsFile = (dataDir.empty() ? std::string(".") : dataDir) + "/sandbox-ports.ini";
    return o;
}

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Reads the catalogue, makes the certificates and starts both listeners.
    bool start(const Options& options);
    void stop();
    const std::string& error() const { return error_; }

    // kind (config/hosts.h) -> "name.localhost:port", for config::setHosts.
    // Everything is on the HTTPS port except the kinds the programs reach by
    // plain http (time_source, jd_item).
    std::map<std::string, std::string> hostMap() const { return hosts_; }
    // Writes the host map as "kind=host" lines (config::loadHostsFile reads them).
    bool writeHostsIni(const std::string& path) const;

    int httpsPort() const { return httpsPort_; }
    int httpPort() const { return httpPort_; }
    const std::string& caPath() const { return certs_.caPath; }
    const std::string& certPath() const { return certs_.certPath; }
    const std::string& spkiSha256() const { return certs_.spkiSha256; }
    const std::string& workDir() const { return workDir_; }
    const Catalogue& catalogue() const { return catalogue_; }

    // "https://" (or "http://" for the plain kinds) + host(kind) + path.
    std::string url(std::string_view kind, std::string_view path) const;

    // Diverts the next `times` data or shop requests of "pdd" or "1688" to
    // the platform's verification page.
    void armVerification(const std::string& platform, int times);
    // Sends the next `times` requests of the start page of "pdd" or "1688"
    // on to the platform's verification page (a redirect).
    void divertStartPages(const std::string& platform, int times);
    // The platform's verification page presses its own 验证 button `ms`
    // after it shows, as a user who passes it would (0: back to the
    // catalogue's "verification_passed_after_ms", else waiting for a click).
    void passVerificationsAfter(const std::string& platform, long long ms);
    // Diverts every n-th data page request of "pdd" or "1688" from now on,
    // as the catalogue's "verify_every_pages" does (0: back to the
    // catalogue's).
    void verifyEveryPages(const std::string& platform, long long n);

    // Every host name of the sandbox (wildcards included).
    static std::vector<std::string> certificateNames();

private:
    // Runs on the listeners' threads.
    void route(bool https, const httplib::Request& req, httplib::Response& res);

    std::string error_;
    std::string workDir_;
    Catalogue catalogue_;
    Certificates certs_;
    std::map<std::string, std::string> hosts_;
    int httpsPort_ = 0;
    int httpPort_ = 0;
    std::unique_ptr<SiteContext> context_;
    std::vector<std::unique_ptr<Site>> sites_;
    std::unique_ptr<httplib::Server> https_;
    std::unique_ptr<httplib::Server> http_;
    std::thread httpsThread_;
    std::thread httpThread_;
};

// The bare host names by kind (no port).
const std::map<std::string, std::string>& hostNames();

}  // namespace sandbox
