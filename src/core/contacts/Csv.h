// Comma-separated text files (RFC 4180) and the encodings they come in.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tulvex {

enum class TextEncoding { Utf8, Utf8WithBom, Gbk };

// Reads a file's bytes as text: UTF-8 after a byte order mark, UTF-8 when the
// bytes are valid UTF-8, code page 936 otherwise.
QString DecodeText(const QByteArray& bytes, TextEncoding* detected = nullptr);
// Code page 936 when every character of the text fits in it, UTF-8 with a byte
// order mark otherwise: no character is ever replaced by "?".
QByteArray EncodeText(const QString& text, TextEncoding* chosen = nullptr);

struct CsvRecord {
    int line = 0;            // the line (from 1) the record starts on
    QStringList fields;
};

// RFC 4180: fields separated by ",", a field in double quotes may hold ",", line
// breaks and doubled quotes; records end at CR LF, LF or CR. A line break at the
// end of the text ends the last record and adds none. Throws Error naming the
// line of a quoted field that is never closed.
QList<CsvRecord> ParseCsv(const QString& text);
// One record per line, CR LF after each; a field holding ",", a quote, CR or LF
// (or beginning or ending with a space) is quoted, its quotes doubled.
QString WriteCsv(const QList<QStringList>& records);

} // namespace tulvex
