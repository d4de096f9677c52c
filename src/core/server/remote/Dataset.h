#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

namespace tulvex::server {

// Field types of the dataset packet (the numbers are written into the packet).
enum class FieldType : std::uint8_t {
    Integer = 1,    // int64
    Float = 2,      // float64
    Boolean = 3,    // bit
    Text = 4,       // UTF-8
    DateTime = 5,   // wall-clock milliseconds since 1970-01-01 00:00:00, no time zone
    Bytes = 6,      // raw bytes
};

struct FieldDef {
    QString name;
    FieldType type = FieldType::Text;
};

// An answer's table, read from a dataset packet (layout in docs/remote-protocol.md).
// The packet is checked completely when it is loaded, so reads never fail on
// bytes; they only fail when a value cannot be had in the asked type.
// Reading walks forward: first(), then next() until eof().
class Dataset {
public:
    Dataset() = default;   // the null dataset: no fields, no records

    // Loads a packet; throws Error when the bytes are not a whole, valid packet.
    static Dataset fromPacket(const QByteArray& packet);
    // The "data" of an answer: null gives an empty dataset, bytes a loaded packet;
    // anything else is not a dataset and throws.
    static Dataset fromValue(const QVariant& data);

    bool isNull() const { return fields_.empty() && records_ == 0; }
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    const FieldDef& field(int index) const { return fields_.at(static_cast<std::size_t>(index)); }
    // Position of a field by name (case-insensitive), -1 when there is none.
    int fieldIndex(const QString& name) const;
    int recordCount() const { return records_; }

    void first() { row_ = 0; }
    void next() { if (row_ < records_) ++row_; }
    bool eof() const { return row_ >= records_; }
    int recNo() const { return row_; }   // 0-based current record

    // Reads of the current record; a field is named or given by position (0 = first).
    // Unknown names and positions throw Error; so does reading at eof().
    bool isNull(int field) const;
    QString asText(int field) const;        // null: ""; bit: "True"/"False"; date-time: "yyyy-MM-dd HH:mm:ss"
    qint64 asInteger(int field) const;      // null: 0; text must be a whole number
    bool asBoolean(int field) const;        // null: false
    double asFloat(int field) const;        // null: 0
    QDateTime asDateTime(int field) const;  // null: invalid
    QByteArray asBytes(int field) const;    // null: empty
    QVariant value(int field) const;        // null: a null QVariant

    bool isNull(const QString& name) const { return isNull(indexOf(name)); }
    QString asText(const QString& name) const { return asText(indexOf(name)); }
    qint64 asInteger(const QString& name) const { return asInteger(indexOf(name)); }
    bool asBoolean(const QString& name) const { return asBoolean(indexOf(name)); }
    double asFloat(const QString& name) const { return asFloat(indexOf(name)); }
    QDateTime asDateTime(const QString& name) const { return asDateTime(indexOf(name)); }
    QByteArray asBytes(const QString& name) const { return asBytes(indexOf(name)); }
    QVariant value(const QString& name) const { return value(indexOf(name)); }

private:
    int indexOf(const QString& name) const;
    const char* cell(int field) const;   // points at the cell's marker byte

    QByteArray packet_;
    std::vector<FieldDef> fields_;
    std::vector<std::uint32_t> rows_;             // where each record starts
    int records_ = 0;
    int row_ = 0;
    mutable int cachedRow_ = -1;                  // the record whose cells are in cells_
    mutable std::vector<std::uint32_t> cells_;    // where each field of that record starts
};

// Builds a packet row by row: set the fields, then for each record add one
// value per field in field order, then take().
class DatasetWriter {
public:
    explicit DatasetWriter(std::vector<FieldDef> fields);
    // Values are converted to the field's type; a null QVariant writes NULL.
    // Throws Error when a value cannot be converted.
    void add(const QVariant& value);
    QByteArray take();   // checks that the last record is complete

private:
    std::vector<FieldDef> fields_;
    QByteArray body_;
    std::uint32_t records_ = 0;
    std::size_t column_ = 0;
};

// A one-record, one-field packet (answers of commands that report one number).
QByteArray SingleValuePacket(const QString& name, FieldType type, const QVariant& value);

} // namespace tulvex::server
