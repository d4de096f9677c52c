/*
 * Lists, checks, saves and deletes server users and switches their rights on or off. An edit is
 * meant to pass CheckUser, then CheckUserIdFree, then SaveUser; SaveUser repeats neither check.
 * SaveUser enciphers a changed password, runs the update or insert and then asks the server
 * whether the user is there. The password placeholder ties these steps together: CheckUser refuses
 * it for a new user, and SaveUser takes it to mean that the stored password stays.
 */
#include "server/UserAdmin.h"

#include "common/Error.h"
#include "server/UserPassword.h"
#include "server/remote/Remote.h"
#include "store/Sql.h"

namespace tulvex::server {

namespace {

QString status(const UserEdit& e)
{
    // the administrator is never disabled
    return e.enabled || IsAdministrator(e.userId) ? QStringLiteral("0") : QStringLiteral("1");
}

} // namespace

bool IsAdministrator(const QString& userId)
{
    // Trimmed because saves write the trimmed ID too: " admin " is the administrator.
    return userId.trimmed().compare(QLatin1String("ADMIN"), Qt::CaseInsensitive) == 0;
}

QString UsersSql()
{
    return QStringLiteral("select uniqid,UserID,UserName,Status,createtime from users where isdel=0");
}

QList<ServerUser> LoadUsers()
{
    Dataset d = RemoteQuery(UsersSql());
    QList<ServerUser> out;
    // A NULL Status reads as 0 through asInteger, so such a user is listed as enabled.
    for (d.first(); !d.eof(); d.next()) {
        ServerUser u;
        u.uniqid = d.asInteger(QStringLiteral("uniqid"));
        u.userId = d.asText(QStringLiteral("UserID"));
        u.userName = d.asText(QStringLiteral("UserName"));
        u.status = static_cast<int>(d.asInteger(QStringLiteral("Status")));
        u.createTime = d.asText(QStringLiteral("createtime"));
        out.append(u);
    }
    return out;
}

UserProblem CheckUser(const UserEdit& e)
{
    using P = UserProblem;
    if (e.userId.trimmed().isEmpty())
        return {P::UserId, QStringLiteral("请输入用户Id.")};
    if (e.userName.trimmed().isEmpty())
        return {P::UserName, QStringLiteral("请输入用户名.")};
    // Passwords are not trimmed: spaces are part of them, here and when they are enciphered.
    if (e.password.isEmpty())
        return {P::Password, QStringLiteral("请输入密码.")};
    if (e.confirm.isEmpty())
        return {P::Confirm, QStringLiteral("请输入确认密码.")};
    if (e.password != e.confirm)
        return {P::Confirm, QStringLiteral("请密码与确认密码不一致，请重新输入.")};
    // Uses the same contains test as SaveUser, which would take such a password as unchanged. For
    // an existing user the placeholder in both fields is valid.
    if (e.key == 0 && e.password.contains(PasswordPlaceholder))
        return {P::Password, QStringLiteral("请输入新用户的密码.")};
    return {};
}

QString UserIdTakenSql(const UserEdit& e)
{
    // There is no isdel condition, so an ID still held by a row marked as deleted counts as taken.
    QString sql = QStringLiteral("select count(*) from Users where UserID='") + SQLQuote(e.userId.trimmed()) + QLatin1Char('\'');
    // Leaves out the user's own row, which would otherwise block saving with an unchanged ID: key
    // 7 adds " and uniqid<>7".
    if (e.key != 0)
        sql += QStringLiteral(" and uniqid<>") + QString::number(e.key);
    return sql;
}

UserProblem CheckUserIdFree(const UserEdit& e)
{
    Dataset d = RemoteQuery(UserIdTakenSql(e));
    d.first();
    if (!d.eof() && d.asInteger(0) != 0)
        return {UserProblem::UserId, QStringLiteral("用户ID:\"") + e.userId.trimmed() + QStringLiteral("\" 已存在,请重新输入.")};
    return {};
}

QString UpdateUserSql(const UserEdit& e, const QString& enciphered)
{
    // UserID is not among the columns set: the stored password is keyed by it, so a new ID alone
    // would stop the password from matching.
    QString sql = QStringLiteral("update Users set\r\nStatus=") + status(e) + QStringLiteral(",UserName='")
                  + SQLQuote(e.userName.trimmed()) + QLatin1Char('\'');
    if (!enciphered.isEmpty())
        sql += QStringLiteral(",Password='") + SQLQuote(enciphered) + QLatin1Char('\'');
    return sql + QStringLiteral(" where uniqid=") + QString::number(e.key);
}

QString InsertUserSql(const UserEdit& e, const QString& enciphered)
{
    // Used twice: the first statement stores the ID, the second finds the new row by it to get the
    // uniqid for the rights. The user therefore has to be inserted first.
    const QString id = SQLQuote(e.userId.trimmed());
    return QStringLiteral("Insert Into Users(UserID,UserName,Status,Password)\r\nselect '") + id + QLatin1Char('\'')
           + QStringLiteral(",'") + SQLQuote(e.userName.trimmed()) + QLatin1Char('\'') + QLatin1Char(',') + status(e)
           + QStringLiteral(",'") + SQLQuote(enciphered) + QStringLiteral("';\r\n")
           + QStringLiteral("INSERT INTO UserPrivileges(uUsers,NM,ENABLE)\r\nSELECT u.uniqid,m.NM,0 FROM _mainmenu m, Users u"
                            " WHERE u.UserID='")
           + id + QStringLiteral("' AND u.isdel=0 AND m.codeid=5 AND m.upperNM=10 ORDER BY m.OrderID");
}

qint64 SaveUser(const UserEdit& e)
{
    // When unchanged, the empty result makes UpdateUserSql leave the Password column out.
    const bool changed = !e.password.contains(PasswordPlaceholder);
    const QString enciphered = changed ? EncipherServerPassword(e.userId.trimmed(), e.password) : QString();
    if (e.key != 0) {
        RemoteExecConfirmed(UpdateUserSql(e, enciphered));
        // An update that matches no row is no SQL error, so the row is counted afterwards to
        // notice a user deleted in the meantime.
        if (RemoteCount(QStringLiteral("Users"), QStringLiteral("isdel=0 and uniqid=") + QString::number(e.key)) != 1)
            throw Error(QStringLiteral("服务器没有确认保存, 用户已不存在."));
        return e.key;
    }
    RemoteExecConfirmed(InsertUserSql(e, enciphered));
    // the batch's answer names its last row; the user is found by its unique ID
    Dataset d = RemoteQuery(QStringLiteral("select uniqid from Users where isdel=0 and UserID='")
                            + SQLQuote(e.userId.trimmed()) + QLatin1Char('\''));
    d.first();
    if (d.eof() || d.asInteger(0) <= 0)
        throw Error(QStringLiteral("服务器没有确认保存, 用户未保存."));
    return d.asInteger(0);
}

QString DeleteUsersSql(const QList<qint64>& keys)
{
    // The same keys serve both statements, since UserPrivileges.uUsers holds Users.uniqid.
    const QString k = KeyList(keys);
    return QStringLiteral("Delete From Users where uniqid in (") + k + QStringLiteral(");") + QStringLiteral("\r\n")
           + QStringLiteral("Delete From UserPrivileges where uUsers in (") + k + QStringLiteral(");");
}

QString GrantSql(int enable, const QList<qint64>& rightKeys)
{
    // Any enable other than 0 is written as 1. The keys are those of the rights rows, not of users
    // or menu entries.
    return QStringLiteral("Update UserPrivileges set enable=") + QString::number(enable ? 1 : 0)
           + QStringLiteral(" where uniqid in (") + KeyList(rightKeys) + QLatin1Char(')');
}

BrowserParams RightsBrowser()
{
    // Names no user: RightsCondition supplies the restriction to one.
    BrowserParams p;
    p.table = QStringLiteral("UserPrivileges");
    p.pageOrder = QStringLiteral("NM");
    return p;
}

QString RightsCondition(qint64 userKey)
{
    return QStringLiteral("isdel=0") + QStringLiteral(" and uUsers=") + QString::number(userKey);
}

} // namespace tulvex::server
