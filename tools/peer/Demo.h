#pragma once

#include <QSqlDatabase>
#include <QString>

namespace tulvex::peer {

// Fills an empty stand-in with a demonstration data set, so that a new user can
// sign in and find rows in every server window: jobs (built-in and custom),
// three days of system log entries (some failed), and two more users, "clerk"
// (rights to the log and the job schedule) and "guest" (disabled, no rights),
// both with the password "demo". Tables that already hold rows are left alone.
void SeedDemo(QSqlDatabase& db, const QString& userKeyText);

} // namespace tulvex::peer
