/*
 * Sets up a throw-away TLS setup for loopback tests and keeps a cpp-httplib server running in the
 * background. make_temp_dir gives TestCa a fresh folder, TestCa fills it through one shell chain
 * and deletes it when destroyed, and Running binds its server, serves on its own thread and stops
 * it when destroyed. Check ok on both before use.
 */
#pragma once
// A throw-away certificate authority and server certificate for 127.0.0.1,
// made with the openssl command line in a temporary folder, and an HTTPS
// server on a free loopback port that trusts nothing but it.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace testtls {

inline std::filesystem::path make_temp_dir(const std::string& stem)
{
    // mkdtemp rewrites the trailing six X characters in place, so the buffer must be writable; on
    // failure an empty path comes back.
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

struct TestCa {
    std::filesystem::path dir;
    std::string ca_file, cert_file, key_file;
    bool ok = false;

    TestCa()
    {
        dir = make_temp_dir("tarnwick-ca");
        ca_file = (dir / "ca.crt").string();
        cert_file = (dir / "server.crt").string();
        key_file = (dir / "server.key").string();
        const std::string d = dir.string();
        const std::string script =
            "cd '" + d +
            "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt "
            "-days 2 -subj '/CN=Tarnwick Test CA' -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
            "-subj '/CN=127.0.0.1' && "
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n"
            "extendedKeyUsage=serverAuth\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
            "-extfile ext.cnf";
        // The subshell lets one redirect silence every command, and because the steps are joined
        // by &&, ok is true only if each one exited with status zero.
        ok = std::system(("( " + script + " ) >/dev/null 2>&1").c_str()) == 0;
    }
    ~TestCa()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Runs a cpp-httplib server on 127.0.0.1 until destroyed.
template <class Server>
class Running {
public:
    explicit Running(std::unique_ptr<Server> server, int port = 0) : server_(std::move(server))
    {
        // Port 0 asks bind_to_any_port for a free port; a failed bind leaves port_ at or below
        // zero, so no thread starts and ok() is false.
        if (port == 0) {
            port_ = server_->bind_to_any_port("127.0.0.1");
        } else if (server_->bind_to_port("127.0.0.1", port)) {
            port_ = port;
        }
        if (port_ <= 0)
            return;
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Polls at most 500 times at 5 ms, about 2.5 seconds, and carries on even if the server
        // never reports running.
        for (int i = 0; i < 500 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Running()
    {
        // stop comes first so listen_after_bind returns and join cannot block.
        server_->stop();
        if (thread_.joinable())
            thread_.join();
    }
    Server& server() { return *server_; }
    int port() const { return port_; }
    bool ok() const { return port_ > 0; }

private:
    std::unique_ptr<Server> server_;
    int port_ = -1;
    std::thread thread_;
};

}  // namespace testtls
