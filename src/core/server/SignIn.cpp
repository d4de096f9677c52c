/*
 * Keeps the saved server connections in the local database, signs a user in against the current
 * server, and reads that user's menu and the WeCom values from it. Remote calls go to the current
 * server, so it must be chosen before a user is checked. RecordSignIn() stores the connection key
 * and enciphered password that SignInWithSavedConnection() later reads to sign in without a
 * window. Sign-in functions report failure as text to show, with empty text meaning success, and
 * the result is kept in the state shared through SignIn().
 */
#include "server/SignIn.h"

#include "codecs/Codecs.h"
#include "codecs/Gbk.h"
#include "common/AppContext.h"
#include "common/Error.h"
#include "server/ConfigIni.h"
#include "server/UserPassword.h"
#include "server/remote/Remote.h"
#include "store/NamedParameters.h"
#include "store/ParameterStore.h"
#include "store/Sql.h"
#include "wecom/WeComValues.h"

#include <QHash>
#include <QSqlQuery>

#include <algorithm>

namespace tulvex::server {

// ================================================================ saved connections

QString AccountKeySuffix()
{
    // Changing this setting makes passwords saved under the earlier value undecipherable.
    return App().settings.text(QStringLiteral("server/account_key_suffix"),
                               QStringLiteral("q7Vd/2LmXk9Rb4Tz/8NwPc3Hs6Jf0Ya1"));
}

namespace {

// The user ID is part of the key, so a saved password can be read only with the ID it was saved
// under. Trimming makes "bob" and "bob " give the same key.
QByteArray accountKey(const QString& userId)
{
    return ToGbk(BuiltInKeyText()) + EncodeSixBit(ToGbk(userId.trimmed())) + ToGbk(AccountKeySuffix());
}

} // namespace

QString EncipherAccountPassword(const QString& userId, const QString& clear)
{
    // Empty stays empty instead of being enciphered, so an empty column reliably means that no
    // password is kept; SignInWithSavedConnection() depends on this.
    if (clear.isEmpty())
        return {};
    // The cipher works on GBK bytes and yields raw bytes; the 6-bit encoding turns them into text
    // the column can hold. DecipherAccountPassword() undoes these steps in reverse order.
    return QString::fromLatin1(EncodeSixBit(DesEncryptText(ToGbk(clear), accountKey(userId))));
}

QString DecipherAccountPassword(const QString& userId, const QString& saved)
{
    if (saved.isEmpty())
        return {};
    return FromGbk(DesDecryptText(DecodeSixBit(saved.toLatin1()), accountKey(userId)));
}

QList<Account> ListAccounts(const QSqlDatabase& db)
{
    QList<Account> out;
    // The values are read by position below, so the column order here and the indexes 0 to 5 must
    // change together.
    QSqlQuery q = RunQuery(db, QStringLiteral("select uniqid,name,addr,username,password,issavepwd from _account "
                                              "order by uniqid"));
    while (q.next()) {
        Account a;
        a.uniqid = q.value(0).toLongLong();
        a.name = q.value(1).toString();
        a.addr = q.value(2).toString();
        a.username = q.value(3).toString();
        a.password = q.value(4).toString();
        a.issavepwd = q.value(5).toInt() != 0;
        out << a;
    }
    return out;
}

bool AccountNameTaken(const QSqlDatabase& db, const QString& name, qint64 exceptKey)
{
    QSqlQuery q = RunQuery(db, QStringLiteral("select count(*) from _account where name=? and uniqid<>?"),
                           {name, exceptKey});
    return q.next() && q.value(0).toLongLong() > 0;
}

// The password is stored as given, so the caller must already have enciphered it under the same
// user name. Saving with issavepwd off also erases a password stored earlier.
qint64 SaveAccount(const QSqlDatabase& db, const Account& a)
{
    // A password the operator chose not to keep is not written at all.
    const QString saved = a.issavepwd ? a.password : QString();
    // Key 0 marks an account that has no row yet; the key the database assigns is returned, but
    // `a` itself is not updated.
    if (a.uniqid == 0) {
        QSqlQuery q = RunQuery(db, QStringLiteral("insert into _account(name,addr,username,password,issavepwd) "
                                                  "values (?,?,?,?,?)"),
                               {a.name, a.addr, a.username, saved, a.issavepwd ? 1 : 0});
        return q.lastInsertId().toLongLong();
    }
    ExecSQL(db, QStringLiteral("update _account set name=?,addr=?,username=?,password=?,issavepwd=? where uniqid=?"),
            {a.name, a.addr, a.username, saved, a.issavepwd ? 1 : 0, a.uniqid});
    return a.uniqid;
}

void DeleteAccounts(const QSqlDatabase& db, const QList<qint64>& keys)
{
    // The deletes share one InTransaction() call, so the list is handled as a unit.
    InTransaction(db, [&] {
        for (qint64 k : keys)
            ExecSQL(db, QStringLiteral("delete from _account where uniqid=?"), {k});
    });
}

// "host:9000" gives port 9000, while "host:0" and "host:70000" fall back to the default because
// they lie outside 1 to 65535. Spaces around either part are dropped.
ServerAddress ParseServerAddress(const QString& addr)
{
    ServerAddress a;
    const QString t = addr.trimmed();
    const int colon = t.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        a.host = t;
        return a;
    }
    a.host = t.left(colon).trimmed();
    const int port = PortOr(t.mid(colon + 1).trimmed(), DefaultClientPort);
    a.port = port > 0 && port < 65536 ? port : DefaultClientPort;
    return a;
}

// ================================================================ signing in

SignInState& SignIn()
{
    // One instance for the whole process, handed out by reference so that callers change the
    // shared values in place.
    static SignInState state;
    return state;
}

QString SignInSql(const QString& userId)
{
    // The enclosing quotes are added here and not by SQLQuote(), which must stay around the ID
    // because it becomes part of the statement's text.
    return QStringLiteral("Select Top 1 Password,UserName,Uniqid from Users Where status=0 and userid='")
        + SQLQuote(userId) + QLatin1Char('\'');
}

QString CheckServerUser(const QString& userId, const QString& clearPassword, SignedInUser* out)
{
    // The same trimmed ID serves the lookup, the password comparison and the result, so stray
    // spaces cannot make them disagree.
    const QString id = userId.trimmed();
    Dataset ds;
    try {
        ds = RemoteQuery(SignInSql(id));
    } catch (const Error& e) {
        return SignInFailedPrefix + e.text();
    }
    // This text and the one for a wrong password differ only in their last punctuation mark.
    if (ds.recordCount() == 0)
        return SignInFailedNoUser;
    ds.first();
    SignedInUser u;
    u.userId = id;
    // Reading a field can raise an Error as well as the query, so both are turned into text for
    // the caller.
    try {
        u.storedPassword = ds.asText(QStringLiteral("Password"));
        u.userName = ds.asText(QStringLiteral("UserName"));
        u.uniqid = ds.asInteger(QStringLiteral("Uniqid"));
    } catch (const Error& e) {
        return SignInFailedPrefix + e.text();
    }
    if (!ServerPasswordMatches(id, clearPassword, u.storedPassword))
        return SignInFailedPassword;
    // `out` is written only after the password matched, so a failure leaves it untouched. The
    // connection's name and key are not known here and remain for the caller to fill.
    if (out)
        *out = u;
    return {};
}

void RecordSignIn(const QSqlDatabase& db, qint64 connectionKey, const QString& userId, const QString& clearPassword,
                  bool savePassword)
{
    // Without savePassword an empty text is written, which also wipes a password kept from an
    // earlier sign-in.
    const QString saved = savePassword ? EncipherAccountPassword(userId, clearPassword) : QString();
    ExecSQL(db, QStringLiteral("update _account set username=?,issavepwd=?,password=? where uniqid=?"),
            {userId.trimmed(), savePassword ? 1 : 0, saved, connectionKey});
    LocalParameterStore store(db);
    // The connection is remembered even when its password is not; signing in without a window then
    // stops with the message about the missing password.
    WriteParaInt(store, ParaNo::LastConnection, connectionKey);
}

std::optional<qint64> LastConnectionKey(const QSqlDatabase& db)
{
    LocalParameterStore store(db);
    return ReadParaInt64(store, ParaNo::LastConnection);
}

QString SignInWithSavedConnection(const QSqlDatabase& db)
{
    const std::optional<qint64> last = LastConnectionKey(db);
    const QList<Account> accounts = ListAccounts(db);
    // Nothing matches when no key was recorded or when the recorded connection has since been
    // deleted; both end in the same message.
    const auto it =
        std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return last && a.uniqid == *last; });
    if (it == accounts.end())
        return QStringLiteral("没有上次登录的服务器连接；请先在程序窗口中登录服务器并保存密码。");
    const Account& a = *it;
    if (!a.issavepwd || a.password.isEmpty() || a.username.trimmed().isEmpty())
        return QStringLiteral("服务器连接\"") + a.name
            + QStringLiteral("\"没有保存密码，命令行无法登录；请在程序窗口中登录服务器并勾选保存密码。");
    const ServerAddress addr = ParseServerAddress(a.addr);
    // Must come before the check, which queries the current server. If the check fails, this
    // server stays selected while the shared sign-in state is unchanged.
    SetCurrentServer(addr.host, addr.port);
    SignedInUser user;
    const QString failure = CheckServerUser(a.username, DecipherAccountPassword(a.username.trimmed(), a.password), &user);
    if (!failure.isEmpty())
        return failure;
    // CheckServerUser() leaves these two empty. They are filled before the user is published, and
    // `connected` is set last.
    user.connectionName = a.name;
    user.connectionKey = a.uniqid;
    SignIn().user = user;
    SignIn().connected = true;
    return {};
}

// ================================================================ menu rows

QString MenuRowsSql(qint64 userUniqid)
{
    // The inner select limits the rows to those enabled for this user. There is no ordering
    // clause, so the rows come in whatever order the server returns them.
    return QStringLiteral("select * from _mainmenu where codeid=5 and isdel=0 and NM In (Select NM from "
                          "UserPrivileges Where enable=1 and uUsers=")
        + QString::number(userUniqid) + QLatin1Char(')');
}

QList<ServerMenuRow> LoadServerMenu(qint64 userUniqid)
{
    Dataset ds = RemoteQuery(MenuRowsSql(userUniqid));
    QList<ServerMenuRow> rows;
    for (ds.first(); !ds.eof(); ds.next()) {
        ServerMenuRow r;
        r.nm = int(ds.asInteger(QStringLiteral("NM")));
        r.upperNm = int(ds.asInteger(QStringLiteral("UpperNM")));
        // The column may be absent from the result, so its index is tested before it is read. With
        // the flag set, number 12 and caption " Users " give "12 Users".
        const bool showNm = ds.fieldIndex(QStringLiteral("IsShowNM")) >= 0 && ds.asBoolean(QStringLiteral("IsShowNM"));
        r.caption = (showNm ? QString::number(r.nm) + QLatin1Char(' ') : QString())
            + ds.asText(QStringLiteral("Caption")).trimmed();
        r.imageIndex = int(ds.asInteger(QStringLiteral("ImageIndex")));
        r.stateImageIndex = int(ds.asInteger(QStringLiteral("StateImageIndex")));
        rows << r;
    }
    return rows;
}

MenuTree BuildMenuTree(const QList<ServerMenuRow>& rows)
{
    constexpr int ServerNm = 10;
    QHash<int, int> index;   // nm -> position in rows (first row of that number)
    for (int i = 0; i < rows.size(); ++i)
        if (!index.contains(rows[i].nm))
            index.insert(rows[i].nm, i);
    // parent of each row: -2 server node, -1 none, else a row position
    QList<int> parent(rows.size(), -1);
    for (int i = 0; i < rows.size(); ++i) {
        const int up = rows[i].upperNm;
        // When a row numbered 10 exists, it takes the server node's place and its children nest
        // under it. A row naming itself as parent keeps -1 and goes to the top level.
        if (up == ServerNm && !index.contains(ServerNm))
            parent[i] = -2;
        else if (index.contains(up) && index.value(up) != i)
            parent[i] = index.value(up);
    }
    // a chain of parents that comes back to itself would never be shown: cut it
    for (int i = 0; i < rows.size(); ++i) {
        int p = parent[i];
        // A chain without a loop runs out of parents within rows.size() steps, so a p that is
        // still 0 or more proves a loop. With 1 under 2 and 2 under 1, the first row is cut loose
        // and the second stays as its child.
        for (int steps = 0; p >= 0 && steps <= rows.size(); ++steps)
            p = parent[p];
        if (p >= 0)
            parent[i] = -1;
    }
    // A std::function because the lambda has to call itself. The recursion ends only because loops
    // were cut above; children keep the order of the rows.
    std::function<MenuNode(int)> build = [&](int i) {
        MenuNode n;
        n.row = rows[i];
        for (int c = 0; c < rows.size(); ++c)
            if (parent[c] == i)
                n.children << build(c);
        return n;
    };
    MenuTree t;
    for (int i = 0; i < rows.size(); ++i) {
        if (parent[i] == -2)
            t.underServer << build(i);
        else if (parent[i] == -1)
            t.topLevel << build(i);
    }
    return t;
}

// ================================================================ WeCom values

QMap<int, QString> ParseTaggedParameters(const QString& text, const QList<int>& numbers)
{
    // Each number is searched from the start of the text, so the order of the pairs does not
    // matter. A missing or unclosed tag leaves no entry, while an empty value gives an empty one.
    QMap<int, QString> out;
    for (int n : numbers) {
        const QString open = QLatin1Char('<') + QString::number(n) + QLatin1Char('>');
        const QString close = QStringLiteral("</") + QString::number(n) + QLatin1Char('>');
        const int a = text.indexOf(open);
        if (a < 0)
            continue;
        const int b = text.indexOf(close, a + open.size());
        if (b < 0)
            continue;
        // For "<81>abc</81>", a is 0, the opening tag has 4 characters and b is 7, so 7 - 0 - 4 =
        // 3 characters are taken from position 4.
        out.insert(n, text.mid(a + open.size(), b - a - open.size()));
    }
    return out;
}

void LoadServerWeComValues(WeComValues& v)
{
    // The same list is used for asking and for parsing, so a value added below needs its number in
    // ServerWeComNumbers(). A number without an entry yields an empty text, which overwrites the
    // old value.
    const QMap<int, QString> m = ParseTaggedParameters(RemoteGetParameters(ServerWeComNumbers()), ServerWeComNumbers());
    v.CorpId = m.value(ParaNo::CorpId);
    v.CorpSecret = m.value(ParaNo::CorpSecret);
    v.AccessToken = m.value(ParaNo::AccessToken);
    v.AgentId = m.value(ParaNo::AgentId);
    v.TokenExpiresIn = m.value(ParaNo::TokenExpiresIn);
    v.TokenFetchTime = m.value(ParaNo::TokenFetchTime);
}

void ClearServerWeComValues(WeComValues& v)
{
    v.CorpId.clear();
    v.CorpSecret.clear();
    v.AccessToken.clear();
    v.AgentId.clear();
    v.TokenFetchTime.clear();
    // The lifetime gets a number instead of being emptied, unlike after a load from a server that
    // has no value for it. Other members of `v` are left alone.
    v.TokenExpiresIn = QStringLiteral("7200");
}

} // namespace tulvex::server
