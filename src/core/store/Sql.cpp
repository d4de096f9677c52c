#include "store/Sql.h"

#include "common/Error.h"

#include <QHash>
#include <QSqlDriver>
#include <QSqlError>

#include <unordered_map>

namespace tulvex {

namespace {

QString errorText(const QSqlError& error)
{
    QString text = error.databaseText();
    if (text.isEmpty())
        text = error.text();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// A null QString binds as '' (text columns are NOT NULL).
void bindAll(QSqlQuery& query, const QVariantList& values)
{
    for (const QVariant& v : values) {
        if (v.typeId() == QMetaType::QString && v.toString().isNull())
            query.addBindValue(QStringLiteral(""));
        else
            query.addBindValue(v);
    }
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
    bindAll(query, values);
    if (!query.exec())
        throw Error(errorText(query.lastError()));
    return query;
}

namespace {

// Statements that return no rows are kept prepared per connection of this
// thread: a send run writes the same two or three statements for every
// recipient, and preparing them again each time costs more than running them.
// A cached statement is used only by RunCached, which resets it before
// returning, so it never holds a read lock or rows between calls.
struct CachedStatement {
    QSqlQuery query;
    const QSqlDriver* driver = nullptr;
    void* handle = nullptr;
};

struct StatementCache {
    std::unordered_map<QString, std::unordered_map<QString, CachedStatement>> byConnection;
    int size = 0;
};

constexpr int kMaxCachedStatements = 64;

void* handleOf(const QSqlDatabase& db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    return h.isValid() ? *static_cast<void* const*>(h.constData()) : nullptr;
}

// Runs sql with values on a cached prepared statement and leaves it reset.
// insertId, when given, receives the id of the row an insert added.
StatementCache& statementCache()
{
    thread_local StatementCache cache;
    return cache;
}

void RunCached(const QSqlDatabase& db, const QString& sql, const QVariantList& values, QVariant* insertId = nullptr)
{
    StatementCache& cache = statementCache();
    void* handle = handleOf(db);
    auto& statements = cache.byConnection[db.connectionName()];
    auto it = statements.find(sql);
    const bool fresh = it == statements.end() || it->second.driver != db.driver() || it->second.handle != handle
                       || !handle;
    if (fresh) {
        if (cache.size >= kMaxCachedStatements) {
            cache.byConnection.clear();
            cache.size = 0;
        }
        auto& target = cache.byConnection[db.connectionName()];
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            throw Error(errorText(query.lastError()));
        CachedStatement& slot = target[sql];
        if (!slot.driver)
            ++cache.size;
        slot.query = std::move(query);
        slot.driver = db.driver();
        slot.handle = handle;
        it = target.find(sql);
    }
    QSqlQuery& query = it->second.query;
    bindAll(query, values);
    if (!query.exec()) {
        const QString text = errorText(query.lastError());
        // prepared afresh next time
        query.finish();
        it->second.driver = nullptr;
        it->second.handle = nullptr;
        throw Error(text);
    }
    if (insertId)
        *insertId = query.lastInsertId();
    query.finish();
}

} // namespace

void ForgetStatements(const QString& connectionName)
{
    StatementCache& cache = statementCache();
    const auto it = cache.byConnection.find(connectionName);
    if (it == cache.byConnection.end())
        return;
    cache.size -= int(it->second.size());
    cache.byConnection.erase(it);
}

void ExecSQL(const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    RunCached(db, sql, values);
}

QVariant InsertSQL(const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    QVariant id;
    RunCached(db, sql, values, &id);
    return id;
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
    // BEGIN and COMMIT run on kept statements, as the driver's own
    // transaction() and commit() would run them, without preparing them anew.
    if (depth == 0)
        RunCached(db, QStringLiteral("BEGIN"), {});
    ++depth;
}

void CommitTransaction(QSqlDatabase& db)
{
    int& depth = transactionDepth(db);
    if (--depth > 0)
        return;
    depth = 0;
    try {
        RunCached(db, QStringLiteral("COMMIT"), {});
    } catch (const Error&) {
        db.rollback();
        throw;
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
