#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tulvex {

// ---- splitting and substitution
// Splits at a one-character separator; the piece after the last one is always added.
QStringList SplitText(const QString& text, QChar separator);
// Splits at a separator of any length; with maximum > 0 at most that many pieces
// are cut off and the rest of the text is the last item.
QStringList SplitTextMax(const QString& text, const QString& separator, int maximum);
// Pieces of n characters (the last may be shorter); a surrogate pair is never cut.
QStringList SplitWideChunks(const QString& text, int n);
// Fills "{field}" placeholders from a field list "{name}value{/}{name}value...".
// Pieces are applied in order, so a value holding another field's placeholder is
// filled again by a later piece.
QString ApplyFieldValues(const QString& text, const QString& fieldList);
// Removes span elements with their content, then stray "</span>" tags.
QString StripSpanTags(const QString& text);
// The first n bytes in code page 936, never ending inside a double-byte character.
QString LeftBytes(const QString& text, int n);
// Digits with at most one inner ".", and at most four "0" before it.
bool IsNumberText(const QString& text);
// Texts shorter than n (in code page 936 bytes) are padded with blanks to n + 1.
QString PadCaption(const QString& text, int n);

// ---- random values (one generator, seeded once)
int RandomInt(int a, int b);
// Drawn from the operating system's random source (passwords are made with it).
QString RandomText(int length, bool digits, bool lower, bool upper, bool symbols);
QString RandomTag();
QString RandomDigits();

// ---- date and time, local wall-clock time throughout
// "yyyy-mm-dd hh:nn:ss" (the time part may be left out); throws Error when malformed.
QDateTime ParseDateTimeText(const QString& text);
// Rounded seconds from 1970-01-01 00:00:00 to the wall-clock time, no zone conversion.
qint64 UnixSeconds(const QDateTime& dateTime);
QString UnixToText(qint64 seconds);
QString UnixNowText(bool withMilliseconds);
// The local time as stored in date-time columns: "yyyy-MM-dd HH:mm:ss".
QString NowText();

// ---- other
QString ExcelErrorText(const QString& message);
// Plain, visible files of a folder matching a Windows-style mask ("*.*" is every file).
QStringList ListFiles(const QString& folder, const QString& mask);
// Size in bytes, -1 when there is no such file.
qint64 FileSizeOf(const QString& path);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
QString NewGuidText();
// UTF-8 bytes (every sequence length) to text, and to bytes of a code page
// with the default character '?' for what the code page lacks.
QString Utf8ToWide(const QByteArray& utf8);
QByteArray Utf8ToCodePage(const QByteArray& utf8, int codePage);

} // namespace tulvex
