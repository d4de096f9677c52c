#include "server/remote/Frame.h"

#include "common/Error.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tulvex::server {

QString TooLargeText()
{
    return QStringLiteral("数据包太大,请在业务层分拆发送,最大数据包[%1]!").arg(MaxPayloadBytes);
}

QString BadMagicText() { return QStringLiteral("错误的包头数据,断开与服务器的连接"); }
QString BadLengthText() { return QStringLiteral("错误的数据,断开与服务器的连接"); }
QString BadChecksumText() { return QStringLiteral("错误的数据包，校验失败!"); }

QString InflatedTooLargeText(std::uint64_t limit)
{
    return QStringLiteral("数据包解压后超过上限[%1]字节,已拒绝").arg(limit);
}

std::uint32_t ByteSum(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += p[i];
    return sum;
}

QByteArray BuildFrame(const QByteArray& payload)
{
    const auto length = static_cast<std::uint32_t>(payload.size());
    const std::uint32_t sum = ByteSum(payload.constData(), static_cast<std::size_t>(payload.size()));
    QByteArray frame;
    frame.reserve(static_cast<qsizetype>(FrameHeaderSize) + payload.size());
    frame.append(char(FrameMagic & 0xFF)).append(char(FrameMagic >> 8));
    for (int i = 0; i < 4; ++i)
        frame.append(char((sum >> (8 * i)) & 0xFF));
    for (int i = 3; i >= 0; --i)
        frame.append(char((length >> (8 * i)) & 0xFF));
    frame.append(payload);
    return frame;
}

std::size_t WriteFrame(ByteLink& link, const QByteArray& payload)
{
    if (static_cast<std::uint64_t>(payload.size()) > MaxPayloadBytes)
        throw Error(TooLargeText());
    if (payload.isEmpty())
        return 0;
    const QByteArray frame = BuildFrame(payload);
    const char* p = frame.constData();
    std::size_t left = static_cast<std::size_t>(frame.size());
    std::size_t sent = 0;
    while (left > 0) {
        std::size_t block = std::min(left, SendBlockBytes);
        while (block > 0) {
            const std::size_t n = link.sendSome(p, block);
            p += n;
            block -= n;
            left -= n;
            sent += n;
        }
    }
    return sent;
}

QByteArray ReadFrame(ByteLink& link)
{
    unsigned char head[FrameHeaderSize];
    link.receiveExact(reinterpret_cast<char*>(head), 2);
    if ((head[0] | (head[1] << 8)) != FrameMagic) {
        link.close();
        throw Error(BadMagicText());
    }
    link.receiveExact(reinterpret_cast<char*>(head + 2), 8);
    const std::uint32_t sum = std::uint32_t(head[2]) | (std::uint32_t(head[3]) << 8)
        | (std::uint32_t(head[4]) << 16) | (std::uint32_t(head[5]) << 24);
    const std::uint32_t length = (std::uint32_t(head[6]) << 24) | (std::uint32_t(head[7]) << 16)
        | (std::uint32_t(head[8]) << 8) | std::uint32_t(head[9]);
    if (length > MaxPayloadBytes) {
        link.close();
        throw Error(BadLengthText());
    }
    QByteArray payload(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (length > 0)
        link.receiveExact(payload.data(), length);
    if (ByteSum(payload.constData(), length) != sum)
        throw Error(BadChecksumText());
    return payload;
}

QByteArray Compress(const QByteArray& data)
{
    uLongf bound = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(bound), Qt::Uninitialized);
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &bound,
                             reinterpret_cast<const Bytef*>(data.constData()),
                             static_cast<uLong>(data.size()), 9);
    if (rc != Z_OK)
        throw Error(QStringLiteral("数据包压缩失败 (zlib %1)").arg(rc));
    out.resize(static_cast<qsizetype>(bound));
    return out;
}

namespace {

// Answers up to DirectBytes are inflated straight into a buffer that grows as they come
// (most answers: 100,000 rows of ten columns inflate to about 14 MB). A longer stream is
// inflated once without being kept, only to learn its size (or to find it above the
// limit), and then again into a buffer of exactly that size. So inflating takes the larger
// of the answer and DirectBytes, never a second copy of the answer, and a stream that
// inflates beyond the limit is refused having held no more than DirectBytes of it.
constexpr std::uint64_t DirectBytes = 32u << 20;
constexpr std::size_t CountWindowBytes = 64u << 10;
constexpr std::uint64_t MaxStepBytes = 1u << 30;   // avail_out is 32-bit

QString BrokenText() { return QStringLiteral("数据包解压失败,数据已损坏"); }

// One pass of zlib over the whole input.
class Inflater {
public:
    Inflater(const char* data, std::size_t size)
    {
        std::memset(&zs_, 0, sizeof zs_);
        if (inflateInit(&zs_) != Z_OK)
            throw Error(BrokenText());
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs_.avail_in = static_cast<uInt>(size);   // payloads are at most 100 MiB
    }
    ~Inflater() { inflateEnd(&zs_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates into out[0, room); returns the bytes written. Throws on a broken stream
    // or one that ends early.
    std::uint64_t step(char* out, std::uint64_t room)
    {
        room = std::min(room, MaxStepBytes);
        zs_.next_out = reinterpret_cast<Bytef*>(out);
        zs_.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs_, Z_NO_FLUSH);
        const std::uint64_t written = room - zs_.avail_out;
        if (rc == Z_STREAM_END) {
            if (zs_.avail_in != 0)
                throw Error(BrokenText());   // bytes after the end of the stream
            ended_ = true;
        } else if (!(rc == Z_OK || (rc == Z_BUF_ERROR && zs_.avail_out == 0))) {
            throw Error(BrokenText());   // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR, or input ended early
        }
        return written;
    }
    bool ended() const { return ended_; }

private:
    z_stream zs_;
    bool ended_ = false;
};

} // namespace

QByteArray Decompress(const char* data, std::size_t size, std::uint64_t limit)
{
    QByteArray out;
    std::uint64_t used = 0;
    {
        Inflater z(data, size);
        const std::uint64_t direct = std::min(limit, DirectBytes);
        while (!z.ended() && used < direct) {
            if (used == static_cast<std::uint64_t>(out.size()))
                out.resize(static_cast<qsizetype>(std::min(direct, std::max<std::uint64_t>(used * 2, 64u << 10))));
            used += z.step(out.data() + used, static_cast<std::uint64_t>(out.size()) - used);
        }
        if (z.ended()) {
            out.resize(static_cast<qsizetype>(used));
            return out;
        }
        // Beyond what is kept: count, one byte past the limit at most.
        const std::uint64_t kept = used;
        std::unique_ptr<char[]> window(new char[CountWindowBytes]);
        while (!z.ended()) {
            used += z.step(window.get(), std::min<std::uint64_t>(CountWindowBytes, limit + 1 - used));
            if (used > limit)
                throw Error(InflatedTooLargeText(limit));
        }
        if (used == kept)
            return out;   // only the end of the stream was left
    }
    out = QByteArray();   // let the first part go before the whole is taken
    out = QByteArray(static_cast<qsizetype>(used), Qt::Uninitialized);
    Inflater z(data, size);
    std::uint64_t done = 0;
    char probe;
    while (!z.ended()) {
        if (done < used)
            done += z.step(out.data() + done, used - done);
        else if (z.step(&probe, 1) != 0)
            throw Error(BrokenText());   // more than the first pass counted
    }
    if (done != used)
        throw Error(BrokenText());
    return out;
}

} // namespace tulvex::server
