// The .xls reader: libgsf opens the compound-document container, and the
// BIFF8 records of its "Workbook" stream are read here.
#include "sheets/CellText.h"
#include "sheets/Limits.h"
#include "sheets/Sheet.h"

#include "common/Error.h"

#include <QFile>
#include <QHash>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace tulvex::sheets {

namespace {

QString Damaged(const QString& why)
{
    return QStringLiteral("Excel文件已损坏: %1").arg(why);
}

QString Truncated()
{
    return Damaged(QStringLiteral("记录被截断"));
}

// ---------------------------------------------------------------- container

struct GObjectUnref {
    void operator()(void* p) const
    {
        if (p)
            g_object_unref(p);
    }
};
// Owns one GObject reference and gives it up at the end of the scope, so the many throws in this
// reader do not leak libgsf objects.
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

void InitGsf()
{
    // Guards the library's set-up, so that concurrent first calls of the two public functions run
    // it once.
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

// Copies the whole "Workbook" stream into memory, so the record code below can work with plain
// pointers and offsets. The caller keeps ownership of input.
QByteArray WorkbookStream(GsfInput* input)
{
    GError* error = nullptr;
    GPtr<GsfInfile> ole(gsf_infile_msole_new(input, &error));
    if (!ole) {
        // The message belongs to the GError, so it is copied before the error is freed.
        const QString why = error ? QString::fromUtf8(error->message) : QString();
        if (error)
            g_error_free(error);
        throw Error(Damaged(QStringLiteral("复合文档无法打开 %1").arg(why)));
    }
    GPtr<GsfInput> stream(gsf_infile_child_by_name(ole.get(), "Workbook"));
    if (!stream) {
        // A "Book" stream marks a workbook from before Excel 97, which gets a message of its own
        // instead of "no workbook found".
        if (GPtr<GsfInput> old(gsf_infile_child_by_name(ole.get(), "Book")); old)
            throw Error(QStringLiteral("只支持 Excel 97-2003 及以后的格式, 这是更早版本的Excel文件"));
        throw Error(QStringLiteral("不是Excel工作簿: 复合文档中没有 Workbook 流"));
    }
    const gsf_off_t size = gsf_input_size(stream.get());
    // Checked before the buffer is allocated, since the size comes from the file.
    if (size < 0 || static_cast<std::uint64_t>(size) > PartLimitBytes)
        throw Error(TooLargeText(QStringLiteral("Workbook")));
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    constexpr gsf_off_t Chunk = 1 << 20;
    // Each piece of up to 1 MiB is read straight to its final place; a stream of 2.5 MiB takes
    // reads of 1, 1 and 0.5 MiB. A null result means the read failed.
    for (gsf_off_t done = 0; done < size;) {
        const gsf_off_t n = std::min(Chunk, size - done);
        if (!gsf_input_read(stream.get(), static_cast<size_t>(n), reinterpret_cast<guint8*>(bytes.data() + done)))
            throw Error(Damaged(QStringLiteral("Workbook 流无法完整读取")));
        done += n;
    }
    return bytes;
}

// ---------------------------------------------------------------- records

quint16 U16(const uchar* p)
{
    // Numbers in the stream are little-endian: the bytes 34 12 give 0x1234. None of these three
    // helpers checks bounds; callers do that first, mostly with Need().
    return static_cast<quint16>(p[0] | (p[1] << 8));
}
quint32 U32(const uchar* p)
{
    return static_cast<quint32>(p[0]) | (static_cast<quint32>(p[1]) << 8) | (static_cast<quint32>(p[2]) << 16) |
           (static_cast<quint32>(p[3]) << 24);
}
double F64(const uchar* p)
{
    // Gathers the eight bytes from the highest down, so the result does not depend on the
    // machine's byte order, then copies the bits into a double.
    quint64 bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

enum : quint16 {
    RecFormula = 0x0006,
    RecEof = 0x000A,
    RecFilepass = 0x002F,
    RecDatemode = 0x0022,
    RecContinue = 0x003C,
    RecWindow1 = 0x003D,
    RecBoundsheet = 0x0085,
    RecMulRk = 0x00BD,
    RecRString = 0x00D6,
    RecXf = 0x00E0,
    RecMergedCells = 0x00E5,
    RecSst = 0x00FC,
    RecLabelSst = 0x00FD,
    RecNumber = 0x0203,
    RecLabel = 0x0204,
    RecBoolErr = 0x0205,
    RecString = 0x0207,
    RecRk = 0x027E,
    RecFormat = 0x041E,
    RecBof = 0x0809,
};

// A view of one record. data points into the stream's buffer, so a Record must not outlive that
// buffer.
struct Record {
    quint16 id = 0;
    const uchar* data = nullptr;
    quint32 size = 0;
    qsizetype offset = 0;   // of the record header in the stream
};

// Walks the stream record by record: a header of two 16-bit numbers, id and body size, then the
// body. It keeps a pointer to the stream's bytes, so the QByteArray has to stay alive and
// unchanged.
class RecordReader {
public:
    explicit RecordReader(const QByteArray& stream, qsizetype from = 0)
        : base_(reinterpret_cast<const uchar*>(stream.constData())), size_(stream.size()), pos_(from) {}
    bool next(Record& r)
    {
        // Fewer than four bytes left count as the end, not as an error; callers that still expect
        // an EOF record report the truncation themselves.
        if (pos_ + 4 > size_)
            return false;
        r.offset = pos_;
        r.id = U16(base_ + pos_);
        r.size = U16(base_ + pos_ + 2);
        // A body reaching past the end throws here, so whoever gets a Record may read all of its
        // size bytes.
        if (pos_ + 4 + r.size > size_)
            throw Error(Truncated());
        r.data = base_ + pos_ + 4;
        pos_ += 4 + r.size;
        return true;
    }
    // The next record's id without reading it; 0 at the end.
    quint16 peek() const { return pos_ + 4 <= size_ ? U16(base_ + pos_) : 0; }

private:
    const uchar* base_;
    qsizetype size_;
    qsizetype pos_;
};

// A record with its CONTINUE records, read as one run of bytes in which
// character arrays split at a record boundary carry a new option byte.
class Segments {
public:
    // Keeps the pointer only; the bytes still belong to the stream.
    void add(const uchar* data, quint32 size) { parts_.push_back({data, size}); }
    // Call it right after reading the parent record, while its CONTINUE records are next. It
    // leaves the reader at the first record of another kind.
    void collectContinues(RecordReader& records)
    {
        Record r;
        while (records.peek() == RecContinue && records.next(r))
            add(r.data, r.size);
    }
    quint8 u8()
    {
        // A number may be split between two records; unlike a character array it goes on without
        // an option byte, so moving to the next part is enough.
        settle();
        if (atEnd())
            throw Error(Truncated());
        return parts_[part_].first[offset_++];
    }
    quint16 u16()
    {
        // Two statements, because the low byte has to be read first and the operands of | have no
        // fixed order.
        const quint8 lo = u8();
        return static_cast<quint16>(lo | (u8() << 8));
    }
    quint32 u32()
    {
        const quint16 lo = u16();
        return lo | (static_cast<quint32>(u16()) << 16);
    }
    void skip(quint64 n)
    {
        // Passes over record boundaries like u8(), taking what is left of each part. A length
        // beyond the data ends in an exception.
        while (n > 0) {
            settle();
            if (atEnd())
                throw Error(Truncated());
            const quint64 here = std::min<quint64>(n, parts_[part_].second - offset_);
            offset_ += static_cast<quint32>(here);
            n -= here;
        }
    }
    // `count` characters, compressed (one byte each) or not as the option byte says.
    QString chars(quint32 count, bool wide)
    {
        QString out;
        while (count > 0) {
            // Boundaries are handled here and not by settle(), which would take the option byte
            // for text. With 5 narrow characters due and 3 bytes left, 3 are read; if the next
            // part starts with option byte 1, the other 2 are read as wide ones from 4 bytes. When
            // the count reaches 0 exactly at a boundary, the loop ends and the next part is left
            // untouched.
            if (part_ < parts_.size() && offset_ == parts_[part_].second) {
                // the array goes on in the next record, which starts with a new option byte
                ++part_;
                offset_ = 0;
                if (atEnd() || parts_[part_].second == 0)   // no room for the option byte
                    throw Error(Truncated());
                wide = (parts_[part_].first[offset_++] & 1) != 0;
                continue;
            }
            if (atEnd())
                throw Error(Truncated());
            const uchar* p = parts_[part_].first + offset_;
            const quint32 left = parts_[part_].second - offset_;
            // Takes as many characters as this part holds in full, at two bytes each when wide.
            const quint32 n = std::min(count, wide ? left / 2 : left);
            if (n == 0)
                throw Error(Truncated());   // half a wide character before the boundary
            if (wide) {
                const qsizetype start = out.size();
                out.resize(start + n);
                for (quint32 i = 0; i < n; ++i)
                    out[start + i] = QChar(U16(p + 2 * i));
                offset_ += 2 * n;
            } else {
                out += QString::fromLatin1(reinterpret_cast<const char*>(p), n);
                offset_ += n;
            }
            count -= n;
        }
        return out;
    }
    // XLUnicodeRichExtendedString (SST items, STRING results with CONTINUE).
    QString richString()
    {
        // The order of these reads is the layout of the string: count, option byte, the optional
        // run count and extra size, the characters, then the run data and extra data. The optional
        // numbers have to be read before the characters to know how much follows them.
        const quint16 count = u16();
        const quint8 flags = u8();
        const quint16 runs = (flags & 0x08) ? u16() : 0;
        const quint32 ext = (flags & 0x04) ? u32() : 0;
        QString text = chars(count, (flags & 0x01) != 0);
        // Formatting runs take 4 bytes each, so 2 runs skip 8. They are not used, but passing over
        // them puts the reader at the start of the next string.
        skip(4ull * runs);
        skip(ext);   // phonetic data, left out
        return text;
    }

private:
    bool atEnd() const { return part_ >= parts_.size(); }
    void settle()
    {
        // A loop, since a part may be empty and the one after it has to be tried as well.
        while (part_ < parts_.size() && offset_ == parts_[part_].second) {
            ++part_;
            offset_ = 0;
        }
    }
    std::vector<std::pair<const uchar*, quint32>> parts_;
    std::size_t part_ = 0;
    quint32 offset_ = 0;
};

// XLUnicodeString inside one record (LABEL, FORMAT): 16-bit count, option byte, characters.
QString RecordString(const Record& r, quint32 at, bool shortCount = false)
{
    // Only this record is added, so a text that runs past its end throws instead of going on
    // elsewhere.
    Segments s;
    // Without this test r.size - at would wrap round to a huge unsigned size.
    if (at > r.size)
        throw Error(Truncated());
    s.add(r.data + at, r.size - at);
    const quint16 count = shortCount ? s.u8() : s.u16();
    const quint8 flags = s.u8();
    return s.chars(count, (flags & 0x01) != 0);
}

// Unpacks a 32-bit RK number: bit 1 tells a 30-bit integer from the upper 30 bits of a double, and
// bit 0 asks for division by 100. 0x134B has both bits set: 0x134B >> 2 is 1234, giving 12.34.
// 0x3FF00000 has neither and is the double 1.0.
double RkValue(quint32 rk)
{
    double v;
    if (rk & 0x02) {
        // Shifted as a signed number to keep the sign: 0xFFFFFFFE gives -1.
        v = static_cast<double>(static_cast<qint32>(rk) >> 2);
    } else {
        const quint64 bits = static_cast<quint64>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 0x01) ? v / 100.0 : v;
}

// To be called before fixed offsets of a record are read, as U16(), U32() and F64() take bare
// pointers.
void Need(const Record& r, quint32 size)
{
    if (r.size < size)
        throw Error(Truncated());
}

// ---------------------------------------------------------------- workbook

struct BoundSheet {
    // Offset in the Workbook stream at which the sheet's own BOF record starts.
    quint32 position;
    quint8 type;
    QString name;
};

// What a cell needs from its XF record. The default, format 0, is the text ReadWorkbook() adds
// before all others, so that a cell with an unknown XF number still has a valid format.
struct Style {
    std::uint32_t format = 0;
    bool date = false;
};

// What the workbook's leading records say about all sheets. The strings are moved into the Sheet
// before any cell is read; styles and date1904 are still needed by SheetReader.
struct Globals {
    std::vector<QString> strings;
    std::vector<BoundSheet> sheets;
    std::vector<Style> styles;
    bool date1904 = false;
    int activeTab = 0;
};

// Each substream starts with a BOF record. The version is tested before the type, so an older file
// is reported as unsupported and not as damaged.
void CheckBof(const Record& r, quint16 expectedType)
{
    if (r.id != RecBof)
        throw Error(Damaged(QStringLiteral("缺少 BOF 记录")));
    Need(r, 4);
    if (U16(r.data) != 0x0600)
        throw Error(QStringLiteral("只支持 Excel 97-2003 及以后的格式 (BIFF8)"));
    if (U16(r.data + 2) != expectedType)
        throw Error(Damaged(QStringLiteral("子流类型不符")));
}

// Reads the first substream up to its EOF record. FORMAT and XF records are only collected in the
// loop and joined after it, so their order in the file does not matter.
Globals ReadGlobals(const QByteArray& stream, Sheet& sheet)
{
    Globals g;
    RecordReader records(stream);
    Record r;
    if (!records.next(r))
        throw Error(Damaged(QStringLiteral("Workbook 流为空")));
    CheckBof(r, 0x0005);
    QHash<int, QString> formats;
    std::vector<int> xfFormats;
    bool ended = false;
    while (!ended && records.next(r)) {
        switch (r.id) {
        case RecEof:
            ended = true;
            break;
        case RecFilepass:
            // What follows in an encrypted workbook would be read as nonsense, so reading stops
            // here.
            throw Error(QStringLiteral("Excel文件已加密, 无法读取"));
        case RecDatemode:
            Need(r, 2);
            g.date1904 = U16(r.data) != 0;
            break;
        case RecWindow1:
            Need(r, 12);
            g.activeTab = U16(r.data + 10);
            break;
        case RecBoundsheet:
            Need(r, 8);
            // Position in bytes 0 to 3, type in byte 5, and from byte 6 the name with a one-byte
            // count, hence the true.
            g.sheets.push_back({U32(r.data), r.data[5], RecordString(r, 6, true)});
            break;
        case RecFormat:
            Need(r, 2);
            formats.insert(U16(r.data), RecordString(r, 2));
            break;
        case RecXf:
            Need(r, 4);
            // Cells refer to an XF record by its position among the XF records, so each one is
            // kept, in file order.
            xfFormats.push_back(U16(r.data + 2));
            break;
        case RecSst: {
            Segments s;
            Need(r, 8);
            // The strings start after two 32-bit counts; the second one, at byte 4, is the number
            // of strings stored here.
            s.add(r.data + 8, r.size - 8);
            // Has to come before the strings are read, as a long table goes on through CONTINUE
            // records.
            s.collectContinues(records);
            const quint32 unique = U32(r.data + 4);
            // the count is the file's word: strings are added as they are read, never reserved ahead
            for (quint32 i = 0; i < unique; ++i)
                g.strings.push_back(s.richString());
            break;
        }
        default:
            break;
        }
    }
    if (!ended)
        throw Error(Truncated());
    g.styles.reserve(xfFormats.size());
    // styles[i] must match XF record i, so every id adds exactly one style, even when formats
    // repeat.
    for (const int id : xfFormats) {
        const auto f = formats.constFind(id);
        // Built-in formats may have no FORMAT record; the stored text is then empty and the id
        // alone has to tell the format.
        const QString stored = f == formats.constEnd() ? QString() : *f;
        g.styles.push_back({sheet.addFormat(LocalFormatText(id, stored)), IsDateFormat(id, stored)});
    }
    return g;
}

// Turns the records of one worksheet into cells of sheet_. Both members are references, so the
// Globals and the Sheet have to outlive the reader, and the shared strings must be in the sheet
// already.
class SheetReader {
public:
    SheetReader(const Globals& g, Sheet& sheet) : g_(g), sheet_(sheet) {}

    void read(const QByteArray& stream, quint32 position)
    {
        if (position >= static_cast<quint32>(stream.size()))
            throw Error(Damaged(QStringLiteral("工作表位置超出文件")));
        RecordReader records(stream, position);
        Record r;
        if (!records.next(r))
            throw Error(Truncated());
        CheckBof(r, 0x0010);
        int depth = 1;   // charts embedded in the sheet bring BOF/EOF pairs of their own
        // Ends at the EOF record that matches the sheet's own BOF, so the sheets stored after it
        // are not read. An embedded chart takes depth from 1 to 2 and back to 1.
        while (depth > 0) {
            if (!records.next(r))
                throw Error(Truncated());
            if (r.id == RecBof) {
                ++depth;
                continue;
            }
            if (r.id == RecEof) {
                --depth;
                continue;
            }
            // Records of an embedded chart can have the same ids as cell records; at a deeper
            // level they must not become cells.
            if (depth == 1)
                record(r, records);
        }
    }

private:
    Style style(quint16 xf) const { return xf < g_.styles.size() ? g_.styles[xf] : Style{}; }

    // Stores a number as the text to be shown; the style tells whether it is formatted as a date,
    // and date1904 which day the count starts from.
    void number(quint16 row, quint16 col, quint16 xf, double v)
    {
        const Style s = style(xf);
        std::string text;
        AppendCellNumberText(v, s.date, g_.date1904, text);
        // Rows and columns count from 0 in the file and from 1 in Sheet. Widening before the
        // addition lets row 65535 become 65536 instead of 0.
        sheet_.addLatin1(std::uint32_t(row) + 1, std::uint32_t(col) + 1, s.format, CellKind::Number, text);
    }
    void add(quint16 row, quint16 col, std::uint32_t format, CellKind kind, QString value)
    {
        sheet_.add(std::uint32_t(row) + 1, std::uint32_t(col) + 1, format, kind, std::move(value));
    }

    // Handles one record of the sheet itself. The reader is passed along because the text result
    // of a formula stands in later records.
    void record(const Record& r, RecordReader& records)
    {
        switch (r.id) {
        case RecNumber:
            Need(r, 14);
            number(U16(r.data), U16(r.data + 2), U16(r.data + 4), F64(r.data + 6));
            break;
        case RecRk:
            Need(r, 10);
            number(U16(r.data), U16(r.data + 2), U16(r.data + 4), RkValue(U32(r.data + 6)));
            break;
        case RecMulRk: {
            Need(r, 6);
            const quint16 row = U16(r.data);
            const quint16 first = U16(r.data + 2);
            // A row of number cells: 4 bytes for row and first column, 6 for each cell (XF number
            // and RK value), 2 for the last column. A size of 18 gives (18 - 6) / 6 = 2 cells; the
            // last column itself is not needed.
            const quint32 cells = (r.size - 6) / 6;
            for (quint32 i = 0; i < cells; ++i) {
                const uchar* p = r.data + 4 + 6 * i;
                number(row, static_cast<quint16>(first + i), U16(p), RkValue(U32(p + 2)));
            }
            break;
        }
        case RecLabelSst: {
            Need(r, 10);
            const quint32 index = U32(r.data + 6);
            // Tested here as well as in addShared(), so that the message says the file is damaged.
            if (index >= sheet_.sharedTexts())
                throw Error(Damaged(QStringLiteral("单元格引用了不存在的共享字符串")));
            sheet_.addShared(std::uint32_t(U16(r.data)) + 1, std::uint32_t(U16(r.data + 2)) + 1,
                             style(U16(r.data + 4)).format, CellKind::Text, index);
            break;
        }
        case RecLabel:
        case RecRString:
            // Both kinds have the same start: row, column, XF number, then the text. Whatever an
            // RSTRING holds after its text is not read.
            Need(r, 6);
            add(U16(r.data), U16(r.data + 2), style(U16(r.data + 4)).format, CellKind::Text, RecordString(r, 6));
            break;
        case RecBoolErr: {
            Need(r, 8);
            const quint8 value = r.data[6];
            // Byte 7 says how to take byte 6: as an error code, or as a truth value.
            const bool error = r.data[7] != 0;
            add(U16(r.data), U16(r.data + 2), style(U16(r.data + 4)).format,
                error ? CellKind::Error : CellKind::Boolean,
                error ? ErrorCodeText(value) : (value ? QStringLiteral("True") : QStringLiteral("False")));
            break;
        }
        case RecFormula:
            formula(r, records);
            break;
        case RecMergedCells: {
            Need(r, 2);
            const quint16 count = U16(r.data);
            // The second test depends on the count, which can be read only after the first: 3
            // areas need 2 + 24 = 26 bytes.
            Need(r, 2 + 8u * count);
            for (quint16 i = 0; i < count; ++i) {
                const uchar* p = r.data + 2 + 8 * i;
                // The file gives first row, last row, first column and last column, the same order
                // as the fields of Area. The areas take effect in Sheet::finish(), so this record
                // may come before or after the cells it covers.
                sheet_.addMerge({std::uint32_t(U16(p)) + 1, std::uint32_t(U16(p + 2)) + 1,
                                 std::uint32_t(U16(p + 4)) + 1, std::uint32_t(U16(p + 6)) + 1});
            }
            break;
        }
        default:
            break;
        }
    }

    // Takes the result saved with the formula; nothing is calculated. The 8 bytes from offset 6
    // are a double, unless the upper two are 0xFFFF: then byte 0 gives the kind of result and byte
    // 2 its value.
    void formula(const Record& r, RecordReader& records)
    {
        Need(r, 14);
        const quint16 row = U16(r.data), col = U16(r.data + 2), xf = U16(r.data + 4);
        const uchar* v = r.data + 6;
        if (U16(v + 6) != 0xFFFF) {
            number(row, col, xf, F64(v));
            return;
        }
        const std::uint32_t format = style(xf).format;
        switch (v[0]) {
        case 0: {   // text: the STRING record after it (other records may come between)
            // shared-formula, array and table records may stand between them
            Record s;
            // Each of these records is read and dropped. Any other id ends the search and stays
            // unread for read(), so no cell is lost when the text is absent.
            while (records.peek() == 0x04BC || records.peek() == 0x0221 || records.peek() == 0x0236)
                records.next(s);
            if (records.peek() != RecString)
                return;   // no cached text: treated as empty
            records.next(s);
            Segments seg;
            seg.add(s.data, s.size);
            // A long result goes on in CONTINUE records, which RecordString() would not follow.
            seg.collectContinues(records);
            const quint16 count = seg.u16();
            const quint8 flags = seg.u8();
            add(row, col, format, CellKind::Text, seg.chars(count, (flags & 0x01) != 0));
            break;
        }
        case 1:
            add(row, col, format, CellKind::Boolean, v[2] ? QStringLiteral("True") : QStringLiteral("False"));
            break;
        case 2:
            add(row, col, format, CellKind::Error, ErrorCodeText(v[2]));
            break;
        default:   // 3: empty text
            break;
        }
    }

    const Globals& g_;
    Sheet& sheet_;
};

// Shared by both public functions. The order matters: format 0 first, then the globals, the shared
// strings before any cell, and finish() at the end.
Sheet ReadWorkbook(GsfInput* input)
{
    const QByteArray stream = WorkbookStream(input);
    Sheet sheet;
    sheet.addFormat(LocalFormatText(0, QString()));
    Globals g = ReadGlobals(stream, sheet);
    sheet.setSharedTexts(std::move(g.strings));
    if (g.sheets.empty())
        throw Error(Damaged(QStringLiteral("工作簿中没有工作表")));
    // An active tab beyond the list falls back to the first sheet: tab 7 of 3 sheets reads sheet
    // 0.
    const std::size_t active =
        g.activeTab >= 0 && static_cast<std::size_t>(g.activeTab) < g.sheets.size() ? std::size_t(g.activeTab) : 0;
    const BoundSheet& bs = g.sheets[active];
    // The active tab may also be a chart or macro sheet, which has no cell table to read.
    if (bs.type != 0)
        throw Error(QStringLiteral("活动工作表 %1 不是数据表").arg(bs.name));
    sheet.name = bs.name;
    SheetReader(g, sheet).read(stream, bs.position);
    sheet.finish();
    return sheet;
}

} // namespace

Sheet ReadXls(const QByteArray& bytes)
{
    InitGsf();
    // FALSE leaves the buffer with the caller, so bytes has to live as long as input; it does, as
    // the sheet is read before this function returns.
    GPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.constData()), bytes.size(), FALSE));
    if (!input)
        throw Error(Damaged(QStringLiteral("无法读取")));
    return ReadWorkbook(input.get());
}

Sheet ReadXlsFile(const QString& path)
{
    InitGsf();
    GError* error = nullptr;
    // libgsf takes a file name as bytes, so the path is encoded the way Qt does it for the local
    // file system.
    GPtr<GsfInput> input(gsf_input_stdio_new(QFile::encodeName(path).constData(), &error));
    if (!input) {
        const QString why = error ? QString::fromUtf8(error->message) : QString();
        if (error)
            g_error_free(error);
        throw Error(QStringLiteral("无法打开文件 %1: %2").arg(path, why));
    }
    return ReadWorkbook(input.get());
}

} // namespace tulvex::sheets
