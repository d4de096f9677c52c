// `tulvex contacts sync` against the WeCom simulator, on a data folder prepared
// by the program itself: the printed counts, the renewed token stored, and a
// failed run that leaves the stored directory as it was.

#include "TempDataDir.h"

#include "SimulatorFixture.h"

#include "store/Sql.h"

#include <QSqlQuery>
#include <QtTest>

using namespace tulvex;
using tulvex::test::TempDataDir;
using namespace tulvex::wecomsim;

// One simulator serves every row, while each row gets its own data folder. Rows therefore stay
// independent only through the reset in init() and the fresh TempDataDir in command().
class TestContactsSync : public QObject {
    Q_OBJECT
    std::unique_ptr<test::SimulatorFixture> sim;

private slots:
    void initTestCase()
    {
        // The numbers 30 and 4 return in the expected output and in the row counts at the end of
        // command(), so all of them change together.
        sim = test::SimulatorServing(Directory::generate(30, 4));   // six of them in two departments
    }
    void cleanupTestCase() { sim.reset(); }
    // Qt Test calls this before each data row, which lets command() count the gettoken calls of a
    // single run.
    void init() { sim->reset(); }

    void command_data()
    {
        QTest::addColumn<QString>("failRule");
        QTest::addColumn<bool>("expired");       // the stored token has expired
        QTest::addColumn<QStringList>("args");   // after "contacts sync"
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutText");
        QTest::addColumn<QString>("stderrStart");

        QTest::newRow("directory copied") << "" << false << QStringList{} << 0
                                          << "departments: 4\nmembers: 30\n" << "";
        QTest::newRow("token renewed once and stored") << "" << true << QStringList{} << 0
                                                       << "departments: 4\nmembers: 30\n" << "";
        // Stdout is expected to be empty here: a run that fails part-way prints no counts, not
        // even for what it had already fetched.
        QTest::newRow("a member list fails")
            << "errcode=60011,errmsg=no privilege,path=/cgi-bin/user/list,skip=2,times=1" << false << QStringList{}
            << 1 << "" << "无权限访问或微信授权失效，请检查企业微信配置或网络.\n1001.";
        // Exit code 2 marks a wrong command line, 1 a run that was started and failed.
        QTest::newRow("unexpected argument") << "" << false << QStringList{"--all"} << 2 << ""
                                             << "tulvex contacts sync: unexpected argument \"--all\"\n";
    }
    void command()
    {
        QFETCH(QString, failRule);
        QFETCH(bool, expired);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutText);
        QFETCH(QString, stderrStart);
        const QString corp = sim->options().corpId;
        // The token is issued first and expired afterwards, so an expired row stores a token the
        // simulator once handed out rather than an unknown text.
        const QString token = sim->issueToken();
        if (expired)
            sim->expireTokens();
        if (!failRule.isEmpty())
            sim->addFailRule(FailRule::parse(failRule));

        TempDataDir data;
        // The returned text is empty on success and otherwise becomes the failure message. This
        // step also has to precede the inserts below, which need the tables to exist.
        const QString upgrade = data.prepareWithProgram(TULVEX_EXE, sim->settingsIni());
        QVERIFY2(upgrade.isEmpty(), qPrintable(upgrade));
        // This is the form directory() builds: department lines first, then member lines, with
        // fields joined by "|". Neither row matches the directory being served, so a partial
        // overwrite would show.
        const QString stored = "1|旧部门|0\nold|旧成员|[9]";
        // Both queries are sorted by id, so two readings of the same data give the same text and
        // can be compared as one string.
        auto directory = [&](QSqlDatabase db) {
            QStringList out;
            QSqlQuery d = RunQuery(db, "select id,name,parentid from wx_department where corpid=? order by id", {corp});
            while (d.next())
                out << d.value(0).toString() + "|" + d.value(1).toString() + "|" + d.value(2).toString();
            QSqlQuery u = RunQuery(db, "select userid,name,department from wx_userlist where corpid=? order by userid",
                                   {corp});
            while (u.next())
                out << u.value(0).toString() + "|" + u.value(1).toString() + "|" + u.value(2).toString();
            return out.join('\n');
        };
        {
            // The braces end this handle before the program opens the same database file.
            QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "prepare");
            test::InsertParameters(db, {{81, corp}, {82, sim->options().secret}, {83, token}});
            ExecSQL(db, "insert into wx_department(corpid,id,name,parentid) values (?,1,'旧部门',0)", {corp});
            ExecSQL(db, "insert into wx_userlist(corpid,userid,name,department) values (?,'old','旧成员','[9]')", {corp});
            QCOMPARE(directory(db), stored);
        }

        const test::ProgramRun run = data.runProgram(TULVEX_EXE, QStringList{"contacts", "sync"} + args);
        QVERIFY(run.ended);
        const QString& out = run.out;
        // Line ends are unified so that the "\n" in the expected texts also matches the output on
        // Windows.
        const QString err = QString(run.err).replace("\r\n", "\n");
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(out, stdoutText);
        // An empty stderrStart is the stricter case: stderr must then be empty. A non-empty one is
        // compared only as a prefix.
        QVERIFY2(stderrStart.isEmpty() ? err.isEmpty() : err.startsWith(stderrStart), qPrintable(err));

        QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "check");
        // Both kinds of failure, the refused argument and the failed member list, must leave the
        // old rows as they were. The checks after this block apply to successful runs only.
        if (exitCode != 0) {
            QCOMPARE(directory(db), stored);
            return;
        }
        QCOMPARE(test::Scalar(db, "select count(*) from wx_department where corpid=?", {corp}).toInt(), 4);
        // Together the two counts show that a member of two departments is stored once and that
        // the old row is gone. A leftover 'old' would make both 31, and a second row per shared
        // member would raise only the plain count.
        QCOMPARE(test::Scalar(db, "select count(distinct userid) from wx_userlist where corpid=?", {corp}).toInt(), 30);
        QCOMPARE(test::Scalar(db, "select count(*) from wx_userlist where corpid=?", {corp}).toInt(), 30);
        // A valid stored token must be used without fetching another, and an expired one must be
        // renewed once, not once per request.
        QCOMPARE(sim->callsTo("/cgi-bin/gettoken").size(), expired ? 1 : 0);
        const QString now = test::Scalar(db, "select ParaValue from _parameter where NM=83").toString();
        // The stored token changes exactly when the row had expired it.
        QCOMPARE(now == token, !expired);
        // Taking the token from the last member request proves that the one in the database is the
        // one the run really worked with, not just one it received.
        QCOMPARE(sim->callsTo("/cgi-bin/user/list").last().query.value("access_token").toString(), now);
        QVERIFY(!out.contains(now) && !err.contains(now));
    }
};

QTEST_GUILESS_MAIN(TestContactsSync)
#include "tst_contacts_sync.moc"
