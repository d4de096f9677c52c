#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

namespace tulvex {

// Every "'" doubled: for values pasted between quotes into SQL text that goes to
// the company server. Local statements bind their values instead.
QString SQLQuote(const QString& text);

// Prepares and runs one statement with bound values; throws Error with the
// database's message when it fails. A null QString binds as '' (text columns
// are NOT NULL); pass QVariant() for SQL NULL. The query is returned positioned before
// the first row.
QSqlQuery RunQuery(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});

// Drops this thread's kept statements of a connection; called whenever a
// connection is opened or closed, so a name used again never meets statements
// of the connection it had before.
void ForgetStatements(const QString& connectionName);

// Runs one statement that returns no rows. The prepared statement is kept for
// the next call with the same text on the same connection of this thread.
void ExecSQL(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});

// ExecSQL for an insert: returns the new row's id.
QVariant InsertSQL(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});

// Runs `work` inside one transaction: committed when it returns, rolled back
// when it throws (the exception is passed on). Nested calls on the same
// connection join the outer transaction.
template <typename Work>
void InTransaction(QSqlDatabase db, Work&& work);

// Paged query text for the company server's list windows (pages count from 1).
QString BuildPagedSQL(const QString& source, const QString& fields, const QString& condition,
                      const QString& orderBy, const QString& rowOrder, int page, int pageSize);

// Implementation detail of InTransaction.
void BeginTransaction(QSqlDatabase& db);
void CommitTransaction(QSqlDatabase& db);
void RollbackTransaction(QSqlDatabase& db) noexcept;

template <typename Work>
void InTransaction(QSqlDatabase db, Work&& work)
{
    BeginTransaction(db);
    try {
        work();
    } catch (...) {
        RollbackTransaction(db);
        throw;
    }
    CommitTransaction(db);
}

} // namespace tulvex
