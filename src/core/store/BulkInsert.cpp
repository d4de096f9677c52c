/*
 * Runs prepared SQLite statements on the connection behind a QSqlDatabase, in two ways. BulkInsert
 * gathers values with operator<<, closes each row with insertRow() and writes full batches at
 * once; finish() comes last and writes the remaining rows one by one. Its texts wait in one byte
 * buffer, its numbers and text positions in values_, until drop() empties both. RowStatement binds
 * each value as it is given and executes in run(), one row at a time.
 */
#include "store/BulkInsert.h"

#include "common/Error.h"

#include <QScopeGuard>
#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <exception>

namespace tulvex {

namespace {

sqlite3* handleOf(const QSqlDatabase& db)
{
    const QVariant v = db.driver() ? db.driver()->handle() : QVariant();
    // Turns away a driver for another database, whose handle has another type name, before the
    // cast below reads the value as an sqlite3*.
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        throw Error(QStringLiteral("本地数据库未打开"));
    return *static_cast<sqlite3* const*>(v.data());
}

sqlite3_stmt* prepare(sqlite3* h, const QString& sql)
{
    // The statement returned belongs to the caller, who has to finalize it.
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(h, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
        throw Error(QString::fromUtf8(sqlite3_errmsg(h)) + QStringLiteral("\r\n") + sql);
    return stmt;
}

} // namespace

BulkInsert::BulkInsert(const QSqlDatabase& db, const QString& head, const QString& row)
    : sql_(head + QStringLiteral(" values ") + row), uncaught_(std::uncaught_exceptions())
{
    sqlite3* h = handleOf(db);
    one_ = prepare(h, sql_);
    QString many = sql_;
    many.reserve(sql_.size() + (row.size() + 1) * (RowsPerStatement - 1));
    for (int i = 1; i < RowsPerStatement; ++i)
        many += QLatin1Char(',') + row;
    // A constructor that throws gets no destructor call, so the first statement is finalized by
    // hand.
    try {
        many_ = prepare(h, many);
    } catch (...) {
        sqlite3_finalize(one_);
        throw;
    }
    perRow_ = size_t(sqlite3_bind_parameter_count(one_));
    // With 0 values a row, the loop in finish() would end at once and write none of the rows
    // counted.
    if (perRow_ == 0) {
        sqlite3_finalize(one_);
        sqlite3_finalize(many_);
        throw Error(QStringLiteral("插入语句没有参数\r\n") + sql_);
    }
    values_.reserve(perRow_ * RowsPerStatement);
    // Never empty, so an empty text is bound to a real address: SQLite binds a
    // null address as NULL.
    text_.resize(4096);
}

// The exceptions under way are compared with their number at construction, not with 0, so the
// check also holds for an inserter made while another exception unwinds.
BulkInsert::~BulkInsert()
{
    // Rows held when the inserter goes without an error on the way would be
    // lost without a word: a caller that forgot finish().
    if (rows_ != 0 && std::uncaught_exceptions() == uncaught_)
        qFatal("BulkInsert: %d rows never written, finish() was not called", int(rows_));
    sqlite3_finalize(one_);
    sqlite3_finalize(many_);
}

BulkInsert& BulkInsert::operator<<(const QString& text)
{
    const qsizetype room = utf8_.requiredSpace(text.size());
    if (qsizetype(text_.size()) < used_ + room)
        text_.resize(size_t(std::max(used_ + room, qsizetype(text_.size()) * 2)));
    char* const start = text_.data() + used_;
    const char* const end = utf8_.appendToBuffer(start, text);
    // An offset, not an address, because a later text may make text_ grow and move. An empty text
    // has size 0, which keeps it apart from a number's -1.
    values_.push_back(Value{used_, int(end - start)});
    used_ += end - start;
    return *this;
}

BulkInsert& BulkInsert::operator<<(qint64 number)
{
    values_.push_back(Value{number, -1});
    return *this;
}

void BulkInsert::insertRow()
{
    const size_t held = rows_ * perRow_;
    // With 3 values a row and 2 rows held, 9 are due. On a mismatch the unfinished row's values go
    // and the rows before it stay held.
    if (values_.size() != held + perRow_) {
        values_.resize(held);
        throw Error(QStringLiteral("插入的值个数与语句不符\r\n") + sql_);
    }
    if (++rows_ == RowsPerStatement) {
        // Runs on a throw too, so a failed batch is not held for another write.
        const auto clear = qScopeGuard([this] { drop(); });
        write(many_, 0, values_.size());
    }
}

void BulkInsert::finish()
{
    const auto clear = qScopeGuard([this] { drop(); });
    // Fewer than 64 rows are left, as insertRow() writes full batches: of 130 rows, 2 get here.
    for (size_t first = 0; first < rows_ * perRow_; first += perRow_)
        write(one_, first, perRow_);
}

void BulkInsert::drop()
{
    values_.clear();
    used_ = 0;
    rows_ = 0;
}

void BulkInsert::write(sqlite3_stmt* stmt, size_t first, size_t count)
{
    // The buffer does not change while a batch is written, so texts are bound in place.
    int at = 1;
    for (size_t i = first; i < first + count; ++i) {
        const Value& v = values_[i];
        if (v.size < 0)
            sqlite3_bind_int64(stmt, at++, v.number);
        else
            sqlite3_bind_text(stmt, at++, text_.data() + v.number, v.size, SQLITE_STATIC);
    }
    const int rc = sqlite3_step(stmt);
    // Resetting before the throw leaves the statement ready for another run. The old text
    // addresses stay bound, but each call binds all parameters again before it steps.
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE)
        throw Error(QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt))) + QStringLiteral("\r\n") + sql_);
}

RowStatement::RowStatement(const QSqlDatabase& db, const QString& sql) : stmt_(prepare(handleOf(db), sql)), sql_(sql) {}

RowStatement::~RowStatement()
{
    sqlite3_finalize(stmt_);
}

RowStatement& RowStatement::operator<<(const QString& text)
{
    // a null text has no address: bound as '', as BulkInsert binds it
    const void* data = text.isNull() ? static_cast<const void*>(u"") : static_cast<const void*>(text.utf16());
    // SQLite takes a copy, so the caller's text may go before run(). The length is in bytes: "abc"
    // gives 6.
    sqlite3_bind_text16(stmt_, next_++, data, int(text.size() * 2), SQLITE_TRANSIENT);
    return *this;
}

RowStatement& RowStatement::operator<<(qint64 number)
{
    sqlite3_bind_int64(stmt_, next_++, number);
    return *this;
}

qint64 RowStatement::run()
{
    const int rc = sqlite3_step(stmt_);
    // Of use after an insert; an update or delete leaves the id of the connection's last insert
    // here.
    const qint64 id = sqlite3_last_insert_rowid(sqlite3_db_handle(stmt_));
    sqlite3_reset(stmt_);
    // Without this, a value not given for the next row would be taken over from this one; cleared,
    // it is NULL. It comes before the throw, so the next row starts afresh after a failure as
    // well.
    sqlite3_clear_bindings(stmt_);
    next_ = 1;
    if (rc != SQLITE_DONE)
        throw Error(QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt_))) + QStringLiteral("\r\n") + sql_);
    return id;
}

} // namespace tulvex
