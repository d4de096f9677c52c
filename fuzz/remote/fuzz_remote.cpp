// libFuzzer target: the client's reading side of the command channel.
// The first input byte picks the entry point; the rest is the input:
//   0  a whole frame stream: frame reader, inflate, answer document, dataset
//   1  an answer document (MessagePack), then its dataset
//   2  a dataset packet
#include "common/Error.h"
#include "server/remote/Dataset.h"
#include "server/remote/Document.h"
#include "server/remote/Frame.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace tulvex::server;

class MemoryLink : public ByteLink {
public:
    MemoryLink(const char* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t sendSome(const char*, std::size_t size) override { return size; }
    void receiveExact(char* out, std::size_t size) override
    {
        if (closed_ || size > size_ - pos_)
            throw tulvex::Error(QStringLiteral("end of input"));
        std::memcpy(out, data_ + pos_, size);
        pos_ += size;
    }
    void close() override { closed_ = true; }

private:
    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool closed_ = false;
};

void readAll(Dataset ds)
{
    for (int f = 0; f < ds.fieldCount(); ++f)
        (void)ds.fieldIndex(ds.field(f).name);
    for (ds.first(); !ds.eof(); ds.next())
        for (int f = 0; f < ds.fieldCount(); ++f) {
            (void)ds.isNull(f);
            (void)ds.asText(f);
            (void)ds.value(f);
            try { (void)ds.asInteger(f); } catch (const tulvex::Error&) {}
            try { (void)ds.asBoolean(f); } catch (const tulvex::Error&) {}
            try { (void)ds.asFloat(f); } catch (const tulvex::Error&) {}
            try { (void)ds.asDateTime(f); } catch (const tulvex::Error&) {}
        }
}

void answer(const char* data, std::size_t size)
{
    const Answer a = DecodeAnswer(data, size);
    readAll(Dataset::fromValue(a.data));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* data = reinterpret_cast<const char*>(bytes) + 1;
    const std::size_t rest = size - 1;
    try {
        switch (bytes[0] % 3) {
        case 0: {
            MemoryLink link(data, rest);
            const QByteArray payload = ReadFrame(link);
            const QByteArray plain = Decompress(payload.constData(), static_cast<std::size_t>(payload.size()), 16u << 20);
            answer(plain.constData(), static_cast<std::size_t>(plain.size()));
            break;
        }
        case 1:
            answer(data, rest);
            break;
        case 2:
            readAll(Dataset::fromPacket(QByteArray(data, static_cast<qsizetype>(rest))));
            break;
        }
    } catch (const tulvex::Error&) {
        // rejected with a clear error: what the readers must do with bad input
    }
    return 0;
}
