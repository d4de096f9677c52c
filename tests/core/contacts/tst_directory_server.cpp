// The directory sync into the company server's tables: the WeCom simulator on
// one side, the stand-in server on the other, both on loopback.
#include "TempDataDir.h"

#include "DirectorySyncSteps.h"
#include "PeerFixture.h"
#include "SimulatorFixture.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "contacts/DirectorySync.h"
#include "contacts/DirectoryView.h"
#include "server/remote/Remote.h"

#include <QtTest>

using namespace tulvex;
using namespace tulvex::wecomsim;
using tulvex::test::TempDataDir;

namespace {

// Used both as the simulator's company id and in the SQL that reads the tables back, so the two
// sides must agree on it. Rows of 'othercorp' are the control that a run for this company must not
// touch.
const QString Corp = QStringLiteral("wwserverdir000001");

// Departments and members with texts that would break SQL pasted together
// without quoting, a "%1" that a careless QString::arg would replace, and a
// member in two departments.
Directory hostileDirectory()
{
    Directory d;
    d.agents = {{1000002, QStringLiteral("通知助手"), {}, {}}};
    // A department is id, name, parent id, order, which comes back from the table as
    // "1|总公司|0|300|0". List positions matter too: the failure test drops department 5 by its index
    // 2.
    d.departments = {{1, QStringLiteral("总公司"), 0, 300}, {2, QStringLiteral("O'Neil 研发部"), 1, 200},
                     {5, QStringLiteral("市场部 %1"), 1, 100}};
    Member a;
    a.userid = QStringLiteral("zhangsan");
    a.name = QStringLiteral("张三'); delete from wx_userlist;--");
    a.departments = {2, 5};
    a.gender = QStringLiteral("1");
    a.mobile = QStringLiteral("13800000001");
    a.status = 1;
    Member b;
    b.userid = QStringLiteral("lisi");
    b.name = QStringLiteral("李𠀀 %2");   // outside code page 936
    b.departments = {5};
    b.gender = QStringLiteral("2");
    b.status = 4;
    Member c;
    c.userid = QStringLiteral("boss");
    c.name = QStringLiteral("王总");
    // No gender and no status are set here, so this member covers the defaults: the stored row
    // reads gender 0 and status 1.
    c.departments = {1};
    // The tests rely on this order: removeAt(1) is how lisi leaves the company.
    d.members = {a, b, c};
    return d;
}

// DirectoryStore::Server is what sends the result of RunDirectorySync to the server's tables. The
// token is passed in separately, so a test can hand over one that has already expired.
DirectorySyncRequest serverRequest(const WeComSimulator& sim, const QString& token)
{
    return test::SyncRequestFor(sim, token, DirectoryStore::Server);
}

// Reads over the same remote connection as the code under test and turns each row into one string,
// the columns as text joined by '|'. A query without rows gives an empty list.
QStringList serverRows(const QString& sql)
{
    QStringList out;
    server::Dataset ds = server::RemoteQuery(sql);
    for (ds.first(); !ds.eof(); ds.next()) {
        QStringList cols;
        for (int i = 0; i < ds.fieldCount(); ++i)
            cols << ds.asText(i);
        out << cols.join(QLatin1Char('|'));
    }
    return out;
}

} // namespace

// The tests share one peer and its tables. A test builds its own simulators, often two with the
// same company id, where the second stands for the same company at a later time.
class TestDirectoryServer : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDataDir> dir;
    std::unique_ptr<test::PeerFixture> peer;

    // Departments come first, by id, then members, by userid. With the usual three departments,
    // indexes 0 to 2 are departments and 3 onwards are members. IsDel is the last column of both
    // kinds, so a row marked removed stays visible here.
    static QStringList serverDirectory(const QString& corp)
    {
        return serverRows(QStringLiteral("select corpid,id,name,parentid,[order],IsDel from wx_department "
                                         "where corpid='%1' order by id").arg(corp))
               + serverRows(QStringLiteral("select corpid,userid,name,department,gender,status,wxplugin_status,mobile,"
                                           "IsDel from wx_userlist where corpid='%1' order by userid").arg(corp));
    }

    // The company id is fixed, so a second simulator with a changed directory is a re-sync of the
    // same company and not a new one.
    static SimulatorOptions options(const Directory& d)
    {
        SimulatorOptions o;
        o.corpId = Corp;
        o.directory = d;
        return o;
    }

private slots:
    void initTestCase()
    {
        dir = test::OpenProgramFolder();
        App().settings.set(QStringLiteral("server/connect_timeout_ms"), QStringLiteral("2000"));
        App().settings.set(QStringLiteral("server/receive_timeout_ms"), QStringLiteral("10000"));
        peer = std::make_unique<test::PeerFixture>(QStringLiteral("admin-pw"));
        // The port is known once the peer exists, so the peer has to be created first. RemoteExec
        // and RemoteQuery name no server themselves and depend on this call having been made.
        server::SetCurrentServer(QStringLiteral("127.0.0.1"), peer->port());
    }
    void cleanupTestCase() { peer.reset(); }
    void init()
    {
        // Runs before each test and each data row, so rows left by an earlier one cannot satisfy a
        // later comparison. The parameter table is not cleared here; the test that reads it does
        // that itself.
        server::RemoteExec(QStringLiteral("delete from wx_department;delete from wx_userlist"));
    }

    // Every text arrives exactly as WeCom sent it; a member of two departments
    // is one row with both; a re-sync after a member left marks only that member
    // of that company removed, and leaves another company's rows alone.
    void syncAndResync()
    {
        // another company whose member sits in a department with the same id
        server::RemoteExec(QStringLiteral("insert into wx_department(corpid,id,name) select 'othercorp',5,'别家'"));
        // Same userid and same department id as this company's lisi, who leaves below. Marking by
        // userid alone, without the company, would hit this row as well.
        server::RemoteExec(QStringLiteral("insert into wx_userlist(corpid,userid,name,department) "
                                          "select 'othercorp','lisi','别家李四','[5]'"));
        test::SimulatorFixture sim(options(hostileDirectory()));
        const DirectorySyncResult r = RunDirectorySync(serverRequest(sim, sim.issueToken()));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.departments, 3);
        QCOMPARE(r.members, 3);
        // The sixth column of a member row repeats the status as wxplugin_status: lisi's status 4
        // gives "2|4|4", where the 2 is the gender. The empty field before the last is a missing
        // mobile number.
        const QStringList first{
            Corp + "|1|总公司|0|300|0", Corp + "|2|O'Neil 研发部|1|200|0", Corp + "|5|市场部 %1|1|100|0",
            Corp + "|boss|王总|[1]|0|1|1||0", Corp + "|lisi|李𠀀 %2|[5]|2|4|4||0",
            Corp + "|zhangsan|张三'); delete from wx_userlist;--|[2,5]|1|1|1|13800000001|0"};
        QCOMPARE(serverDirectory(Corp), first);

        Directory smaller = hostileDirectory();
        smaller.members.removeAt(1);   // lisi has left
        test::SimulatorFixture again(options(smaller));
        const DirectorySyncResult r2 = RunDirectorySync(serverRequest(again, again.issueToken()));
        QVERIFY2(r2.ok, qPrintable(r2.error));
        // Index 4 is lisi: three departments, then boss, then lisi. Everything but the final 0
        // turning to 1 must match the first run, so a member who left keeps the row and its
        // values.
        QStringList second = first;
        second[4] = Corp + "|lisi|李𠀀 %2|[5]|2|4|4||1";
        QCOMPARE(serverDirectory(Corp), second);
        // The inserts above gave ids, names and a department only; the remaining values are what
        // the table fills in for omitted columns. IsDel is still 0 in both rows.
        QCOMPARE(serverDirectory(QStringLiteral("othercorp")),
                 (QStringList{"othercorp|5|别家|1|0|0", "othercorp|lisi|别家李四|[5]|0|4|0||0"}));
    }

    // A failed WeCom reply anywhere in the run sends nothing to the server.
    void failureLeavesTheServerAlone_data()
    {
        QTest::addColumn<QString>("rule");
        // With skip=1 the first member list succeeds and the second is refused, so the run fails
        // when part of the members has already been received.
        QTest::newRow("member list refused") << "errcode=60011,path=/cgi-bin/user/list,skip=1,times=1";
        QTest::newRow("member list dropped") << "drop,path=/cgi-bin/user/list";
        QTest::newRow("department list refused") << "errcode=60011,path=/cgi-bin/department/list";
    }
    void failureLeavesTheServerAlone()
    {
        QFETCH(QString, rule);
        test::SimulatorFixture sim(options(hostileDirectory()));
        const QString token = sim.issueToken();
        // Fills the tables with the full directory first, so that the comparison at the end is
        // made against real rows and not against empty tables.
        QVERIFY(RunDirectorySync(serverRequest(sim, token)).ok);
        const QStringList before = serverDirectory(Corp);

        // The failing run offers a directory without lisi and without department 5. If anything of
        // it reached the server, those rows would be marked or changed and differ from the rows
        // read before.
        Directory smaller = hostileDirectory();
        smaller.members.removeAt(1);
        smaller.departments.removeAt(2);
        test::SimulatorFixture failing(options(smaller));
        failing.addFailRule(FailRule::parse(rule));
        const DirectorySyncResult r = RunDirectorySync(serverRequest(failing, failing.issueToken()));
        QVERIFY(!r.ok);
        // Only the beginning shared by the three cases is compared; the text after it may differ
        // with the request that failed.
        QVERIFY2(r.error.startsWith(QStringLiteral("无权限访问或微信授权失效")), qPrintable(r.error));
        QCOMPARE(serverDirectory(Corp), before);
    }

    // A renewed token is kept in the server's parameter 83, not only handed out.
    void renewedTokenIsStoredOnTheServer()
    {
        // Without this a value left in the parameter from earlier could be mistaken for one
        // written by the run.
        server::RemoteExec(QStringLiteral("delete from _parameter where NM=83"));
        test::SimulatorFixture sim(options(hostileDirectory()));
        const QString old = sim.issueToken();
        // Has to follow issueToken, so that the run starts with a token that was issued but is no
        // longer accepted.
        sim.expireTokens();
        QStringList renewed;
        DirectorySyncHooks hooks;
        hooks.tokenRenewed = [&](const QString& t) { renewed << t; };
        const DirectorySyncResult r = RunDirectorySync(serverRequest(sim, old), hooks);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(renewed.size(), 1);
        QVERIFY(renewed.first() != old);
        // The hook and the server must have received the same token. A token only handed to the
        // hook would leave the parameter without it.
        QCOMPARE(server::RemoteGetParameters(QList<int>{83}), renewed.first());
    }

    // An empty directory sends no department batch: the server's departments stay.
    void emptyDirectoryKeepsDepartments()
    {
        test::SimulatorFixture sim(options(hostileDirectory()));
        QVERIFY(RunDirectorySync(serverRequest(sim, sim.issueToken())).ok);
        Directory none;
        none.agents = hostileDirectory().agents;
        test::SimulatorFixture empty(options(none));
        const DirectorySyncResult r = RunDirectorySync(serverRequest(empty, empty.issueToken()));
        QVERIFY2(r.ok, qPrintable(r.error));
        // Counting with isdel=0 checks two things at once: the three rows still exist, and the
        // empty run has not marked them removed.
        QCOMPARE(serverRows(QStringLiteral("select count(*) from wx_department where corpid='%1' and isdel=0").arg(Corp)),
                 QStringList{"3"});
    }

    // The server directory window's reads: one company's tree, and the same
    // search rules as the local window (a quote or wildcard taken literally,
    // the texts the list shows for status, department names by their beginning).
    void serverWindowQueries_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("allDepartments");
        QTest::addColumn<QStringList>("userids");
        QTest::newRow("everyone") << "name" << "" << true << QStringList{"boss", "lisi", "zhangsan"};
        QTest::newRow("name with a quote") << "name" << "张三'" << true << QStringList{"zhangsan"};
        // lisi's name ends in "%2", yet nothing is expected: names are matched from their
        // beginning, as "张三'" finds zhangsan above. Taken as a wildcard, "%" would find everyone.
        QTest::newRow("percent is no wildcard") << "name" << "%" << true << QStringList{};
        // Read as a LIKE character set, "[李]" would match the first character of lisi's name.
        // Taken literally, it matches no name.
        QTest::newRow("bracket is no wildcard") << "name" << "[李]" << true << QStringList{};
        QTest::newRow("status as shown") << "status" << "未激活" << true << QStringList{"lisi"};
        // A text that stands for no gender must give no rows; dropping the condition instead would
        // list everyone.
        QTest::newRow("unknown gender text") << "gender" << "x" << true << QStringList{};
        QTest::newRow("department name") << "department" << "市场" << true << QStringList{"lisi", "zhangsan"};
        QTest::newRow("department 5 checked") << "name" << "" << false << QStringList{"lisi", "zhangsan"};
    }
    void serverWindowQueries()
    {
        QFETCH(QString, field);
        QFETCH(QString, keyword);
        QFETCH(bool, allDepartments);
        QFETCH(QStringList, userids);
        // A department of another company. If the tree were loaded without the company condition,
        // it would hold four departments and not three.
        server::RemoteExec(QStringLiteral("insert into wx_department(corpid,id,name) select 'othercorp',77,'别家'"));
        test::SimulatorFixture sim(options(hostileDirectory()));
        QVERIFY(RunDirectorySync(serverRequest(sim, sim.issueToken())).ok);
        const DepartmentTree tree = LoadServerDepartmentTree(Corp);
        QCOMPARE(tree.departments.size(), 3);
        // The path joins the names from the root down with a backslash. The "%1" is part of the
        // stored name and must come through unreplaced.
        QCOMPARE(tree.path(5), QStringLiteral("总公司\\市场部 %1"));
        DirectoryFilter f;
        f.corpId = Corp;
        f.field = field;
        f.keyword = keyword;
        f.allDepartments = allDepartments;
        if (!allDepartments)
            f.departments = {5};
        // Asks for page 1 with two rows a page, so that a result of three members has to be split.
        const DirectoryPage page = QueryServerDirectoryPage(tree, f, 1, 2);
        QStringList got;
        for (const DirectoryRow& r : page.rows)
            got << r.member.userid;
        QCOMPARE(page.total, userids.size());
        // Rounds up for a page size of two: 3 members give 2 pages, 2 give 1, and none gives 0.
        QCOMPARE(page.pages, (int(userids.size()) + 1) / 2);
        const DirectoryPage second = QueryServerDirectoryPage(tree, f, 2, 2);
        // Rows of page 2 count only if the first reply announced more than one page, so nothing is
        // assumed about what a page past the end returns.
        for (const DirectoryRow& r : second.rows)
            if (page.pages > 1)
                got << r.member.userid;
        // The expected lists are written in sorted order, so the order within the pages is not
        // compared. A member repeated on both pages or missing from them still fails the
        // comparison.
        got.sort();
        QCOMPARE(got, userids);
    }

    // Numbers from a reply are checked before any SQL is made of them.
    void numbersAreValidated_data()
    {
        QTest::addColumn<QString>("gender");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("numbers") << "1" << "4" << true;
        QTest::newRow("empty values take defaults") << "" << "" << true;
        // Pasted unchecked into a list of values, this text would add a further expression to the
        // statement.
        QTest::newRow("gender with SQL") << "1,(select 1)" << "4" << false;
        QTest::newRow("status not a number") << "0" << "active" << false;
    }
    void numbersAreValidated()
    {
        QFETCH(QString, gender);
        QFETCH(QString, status);
        QFETCH(bool, accepted);
        DirectorySnapshot snap;
        snap.departments = {{1, QStringLiteral("总公司"), 0, 1}};
        DirectoryMember m;
        m.userid = QStringLiteral("u1");
        m.department = QStringLiteral("[1]");
        m.gender = gender;
        m.status = status;
        snap.members = {m};
        // The snapshot has one reply, which accounts for the single member batch among the three
        // counted below.
        snap.replies = {{0}};
        bool threw = false;
        try {
            // Only builds the SQL texts. The snapshot is made by hand here, so values can be tried
            // that would be awkward to get through a simulator.
            const QStringList batches = ServerDirectoryBatches(Corp, snap);
            QCOMPARE(batches.size(), 3);   // departments, marking, one member reply
        } catch (const Error& e) {
            threw = true;
            // The error has to name the member, so that the bad record can be found in a large
            // directory.
            QVERIFY2(e.text().contains(QStringLiteral("u1")), qPrintable(e.text()));
        }
        QCOMPARE(threw, !accepted);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryServer)
#include "tst_directory_server.moc"
