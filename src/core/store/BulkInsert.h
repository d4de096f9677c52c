#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringEncoder>

#include <vector>

struct sqlite3_stmt;

namespace tulvex {

// Many rows inserted into one table on a local connection, straight on SQLite's
// own statements: for stores of tens of thousands of rows, where the per-row
// cost of QSqlQuery outweighs the writing itself. Use it inside a transaction.
//
// Rows are held and written RowsPerStatement at a time through one statement
// with that many value lists, so the per-statement work (AUTOINCREMENT's
// sequence row, the statement's start and reset, the library's locking) is
// paid once per batch instead of once per row; rows keep their order. Texts
// are encoded to UTF-8 into one buffer kept from batch to batch and bound
// without copying: no allocation per row once the buffer has grown.
//
//     BulkInsert ins(db, "insert into t(a,b,c)", "(?,?,'')");
//     for (...) { ins << text << number; ins.insertRow(); }
//     ins.finish();   // writes the rows still held
//
// Throws Error when a statement fails; the caller's transaction is then
// rolled back and no row of the batch stays.
class BulkInsert {
public:
    static constexpr int RowsPerStatement = 64;

    // `head` is "insert into table(columns)", `row` one value list "(?,...)"
    // with at least one "?".
    BulkInsert(const QSqlDatabase& db, const QString& head, const QString& row);
    ~BulkInsert();
    BulkInsert(const BulkInsert&) = delete;
    BulkInsert& operator=(const BulkInsert&) = delete;

    // Values of the next row, in the order of the row's "?"s. A null text is
    // stored as '' (the tables' texts are NOT NULL).
    BulkInsert& operator<<(const QString& text);
    BulkInsert& operator<<(qint64 number);
    // Ends the row; a full batch is written. Throws Error when the row did
    // not get one value per "?".
    void insertRow();
    // Writes the rows still held. Rows not finished are never written: an
    // inserter that goes with rows held, other than through an exception,
    // stops the program.
    void finish();

private:
    struct Value {
        qint64 number;   // the number, or the text's offset into text_
        int size;        // the text's length in bytes; -1 for a number
    };

    void write(sqlite3_stmt* stmt, size_t first, size_t count);
    void drop();

    sqlite3_stmt* one_ = nullptr;    // one value list
    sqlite3_stmt* many_ = nullptr;   // RowsPerStatement value lists
    QString sql_;
    size_t perRow_ = 0;   // "?"s in one value list
    size_t rows_ = 0;     // whole rows held
    QStringEncoder utf8_{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    std::vector<char> text_;
    qsizetype used_ = 0;
    std::vector<Value> values_;
    int uncaught_ = 0;   // exceptions under way when made
};

// One statement run row by row on a local connection, straight on SQLite's
// own statement: for runs of thousands of rows that need each new row's id
// right away, or that delete or update by key between inserts, where
// BulkInsert's batches do not serve. Use it inside a transaction. A null text
// is bound as '' (the tables' texts are NOT NULL). Throws Error when a row fails.
class RowStatement {
public:
    RowStatement(const QSqlDatabase& db, const QString& sql);
    ~RowStatement();
    RowStatement(const RowStatement&) = delete;
    RowStatement& operator=(const RowStatement&) = delete;

    // Values of the row, in the order of the statement's "?"s.
    RowStatement& operator<<(const QString& text);
    RowStatement& operator<<(qint64 number);
    // Runs the statement with the values given and starts the next row;
    // gives the id of the row an insert added.
    qint64 run();

private:
    sqlite3_stmt* stmt_ = nullptr;
    int next_ = 1;
    QString sql_;
};

} // namespace tulvex
