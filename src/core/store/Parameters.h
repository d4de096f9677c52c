#pragma once

#include <QSqlDatabase>
#include <QString>

namespace tulvex {

// Numbered settings in the table _parameter (one row per number NM).
// A number without a row reads as empty text.
QString GetParaValue(const QSqlDatabase& db, int nm);
bool ParaExists(const QSqlDatabase& db, int nm);
// Updates the row of nm or inserts it; returns 1. Database errors throw Error.
int SetParaValue(const QSqlDatabase& db, int nm, const QString& value);

} // namespace tulvex
