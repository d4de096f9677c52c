#pragma once

#include <QSqlDatabase>
#include <QString>

namespace tulvex {

// The local login password in _Login. A password is stored as
// "pbkdf2-sha256$<iterations>$<salt, base64>$<key, base64>"; empty text means
// no password (no login dialog). A value without that form was stored in plain
// text by an earlier version.

// A new salted PBKDF2-HMAC-SHA256 hash of the text (random 16-byte salt).
QString HashLoginPassword(const QString& plain);
bool IsLoginPasswordHash(const QString& stored);

enum class PasswordMatch { No, Yes, YesPlain };
// Compares typed text with a stored value (hash or plain), in constant time for the hash.
PasswordMatch MatchLoginPassword(const QString& stored, const QString& typed);

// The stored value: the first column of the first _Login row, empty without a row.
QString StoredLoginPassword(const QSqlDatabase& db);
// True when the login dialog has to be shown at start.
bool LoginRequired(const QSqlDatabase& db);
// Checks what the operator typed; a matching plain value is replaced by its hash.
bool CheckLoginPassword(const QSqlDatabase& db, const QString& typed);
// Stores the password (hashed; empty stays empty) in every _Login row, adding
// the row when the table is empty.
void SetLoginPassword(const QSqlDatabase& db, const QString& plain);

} // namespace tulvex
