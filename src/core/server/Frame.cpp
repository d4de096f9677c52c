/*
 * Packs payloads into checksummed frames, moves them over a ByteLink, and compresses or inflates
 * data with zlib. A frame is the magic (low byte first), a byte sum (low byte first), the payload
 * length (high byte first) and the payload. WriteFrame sends what BuildFrame lays out, and
 * ReadFrame takes it apart in the same order. Neither of them compresses, so that step is left to
 * the caller. Failures are thrown as Error, and Decompress keeps a work buffer per thread between
 * calls.
 */
#include "server/Frame.h"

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

// Reads the bytes as unsigned because char may be signed: 01 FF must add up to 256, not 0. The sum
// wraps at 32 bits, which is harmless as both ends wrap alike.
std::uint32_t ByteSum(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += p[i];
    return sum;
}

// For the payload "AB" the bytes after the magic are 83 00 00 00 (0x41 + 0x42), 00 00 00 02, 41
// 42. The size is not checked here; WriteFrame does that before calling.
QByteArray BuildFrame(const QByteArray& payload)
{
    const auto length = static_cast<std::uint32_t>(payload.size());
    const std::uint32_t sum = ByteSum(payload.constData(), static_cast<std::size_t>(payload.size()));
    QByteArray frame;
    frame.reserve(static_cast<qsizetype>(FrameHeaderSize) + payload.size());
    frame.append(char(FrameMagic & 0xFF)).append(char(FrameMagic >> 8));
    for (int i = 0; i < 4; ++i)
        frame.append(char((sum >> (8 * i)) & 0xFF));
    // The length runs high byte first, unlike the sum above; ReadFrame depends on this mix.
    for (int i = 3; i >= 0; --i)
        frame.append(char((length >> (8 * i)) & 0xFF));
    frame.append(payload);
    return frame;
}

// The count returned includes the header, so a 5-byte payload gives 15. An empty payload sends
// nothing at all and gives 0.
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
        // sendSome may take only part of a block, so the rest is offered again. The loop counts on
        // it to take at least one byte or throw.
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
    // The magic is read by itself so that a wrong peer is noticed without waiting for eight more
    // bytes.
    link.receiveExact(reinterpret_cast<char*>(head), 2);
    if ((head[0] | (head[1] << 8)) != FrameMagic) {
        // After a wrong header there is no telling where the next frame starts, so the link can't
        // be used further.
        link.close();
        throw Error(BadMagicText());
    }
    link.receiveExact(reinterpret_cast<char*>(head + 2), 8);
    // Each byte is widened before the shift; a promoted int would overflow at bit 31 for a top
    // byte of 0x80 or more.
    const std::uint32_t sum = std::uint32_t(head[2]) | (std::uint32_t(head[3]) << 8)
        | (std::uint32_t(head[4]) << 16) | (std::uint32_t(head[5]) << 24);
    const std::uint32_t length = (std::uint32_t(head[6]) << 24) | (std::uint32_t(head[7]) << 16)
        | (std::uint32_t(head[8]) << 8) | std::uint32_t(head[9]);
    // Must precede the allocation, since the length comes from the other end.
    if (length > MaxPayloadBytes) {
        link.close();
        throw Error(BadLengthText());
    }
    QByteArray payload(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (length > 0)
        link.receiveExact(payload.data(), length);
    // The link stays open here: the whole frame has been consumed, so the next read begins at a
    // frame boundary.
    if (ByteSum(payload.constData(), length) != sum)
        throw Error(BadChecksumText());
    return payload;
}

QByteArray Compress(const QByteArray& data)
{
    // bound goes in as the buffer's capacity and comes back as the compressed size, hence the
    // resize below.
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

// Inflated bytes land first in a buffer kept per thread, so that its pages are
// already mapped on the next answer; the result is then copied once into a buffer
// of exactly the right size. Growing the result itself instead costs a copy per
// doubling and fresh pages each time. Buffers above KeepScratchBytes are let go.
constexpr std::uint64_t KeepScratchBytes = 64u << 20;

struct Scratch {
    std::unique_ptr<char[]> data;
    std::uint64_t capacity = 0;

    // Moves only the bytes already written; wanted must not be smaller than used.
    void grow(std::uint64_t wanted, std::uint64_t used)
    {
        std::unique_ptr<char[]> bigger(new char[wanted]);
        if (used)
            std::memcpy(bigger.get(), data.get(), used);
        data = std::move(bigger);
        capacity = wanted;
    }
};

} // namespace

// Inflates one complete zlib stream. Output of exactly limit bytes is accepted and one byte more
// is refused.
QByteArray Decompress(const char* data, std::size_t size, std::uint64_t limit)
{
    const QString broken = QStringLiteral("数据包解压失败,数据已损坏");
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK)
        throw Error(broken);
    // Releases zlib's state on every way out, throws included.
    struct Guard {
        z_stream* z;
        ~Guard() { inflateEnd(z); }
    } guard{&zs};

    thread_local Scratch scratch;
    // Runs after the result has been copied out. The capacity must be zeroed together with the
    // buffer, or the next call would write through a null pointer.
    struct Trim {
        Scratch& s;
        ~Trim()
        {
            if (s.capacity > KeepScratchBytes) {
                s.data.reset();
                s.capacity = 0;
            }
        }
    } trim{scratch};

    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);   // payloads are at most 100 MiB
    std::uint64_t used = 0;
    for (;;) {
        // Also true on a thread's first call, when both sides are 0, which brings about the first
        // allocation.
        if (used == std::min(scratch.capacity, limit)) {
            if (used >= limit) {
                // Full at the limit: any further output byte is one too many.
                char probe;
                zs.next_out = reinterpret_cast<Bytef*>(&probe);
                zs.avail_out = 1;
                // Even with all output written, inflate may need one more call to read the trailer
                // and report the end of the stream.
                const int rc = inflate(&zs, Z_NO_FLUSH);
                if (zs.avail_out == 0)
                    throw Error(InflatedTooLargeText(limit));
                if (rc == Z_STREAM_END)
                    break;
                throw Error(broken);
            }
            // A 1000-byte input starts with 1 MiB, as four times its size is less; later rounds
            // double that, up to the limit.
            const std::uint64_t first = std::max<std::uint64_t>(std::uint64_t(size) * 4, 1u << 20);
            scratch.grow(std::min<std::uint64_t>(limit, std::max(first, scratch.capacity * 2)), used);
        }
        // Capped at 1 GiB because avail_out is only an unsigned int.
        const std::uint64_t room = std::min<std::uint64_t>(std::min(scratch.capacity, limit) - used, 1u << 30);
        zs.next_out = reinterpret_cast<Bytef*>(scratch.data.get() + used);
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        used += room - zs.avail_out;
        if (rc == Z_STREAM_END)
            break;
        // Z_BUF_ERROR with no output room left only means the buffer is full, so the loop grows
        // it. With room left, the input has run out.
        if (rc == Z_OK || (rc == Z_BUF_ERROR && zs.avail_out == 0))
            continue;
        throw Error(broken);   // Z_DATA_ERROR, Z_MEM_ERROR, or input ended early
    }
    if (zs.avail_in != 0)
        throw Error(broken);   // bytes after the end of the stream
    return QByteArray(scratch.data.get(), static_cast<qsizetype>(used));
}

} // namespace tulvex::server
