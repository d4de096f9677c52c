/*
 * Opens or takes over a TCP socket and moves bytes over it with blocking calls bounded by socket
 * timeouts. Both factories wrap the descriptor in a link and set its timeouts before returning it,
 * so sending and receiving need no setup of their own. The descriptor is the only state: -1 marks
 * a closed link, on which sends and receives throw. System errors in connecting, sending and
 * receiving go through one helper that closes the socket before it throws.
 */
#include "server/remote/TcpLink.h"

#include "common/Error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tulvex::server {

namespace {

QString systemText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

TcpLink TcpLink::connectTo(const QString& host, int port, int connectTimeoutMs, int ioTimeoutMs)
{
    const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
    if (port <= 0 || port > 65535)
        throw Error(QStringLiteral("无法连接到服务器 %1: 端口无效").arg(where));

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    const int gai = getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (gai != 0 || !found)
        throw Error(QStringLiteral("无法解析服务器地址 %1: %2").arg(host, QString::fromLocal8Bit(gai_strerror(gai))));
    // Copied out because freeaddrinfo releases the list; the lookup was given no service, so the
    // port is filled in separately.
    sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));

    // Non-blocking only while connecting, so that poll can bound the wait instead of the system's
    // own connect timeout.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw Error(QStringLiteral("无法连接到服务器 %1: %2").arg(where, systemText(errno)));
    // From here the link owns the descriptor, and every throw below closes it.
    TcpLink link(fd);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno != EINPROGRESS)
        link.fail(QStringLiteral("无法连接到服务器 %1").arg(where), errno);
    if (rc != 0) {
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = ::poll(&p, 1, connectTimeoutMs);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0)
            link.fail(QStringLiteral("无法连接到服务器 %1").arg(where), ETIMEDOUT);
        if (rc < 0)
            link.fail(QStringLiteral("无法连接到服务器 %1").arg(where), errno);
        // A writable socket only means the attempt has ended; SO_ERROR tells whether it succeeded.
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0)
            link.fail(QStringLiteral("无法连接到服务器 %1").arg(where), soError);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The socket is blocking again by now, so these timeouts govern later waits.
    link.setTimeouts(ioTimeoutMs);
    return link;
}

TcpLink TcpLink::adopt(int fd, int ioTimeoutMs)
{
    TcpLink link(fd);
    link.setTimeouts(ioTimeoutMs);
    return link;
}

TcpLink::TcpLink(TcpLink&& other) noexcept
    : fd_(other.fd_)
{
    // Leaves the source closed, so its destructor cannot close the descriptor that moved here.
    other.fd_ = -1;
}

TcpLink::~TcpLink()
{
    close();
}

void TcpLink::setTimeouts(int ioTimeoutMs)
{
    // 1500 ms becomes 1 s and 500000 µs. A value of 0 would mean waiting without limit.
    timeval tv{};
    tv.tv_sec = ioTimeoutMs / 1000;
    tv.tv_usec = (ioTimeoutMs % 1000) * 1000;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void TcpLink::fail(const QString& what, int err)
{
    close();
    if (err == EAGAIN || err == EWOULDBLOCK)
        err = ETIMEDOUT;   // SO_RCVTIMEO / SO_SNDTIMEO ran out
    throw Error(QStringLiteral("%1: %2").arg(what, systemText(err)));
}

std::size_t TcpLink::sendSome(const char* data, std::size_t size)
{
    if (fd_ < 0)
        throw Error(QStringLiteral("发送数据失败: 连接已关闭"));
    for (;;) {
        // May take fewer bytes than offered, so the caller sends the rest. MSG_NOSIGNAL turns a
        // broken connection into EPIPE instead of a SIGPIPE that would end the process. The size
        // must be above 0, since a result of 0 counts as a failure.
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR)
            continue;
        fail(QStringLiteral("发送数据失败"), n < 0 ? errno : EPIPE);
    }
}

void TcpLink::receiveExact(char* data, std::size_t size)
{
    if (fd_ < 0)
        throw Error(QStringLiteral("接收数据失败: 连接已关闭"));
    while (size > 0) {
        const ssize_t n = ::recv(fd_, data, size, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes mean the peer ended the stream before the requested size arrived; errno holds
        // nothing useful then, hence the separate message.
        if (n == 0) {
            close();
            throw Error(QStringLiteral("接收数据失败: 连接已被对方关闭"));
        }
        fail(QStringLiteral("接收数据失败"), errno);
    }
}

void TcpLink::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TcpLink::shutdownSend()
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

} // namespace tulvex::server
