/*
 * Keeps the non-empty cells of one worksheet as a compact sorted list and picks a workbook reader
 * by the first bytes of the data. The add functions store each text in a byte store or a string
 * pool and hand the rest to place(), which notes whether the cells still come in order. finish()
 * then sorts, drops cells hidden by merged areas and indexes the rows, each step relying on the
 * one before. It has to run after the last cell, because cell() and DumpText() count on the sorted
 * list.
 */
#include "sheets/Sheet.h"

#include "common/Error.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace tulvex::sheets {

namespace {

// Strict reading order: by row, then by column. Sorting, duplicate detection and the binary
// searches all share it, so a change here has to suit all of them.
bool Before(const Sheet::Entry& a, std::uint32_t row, std::uint32_t column)
{
    return a.row < row || (a.row == row && a.column < column);
}

void AppendEscaped(QByteArray& out, const QString& text)
{
    // Escaping byte by byte works on UTF-8, since the four escaped characters are ASCII and their
    // bytes do not occur inside a multi-byte character.
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
}

void CheckPlace(std::uint32_t row, std::uint32_t column)
{
    if (row < 1 || column < 1 || row > MaxRows || column > MaxColumns)
        throw Error(QStringLiteral("单元格超出工作表范围 (行 %1, 列 %2)").arg(row).arg(column));
}

// Work allowed for emptying covered cells: enough for any real workbook, and a
// bound on what overlapping merged areas of a hostile file can cost.
constexpr std::uint64_t MergeWorkLimit = 200'000'000;

} // namespace

Cell Sheet::cell(int row, int column) const
{
    // Tested before the casts below, which would turn a negative row into a huge unsigned one.
    if (row < 1 || column < 1)
        return {QString(), formats_.isEmpty() ? QStringLiteral("G/通用格式") : formats_.first(), CellKind::Text};
    const auto r = static_cast<std::uint32_t>(row);
    const auto c = static_cast<std::uint32_t>(column);
    auto first = entries_.begin();
    auto last = entries_.end();
    // With an index the search covers one row; without one it covers the whole list, which finds
    // cells reliably only if they were added in order.
    if (!rowStart_.empty()) {
        if (r + 1 >= rowStart_.size())
            return {QString(), QStringLiteral("G/通用格式"), CellKind::Text};
        first = entries_.begin() + rowStart_[r];
        last = entries_.begin() + rowStart_[r + 1];
    }
    const auto it = std::lower_bound(first, last, std::pair{r, c},
                                     [](const Entry& e, const std::pair<std::uint32_t, std::uint32_t>& k) {
                                         return Before(e, k.first, k.second);
                                     });
    if (it == last || it->row != r || it->column != c)
        return {QString(), QStringLiteral("G/通用格式"), CellKind::Text};
    return {text(*it), formats_.value(static_cast<qsizetype>(it->format)), it->kind};
}

QString Sheet::reference(int row, int column)
{
    // Base 26 without a zero digit, hence the c - 1 in both places. Column 28 gives 27 % 26 = 1,
    // "B", then c = 27 / 26 = 1 gives "A", so "AB"; column 26 gives "Z" and stops.
    QString letters;
    for (int c = column; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row);
}

void Sheet::place(std::uint32_t row, std::uint32_t column, std::uint32_t format, CellKind kind, std::uint32_t at,
                  std::uint16_t size)
{
    CheckPlace(row, column);
    // The row index holds positions in entries_, so it is dropped as soon as the list grows.
    rowStart_.clear();
    // An equal place also counts as out of order, so a duplicate forces the pass in finish() that
    // removes it.
    if (!entries_.empty() && !Before(entries_.back(), row, column))
        sorted_ = false;
    entries_.push_back({row, column, format, at, size, kind});
}

void Sheet::add(std::uint32_t row, std::uint32_t column, std::uint32_t format, CellKind kind, QString value)
{
    if (value.isEmpty()) {
        CheckPlace(row, column);   // an empty text is no cell, but its place must be one
        return;
    }
    if (texts_.size() >= std::numeric_limits<std::uint32_t>::max())
        throw Error(QStringLiteral("工作表的单元格过多"));
    // The current pool size is the index the text gets on the next line. place() goes first, so a
    // bad position throws before the text is stored.
    place(row, column, format, kind, std::uint32_t(texts_.size()), 0);
    texts_.push_back(std::move(value));
}

void Sheet::addLatin1(std::uint32_t row, std::uint32_t column, std::uint32_t format, CellKind kind,
                      std::string_view value)
{
    // An entry has 16 bits for the length and 32 for the offset; a text that fits neither goes to
    // the string pool instead.
    if (value.size() > std::numeric_limits<std::uint16_t>::max() ||
        bytes_.size() + value.size() > std::numeric_limits<std::uint32_t>::max()) {
        add(row, column, format, kind, QString::fromLatin1(value.data(), qsizetype(value.size())));
        return;
    }
    // An entry of size 0 means a pool text, so an empty text must not get as far as place().
    if (value.empty()) {
        CheckPlace(row, column);
        return;
    }
    place(row, column, format, kind, std::uint32_t(bytes_.size()), std::uint16_t(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void Sheet::setSharedTexts(std::vector<QString> texts)
{
    // Shared strings must take the first places in the pool, because addShared() uses the file's
    // string number directly as the pool index.
    if (!entries_.empty() || !texts_.empty())
        throw Error(QStringLiteral("共享字符串须在单元格之前读入"));
    if (texts.size() > std::numeric_limits<std::uint32_t>::max())
        throw Error(QStringLiteral("共享字符串过多"));
    texts_ = std::move(texts);
    shared_ = texts_.size();
}

void Sheet::addShared(std::uint32_t row, std::uint32_t column, std::uint32_t format, CellKind kind,
                      std::uint32_t index)
{
    if (index >= shared_)
        throw Error(QStringLiteral("单元格引用了不存在的共享字符串"));
    if (texts_[index].isEmpty()) {
        CheckPlace(row, column);
        return;
    }
    // Cells with the same shared string point at one pool text; nothing is copied.
    place(row, column, format, kind, index, 0);
}

void Sheet::reserve(std::size_t cells)
{
    entries_.reserve(entries_.size() + cells);
    // number texts are mostly under 8 bytes
    bytes_.reserve(bytes_.size() + cells * 8);
}

std::uint32_t Sheet::addFormat(const QString& formatText)
{
    // Equal format texts share one index, and indexes already handed out stay valid because the
    // list only grows at its end.
    const qsizetype i = formats_.indexOf(formatText);
    if (i >= 0)
        return static_cast<std::uint32_t>(i);
    formats_.append(formatText);
    return static_cast<std::uint32_t>(formats_.size() - 1);
}

void Sheet::finish()
{
    rowStart_.clear();
    if (!sorted_) {
        // stable, so that of two cells at one place the later one is kept below
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return Before(a, b.row, b.column); });
        std::vector<Entry> unique;
        unique.reserve(entries_.size());
        for (Entry& e : entries_) {
            // Equal places are neighbours after the sort, so comparing with the last kept entry is
            // enough: of A1 "x" and then A1 "y", "y" remains.
            if (!unique.empty() && unique.back().row == e.row && unique.back().column == e.column)
                unique.back() = std::move(e);
            else
                unique.push_back(std::move(e));
        }
        entries_.swap(unique);
        sorted_ = true;
    }
    if (!merges_.empty() && !entries_.empty())
        emptyCovered();
    // Last, since emptyCovered() may shrink the list and move the positions recorded here.
    indexRows();
}

void Sheet::indexRows()
{
    const std::uint32_t rows = entries_.empty() ? 0 : entries_.back().row;
    // One slot per row from 0 to the last row, plus an end mark, so row r spans rowStart_[r] to
    // rowStart_[r + 1]. Entries in rows 2, 2 and 4 give 0, 0, 0, 2, 2, 3: row 3 is the empty span
    // 2 to 2. An empty sheet gets two zeros.
    rowStart_.assign(std::size_t(rows) + 2, 0);
    std::size_t i = 0;
    for (std::uint32_t r = 0; r <= rows + 1; ++r) {
        while (i < entries_.size() && entries_[i].row < r)
            ++i;
        rowStart_[r] = std::uint32_t(i);
    }
}

void Sheet::emptyCovered()
{
    // Cells are marked first and removed at the end, so the list stays sorted and complete for the
    // search of each further area.
    std::vector<char> covered(entries_.size(), 0);
    std::uint64_t work = 0;
    for (const Area& a : merges_) {
        if (a.firstRow > a.lastRow || a.firstColumn > a.lastColumn)
            continue;
        auto it = std::lower_bound(entries_.begin(), entries_.end(), a,
                                   [](const Entry& e, const Area& k) { return Before(e, k.firstRow, k.firstColumn); });
        for (; it != entries_.end() && it->row <= a.lastRow; ++it) {
            // Entries of the rows that lie outside the area's columns count as work too, as the
            // scan passes over them.
            if (++work > MergeWorkLimit)
                throw Error(QStringLiteral("合并单元格区域过多或相互重叠"));
            if (it->column < a.firstColumn || it->column > a.lastColumn)
                continue;
            // The top-left cell carries the value of a merged area and stays, unless another area
            // covers it.
            if (it->row == a.firstRow && it->column == a.firstColumn)
                continue;
            covered[static_cast<std::size_t>(it - entries_.begin())] = 1;
        }
    }
    std::size_t out = 0;
    // Closes the gaps in place: out never runs ahead of i, so no unread entry is overwritten.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (!covered[i])
            entries_[out++] = std::move(entries_[i]);
    entries_.resize(out);
}

QByteArray DumpText(const Sheet& sheet)
{
    QByteArray out("sheet\t");
    AppendEscaped(out, sheet.name);
    out += '\n';
    for (const Sheet::Entry& e : sheet.entries()) {
        out += Sheet::reference(static_cast<int>(e.row), static_cast<int>(e.column)).toLatin1();
        out += '\t';
        AppendEscaped(out, sheet.text(e));
        out += '\t';
        AppendEscaped(out, sheet.formats().value(static_cast<qsizetype>(e.format)));
        out += '\n';
    }
    return out;
}

namespace {

enum class Kind { Xlsx, Xls, Other };

// Fewer bytes than a signature match nothing and give Other. Only the container is recognised
// here; whether it holds a workbook is left to the reader.
Kind KindOf(const QByteArray& head)
{
    if (head.startsWith(QByteArray("PK\x03\x04", 4)))
        return Kind::Xlsx;
    if (head.startsWith(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)))
        return Kind::Xls;
    return Kind::Other;
}

const QString NotWorkbook = QStringLiteral("不是Excel工作簿 (.xlsx 或 .xls) 文件");

} // namespace

Sheet ReadActiveSheet(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法打开文件 %1: %2").arg(path, f.errorString()));
    const QByteArray head = f.read(8);
    // Closed first, as the chosen reader is given the path and not this open file.
    f.close();
    switch (KindOf(head)) {
    case Kind::Xlsx: return ReadXlsxFile(path);
    case Kind::Xls: return ReadXlsFile(path);
    case Kind::Other: break;
    }
    throw Error(NotWorkbook);
}

bool IsWorkbookFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && KindOf(f.read(8)) != Kind::Other;
}

Sheet ReadActiveSheetFromBytes(const QByteArray& bytes)
{
    switch (KindOf(bytes.left(8))) {
    case Kind::Xlsx: return ReadXlsx(bytes);
    case Kind::Xls: return ReadXls(bytes);
    case Kind::Other: break;
    }
    throw Error(NotWorkbook);
}

} // namespace tulvex::sheets
