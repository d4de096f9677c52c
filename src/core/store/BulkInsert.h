#pragma once

#include <QSqlDatabase>
#include <QString>

struct sqlite3_stmt;

namespace tulvex {

// One insert statement run for many rows on a local connection, straight on
// SQLite's own statement: for stores of tens of thousands of rows, where the
// per-row cost of QSqlQuery outweighs the writing itself. Call it inside a
// transaction. Every value is bound; throws Error when a row fails.
class BulkInsert {
public:
    BulkInsert(const QSqlDatabase& db, const QString& sql);
    ~BulkInsert();
    BulkInsert(const BulkInsert&) = delete;
    BulkInsert& operator=(const BulkInsert&) = delete;

    // Values of the next row, in the order of the statement's "?"s.
    BulkInsert& operator<<(const QString& text);
    BulkInsert& operator<<(qint64 number);
    // Writes the row and starts the next one.
    void insertRow();

private:
    sqlite3_stmt* stmt_ = nullptr;
    int next_ = 1;
    QString sql_;
};

} // namespace tulvex
