#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tulvex::sheets {

// Largest sheet both readers accept: XFD1048576.
constexpr int MaxRows = 1048576;
constexpr int MaxColumns = 16384;

// What one cell holds, as the wizards read it.
enum class CellKind : std::uint8_t { Text, Number, Boolean, Error };

struct Cell {
    QString value;     // the value as text; empty when the cell is empty
    QString format;    // the number-format text as the Chinese spreadsheet program shows it
    CellKind kind = CellKind::Text;
    bool isError() const { return kind == CellKind::Error; }
};

// The active sheet of a workbook: its name and its non-empty cells. Rows and
// columns count from 1, as in the spreadsheet program.
class Sheet {
public:
    // A non-empty cell. Its text is kept by the sheet (read it with text()):
    // number texts as Latin-1 bytes in one store, every other text in a pool
    // of strings, so that a sheet of a million cells is not a million strings.
    struct Entry {
        std::uint32_t row;
        std::uint32_t column;
        std::uint32_t format;   // index into formats()
        std::uint32_t at;       // Latin-1 text: offset in the byte store; otherwise index in the pool
        std::uint16_t size;     // bytes of a Latin-1 text; 0 for a text of the pool
        CellKind kind;
    };

    QString name;

    // The cell at (row, column); an empty cell reads as an empty value in "G/通用格式".
    Cell cell(int row, int column) const;
    QString value(int row, int column) const { return cell(row, column).value; }

    // Non-empty cells, row by row, left to right.
    const std::vector<Entry>& entries() const { return entries_; }
    // The text of one of entries().
    QString text(const Entry& e) const
    {
        return e.size ? QString::fromLatin1(bytes_.data() + e.at, e.size) : texts_[e.at];
    }
    const QStringList& formats() const { return formats_; }

    // "A1"-style reference of a cell.
    static QString reference(int row, int column);

    // ---- filled by the readers
    // Adds a cell; an empty text is no cell. Cells may come in any order; a
    // later cell at the same place replaces an earlier one.
    void add(std::uint32_t row, std::uint32_t column, std::uint32_t format, CellKind kind, QString value);
    // The same for a text given as Latin-1 bytes (numbers, dates, booleans).
    void addLatin1(std::uint32_t row, std::uint32_t column, std::uint32_t format, CellKind kind, std::string_view value);
    // The workbook's shared strings, before any cell is added; addShared()
    // then adds a cell holding shared string `index` (< sharedTexts()).
    void setSharedTexts(std::vector<QString> texts);
    std::size_t sharedTexts() const { return shared_; }
    void addShared(std::uint32_t row, std::uint32_t column, std::uint32_t format, CellKind kind, std::uint32_t index);
    std::uint32_t addFormat(const QString& formatText);
    // Room for `cells` more cells, when the file says how many to expect.
    void reserve(std::size_t cells);
    struct Area {
        std::uint32_t firstRow, lastRow, firstColumn, lastColumn;
    };
    void addMerge(const Area& area) { merges_.push_back(area); }
    // Sorts the cells, empties the cells covered by merged areas and indexes
    // the rows, so that cell() looks in one row only.
    void finish();

private:
    void emptyCovered();
    void indexRows();
    void place(std::uint32_t row, std::uint32_t column, std::uint32_t format, CellKind kind, std::uint32_t at,
               std::uint16_t size);
    std::vector<Entry> entries_;
    std::vector<char> bytes_;     // Latin-1 texts, one after the other
    std::vector<QString> texts_;  // the shared strings, then every other text
    std::size_t shared_ = 0;
    // After finish(): rowStart_[r] is the first entry of row r or a later row
    // (r up to the last row + 1); empty while cells are being added.
    std::vector<std::uint32_t> rowStart_;
    std::vector<Area> merges_;
    QStringList formats_;
    bool sorted_ = true;
};

// Reads the active sheet of a .xlsx or .xls file; the kind is decided by the
// content, not by the name. Throws tulvex::Error with the reason when the file
// is not a workbook, is damaged or truncated, or is too large.
Sheet ReadActiveSheet(const QString& path);
// The same from bytes in memory.
Sheet ReadActiveSheetFromBytes(const QByteArray& bytes);
// Whether the file's first bytes are those of a .xlsx or .xls file (false when
// it cannot be read).
bool IsWorkbookFile(const QString& path);

// The readers themselves (used by the two above, the fuzz targets and the tests).
Sheet ReadXlsx(const QByteArray& bytes);
Sheet ReadXlsxFile(const QString& path);
Sheet ReadXls(const QByteArray& bytes);
Sheet ReadXlsFile(const QString& path);

// The sheet as `tulvex sheet dump` prints it: "sheet<TAB>NAME", then one
// "REF<TAB>VALUE<TAB>FORMAT" line per non-empty cell, each line ending in a
// line feed; backslash, tab, line feed and carriage return escaped.
QByteArray DumpText(const Sheet& sheet);

} // namespace tulvex::sheets
