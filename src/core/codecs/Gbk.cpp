/*
 * Converts between Qt strings and code page bytes through iconv, replacing what cannot be
 * converted with '?' instead of failing. Text going out passes through UTF-32 one character at a
 * time, and bytes coming in are decoded into a buffer that holds one character, so an error costs
 * no more than its own place. Both directions use converters kept per thread, which are reset each
 * time they are fetched.
 */
#include "codecs/Gbk.h"

#include "common/Error.h"

#include <QList>

#include <cerrno>
#include <map>
#include <memory>
#include <iconv.h>

namespace tulvex {

namespace {

QByteArray iconvName(int codePage)
{
    if (codePage == CodePageUtf8)
        return QByteArrayLiteral("UTF-8");
    if (codePage == CodePageGbk)
        return QByteArrayLiteral("CP936");
    return "CP" + QByteArray::number(codePage);
}

// One converter per direction, code page and thread: iconv descriptors are not
// safe to share between threads and are costly to open for every call.
class Converter {
public:
    Converter(const QByteArray& to, const QByteArray& from)
        : cd_(iconv_open(to.constData(), from.constData())) {}
    ~Converter()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // A previous conversion may have stopped halfway through a sequence, so the descriptor is
    // returned to its initial state before it is handed out.
    iconv_t get() const
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr); // reset shift state
        return cd_;
    }

private:
    iconv_t cd_;
};

const Converter& encoder(int codePage)
{
    thread_local std::map<int, std::unique_ptr<Converter>> cache;
    auto& slot = cache[codePage];
    // A converter that could not be opened stays in the cache too: later calls throw at once
    // without another iconv_open.
    if (!slot)
        slot = std::make_unique<Converter>(iconvName(codePage), QByteArrayLiteral("UTF-32LE"));
    if (!slot->valid())
        throw Error(QStringLiteral("Code page %1 is not supported on this system.").arg(codePage));
    return *slot;
}

const Converter& gbkDecoder()
{
    thread_local Converter decoder(QByteArrayLiteral("UTF-32LE"), QByteArrayLiteral("CP936"));
    if (!decoder.valid())
        throw Error(QStringLiteral("Code page 936 is not supported on this system."));
    return decoder;
}

} // namespace

QByteArray ToCodePage(const QString& text, int codePage)
{
    if (text.isEmpty())
        return {};
    if (codePage == CodePageUtf8)
        return text.toUtf8();
    // Joins surrogate pairs, so a character outside the basic plane that cannot be mapped becomes
    // one '?' and not two.
    const QList<uint> ucs4 = text.toUcs4();
    const iconv_t cd = encoder(codePage).get();
    QByteArray out;
    out.reserve(text.size() * 2);
    char buf[16];
    for (const uint cp : ucs4) {
        char* in = const_cast<char*>(reinterpret_cast<const char*>(&cp));
        size_t inLeft = 4;
        char* o = buf;
        size_t outLeft = sizeof buf;
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
            // Clears whatever state the failed character left behind, so that the next one starts
            // afresh.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out.append('?');
            continue;
        }
        out.append(buf, qsizetype(sizeof buf - outLeft));
    }
    return out;
}

QByteArray ToGbk(const QString& text)
{
    return ToCodePage(text, CodePageGbk);
}

QString FromGbk(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    const iconv_t cd = gbkDecoder().get();
    QList<uint> out;
    out.reserve(bytes.size());
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    // The output has room for one character, so iconv stops with E2BIG while more input follows.
    // For C4 E3 41 the first call yields U+4F60 and E2BIG, the second yields 'A' and uses up the
    // input.
    while (inLeft > 0) {
        uint cp = 0;
        char* o = reinterpret_cast<char*>(&cp);
        size_t outLeft = 4;
        const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        // Tested before the error, because one call can write a character and then fail on the
        // bytes after it; the order of the text is kept this way.
        if (outLeft == 0)
            out.append(cp);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue; // one character written, go on
            // invalid or truncated sequence: one default character, skip one byte
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out.append(uint('?'));
            // Skipping a single byte gives the next one a chance to be read as the start of a
            // valid character.
            ++in;
            --inLeft;
        }
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(out.constData()), out.size());
}

qsizetype GbkLength(const QString& text)
{
    return ToGbk(text).size();
}

} // namespace tulvex
