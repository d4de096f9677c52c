/*
 * Turns sheet cells into message text and compares keys, without touching the database. A row
 * flows from ReadCell through the zero rule and the number rule into AppendStyledPiece, which
 * neutralises markers and adds title and separator; RowEnd closes the row. Numbers are handled as
 * decimal text throughout, so long values lose no digits to floating point. RowText and SampleText
 * share AppendPiece, which keeps the preview in step with the real rows.
 */
#include "wizards/Rules.h"

#include "common/Error.h"
#include "store/Text.h"

#include <algorithm>

namespace tulvex::wizards {

QStringList CompareItems()
{
    return {QStringLiteral("等于"), QStringLiteral("包含"), QStringLiteral("不包含"), QStringLiteral("包含(反向)"),
            QStringLiteral("不包含(反向)")};
}

// Both sides are upper-cased, so "Report_Li" contains "li". An empty string is contained in every
// text: an empty key satisfies Contains, and an empty text satisfies ContainedIn.
bool Matches(Compare how, const QString& text, const QString& key)
{
    const QString t = text.toUpper();
    const QString k = key.toUpper();
    switch (how) {
    case Compare::Equal: return t == k;
    case Compare::Contains: return t.contains(k);
    case Compare::NotContains: return !t.contains(k);
    case Compare::ContainedIn: return k.contains(t);
    case Compare::NotContainedIn: return !k.contains(t);
    }
    // Reached only when an integer outside the enum was cast to Compare.
    return false;
}

bool IsDecimalText(const QString& text)
{
    // isDigit also accepts digits of other scripts; the limit of 128 keeps just 0 to 9, which the
    // character arithmetic in RoundDecimalText relies on.
    qsizetype i = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    qsizetype digits = 0;
    for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i)
        ++digits;
    // Rejects "-" and ".5": at least one digit must stand before the point.
    if (digits == 0)
        return false;
    if (i == text.size())
        return true;
    if (text[i] != QLatin1Char('.'))
        return false;
    qsizetype fraction = 0;
    for (++i; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i)
        ++fraction;
    // Rejects "12." for its missing fraction and "1.2.3" for what follows the fraction.
    return fraction > 0 && i == text.size();
}

namespace {

// Digits of a decimal text with the point moved `shift` places to the right.
QString Shifted(const QString& text, int shift)
{
    // Expects text that passed IsDecimalText. "0.1256" shifted by 2 has its point at 1 and digits
    // "01256"; the point moves to 3, giving "012.56" and finally "12.56".
    const bool negative = text.startsWith(QLatin1Char('-'));
    QString body = negative ? text.mid(1) : text;
    qsizetype point = body.indexOf(QLatin1Char('.'));
    if (point < 0)
        point = body.size();
    QString digits = body.left(point) + body.mid(point + 1);
    qsizetype newPoint = point + shift;
    // Supplies places the text does not have: "5" shifted by 2 becomes "500", and the bare point
    // after it is chopped below.
    while (digits.size() < newPoint)
        digits += QLatin1Char('0');
    QString out = digits.left(newPoint) + QLatin1Char('.') + digits.mid(newPoint);
    if (out.endsWith(QLatin1Char('.')))
        out.chop(1);
    // One zero stays in front of the point, so "0.005" shifted by 2 goes from "000.5" to "0.5".
    while (out.size() > 1 && out.startsWith(QLatin1Char('0')) && out[1] != QLatin1Char('.'))
        out.remove(0, 1);
    return negative ? QLatin1Char('-') + out : out;
}

int PercentDecimals(const QString& format)
{
    const qsizetype point = format.indexOf(QLatin1Char('.'));
    if (point < 0)
        return 0;
    const qsizetype percent = format.indexOf(QLatin1Char('%'), point + 1);
    if (percent < 0)
        return 0;
    // Counts the characters between the first point and the percent sign: in "0.00%" they stand at
    // 1 and 4, giving 2. The result is capped at 30.
    return static_cast<int>(std::min<qsizetype>(percent - point - 1, 30));
}

} // namespace

// Expects decimal text and a non-negative count of places. The sign is set aside first, so
// rounding works on the magnitude.
QString RoundDecimalText(const QString& text, int decimals)
{
    const bool negative = text.startsWith(QLatin1Char('-'));
    const QString body = negative ? text.mid(1) : text;
    const qsizetype point = body.indexOf(QLatin1Char('.'));
    QString whole = point < 0 ? body : body.left(point);
    QString fraction = point < 0 ? QString() : body.mid(point + 1);
    bool up = false;
    if (fraction.size() > decimals) {
        // The first dropped digit alone decides, which is enough for rounding half away from zero.
        up = fraction[decimals] >= QLatin1Char('5');
        fraction.truncate(decimals);
    }
    while (fraction.size() < decimals)
        fraction += QLatin1Char('0');
    QString digits = whole + fraction;
    if (up) {
        // Carries through nines from the right. "9.996" to two places has digits "999" and rounds
        // up: they become "000", the index runs below zero and a "1" is prepended, giving "10.00".
        qsizetype i = digits.size() - 1;
        for (; i >= 0; --i) {
            if (digits[i] == QLatin1Char('9')) {
                digits[i] = QLatin1Char('0');
            } else {
                digits[i] = QChar(digits[i].unicode() + 1);
                break;
            }
        }
        if (i < 0)
            digits.prepend(QLatin1Char('1'));
    }
    // The whole part is measured from the right, so a digit added by the carry falls in front of
    // the point.
    QString out = digits.left(digits.size() - decimals);
    while (out.size() > 1 && out.startsWith(QLatin1Char('0')))
        out.remove(0, 1);
    if (out.isEmpty())
        out = QStringLiteral("0");
    if (decimals > 0)
        out += QLatin1Char('.') + digits.right(decimals);
    // Prevents a negative zero: "-0.004" to two places gives "0.00".
    const bool zero = std::none_of(out.cbegin(), out.cend(), [](QChar c) { return c >= u'1' && c <= u'9'; });
    return negative && !zero ? QLatin1Char('-') + out : out;
}

QString FormatCellValue(const QString& value, const QString& format, const NumberRule& rule, bool wholeStays)
{
    if (!rule.on || !IsDecimalText(value))
        return value;
    const bool valuePoint = value.contains(QLatin1Char('.'));
    // A whole number under a format without a number pattern, such as a text format, keeps its
    // text, so identifiers do not gain decimals.
    if (!valuePoint && !format.contains(QLatin1Char('#')) && !format.contains(QLatin1Char('.')) &&
        !format.contains(QLatin1Char('0')))
        return value;
    const int decimals = std::clamp(rule.decimals, 0, 6);
    // Shifting comes before rounding so that the places count on the percentage: "0.12345" under
    // "0.00%" becomes "12.345" and then "12.35%". The rule's own decimals are not used here.
    if (format.contains(QLatin1Char('%')))
        return RoundDecimalText(Shifted(value, 2), PercentDecimals(format)) + QLatin1Char('%');
    if (format.contains(QChar(0xFFE5)))
        return QChar(0xFFE5) + RoundDecimalText(value, decimals);
    // Tested after the percent and currency branches, so those formats apply even when wholeStays
    // is set.
    if (wholeStays && !valuePoint && !format.contains(QLatin1Char('.')))
        return value;
    return RoundDecimalText(value, decimals);
}

bool IsEmptyOrZero(const QString& value)
{
    if (value.isEmpty())
        return true;
    // Keeps texts such as "-" or "." from counting as zero merely because they hold no other
    // characters. "-0.00" does count.
    if (!IsDecimalText(value))
        return false;
    for (const QChar c : value)
        if (c != QLatin1Char('0') && c != QLatin1Char('.') && c != QLatin1Char('-'))
            return false;
    return true;
}

QStringList StyleItems()
{
    return {QStringLiteral("标题:数据"), QStringLiteral("<标题>:数据"), QStringLiteral("[标题]:数据"),
            QStringLiteral("标题数据"), QStringLiteral("数据(列)"), QStringLiteral("数据(行)"),
            QStringLiteral("自定义样式")};
}

QStringList SeparatorItems()
{
    return {QStringLiteral(";"), QStringLiteral("."), QStringLiteral("/"), QStringLiteral("#"),
            QStringLiteral("<换行>"), QStringLiteral("<BR>")};
}

QString SeparatorText(const QString& item)
{
    return item == QStringLiteral("<换行>") ? QStringLiteral("\r\n") : item;
}

QString DataText(const QString& text)
{
    static const QString markers[] = {QStringLiteral("<image>"), QStringLiteral("</image>"), QStringLiteral("<file>"),
                                      QStringLiteral("</file>")};
    if (!text.contains(QLatin1Char('<')))
        return text;   // every marker starts with "<"
    QString out = text;
    for (const QString& m : markers) {
        if (!out.contains(m, Qt::CaseInsensitive))
            continue;
        QString wide = m;
        wide.replace(QLatin1Char('<'), QChar(0xFF1C)).replace(QLatin1Char('>'), QChar(0xFF1E));
        // Replacement ignores case but writes the lower-case form, so "<IMAGE>" becomes "＜image＞".
        // Other angle brackets, such as those of "<BR>", are left as they are.
        out.replace(m, wide, Qt::CaseInsensitive);
    }
    return out;
}

QString FieldText(const QString& text)
{
    QString out = DataText(text);
    out.replace(QLatin1Char('{'), QChar(0xFF5B)).replace(QLatin1Char('}'), QChar(0xFF5D));
    return out;
}

void AppendStyledPiece(QString& out, int style, const QString& title, const QString& value, const QString& separator)
{
    // Each field is written as {title}value{/}. The closing mark delimits it, so the separator is
    // not used.
    if (style == FieldList) {
        out += QLatin1Char('{');
        out += FieldText(title);
        out += QLatin1Char('}');
        out += FieldText(value);
        out += QStringLiteral("{/}");
        return;
    }
    const QString t = DataText(title);
    const QString v = DataText(value);
    switch (style) {
    case AngleTitle:
        out += QLatin1Char('<');
        out += t;
        out += QStringLiteral(">:");
        break;
    case BracketTitle:
        out += QLatin1Char('[');
        out += t;
        out += QStringLiteral("]:");
        break;
    case TitleValue: out += t; break;
    case ValueColumn: break;
    // Values A and B with separator ";" become " A B;": each piece brings its leading space, and
    // RowEnd adds the separator once.
    case ValueRow:
        out += QLatin1Char(' ');
        out += v;
        return;
    case TitleColonValue:
    // A style number outside the list is written as title, colon and value.
    default:
        out += t;
        out += QLatin1Char(':');
        break;
    }
    out += v;
    out += separator;
}

QString StyledPiece(int style, const QString& title, const QString& value, const QString& separator)
{
    QString out;
    AppendStyledPiece(out, style, title, value, separator);
    return out;
}

QString RowEnd(int style, const QString& separator)
{
    return style == ValueRow ? separator : QString();
}

sheets::Cell ReadCell(const sheets::Sheet& sheet, int row, int column)
{
    sheets::Cell cell = sheet.cell(row, column);
    if (cell.isError())
        throw Error(ExcelErrorText(QStringLiteral("Cell %1 holds the error value %2: could not convert (Error) into type (String)")
                                       .arg(sheets::Sheet::reference(row, column), cell.value)));
    return cell;
}

QList<Column> ReadColumns(const sheets::Sheet& sheet, bool trimmed)
{
    QList<Column> columns;
    // The first empty title ends the table, so a column to the right of a gap is not seen.
    for (int c = 1; c <= sheets::MaxColumns; ++c) {
        const sheets::Cell title = ReadCell(sheet, 1, c);
        const QString text = trimmed ? title.value.trimmed() : title.value;
        if (text.isEmpty())
            break;
        const sheets::Cell sample = ReadCell(sheet, 2, c);
        // The title is stored as read even when trimmed is set; trimming affects just the stop
        // test.
        columns.append({c, title.value, title.format, sample.value, sample.format});
    }
    return columns;
}

namespace {

void AppendPiece(QString& out, const Column& column, const QString& value, const QString& format,
                 const TextStyle& style, const QString& separator)
{
    // Tests the cell's raw value, before rounding: "0.004" is not zero and is still written, as
    // "0.00" under a two-place rule.
    if (style.skipZero && IsEmptyOrZero(value))
        return;
    AppendStyledPiece(out, style.style, column.title, FormatCellValue(value, format, style.rule), separator);
}

} // namespace

void AppendRowText(QString& out, const sheets::Sheet& sheet, int row, const QList<Column>& columns,
                   const TextStyle& style)
{
    const QString separator = SeparatorText(style.separator);
    for (const Column& c : columns) {
        const sheets::Cell cell = ReadCell(sheet, row, c.number);
        AppendPiece(out, c, cell.value, cell.format, style, separator);
    }
    out += RowEnd(style.style, separator);
}

QString RowText(const sheets::Sheet& sheet, int row, const QList<Column>& columns, const TextStyle& style)
{
    QString text;
    AppendRowText(text, sheet, row, columns, style);
    return text;
}

QString SampleText(const QList<Column>& columns, const TextStyle& style)
{
    const QString separator = SeparatorText(style.separator);
    QString text;
    // Uses the samples stored by ReadColumns, so no sheet is needed once the columns are known.
    for (const Column& c : columns)
        AppendPiece(text, c, c.sample, c.sampleFormat, style, separator);
    return text + RowEnd(style.style, separator);
}

QString WithoutDeptMark(const QString& name)
{
    QString out = name;
    // Removes the mark wherever it occurs, not just at the start; the match is case-sensitive.
    return out.remove(QStringLiteral("${DEPT}"));
}

} // namespace tulvex::wizards
