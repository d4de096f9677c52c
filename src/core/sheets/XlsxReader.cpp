// The .xlsx reader: the zip container through libzip, every XML part streamed
// from a device that inflates as the parser asks, so no part is ever held
// whole in memory. The worksheet and the shared strings (nearly all of a
// workbook's bytes) go through our own scanner for sheet XML; the small parts,
// and a worksheet that is not UTF-8, through QXmlStreamReader.
#include "sheets/CellText.h"
#include "sheets/Limits.h"
#include "sheets/Sheet.h"
#include "sheets/XmlScan.h"

#include "common/Error.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QXmlStreamReader>

#include <zip.h>

#include <charconv>
#include <memory>
#include <optional>
#include <vector>

namespace tulvex::sheets {

namespace {

// Wraps a reason in the "damaged workbook" message. Callers throw it as Error; the refusals worded
// differently, such as an oversized part or an active tab that is not a worksheet, are built
// without it.
QString Damaged(const QString& why)
{
    return QStringLiteral("Excel文件已损坏: %1").arg(why);
}

struct ZipCloser {
    // zip_discard closes the archive without writing anything back, which suits archives opened
    // with ZIP_RDONLY. The unique_ptr does not call this for a null pointer.
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// One part of the package as a sequential device. Reading stops with an error
// when the part inflates past its declared size or past the part limit, or
// when the stored data is damaged.
class PartDevice : public QIODevice {
public:
    // Throws before the part is opened when it is missing, declares no size or is too large. A
    // throwing constructor runs no destructor, but file_ is still null at each throw here, so no
    // handle leaks.
    PartDevice(zip_t* zip, const QString& name) : name_(name)
    {
        const QByteArray n = name.toUtf8();
        zip_stat_t st;
        zip_stat_init(&st);
        // The name is matched without regard to case, because relationship targets and stored
        // entry names can differ in it. The entry is then opened by the index found here, so the
        // size that was checked and the data that is read belong to the same entry.
        if (zip_stat(zip, n.constData(), ZIP_FL_NOCASE, &st) != 0)
            throw Error(Damaged(QStringLiteral("缺少部件 %1").arg(name)));
        // Both end checks in readData compare against the declared size, so a part without one is
        // refused.
        if ((st.valid & ZIP_STAT_SIZE) == 0)
            throw Error(Damaged(QStringLiteral("部件 %1 没有声明大小").arg(name)));
        if (st.size > PartLimitBytes)
            throw Error(TooLargeText(name));
        declared_ = st.size;
        file_ = zip_fopen_index(zip, st.index, 0);
        if (!file_)
            throw Error(Damaged(QStringLiteral("无法读取部件 %1: %2").arg(name, QString::fromUtf8(zip_strerror(zip)))));
        open(QIODevice::ReadOnly);
    }
    ~PartDevice() override
    {
        if (file_)
            zip_fclose(file_);
    }
    // Makes QIODevice treat the part as a plain stream without seeking. A second pass over a part
    // therefore needs a new PartDevice, which is what the fallbacks to QXmlStreamReader create.
    bool isSequential() const override { return true; }
    // The part's size as the package declares it (reading stops beyond it).
    std::uint64_t declaredSize() const { return declared_; }
    // The reason reading stopped early, empty when it did not.
    const QString& failure() const { return failure_; }

protected:
    // Hands out the next inflated bytes. End of data and failure both return -1, so a consumer
    // that reached the end must still look at failure() to learn whether the part was complete.
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Both states are final: once reading has ended or failed, the zip handle is not read
        // again and the first failure text stays.
        if (!failure_.isEmpty() || ended_)
            return -1;
        if (maxSize <= 0)
            return 0;
        const zip_int64_t n = zip_fread(file_, data, static_cast<zip_uint64_t>(maxSize));
        if (n < 0) {
            failure_ = Damaged(QStringLiteral("部件 %1 数据有误: %2")
                                   .arg(name_, QString::fromUtf8(zip_file_strerror(file_))));
            return -1;
        }
        if (n == 0) {
            ended_ = true;
            // A clean end from libzip is not enough. With 1000 bytes declared and 900 delivered,
            // the end is turned into a "truncated" failure instead of passing a shortened part as
            // whole.
            if (read_ != declared_)
                failure_ = Damaged(QStringLiteral("部件 %1 被截断").arg(name_));
            return -1;
        }
        read_ += static_cast<zip_uint64_t>(n);
        // The chunk that crosses the declared size is dropped whole, since -1 is returned instead
        // of n. With 1000 declared, 900 read and 200 more arriving, read_ becomes 1100 and the
        // last 200 bytes do not reach the parser.
        if (read_ > declared_) {
            failure_ = Damaged(QStringLiteral("部件 %1 超出声明的大小").arg(name_));
            return -1;
        }
        if (read_ > PartLimitBytes) {
            failure_ = TooLargeText(name_);
            return -1;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QString name_;
    zip_file_t* file_ = nullptr;
    zip_uint64_t declared_ = 0;
    // Inflated bytes received so far. They are compared with declared_ after each chunk and once
    // more at the end.
    zip_uint64_t read_ = 0;
    bool ended_ = false;
    // Doubles as the error flag: empty means no failure, so each failure has to set a text that is
    // not empty.
    QString failure_;
};

// A part parsed as XML; `done()` throws the reason when the part or the XML was bad.
class Part {
public:
    Part(zip_t* zip, const QString& name) : device_(zip, name), xml_(&device_), name_(name) {}
    QXmlStreamReader& xml() { return xml_; }
    // The device is asked first because a read that stops early also makes the parser complain of
    // a premature end, and the device's reason is the real cause. Call this after the read loop; a
    // loop on atEnd() leaves quietly on an error as well.
    void done()
    {
        if (!device_.failure().isEmpty())
            throw Error(device_.failure());
        if (xml_.hasError())
            throw Error(Damaged(QStringLiteral("部件 %1 第 %2 行: %3")
                                    .arg(name_)
                                    .arg(xml_.lineNumber())
                                    .arg(xml_.errorString())));
    }
    // Reads to the end of the document (after the caller's loop stopped early).
    void finish()
    {
        while (!xml_.atEnd())
            xml_.readNext();
        done();
    }

private:
    // Declared before xml_, which is built with a pointer to it. Members are built in this order
    // and destroyed in reverse, so the parser does not outlive its device.
    PartDevice device_;
    QXmlStreamReader xml_;
    QString name_;
};

bool Is(QStringView name, const char16_t* what)
{
    return name == QStringView(what);
}

// The element name without its prefix ("x:c" → "c"), also in the parts read
// without namespace processing (the worksheet and the shared strings: most of
// a workbook's bytes, read faster so).
QStringView LocalName(const QXmlStreamReader& xml)
{
    const QStringView q = xml.qualifiedName();
    const qsizetype colon = q.indexOf(QLatin1Char(':'));
    return colon < 0 ? q : q.mid(colon + 1);
}

// The attribute `local` of the current element whatever its prefix.
QStringView PrefixedAttribute(const QXmlStreamReader& xml, QStringView local)
{
    for (const QXmlStreamAttribute& a : xml.attributes())
        if (a.name() == local && !a.prefix().isEmpty())
            return a.value();
    return {};
}

// "xl/worksheets/sheet1.xml" from the folder of the part that names it and the target.
QString ResolveTarget(const QString& base, const QString& target)
{
    QStringList parts;
    if (!target.startsWith(QLatin1Char('/')))
        parts = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& p : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // A ".." at the root is ignored, since removeLast() on an empty list is not allowed.
        if (p == QLatin1String(".."))
            parts.isEmpty() ? void() : parts.removeLast();
        else if (p != QLatin1String("."))
            parts.append(p);
    }
    return parts.join(QLatin1Char('/'));
}

// "xl/workbook.xml" gives "xl"; a part at the package root gives an empty string, which
// ResolveTarget and RelsOf both read as the root.
QString FolderOf(const QString& part)
{
    const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash);
}

struct Relationship {
    QString type;
    QString target;
};

// Maps each relationship id to its type and its target, already resolved against baseFolder, so
// callers can open the target directly. When an id occurs twice, the later entry replaces the
// earlier one.
QHash<QString, Relationship> ReadRelationships(zip_t* zip, const QString& relsPart, const QString& baseFolder)
{
    QHash<QString, Relationship> rels;
    Part part(zip, relsPart);
    QXmlStreamReader& xml = part.xml();
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && Is(LocalName(xml), u"Relationship")) {
            const auto a = xml.attributes();
            // An external target is an address outside the package, so resolving it as a part name
            // would make no sense.
            if (a.value(QLatin1StringView("TargetMode")) == u"External")
                continue;
            rels.insert(a.value(QLatin1StringView("Id")).toString(),
                        {a.value(QLatin1StringView("Type")).toString(), ResolveTarget(baseFolder, a.value(QLatin1StringView("Target")).toString())});
        }
    }
    part.done();
    return rels;
}

// Compares just the last segment of the type URI, because the transitional and strict forms of the
// format use different URI bases with the same ending. The slash in front keeps a longer word that
// merely ends the same way from matching.
bool TypeIs(const QString& type, QLatin1StringView last)
{
    return type.endsWith(QLatin1Char('/') + last);
}

// Builds the name of the relationships part that belongs to a part: "xl/workbook.xml" gives
// "xl/_rels/workbook.xml.rels". The +1 skips the slash after the folder, and a part at the root
// gets "_rels/" without a folder.
QString RelsOf(const QString& part)
{
    const QString folder = FolderOf(part);
    const QString file = part.mid(folder.isEmpty() ? 0 : folder.size() + 1);
    return (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("_rels/") + file +
           QStringLiteral(".rels");
}

// The text of a string item (<si> or <is>): its <t> and the <t> of its runs
// joined, phonetic runs left out. The reader stands on the item's start.
QString ReadStringItem(QXmlStreamReader& xml)
{
    QString text;
    // Counts the open elements, the item itself included. readElementText and skipCurrentElement
    // consume the matching end tag themselves, so just the elements entered through the last
    // branch, such as a run <r>, raise the count.
    int depth = 1;
    // An XML error ends the loop with the text gathered so far. It is not reported here: the
    // caller's done() throws it.
    while (depth > 0 && !xml.atEnd()) {
        const auto t = xml.readNext();
        if (t == QXmlStreamReader::StartElement) {
            if (Is(LocalName(xml), u"t"))
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
            else if (Is(LocalName(xml), u"rPh") || Is(LocalName(xml), u"phoneticPr") || Is(LocalName(xml), u"rPr"))
                xml.skipCurrentElement();
            else
                ++depth;
        } else if (t == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // Escapes are decoded once, after the runs are joined. Callers store the result as it is and
    // must not decode it again.
    return DecodeXmlEscapes(text);
}

// Throws in either case. The device's failure goes first because a broken read is what made the
// scanner stop; its own error text is used when the bytes arrived but the XML was bad.
[[noreturn]] void ScanFailed(const PartDevice& device, const XmlScan& scan, const QString& name)
{
    if (!device.failure().isEmpty())
        throw Error(device.failure());
    throw Error(Damaged(QStringLiteral("部件 %1 %2").arg(name, scan.error())));
}

// One step of the scanner that must not reach the end of the part.
XmlScan::Kind Step(XmlScan& scan, const PartDevice& device, const QString& name)
{
    const XmlScan::Kind k = scan.next();
    // Callers use this while inside an open element, so even a regular end of the part means that
    // a closing tag is missing.
    if (k == XmlScan::Failed || k == XmlScan::Done)
        ScanFailed(device, scan, name);
    return k;
}

// The text of an element without children (<v>, <t>), as UTF-8; the scanner
// stands on its start.
std::string ScanElementText(XmlScan& scan, const PartDevice& device, const QString& name)
{
    // Bytes are collected as UTF-8 and converted by the caller in one go, so a multi-byte
    // character split between two text pieces is not broken.
    std::string text;
    int depth = 1;
    while (depth > 0) {
        switch (Step(scan, device, name)) {
        case XmlScan::Start:
            // A child is not expected here, but its text is still joined in, which matches
            // IncludeChildElements in the QXmlStreamReader path.
            ++depth;
            break;
        case XmlScan::End:
            --depth;
            break;
        case XmlScan::Text:
            if (!scan.appendText(text))
                throw Error(Damaged(QStringLiteral("部件 %1 中有无效的字符引用").arg(name)));
            break;
        default:
            break;
        }
    }
    return text;
}

// The scanner's form of ReadStringItem.
QString ScanStringItem(XmlScan& scan, const PartDevice& device, const QString& name)
{
    std::string text;
    int depth = 1;
    while (depth > 0) {
        const XmlScan::Kind k = Step(scan, device, name);
        if (k == XmlScan::Start) {
            const std::string_view n = scan.name();
            // ScanElementText reads up to and including </t>, so depth stays unchanged here;
            // raising it would make the loop wait for an end tag that has already been consumed.
            if (n == "t")
                text += ScanElementText(scan, device, name);
            else if (n == "rPh" || n == "phoneticPr" || n == "rPr")
                scan.skipElement();
            else
                ++depth;
        } else if (k == XmlScan::End) {
            --depth;
        }
    }
    return DecodeXmlEscapes(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

// The shared strings through the scanner; nothing when the part is not UTF-8.
std::optional<std::vector<QString>> ScanSharedStrings(zip_t* zip, const QString& name)
{
    std::vector<QString> strings;
    PartDevice device(zip, name);
    XmlScan scan(&device);
    for (;;) {
        // most items: "<si><t>TEXT</t></si>" in one step
        std::string_view plain;
        if (bool hasText = false; scan.takePlainElement("si", "t", plain, hasText)) {
            // Cells refer to shared strings by position, so each item has to add exactly one
            // entry, empty ones too. Skipping an item would shift the text of all cells that point
            // behind it.
            strings.push_back(DecodeXmlEscapes(QString::fromUtf8(plain.data(), qsizetype(plain.size()))));
            continue;
        }
        const XmlScan::Kind k = scan.next();
        if (k == XmlScan::Done)
            break;
        if (k == XmlScan::Failed) {
            // An encoding the scanner does not handle is no damage. The empty optional tells
            // ReadSharedStrings to start over with the other parser, and whatever was collected
            // here is dropped.
            if (scan.foreignEncoding())
                return std::nullopt;
            ScanFailed(device, scan, name);
        }
        if (k == XmlScan::Start && scan.name() == "si")
            strings.push_back(ScanStringItem(scan, device, name));
    }
    // A failed read looks like the end of data to the scanner, so Done alone does not prove that
    // the part was complete. Without this check, a part cut short behind its last element would
    // pass.
    if (!device.failure().isEmpty())
        throw Error(device.failure());
    return strings;
}

std::vector<QString> ReadSharedStrings(zip_t* zip, const QString& name)
{
    if (auto scanned = ScanSharedStrings(zip, name))
        return std::move(*scanned);

    // Starts again on a freshly opened part, since the device used for the scan cannot be rewound.
    // Positions follow the same rule as in the scan: one entry for each <si>.
    std::vector<QString> strings;
    Part part(zip, name);
    QXmlStreamReader& xml = part.xml();
    // LocalName strips the prefix itself, so resolving namespaces would only cost time here.
    xml.setNamespaceProcessing(false);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && Is(LocalName(xml), u"si"))
            strings.push_back(ReadStringItem(xml));
    }
    part.done();
    return strings;
}

// What a cell style means for the reader: the format's place in the sheet's
// format list and whether numbers under it are dates.
struct Style {
    // The default 0 is the entry ReadPackage adds to the sheet's formats before anything else, so
    // a cell without a usable style ends up with the general format.
    std::uint32_t format = 0;
    bool date = false;
};

// Returns one Style for each <xf> of <cellXfs>, in file order, because a cell's "s" attribute is
// an index into that list. The formats are added to the sheet on the way, so this has to run
// before the cells are stored.
std::vector<Style> ReadStyles(zip_t* zip, const QString& name, Sheet& sheet)
{
    QHash<int, QString> custom;
    std::vector<int> xfFormats;
    Part part(zip, name);
    QXmlStreamReader& xml = part.xml();
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        const auto t = xml.readNext();
        if (t == QXmlStreamReader::StartElement) {
            if (Is(LocalName(xml), u"numFmt")) {
                bool ok = false;
                const int id = xml.attributes().value(QLatin1StringView("numFmtId")).toInt(&ok);
                if (ok)
                    custom.insert(id, xml.attributes().value(QLatin1StringView("formatCode")).toString());
            } else if (Is(LocalName(xml), u"cellXfs")) {
                // <cellStyleXfs> holds <xf> elements as well. Counting those too would shift the
                // indexes that the cells use, hence the flag.
                inCellXfs = true;
            } else if (inCellXfs && Is(LocalName(xml), u"xf")) {
                // A missing or unreadable numFmtId becomes 0, the same id that is used for cells
                // without a style.
                xfFormats.push_back(xml.attributes().value(QLatin1StringView("numFmtId")).toInt());
            }
        } else if (t == QXmlStreamReader::EndElement && Is(LocalName(xml), u"cellXfs")) {
            inCellXfs = false;
        }
    }
    part.done();
    std::vector<Style> styles;
    styles.reserve(xfFormats.size());
    // Format ids are turned into formats only after the whole part has been read, so it does not
    // matter whether <numFmts> stands before or after <cellXfs>. An id without a code of its own
    // in the file is passed with a null string.
    for (const int id : xfFormats) {
        const QString stored = custom.value(id);
        styles.push_back({sheet.addFormat(LocalFormatText(id, custom.contains(id) ? stored : QString())),
                          IsDateFormat(id, custom.contains(id) ? stored : QString())});
    }
    return styles;
}

char16_t Unit(QChar c)
{
    return c.unicode();
}

// Together with the QChar overload, this lets ParseReference work on both UTF-16 and UTF-8 text.
// The step through unsigned char avoids sign extension: byte 0xC3 becomes 0x00C3, not 0xFFC3.
char16_t Unit(char c)
{
    return char16_t(static_cast<unsigned char>(c));
}

// "B12" → row 12, column 2; false when it is no reference inside XFD1048576.
template <typename View>
bool ParseReference(View ref, std::uint32_t& row, std::uint32_t& column)
{
    qsizetype i = 0;
    const qsizetype size = qsizetype(ref.size());
    std::uint32_t c = 0;
    for (; i < size; ++i) {
        const char16_t ch = Unit(ref[std::size_t(i)]);
        if (ch >= u'A' && ch <= u'Z')
            c = c * 26 + (ch - u'A' + 1);
        else if (ch >= u'a' && ch <= u'z')
            c = c * 26 + (ch - u'a' + 1);
        else
            break;
        // Checking after each letter, and likewise after each digit below, keeps the sum far from
        // overflowing 32 bits however long the input is.
        if (c > MaxColumns)
            return false;
    }
    // Rejects input without letters ("12") and input without anything after the letters ("B").
    if (i == 0 || i == size)
        return false;
    std::uint32_t r = 0;
    for (; i < size; ++i) {
        const char16_t ch = Unit(ref[std::size_t(i)]);
        if (ch < u'0' || ch > u'9')
            return false;
        r = r * 10 + (ch - u'0');
        if (r > MaxRows)
            return false;
    }
    // Rows count from 1, so "A0" is no cell.
    if (r == 0)
        return false;
    row = r;
    column = c;
    return true;
}

QString OutsideText(QStringView ref)
{
    // Only the first 32 characters of the reference go into the message, so a huge attribute
    // cannot blow it up.
    return Damaged(QStringLiteral("单元格 %1 超出工作表范围 (最大 XFD1048576)").arg(ref.left(32).toString()));
}

bool ParseNumber(QStringView text, double& value)
{
    bool ok = false;
    value = text.trimmed().toDouble(&ok);
    return ok;
}

// What the cell readers need from the workbook. It holds the styles by reference, so the vector
// has to live until the worksheet has been read; in ReadPackage it is a local that does.
struct SheetContext {
    const std::vector<Style>& styles;
    bool date1904;
};

// A number cell, as a date when its style is one.
void AddNumber(Sheet& sheet, std::uint32_t row, std::uint32_t column, std::uint32_t format, bool date, bool date1904,
               double number)
{
    std::string text;
    AppendCellNumberText(number, date, date1904, text);
    sheet.addLatin1(row, column, format, CellKind::Number, text);
}

// Turns an ISO date or date-time into "yyyy-MM-dd" or "yyyy-MM-dd HH:mm:ss". A time of midnight is
// left out, so "2024-03-01T00:00:00" gives "2024-03-01". Sets ok to false and returns an empty
// text when neither form can be parsed.
QString IsoDateText(QStringView text, bool& ok)
{
    QDateTime dt = QDateTime::fromString(text.trimmed().toString(), Qt::ISODateWithMs);
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(text.trimmed().toString(), Qt::ISODate);
        ok = d.isValid();
        return ok ? d.toString(QStringLiteral("yyyy-MM-dd")) : QString();
    }
    ok = true;
    const QTime t = dt.time();
    // Rounds to whole seconds: 12:00:00.600 is 43200600 ms, and (43200600 + 500) / 1000 = 43201,
    // which prints as 12:00:01.
    const int seconds = (t.msecsSinceStartOfDay() + 500) / 1000;
    if (seconds == 0)
        return dt.date().toString(QStringLiteral("yyyy-MM-dd"));
    // 23:59:59.700 rounds up to 86400 seconds, which is no valid QTime. It is midnight of the
    // following day, so the date moves on by one and the time is left out.
    if (seconds == 86400)
        return dt.date().addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
    return dt.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
           QTime::fromMSecsSinceStartOfDay(seconds * 1000).toString(QStringLiteral("HH:mm:ss"));
}

// Reads one <c>; the reader stands on its start.
void ReadCell(QXmlStreamReader& xml, const SheetContext& ctx, std::uint32_t row, std::uint32_t column, Sheet& sheet)
{
    const QXmlStreamAttributes a = xml.attributes();
    const QStringView type = a.value(QLatin1StringView("t"));
    Style style;
    if (const QStringView s = a.value(QLatin1StringView("s")); !s.isEmpty()) {
        bool ok = false;
        const uint index = s.toUInt(&ok);
        // An index that is unreadable or past the end of the list leaves the default style in
        // place rather than failing the file.
        if (ok && index < ctx.styles.size())
            style = ctx.styles[index];
    }
    QString v;
    QString inlineText;
    bool hasValue = false;
    bool hasInline = false;
    while (!xml.atEnd()) {
        const auto t = xml.readNext();
        if (t == QXmlStreamReader::StartElement) {
            if (Is(LocalName(xml), u"v")) {
                v = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                hasValue = true;
            } else if (Is(LocalName(xml), u"is")) {
                inlineText = ReadStringItem(xml);
                hasInline = true;
            } else {
                // Skips other children whole, such as the formula <f>. Their end tags are consumed
                // with them, so the next end tag this loop sees is </c>.
                xml.skipCurrentElement();
            }
        } else if (t == QXmlStreamReader::EndElement) {
            break;   // </c>
        }
    }
    // Nothing is stored from a cell that broke off. The error is not lost: it ends the loop in
    // ReadWorksheet, whose done() then throws it.
    if (xml.hasError())
        return;
    const std::uint32_t format = style.format;
    // An inline cell is stored even without an <is>, then with empty text. Its text was already
    // decoded by ReadStringItem, so it is not passed through DecodeXmlEscapes again, unlike the
    // "str" case below.
    if (type == u"inlineStr") {
        sheet.add(row, column, format, CellKind::Text, inlineText);
        return;
    }
    // Without <v> or <is> the cell is empty, and nothing is stored for it even when it has a
    // style.
    if (!hasValue) {
        if (hasInline)
            sheet.add(row, column, format, CellKind::Text, inlineText);
        return;
    }
    if (type == u"s") {
        bool ok = false;
        const qulonglong index = QStringView(v).trimmed().toULongLong(&ok);
        // Compares with the texts already given to the sheet, so setSharedTexts has to run before
        // the worksheet is read.
        if (!ok || index >= sheet.sharedTexts())
            throw Error(Damaged(QStringLiteral("单元格 %1 引用了不存在的共享字符串").arg(Sheet::reference(int(row), int(column)))));
        sheet.addShared(row, column, format, CellKind::Text, std::uint32_t(index));
    } else if (type == u"str") {
        sheet.add(row, column, format, CellKind::Text, DecodeXmlEscapes(v));
    } else if (type == u"b") {
        const QStringView b = QStringView(v).trimmed();
        // Any value other than 1 or "true" counts as False; it is not an error.
        sheet.addLatin1(row, column, format, CellKind::Boolean,
                        b == u"1" || b.compare(u"true", Qt::CaseInsensitive) == 0 ? "True" : "False");
    } else if (type == u"e") {
        sheet.add(row, column, format, CellKind::Error, v.trimmed());
    } else if (type == u"d") {
        bool ok = false;
        const QString text = IsoDateText(v, ok);
        if (!ok)
            throw Error(Damaged(QStringLiteral("单元格 %1 的日期无效").arg(Sheet::reference(int(row), int(column)))));
        sheet.add(row, column, format, CellKind::Number, text);
    } else {
        // Takes a missing type, "n" and unknown types alike. A <v> with nothing but blanks counts
        // as an empty cell, while other text that is no number is an error.
        double number = 0;
        if (QStringView(v).trimmed().isEmpty())
            return;
        if (!ParseNumber(v, number))
            throw Error(Damaged(QStringLiteral("单元格 %1 的数值无效").arg(Sheet::reference(int(row), int(column)))));
        AddNumber(sheet, row, column, format, style.date, ctx.date1904, number);
    }
}

std::string_view TrimmedBytes(std::string_view v)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!v.empty() && blank(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && blank(v.back()))
        v.remove_suffix(1);
    return v;
}

template <typename Number>
bool WholeNumber(std::string_view v, Number& value)
{
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    return ec == std::errc() && end == v.data() + v.size() && !v.empty();
}

bool ParseNumberBytes(std::string_view v, double& value)
{
    const std::string_view t = TrimmedBytes(v);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec == std::errc() && end == t.data() + t.size() && !t.empty())
        return true;
    // anything the fast path does not take ("+1", out of range) as before
    return ParseNumber(QString::fromUtf8(t.data(), qsizetype(t.size())), value);
}

enum class CellType { Number, Shared, Formula, Boolean, Error, Date, Inline };

CellType TypeOf(std::string_view t)
{
    if (t.empty() || t == "n")
        return CellType::Number;
    if (t == "s")
        return CellType::Shared;
    if (t == "str")
        return CellType::Formula;
    if (t == "b")
        return CellType::Boolean;
    if (t == "e")
        return CellType::Error;
    if (t == "d")
        return CellType::Date;
    if (t == "inlineStr")
        return CellType::Inline;
    // An unknown type is read as a number, like the last branch of ReadCell.
    return CellType::Number;
}

// What a <c> says about itself in its attributes.
struct CellHead {
    CellType type;
    Style style;
};

// Works on the attributes of the start tag the scanner stands on, so it has to be called before
// the scanner moves into the cell's content. A bad style index falls back to the default style.
CellHead HeadOf(const XmlScan& scan, const SheetContext& ctx)
{
    CellHead head{TypeOf(scan.attribute("t")), {}};
    if (const std::string_view st = scan.attribute("s"); !st.empty()) {
        std::uint32_t index = 0;
        if (WholeNumber(st, index) && index < ctx.styles.size())
            head.style = ctx.styles[index];
    }
    return head;
}

// What a <c> holds: the text of its <v> and of its <is>.
struct CellBody {
    // Only a view. The bytes belong to whoever filled it and have to stay alive until StoreCell
    // returns.
    std::string_view v;
    QString inlineText;
    bool hasValue = false;
    bool hasInline = false;
};

// Stores one cell by the rules of ReadCell.
void StoreCell(const SheetContext& ctx, const CellHead& head, const CellBody& body, std::uint32_t row,
               std::uint32_t column, Sheet& sheet)
{
    const std::uint32_t format = head.style.format;
    const std::string_view v = body.v;
    // Converts to UTF-16 only in the cases that call it; shared strings and most plain numbers get
    // by on the bytes alone.
    const auto text = [v] { return QString::fromUtf8(v.data(), qsizetype(v.size())); };
    if (head.type == CellType::Inline) {
        sheet.add(row, column, format, CellKind::Text, body.inlineText);
        return;
    }
    if (!body.hasValue) {
        if (body.hasInline)
            sheet.add(row, column, format, CellKind::Text, body.inlineText);
        return;
    }
    switch (head.type) {
    case CellType::Shared: {
        std::uint64_t index = 0;
        if (!WholeNumber(TrimmedBytes(v), index) || index >= sheet.sharedTexts())
            throw Error(Damaged(QStringLiteral("单元格 %1 引用了不存在的共享字符串").arg(Sheet::reference(int(row), int(column)))));
        sheet.addShared(row, column, format, CellKind::Text, std::uint32_t(index));
        break;
    }
    case CellType::Formula:
        sheet.add(row, column, format, CellKind::Text, DecodeXmlEscapes(text()));
        break;
    case CellType::Boolean: {
        const std::string_view b = TrimmedBytes(v);
        const bool yes = b == "1" || text().trimmed().compare(u"true", Qt::CaseInsensitive) == 0;
        sheet.addLatin1(row, column, format, CellKind::Boolean, yes ? "True" : "False");
        break;
    }
    case CellType::Error:
        sheet.add(row, column, format, CellKind::Error, text().trimmed());
        break;
    case CellType::Date: {
        bool ok = false;
        const QString iso = IsoDateText(text(), ok);
        if (!ok)
            throw Error(Damaged(QStringLiteral("单元格 %1 的日期无效").arg(Sheet::reference(int(row), int(column)))));
        sheet.add(row, column, format, CellKind::Number, iso);
        break;
    }
    default: {
        const std::string_view stored = TrimmedBytes(v);
        if (stored.empty())
            return;
        // Text that passes IsOwnNumberText is stored as it stands, without the trip through double
        // and back. Date cells cannot take this way, because their text has to be computed from
        // the serial number.
        if (!head.style.date && IsOwnNumberText(stored)) {
            sheet.addLatin1(row, column, format, CellKind::Number, stored);
            break;
        }
        double number = 0;
        if (!ParseNumberBytes(v, number))
            throw Error(Damaged(QStringLiteral("单元格 %1 的数值无效").arg(Sheet::reference(int(row), int(column)))));
        AddNumber(sheet, row, column, format, head.style.date, ctx.date1904, number);
        break;
    }
    }
}

// Reads one <c> through the scanner, which stands on its start; the same rules as ReadCell.
void ScanCell(XmlScan& scan, const PartDevice& device, const QString& name, const SheetContext& ctx,
              std::uint32_t row, std::uint32_t column, Sheet& sheet)
{
    // Taken before the first Step, which moves the scanner off the start tag and its attributes.
    const CellHead head = HeadOf(scan, ctx);
    CellBody body;
    // Owns the bytes that body.v points to. The view is set only after the loop, because assigning
    // v again for another <v> could leave an earlier view dangling.
    std::string v;
    for (;;) {
        const XmlScan::Kind k = Step(scan, device, name);
        if (k == XmlScan::End)
            break;   // </c>
        if (k != XmlScan::Start)
            continue;
        if (scan.name() == "v") {
            v = ScanElementText(scan, device, name);
            body.hasValue = true;
        } else if (scan.name() == "is") {
            body.inlineText = ScanStringItem(scan, device, name);
            body.hasInline = true;
        } else {
            // Skips the formula and other children. Any result but End means that the part broke
            // off inside the element.
            if (scan.skipElement() != XmlScan::End)
                ScanFailed(device, scan, name);
        }
    }
    body.v = v;
    StoreCell(ctx, head, body, row, column, sheet);
}

// How many cells to make room for from the sheet's <dimension> ("A1:J100001"):
// the cells of that area, but no more than the part's bytes can hold (a cell
// takes at least "<c><v>1</v></c>") and no more than MaxReservedCells, so a
// false dimension costs no memory.
std::size_t ExpectedCells(const QString& ref, std::uint64_t partBytes)
{
    const qsizetype colon = ref.indexOf(QLatin1Char(':'));
    // Both corners have to parse and be in order, because the unsigned subtraction below would
    // wrap for a reversed area. A single-cell dimension such as "A1" has no colon and gives 0, so
    // no room is made ahead.
    Sheet::Area a{};
    if (colon < 0 || !ParseReference(QStringView(ref).left(colon), a.firstRow, a.firstColumn) ||
        !ParseReference(QStringView(ref).mid(colon + 1), a.lastRow, a.lastColumn) || a.lastRow < a.firstRow ||
        a.lastColumn < a.firstColumn)
        return 0;
    // Computed in 64 bits, since a full sheet has 1048576 * 16384 cells, too many for 32 bits. For
    // "A1:J100001" the area is 100001 * 10 = 1000010, but a part of 3000000 bytes can hold at most
    // 200000 cells, so the smaller number wins.
    const std::uint64_t area = std::uint64_t(a.lastRow - a.firstRow + 1) * (a.lastColumn - a.firstColumn + 1);
    return std::size_t(std::min({area, partBytes / 15, MaxReservedCells}));
}

// The worksheet through the scanner; false (and nothing read) when the part is not UTF-8.
bool ScanWorksheet(zip_t* zip, const QString& name, const SheetContext& ctx, Sheet& sheet)
{
    PartDevice device(zip, name);
    XmlScan scan(&device);
    // row and column hold the place of the last cell. A <row> sets row and puts column back to 0,
    // so that the first cell without a reference lands in column 1.
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    // The place of the <c> the scanner stands on, from its reference or after the previous cell.
    const auto place = [&] {
        const std::string_view r = scan.attribute("r");
        std::uint32_t cellRow = row;
        std::uint32_t cellColumn = column + 1;
        if (!r.empty() && !ParseReference(r, cellRow, cellColumn))
            throw Error(OutsideText(QString::fromUtf8(r.data(), qsizetype(std::min<std::size_t>(r.size(), 32)))));
        // Row 0 means a cell without a reference before any <row>. The column check catches
        // counting on past the last column, which ParseReference does not see. The max() keeps the
        // row number in the message at 1 or more.
        if (cellRow == 0 || cellColumn > MaxColumns)
            throw Error(OutsideText(Sheet::reference(int(std::max<std::uint32_t>(cellRow, 1)), int(cellColumn))));
        row = cellRow;
        column = cellColumn;
    };
    for (;;) {
        // most cells: "<c r=.. s=.. t=..><v>..</v></c>" in one step
        CellBody plain;
        if (scan.takePlainElement("c", "v", plain.v, plain.hasValue)) {
            place();
            StoreCell(ctx, HeadOf(scan, ctx), plain, row, column, sheet);
            // takePlainElement has taken the whole cell, so the general branch below must not run
            // for it. plain.v is used up by StoreCell before the scanner moves on.
            continue;
        }
        const XmlScan::Kind k = scan.next();
        if (k == XmlScan::Done)
            break;
        if (k == XmlScan::Failed) {
            // Leaves the part to ReadWorksheet, which opens it again for QXmlStreamReader.
            if (scan.foreignEncoding())
                return false;
            ScanFailed(device, scan, name);
        }
        if (k != XmlScan::Start)
            continue;
        const std::string_view n = scan.name();
        if (n == "row") {
            const std::string_view r = scan.attribute("r");
            if (r.empty()) {
                // A row without a number follows directly on the previous one, so the first such
                // row is row 1.
                ++row;
            } else {
                std::uint32_t value = 0;
                if (!WholeNumber(TrimmedBytes(r), value) || value == 0 || value > MaxRows)
                    throw Error(OutsideText(QStringLiteral("行 ") + QString::fromUtf8(r.data(), qsizetype(std::min<std::size_t>(r.size(), 32)))));
                row = value;
            }
            column = 0;
        } else if (n == "c") {
            place();
            ScanCell(scan, device, name, ctx, row, column, sheet);
        } else if (n == "dimension") {
            sheet.reserve(ExpectedCells(scan.attributeText("ref"), device.declaredSize()));
        } else if (n == "mergeCell") {
            const QString ref = scan.attributeText("ref");
            const qsizetype colon = ref.indexOf(QLatin1Char(':'));
            Sheet::Area area{};
            // A merge needs two corners; a reference without a colon is treated as damage here,
            // not as a merge of one cell.
            if (colon < 0 || !ParseReference(QStringView(ref).left(colon), area.firstRow, area.firstColumn) ||
                !ParseReference(QStringView(ref).mid(colon + 1), area.lastRow, area.lastColumn))
                throw Error(Damaged(QStringLiteral("合并单元格区域 %1 无效").arg(ref.left(40))));
            sheet.addMerge(area);
        }
    }
    // As with the shared strings, a read that stopped early can look like a normal end, so the
    // device is asked before the sheet counts as complete.
    if (!device.failure().isEmpty())
        throw Error(device.failure());
    return true;
}

void ReadWorksheet(zip_t* zip, const QString& name, const SheetContext& ctx, Sheet& sheet)
{
    if (ScanWorksheet(zip, name, ctx, sheet))
        return;

    // The slower way for other encodings, on a newly opened part. It numbers rows and cells by the
    // same rules as ScanWorksheet, so the two have to be changed together. It takes no notice of
    // <dimension>, so no room is reserved ahead.
    Part part(zip, name);
    QXmlStreamReader& xml = part.xml();
    xml.setNamespaceProcessing(false);
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView n = LocalName(xml);
        if (Is(n, u"row")) {
            const QStringView r = xml.attributes().value(QLatin1StringView("r"));
            if (r.isEmpty()) {
                ++row;
            } else {
                bool ok = false;
                const uint value = r.toUInt(&ok);
                if (!ok || value == 0 || value > MaxRows)
                    throw Error(OutsideText(QStringLiteral("行 ") + r.toString()));
                row = value;
            }
            column = 0;
        } else if (Is(n, u"c")) {
            const QStringView r = xml.attributes().value(QLatin1StringView("r"));
            std::uint32_t cellRow = row;
            std::uint32_t cellColumn = column + 1;
            if (!r.isEmpty() && !ParseReference(r, cellRow, cellColumn))
                throw Error(OutsideText(r));
            if (cellRow == 0 || cellColumn > MaxColumns)
                throw Error(OutsideText(Sheet::reference(int(std::max<std::uint32_t>(cellRow, 1)), int(cellColumn))));
            row = cellRow;
            column = cellColumn;
            ReadCell(xml, ctx, row, column, sheet);
        } else if (Is(n, u"mergeCell")) {
            const QStringView ref = xml.attributes().value(QLatin1StringView("ref"));
            const qsizetype colon = ref.indexOf(QLatin1Char(':'));
            Sheet::Area area{};
            if (colon < 0 || !ParseReference(ref.left(colon), area.firstRow, area.firstColumn) ||
                !ParseReference(ref.mid(colon + 1), area.lastRow, area.lastColumn))
                throw Error(Damaged(QStringLiteral("合并单元格区域 %1 无效").arg(ref.left(40).toString())));
            sheet.addMerge(area);
        }
    }
    // Also reports the errors that ReadCell and ReadStringItem leave unreported when they return
    // early.
    part.done();
}

Sheet ReadPackage(zip_t* zip)
{
    Sheet sheet;
    // Has to come before ReadStyles, which adds formats too; otherwise the default index 0 would
    // point to the first style of the file.
    sheet.addFormat(LocalFormatText(0, QString()));   // index 0: cells without a style
    // the package's relationships name the workbook part
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    if (zip_name_locate(zip, "_rels/.rels", ZIP_FL_NOCASE) >= 0) {
        for (const Relationship& r : ReadRelationships(zip, QStringLiteral("_rels/.rels"), QString()))
            if (TypeIs(r.type, QLatin1StringView("officeDocument")))
                workbookPart = r.target;
    }
    if (zip_name_locate(zip, workbookPart.toUtf8().constData(), ZIP_FL_NOCASE) < 0)
        throw Error(QStringLiteral("不是Excel工作簿: 缺少 %1").arg(workbookPart));

    struct SheetRef {
        QString name;
        QString id;
    };
    std::vector<SheetRef> sheets;
    bool date1904 = false;
    int activeTab = 0;
    {
        Part part(zip, workbookPart);
        QXmlStreamReader& xml = part.xml();
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QStringView n = LocalName(xml);
            if (Is(n, u"workbookPr")) {
                const QStringView d = xml.attributes().value(QLatin1StringView("date1904"));
                date1904 = d == u"1" || d.compare(u"true", Qt::CaseInsensitive) == 0;
            } else if (Is(n, u"workbookView")) {
                // A zero-based position among the <sheet> elements in file order. It stays 0 when
                // the attribute is missing, and text that is no number also gives 0.
                if (const QStringView t = xml.attributes().value(QLatin1StringView("activeTab")); !t.isEmpty())
                    activeTab = t.toInt();
            } else if (Is(n, u"sheet")) {
                // The prefixed id is the relationship id that leads to the sheet's part. <sheet>
                // also carries a sheetId, which is not a key into the relationships.
                sheets.push_back({xml.attributes().value(QLatin1StringView("name")).toString(), PrefixedAttribute(xml, u"id").toString()});
            }
        }
        part.done();
    }
    if (sheets.empty())
        throw Error(Damaged(QStringLiteral("工作簿中没有工作表")));
    // With two sheets and activeTab 5 the first sheet is read instead of failing, and the indexing
    // below stays in range.
    if (activeTab < 0 || static_cast<std::size_t>(activeTab) >= sheets.size())
        activeTab = 0;

    // Targets here are relative to the workbook's folder: "worksheets/sheet1.xml" becomes
    // "xl/worksheets/sheet1.xml". This part is required, and PartDevice throws when it is missing.
    const QHash<QString, Relationship> rels = ReadRelationships(zip, RelsOf(workbookPart), FolderOf(workbookPart));
    QString sharedStringsPart, stylesPart;
    for (const Relationship& r : rels) {
        if (TypeIs(r.type, QLatin1StringView("sharedStrings")))
            sharedStringsPart = r.target;
        else if (TypeIs(r.type, QLatin1StringView("styles")))
            stylesPart = r.target;
    }
    const auto active = rels.constFind(sheets[static_cast<std::size_t>(activeTab)].id);
    if (active == rels.constEnd())
        throw Error(Damaged(QStringLiteral("找不到工作表 %1").arg(sheets[static_cast<std::size_t>(activeTab)].name)));
    // The active tab can also be a chart sheet, which has no cells to read.
    if (!TypeIs(active->type, QLatin1StringView("worksheet")))
        throw Error(QStringLiteral("活动工作表 %1 不是数据表").arg(sheets[static_cast<std::size_t>(activeTab)].name));

    // Shared texts and styles have to be in place before the worksheet, since cells are checked
    // against and stored by their indexes. Both parts are optional: without styles, each cell gets
    // the default style, and without shared strings, a cell that refers to one is an error.
    if (!sharedStringsPart.isEmpty())
        sheet.setSharedTexts(ReadSharedStrings(zip, sharedStringsPart));
    const std::vector<Style> styles = stylesPart.isEmpty() ? std::vector<Style>() : ReadStyles(zip, stylesPart, sheet);
    sheet.name = sheets[static_cast<std::size_t>(activeTab)].name;
    ReadWorksheet(zip, active->target, SheetContext{styles, date1904}, sheet);
    sheet.finish();
    return sheet;
}

QString ZipErrorText(int code)
{
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    // Copied into a QString before zip_error_fini, because the message belongs to the error
    // object.
    const QString text = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}

} // namespace

Sheet ReadXlsx(const QByteArray& bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, so it reads straight from the caller's bytes.
    // They have to stay unchanged until the archive is closed, which happens when this function
    // returns or throws.
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw Error(Damaged(QStringLiteral("无法读取")));
    }
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip) {
        const QString why = QString::fromUtf8(zip_error_strerror(&error));
        // zip_open_from_source takes over the source only on success, so after a failure it has to
        // be freed here. On success the archive owns it, and freeing it here as well would release
        // it twice.
        zip_source_free(source);
        zip_error_fini(&error);
        throw Error(Damaged(why));
    }
    zip_error_fini(&error);
    // From here on the archive is closed on each way out, including the exceptions ReadPackage
    // throws. The returned Sheet is a value of its own and needs the archive no longer.
    ZipPtr owner(zip);
    return ReadPackage(zip);
}

Sheet ReadXlsxFile(const QString& path)
{
    int code = 0;
    // zip_open reports a plain error code instead of filling a zip_error_t, hence the detour
    // through ZipErrorText. A file that cannot be opened gets the same "damaged" message, with the
    // reason from libzip.
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!zip)
        throw Error(Damaged(ZipErrorText(code)));
    ZipPtr owner(zip);
    return ReadPackage(zip);
}

} // namespace tulvex::sheets
