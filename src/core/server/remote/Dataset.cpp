/*
 * Reads and writes tables as binary packets: a 4-byte mark, a 16-bit field count, the fields (type
 * byte, 16-bit name length, UTF-8 name), a 32-bit record count, then the cells row by row, numbers
 * low byte first. fromPacket checks the whole packet once and keeps it with the start offset of
 * each row. cell finds the cells of the current row on demand, value decodes one, and the as...
 * methods convert it or throw. DatasetWriter builds the same layout, collecting cells through add
 * until take puts the header in front.
 */
#include "server/remote/Dataset.h"

#include "common/Error.h"

#include <QDate>
#include <QTime>

#include <cstring>
#include <limits>

namespace tulvex::server {

namespace {

constexpr char Magic[4] = {'T', 'D', 'P', '1'};
// Holds for reading and writing alike, and fits the 16-bit count of the packet.
constexpr std::uint32_t MaxFields = 4096;

QString badPacket() { return QStringLiteral("数据集格式错误,无法读取"); }

std::uint16_t get16(const char* p)
{
    // Read as unsigned, since a plain char may be signed and a byte from 0x80 up would then spoil
    // the higher bits. The bytes 34 12 give 0x1234.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

std::uint32_t get32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | (std::uint32_t(u[1]) << 8) | (std::uint32_t(u[2]) << 16) | (std::uint32_t(u[3]) << 24);
}

std::int64_t get64(const char* p)
{
    std::uint64_t v = 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // Starts at the highest byte, which is stored last, and shifts it up as the lower ones follow.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | u[i];
    return static_cast<std::int64_t>(v);
}

void put16(QByteArray& b, std::uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); }

void put32(QByteArray& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

void put64(QByteArray& b, std::uint64_t v)
{
    char raw[8];
    for (int i = 0; i < 8; ++i)
        raw[i] = char((v >> (8 * i)) & 0xFF);
    b.append(raw, 8);
}

// Has to pass before a type byte is cast to FieldType, because the size of a cell is chosen by
// that type.
bool knownType(std::uint8_t t) { return t >= 1 && t <= 6; }

constexpr qint64 MsPerDay = 86400000;

QDateTime fromWallMs(std::int64_t ms)
{
    // Times are stored as clock time counted from 1970-01-01 with no time zone. Division rounds
    // towards zero, so times before 1970 need the correction below: -1 gives day 0 and rest -1,
    // which becomes day -1 and 86399999, that is 1969-12-31 23:59:59.999.
    std::int64_t days = ms / MsPerDay;
    std::int64_t rest = ms % MsPerDay;
    if (rest < 0) {
        rest += MsPerDay;
        --days;
    }
    const QDate date = QDate(1970, 1, 1).addDays(days);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(rest)));
}

std::int64_t toWallMs(const QDateTime& when)
{
    // Counts from the date and time as shown, not from the UTC instant, so that fromWallMs returns
    // the same clock time in any time zone.
    return QDate(1970, 1, 1).daysTo(when.date()) * MsPerDay + when.time().msecsSinceStartOfDay();
}

QDateTime parseDateTimeText(const QString& text)
{
    const QString t = text.trimmed();
    // A format has to match the whole text: "2024-03-05 14:30" fails the first three and is taken
    // by the fourth. A date alone gives midnight.
    for (const char* f : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm",
                          "yyyy-MM-dd"}) {
        const QDateTime d = QDateTime::fromString(t, QString::fromLatin1(f));
        if (d.isValid())
            return d;
    }
    return {};
}

} // namespace

Dataset Dataset::fromPacket(const QByteArray& packet)
{
    const char* p = packet.constData();
    const std::size_t size = static_cast<std::size_t>(packet.size());
    std::size_t pos = 0;
    if (size > std::numeric_limits<std::uint32_t>::max())   // cell offsets are 32-bit
        throw Error(badPacket());
    // Compares with the bytes left instead of adding to pos, so a huge length cannot overflow. It
    // relies on pos never passing size.
    auto need = [&](std::size_t n) {
        if (size - pos < n)
            throw Error(badPacket());
    };
    // Four bytes of mark and two of field count.
    need(6);
    if (std::memcmp(p, Magic, 4) != 0)
        throw Error(badPacket());
    const std::uint32_t fieldCount = get16(p + 4);
    pos = 6;
    if (fieldCount > MaxFields)
        throw Error(badPacket());
    Dataset ds;
    ds.fields_.reserve(fieldCount);
    for (std::uint32_t i = 0; i < fieldCount; ++i) {
        // One type byte and two bytes of name length; the name itself is checked once its length
        // is known.
        need(3);
        const auto type = static_cast<std::uint8_t>(p[pos]);
        const std::uint16_t nameLength = get16(p + pos + 1);
        pos += 3;
        if (!knownType(type))
            throw Error(badPacket());
        need(nameLength);
        ds.fields_.push_back({QString::fromUtf8(p + pos, nameLength), static_cast<FieldType>(type)});
        pos += nameLength;
    }
    need(4);
    const std::uint32_t records = get32(p + pos);
    // records_ is an int, which sets the upper limit.
    pos += 4;
    // Records without fields take no bytes, so their count could be anything: refuse them.
    if (records > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) || (fieldCount == 0 && records != 0))
        throw Error(badPacket());
    // Every cell takes at least its marker byte: a count the bytes cannot hold is refused
    // before anything is reserved for it.
    const std::uint64_t cells = std::uint64_t(records) * fieldCount;
    // For example, 1000 records of 5 fields need at least 5000 more bytes. The product is taken in
    // 64 bits so that it cannot wrap.
    if (cells > size - pos)
        throw Error(badPacket());
    ds.rows_.resize(records);
    std::uint32_t* out = ds.rows_.data();
    std::vector<FieldType> types;
    for (const FieldDef& f : ds.fields_)
        types.push_back(f.type);
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // Walks all cells to check them but notes only where each row starts; the offsets of single
    // cells are worked out later in cell.
    for (std::uint32_t r = 0; r < records; ++r) {
        *out++ = static_cast<std::uint32_t>(pos);
        for (const FieldType type : types) {
            if (pos >= size)
                throw Error(badPacket());
            // Marker 0 is a null with nothing behind it, 1 is followed by the value, and anything
            // else means the packet is damaged.
            const unsigned char marker = u[pos++];
            if (marker == 0)
                continue;
            if (marker != 1)
                throw Error(badPacket());
            switch (type) {
            case FieldType::Integer:
            case FieldType::Float:
            case FieldType::DateTime:
                if (size - pos < 8)
                    throw Error(badPacket());
                pos += 8;
                break;
            case FieldType::Boolean:
                // The value byte has to be 0 or 1.
                if (pos >= size || u[pos] > 1)
                    throw Error(badPacket());
                pos += 1;
                break;
            case FieldType::Text:
            case FieldType::Bytes: {
                if (size - pos < 4)
                    throw Error(badPacket());
                // The length counts bytes and is compared with what is left before pos moves on.
                const std::uint32_t n = get32(p + pos);
                pos += 4;
                if (size - pos < n)
                    throw Error(badPacket());
                pos += n;
                break;
            }
            }
        }
    }
    // Bytes left over mean that the counts and the contents disagree.
    if (pos != size)
        throw Error(badPacket());
    ds.records_ = static_cast<int>(records);
    // The row offsets count from the start of these bytes, so packet_ and rows_ belong together
    // and must not be changed separately.
    ds.packet_ = packet;
    return ds;
}

Dataset Dataset::fromValue(const QVariant& data)
{
    // An answer without data becomes a default Dataset instead of an error; a value that is
    // neither empty nor a byte array is refused below.
    if (!data.isValid() || data.isNull())
        return Dataset();
    if (data.typeId() == QMetaType::QByteArray)
        return fromPacket(data.toByteArray());
    throw Error(QStringLiteral("应答数据不是数据集"));
}

int Dataset::fieldIndex(const QString& name) const
{
    // Case is ignored, and of several fields with the same name the first is found.
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

int Dataset::indexOf(const QString& name) const
{
    const int i = fieldIndex(name);
    // fieldIndex lets a caller ask for an optional field; here a missing one is an error.
    if (i < 0)
        throw Error(QStringLiteral("字段 '%1' 不存在").arg(name));
    return i;
}

const char* Dataset::cell(int field) const
{
    if (field < 0 || field >= fieldCount())
        throw Error(QStringLiteral("字段序号 %1 超出范围").arg(field));
    if (eof())
        throw Error(QStringLiteral("数据集没有当前记录"));
    // Cells vary in length, so one is found by walking its row from the start. The offsets are
    // kept until row_ changes, which makes further reads of the same row direct lookups. Const
    // reads fill this cache too, so two threads must not read one Dataset at the same time.
    if (cachedRow_ != row_) {
        // The packet was checked when it was loaded, so the walk needs no bounds checks.
        const char* p = packet_.constData();
        std::size_t pos = rows_[static_cast<std::size_t>(row_)];
        cells_.resize(fields_.size());
        for (std::size_t f = 0; f < fields_.size(); ++f) {
            // Points at the marker byte, not the value. A row at 100 with an integer, a null text
            // and a boolean gives 100, 109 and 110: marker plus eight bytes, then a marker alone.
            cells_[f] = static_cast<std::uint32_t>(pos);
            if (p[pos++] == 0)
                continue;
            // The sizes must stay equal to those in fromPacket; a new type has to be added to
            // both.
            switch (fields_[f].type) {
            case FieldType::Integer:
            case FieldType::Float:
            case FieldType::DateTime:
                pos += 8;
                break;
            case FieldType::Boolean:
                pos += 1;
                break;
            case FieldType::Text:
            case FieldType::Bytes:
                pos += 4 + get32(p + pos);
                break;
            }
        }
        cachedRow_ = row_;
    }
    return packet_.constData() + cells_[static_cast<std::size_t>(field)];
}

bool Dataset::isNull(int field) const
{
    return *cell(field) == 0;
}

QVariant Dataset::value(int field) const
{
    const char* c = cell(field);
    if (*c == 0)
        return QVariant();
    // Steps over the marker to the value; texts and bytes have their 4-byte length there, hence
    // the c + 4 below.
    ++c;
    switch (fields_[static_cast<std::size_t>(field)].type) {
    case FieldType::Integer:
        return QVariant(static_cast<qint64>(get64(c)));
    case FieldType::Float: {
        const std::int64_t bits = get64(c);
        double d;
        // The eight bytes are the bit pattern of the double, so they are copied and not converted.
        std::memcpy(&d, &bits, sizeof d);
        return QVariant(d);
    }
    case FieldType::Boolean:
        return QVariant(*c != 0);
    case FieldType::Text:
        return QVariant(QString::fromUtf8(c + 4, static_cast<qsizetype>(get32(c))));
    case FieldType::DateTime:
        return QVariant(fromWallMs(get64(c)));
    case FieldType::Bytes:
        return QVariant(QByteArray(c + 4, static_cast<qsizetype>(get32(c))));
    }
    return QVariant();
}

QString Dataset::asText(int field) const
{
    const QVariant v = value(field);
    // A null gives a null string; callers that must tell it from an empty text use isNull.
    if (v.isNull())
        return QString();
    switch (fields_[static_cast<std::size_t>(field)].type) {
    case FieldType::Boolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::DateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case FieldType::Float:
        // Fifteen digits keep binary rounding out of the text: 0.1 stays "0.1", where 17 digits
        // would show 0.10000000000000001.
        return QString::number(v.toDouble(), 'g', 15);
    case FieldType::Bytes:
        return QString::fromUtf8(v.toByteArray());
    default:
        return v.toString();
    }
}

qint64 Dataset::asInteger(int field) const
{
    const QVariant v = value(field);
    // Only a null turns into 0; a text that is no number throws below.
    if (v.isNull())
        return 0;
    switch (fields_[static_cast<std::size_t>(field)].type) {
    case FieldType::Integer:
        return v.toLongLong();
    case FieldType::Boolean:
        return v.toBool() ? 1 : 0;
    case FieldType::Float: {
        const double d = v.toDouble();
        // Keeps the value inside the range of qint64 before rounding: 2.6 gives 3. A NaN fails
        // both comparisons and ends in the error.
        if (d >= -9.2e18 && d <= 9.2e18)
            return qRound64(d);
        break;
    }
    case FieldType::Text: {
        bool ok = false;
        // " 42 " is read as 42, while "4.5" and an empty text are refused.
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        break;
    }
    default:
        break;
    }
    throw Error(QStringLiteral("字段 '%1' 的值 \"%2\" 不是整数").arg(fields_[static_cast<std::size_t>(field)].name, asText(field)));
}

bool Dataset::asBoolean(int field) const
{
    const QVariant v = value(field);
    if (v.isNull())
        return false;
    switch (fields_[static_cast<std::size_t>(field)].type) {
    case FieldType::Boolean:
        return v.toBool();
    case FieldType::Integer:
        return v.toLongLong() != 0;
    case FieldType::Float:
        return v.toDouble() != 0;
    case FieldType::Text: {
        const QString t = v.toString().trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1"))
            return true;
        // An empty text counts as false here, although asInteger and asFloat refuse one.
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0") || t.isEmpty())
            return false;
        break;
    }
    default:
        break;
    }
    throw Error(QStringLiteral("字段 '%1' 的值 \"%2\" 不是布尔值").arg(fields_[static_cast<std::size_t>(field)].name, asText(field)));
}

double Dataset::asFloat(int field) const
{
    const QVariant v = value(field);
    if (v.isNull())
        return 0;
    switch (fields_[static_cast<std::size_t>(field)].type) {
    case FieldType::Integer:
    case FieldType::Float:
    case FieldType::Boolean:
        return v.toDouble();
    case FieldType::Text: {
        bool ok = false;
        // Trimmed as in asInteger, but decimals and exponents are accepted: "1.5e3" gives 1500.
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
        break;
    }
    default:
        break;
    }
    throw Error(QStringLiteral("字段 '%1' 的值 \"%2\" 不是数字").arg(fields_[static_cast<std::size_t>(field)].name, asText(field)));
}

QDateTime Dataset::asDateTime(int field) const
{
    const QVariant v = value(field);
    if (v.isNull())
        return {};
    switch (fields_[static_cast<std::size_t>(field)].type) {
    case FieldType::DateTime:
        return v.toDateTime();
    case FieldType::Text: {
        // Accepts the formats of parseDateTimeText; an empty text matches none and throws.
        const QDateTime d = parseDateTimeText(v.toString());
        if (d.isValid())
            return d;
        break;
    }
    default:
        break;
    }
    throw Error(QStringLiteral("字段 '%1' 的值 \"%2\" 不是日期时间").arg(fields_[static_cast<std::size_t>(field)].name, asText(field)));
}

QByteArray Dataset::asBytes(int field) const
{
    const QVariant v = value(field);
    if (v.isNull())
        return {};
    if (fields_[static_cast<std::size_t>(field)].type == FieldType::Bytes)
        return v.toByteArray();
    // Other types give the UTF-8 bytes of their text form, so an integer 42 yields the two bytes
    // "42".
    return asText(field).toUtf8();
}

// ---------------------------------------------------------------- writer

DatasetWriter::DatasetWriter(std::vector<FieldDef> fields)
    : fields_(std::move(fields))
{
    if (fields_.size() > MaxFields)
        throw Error(QStringLiteral("字段太多"));
}

// Takes one cell at a time, row by row in field order; column_ remembers whose turn it is. A
// refused value throws before anything is appended, so the writer still waits for the same column.
void DatasetWriter::add(const QVariant& value)
{
    if (fields_.empty())
        throw Error(QStringLiteral("数据集没有字段"));
    const FieldDef& f = fields_[column_];
    // A null is the marker alone, whatever the type of the field.
    if (!value.isValid() || value.isNull()) {
        body_.append(char(0));
    } else {
        const QString bad = QStringLiteral("字段 '%1' 的值 \"%2\" 无法写入").arg(f.name, value.toString());
        switch (f.type) {
        case FieldType::Integer: {
            bool ok = false;
            // Texts are trimmed first, as asInteger does when reading.
            const qint64 n = value.typeId() == QMetaType::QString ? value.toString().trimmed().toLongLong(&ok)
                                                                  : value.toLongLong(&ok);
            if (!ok)
                throw Error(bad);
            body_.append(char(1));
            put64(body_, static_cast<std::uint64_t>(n));
            break;
        }
        case FieldType::Float: {
            bool ok = false;
            const double d = value.toDouble(&ok);
            if (!ok)
                throw Error(bad);
            std::uint64_t bits;
            // Stores the bit pattern, which value copies back without loss.
            std::memcpy(&bits, &d, sizeof bits);
            body_.append(char(1));
            put64(body_, bits);
            break;
        }
        case FieldType::Boolean: {
            bool b;
            // Only texts are checked against the four accepted words; an empty one is refused,
            // while other types go through toBool.
            if (value.typeId() == QMetaType::QString) {
                const QString t = value.toString().trimmed();
                if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1"))
                    b = true;
                else if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0"))
                    b = false;
                else
                    throw Error(bad);
            } else {
                b = value.toBool();
            }
            body_.append(char(1)).append(char(b ? 1 : 0));
            break;
        }
        case FieldType::DateTime: {
            QDateTime d = value.typeId() == QMetaType::QString ? parseDateTimeText(value.toString()) : value.toDateTime();
            if (!d.isValid())
                throw Error(bad);
            body_.append(char(1));
            // The clock time is written and the time zone of the value is dropped.
            put64(body_, static_cast<std::uint64_t>(toWallMs(d)));
            break;
        }
        case FieldType::Text: {
            const QByteArray u = value.toString().toUtf8();
            body_.append(char(1));
            // The length is that of the UTF-8 bytes, not of the characters: "模版" is written with
            // length 6.
            put32(body_, static_cast<std::uint32_t>(u.size()));
            body_.append(u);
            break;
        }
        case FieldType::Bytes: {
            const QByteArray u = value.toByteArray();
            body_.append(char(1));
            put32(body_, static_cast<std::uint32_t>(u.size()));
            body_.append(u);
            break;
        }
        }
    }
    // With three fields the third call sets column_ back to 0 and counts a record; a null counts
    // as a cell too.
    if (++column_ == fields_.size()) {
        column_ = 0;
        ++records_;
    }
}

QByteArray DatasetWriter::take()
{
    // A record cut short would leave fewer cells than the header announces, and fromPacket would
    // refuse the packet.
    if (column_ != 0)
        throw Error(QStringLiteral("数据集的最后一条记录不完整"));
    QByteArray head(Magic, 4);
    put16(head, static_cast<std::uint16_t>(fields_.size()));
    for (const FieldDef& f : fields_) {
        QByteArray name = f.name.toUtf8();
        // The length has only 16 bits in the packet, so a longer name is cut to what it can
        // express.
        if (name.size() > 0xFFFF)
            name.truncate(0xFFFF);
        head.append(char(static_cast<std::uint8_t>(f.type)));
        put16(head, static_cast<std::uint16_t>(name.size()));
        head.append(name);
    }
    put32(head, records_);
    head.append(body_);
    // Emptied so that the same writer can start another packet with the same fields; column_ is
    // already 0 here.
    body_.clear();
    records_ = 0;
    return head;
}

QByteArray SingleValuePacket(const QString& name, FieldType type, const QVariant& value)
{
    // One field and one record: an integer named "n" takes 6 bytes of start, 4 for the field, 4
    // for the record count and 9 for the cell, 23 in all.
    DatasetWriter w({{name, type}});
    w.add(value);
    return w.take();
}

} // namespace tulvex::server
