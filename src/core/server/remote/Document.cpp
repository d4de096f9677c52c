/*
 * Writes request and answer envelopes as MessagePack and reads them back, with QVariant carrying
 * the free-form data entry. Encoding streams map sizes, keys and values in order into one buffer,
 * and packValue recurses into lists. Decoding parses the whole input into an object tree, finds
 * entries by key and converts the data entry with toValue. That tree borrows its text and bytes
 * from the input, so the input buffer must stay alive until conversion is done; the overload that
 * takes over its buffer relies on the same borrowing to cut a byte-array answer out in place.
 */
#include "server/remote/Document.h"

#include "common/Error.h"

#include <QDate>
#include <QDateTime>

#include <msgpack.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace tulvex::server {

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// Limits list nesting on writing and container nesting on parsing. Since toValue recurses only
// over parsed trees, this bounds its stack use too.
constexpr std::size_t MaxDepth = 64;

QString malformedText() { return QStringLiteral("应答数据格式错误,无法解析"); }

// Takes UTF-8 rather than a QString because the length prefix counts bytes, not characters.
void packText(Packer& pk, const QByteArray& utf8)
{
    pk.pack_str(static_cast<std::uint32_t>(utf8.size()));
    pk.pack_str_body(utf8.constData(), static_cast<std::uint32_t>(utf8.size()));
}

void packKey(Packer& pk, const char* key)
{
    const auto n = static_cast<std::uint32_t>(std::strlen(key));
    pk.pack_str(n);
    pk.pack_str_body(key, n);
}

// Writes one value and calls itself for list elements. The outermost value has depth 0, so a value
// inside 64 nested lists is still written and one inside 65 throws.
void packValue(Packer& pk, const QVariant& v, std::size_t depth)
{
    if (depth > MaxDepth)
        throw Error(QStringLiteral("数据嵌套层次过深"));
    // Strings and byte arrays skip this test, so a null one goes out as an empty str or bin and
    // keeps its type for the receiver; a null of another type becomes nil.
    if (v.isNull() && v.typeId() != QMetaType::QString && v.typeId() != QMetaType::QByteArray) {
        pk.pack_nil();
        return;
    }
    switch (v.typeId()) {
    case QMetaType::QString:
        packText(pk, v.toString().toUtf8());
        return;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        pk.pack_bin(static_cast<std::uint32_t>(b.size()));
        pk.pack_bin_body(b.constData(), static_cast<std::uint32_t>(b.size()));
        return;
    }
    case QMetaType::Bool:
        v.toBool() ? pk.pack_true() : pk.pack_false();
        return;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        pk.pack_int64(v.toLongLong());
        return;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        pk.pack_uint64(v.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        pk.pack_double(v.toDouble());
        return;
    case QMetaType::QDateTime:
        pk.pack_double(DayNumber(v.toDateTime()));
        return;
    case QMetaType::QDate:
        pk.pack_double(DayNumber(v.toDate().startOfDay()));
        return;
    case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        pk.pack_array(static_cast<std::uint32_t>(list.size()));
        for (const QVariant& e : list)
            packValue(pk, e, depth + 1);
        return;
    }
    case QMetaType::QStringList: {
        const QStringList list = v.toStringList();
        pk.pack_array(static_cast<std::uint32_t>(list.size()));
        for (const QString& e : list)
            packText(pk, e.toUtf8());
        return;
    }
    default:
        throw Error(QStringLiteral("不支持的数据类型: %1").arg(QString::fromLatin1(v.typeName())));
    }
}

// Builds a QVariant that owns its content: text is decoded and bytes are copied, so the result
// outlives both the tree and the input.
QVariant toValue(const msgpack::object& o)
{
    switch (o.type) {
    case msgpack::type::NIL:
        return QVariant();
    case msgpack::type::BOOLEAN:
        return QVariant(o.via.boolean);
    case msgpack::type::POSITIVE_INTEGER:
        // qint64 cannot hold these values: 9223372036854775808 would turn negative in the cast. As
        // a double it keeps its magnitude but may lose low digits.
        if (o.via.u64 > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return QVariant(static_cast<double>(o.via.u64));
        return QVariant(static_cast<qint64>(o.via.u64));
    case msgpack::type::NEGATIVE_INTEGER:
        return QVariant(static_cast<qint64>(o.via.i64));
    // The parser widens float32 to double, so f64 is the right member for both types.
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
        return QVariant(o.via.f64);
    case msgpack::type::STR:
        return QVariant(QString::fromUtf8(o.via.str.ptr, static_cast<qsizetype>(o.via.str.size)));
    case msgpack::type::BIN:
        return QVariant(QByteArray(o.via.bin.ptr, static_cast<qsizetype>(o.via.bin.size)));
    case msgpack::type::ARRAY: {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(o.via.array.size));
        for (std::uint32_t i = 0; i < o.via.array.size; ++i)
            list.append(toValue(o.via.array.ptr[i]));
        return list;
    }
    case msgpack::type::MAP: {
        QVariantList list;   // keys are dropped
        list.reserve(static_cast<qsizetype>(o.via.map.size));
        for (std::uint32_t i = 0; i < o.via.map.size; ++i)
            list.append(toValue(o.via.map.ptr[i].val));
        return list;
    }
    default:   // ext types carry nothing this program uses
        return QVariant();
    }
}

// Strings and byte arrays point into the input instead of being copied; the
// values are copied out while the input is still alive.
bool referenceAll(msgpack::type::object_type, std::size_t, void*) { return true; }

// One whole document; trailing bytes or a truncated document are errors.
msgpack::object_handle unpackDocument(const char* bytes, std::size_t size)
{
    // Element counts can never exceed the bytes left, so they are capped by the
    // input size; this keeps a forged count from reserving huge tables.
    const msgpack::unpack_limit limit(size, size, size, size, size, MaxDepth);
    // unpack moves this to the first byte after the document. With 31 input bytes and a 30-byte
    // document it ends at 30, and the comparison below rejects the leftover byte.
    std::size_t offset = 0;
    msgpack::object_handle handle;
    try {
        handle = msgpack::unpack(bytes, size, offset, &referenceAll, nullptr, limit);
    } catch (const std::exception&) {
        throw Error(malformedText());
    }
    if (offset != size)
        throw Error(malformedText());
    return handle;
}

// Finds a map entry by exact key; the first match wins if a key is repeated. A value that is not a
// map gives nullptr just like a missing key, so lookups can be chained with one null check. Keys
// are not NUL-terminated, hence the length test before memcmp.
const msgpack::object* member(const msgpack::object& map, const char* key)
{
    if (map.type != msgpack::type::MAP)
        return nullptr;
    const std::size_t n = std::strlen(key);
    for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack::object& k = map.via.map.ptr[i].key;
        if (k.type == msgpack::type::STR && k.via.str.size == n && std::memcmp(k.via.str.ptr, key, n) == 0)
            return &map.via.map.ptr[i].val;
    }
    return nullptr;
}

// Accepts a boolean, a non-zero integer or the text "true" in any case. A missing entry, nil, a
// float or other text such as "1" counts as false.
bool readFlag(const msgpack::object* o)
{
    if (!o)
        return false;
    switch (o->type) {
    case msgpack::type::BOOLEAN:
        return o->via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
        return o->via.u64 != 0;
    case msgpack::type::NEGATIVE_INTEGER:
        return o->via.i64 != 0;
    case msgpack::type::STR:
        return QString::fromUtf8(o->via.str.ptr, static_cast<qsizetype>(o->via.str.size))
                   .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    default:
        return false;
    }
}

QByteArray take(const msgpack::sbuffer& buf)
{
    return QByteArray(buf.data(), static_cast<qsizetype>(buf.size()));
}

} // namespace

// Whole days come from the date and the fraction from the clock time, both as the QDateTime shows
// them, without zone conversion. 1900-01-01 12:00 gives 2 + 0.5 = 2.5. Before the epoch the
// fraction is subtracted, so its digits still mean time of day: 1899-12-29 06:00 is day -1 with
// fraction 0.25 and gives -1.25, not -0.75.
double DayNumber(const QDateTime& when)
{
    static const QDate epoch(1899, 12, 30);
    const qint64 days = epoch.daysTo(when.date());
    const double fraction = when.time().msecsSinceStartOfDay() / 86400000.0;
    return days >= 0 ? days + fraction : days - fraction;
}

// Map sizes go out before their entries, so each pack_map count must equal the number of keys
// written after it; a new key needs a higher count.
QByteArray EncodeRequest(std::int32_t index, const QVariant& data)
{
    msgpack::sbuffer buf;
    Packer pk(buf);
    pk.pack_map(1);
    packKey(pk, "cmd");
    pk.pack_map(2);
    packKey(pk, "index");
    pk.pack_int64(index);
    packKey(pk, "data");
    packValue(pk, data, 0);
    return take(buf);
}

Request DecodeRequest(const char* bytes, std::size_t size)
{
    const msgpack::object_handle h = unpackDocument(bytes, size);
    const msgpack::object* cmd = member(h.get(), "cmd");
    const msgpack::object* index = cmd ? member(*cmd, "index") : nullptr;
    // The parser gives non-negative and negative integers different types, so both are accepted. A
    // missing cmd, a cmd that is not a map and a non-integer index all end in this error.
    if (!index || (index->type != msgpack::type::POSITIVE_INTEGER && index->type != msgpack::type::NEGATIVE_INTEGER))
        throw Error(QStringLiteral("请求数据格式错误: 缺少命令号"));
    Request r;
    // Values above the int64 range are clamped instead of wrapping to a negative index:
    // 18446744073709551615 becomes 9223372036854775807.
    r.index = index->type == msgpack::type::POSITIVE_INTEGER
        ? static_cast<std::int64_t>(std::min<std::uint64_t>(index->via.u64, std::numeric_limits<std::int64_t>::max()))
        : index->via.i64;
    if (const msgpack::object* data = member(*cmd, "data"))
        r.data = toValue(*data);
    return r;
}

QByteArray EncodeAnswer(bool ok, const QString& message, const QVariant& data)
{
    msgpack::sbuffer buf;
    Packer pk(buf);
    pk.pack_map(1);
    packKey(pk, "__result");
    // This count depends on the same isEmpty test as the msg entry below; if the two differed, a
    // reader would expect the wrong number of pairs.
    pk.pack_map(message.isEmpty() ? 2 : 3);
    packKey(pk, "result");
    ok ? pk.pack_true() : pk.pack_false();
    if (!message.isEmpty()) {
        packKey(pk, "msg");
        packText(pk, message.toUtf8());
    }
    packKey(pk, "data");
    packValue(pk, data, 0);
    return take(buf);
}

namespace {

// Reads everything but a byte-array "data", which is left to the caller through `bin`.
Answer decodeAnswer(const char* bytes, std::size_t size, const msgpack::object_bin** bin, msgpack::object_handle* keep)
{
    *keep = unpackDocument(bytes, size);
    Answer a;
    const msgpack::object* result = member(keep->get(), "__result");
    // A well-formed document without this entry is not an error: the caller gets ok = false, no
    // message and null data.
    if (!result)
        return a;
    a.ok = readFlag(member(*result, "result"));
    if (!a.ok) {
        const msgpack::object* msg = member(*result, "msg");
        if (msg && msg->type == msgpack::type::STR)
            a.message = QString::fromUtf8(msg->via.str.ptr, static_cast<qsizetype>(msg->via.str.size));
    }
    // For bytes only the address of the tree's view is handed out, so each overload can choose
    // between copying and slicing. The view lives in the tree, so the caller must hold the handle
    // for as long as it uses the view.
    if (const msgpack::object* data = member(*result, "data")) {
        if (data->type == msgpack::type::BIN)
            *bin = &data->via.bin;
        else
            a.data = toValue(*data);
    }
    return a;
}

} // namespace

Answer DecodeAnswer(const char* bytes, std::size_t size)
{
    const msgpack::object_bin* bin = nullptr;
    msgpack::object_handle keep;
    Answer a = decodeAnswer(bytes, size, &bin, &keep);
    // The buffer stays with the caller in this overload, so the bytes are copied to outlive it.
    if (bin)
        a.data = QByteArray(bin->ptr, static_cast<qsizetype>(bin->size));
    return a;
}

Answer DecodeAnswer(QByteArray&& document)
{
    const msgpack::object_bin* bin = nullptr;
    msgpack::object_handle keep;
    Answer a = decodeAnswer(document.constData(), static_cast<std::size_t>(document.size()), &bin, &keep);
    if (bin) {
        // Strings and byte arrays point into the document (see referenceAll).
        const qsizetype offset = bin->ptr - document.constData();
        const qsizetype length = static_cast<qsizetype>(bin->size);
        // Offset and length are computed before this move because document no longer refers to the
        // buffer afterwards. For a successful answer with no message and five data bytes,
        // EncodeAnswer writes 26 bytes ahead of them: offset 26, length 5. truncate(31) cuts
        // whatever follows the data, then remove(0, 26) leaves the five bytes.
        QByteArray slice = std::move(document);
        slice.truncate(offset + length);
        slice.remove(0, offset);   // drops the front without moving the bytes
        a.data = std::move(slice);
    }
    return a;
}

} // namespace tulvex::server
