#pragma once

#include "store/Database.h"

#include <QSqlDatabase>
#include <QString>

namespace tulvex {

// Comparisons without regard to case, as names are compared in SQL.
bool TableExists(const QSqlDatabase& db, const QString& table);
bool ColumnExists(const QSqlDatabase& db, const QString& table, const QString& column);

// Creates the base tables a new database starts with, then runs the upgrade
// steps 1..15 in order. Every step runs in its own transaction: a failing step
// leaves nothing behind, and the steps after it do not run (the error is thrown).
QList<AppliedStep> UpgradeSchema(QSqlDatabase db);

// The 17 greeting types seeded into _BaseType, in order.
const QStringList& BaseTypeNames();

} // namespace tulvex
