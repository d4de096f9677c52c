#include "store/Sql.h"

#include "common/Error.h"

#include <QHash>
#include <QSqlError>

namespace tulvex {

namespace {

QString errorText(const QSqlError& error)
{
    QString text = error.databaseText();
    if (text.isEmpty())
        text = error.text();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

} // namespace

QString SQLQuote(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    return out;
}

QSqlQuery RunQuery(const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw Error(errorText(query.lastError()));
    for (const QVariant& v : values) {
        if (v.typeId() == QMetaType::QString && v.toString().isNull())
            query.addBindValue(QStringLiteral(""));
        else
            query.addBindValue(v);
    }
    if (!query.exec())
        throw Error(errorText(query.lastError()));
    return query;
}

void ExecSQL(const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    RunQuery(db, sql, values);
}

namespace {

// Open transactions per connection of this thread (connections are per thread).
int& transactionDepth(const QSqlDatabase& db)
{
    thread_local QHash<QString, int> depth;
    return depth[db.connectionName()];
}

} // namespace

void BeginTransaction(QSqlDatabase& db)
{
    int& depth = transactionDepth(db);
    if (depth == 0 && !db.transaction())
        throw Error(errorText(db.lastError()));
    ++depth;
}

void CommitTransaction(QSqlDatabase& db)
{
    int& depth = transactionDepth(db);
    if (--depth > 0)
        return;
    depth = 0;
    if (!db.commit()) {
        const QString text = errorText(db.lastError());
        db.rollback();
        throw Error(text);
    }
}

void RollbackTransaction(QSqlDatabase& db) noexcept
{
    int& depth = transactionDepth(db);
    if (--depth > 0)
        return;
    depth = 0;
    db.rollback();
}

QString BuildPagedSQL(const QString& source, const QString& fields, const QString& condition,
                      const QString& orderBy, const QString& rowOrder, int page, int pageSize)
{
    const QString f = fields.isEmpty() ? QStringLiteral("*") : fields;
    qint64 first = 0;
    qint64 last = pageSize;
    if (page > 1) {
        first = qint64(page - 1) * pageSize + 1;
        last = qint64(page) * pageSize;
    }
    QString sql = QStringLiteral("SELECT * FROM (SELECT ") + f + QStringLiteral(",ROW_NUMBER() OVER (ORDER BY ") + rowOrder
                  + QStringLiteral(") AS 'ROWS_NO' ") + QStringLiteral("FROM ") + source;
    if (!condition.isEmpty())
        sql += QStringLiteral(" WHERE ") + condition;
    sql += QStringLiteral(") a \r\nWHERE ROWS_NO BETWEEN ") + QString::number(first) + QStringLiteral(" AND ")
           + QString::number(last);
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" order by ") + orderBy;
    return sql;
}

} // namespace tulvex
