// The .xlsx and .xls readers against files from several writers: committed
// files from a spreadsheet program and from python3-xlwt, workbooks written
// here with libxlsxwriter, and small packages and record streams built here
// for what no writer produces (hostile and damaged files).
#include "sheets/Sheet.h"
#include "sheets/XmlScan.h"

#include "common/Error.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

using namespace tulvex;
using namespace tulvex::sheets;

namespace {

// SHEET_FIXTURES has to be a string literal macro supplied by the build, since it is joined to "/"
// at compile time.
QString Fixture(const QString& name)
{
    return QStringLiteral(SHEET_FIXTURES "/") + name;
}

// ---------------------------------------------------------------- .xlsx packages built here

// A package with the given parts; `stored` parts are written without compression.
QByteArray Package(const std::map<QString, QByteArray>& parts, const QStringList& stored = {})
{
    // libzip writes to a path, so the package goes through a temporary directory. The directory is
    // removed when this function returns, which is why the bytes are read back before that and
    // returned by value.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("p.zip")));
    int code = 0;
    zip_t* zip = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip)
        qFatal("zip_open failed");
    for (const auto& [name, data] : parts) {
        // The last argument 0 tells libzip not to free the buffer. It takes no copy either: the
        // bytes are read when zip_close() runs, so `parts` must stay unchanged until then. The
        // loop binds by reference, so the pointers lead into the map itself and not into copies
        // that end with each round.
        zip_source_t* s = zip_source_buffer(zip, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
        // On success the archive takes over the source, so it is not freed here. The returned
        // index is what the compression setting below refers to.
        const zip_int64_t index = zip_file_add(zip, name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                 stored.contains(name) ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // Compression and writing happen here and not in the loop above. The file has no usable
    // content before this call succeeds.
    if (zip_close(zip) != 0)
        qFatal("zip_close failed");
    QFile f(QFile::decodeName(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Ties the r:id="rId1" of the workbook part in MiniParts to the worksheet, and names the string
// table and the styles. The targets are relative to xl/, so they must match the keys of the map in
// MiniParts.
const char* const WorkbookRels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
    "Target=\"sharedStrings.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>";

// A one-sheet package: `rows` is the inside of <sheetData>, `after` what follows it.
std::map<QString, QByteArray> MiniParts(const QByteArray& rows, const QByteArray& strings = {},
                                        const QByteArray& workbookPr = {}, const QByteArray& after = {})
{
    // The parts come back as a map so that a test can replace or damage one before packing. A
    // cell's s="N" counts the entries of cellXfs from 0: 0 is General, 1 the built-in id 14, 2 the
    // custom id 164, 3 the built-in id 22. The lone xf under cellStyleXfs is a decoy: a reader
    // that counted it too would shift each style by one.
    return {
        {QStringLiteral("xl/workbook.xml"),
         "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
             workbookPr + "<sheets><sheet name=\"表\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {QStringLiteral("xl/_rels/workbook.xml.rels"), WorkbookRels},
        {QStringLiteral("xl/sharedStrings.xml"),
         "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + strings +
             "</sst>"},
        {QStringLiteral("xl/styles.xml"),
         "<?xml version=\"1.0\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.00&quot;元&quot;\"/></numFmts>"
         "<cellStyleXfs><xf numFmtId=\"10\"/></cellStyleXfs>"
         "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"22\"/></cellXfs>"
         "</styleSheet>"},
        {QStringLiteral("xl/worksheets/sheet1.xml"),
         "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<sheetData>" + rows + "</sheetData>" + after + "</worksheet>"},
    };
}

QByteArray Mini(const QByteArray& rows, const QByteArray& strings = {}, const QByteArray& workbookPr = {},
                const QByteArray& after = {})
{
    // For sheets that need no altered part. A test that changes one takes the map from MiniParts,
    // edits it and calls Package itself.
    return Package(MiniParts(rows, strings, workbookPr, after));
}

// Sets the uncompressed size of a stored part in both the local and the central header.
QByteArray WithDeclaredSize(QByteArray zip, const QByteArray& name, quint32 size)
{
    // Zip headers hold their numbers with the low byte first, whatever the host's byte order.
    const auto put32 = [&zip](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    // In both kinds of header the file name follows directly after the fixed fields, so each hit
    // of the name is checked for a header signature the right distance before it: 30 bytes for a
    // local header, 46 for a central one. Other hits are left alone.
    for (qsizetype at = zip.indexOf(name); at >= 0; at = zip.indexOf(name, at + 1)) {
        // The `at >= 30` test keeps the start of the slice from going negative. The uncompressed
        // size sits 22 bytes into the local header; in the central one below it is at 24. The
        // compressed size is not touched, so only the declared length disagrees with the data.
        if (at >= 30 && zip.mid(at - 30, 4) == QByteArray("PK\x03\x04", 4))
            put32(at - 30 + 22, size);
        if (at >= 46 && zip.mid(at - 46, 4) == QByteArray("PK\x01\x02", 4))
            put32(at - 46 + 24, size);
    }
    return zip;
}

// ---------------------------------------------------------------- .xls record streams built here

QByteArray Le16(quint16 v)
{
    // The low byte comes first, as BIFF wants it: 0x0809 becomes 09 08.
    return QByteArray(1, char(v & 0xFF)) + char(v >> 8);
}
QByteArray Le32(quint32 v)
{
    // The low half goes first, so 0x3FE00000 becomes 00 00 E0 3F.
    return Le16(quint16(v & 0xFFFF)) + Le16(quint16(v >> 16));
}
QByteArray F64(double d)
{
    // BIFF holds numbers as 8-byte IEEE doubles, low byte first. On a little-endian host that is
    // the memory image, so it is copied as it stands.
    QByteArray b(8, 0);
    std::memcpy(b.data(), &d, 8);
    return b;
}
QByteArray Rec(quint16 id, const QByteArray& payload)
{
    // A record is its id, the payload's length and the payload. The length has 16 bits, so a
    // payload must stay below 65536 bytes. Data that is to run on in a CONTINUE record (0x003C) is
    // split by the caller, and a record with a false length has to be put together without this
    // helper.
    return Le16(id) + Le16(quint16(payload.size())) + payload;
}
QByteArray CellHead(quint16 row, quint16 col, quint16 xf)
{
    // Row and column count from 0 here, while the expected references count from 1: CellHead(1, 0,
    // 0) is A2. `xf` is an index into the XF records of the globals.
    return Le16(row) + Le16(col) + Le16(xf);
}
// XLUnicodeString: 16-bit count, option byte, characters (wide when any is outside Latin-1)
QByteArray Str16(const QString& s)
{
    // The width holds for the whole text: a single character above 0xFF makes each character take
    // two bytes. "latin é" stays narrow because é is 0xE9.
    bool wide = false;
    for (QChar c : s)
        wide = wide || c.unicode() > 0xFF;
    // The count is in characters and not in bytes, so "标签" gives 02 00, the option byte 01, and
    // then four bytes.
    QByteArray b = Le16(quint16(s.size())) + char(wide ? 1 : 0);
    for (QChar c : s)
        b += wide ? Le16(c.unicode()) : QByteArray(1, char(c.unicode()));
    return b;
}
QByteArray Bof(quint16 type, quint16 version = 0x0600)
{
    // The version 0x0600 means BIFF8. Type 0x0005 opens the workbook globals and 0x0010 a
    // worksheet. The remaining 12 bytes of the record are left zero.
    return Rec(0x0809, Le16(version) + Le16(type) + QByteArray(12, 0));
}
QByteArray Eof()
{
    // With no payload this is just the 4-byte record header. Stream() counts on that length when
    // it works out positions, and the "sheet without its end" row cuts off exactly these 4 bytes.
    return Rec(0x000A, {});
}
QByteArray Xf(quint16 format)
{
    // The number format id is the second 16-bit field, after the font index. Everything else in
    // the 20-byte payload is zero.
    return Rec(0x00E0, Le16(0) + Le16(format) + QByteArray(16, 0));
}
quint32 Rk(qint32 whole, bool x100)
{
    // Bit 1 marks a whole number in the upper 30 bits, and bit 0 says that the value is to be
    // divided by 100. Rk(1234, true) is 4936 + 3 = 4939 and reads as 12.34. The shift is done
    // unsigned and keeps the sign bits, so Rk(-7, false) is 0xFFFFFFE6. `whole` must fit in 30
    // bits.
    return (quint32(whole) << 2) | 2u | (x100 ? 1u : 0u);
}

// The parts Stream() assembles into one workbook stream. `names` and `sheetRecords` belong
// together by index, so both need the same length.
struct Biff {
    QByteArray globals;             // records after the globals' BOF, before the sheets
    QList<QByteArray> sheetRecords; // records of each sheet between its BOF and EOF
    QStringList names;
    // The sheet type byte in the first BOUNDSHEET record: 0 is a worksheet, 2 a chart. The sheet's
    // own BOF says worksheet in either case, so this byte alone makes the chart in refused_data().
    quint8 firstSheetType = 0;
};

// Lays out the globals' BOF and records, one BOUNDSHEET per name, the globals' EOF, and then the
// sheets in order. Each BOUNDSHEET holds the absolute position of its sheet's BOF, which itself
// depends on the length of all BOUNDSHEET records, so that length is summed up before the first
// one is written.
QByteArray Stream(const Biff& b)
{
    QByteArray bound;
    QList<QByteArray> bodies;
    for (qsizetype i = 0; i < b.sheetRecords.size(); ++i)
        bodies.append(Bof(0x0010) + b.sheetRecords[i] + Eof());
    // BOUNDSHEET records have a fixed size for a given name, so positions can be computed first
    QByteArray globals = Bof(0x0005) + b.globals;
    // Each record takes 4 bytes of header, 6 for position, state and type, and the name, which is
    // one byte shorter than Str16 makes it. For "表" that is 4 + 6 + 5 - 1 = 14.
    qsizetype boundSize = 0;
    for (const QString& n : b.names)
        boundSize += 4 + 6 + Str16(n).size() - 1;
    // The 4 is the EOF that closes the globals. For Xls() without extra globals the BOF, the
    // format and three XFs take 20 + 14 + 72 = 106 bytes, so the only sheet starts at 106 + 14 + 4
    // = 124.
    qsizetype position = globals.size() + boundSize + 4;
    for (qsizetype i = 0; i < b.names.size(); ++i) {
        QByteArray name = Str16(b.names[i]);
        // Drops the high byte of the little-endian count, which leaves 01 01 and the two bytes of
        // the character for "表". A name must therefore have fewer than 256 characters.
        name.remove(1, 1);   // ShortXLUnicodeString: one-byte count
        // The two bytes after the position are the visibility, 0 for a visible sheet, and the
        // sheet type. Only the first sheet's type can be chosen.
        bound += Rec(0x0085, Le32(quint32(position)) + char(0) + char(i == 0 ? b.firstSheetType : 0) + name);
        // The next sheet starts where this one's EOF ends. The bodies are appended below in the
        // same order, or the positions would point elsewhere.
        position += bodies.value(i).size();
    }
    QByteArray out = globals + bound + Eof();
    for (const QByteArray& body : bodies)
        out += body;
    return out;
}

// The stream in a compound document under `streamName`.
QByteArray Ole(const QByteArray& stream, const char* streamName = "Workbook")
{
    gsf_init();
    GsfOutput* memory = gsf_output_memory_new();
    GsfOutfile* ole = gsf_outfile_msole_new(memory);
    // The child is a stream inside the container. It has to be closed before the container, which
    // writes the directory and allocation tables into `memory` when it is closed in turn.
    GsfOutput* child = gsf_outfile_new_child(ole, streamName, FALSE);
    gsf_output_write(child, static_cast<size_t>(stream.size()), reinterpret_cast<const guint8*>(stream.constData()));
    gsf_output_close(child);
    g_object_unref(child);
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    // The pointer belongs to the memory output. This constructor copies the bytes, so they outlive
    // the unref that follows, and they are taken only after the container has been closed.
    const QByteArray bytes(reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory))),
                           static_cast<qsizetype>(gsf_output_size(memory)));
    g_object_unref(memory);
    return bytes;
}

// A one-sheet .xls whose sheet holds `records`, with the globals' XF list
// 0 General, 1 the custom format 164 "0.00%", 2 the built-in date id 14.
QByteArray Xls(const QByteArray& records, const QByteArray& moreGlobals = {})
{
    // `moreGlobals` goes in front of the format and XF records. Tests use it for the date system,
    // the string table and the encryption record. The order of the three Xf() calls fixes the
    // indexes that cells pass to CellHead.
    Biff b;
    b.globals = moreGlobals + Rec(0x041E, Le16(164) + Str16(QStringLiteral("0.00%"))) + Xf(0) + Xf(164) + Xf(14);
    b.sheetRecords = {records};
    b.names = {QStringLiteral("表")};
    return Ole(Stream(b));
}

// ---------------------------------------------------------------- what a test expects of a cell

struct Expect {
    // An A1-style reference, compared as text with what Sheet::reference() gives for an entry.
    QString ref;
    // Empty means that there must be no cell at this place, not that there is a cell with an empty
    // text.
    QString value;
    // A null string leaves the format unchecked. For an empty `value` the format is not looked at
    // either.
    QString format;
};

// QFAIL records the failure and returns from this helper only, so the first wrong cell ends the
// check of this list while the calling test runs on.
void CheckCells(const Sheet& sheet, const QList<Expect>& cells)
{
    for (const Expect& e : cells) {
        // find the cell by its reference among the non-empty ones, so a wrong place shows
        QString got = QStringLiteral("<empty>");
        QString format;
        // The scan does not stop at the first match, so if two entries had the same reference the
        // later one would be compared.
        for (const Sheet::Entry& x : sheet.entries()) {
            if (Sheet::reference(int(x.row), int(x.column)) == e.ref) {
                got = sheet.text(x);
                format = sheet.formats().value(qsizetype(x.format));
            }
        }
        // An absent cell leaves "<empty>" in `got`, while a cell stored with an empty text leaves
        // "". Expecting "<empty>" therefore also catches a reader that keeps cells without text.
        const QString want = e.value.isEmpty() ? QStringLiteral("<empty>") : e.value;
        if (got != want)
            QFAIL(qPrintable(QStringLiteral("%1: got \"%2\", want \"%3\"").arg(e.ref, got, want)));
        if (!e.value.isEmpty() && !e.format.isNull() && format != e.format)
            QFAIL(qPrintable(QStringLiteral("%1: format \"%2\", want \"%3\"").arg(e.ref, format, e.format)));
    }
}

} // namespace

// QtTest passes column values through QMetaType, so the list type has to be known before addColumn
// and QFETCH use it. The macro must stand at global scope, hence after the unnamed namespace.
Q_DECLARE_METATYPE(QList<Expect>)

class TestSheetReaders : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Set in initTestCase(), which QtTest runs before the data functions, so the rows there can
    // use the path. chosenByContent() copies this file as well.
    QString written_;        // libxlsxwriter, shared strings
    QString writtenInline_;  // libxlsxwriter in constant-memory mode: inline strings

    // The same cells in both libxlsxwriter workbooks.
    void writeWorkbook(const QString& path, bool constantMemory)
    {
        lxw_workbook_options options = {};
        // In constant-memory mode libxlsxwriter flushes a row as soon as a later one is begun, so
        // the cells below are written strictly from top to bottom. A cell added for an earlier row
        // would be lost in that file.
        options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
        lxw_workbook* wb = workbook_new_opt(path.toUtf8().constData(), &options);
        // This sheet is first but not active. A reader that simply took the first sheet would
        // return the wrong name and this text.
        lxw_worksheet* first = workbook_add_worksheet(wb, "第一页");
        worksheet_write_string(first, 0, 0, "不是活动表", nullptr);
        lxw_worksheet* ws = workbook_add_worksheet(wb, "写入");
        lxw_format* percent = workbook_add_format(wb);
        format_set_num_format(percent, "0.00%");
        lxw_format* yuan = workbook_add_format(wb);
        format_set_num_format(yuan, "[$¥-804]#,##0.00");
        lxw_format* stamp = workbook_add_format(wb);
        format_set_num_format(stamp, "yyyy-mm-dd hh:mm:ss");
        lxw_format* builtinDate = workbook_add_format(wb);
        format_set_num_format_index(builtinDate, 14);
        lxw_format* bold = workbook_add_format(wb);
        format_set_bold(bold);
        worksheet_write_string(ws, 0, 0, "名称", nullptr);
        worksheet_write_string(ws, 0, 1, "值", nullptr);
        if (!constantMemory) {
            // The two runs, the second one bold, make up one cell text. The reader has to join
            // them to "红字", the same text the other workbook gets as a plain string, so one list
            // of expected cells fits both files.
            char redText[] = "红";
            char wordText[] = "字";
            lxw_rich_string_tuple red = {nullptr, redText};
            lxw_rich_string_tuple word = {bold, wordText};
            // libxlsxwriter finds the end of the runs by the null pointer.
            lxw_rich_string_tuple* runs[] = {&red, &word, nullptr};
            worksheet_write_rich_string(ws, 1, 0, runs, nullptr);
        } else {
            worksheet_write_string(ws, 1, 0, "红字", nullptr);
        }
        // The reader is expected to return the stored number 0.125 with the format beside it, not
        // the displayed 12.50%.
        worksheet_write_number(ws, 1, 1, 0.125, percent);
        // XML turns a bare carriage return into a line feed. Getting "\r" back shows that the
        // writer's escape for it was decoded.
        worksheet_write_string(ws, 2, 0, "回车\r换行\n", nullptr);
        worksheet_write_number(ws, 2, 1, 1234.5, yuan);
        lxw_datetime when = {2024, 3, 1, 8, 30, 5};
        worksheet_write_datetime(ws, 3, 0, &when, stamp);
        lxw_datetime day = {1999, 12, 31, 0, 0, 0};
        worksheet_write_datetime(ws, 3, 1, &day, builtinDate);
        // libxlsxwriter calculates nothing: the 2 is the result stored beside the formula, and it
        // is what the reader has to return.
        worksheet_write_formula_num(ws, 4, 0, "=1+1", nullptr, 2);
        worksheet_write_boolean(ws, 4, 1, 1, nullptr);
        worksheet_write_boolean(ws, 4, 2, 0, nullptr);
        worksheet_write_string(ws, 5, 0, "", nullptr);   // an empty text is no cell
        // As a double the sum is 0.30000000000000004, and the expected text is "0.3".
        worksheet_write_number(ws, 5, 1, 0.1 + 0.2, nullptr);
        // The area is A7:B8, and only A7 carries the text.
        worksheet_merge_range(ws, 6, 0, 7, 1, "合并", nullptr);
        // The indexes count from 0, so this is XFD1048576, the last cell a sheet can have.
        worksheet_write_string(ws, 1048575, 16383, "角", nullptr);
        worksheet_activate(ws);
        // Closing writes the file and frees the workbook with its sheets and formats, so none of
        // the pointers above may be used afterwards.
        if (workbook_close(wb) != LXW_NO_ERROR)
            qFatal("libxlsxwriter failed");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        written_ = dir_.filePath(QStringLiteral("written.xlsx"));
        writtenInline_ = dir_.filePath(QStringLiteral("written-inline.xlsx"));
        writeWorkbook(written_, false);
        writeWorkbook(writtenInline_, true);
    }

    // Files from other writers: the active sheet's name and cells as the wizards read them.
    void filesFromWriters_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QList<Expect>>("cells");
        // The expected name of the General format. Cells without a number format of their own are
        // checked against it.
        const QString g = QStringLiteral("G/通用格式");
        // Left null on purpose: CheckCells tests isNull(), so an empty but non-null string would
        // demand an empty format instead.
        const QString any;   // format not checked
        const QList<Expect> office = {
            {"A1", "姓名", g},
            {"A2", "张三", g},   // rich text: runs joined
            {"B2", "1234.5", "￥#,##0.00"},
            {"C2", "0.125", "0.00%"},
            {"D2", "2024-03-01", "yyyy\\-mm\\-dd"},
            {"E2", "2024-03-01 08:30:05", any},
            {"F2", "2469", any},   // formula: its cached result
            {"H2", "12", "0"},
            {"A3", "李四\n第二行", g},
            {"B3", "-12.5", "0.00"},
            {"C3", "12345678901", g},
            {"D3", "0.1", g},
            {"E3", "#DIV/0!", g},
            {"H3", "100000.5", "0.00"},
            {"A4", "合并", g},
            {"B4", "", any}, {"A5", "", any}, {"B5", "", any},   // covered by the merge
            {"C4", "tab\tand \\ back", g},
            {"C5", "下", g},
            {"I1", "", any},
        };
        // Both files are checked against the same list, so the .xlsx and the .xls reader must
        // agree on names, values and format texts.
        QTest::newRow("spreadsheet program .xlsx") << Fixture("office.xlsx") << "工资" << office;
        QTest::newRow("spreadsheet program .xls") << Fixture("office.xls") << "工资" << office;
        // The two long texts in A6 and B6 have 9001 characters and 5001 wide ones, 10002 bytes.
        // Both exceed the 8224 bytes a BIFF8 record can hold, so they reach the reader split over
        // CONTINUE records. E3 shows a number cut to 15 significant digits, and D3 a small one
        // written without an exponent.
        QTest::newRow("xlwt .xls") << Fixture("xlwt.xls") << "数据"
                                   << QList<Expect>{
                                          {"A2", "王五", g},
                                          {"B2", "1234.5", "￥#,##0.00"},
                                          {"C2", "0.125", "0.00%"},
                                          {"D2", "1999-12-31", "yyyy-mm-dd"},
                                          {"E2", "2024-02-29 23:59:59", "yyyy-mm-dd hh:mm:ss"},
                                          {"F2", "", any},   // formula without a stored result
                                          {"G2", "True", g},
                                          {"H2", "12", "0"},
                                          {"B3", "0", g},
                                          {"C3", "0.3", g},
                                          {"D3", "0.0000001", g},
                                          {"E3", "123456789012346000", g},
                                          {"H3", "7.25", "0.0 \"元\\件\""},
                                          {"A4", "合并", g},
                                          {"B4", "", any}, {"A5", "", any},
                                          {"A6", QString(9000, QLatin1Char('a')) + QLatin1Char('z'), g},
                                          {"B6", QString(5000, QChar(0x5DE5)) + QStringLiteral("尾"), g},
                                          {"A7", "行000", g},
                                          {"A306", "行299", g},
                                      };
        // The formats are the reader's own spelling, not always what writeWorkbook() passed in:
        // "[$¥-804]#,##0.00" comes back as "￥#,##0.00", and the built-in index 14 as "yyyy/m/d".
        const QList<Expect> written = {
            {"A1", "名称", g},
            {"A2", "红字", g},
            {"B2", "0.125", "0.00%"},
            {"A3", "回车\r换行\n", g},
            {"B3", "1234.5", "￥#,##0.00"},
            {"A4", "2024-03-01 08:30:05", "yyyy-mm-dd hh:mm:ss"},
            {"B4", "1999-12-31", "yyyy/m/d"},
            {"A5", "2", g},
            {"B5", "True", g},
            {"C5", "False", g},
            {"A6", "", any},
            {"B6", "0.3", g},
            {"A7", "合并", g},
            {"XFD1048576", "角", g},
        };
        QTest::newRow("libxlsxwriter, shared strings") << written_ << "写入" << written;
        QTest::newRow("libxlsxwriter, inline strings") << writtenInline_ << "写入" << written;
    }
    void filesFromWriters()
    {
        QFETCH(QString, path);
        QFETCH(QString, sheet);
        QFETCH(QList<Expect>, cells);
        const Sheet s = ReadActiveSheet(path);
        QCOMPARE(s.name, sheet);
        CheckCells(s, cells);
        // the cells come row by row, left to right
        for (std::size_t i = 1; i < s.entries().size(); ++i) {
            const auto& a = s.entries()[i - 1];
            const auto& b = s.entries()[i];
            QVERIFY(a.row < b.row || (a.row == b.row && a.column < b.column));
        }
    }

    // What no writer at hand produces: packages and record streams built here,
    // each with one sheet named "表".
    void builtFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<Expect>>("cells");
        // The columns must be declared before the rows are added, so both helpers come after
        // addColumn.
        addPackageRows();
        addRecordStreamRows();
    }
    void builtFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<Expect>, cells);
        const Sheet s = ReadActiveSheetFromBytes(file);
        QCOMPARE(s.name, QStringLiteral("表"));
        CheckCells(s, cells);
    }

private:
    // Kept outside the private slots, because QtTest would run a slot as a test of its own.
    void addPackageRows()
    {
        const QString g = QStringLiteral("G/通用格式");
        // The 1904 system starts 1462 days after the default one. Serial 0 is 1904-01-01, and
        // 43890.25 matches 45352.25 in the default system, which is six in the morning of
        // 2024-03-01.
        QTest::newRow("1904 date system")
            << Mini("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c><c r=\"B1\" s=\"3\"><v>43890.25</v></c></row>", {},
                    "<workbookPr date1904=\"1\"/>")
            << QList<Expect>{{"A1", "1904-01-01", "yyyy/m/d"}, {"B1", "2024-03-01 06:00:00", "yyyy/m/d h:mm"}};
        // The merge B2:C3 keeps only its top left cell. C2 and B3 have values in the file and must
        // still vanish, while D3 lies outside the area and stays.
        QTest::newRow("covered cells holding values are empty")
            << Mini("<row r=\"2\"><c r=\"B2\"><v>1</v></c><c r=\"C2\"><v>2</v></c></row>"
                    "<row r=\"3\"><c r=\"B3\"><v>3</v></c><c r=\"D3\"><v>4</v></c></row>",
                    {}, {}, "<mergeCells count=\"1\"><mergeCell ref=\"B2:C3\"/></mergeCells>")
            << QList<Expect>{{"B2", "1", g}, {"C2", "", g}, {"B3", "", g}, {"D3", "4", g}};
        // The phonetic text in rPh sits in a <t> of its own and must not be joined to the runs.
        // The blank in front of 字 belongs to the text and must survive. In the second string
        // _x000D_ stands for a carriage return.
        QTest::newRow("rich text without phonetic runs, escapes decoded")
            << Mini("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>",
                    "<si><r><rPr><b/></rPr><t>漢</t></r><r><t xml:space=\"preserve\"> 字</t></r>"
                    "<rPh sb=\"0\" eb=\"1\"><t>かん</t></rPh><phoneticPr fontId=\"1\"/></si>"
                    "<si><t>a_x000D_b</t></si>")
            << QList<Expect>{{"A1", "漢 字", g}, {"B1", "a\rb", g}};
        // Without r attributes, rows and cells are counted from the first place on, so the cell of
        // the second row is A2. Its style 2 is the custom format 164. The element names have to be
        // recognised in spite of the prefix.
        QTest::newRow("prefixed elements, cells without references")
            << Package([] {
                   auto parts = MiniParts({});
                   parts[QStringLiteral("xl/worksheets/sheet1.xml")] =
                       "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                       "<x:sheetData><x:row><x:c><x:v>1</x:v></x:c><x:c t=\"str\"><x:f>A1</x:f><x:v>t</x:v></x:c>"
                       "</x:row><x:row><x:c s=\"2\"><x:v>7</x:v></x:c></x:row></x:sheetData></x:worksheet>";
                   return parts;
               }())
            << QList<Expect>{{"A1", "1", g}, {"B1", "t", g}, {"A2", "7", "0.00\"元\""}};
        // For t="d" the T between date and time becomes a blank, and a date without a time stays
        // as it is. A formula without a stored result and an inline string without text both leave
        // no cell.
        QTest::newRow("kinds: error, boolean, ISO date, formula without result, empty text")
            << Mini("<row r=\"1\"><c r=\"A1\" t=\"e\"><v>#N/A</v></c><c r=\"B1\" t=\"b\"><v>0</v></c>"
                    "<c r=\"C1\" t=\"d\"><v>2024-03-01T12:00:00</v></c><c r=\"D1\"><f>1/0</f></c>"
                    "<c r=\"E1\" t=\"inlineStr\"><is><t></t></is></c><c r=\"F1\" t=\"d\"><v>2024-03-01</v></c></row>")
            << QList<Expect>{{"A1", "#N/A", g}, {"B1", "False", g}, {"C1", "2024-03-01 12:00:00", g},
                             {"D1", "", g}, {"E1", "", g}, {"F1", "2024-03-01", g}};
        QTest::newRow("one cell at the last place")
            << Mini("<row r=\"1048576\"><c r=\"XFD1048576\"><v>5</v></c></row>")
            << QList<Expect>{{"XFD1048576", "5", g}, {"A1", "", g}};
        // In B1 both "\r\n" and the lone "\r" become a line feed, while &#13; stays a carriage
        // return because it is a reference. The &amp; within CDATA is plain text and is not
        // decoded. D1 loses the blanks around its number and its last zero.
        QTest::newRow("entities, line ends, CDATA, comments and instructions in sheet XML")
            << Mini("<!-- before --><row r=\"1\" spans='1:4'><?pi x?><c r=\"A1\" t=\"inlineStr\"><is><t>a&amp;b&lt;&#x4E2D;&#25991;</t></is></c>"
                    "<c r=\"B1\" t=\"inlineStr\"><is><t>x\r\ny\rz&#13;</t></is></c>"
                    "<c r='C1'  t = 'str' ><v><![CDATA[<raw>&amp;]]></v></c><!-- c --><c r=\"D1\"><v> 2.50 </v></c>"
                    "<c r=\"E1\" t=\"s\"><v>0</v></c></row>",
                    "<si><t>q&quot;&apos;_x0041_</t></si>")
            << QList<Expect>{{"A1", "a&b<中文", g}, {"B1", "x\ny\nz\r", g}, {"C1", "<raw>&amp;", g},
                             {"D1", "2.5", g}, {"E1", "q\"'A", g}};
        QTest::newRow("UTF-8 byte order mark")
            << Package([] {
                   auto parts = MiniParts("<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>");
                   // The three bytes must come before the XML declaration, where a reader that
                   // does not skip them finds text in front of the root element.
                   parts[QStringLiteral("xl/worksheets/sheet1.xml")].prepend("\xEF\xBB\xBF");
                   return parts;
               }())
            << QList<Expect>{{"A1", "3", g}};
        QTest::newRow("UTF-16 worksheet")
            << Package([] {
                   auto parts = MiniParts("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>宽</t></is></c></row>");
                   const QString xml = QString::fromUtf8(parts[QStringLiteral("xl/worksheets/sheet1.xml")])
                                           .replace(QStringLiteral("<?xml version=\"1.0\"?>"),
                                                    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"));
                   // FF FE announces little-endian UTF-16. The declaration was changed to UTF-16
                   // above so that it agrees with the bytes.
                   QByteArray utf16("\xFF\xFE", 2);
                   // utf16() gives the code units in the host's order, which has to be
                   // little-endian to match the mark. size() counts units of two bytes, hence the
                   // factor.
                   utf16.append(reinterpret_cast<const char*>(xml.utf16()), xml.size() * 2);
                   parts[QStringLiteral("xl/worksheets/sheet1.xml")] = utf16;
                   return parts;
               }())
            << QList<Expect>{{"A1", "宽", g}};
        {
            // cells and strings long enough to cross the reader's chunks at many places
            QByteArray rows, strings;
            // Each row holds this text once in the sheet part and once in the string table, so
            // both parts grow beyond 1.5 MB. The growing number of digits keeps the row length
            // from being constant.
            const QByteArray filler(997, 'w');
            for (int i = 0; i < 1500; ++i) {
                rows += "<row r=\"" + QByteArray::number(i + 1) + "\"><c r=\"A" + QByteArray::number(i + 1) +
                        "\" t=\"s\"><v>" + QByteArray::number(i) + "</v></c><c r=\"B" + QByteArray::number(i + 1) +
                        "\"><v>" + QByteArray::number(i) + ".25</v></c><c r=\"C" + QByteArray::number(i + 1) +
                        "\" t=\"inlineStr\"><is><t>" + filler + "&amp;" + QByteArray::number(i) + "</t></is></c></row>";
                strings += "<si><t>" + filler + QByteArray::number(i) + "</t></si>";
            }
            QList<Expect> cells;
            // A sample with the first and the last row, because CheckCells goes through all
            // entries for each expected cell. Index 1499 is sheet row 1500, so its cells are
            // A1500, B1500 with 1499.25, and C1500.
            for (const int i : {0, 1, 263, 264, 700, 1499}) {
                const QByteArray n = QByteArray::number(i + 1);
                cells.append({"A" + n, QString::fromLatin1(filler + QByteArray::number(i)), g});
                cells.append({"B" + n, QString::number(i) + QStringLiteral(".25"), g});
                cells.append({"C" + n, QString::fromLatin1(filler + "&" + QByteArray::number(i)), g});
            }
            QTest::newRow("parts larger than the reader's chunks") << Mini(rows, strings) << cells;
        }
    }
    void addRecordStreamRows()
    {
        const QString g = QStringLiteral("G/通用格式");
        // The payload is the row, the first column, one pair of XF index and RK value per cell,
        // and the last column. Rk(1234, true) is 12.34 in hundredths. In 0x3FE00000 both flag bits
        // are clear, so it is the upper half of a double, here 0.5.
        QTest::newRow("MULRK: whole, hundredths and float values")
            << Xls(Rec(0x00BD, Le16(0) + Le16(0) + Le16(0) + Le32(Rk(5, false)) + Le16(1) + Le32(Rk(1234, true)) +
                                   Le16(0) + Le32(0x3FE00000u) + Le16(2)))
            << QList<Expect>{{"A1", "5", g}, {"B1", "12.34", "0.00%"}, {"C1", "0.5", g}};
        // Row 1 counts from 0 and is therefore A2. The serial 45352.5 is noon of 2024-03-01, and
        // XF 2 gives it the built-in date format 14.
        QTest::newRow("RK negative, NUMBER under a date format")
            << Xls(Rec(0x027E, CellHead(1, 0, 0) + Le32(Rk(-7, false))) + Rec(0x0203, CellHead(1, 1, 2) + F64(45352.5)))
            << QList<Expect>{{"A2", "-7", g}, {"B2", "2024-03-01 12:00:00", "yyyy/m/d"}};
        // Record 0x0022 with the value 1 switches the whole workbook to the 1904 system, so the
        // date of serial 0 is 1904-01-01.
        QTest::newRow("1904 date system")
            << Xls(Rec(0x0203, CellHead(0, 0, 2) + F64(0)), Rec(0x0022, Le16(1)))
            << QList<Expect>{{"A1", "1904-01-01", "yyyy/m/d"}};
        // A result whose last two bytes are FF FF is not a number. Its first byte tells the kind:
        // 0 is a text that follows in a STRING record (0x0207), 1 a boolean, 2 an error, 3 an
        // empty text. Booleans and errors have their value in the third byte, where 2A is #N/A. D1
        // has an ordinary double there.
        QTest::newRow("formula results: text with STRING, boolean, error, number, empty text")
            << Xls(Rec(0x0006, CellHead(0, 0, 0) + QByteArray("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8) + QByteArray(8, 0)) +
                   Rec(0x0207, Str16(QStringLiteral("结果"))) +
                   Rec(0x0006, CellHead(0, 1, 0) + QByteArray("\x01\x00\x01\x00\x00\x00\xFF\xFF", 8) + QByteArray(8, 0)) +
                   Rec(0x0006, CellHead(0, 2, 0) + QByteArray("\x02\x00\x2A\x00\x00\x00\xFF\xFF", 8) + QByteArray(8, 0)) +
                   Rec(0x0006, CellHead(0, 3, 0) + F64(2.5) + QByteArray(8, 0)) +
                   Rec(0x0006, CellHead(0, 4, 0) + QByteArray("\x03\x00\x00\x00\x00\x00\xFF\xFF", 8) + QByteArray(8, 0)))
            << QList<Expect>{{"A1", "结果", g}, {"B1", "True", g}, {"C1", "#N/A", g}, {"D1", "2.5", g}, {"E1", "", g}};
        // In BOOLERR the value comes first, then a flag that is 1 for an error: 07 with 1 is
        // #DIV/0!, 0 with 0 is False. The two labels cover the wide and the narrow form of Str16.
        QTest::newRow("BOOLERR error and boolean, LABEL")
            << Xls(Rec(0x0205, CellHead(0, 0, 0) + char(0x07) + char(1)) + Rec(0x0205, CellHead(0, 1, 0) + char(0) + char(0)) +
                   Rec(0x0204, CellHead(0, 2, 0) + Str16(QStringLiteral("标签"))) +
                   Rec(0x0204, CellHead(0, 3, 0) + Str16(QStringLiteral("latin \xe9"))))
            << QList<Expect>{{"A1", "#DIV/0!", g}, {"B1", "False", g}, {"C1", "标签", g}, {"D1", "latin é", g}};
        // The first text announces three wide characters, but only one fits in the first record.
        // The CONTINUE record starts with an option byte of its own, here 0, so the remaining two
        // characters take one byte each. A reader that kept the old width would misread "zz" and
        // lose its place for "ok".
        QTest::newRow("string table split inside a wide text")
            << Xls(Rec(0x00FD, CellHead(0, 0, 0) + Le32(0)) + Rec(0x00FD, CellHead(0, 1, 0) + Le32(1)),
                   Rec(0x00FC, Le32(2) + Le32(2) + Le16(3) + char(1) + Le16(0x5DE5)) +
                       Rec(0x003C, QByteArray(1, 0) + "zz" + Le16(2) + char(0) + "ok"))
            << QList<Expect>{{"A1", "工zz", g}, {"B1", "ok", g}};
        // One area, given as first row, last row, first column, last column: 0, 0, 0, 1 is A1:B1.
        // The value 2 in B1 must be dropped.
        QTest::newRow("merged area empties the covered cell")
            << Xls(Rec(0x0203, CellHead(0, 0, 0) + F64(1)) + Rec(0x0203, CellHead(0, 1, 0) + F64(2)) +
                   Rec(0x00E5, Le16(1) + Le16(0) + Le16(0) + Le16(0) + Le16(1)))
            << QList<Expect>{{"A1", "1", g}, {"B1", "", g}};
    }
private slots:
    void activeSheetFromWindow()
    {
        Biff b;
        // Record 0x003D describes the window. The active sheet's index, counted from 0, stands 10
        // bytes into it, so the 1 selects "二". The XF is there for index 0, which the cells use.
        b.globals = Rec(0x003D, QByteArray(10, 0) + Le16(1) + QByteArray(6, 0)) + Xf(0);
        b.sheetRecords = QList<QByteArray>{Rec(0x0203, CellHead(0, 0, 0) + F64(1)), Rec(0x0203, CellHead(0, 0, 0) + F64(2))};
        // Both sheets have a cell at A1 with different values, so the name and the value together
        // show that the right sheet was read.
        b.names = {QStringLiteral("一"), QStringLiteral("二")};
        const Sheet s = ReadActiveSheetFromBytes(Ole(Stream(b)));
        QCOMPARE(s.name, QStringLiteral("二"));
        QCOMPARE(s.value(1, 1), QStringLiteral("2"));
    }

    // Damaged, truncated, hostile and foreign files: a clear error, never a crash.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");   // a piece of the error text
        QFile office(Fixture("office.xlsx"));
        QVERIFY(office.open(QIODevice::ReadOnly));
        const QByteArray xlsx = office.readAll();
        QFile xlwt(Fixture("xlwt.xls"));
        QVERIFY(xlwt.open(QIODevice::ReadOnly));
        const QByteArray xls = xlwt.readAll();
        const QByteArray sheetName("xl/worksheets/sheet1.xml");
        // The sheet is stored uncompressed. This package serves the two rows below that give the
        // part a false size.
        const QByteArray storedSheet = Package(MiniParts("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"),
                                               {QString::fromLatin1(sheetName)});

        QTest::newRow("empty file") << QByteArray() << "不是Excel工作簿";
        QTest::newRow("text file") << QByteArray("name,value\n") << "不是Excel工作簿";
        QTest::newRow("zip signature only") << QByteArray("PK\x03\x04garbage", 11) << "已损坏";
        QTest::newRow("truncated .xlsx") << xlsx.left(xlsx.size() / 2) << "已损坏";
        QTest::newRow("zip without a workbook") << Package({{QStringLiteral("a.txt"), "x"}}) << "不是Excel工作簿";
        // This row and the next three reach past the limits in different ways: by the column
        // letters, by a cell reference, by the row's number with a cell that has no reference, and
        // by counting on from XFD1.
        QTest::newRow("cell beyond column XFD") << Mini("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>") << "超出";
        QTest::newRow("cell beyond row 1048576")
            << Mini("<row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row>") << "超出";
        QTest::newRow("row beyond 1048576") << Mini("<row r=\"1048577\"><c><v>1</v></c></row>") << "超出";
        QTest::newRow("column past XFD by counting")
            << Mini("<row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>") << "超出";
        // MiniParts writes an empty string table here, so index 5, like any other, has no text.
        QTest::newRow("shared string out of range") << Mini("<row><c t=\"s\"><v>5</v></c></row>") << "共享字符串";
        QTest::newRow("number that is none") << Mini("<row><c><v>abc</v></c></row>") << "数值无效";
        QTest::newRow("unclosed XML") << Mini("<row><c><v>1</v></c>") << "已损坏";
        QTest::newRow("end tag of another element") << Mini("<row><c><v>1</c></v></row>") << "不匹配";
        QTest::newRow("unknown entity") << Mini("<row><c t=\"inlineStr\"><is><t>&nbsp;</t></is></c></row>") << "字符引用";
        QTest::newRow("reference to a forbidden character") << Mini("<row><c><v>&#0;1</v></c></row>") << "字符引用";
        QTest::newRow("document type declaration")
            << Package([] {
                   auto parts = MiniParts({});
                   parts[QStringLiteral("xl/worksheets/sheet1.xml")].replace("<worksheet", "<!DOCTYPE w [<!ENTITY a \"b\">]><worksheet");
                   return parts;
               }())
            << "文档类型";
        QTest::newRow("attribute without quotes") << Mini("<row r=1><c><v>1</v></c></row>") << "引号";
        QTest::newRow("text after the root element")
            << Package([] {
                   auto parts = MiniParts({});
                   parts[QStringLiteral("xl/worksheets/sheet1.xml")].append("tail");
                   return parts;
               }())
            << "根元素外";
        QTest::newRow("shared strings cut off inside a tag")
            << Package([] {
                   auto parts = MiniParts("<row><c t=\"s\"><v>0</v></c></row>", "<si><t>a</t></si>");
                   parts[QStringLiteral("xl/sharedStrings.xml")] = "<sst><si><t>a</t></si><si";
                   return parts;
               }())
            << "已损坏";
        QTest::newRow("bad merge") << Mini({}, {}, {}, "<mergeCells><mergeCell ref=\"A1\"/></mergeCells>") << "合并";
        // The sheet XML is longer than 40 bytes, so reading it has to stop with an error at the
        // declared size.
        QTest::newRow("part inflating past its declared size")
            << WithDeclaredSize(storedSheet, sheetName, 40) << "已损坏";
        // The part really holds a few hundred bytes, so the refusal has to come from the declared
        // size and not from the data read.
        QTest::newRow("part declared larger than 256 MB")
            << WithDeclaredSize(storedSheet, sheetName, 300u * 1024 * 1024) << "256 MB";
        QTest::newRow("truncated .xls") << xls.left(xls.size() / 2) << "已损坏";
        QTest::newRow("compound document without a workbook")
            << Ole(Stream(Biff{{}, {{}}, {QStringLiteral("a")}}), "Other") << "Workbook";
        // The stream has the expected name and is whole. Only the version 0x0500 in its BOF rules
        // it out.
        QTest::newRow("BIFF5 and older") << Ole(Bof(0x0005, 0x0500) + Eof()) << "BIFF8";
        QTest::newRow("encrypted") << Xls({}, Rec(0x002F, QByteArray(6, 0))) << "加密";
        QTest::newRow("column beyond XFD") << Xls(Rec(0x0203, CellHead(0, 20000, 0) + F64(1))) << "超出";
        // Written without Rec() because the header must lie: it promises 200 bytes where 6 follow,
        // and the EOF record after them is not enough to fill the rest.
        QTest::newRow("record running past the stream")
            << Xls(Le16(0x0203) + Le16(200) + CellHead(0, 0, 0)) << "截断";
        // A NUMBER record that ends after row, column and XF, without its 8-byte value.
        QTest::newRow("short record") << Xls(Rec(0x0203, CellHead(0, 0, 0))) << "截断";
        // The table announces three texts and ends after the first.
        QTest::newRow("string table shorter than its count")
            << Xls({}, Rec(0x00FC, Le32(3) + Le32(3) + Le16(1) + char(0) + "a")) << "截断";
        // found by fuzzing: the option byte was read from an empty CONTINUE record
        QTest::newRow("string table text continued in an empty record")
            << Xls({}, Rec(0x00FC, Le32(1) + Le32(1) + Le16(3) + char(1) + Le16('a')) + Rec(0x003C, {})) << "截断";
        // There is no string table in this workbook at all, so index 9 leads nowhere.
        QTest::newRow("LABELSST out of range") << Xls(Rec(0x00FD, CellHead(0, 0, 0) + Le32(9))) << "共享字符串";
        QTest::newRow("sheet without its end") << Ole(Stream(Biff{{}, {{}}, {QStringLiteral("a")}}).chopped(4))
                                               << "截断";
        // A compound file with a damaged directory (found by fuzzing; libgsf leaks a little on it).
        QFile damagedDirectory(Fixture("damaged-directory.xls"));
        QVERIFY(damagedDirectory.open(QIODevice::ReadOnly));
        QTest::newRow("compound directory the library half reads") << damagedDirectory.readAll() << "Workbook";
        QTest::newRow("active sheet is a chart")
            << Ole(Stream(Biff{{}, {{}}, {QStringLiteral("图")}, 2})) << "不是数据表";
    }
    void refused()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        // Written out instead of using the exception macro because the text of the error is
        // checked too. An exception of another type is not caught here and fails the test.
        try {
            ReadActiveSheetFromBytes(file);
            QFAIL("read without an error");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains(reason), qPrintable(e.text()));
        }
    }

    // The same damage reached through a file on disk, where the kind is told by the content.
    void chosenByContent()
    {
        // Each file gets the other format's extension. Reading it correctly shows that the
        // extension does not decide which reader is used.
        const QString asXls = dir_.filePath(QStringLiteral("really-xlsx.xls"));
        QVERIFY(QFile::copy(written_, asXls));
        QCOMPARE(ReadActiveSheet(asXls).name, QStringLiteral("写入"));
        const QString asXlsx = dir_.filePath(QStringLiteral("really-xls.xlsx"));
        QVERIFY(QFile::copy(Fixture("xlwt.xls"), asXlsx));
        QCOMPARE(ReadActiveSheet(asXlsx).name, QStringLiteral("数据"));
        // A file that does not exist is reported with the same error type as a damaged one.
        QVERIFY_THROWS_EXCEPTION(Error, ReadActiveSheet(dir_.filePath(QStringLiteral("missing.xlsx"))));
    }

    // The scanner reads its part in chunks: where a chunk ends must not change a token.
    void scannerChunks()
    {
        // One short text with the things a chunk's end could split: the byte order mark, a
        // comment, both kinds of quotes, entities, a line end of two bytes, CDATA, characters of
        // three bytes, and blanks before a closing bracket.
        QByteArray xml("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- c --><x:ws a='1' x:b=\"&lt;2&gt;\">"
                       "<row r=\"7\"><c r=\"A7\" t=\"s\"><v>12</v></c><c/><skip><deep>no</deep></skip>"
                       "<t xml:space=\"preserve\">a&amp;b\r\n&#x4E2D;<![CDATA[<&>]]>文字</t></row ></x:ws>\n");
        // Turns the scan into one string with a piece for each token, so that two scans can be
        // compared at once. A failure gives a string as well and shows up as a difference.
        const auto tokens = [&xml](std::size_t chunk) {
            QBuffer device(&xml);
            device.open(QIODevice::ReadOnly);
            XmlScan scan(&device, chunk);
            QStringList out;
            for (;;) {
                const XmlScan::Kind k = scan.next();
                if (k == XmlScan::Done)
                    return out.join(QLatin1Char('|'));
                if (k == XmlScan::Failed)
                    return QStringLiteral("failed: ") + scan.error();
                const QString name = QString::fromUtf8(scan.name().data(), qsizetype(scan.name().size()));
                if (k == XmlScan::Start) {
                    // attributeText() gives the decoded value, here <2> for x:b, which is found by
                    // its name without the prefix. attribute() gives bytes, empty when the
                    // attribute is missing.
                    out << QStringLiteral("<") + name + QLatin1Char(' ') + scan.attributeText("b") +
                               QString::fromUtf8(scan.attribute("r").data(), qsizetype(scan.attribute("r").size()));
                    // skipElement() uses up the element with its end tag, so the expected string
                    // has neither "deep" nor "/skip", just the result 1.
                    if (name == QLatin1String("skip"))
                        out << QString::number(int(scan.skipElement()));
                } else if (k == XmlScan::End) {
                    out << QStringLiteral("/") + name;
                } else {
                    QString text;
                    if (!scan.appendText(text))
                        return QStringLiteral("bad text");
                    out << text;
                }
            }
        };
        // This chunk is larger than the whole text, so nothing is split. The result is first
        // checked against the expected tokens and then serves as the measure for the small chunks.
        const QString whole = tokens(256 * 1024);
        QCOMPARE(whole, QStringLiteral("<ws <2>|<row 7|<c A7|<v |12|/v|/c|<c |/c|<skip |1|<t |a&b\n中|<&>|文字|/t|/row|/ws"));
        // With a chunk of 1 the text is split at each byte. The other sizes move the borders to
        // different places within the tokens.
        for (const std::size_t chunk : {1, 2, 3, 5, 7, 13})
            QCOMPARE(tokens(chunk), whole);
    }

    // Most cells and shared strings are read in one step when they come in the
    // plain form; the same cells with prefixed names take the general way
    // through the scanner. Both ways must give the same sheet, or fail alike.
    void plainAndGeneralForms_data()
    {
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<QByteArray>("strings");
        // Six strings, so 5 is the last valid index. Indexes 1 and 2 are empty in two spellings, 3
        // and 4 need decoding, and 5 has an attribute on its <si>, which departs from the plain
        // form.
        const QByteArray strings = "<si><t>a</t></si><si/><si><t></t></si><si><t>b_x0042_</t></si>"
                                   "<si><t>c&amp;d\r\ne</t></si><si a=\"1\"><t>f</t></si>";
        // No expected values are listed in these rows: the test only compares the two ways with
        // each other. Style 9 in H1 lies beyond the four that MiniParts defines.
        QTest::newRow("numbers under styles and dates")
            << QByteArray("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45352</v></c><c r=\"B1\"><v>5001.5</v></c>"
                          "<c r=\"C1\"><v>-0</v></c><c r=\"D1\"><v>1E+20</v></c><c r=\"E1\" s=\"2\"><v> 7 </v></c>"
                          "<c r=\"F1\" s=\"3\"><v>45352.5</v></c><c r=\"G1\"><v>0.30000000000000004</v></c>"
                          "<c r=\"H1\" s=\"9\"><v>1.50</v></c></row>")
            << strings;
        QTest::newRow("every type")
            << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"b\"><v>1</v></c>"
                          "<c r=\"C1\" t=\"e\"><v>#N/A</v></c><c r=\"D1\" t=\"str\"><v>x_x0041_</v></c>"
                          "<c r=\"E1\" t=\"d\"><v>2024-03-01</v></c><c r=\"F1\" t=\"inlineStr\"><v>9</v></c>"
                          "<c r=\"G1\" t=\"n\"><v>3</v></c><c r=\"H1\" t=\"s\"><v>3</v></c><c r=\"I1\" t=\"s\"><v>4</v></c>"
                          "<c r=\"J1\" t=\"s\"><v>5</v></c><c r=\"K1\" t=\"s\"><v>1</v></c></row>")
            << strings;
        QTest::newRow("empty cells, cells without references, blanks in tags")
            << QByteArray("<row r=\"1\"><c r=\"A1\"/><c r=\"B1\"></c><c r=\"C1\" s=\"2\"/><c r=\"D1\"><v></v></c>"
                          "<c  r=\"E1\"\n s=\"2\" ><v>3</v></c></row><row r=\"3\"><c><v>1</v></c><c s=\"2\"><v>2</v></c>"
                          "<c/><c><v>4</v></c></row><row><c r=\"B4\" r=\"C9\"><v>5</v></c><c t=\"s&amp;\"><v>6</v></c></row>")
            << strings;
        QTest::newRow("texts that need decoding")
            << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a&amp;b</v></c><c r=\"B1\" t=\"str\"><v>x\r\ny</v></c>"
                          "<c r=\"C1\" t=\"str\"><v>&#x4E2D;</v></c><c r=\"D1\" t=\"str\"><v>a>b</v></c></row>")
            << strings;
        QTest::newRow("other children") << QByteArray("<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c>"
                                                      "<c r=\"B1\"><f>2</f></c><c r=\"C1\"><v>1</v><v>3</v></c></row>")
                                        << strings;
        // Index 6 is the first one past the six strings, the border at which both ways have to
        // refuse.
        QTest::newRow("shared string out of range") << QByteArray("<row><c t=\"s\"><v>6</v></c></row>") << strings;
        QTest::newRow("number that is none") << QByteArray("<row><c><v>abc</v></c></row>") << strings;
        QTest::newRow("cell beyond XFD") << QByteArray("<row><c r=\"XFE1\"><v>1</v></c></row>") << strings;
        QTest::newRow("cell reference that is none") << QByteArray("<row><c r=\"1A\"><v>1</v></c></row>") << strings;
        QTest::newRow("< in an attribute") << QByteArray("<row><c r=\"A<1\"><v>1</v></c></row>") << strings;
        QTest::newRow("end of another element") << QByteArray("<row><c><v>1</w></c></row>") << strings;
        QTest::newRow("cell closed by another end") << QByteArray("<row><c><v>1</v></d></row>") << strings;
        QTest::newRow("no blank between attributes") << QByteArray("<row><c r=\"A1\"s=\"1\"><v>1</v></c></row>")
                                                     << strings;
        QTest::newRow("shared strings unclosed") << QByteArray("<row><c t=\"s\"><v>0</v></c></row>")
                                                 << QByteArray("<si><t>a</t></si><si><t>b</t>");
    }
    void plainAndGeneralForms()
    {
        QFETCH(QByteArray, rows);
        QFETCH(QByteArray, strings);
        // "<c ...>" → "<x:c ...>", "</v>" → "</x:v>": no longer the plain form, the same XML
        const auto general = [](QByteArray xml) {
            // The character after the name must be a blank, "/", ">" or a line end, so longer
            // names that begin with one of these are left alone. Wrong end tags such as </w> and
            // </d> are not in the list and stay wrong in the general form too.
            static const QRegularExpression tag(QStringLiteral("<(/?)(c|v|si|t|f)([ />\n])"));
            return QString::fromUtf8(xml).replace(tag, QStringLiteral("<\\1x:\\2\\3")).toUtf8();
        };
        // If the pattern matched nothing, both files would be the same and the comparison below
        // would prove nothing.
        QVERIFY(general(rows) != rows);
        // An error counts as a result too, with its full text. The two ways must therefore fail
        // with the same message and not merely both fail.
        const auto outcome = [](const QByteArray& file) {
            try {
                return QString::fromUtf8(DumpText(ReadActiveSheetFromBytes(file)));
            } catch (const Error& e) {
                return QStringLiteral("failed: ") + e.text();
            }
        };
        const QString plain = outcome(Mini(rows, strings));
        QCOMPARE(plain, outcome(Mini(general(rows), general(strings))));
        // Makes sure that the compared text is a dump or an error, since two empty results would
        // be equal as well.
        QVERIFY(plain.startsWith(QStringLiteral("sheet\t")) || plain.startsWith(QStringLiteral("failed: ")));
    }

    // A cell looked up by its place agrees with the list of cells, around gaps
    // between rows, before the first and after the last, in a sheet built out
    // of order from texts of each kind the sheet keeps (shared, Latin-1 bytes,
    // its own strings), a later cell at a place replacing an earlier one of any kind.
    void cellLookup()
    {
        Sheet s;
        // Index 1 is an empty text on purpose: a cell that refers to it must disappear like one
        // added with "".
        s.setSharedTexts({QStringLiteral("甲"), QString(), QStringLiteral("丙")});
        const std::uint32_t f = s.addFormat(QStringLiteral("0"));
        enum How { Shared, Latin1, Own };
        struct Add {
            std::uint32_t row, column;
            How how;
            const char* text;   // Shared: the index
        };
        // Three places are filled twice. A2 goes from shared to Latin-1 and ends as "21", C2 from
        // its own string to shared 2, "丙", and B5 from Latin-1 to its own string "新". All three
        // cells of rows 7 and 9 with empty texts are to be dropped, which leaves row 7 without
        // cells.
        const std::vector<Add> adds{{5, 2, Latin1, "-0.25"}, {2, 1, Shared, "0"},      {2, 3, Own, "二三"},
                                    {5, 1, Shared, "2"},     {9, 4, Latin1, "1900-01-00"}, {2, 1, Latin1, "21"},
                                    {1, 7, Own, "一七"},     {2, 3, Shared, "2"},      {5, 2, Own, "新"},
                                    {7, 7, Shared, "1"},     {7, 8, Latin1, ""},       {9, 9, Own, ""}};
        for (const Add& a : adds) {
            if (a.how == Shared)
                s.addShared(a.row, a.column, f, CellKind::Text, std::uint32_t(std::atoi(a.text)));
            else if (a.how == Latin1)
                s.addLatin1(a.row, a.column, f, CellKind::Number, a.text);
            else
                s.add(a.row, a.column, f, CellKind::Text, QString::fromUtf8(a.text));
        }
        // The cells were added out of order and with repeated places. The list and the lookups are
        // read only after this call.
        s.finish();
        const QMap<QString, QString> want{{"A2", "21"}, {"C2", "丙"}, {"A5", "丙"},
                                          {"B5", "新"}, {"D9", "1900-01-00"}, {"G1", "一七"}};
        QMap<QString, QString> listed;
        for (const Sheet::Entry& e : s.entries())
            listed.insert(Sheet::reference(int(e.row), int(e.column)), s.text(e));
        QCOMPARE(listed, want);   // the empty texts (shared 1, "", "") made no cells
        // The range reaches past the filled area on each side. Row 0 and column 0 are outside a
        // sheet counted from 1, and row 11 and column 10 lie beyond the last cells. At such places
        // value() must return an empty text, which is also what the map gives for a missing key.
        for (int row = 0; row <= 11; ++row)
            for (int column = 0; column <= 10; ++column)
                QCOMPARE(s.value(row, column), want.value(Sheet::reference(row, column)));
        QCOMPARE(s.cell(9, 4).format, QStringLiteral("0"));
        QCOMPARE(s.cell(9, 4).kind, CellKind::Number);
        QCOMPARE(s.cell(5, 1).kind, CellKind::Text);
        // a shared string the sheet does not have, and a place outside the sheet, are refused
        QVERIFY_THROWS_EXCEPTION(tulvex::Error, s.addShared(1, 1, f, CellKind::Text, 3));
        QVERIFY_THROWS_EXCEPTION(tulvex::Error, s.addLatin1(0, 1, f, CellKind::Number, "1"));
        QVERIFY_THROWS_EXCEPTION(tulvex::Error, s.addShared(1, MaxColumns + 1, f, CellKind::Text, 1));
    }

    // The cells are added in reverse order and the dump must list them by row. Column 28 is AB.
    // Tab, carriage return, line feed and backslash are written as escapes, so a cell always takes
    // one line with tabs only between its fields. Quotes in a format stay as they are.
    void dumpText()
    {
        Sheet s;
        s.name = QStringLiteral("a\tb");
        const std::uint32_t f = s.addFormat(QStringLiteral("0.0 \"\\\""));
        s.add(2, 28, f, CellKind::Text, QStringLiteral("x\\y\r\nz"));
        s.add(1, 1, f, CellKind::Number, QStringLiteral("1"));
        s.finish();
        QCOMPARE(DumpText(s), QByteArray("sheet\ta\\tb\n"
                                         "A1\t1\t0.0 \"\\\\\"\n"
                                         "AB2\tx\\\\y\\r\\nz\t0.0 \"\\\\\"\n"));
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSheetReaders)
#include "tst_sheet_readers.moc"
