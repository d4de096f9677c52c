// The local directory sync against the WeCom simulator: what is stored, what is
// asked, token renewal, failures that must leave the stored directory alone,
// and several companies in one database.
#include "TempDataDir.h"

#include "DirectorySyncSteps.h"
#include "SimulatorFixture.h"

#include "common/AppContext.h"
#include "contacts/DirectorySync.h"
#include "store/Database.h"
#include "store/Sql.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

using namespace tulvex;
using tulvex::test::TempDataDir;
using namespace tulvex::wecomsim;

namespace {

// A small directory: two departments below the root, one member in both, a
// department name with a quote and a member name outside code page 936.
Directory smallDirectory()
{
    Directory d;
    d.agents = {{1000002, QStringLiteral("通知助手"), {}, {}}};
    // Id, name, parent id and order, as in the stored row "5|市场部|1|100|0". Departments 2 and 5
    // both lie below 1.
    d.departments = {{1, QStringLiteral("总公司"), 0, 300}, {2, QStringLiteral("O'Neil 研发部"), 1, 200},
                     {5, QStringLiteral("市场部"), 1, 100}};
    Member a;
    a.userid = QStringLiteral("zhangsan");
    a.name = QStringLiteral("张三");
    // Being in two departments, this member turns up in two member lists, but must be stored once,
    // with "[2,5]".
    a.departments = {2, 5};
    a.gender = QStringLiteral("1");
    a.mobile = QStringLiteral("13800000001");
    a.status = 4;
    Member b;
    b.userid = QStringLiteral("lisi");
    b.name = QStringLiteral("李𠀀");   // outside code page 936
    b.alias = QStringLiteral("小李");
    b.departments = {5};
    b.gender = QStringLiteral("2");
    b.status = 2;
    Member c;
    c.userid = QStringLiteral("boss");
    c.name = QStringLiteral("王总");
    // Gender and status are left unset for this member, and the stored row is expected to show 0
    // and 1 for them.
    c.departments = {1};
    // The only member with this flag, so the follow user table is expected to hold exactly "boss"
    // after a run that asks for follow users.
    c.customerContact = true;
    d.members = {a, b, c};
    return d;
}

// The values are bound to the question marks in order. Columns are turned into text, so a NULL and
// an empty string look the same in the result.
QStringList rows(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QStringList out;
    QSqlQuery q = RunQuery(db, sql, values);
    while (q.next()) {
        QStringList cols;
        for (int i = 0; i < q.record().count(); ++i)
            cols << q.value(i).toString();
        out << cols.join(QLatin1Char('|'));
    }
    return out;
}

} // namespace

// One simulator, one token and one local database serve the whole class, and init() brings them
// back to a known start. Tests that need expired tokens, another company or a large directory set
// up a simulator of their own beside the shared one.
class TestDirectorySync : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDataDir> dir;
    std::unique_ptr<test::SimulatorFixture> sim;
    // Issued once and used by every test that runs against the shared simulator. The renewal test
    // expires tokens on its own simulator, so this one is not affected.
    QString token;

    // Departments by id, followed by members by userid, for one company. Comparing two of these
    // lists shows an added, lost or altered row in either table.
    QStringList storedDirectory(const QString& corpId)
    {
        return rows(LocalDb(), "select id,name,parentid,[order],IsDel from wx_department where corpid=? order by id",
                    {corpId})
               + rows(LocalDb(),
                      "select userid,name,alias,department,gender,status,wxplugin_status,mobile,extattr,rspdata "
                      "from wx_userlist where corpid=? order by userid",
                      {corpId});
    }

private slots:
    void initTestCase()
    {
        dir = test::OpenProgramFolder();
        sim = test::SimulatorServing(smallDirectory());
        token = sim->issueToken();
    }
    void cleanupTestCase() { sim.reset(); }
    void init()
    {
        // Fail rules and recorded calls belong to the shared simulator. Left in place, a rule from
        // one data row would make the next run fail, and the calls counted below would include
        // those of earlier tests.
        sim->reset();
        // The three deletes have no company condition, so rows of the extra companies go as well.
        ExecSQL(LocalDb(), "delete from wx_department");
        ExecSQL(LocalDb(), "delete from wx_userlist");
        ExecSQL(LocalDb(), "delete from wx_follow_user");
    }

    // Departments and members as received (quotes, characters outside GBK), each
    // member once with its whole department list, each department asked once.
    void storesTheDirectory()
    {
        QStringList progress;
        DirectorySyncHooks hooks;
        hooks.progress = [&](const QString& t) { progress << t; };
        DirectorySyncRequest request = test::SyncRequestFor(*sim, token);
        // Makes the run ask for the follow user list too, which is what fills wx_follow_user.
        request.followUsers = true;
        const DirectorySyncResult r = RunLocalDirectorySync(request, hooks);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.departments, 3);
        QCOMPARE(r.members, 3);
        // The status of a member is stored twice, as status and wxplugin_status: lisi's gender 2
        // and status 2 give "2|2|2". After the mobile number come extattr, "{}" here, and an empty
        // rspdata.
        QCOMPARE(storedDirectory(sim->options().corpId),
                 (QStringList{"1|总公司|0|300|0", "2|O'Neil 研发部|1|200|0", "5|市场部|1|100|0",
                              "boss|王总||[1]|0|1|1||{}|", "lisi|李𠀀|小李|[5]|2|2|2||{}|",
                              "zhangsan|张三||[2,5]|1|4|4|13800000001|{}|"}));
        QCOMPARE(rows(LocalDb(), "select follow_user from wx_follow_user where corpid=?", {sim->options().corpId}),
                 QStringList{"boss"});

        QStringList asked;
        for (const RecordedCall& c : sim->callsTo("/cgi-bin/user/list")) {
            asked << c.query.value("department_id").toString();
            // Without child departments in the reply, the root's list does not bring the members
            // of 2 and 5, so each department needs a request of its own.
            QCOMPARE(c.query.value("fetch_child").toString(), QString("0"));
            QCOMPARE(c.query.value("status").toString(), QString("0"));
        }
        // The order of the requests is left open, but not their number: a department asked twice
        // would make the list longer than three.
        asked.sort();
        QCOMPARE(asked, (QStringList{"1", "2", "5"}));
        // Only the first and the last message are fixed; what is reported between them is not
        // compared.
        QCOMPARE(progress.first(), SyncDepartmentsText());
        QCOMPARE(progress.last(), SyncMembersText(3, 3));
    }

    // A failed reply anywhere in the run leaves the stored directory exactly as
    // it was and reports the failure; a stopped run the same.
    void failureKeepsTheStoredDirectory_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("errorStart");
        // The number after the line break tells which request failed: 1000 the department list,
        // 1001 a member list, 1002 the follow users. With skip=1 the failure comes at the second
        // member list, after one has succeeded.
        QTest::newRow("member list refused") << "errcode=60011,path=/cgi-bin/user/list,skip=1,times=1"
                                             << "无权限访问或微信授权失效，请检查企业微信配置或网络.\r\n1001.";
        QTest::newRow("department list refused") << "errcode=60011,path=/cgi-bin/department/list"
                                                 << "无权限访问或微信授权失效，请检查企业微信配置或网络.\r\n1000.";
        QTest::newRow("member list dropped") << "drop,path=/cgi-bin/user/list"
                                             << "无权限访问或微信授权失效，请检查企业微信配置或网络.\r\n1001.";
        // The directory itself can be read in this case, but it must still not be stored: follow
        // users, departments and members are replaced together or not at all.
        QTest::newRow("follow users refused") << "errcode=48002,path=/cgi-bin/externalcontact/get_follow_user_list"
                                              << "无权限访问或微信授权失效，请检查企业微信配置或网络.\r\n1002.";
        // Two rules at once: the first makes the run want a new token, the second refuses it. The
        // error is then the one about authorization, without a request number.
        QTest::newRow("token cannot be renewed") << "errcode=42001,path=/cgi-bin/user/list;errcode=40001,path=/cgi-bin/gettoken"
                                                 << "企业微信授权获取失败.";
    }
    void failureKeepsTheStoredDirectory()
    {
        QFETCH(QString, rule);
        QFETCH(QString, errorStart);
        const QString corp = sim->options().corpId;
        // Department 7 and member 'old' do not exist in the simulator, so a run that stored or
        // cleared anything would be seen in the comparison.
        ExecSQL(LocalDb(), "insert into wx_department(corpid,id,name) values (?,7,'旧部门')", {corp});
        ExecSQL(LocalDb(), "insert into wx_userlist(corpid,userid,name,department) values (?,'old','旧成员','[7]')", {corp});
        ExecSQL(LocalDb(), "insert into wx_follow_user(status,corpid,follow_user) values (0,?,'old')", {corp});
        const QStringList before = storedDirectory(corp);
        // A rule text may hold several rules separated by ';'. A text without one gives a single
        // rule.
        for (const QString& r : rule.split(';'))
            sim->addFailRule(FailRule::parse(r));
        DirectorySyncRequest request = test::SyncRequestFor(*sim, token);
        request.followUsers = true;
        const DirectorySyncResult r = RunLocalDirectorySync(request);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.startsWith(errorStart), qPrintable(r.error));
        QCOMPARE(storedDirectory(corp), before);
        // Read without a company condition: 'old' must be the only row in the whole table.
        QCOMPARE(rows(LocalDb(), "select follow_user from wx_follow_user"), QStringList{"old"});
    }

    void stoppedRunStoresNothing()
    {
        // Set before the run starts, so the run finds it at its first check. The hooks hold only a
        // pointer to it, so it must outlive the run.
        std::atomic_bool stop{true};
        DirectorySyncHooks hooks;
        hooks.stop = &stop;
        const DirectorySyncResult r = RunLocalDirectorySync(test::SyncRequestFor(*sim, token), hooks);
        QVERIFY(!r.ok);
        // A stopped run is not ok either; this flag is what tells it from a failed one.
        QVERIFY(r.stopped);
        QVERIFY(storedDirectory(sim->options().corpId).isEmpty());
    }

    // An expired token is renewed once, wherever in the run it is met, and the
    // request is asked again; the new token is handed out to be stored.
    void renewsTheTokenOnce_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<bool>("expireAll");
        QTest::newRow("all tokens expired") << "" << true;
        // skip=1 puts the refusal in the middle of the run, and times=1 lets the repeated request
        // succeed. Without the limit the request would be refused again after the renewal.
        QTest::newRow("42001 on a member list") << "errcode=42001,path=/cgi-bin/user/list,skip=1,times=1" << false;
        QTest::newRow("40014 on the department list") << "errcode=40014,path=/cgi-bin/department/list,times=1" << false;
    }
    void renewsTheTokenOnce()
    {
        QFETCH(QString, rule);
        QFETCH(bool, expireAll);
        SimulatorOptions opt;
        opt.directory = smallDirectory();
        // A simulator of its own keeps the expired tokens away from the shared token and starts
        // the count of gettoken calls at zero.
        test::SimulatorFixture own(opt);
        const QString old = own.issueToken();
        if (expireAll)
            own.expireTokens();
        if (!rule.isEmpty())
            own.addFailRule(FailRule::parse(rule));
        QStringList renewed;
        DirectorySyncHooks hooks;
        hooks.tokenRenewed = [&](const QString& t) { renewed << t; };
        const DirectorySyncResult r = RunLocalDirectorySync(test::SyncRequestFor(own, old), hooks);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.members, 3);
        // This one call is the renewal. The token taken with issueToken above does not count as a
        // call.
        QCOMPARE(own.callsTo("/cgi-bin/gettoken").size(), 1);
        QCOMPARE(renewed.size(), 1);
        // Where a rule made the refusal, the old token has not really expired, so a different one
        // is not demanded there.
        if (expireAll)
            QVERIFY(renewed.first() != old);
        // Where the department list was the request refused, last() is its repetition, which has
        // to carry the new token.
        QCOMPARE(own.callsTo("/cgi-bin/department/list").last().query.value("access_token").toString(),
                 renewed.first());
    }

    // Each company's rows are replaced by its own run only; an empty directory
    // empties that company alone.
    void twoCompanies()
    {
        SimulatorOptions opt;
        opt.corpId = QStringLiteral("wwsecond000000002");
        // 40 members and 6 departments, the numbers checked below.
        opt.directory = Directory::generate(40, 6);
        test::SimulatorFixture second(opt);
        const DirectorySyncResult a = RunLocalDirectorySync(test::SyncRequestFor(*sim, token));
        const DirectorySyncResult b = RunLocalDirectorySync(test::SyncRequestFor(second, second.issueToken()));
        QVERIFY2(a.ok && b.ok, qPrintable(a.error + b.error));
        QCOMPARE(b.departments, 6);
        QCOMPARE(b.members, 40);   // every fifth sits in two departments, stored once
        QCOMPARE(test::Scalar(LocalDb(), "select count(*) from wx_userlist where corpid=?", {opt.corpId}).toInt(), 40);
        // The department column holds a list such as "[2,5]", so a comma in it means more than one
        // department.
        QVERIFY(test::Scalar(LocalDb(), "select count(*) from wx_userlist where corpid=? and department like '%,%'",
                             {opt.corpId}).toInt() > 0);
        // Taken after both runs, so the comparison at the end shows what the empty run did to the
        // first company.
        const QStringList firstBefore = storedDirectory(sim->options().corpId);

        // Copied from opt to keep the company id. The empty directory therefore stands for the
        // second company having lost everything, and its earlier rows have to go.
        SimulatorOptions emptyOpt = opt;
        emptyOpt.directory.departments.clear();
        emptyOpt.directory.members.clear();
        test::SimulatorFixture empty(emptyOpt);
        const DirectorySyncResult e = RunLocalDirectorySync(test::SyncRequestFor(empty, empty.issueToken()));
        QVERIFY2(e.ok, qPrintable(e.error));
        QCOMPARE(e.departments, 0);
        QCOMPARE(e.members, 0);
        // Differs from the server's tables, where an empty directory leaves the departments in
        // place: here both tables are emptied for the company.
        QVERIFY(storedDirectory(opt.corpId).isEmpty());
        QCOMPARE(storedDirectory(sim->options().corpId), firstBefore);
    }

    // A directory larger than the store's batches: departments and members land
    // in the order the run received them (the order the windows list them by),
    // each member once and with every value of the reply.
    void storesInReceivedOrderAcrossBatches()
    {
        SimulatorOptions opt;
        opt.corpId = QStringLiteral("wwlarge0000000003");
        // 199 members are three times 64 and 7 more, and 70 departments are 64 and 6 more, so both
        // lists end in an incomplete group.
        opt.directory = Directory::generate(3 * 64 + 7, 64 + 6);
        test::SimulatorFixture large(opt);
        const DirectorySyncRequest request = test::SyncRequestFor(large, large.issueToken());
        // Fetches without storing, to learn the order in which the run receives the data. The
        // comparison relies on the simulator answering the second fetch in the same way.
        const DirectorySnapshot fetched = FetchDirectory(request);
        const DirectorySyncResult r = RunLocalDirectorySync(request);
        QVERIFY2(r.ok, qPrintable(r.error));

        QStringList expected;
        for (const DirectoryDepartment& d : fetched.departments)
            expected << QStringList{QString::number(d.id), d.name, QString::number(d.parentId),
                                    QString::number(d.order)}.join('|');
        // Uniqid follows the order of insertion, so sorting by it shows the order in which the
        // rows were stored.
        QCOMPARE(rows(LocalDb(), "select id,name,parentid,[order] from wx_department where corpid=? order by Uniqid",
                      {opt.corpId}),
                 expected);
        expected.clear();
        for (const DirectoryMember& m : fetched.members)
            expected << QStringList{m.userid, m.name, m.alias, m.department, m.position, m.mobile, m.gender,
                                    m.email, m.weixinid, m.avatar, m.status, m.status, m.extattr, QString(), "0"}
                            .join('|');
        // Makes sure the fetch returned all 199 members; two equally short lists would otherwise
        // compare as equal.
        QCOMPARE(expected.size(), 3 * 64 + 7);
        QCOMPARE(rows(LocalDb(),
                      "select userid,name,alias,department,position,mobile,gender,email,weixinid,avatar,status,"
                      "wxplugin_status,extattr,rspdata,IsDel from wx_userlist where corpid=? order by Uniqid",
                      {opt.corpId}),
                 expected);
    }

    // The run on its own thread reports progress and its end queued.
    void runsOffTheThread()
    {
        DirectorySyncRun run;
        // Both spies are connected before start(), so no signal of the run can be missed.
        QSignalSpy done(&run, &DirectorySyncRun::finished);
        QSignalSpy progress(&run, &DirectorySyncRun::progress);
        QVERIFY(run.start(test::SyncRequestFor(*sim, token)));
        // A second start while the first run is still going must be refused and must not disturb
        // it.
        QVERIFY(!run.start(test::SyncRequestFor(*sim, token)));
        // Waiting runs the event loop, which the queued signals need to arrive in this thread. It
        // gives up after 10 seconds.
        QVERIFY(done.wait(10000));
        const auto r = done.at(0).at(0).value<DirectorySyncResult>();
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(progress.last().at(0).toString(), SyncMembersText(3, 3));
        // By the time the end is reported, the run must no longer count as running.
        QVERIFY(!run.running());
        // Three departments and three members make six rows.
        QCOMPARE(storedDirectory(sim->options().corpId).size(), 6);
    }
};

QTEST_GUILESS_MAIN(TestDirectorySync)
#include "tst_directory_sync.moc"
