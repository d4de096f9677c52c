#pragma once

#include "sheets/Sheet.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tulvex::wizards {

// ---- comparisons ("方式"): a sheet cell or a file name against a recipient's key
enum class Compare { Equal = 0, Contains = 1, NotContains = 2, ContainedIn = 3, NotContainedIn = 4 };
// The items of the comparison lists, in index order.
QStringList CompareItems();
// Case-blind: 0 text = key, 1 text contains key, 2 it does not, 3 key contains
// text, 4 key does not contain text.
bool Matches(Compare how, const QString& text, const QString& key);

// ---- the number rule of the wizards ("值为数值时,保留小数:")
struct NumberRule {
    bool on = false;
    int decimals = 2;   // 0..6
};

// A decimal text: an optional "-", digits, and an optional "." with digits.
// (The wizards format negative numbers and numbers with many digits before the
// point like any other number.)
bool IsDecimalText(const QString& text);

// The decimal text rounded to `decimals` places, half away from zero, on its
// digits (no binary rounding): ("2.675", 2) → "2.68", ("-0.5", 0) → "-1".
QString RoundDecimalText(const QString& text, int decimals);

// The cell formatting rule of the content and payslip wizards: with the rule
// on, a decimal value that contains "." or whose format contains "#", "." or
// "0" is written with "%" (the format's decimals: "0.00%" two, "0%" none), with
// "￥" in front when the format has it, else with the rule's decimals.
// `wholeStays` is the custom-style wizard's variant: a value whose text and
// format both lack "." keeps its text ("12" under "0" stays "12").
QString FormatCellValue(const QString& value, const QString& format, const NumberRule& rule, bool wholeStays = false);

// The zero rule ("去除值为空或零字段"): an empty value, or a decimal value equal to 0.
bool IsEmptyOrZero(const QString& value);

// ---- text styles ("标题与数据样式:") and separators
enum Style { TitleColonValue = 0, AngleTitle = 1, BracketTitle = 2, TitleValue = 3, ValueColumn = 4,
             ValueRow = 5, FieldList = 6 };
// The items, in index order; the payslip wizard offers the first six.
QStringList StyleItems();
// The separator items, and the text an item stands for ("<换行>" is a line break).
QStringList SeparatorItems();
QString SeparatorText(const QString& item);

// Cell texts are data: the attachment markers inside them are written with
// full-width angle brackets so that they never become attachments, and in the
// field-list form "{" and "}" are written full-width so that a title or a value
// cannot break the list.
QString DataText(const QString& text);
QString FieldText(const QString& text);

// One column's piece in a style; for style 5 the separator comes once per row (RowEnd).
QString StyledPiece(int style, const QString& title, const QString& value, const QString& separator);
// The same appended to `out`.
void AppendStyledPiece(QString& out, int style, const QString& title, const QString& value, const QString& separator);
QString RowEnd(int style, const QString& separator);

// ---- what the wizards read of a sheet
// A cell as the wizards read it. An error cell (#DIV/0!, #N/A, ...) cannot be
// read as a value: it throws an Error whose text names the cell and carries
// ExcelErrorText's reason, so that every wizard stops there.
sheets::Cell ReadCell(const sheets::Sheet& sheet, int row, int column);
inline QString ReadValue(const sheets::Sheet& sheet, int row, int column)
{
    return ReadCell(sheet, row, column).value;
}
struct Column {
    int number = 0;        // 1-based
    QString title;         // row 1
    QString titleFormat;   // row 1's number format
    QString sample;        // row 2
    QString sampleFormat;  // row 2's number format
};
// Columns 1, 2, ... up to the first whose row-1 cell is empty (after trimming when `trimmed`).
QList<Column> ReadColumns(const sheets::Sheet& sheet, bool trimmed = false);

// The text the chosen columns give for one row: for each column in order the
// zero rule, the number rule and the style; the row end for style 5.
struct TextStyle {
    int style = TitleColonValue;
    QString separator = QStringLiteral(";");   // the item as chosen; SeparatorText applies
    NumberRule rule;
    bool skipZero = false;
};
QString RowText(const sheets::Sheet& sheet, int row, const QList<Column>& columns, const TextStyle& style);
// The same appended to `out`.
void AppendRowText(QString& out, const sheets::Sheet& sheet, int row, const QList<Column>& columns,
                   const TextStyle& style);
// The same for the sample row (row 2) as the column table holds it.
QString SampleText(const QList<Column>& columns, const TextStyle& style);

// "${DEPT}" marks a department among the member-tree names.
QString WithoutDeptMark(const QString& name);

} // namespace tulvex::wizards
