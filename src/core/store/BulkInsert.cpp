#include "store/BulkInsert.h"

#include "common/Error.h"

#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

namespace tulvex {

namespace {

sqlite3* handleOf(const QSqlDatabase& db)
{
    const QVariant v = db.driver() ? db.driver()->handle() : QVariant();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        throw Error(QStringLiteral("本地数据库未打开"));
    return *static_cast<sqlite3* const*>(v.data());
}

} // namespace

BulkInsert::BulkInsert(const QSqlDatabase& db, const QString& sql) : sql_(sql)
{
    sqlite3* h = handleOf(db);
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(h, text.constData(), int(text.size()), &stmt_, nullptr) != SQLITE_OK)
        throw Error(QString::fromUtf8(sqlite3_errmsg(h)) + QStringLiteral("\r\n") + sql);
}

BulkInsert::~BulkInsert()
{
    sqlite3_finalize(stmt_);
}

BulkInsert& BulkInsert::operator<<(const QString& text)
{
    sqlite3_bind_text16(stmt_, next_++, text.isNull() ? static_cast<const void*>(u"") : static_cast<const void*>(text.utf16()), int(text.size() * 2), SQLITE_TRANSIENT);
    return *this;
}

BulkInsert& BulkInsert::operator<<(qint64 number)
{
    sqlite3_bind_int64(stmt_, next_++, number);
    return *this;
}

void BulkInsert::insertRow()
{
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    next_ = 1;
    if (rc != SQLITE_DONE)
        throw Error(QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt_))) + QStringLiteral("\r\n") + sql_);
}

} // namespace tulvex
