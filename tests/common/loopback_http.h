#pragma once
// A cpp-httplib server on a free loopback port, listening on its own thread
// from start() until destroyed. A test's server sets its routes on server_
// in its constructor and then calls start().
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace test_support {

class LoopbackHttp {
public:
    LoopbackHttp() = default;
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;
    ~LoopbackHttp()
    {
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

protected:
    // Binds and listens; returns once the server answers.
    void start()
    {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    httplib::Server server_;

private:
    std::thread thread_;
    int port_ = 0;
};

}  // namespace test_support
