/*
 * Converts byte strings to and from a six-bit text code and DES ciphertext, and computes MD5 and
 * CRC-32 values. The six-bit coder stands apart from the rest and works through a bit accumulator.
 * The DES functions are layered: the hexadecimal pair wraps the text pair, which pads or strips,
 * and both of those end in one ECB routine. That routine borrows its cipher from a provider object
 * that is built on first use and then shared. OpenSSL failures are thrown as Error with the
 * library's queued messages in the text.
 */
#include "codecs/Codecs.h"

#include "common/Error.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <memory>

namespace tulvex {

// A character's position is its 6-bit value: '0' stands for 0 and 'f' for 16. Reordering the
// alphabet would make text encoded earlier decode to different bytes.
const char SixBitAlphabet[65] = "0aZ1bY2cX3dW4eV5fU6gT7hS8iR9jQkPlOmNnMoLpKqJrIsHtGuFvEwDxCyBzA-_";

namespace {

struct SixBitTable {
    signed char pos[256];
    SixBitTable()
    {
        std::fill(std::begin(pos), std::end(pos), static_cast<signed char>(-1));
        // Stops at 64, so the closing NUL of the string keeps -1 and ends decoding like any other
        // foreign character.
        for (int i = 0; i < 64; ++i)
            pos[static_cast<unsigned char>(SixBitAlphabet[i])] = static_cast<signed char>(i);
    }
};

const SixBitTable& sixBitTable()
{
    static const SixBitTable table;
    return table;
}

QString openSslError()
{
    QString text;
    unsigned long code;
    char buf[256];
    // Empties the thread's whole error queue, so that messages of this failure do not turn up in
    // the text of a later one.
    while ((code = ERR_get_error()) != 0) {
        ERR_error_string_n(code, buf, sizeof buf);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(buf);
    }
    return text.isEmpty() ? QStringLiteral("unknown OpenSSL error") : text;
}

// DES lives in OpenSSL's legacy provider. It is loaded into a library context of
// our own so that the process-wide default context stays as the system set it up.
class DesProvider {
public:
    // Does not throw: the first step that fails leaves its reason in error_ and cipher_ null, and
    // cipher() reports it when DES is asked for.
    DesProvider()
    {
        ctx_ = OSSL_LIB_CTX_new();
        if (!ctx_) {
            error_ = openSslError();
            return;
        }
        legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
        if (!legacy_) {
            error_ = openSslError();
            return;
        }
        cipher_ = EVP_CIPHER_fetch(ctx_, "DES-ECB", nullptr);
        if (!cipher_)
            error_ = openSslError();
    }
    ~DesProvider()
    {
        // Released in the reverse order of creation, because the cipher comes from the provider
        // and the provider lives in the context.
        EVP_CIPHER_free(cipher_);
        if (legacy_)
            OSSL_PROVIDER_unload(legacy_);
        OSSL_LIB_CTX_free(ctx_);
    }
    const EVP_CIPHER* cipher() const
    {
        if (!cipher_)
            throw Error(QStringLiteral("DES is not available: OpenSSL's legacy provider could not be loaded (%1).").arg(error_));
        return cipher_;
    }

private:
    OSSL_LIB_CTX* ctx_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    EVP_CIPHER* cipher_ = nullptr;
    QString error_;
};

const DesProvider& desProvider()
{
    // Built once, on the first DES call with data. A failed load is kept as well, so later calls
    // throw the same reason without trying again.
    static const DesProvider provider;
    return provider;
}

QByteArray desKey(const QByteArray& keyText)
{
    // "abc" becomes 61 62 63 followed by five NUL bytes. Key texts that agree in their first 8
    // bytes give the same key.
    QByteArray key = keyText.left(8);
    key.append(8 - key.size(), '\0');
    return key;
}

QByteArray desEcb(const QByteArray& input, const QByteArray& keyText, bool encrypt)
{
    // Returns before the provider is touched, so empty input works even where DES is not
    // available.
    if (input.isEmpty())
        return {};
    const EVP_CIPHER* cipher = desProvider().cipher();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const QByteArray key = desKey(keyText);
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, reinterpret_cast<const unsigned char*>(key.constData()), nullptr,
                                   encrypt ? 1 : 0, nullptr) != 1)
        throw Error(QStringLiteral("DES could not be started: %1").arg(openSslError()));
    // With its default padding OpenSSL would add a further block to the output and expect one when
    // decrypting. Here the callers deliver whole blocks, and the length must stay the same.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    QByteArray out(input.size() + 8, '\0');
    int len = 0;
    int total = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                         reinterpret_cast<const unsigned char*>(input.constData()), int(input.size())) != 1)
        throw Error(QStringLiteral("DES failed: %1").arg(openSslError()));
    total = len;
    // With padding off this adds no bytes, but it fails if the input was not a multiple of 8.
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
        throw Error(QStringLiteral("DES failed: %1").arg(openSslError()));
    total += len;
    out.truncate(total);
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Collects bits from the high end and emits a character for every six. "A" is 01000001: 010000 is
// 16, giving 'f'; the remaining 01 is filled up to 010000, giving 'f' again, so the result is
// "ff".
QByteArray EncodeSixBit(const QByteArray& text)
{
    QByteArray out;
    // Rounds up to the number of characters needed: 1 byte takes 2, 3 bytes take 4.
    out.reserve((text.size() * 8 + 5) / 6);
    quint32 acc = 0;
    int bits = 0;
    for (const char ch : text) {
        acc = (acc << 8) | static_cast<unsigned char>(ch);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.append(SixBitAlphabet[(acc >> bits) & 0x3F]);
            // Drops the bits already written, so that the accumulator holds fewer than six between
            // bytes and cannot overflow.
            acc &= (1u << bits) - 1;
        }
    }
    if (bits > 0)
        out.append(SixBitAlphabet[(acc << (6 - bits)) & 0x3F]);
    return out;
}

// The reverse of EncodeSixBit: "ff" supplies 12 bits, the first eight form 0x41, and the four left
// over are fill bits that are dropped.
QByteArray DecodeSixBit(const QByteArray& text)
{
    const SixBitTable& table = sixBitTable();
    QByteArray out;
    out.reserve(text.size() * 6 / 8);
    quint32 acc = 0;
    int bits = 0;
    for (const char ch : text) {
        // The unsigned cast keeps bytes from 0x80 upwards from becoming negative indexes.
        const int v = table.pos[static_cast<unsigned char>(ch)];
        if (v < 0)
            break;
        acc = (acc << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((acc >> bits) & 0xFF));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

QByteArray DesEncryptText(const QByteArray& plain, const QByteArray& keyText)
{
    // Decryption strips trailing NULs as padding, so a NUL that belonged to the text would be lost
    // on the way back.
    if (!plain.isEmpty() && plain.endsWith('\0'))
        throw Error(QStringLiteral("Error: the last char is NULL char."));
    QByteArray padded = plain;
    // A 3-byte text gets five NULs; a text of exactly 8 bytes gets none.
    if (padded.size() % 8 != 0)
        padded.append(8 - padded.size() % 8, '\0');
    return desEcb(padded, keyText, true);
}

QByteArray DesDecryptText(const QByteArray& cipher, const QByteArray& keyText)
{
    // An incomplete last block cannot be decrypted and is cut off: of 19 bytes, 16 are used.
    QByteArray out = desEcb(cipher.left(cipher.size() - cipher.size() % 8), keyText, false);
    qsizetype end = out.size();
    while (end > 0 && out.at(end - 1) == '\0')
        --end;
    out.truncate(end);
    return out;
}

QByteArray DesEncryptHex(const QByteArray& plain, const QByteArray& keyText)
{
    return DesEncryptText(plain, keyText).toHex();
}

QByteArray DesDecryptHex(const QByteArray& hex, const QByteArray& keyText)
{
    QByteArray bytes;
    bytes.reserve(hex.size() / 2);
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            // Points at the first bad digit of the pair. In "4G" that is index 1, reported as
            // position 2 because the message counts from one.
            const qsizetype bad = hi < 0 ? i : i + 1;
            throw Error(QStringLiteral("Error: \"%1\" at position %2 is not a hexadecimal digit.")
                            .arg(QString::fromLatin1(hex.mid(bad, 1)))
                            .arg(bad + 1));
        }
        bytes.append(static_cast<char>(hi * 16 + lo));
    }
    return DesDecryptText(bytes, keyText);
}

QByteArray Md5Hex(const QByteArray& text)
{
    if (text.isEmpty())
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.constData(), size_t(text.size()), digest, &len, EVP_md5(), nullptr) != 1)
        throw Error(QStringLiteral("MD5 failed: %1").arg(openSslError()));
    return QByteArray(reinterpret_cast<const char*>(digest), int(len)).toHex().toUpper();
}

quint32 FileCrc32(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open \"%1\" for reading: %2").arg(path, file.errorString()));
    constexpr qint64 BlockSize = 65521;
    QByteArray block(BlockSize, Qt::Uninitialized);
    // Asks zlib for its starting value; each block then continues from the previous result, so the
    // block size does not affect the checksum.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        const qint64 n = file.read(block.data(), BlockSize);
        if (n < 0)
            throw Error(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
        if (n == 0)
            break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.constData()), uInt(n));
    }
    return quint32(crc);
}

} // namespace tulvex
