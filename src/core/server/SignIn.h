#pragma once

#include <QList>
#include <QMap>
#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace tulvex {
struct WeComValues;
}

namespace tulvex::server {

// ---- saved connections (local table _account)

struct Account {
    qint64 uniqid = 0;
    QString name;
    QString addr;
    QString username;
    QString password;   // enciphered; empty when not saved
    bool issavepwd = true;
};

// The key of the connection signed in to last (kept in the local parameters),
// if one was recorded.
std::optional<qint64> LastConnectionKey(const QSqlDatabase& db);

// Fixed tail of the saved passwords' key ([server] account_key_suffix).
QString AccountKeySuffix();
// DES (raw) of the clear password keyed by the built-in key text + the 6-bit
// encoding of the trimmed user ID + the suffix, written in the 6-bit encoding.
QString EncipherAccountPassword(const QString& userId, const QString& clear);
QString DecipherAccountPassword(const QString& userId, const QString& saved);

QList<Account> ListAccounts(const QSqlDatabase& db);
// Another connection (other than `exceptKey`, 0: none) already has this name (case-insensitive).
bool AccountNameTaken(const QSqlDatabase& db, const QString& name, qint64 exceptKey = 0);
// Inserts (uniqid 0) or updates the row; the password is written only when
// issavepwd is set. Returns the row's key.
qint64 SaveAccount(const QSqlDatabase& db, const Account& account);
void DeleteAccounts(const QSqlDatabase& db, const QList<qint64>& keys);

// The connection's address split at the first ":"; the port is 8181 when there is
// none or it is not a number.
struct ServerAddress {
    QString host;
    int port = 8181;
};
ServerAddress ParseServerAddress(const QString& addr);

// ---- signing in

struct SignedInUser {
    QString userId;          // as typed, trimmed
    QString userName;
    QString storedPassword;  // Users.Password
    qint64 uniqid = 0;       // key of the user's rights
    QString connectionName;
    qint64 connectionKey = 0;
};
// The process's sign-in values; `connected` while signed in.
struct SignInState {
    SignedInUser user;
    bool connected = false;
};
SignInState& SignIn();

inline const QString SignInFailedNoUser = QStringLiteral("登录失败，请检查用户ID或密码是否正确.");
inline const QString SignInFailedPassword = QStringLiteral("登录失败，请检查用户ID或密码是否正确。");
inline const QString SignInFailedPrefix = QStringLiteral("登录失败.\r\n错误原因:");

QString SignInSql(const QString& userId);
// Checks the user against Users on the current server. Empty text on success
// (`out` filled), else the text to show.
QString CheckServerUser(const QString& userId, const QString& clearPassword, SignedInUser* out);
// After a successful sign-in: remembers the user ID and (or not) the password on
// the connection and the connection as the last one used.
void RecordSignIn(const QSqlDatabase& db, qint64 connectionKey, const QString& userId, const QString& clearPassword,
                  bool savePassword);

// Signs in without a window, with the last connection used (LastConnectionKey),
// when that connection keeps its password: chooses the server, checks the user
// and marks the process signed in. Empty text on success, else the reason.
QString SignInWithSavedConnection(const QSqlDatabase& db);

// ---- the server's menu rows

struct ServerMenuRow {
    int nm = 0;
    int upperNm = -1;
    QString caption;      // as shown: NM + " " when IsShowNM, then the trimmed caption
    int imageIndex = 0;
    int stateImageIndex = 0;
};
QString MenuRowsSql(qint64 userUniqid);
// The rows the user may use, in the server's order.
QList<ServerMenuRow> LoadServerMenu(qint64 userUniqid);

struct MenuNode {
    ServerMenuRow row;
    QList<MenuNode> children;
};
// Nests rows under the row their UpperNM names (the server node is "10");
// `underServer` gets the rows whose UpperNM is 10, `topLevel` those whose
// parent is neither 10 nor another row.
struct MenuTree {
    QList<MenuNode> underServer;
    QList<MenuNode> topLevel;
};
MenuTree BuildMenuTree(const QList<ServerMenuRow>& rows);

// ---- the WeCom values kept on the server

inline const QList<int>& ServerWeComNumbers()
{
    static const QList<int> n{81, 82, 83, 84, 90, 91};
    return n;
}
// "<NM>value</NM>" pairs of RemoteGetParameters' tagged answer.
QMap<int, QString> ParseTaggedParameters(const QString& text, const QList<int>& numbers);
// Reads the company, secret, token, agent, token lifetime and fetch time from
// the current server into the values; those the server does not have are cleared.
void LoadServerWeComValues(WeComValues& values);
// The values after a disconnect: company, secret, token, agent and fetch time
// empty, the token lifetime "7200".
void ClearServerWeComValues(WeComValues& values);

} // namespace tulvex::server
