// Saved connections, the sign-in check against Users on tulvex-peer, the menu
// rows a user's rights allow, the WeCom values kept on the server and the
// server-side parameter store and application cache.
#include "PeerFixture.h"
#include "TempDataDir.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "server/ServerStores.h"
#include "server/SignIn.h"
#include "server/UserPassword.h"
#include "server/remote/Remote.h"
#include "store/NamedParameters.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "wecom/WeComValues.h"

#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;

namespace {
const QString Host = QStringLiteral("127.0.0.1");
const QString AdminPassword = QStringLiteral("adm'in 密码");
} // namespace

// One peer and one local database serve the whole run, and Qt Test calls the slots in declaration
// order, so rows left by one test are seen by later ones. parameterStoreForms, for example,
// expects the corp id that weComValuesFromServer wrote. A test that changes the current server has
// to put it back, because the stores and CheckServerUser take no address of their own.
class TestSignIn : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PeerFixture> peer_;
    // Members are destroyed in reverse order, so the database handle declared below is released
    // before the directory object it was opened from.
    test::TempDataDir local_;
    QSqlDatabase db_;

    // No host or port is passed, so the statement goes to the current server and needs
    // SetCurrentServer to have run.
    void exec(const QString& sql) { RemoteExec(sql); }

private slots:
    void initTestCase()
    {
        // Short limits are set before the first connection, so a peer that does not answer fails a
        // test within seconds.
        App().settings.set("server/connect_timeout_ms", "2000");
        App().settings.set("server/receive_timeout_ms", "5000");
        peer_ = std::make_unique<test::PeerFixture>(AdminPassword);
        // The port is known only once the fixture exists, and the inserts below already depend on
        // it.
        SetCurrentServer(Host, peer_->port());
        db_ = local_.openDatabase();
        // a second user with some rights, a disabled one
        exec("Insert Into Users(UserID,UserName,Password,Status) select 'clerk','职员','"
             + EncipherServerPassword("clerk", "c1") + "',0");
        // The password is valid for this user, so when signIn refuses the row, Status 1 is the
        // only possible cause; clerk has Status 0.
        exec("Insert Into Users(UserID,UserName,Password,Status) select 'gone','离职','"
             + EncipherServerPassword("gone", "g1") + "',1");
    }

    void cleanupTestCase()
    {
        // The peer goes first, then the current server is cleared so that nothing keeps pointing
        // at the closed port.
        peer_.reset();
        SetCurrentServer(QString(), DefaultServerPort);
    }

    // ---------------------------------------------------------------- saved connections

    void accountPasswordRoundTrip_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << "admin" << "secret";
        // The blanks around the ID reach the trimming check, and the password carries both kinds
        // of quote and a semicolon.
        QTest::newRow("chinese") << " 管理员 " << "密码'\"; x";
        QTest::newRow("empty") << "admin" << "";
    }
    void accountPasswordRoundTrip()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        const QString saved = EncipherAccountPassword(user, password);
        // Holds even for the row whose password contains an apostrophe.
        QVERIFY(!saved.contains('\''));
        // An empty password is exempt, since its saved form may be empty too.
        QVERIFY(password.isEmpty() || saved != password);
        QCOMPARE(DecipherAccountPassword(user, saved), password);
        QCOMPARE(DecipherAccountPassword(user.trimmed(), saved), password);   // the ID is trimmed
    }

    // A port that cannot be used is not an error: the host is kept and the port falls back to
    // 8181. 70000 is above the 65535 a port can hold. "h:1:2" is cut at the first colon, which
    // leaves "1:2", and that is not a number.
    void addressParsing_data()
    {
        QTest::addColumn<QString>("addr");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("no colon") << "srv.example" << "srv.example" << 8181;
        QTest::newRow("port") << "10.0.0.2:9000" << "10.0.0.2" << 9000;
        QTest::newRow("not a number") << "h:abc" << "h" << 8181;
        QTest::newRow("empty port") << "h:" << "h" << 8181;
        QTest::newRow("blanks") << "  h : 9001 " << "h" << 9001;
        QTest::newRow("too large") << "h:70000" << "h" << 8181;
        QTest::newRow("first colon") << "h:1:2" << "h" << 8181;
    }
    void addressParsing()
    {
        QFETCH(QString, addr);
        QFETCH(QString, host);
        QFETCH(int, port);
        const ServerAddress a = ParseServerAddress(addr);
        QCOMPARE(a.host, host);
        QCOMPARE(a.port, port);
    }

    void accountsListSaveDelete()
    {
        // The checks below use exact sizes and indexes, so the table has to start empty.
        ExecSQL(db_, "delete from _account");
        Account a;
        a.name = "总部";
        a.addr = "127.0.0.1:8181";
        a.username = "admin";
        a.password = EncipherAccountPassword("admin", "pw");
        a.issavepwd = true;
        const qint64 k1 = SaveAccount(db_, a);
        QVERIFY(k1 > 0);
        a.name = "分部";
        a.issavepwd = false;   // a password the operator does not want kept is not written
        // The same Account still has no key of its own, so this save adds a second row instead of
        // changing the first.
        const qint64 k2 = SaveAccount(db_, a);
        const QList<Account> list = ListAccounts(db_);
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].name, "总部");
        QCOMPARE(DecipherAccountPassword("admin", list[0].password), "pw");
        QCOMPARE(list[1].password, QString());
        QVERIFY(!list[1].issavepwd);

        QVERIFY(AccountNameTaken(db_, "总部"));
        QVERIFY(!AccountNameTaken(db_, "总部", k1));   // its own name while editing
        QVERIFY(AccountNameTaken(db_, "分部", k1));
        // Case can only be tested with Latin letters, hence the rename from the Chinese name.
        ExecSQL(db_, "update _account set name='Head' where uniqid=?", {k1});
        QVERIFY(AccountNameTaken(db_, "HEAD"));        // without case, as the database compares

        // A listed account carries the key of its row, so saving it updates that row. Turning
        // issavepwd on is what lets the new password be written.
        Account edit = list[1];
        edit.issavepwd = true;
        edit.password = EncipherAccountPassword("admin", "new");
        SaveAccount(db_, edit);
        QCOMPARE(DecipherAccountPassword("admin", ListAccounts(db_)[1].password), "new");
        // Leaves the table empty again, which recordSignIn relies on when it takes the last listed
        // account as its own.
        DeleteAccounts(db_, {k1, k2});
        QVERIFY(ListAccounts(db_).isEmpty());
    }

    // ---------------------------------------------------------------- signing in

    void signIn_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("userName");
        QTest::newRow("admin") << " admin " << AdminPassword << "" << "系统管理员";
        QTest::newRow("clerk") << "clerk" << "c1" << "" << "职员";
        // Case is ignored both when the user is looked up and when the password is matched: the
        // stored password was enciphered for "clerk", yet "CLERK" with c1 signs in.
        QTest::newRow("case of the ID") << "CLERK" << "c1" << "" << "职员";
        QTest::newRow("wrong password") << "clerk" << "c2" << SignInFailedPassword << "";
        QTest::newRow("unknown user") << "nobody" << "c1" << SignInFailedNoUser << "";
        // A disabled user gets the same message as an unknown one, even with the right password.
        QTest::newRow("disabled user") << "gone" << "g1" << SignInFailedNoUser << "";
        // Pasted unescaped into a where clause, this ID would make the condition true for every
        // row.
        QTest::newRow("quote in ID") << "x' or '1'='1" << "c1" << SignInFailedNoUser << "";
    }
    void signIn()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, userName);
        SignedInUser u;
        // An empty message means success; the user record is examined only in that case.
        QCOMPARE(CheckServerUser(user, password, &u), message);
        if (message.isEmpty()) {
            // The record keeps the ID as typed, apart from the blanks. For the "CLERK" row it
            // stays in capitals, and the password match below has to cope with that.
            QCOMPARE(u.userId, user.trimmed());
            QCOMPARE(u.userName, userName);
            QVERIFY(u.uniqid > 0);
            QVERIFY(ServerPasswordMatches(u.userId, password, u.storedPassword));
        }
    }

    void signInWithoutServer()
    {
        SetCurrentServer(Host, 1);   // nothing listens there
        // The message is kept and checked only after the real port is back. A failed check returns
        // from the function at once and would otherwise leave later tests on port 1.
        const QString m = CheckServerUser("admin", AdminPassword, nullptr);
        SetCurrentServer(Host, peer_->port());
        // The text must go on after the prefix, so that the user also sees a reason.
        QVERIFY2(m.startsWith(SignInFailedPrefix) && m.size() > SignInFailedPrefix.size(), qPrintable(m));
    }

    void recordSignIn()
    {
        Account a;
        a.name = "c";
        a.addr = "x";
        a.username = "old";
        a.password = EncipherAccountPassword("old", "p");
        const qint64 k = SaveAccount(db_, a);
        // One call updates the account row and stores its key as the last connection. The password
        // has to be enciphered again, because its cipher depends on the user and the user changes
        // from "old" to "clerk".
        RecordSignIn(db_, k, " clerk ", "c1", true);
        Account r = ListAccounts(db_).last();
        QCOMPARE(r.username, "clerk");
        QVERIFY(r.issavepwd);
        QCOMPARE(DecipherAccountPassword("clerk", r.password), "c1");
        QCOMPARE(GetParaValue(db_, ParaNo::LastConnection), QString::number(k));
        // Signing in without keeping the password also erases the one saved by the call above.
        RecordSignIn(db_, k, "clerk", "c1", false);
        r = ListAccounts(db_).last();
        QVERIFY(!r.issavepwd);
        QCOMPARE(r.password, QString());
        DeleteAccounts(db_, {k});
    }

    // ---------------------------------------------------------------- menu rows

    void menuFollowsRights()
    {
        SignedInUser admin, clerk;
        QCOMPARE(CheckServerUser("admin", AdminPassword, &admin), QString());
        QCOMPARE(CheckServerUser("clerk", "c1", &clerk), QString());
        // The admin sees the menu although this test gives that user no UserPrivileges row.
        const QList<ServerMenuRow> all = LoadServerMenu(admin.uniqid);
        QVERIFY(all.size() >= 5);
        QList<int> nms;
        for (const ServerMenuRow& r : all)
            nms << r.nm;
        QVERIFY(nms.contains(8850) && nms.contains(8860));

        QVERIFY(LoadServerMenu(clerk.uniqid).isEmpty());   // no rights yet
        exec(QString("Insert Into UserPrivileges(uUsers,NM,enable) select %1,8860,1").arg(clerk.uniqid));
        // A rights row with enable 0 grants nothing, so 8850 must stay out of the list although
        // the row exists.
        exec(QString("Insert Into UserPrivileges(uUsers,NM,enable) select %1,8850,0").arg(clerk.uniqid));
        // With IsShowNM set, the number is put before the caption, and the caption's own blanks
        // are trimmed: ' 系统参数 ' becomes "8860 系统参数".
        exec("update _MainMenu set IsShowNM=1, Caption=' 系统参数 ' where NM=8860 and CodeID=5");
        const QList<ServerMenuRow> mine = LoadServerMenu(clerk.uniqid);
        QCOMPARE(mine.size(), 1);
        QCOMPARE(mine[0].nm, 8860);
        QCOMPARE(mine[0].upperNm, 10);
        QCOMPARE(mine[0].caption, "8860 系统参数");
        // a row soft-deleted on the server disappears
        exec("update _MainMenu set isdel=1 where NM=8860 and CodeID=5");
        QVERIFY(LoadServerMenu(clerk.uniqid).isEmpty());
        // Only isdel is put back; the caption and the clerk's rights stay changed for the rest of
        // the run.
        exec("update _MainMenu set isdel=0 where NM=8860 and CodeID=5");
    }

    void menuTreeNesting()
    {
        auto row = [](int nm, int up) {
            ServerMenuRow r;
            r.nm = nm;
            r.upperNm = up;
            r.caption = QString::number(nm);
            return r;
        };
        // a child listed before its parent, a grandchild, an orphan, a cycle
        const MenuTree t = BuildMenuTree({row(8811, 8810), row(8810, 10), row(8812, 8811), row(8860, 10),
                                          row(9000, 4242), row(1, 2), row(2, 1)});
        // Rows whose parent is 10 form this branch, here 8810 and 8860, in the order they were
        // listed. 8811 comes before its parent in the input and must still end up below it.
        QCOMPARE(t.underServer.size(), 2);
        QCOMPARE(t.underServer[0].row.nm, 8810);
        QCOMPARE(t.underServer[0].children.size(), 1);
        QCOMPARE(t.underServer[0].children[0].row.nm, 8811);
        QCOMPARE(t.underServer[0].children[0].children[0].row.nm, 8812);
        QCOMPARE(t.underServer[1].row.nm, 8860);
        QList<int> top;
        for (const MenuNode& n : t.topLevel)
            top << n.row.nm;
        // Its parent 4242 is not among the rows, so the orphan moves to the top level instead of
        // vanishing.
        QVERIFY(top.contains(9000));
        QVERIFY(top.contains(1) || top.contains(2));   // a cycle is cut, never lost
    }

    // ---------------------------------------------------------------- values on the server

    void taggedParameters()
    {
        // A missing tag and an empty one differ: 82 is asked for but absent, so it gets no entry,
        // while 83 is present with an empty value.
        const QMap<int, QString> m = ParseTaggedParameters("<81>ww1</81><90>7200</90><83></83>", {81, 82, 83, 90});
        QCOMPARE(m.value(81), "ww1");
        QVERIFY(!m.contains(82));
        QCOMPARE(m.value(83), "");
        QCOMPARE(m.value(90), "7200");
    }

    void weComValuesFromServer()
    {
        ServerParameterStore store;
        store.set(ParaNo::CorpId, "corp'1");
        store.set(ParaNo::CorpSecret, "secret");
        store.set(ParaNo::TokenExpiresIn, "7000");
        WeComValues v;
        v.AgentId = "stale";
        LoadServerWeComValues(v);
        QCOMPARE(v.CorpId, "corp'1");
        QCOMPARE(v.CorpSecret, "secret");
        QCOMPARE(v.TokenExpiresIn, "7000");
        QCOMPARE(v.AgentId, "");   // not on the server: cleared, never kept from before
        ClearServerWeComValues(v);
        QCOMPARE(v.CorpId, "");
        QCOMPARE(v.CorpSecret, "");
        // Clearing puts the token lifetime back to its default of 7200, not to an empty text.
        QCOMPARE(v.TokenExpiresIn, "7200");
    }

    void parameterStoreForms()
    {
        ServerParameterStore store;
        store.set(ParaNo::AgentId, "1000002");
        QCOMPARE(store.get(ParaNo::AgentId), "1000002");
        // A missing parameter reads as an empty text here, whereas getMany leaves it out of the
        // map, so only getMany can tell missing from empty.
        QCOMPARE(store.get(777), "");
        const QMap<int, QString> one = store.getMany({84});
        QCOMPARE(one.value(84), "1000002");
        QVERIFY(store.getMany({777}).isEmpty());
        // Two of the three numbers exist, so the map has two entries; 81 still holds the value
        // stored by the previous test.
        const QMap<int, QString> many = store.getMany({84, 777, 81});
        QCOMPARE(many.size(), 2);
        QCOMPARE(many.value(81), "corp'1");
        // the store is what the WeCom settings read in server mode
        WeComValues v;
        LoadWeComValues(store, v);
        QCOMPARE(v.AgentId, "1000002");
    }

    void applicationCacheOnServer()
    {
        ServerApplicationCache cache;
        AgentRow a;
        a.agentid = 1000002;
        a.name = "应用'一";
        a.accessToken = "tok";
        AgentRow b;
        b.agentid = 1000001;
        b.name = "B";
        // The result is the number of rows written. The larger id is passed first, so the order
        // checked below cannot come from insertion.
        QCOMPARE(cache.replace("corpX", "sec'1", {a, b}), 2);
        QList<AgentRow> rows;
        for (const AgentRow& r : cache.list())
            if (r.corpid == "corpX")
                rows << r;
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].agentid, 1000001);   // ordered by application id
        QCOMPARE(rows[1].name, "应用'一");
        QCOMPARE(rows[1].corpsecret, "sec'1");
        QCOMPARE(rows[1].accessToken, "tok");
        // the same secret replaces its rows
        QCOMPARE(cache.replace("corpX", "sec'1", {a}), 1);
        int left = 0;
        qint64 key = 0;
        for (const AgentRow& r : cache.list())
            if (r.corpid == "corpX") {
                ++left;
                key = r.uniqid;
            }
        QCOMPARE(left, 1);
        // The key comes from the single row left, so removing it must leave no corpX row.
        cache.remove(key);
        for (const AgentRow& r : cache.list())
            QVERIFY(r.corpid != "corpX");
    }
};

QTEST_GUILESS_MAIN(TestSignIn)
#include "tst_sign_in.moc"
