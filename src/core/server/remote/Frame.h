#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tulvex::server {

// One message on the command channel, either direction:
//   2 bytes  magic 0x0D12, little-endian (0x12 0x0D)
//   4 bytes  byte sum of the payload (unsigned bytes, wrapping), little-endian
//   4 bytes  payload length, big-endian
//   payload  zlib stream (level 9) of one MessagePack document
constexpr std::uint16_t FrameMagic = 0x0D12;
constexpr std::size_t FrameHeaderSize = 10;
constexpr std::uint32_t MaxPayloadBytes = 104857600;   // 100 MiB, compressed size
constexpr std::size_t SendBlockBytes = 8192;

// The texts the channel fails with.
QString TooLargeText();          // request larger than MaxPayloadBytes
QString BadMagicText();          // first two bytes are not the magic
QString BadLengthText();         // length field above MaxPayloadBytes
QString BadChecksumText();       // payload does not add up to the checksum field

// Where frames go and come from. A TCP connection in the program, memory in tests.
class ByteLink {
public:
    virtual ~ByteLink() = default;
    // Sends some of the bytes, returns how many went out (at least one), throws on failure.
    virtual std::size_t sendSome(const char* data, std::size_t size) = 0;
    // Receives exactly `size` bytes or throws.
    virtual void receiveExact(char* data, std::size_t size) = 0;
    // Drops the connection; later calls fail.
    virtual void close() = 0;
};

std::uint32_t ByteSum(const char* data, std::size_t size);

// Header + payload as one block of bytes (used by tests and the stand-in's faults).
QByteArray BuildFrame(const QByteArray& payload);

// Sends one frame in blocks of SendBlockBytes; a payload above MaxPayloadBytes
// throws TooLargeText() before anything is sent. Returns the bytes sent.
std::size_t WriteFrame(ByteLink& link, const QByteArray& payload);

// Reads one frame and returns its payload. A wrong magic or an impossible length
// closes the link and throws; the length is checked before any payload byte is
// read. A checksum mismatch throws and leaves the link open.
QByteArray ReadFrame(ByteLink& link);

// zlib (RFC 1950) at level 9.
QByteArray Compress(const QByteArray& data);
// Inflates a zlib stream. Output beyond `limit` bytes fails with an error before
// it is stored; so does a stream that is broken, ends early or is followed by more
// bytes. Memory taken: the larger of the answer and 32 MiB, however large the stream
// would inflate (an answer above 32 MiB is inflated twice rather than copied).
QByteArray Decompress(const char* data, std::size_t size, std::uint64_t limit);
QString InflatedTooLargeText(std::uint64_t limit);

} // namespace tulvex::server
