#pragma once

#include "server/remote/Frame.h"

#include <QString>

namespace tulvex::server {

// A blocking IPv4 TCP connection used on the calling thread (no event loop).
// Every failure closes the socket and throws Error with the system's text.
class TcpLink final : public ByteLink {
public:
    // Resolves the host (first IPv4 address; a dotted address is itself) and connects,
    // giving up after connectTimeoutMs. Receives and sends fail after ioTimeoutMs.
    static TcpLink connectTo(const QString& host, int port, int connectTimeoutMs, int ioTimeoutMs);
    // Takes over an accepted socket.
    static TcpLink adopt(int fd, int ioTimeoutMs);

    TcpLink(TcpLink&& other) noexcept;
    TcpLink& operator=(TcpLink&&) = delete;
    TcpLink(const TcpLink&) = delete;
    ~TcpLink() override;

    std::size_t sendSome(const char* data, std::size_t size) override;
    void receiveExact(char* data, std::size_t size) override;
    void close() override;
    bool isOpen() const { return fd_ >= 0; }
    // Half-closes the sending side (the peer then sees the end of the stream).
    void shutdownSend();

private:
    explicit TcpLink(int fd) : fd_(fd) {}
    void setTimeouts(int ioTimeoutMs);
    [[noreturn]] void fail(const QString& what, int err);

    int fd_ = -1;
};

} // namespace tulvex::server
