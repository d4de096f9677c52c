#pragma once

#include <QByteArray>
#include <QString>

namespace tulvex::server {

// The key text for server user passwords ([server] user_key_text).
QString ServerUserKeyText();

// Users.Password as the server keeps it: lower-case hex of DES over four random
// characters + the MD5 of the password (32 upper-case hex digits), keyed by the
// key text + the upper-cased user ID. Texts are taken in code page 936.
QString EncipherServerPassword(const QString& userId, const QString& password,
                               const QString& keyText = ServerUserKeyText());
// True when `stored` deciphers to the MD5 of `password` after its first four characters.
bool ServerPasswordMatches(const QString& userId, const QString& password, const QString& stored,
                           const QString& keyText = ServerUserKeyText());

} // namespace tulvex::server
