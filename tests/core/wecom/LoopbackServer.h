/*
 * Plays the remote peer in HTTP tests, in three forms: a server that records and answers requests,
 * a port that refuses connections, and a listener that accepts and then hangs up. Both listening
 * classes take a port chosen by the system, start a thread in the constructor and join it in the
 * destructor, so a test only creates one and asks for its port. The handler and the request record
 * are shared between the test thread and the server's threads under one mutex; the flags and the
 * connection counter are atomic.
 */
#pragma once

// A cpp-httplib server on 127.0.0.1 (plain or TLS) on a background thread, with
// a record of the requests it saw. Shared by the transport and worker tests.

#include <httplib.h>

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tulvex::test {

struct SeenRequest {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    int remotePort = -1;

    // A missing header and an empty one both give an empty string; a test for absence has to use
    // headers.count() instead. Names are matched without case, as httplib::Headers does.
    std::string header(const char* name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Plain HTTP.
    LoopbackServer() : server_(std::make_unique<httplib::Server>()) { setUp(); }
    // HTTPS with the given certificate and key files.
    LoopbackServer(const QString& certFile, const QString& keyFile)
        : server_(std::make_unique<httplib::SSLServer>(certFile.toLocal8Bit().constData(),
                                                       keyFile.toLocal8Bit().constData())),
          secure_(true)
    {
        setUp();
    }
    ~LoopbackServer() { stop(); }

    // The route and the listening thread capture this, so the object must stay at one address.
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Every method and path goes to this handler (default: "ok", 200).
    void onRequest(Handler handler)
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    // By default every reply says "Connection: close", so that no idle client
    // connection holds the server open when it stops. Keep-alive tests turn it off.
    void keepConnections(bool on) { keepConnections_ = on; }

    int port() const { return port_; }
    QString url(const QString& path = QStringLiteral("/"), const QString& host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("%1://%2:%3%4").arg(secure_ ? QStringLiteral("https") : QStringLiteral("http"), host)
            .arg(port_).arg(path);
    }

    std::vector<SeenRequest> seen() const
    {
        // Returns a copy made under the lock, so the caller can walk it while further requests are
        // being recorded.
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t count() const { return seen().size(); }

    void stop()
    {
        // After a join the thread is no longer joinable, which lets a test call stop() early and
        // the destructor call it again.
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

private:
    void setUp()
    {
        server_->set_tcp_nodelay(true);
        server_->set_keep_alive_timeout(1);
        const auto route = [this](const httplib::Request& req, httplib::Response& res) {
            Handler handler;
            {
                // The request is recorded before the handler runs, so one that the client gives up
                // on is counted too. The handler is copied and called outside the lock: a handler
                // that sleeps must not block seen() or onRequest().
                std::lock_guard lock(mutex_);
                seen_.push_back({req.method, req.path, req.body, req.headers, req.remote_port});
                handler = handler_;
            }
            if (handler)
                handler(req, res);
            else
                res.set_content("ok", "text/plain");
            if (!keepConnections_)
                res.set_header("Connection", "close");
        };
        server_->Get(".*", route);
        server_->Post(".*", route);
        // Binding happens before the thread starts, so port() and url() are valid as soon as the
        // constructor returns.
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("test server: cannot bind a loopback port");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Waits for the listen loop, so that a very short test cannot reach stop() before there is
        // a running server to stop.
        while (!server_->is_running())
            QThread::msleep(1);
    }

    std::unique_ptr<httplib::Server> server_;
    bool secure_ = false;
    std::atomic_bool keepConnections_{false};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<SeenRequest> seen_;
};

// A loopback port with nothing listening on it (bound, then released).
inline int ClosedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port asks the system for a free port; getsockname() then reports which one it
    // chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A bare TCP listener that accepts connections, counts them, reads the first
// bytes that arrive and closes without a word: reached, but never answering.
class SilentListener {
public:
    SilentListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("silent listener: cannot listen");
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last: the loop uses fd_, stop_ and accepted_. A client that connects earlier
        // simply waits in the listen queue.
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The 20 ms limit lets the loop look at stop_ regularly; a bare accept() would
                // block the destructor's join.
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0)
                    continue;
                ++accepted_;
                pollfd c{client, POLLIN, 0};
                // Waits up to a second for the client's first bytes, so the connection is lost
                // after sending has begun. Clients are served one at a time.
                if (::poll(&c, 1, 1000) > 0) {
                    char buffer[4096];
                    (void)::recv(client, buffer, sizeof buffer, 0);
                }
                ::close(client);
            }
        });
    }
    ~SilentListener()
    {
        // The descriptor is closed only after the join, because the loop still polls it until it
        // sees the flag.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic_int accepted_{0};
    std::atomic_bool stop_{false};
    std::thread thread_;
};

} // namespace tulvex::test
