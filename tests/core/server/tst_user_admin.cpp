// Server users and their rights against the stand-in server: the editor's checks,
// saves, deletes and grants, and what the sign-in then lets the user see.
#include "PeerFixture.h"

#include "server/SignIn.h"
#include "server/UserAdmin.h"
#include "server/UserPassword.h"
#include "common/Error.h"
#include "server/remote/Remote.h"

#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;

namespace {

qint64 count(const QString& table, const QString& condition)
{
    return RemoteCount(table, condition);
}

QString storedPassword(qint64 key)
{
    Dataset d = RemoteQuery(QStringLiteral("select Password from Users where uniqid=%1").arg(key));
    d.first();
    return d.asText(0);
}

} // namespace

class TestUserAdmin : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PeerFixture> peer_;

private slots:
    void initTestCase()
    {
        peer_ = std::make_unique<test::PeerFixture>(QStringLiteral("adminpw"));
        SetCurrentServer(QStringLiteral("127.0.0.1"), peer_->port());
    }
    void cleanupTestCase() { peer_.reset(); }

    void editorChecks_data()
    {
        QTest::addColumn<qint64>("key");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("fine") << qint64(0) << "u" << "n" << "p" << "p" << int(UserProblem::None) << "";
        QTest::newRow("no id") << qint64(0) << "  " << "n" << "p" << "p" << int(UserProblem::UserId) << "请输入用户Id.";
        QTest::newRow("no name") << qint64(0) << "u" << " " << "p" << "p" << int(UserProblem::UserName) << "请输入用户名.";
        QTest::newRow("no password") << qint64(0) << "u" << "n" << "" << "p" << int(UserProblem::Password) << "请输入密码.";
        QTest::newRow("no confirmation") << qint64(0) << "u" << "n" << "p" << "" << int(UserProblem::Confirm)
                                         << "请输入确认密码.";
        QTest::newRow("mismatch") << qint64(0) << "u" << "n" << "p" << "q" << int(UserProblem::Confirm)
                                  << "请密码与确认密码不一致，请重新输入.";
        QTest::newRow("placeholder, new user") << qint64(0) << "u" << "n" << "Vvzuf15087542" << "Vvzuf15087542"
                                               << int(UserProblem::Password) << "请输入新用户的密码.";
        QTest::newRow("placeholder, existing user") << qint64(4) << "u" << "n" << "Vvzuf15087542" << "Vvzuf15087542"
                                                    << int(UserProblem::None) << "";
    }

    void editorChecks()
    {
        QFETCH(qint64, key);
        QFETCH(QString, userId);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(int, field);
        QFETCH(QString, text);
        const UserProblem p = CheckUser({key, userId, name, password, confirm, true});
        QCOMPARE(int(p.field), field);
        QCOMPARE(p.text, text);
    }

    void administrator()
    {
        for (const char* id : {"ADMIN", "admin", " Admin "})
            QVERIFY(IsAdministrator(QLatin1String(id)));
        QVERIFY(!IsAdministrator(QStringLiteral("admin2")));
        // the administrator is never saved disabled
        UserEdit e{3, QStringLiteral("Admin"), QStringLiteral("x"), PasswordPlaceholder, PasswordPlaceholder, false};
        QVERIFY(UpdateUserSql(e, {}).startsWith(QStringLiteral("update Users set\r\nStatus=0,")));
    }

    // A new user: one batch writes the user and a withheld right per server menu
    // row; the user can sign in but sees nothing until a right is granted.
    void addEditDeleteAndRights()
    {
        UserEdit e{0, QStringLiteral("clerk"), QStringLiteral("出纳'A"), QStringLiteral("s3cret"), QStringLiteral("s3cret"), true};
        QCOMPARE(CheckUserIdFree(e).text, QString());
        const qint64 key = SaveUser(e);
        QVERIFY(key > 0);
        const qint64 menuRows = count(QStringLiteral("_MainMenu"), QStringLiteral("CodeID=5 and UpperNM=10"));
        QVERIFY(menuRows > 0);
        QCOMPARE(count(QStringLiteral("UserPrivileges"), RightsCondition(key)), menuRows);
        QCOMPARE(count(QStringLiteral("UserPrivileges"), RightsCondition(key) + QStringLiteral(" and enable=1")), qint64(0));
        SignedInUser who;
        QCOMPARE(CheckServerUser(QStringLiteral("clerk"), QStringLiteral("s3cret"), &who), QString());
        QCOMPARE(who.userName, QStringLiteral("出纳'A"));
        QVERIFY(LoadServerMenu(key).isEmpty());

        // the same ID in another case is taken; the user itself may keep its ID
        UserEdit again = e;
        again.userId = QStringLiteral("CLERK");
        QCOMPARE(CheckUserIdFree(again).text, QStringLiteral("用户ID:\"CLERK\" 已存在,请重新输入."));
        UserEdit edit = e;
        edit.key = key;
        QCOMPARE(CheckUserIdFree(edit).text, QString());

        // edit without touching the password: the stored one stays
        const QString before = storedPassword(key);
        edit.userName = QStringLiteral("出纳B");
        edit.enabled = false;
        edit.password = edit.confirm = PasswordPlaceholder;
        QCOMPARE(SaveUser(edit), key);
        QCOMPARE(storedPassword(key), before);
        QCOMPARE(count(QStringLiteral("Users"), QStringLiteral("uniqid=%1 and Status=1 and UserName='出纳B'").arg(key)), qint64(1));
        QVERIFY(!CheckServerUser(QStringLiteral("clerk"), QStringLiteral("s3cret"), &who).isEmpty());   // disabled

        // grant one right: the sign-in menu shows it
        edit.enabled = true;
        edit.password = edit.confirm = QStringLiteral("new");
        SaveUser(edit);
        QVERIFY(ServerPasswordMatches(QStringLiteral("clerk"), QStringLiteral("new"), storedPassword(key)));
        Dataset r = RemoteQuery(QStringLiteral("select uniqid from UserPrivileges where uUsers=%1 and NM=8890").arg(key));
        r.first();
        RemoteExec(GrantSql(1, {r.asInteger(0)}));
        const QList<ServerMenuRow> menu = LoadServerMenu(key);
        QCOMPARE(menu.size(), 1);
        QCOMPARE(menu.first().nm, 8890);

        // a paged rights list, like the browsers
        BrowserPage page = LoadBrowserPage(RightsBrowser(), RightsCondition(key), 1, 100, CurrentServerHost(),
                                           CurrentServerPort());
        QVERIFY2(page.failure.isEmpty(), qPrintable(page.failure));
        QCOMPARE(page.total, menuRows);

        // delete: the user and its rights go in one batch
        RemoteExec(DeleteUsersSql({key}));
        QCOMPARE(count(QStringLiteral("Users"), QStringLiteral("uniqid=%1").arg(key)), qint64(0));
        QCOMPARE(count(QStringLiteral("UserPrivileges"), QStringLiteral("uUsers=%1").arg(key)), qint64(0));
        // saving the deleted user again is a failure, not an insert
        QVERIFY_THROWS_EXCEPTION(Error, SaveUser(edit));
        QCOMPARE(count(QStringLiteral("Users"), QStringLiteral("UserID='clerk'")), qint64(0));
    }

    // A server that refuses the batch without a message: the save is reported as
    // failed (the stand-in's fault runs the batch and then answers the refusal, so
    // only what the client makes of the answer is checked here).
    void refusedSaves()
    {
        test::PeerFixture refusing(QStringLiteral("pw"), {peer::ParseFault(QStringLiteral("refuse@2"))}, true);
        const QString host = CurrentServerHost();
        const int port = CurrentServerPort();
        SetCurrentServer(QStringLiteral("127.0.0.1"), refusing.port());
        const auto restore = qScopeGuard([&] { SetCurrentServer(host, port); });
        Dataset d = RemoteQuery(QStringLiteral("select uniqid from Users where UserID='clerk'"));
        d.first();
        UserEdit e{d.asInteger(0), QStringLiteral("clerk"), QStringLiteral("x"), PasswordPlaceholder, PasswordPlaceholder, true};
        QVERIFY_THROWS_EXCEPTION(Error, SaveUser(e));
        e.key = 0;
        e.userId = QStringLiteral("newcomer");
        e.password = e.confirm = QStringLiteral("pw");
        QVERIFY_THROWS_EXCEPTION(Error, SaveUser(e));
    }

    void listsNeverCarryPasswords()
    {
        const QList<ServerUser> users = LoadUsers();
        QVERIFY(!users.isEmpty());
        const Dataset d = RemoteQuery(UsersSql());
        QVERIFY(d.recordCount() > 0);
        QCOMPARE(d.fieldIndex(QStringLiteral("Password")), -1);
    }
};

QTEST_GUILESS_MAIN(TestUserAdmin)
#include "tst_user_admin.moc"
