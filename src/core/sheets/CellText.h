#pragma once

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

namespace tulvex::sheets {

// The rules that turn stored cell contents into the texts the wizards read;
// both readers use them.

// A number as a plain decimal without exponent, rounded to 15 significant
// digits, no trailing zeros or "." ("0.125", "100", "-12.5", "0").
QString NumberText(double value);
// The same appended to `out` (the text is ASCII).
void AppendNumberText(double value, std::string& out);

// Whether a stored number can be kept as it stands, without parsing: true for
// a plain decimal in the form NumberText gives: an optional "-", an integer
// part without leading zeros, an optional fraction without trailing zeros, at
// most 15 significant digits, no exponent, sign "+" or blanks ("5001.5",
// "-0.25", "100"; not "-0", "1E+20", "1.50", " 1"). Such a text is read back
// from the nearest double unchanged, so it is its own NumberText. Anything
// else gives false: parse it and use NumberText.
bool IsOwnNumberText(std::string_view stored);

// A date serial as "yyyy-MM-dd", or "yyyy-MM-dd HH:mm:ss" when the time of day,
// rounded to the second, is not midnight. `date1904` selects the 1904 date
// system. Serials before the first day or after 9999-12-31 read as numbers.
QString DateText(double serial, bool date1904);
// The same appended to `out` (the text is ASCII).
void AppendDateText(double serial, bool date1904, std::string& out);
// A number cell's text appended to `out`: as a date when its format is a date
// format (`asDate`), otherwise as NumberText writes it.
void AppendCellNumberText(double value, bool asDate, bool date1904, std::string& out);

// True when a number under this format shows as a date or a time. `id` is the
// format id; `text` its format text when it has one.
bool IsDateFormat(int id, const QString& text);

// The format text as the Chinese spreadsheet program shows it: "G/通用格式" for
// id 0 and for "General", the built-in table for built-in ids, otherwise the
// stored text with "[$¥-804]" and "¥" written "￥". `stored` is null when the
// file gives no text for the id.
QString LocalFormatText(int id, const QString& stored);

// Text of a stored error code of the binary format (0x07 → "#DIV/0!").
QString ErrorCodeText(int code);

// Decodes the "_xHHHH_" escapes of the XML format ("_x000D_" is a carriage return).
QString DecodeXmlEscapes(QStringView text);
// The same for a whole string, which is given back itself (no copy) when it holds no escape.
QString DecodeXmlEscapes(const QString& text);

} // namespace tulvex::sheets
