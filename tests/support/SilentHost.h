#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tulvex::test {

// An HTTP host on 127.0.0.1 that takes a GET of `path` and keeps silent until
// released (at most six seconds), then answers "late news": a slow or hung
// outside service. The destructor releases it and stops the server.
class SilentHost {
public:
    explicit SilentHost(const std::string& path)
    {
        server_.set_tcp_nodelay(true);
        server_.Get(path, [this](const httplib::Request&, httplib::Response& res) {
            asked_ = true;
            for (int i = 0; i < 120 && !released_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            res.set_content("late news", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        serving_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~SilentHost()
    {
        release();
        server_.stop();
        serving_.join();
    }
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    int port() const { return port_; }
    bool asked() const { return asked_; }   // a request has come in
    void release() { released_ = true; }    // answer now

private:
    httplib::Server server_;
    std::thread serving_;
    std::atomic<bool> asked_{false};
    std::atomic<bool> released_{false};
    int port_ = 0;
};

} // namespace tulvex::test
