// tarnwick_sandbox: serves the look-alike platform sites until interrupted.
//   tarnwick_sandbox [--catalogue DIR] [--dir WORKDIR] [--hosts-out FILE]
//                    [--https-port N] [--http-port N]
// Prints the ports, the CA path, the leaf's SPKI hash and the host map, and
// writes the host map as hosts.ini (into WORKDIR unless --hosts-out says).
// A host map already at that place gives the ports to use again when they
// are free, so a sandbox started anew (with another catalogue, say) keeps
// its addresses and the product links built from them.
#include "sandbox.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

int usage()
{
    std::cerr << "usage: tarnwick_sandbox [--catalogue DIR] [--dir WORKDIR] [--hosts-out FILE]\n"
                 "                        [--https-port N] [--http-port N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    sandbox::Options options;
    std::string hostsOut;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        if (arg == "--catalogue")
            options.catalogueDir = argv[++i];
        else if (arg == "--dir")
            options.workDir = argv[++i];
        else if (arg == "--hosts-out")
            hostsOut = argv[++i];
        else if (arg == "--https-port" || arg == "--http-port") {
            const int port = std::atoi(argv[++i]);
            if (port <= 0 || port >= 65536)
                return usage();
            (arg == "--https-port" ? options.httpsPort : options.httpPort) = port;
        } else
            return usage();
    }
    if (hostsOut.empty() && !options.workDir.empty())
        hostsOut = options.workDir + "/hosts.ini";
    if (!hostsOut.empty())
        sandbox::keptPorts(hostsOut, options.httpsPort, options.httpPort);

    sandbox::Sandbox box;
    if (!box.start(options)) {
        std::cerr << "tarnwick_sandbox: " << box.error() << '\n';
        return 1;
    }
    if (hostsOut.empty())
        hostsOut = box.workDir() + "/hosts.ini";
    if (!box.writeHostsIni(hostsOut))
        std::cerr << "tarnwick_sandbox: cannot write " << hostsOut << '\n';

    std::cout << "https_port=" << box.httpsPort() << '\n'
              << "http_port=" << box.httpPort() << '\n'
              << "ca=" << box.caPath() << '\n'
              << "spki=" << box.spkiSha256() << '\n'
              << "hosts_ini=" << hostsOut << '\n'
              << "chromium_flag=--ignore-certificate-errors-spki-list=" << box.spkiSha256() << '\n';
    for (const auto& [kind, host] : box.hostMap())
        std::cout << kind << '=' << host << '\n';
    std::cout << "start pages: " << box.url("pdd_mobile", "/") << "  " << box.url("jd_main", "/") << "  "
              << box.url("taobao_main_web", "/") << "  " << box.url("1688_search", "/") << std::endl;

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!stopRequested)
        pause();
    box.stop();
    return 0;
}
