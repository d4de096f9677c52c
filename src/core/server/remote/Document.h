#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>

namespace tulvex::server {

// Values carried in the "data" entry of a document, as QVariant:
//   QString          <-> str (UTF-8 on the wire)
//   QByteArray       <-> bin
//   null QVariant    <-> nil
//   qint64 (any int) <-> int, shortest form; reads give qint64 (uint64 above INT64_MAX as double)
//   bool             <-> true / false
//   double           <-> float64 (float32 reads as double)
//   QDateTime/QDate  ->  float64 day number counted from 1899-12-30 (reads back as double)
//   QVariantList     <-> array; a map read back becomes the list of its values
// Anything else cannot be written and fails with an error.

// {"cmd": {"index": index, "data": data}}
QByteArray EncodeRequest(std::int32_t index, const QVariant& data);

struct Request {
    std::int64_t index = 0;
    QVariant data;
};
// Reads a request document (the stand-in server's side); throws Error when malformed.
Request DecodeRequest(const char* bytes, std::size_t size);

// {"__result": {"result": ok, "msg": message, "data": data}}; "msg" is written only when not empty.
QByteArray EncodeAnswer(bool ok, const QString& message, const QVariant& data);

struct Answer {
    bool ok = false;
    QString message;     // only read when ok is false
    QVariant data;       // null when absent
};
// Reads an answer document; throws Error when the bytes are not one well-formed document.
Answer DecodeAnswer(const char* bytes, std::size_t size);
// The same, taking over the buffer: when the answer's data is a byte array (a
// dataset packet, a file), it becomes a slice of that buffer instead of a copy.
Answer DecodeAnswer(QByteArray&& document);

// Day number of a date-time as the channel writes it (days since 1899-12-30, fraction = time of day).
double DayNumber(const QDateTime& when);

} // namespace tulvex::server
