#pragma once

#include "server/Browser.h"

#include <QList>
#include <QString>

namespace tulvex::server {

// What the user editor shows in both password fields of an existing user: the
// stored password stays as it is while this text is there.
inline const QString PasswordPlaceholder = QStringLiteral("Vvzuf15087542");

// The administrator: user ID "ADMIN" in any case. Its name, status and rights
// are never changed here and it is never deleted. The server has to refuse the
// same itself: a client can only keep its own windows from asking.
bool IsAdministrator(const QString& userId);

// A row of the user list. The stored password is never read for the list.
struct ServerUser {
    qint64 uniqid = 0;
    QString userId;
    QString userName;
    int status = 0;        // 0 enabled, 1 disabled
    QString createTime;
};
QString UsersSql();
QList<ServerUser> LoadUsers();

// What the editor holds when "确定(&O)" is pressed.
struct UserEdit {
    qint64 key = 0;        // 0: a new user
    QString userId;
    QString userName;
    QString password;
    QString confirm;
    bool enabled = true;
};

struct UserProblem {
    enum Field { None, UserId, UserName, Password, Confirm };
    Field field = None;
    QString text;
};
// The editor's checks in order (no server asked). A new user may not keep the
// placeholder as its password: it would be stored empty and could never sign in.
UserProblem CheckUser(const UserEdit& e);
// The server already has this user ID (another user's, for an edited one).
QString UserIdTakenSql(const UserEdit& e);
UserProblem CheckUserIdFree(const UserEdit& e);

// The statements of a save; `enciphered` is the new stored password, empty when unchanged.
QString UpdateUserSql(const UserEdit& e, const QString& enciphered);
// A new user and one withheld right per server menu row, in one batch.
QString InsertUserSql(const UserEdit& e, const QString& enciphered);
// Saves on the current server; returns the user's key. Throws Error when the
// server did not confirm the save (no such user afterwards).
qint64 SaveUser(const UserEdit& e);

// Deletes the users and their rights in one batch; the administrator's key is
// never among them: the caller leaves it out.
QString DeleteUsersSql(const QList<qint64>& keys);
// Grants (1) or withdraws (0) the rights rows.
QString GrantSql(int enable, const QList<qint64>& rightKeys);

// The rights list of a user, paged like the other browsers.
BrowserParams RightsBrowser();
QString RightsCondition(qint64 userKey);

} // namespace tulvex::server
