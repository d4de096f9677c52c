#pragma once

#include <QByteArray>
#include <QString>

namespace tulvex {

// The Chinese code page 936 (GBK), in which the program counts and stores bytes.
constexpr int CodePageGbk = 936;
constexpr int CodePageUtf8 = 65001;

// Unmappable characters become the default character '?'.
QByteArray ToGbk(const QString& text);
// Bytes that are not valid GBK become '?'.
QString FromGbk(const QByteArray& bytes);
// Number of bytes the text takes in code page 936.
qsizetype GbkLength(const QString& text);

// Any Windows code page number (936, 1252, 65001, ...) to bytes; unmappable
// characters become '?'. Throws Error for a code page the system cannot convert to.
QByteArray ToCodePage(const QString& text, int codePage);

} // namespace tulvex
