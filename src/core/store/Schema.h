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
// leaves nothing behind, and the steps after it do not run (the error is thrown,
// its text starting with "step N: "). `committed`, when given, hears of each
// step as soon as it has been committed.
QList<AppliedStep> UpgradeSchema(QSqlDatabase db, const StepListener& committed = {});

// The 17 greeting types seeded into _BaseType, in order.
const QStringList& BaseTypeNames();

} // namespace tulvex
