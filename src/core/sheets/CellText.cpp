/*
 * Turns stored cell contents into text: numbers into plain decimals, date serials into dates,
 * format ids and error codes into their display texts, and XML escapes into characters. The append
 * functions do the work on a byte string, and the QString versions wrap them. IsDateFormat
 * supplies the kind of answer that AppendCellNumberText takes as asDate to choose between the date
 * and number paths. A serial that is no valid date falls back to the number path. Nothing is kept
 * between calls, so they can come in any order.
 */
#include "sheets/CellText.h"

#include <QDate>

#include <cmath>
#include <charconv>
#include <cstdlib>

namespace tulvex::sheets {

namespace {

const QString GeneralText = QStringLiteral("G/通用格式");

// Built-in number formats as the spreadsheet program shows them in a Chinese
// (PRC) locale. Ids missing here have no built-in text. docs/sheets.md lists them.
QString BuiltInFormat(int id)
{
    // An id without an entry gives a null string, which LocalFormatText takes as the sign to use
    // the stored text.
    switch (id) {
    case 0: return GeneralText;
    case 1: return QStringLiteral("0");
    case 2: return QStringLiteral("0.00");
    case 3: return QStringLiteral("#,##0");
    case 4: return QStringLiteral("#,##0.00");
    case 5: return QStringLiteral("\"￥\"#,##0;\"￥\"\\-#,##0");
    case 6: return QStringLiteral("\"￥\"#,##0;[Red]\"￥\"\\-#,##0");
    case 7: return QStringLiteral("\"￥\"#,##0.00;\"￥\"\\-#,##0.00");
    case 8: return QStringLiteral("\"￥\"#,##0.00;[Red]\"￥\"\\-#,##0.00");
    case 9: return QStringLiteral("0%");
    case 10: return QStringLiteral("0.00%");
    case 11: return QStringLiteral("0.00E+00");
    case 12: return QStringLiteral("# ?/?");
    case 13: return QStringLiteral("# ?\?/?\?");
    case 14: return QStringLiteral("yyyy/m/d");
    case 15: return QStringLiteral("d-mmm-yy");
    case 16: return QStringLiteral("d-mmm");
    case 17: return QStringLiteral("mmm-yy");
    case 18: return QStringLiteral("h:mm AM/PM");
    case 19: return QStringLiteral("h:mm:ss AM/PM");
    case 20: return QStringLiteral("h:mm");
    case 21: return QStringLiteral("h:mm:ss");
    case 22: return QStringLiteral("yyyy/m/d h:mm");
    case 27: return QStringLiteral("yyyy\"年\"m\"月\"");
    case 28: return QStringLiteral("m\"月\"d\"日\"");
    case 29: return QStringLiteral("m\"月\"d\"日\"");
    case 30: return QStringLiteral("m-d-yy");
    case 31: return QStringLiteral("yyyy\"年\"m\"月\"d\"日\"");
    case 32: return QStringLiteral("h\"时\"mm\"分\"");
    case 33: return QStringLiteral("h\"时\"mm\"分\"ss\"秒\"");
    case 34: return QStringLiteral("上午/下午h\"时\"mm\"分\"");
    case 35: return QStringLiteral("上午/下午h\"时\"mm\"分\"ss\"秒\"");
    case 36: return QStringLiteral("yyyy\"年\"m\"月\"");
    case 37: return QStringLiteral("#,##0;-#,##0");
    case 38: return QStringLiteral("#,##0;[Red]-#,##0");
    case 39: return QStringLiteral("#,##0.00;-#,##0.00");
    case 40: return QStringLiteral("#,##0.00;[Red]-#,##0.00");
    case 41: return QStringLiteral("_ * #,##0_ ;_ * -#,##0_ ;_ * \"-\"_ ;_ @_ ");
    case 42: return QStringLiteral("_ \"￥\"* #,##0_ ;_ \"￥\"* -#,##0_ ;_ \"￥\"* \"-\"_ ;_ @_ ");
    case 43: return QStringLiteral("_ * #,##0.00_ ;_ * -#,##0.00_ ;_ * \"-\"??_ ;_ @_ ");
    case 44: return QStringLiteral("_ \"￥\"* #,##0.00_ ;_ \"￥\"* -#,##0.00_ ;_ \"￥\"* \"-\"??_ ;_ @_ ");
    case 45: return QStringLiteral("mm:ss");
    case 46: return QStringLiteral("[h]:mm:ss");
    case 47: return QStringLiteral("mm:ss.0");
    case 48: return QStringLiteral("##0.0E+0");
    case 49: return QStringLiteral("@");
    case 50: return QStringLiteral("yyyy\"年\"m\"月\"");
    case 51: return QStringLiteral("m\"月\"d\"日\"");
    case 52: return QStringLiteral("yyyy\"年\"m\"月\"");
    case 53: return QStringLiteral("m\"月\"d\"日\"");
    case 54: return QStringLiteral("m\"月\"d\"日\"");
    case 55: return QStringLiteral("上午/下午h\"时\"mm\"分\"");
    case 56: return QStringLiteral("上午/下午h\"时\"mm\"分\"ss\"秒\"");
    case 57: return QStringLiteral("yyyy\"年\"m\"月\"");
    case 58: return QStringLiteral("m\"月\"d\"日\"");
    default: return {};
    }
}

bool IsBuiltInDateId(int id)
{
    // Must agree with the table above: ids 37 to 44, 48 and 49 lie between these ranges because
    // they are number or text formats.
    return (id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58);
}

// "[h]", "[hh]", "[mm]", "[ss]": elapsed-time sections, which keep their letters.
bool IsElapsedSection(QStringView inside)
{
    if (inside.isEmpty())
        return false;
    const QChar first = inside.front().toLower();
    if (first != QLatin1Char('h') && first != QLatin1Char('m') && first != QLatin1Char('s'))
        return false;
    // All letters must be the same, ignoring case: "[hh]" passes, while "[hm]" does not, and
    // "[Red]" already fails on its first letter.
    for (QChar c : inside)
        if (c.toLower() != first)
            return false;
    return true;
}

} // namespace

void AppendNumberText(double value, std::string& out)
{
    if (!std::isfinite(value)) {
        out += "#NUM!";
        return;
    }
    // Also catches negative zero, which would otherwise come out as "-0".
    if (value == 0) {
        out += '0';
        return;
    }
    char buf[64];
    // 15 significant digits: d.dddddddddddddde±X
    const auto written = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific, 14);
    *written.ptr = 0;
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    // Holds at most 15 digits: one before the point and the 14 asked of to_chars. Only digits are
    // copied, so the "." of the scientific form drops out.
    char digits[16];
    int n = 0;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits[n++] = *p;
    const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    // At least one digit stays. For 100 the digits shrink to "1", and the exponent brings the
    // zeros back below.
    while (n > 1 && digits[n - 1] == '0')
        --n;
    // value = 0.d1d2...dn × 10^(exponent + 1)
    const int point = exponent + 1;   // digits before the decimal point
    if (negative)
        out += '-';
    // The three cases by example: 0.00125 has digits "125" and point -2, giving "0." + "00" +
    // "125"; 100 has digits "1" and point 3, giving "1" + "00"; 12.5 has digits "125" and point 2,
    // giving "12" + "." + "5".
    if (point <= 0) {
        out += "0.";
        out.append(std::size_t(-point), '0');
        out.append(digits, std::size_t(n));
    } else if (point >= n) {
        out.append(digits, std::size_t(n));
        out.append(std::size_t(point - n), '0');
    } else {
        out.append(digits, std::size_t(point));
        out += '.';
        out.append(digits + point, std::size_t(n - point));
    }
}

QString NumberText(double value)
{
    std::string text;
    AppendNumberText(value, text);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

bool IsOwnNumberText(std::string_view stored)
{
    // Plain ASCII comparison, independent of the locale.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    const std::size_t size = stored.size();
    const bool negative = i < size && stored[i] == '-';
    if (negative)
        ++i;
    const std::size_t wholeStart = i;
    while (i < size && digit(stored[i]))
        ++i;
    const std::size_t whole = i - wholeStart;
    // "0" or no leading zero; at most 15 digits, so far from any exponent form
    if (whole == 0 || whole > 15 || (whole > 1 && stored[wholeStart] == '0'))
        return false;
    const bool zeroWhole = stored[wholeStart] == '0';
    // A lone zero before the point is not significant, so "0.00125" counts 3 digits: 5 in the
    // fraction less its 2 leading zeros. "100.5" counts 4.
    std::size_t significant = zeroWhole ? 0 : whole;
    if (i < size) {
        if (stored[i] != '.')
            return false;
        const std::size_t fractionStart = ++i;
        while (i < size && digit(stored[i]))
            ++i;
        const std::size_t fraction = i - fractionStart;
        // something after the point, all digits, the last one not zero
        if (i != size || fraction == 0 || stored[size - 1] == '0')
            return false;
        std::size_t leadingZeros = 0;
        // Stops inside the fraction without a bounds check, because its last digit is already
        // known not to be zero.
        if (zeroWhole)
            while (stored[fractionStart + leadingZeros] == '0')
                ++leadingZeros;
        // well inside the range of normal doubles, where 15 digits always survive
        if (leadingZeros > 20)
            return false;
        significant += fraction - leadingZeros;
    } else if (negative && zeroWhole) {
        return false;   // "-0" reads as "0"
    }
    if (significant > 15)
        return false;
    return true;
}

namespace {

// Appends "yyyy-MM-dd" of a date in years 1000 to 9999, without QDate::toString's
// locale machinery (a sheet may have a date in every row).
void AppendIsoDay(const QDate& date, std::string& out)
{
    // The year must have four digits, since each position is computed as a single character.
    int y = 0, m = 0, d = 0;
    date.getDate(&y, &m, &d);
    const char text[10] = {char('0' + y / 1000), char('0' + y / 100 % 10), char('0' + y / 10 % 10), char('0' + y % 10),
                           '-',                  char('0' + m / 10),       char('0' + m % 10),       '-',
                           char('0' + d / 10),   char('0' + d % 10)};
    out.append(text, sizeof text);
}

void AppendTwoDigits(long long value, std::string& out)
{
    // Takes 0 to 99; a larger value would give a first character that is no digit.
    out += char('0' + value / 10);
    out += char('0' + value % 10);
}

} // namespace

void AppendDateText(double serial, bool date1904, std::string& out)
{
    // 9999-12-31 is serial 2958465 (1900 system) and 2957003 (1904 system)
    const double last = date1904 ? 2957003.0 : 2958465.0;
    // Fractions of the last day are let through here. Rejecting the rest first also keeps the
    // product below within the range of llround.
    if (!std::isfinite(serial) || serial < 0 || serial >= last + 1) {
        AppendNumberText(serial, out);
        return;
    }
    // Rounding the whole serial before splitting it lets a carry reach the day: 1.999999 becomes
    // 172800 seconds, thus day 2 at midnight, not 24:00:00 on day 1.
    const long long total = std::llround(serial * 86400.0);
    const long long day = total / 86400;
    const long long seconds = total % 86400;
    // Rounding can carry the last day past the end: 2958465.999999 rounds to day 2958466, which is
    // written as a number.
    if (day > static_cast<long long>(last)) {
        AppendNumberText(serial, out);
        return;
    }
    if (date1904) {
        AppendIsoDay(QDate(1904, 1, 1).addDays(day), out);
    } else if (day == 0) {
        out += "1900-01-00";   // the 1900 system's day zero
    } else if (day == 60) {
        out += "1900-02-29";   // the 1900 system's leap day that never was
    } else {
        // The base moves back a day after the fictitious leap day: 59 counts from 1899-12-31 to
        // 1900-02-28, and 61 from 1899-12-30 to 1900-03-01.
        const QDate base = day < 60 ? QDate(1899, 12, 31) : QDate(1899, 12, 30);
        AppendIsoDay(base.addDays(day), out);
    }
    if (seconds == 0)
        return;
    out += ' ';
    // For 44197.75 the remainder is 64800 seconds, giving "2021-01-01 18:00:00".
    AppendTwoDigits(seconds / 3600, out);
    out += ':';
    AppendTwoDigits(seconds / 60 % 60, out);
    out += ':';
    AppendTwoDigits(seconds % 60, out);
}

void AppendCellNumberText(double value, bool asDate, bool date1904, std::string& out)
{
    if (asDate)
        AppendDateText(value, date1904, out);
    else
        AppendNumberText(value, out);
}

QString DateText(double serial, bool date1904)
{
    std::string text;
    AppendDateText(serial, date1904, text);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

bool IsDateFormat(int id, const QString& text)
{
    // A built-in date id decides alone, whatever the text says; other ids are judged by their
    // text.
    if (IsBuiltInDateId(id))
        return true;
    if (text.isNull())
        return false;
    if (text.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Quoted text is literal and is skipped, so the "d" in 0"days" does not make a date. An
        // unclosed quote ends the scan.
        if (c == QLatin1Char('"')) {
            const qsizetype end = text.indexOf(QLatin1Char('"'), i + 1);
            if (end < 0)
                break;
            i = end;
        } else if (c == QLatin1Char('\\')) {
            // Skips the escaped character, which is shown literally.
            ++i;
        } else if (c == QLatin1Char('[')) {
            // Colours, conditions and currency tags are skipped whole, otherwise the "d" of
            // "[Red]" would count as a day. Only elapsed-time sections mark a time.
            const qsizetype end = text.indexOf(QLatin1Char(']'), i + 1);
            if (end < 0)
                break;
            if (IsElapsedSection(QStringView(text).mid(i + 1, end - i - 1)))
                return true;
            i = end;
        } else {
            switch (c.toLower().unicode()) {
            // One unquoted date or time letter is enough; the "m" of "AM/PM" counts as well.
            case 'y': case 'm': case 'd': case 'h': case 's':
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

QString LocalFormatText(int id, const QString& stored)
{
    // The table takes precedence even when the file stores its own text for the same id.
    const QString builtIn = BuiltInFormat(id);
    if (!builtIn.isNull())
        return builtIn;
    if (stored.isNull() || stored.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
        return GeneralText;
    QString s = stored;
    // Has to come before the plain replacement, which would change the sign inside the tag and
    // leave "[$￥-804]" unmatched. "[$¥-804]#,##0" becomes "￥#,##0".
    s.replace(QStringLiteral("[$¥-804]"), QStringLiteral("￥"));
    s.replace(QChar(0x00A5), QChar(0xFFE5));
    return s;
}

QString ErrorCodeText(int code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    case 0x2B: return QStringLiteral("#GETTING_DATA");
    // An unknown code still reads as an error rather than as empty text.
    default: return QStringLiteral("#N/A");
    }
}

QString DecodeXmlEscapes(QStringView text)
{
    const auto hex = [](QChar c) -> int {
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    };
    if (!text.contains(QLatin1String("_x")))
        return text.toString();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An escape is exactly seven characters, so the closing underscore at i + 6 must still lie
        // inside the text. Anything else is copied unchanged.
        if (text[i] == QLatin1Char('_') && i + 6 < text.size() && text[i + 1] == QLatin1Char('x') &&
            text[i + 6] == QLatin1Char('_')) {
            int v = 0;
            bool ok = true;
            for (int k = 2; k < 6 && ok; ++k) {
                const int h = hex(text[i + k]);
                // A bad digit ends the loop and discards v, so the -1 added to it does no harm.
                ok = h >= 0;
                v = v * 16 + h;
            }
            if (ok) {
                // Each escape gives one UTF-16 unit, so a character outside the basic plane needs
                // two escapes in a row.
                out += QChar(static_cast<char16_t>(v));
                // Together with the loop's own step this passes the closing underscore, so decoded
                // output is not scanned again: "_x005F_x000D_" gives the literal "_x000D_", not a
                // carriage return.
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

QString DecodeXmlEscapes(const QString& text)
{
    return text.contains(QLatin1String("_x")) ? DecodeXmlEscapes(QStringView(text)) : text;
}

} // namespace tulvex::sheets
