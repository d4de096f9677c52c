#include "SimulatorValues.h"
#include "TempDataDir.h"

#include "SimulatorFixture.h"

#include "common/AppContext.h"
#include "contacts/Members.h"
#include "wecom/Http.h"
#include "store/ParameterStore.h"
#include "store/Parameters.h"
#include "wecom/WeComValues.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace tulvex;
using tulvex::test::TempDataDir;
using namespace tulvex::wecomsim;

// The online member load against the WeCom simulator: failed user lists, the
// spacing between user-list requests, department-list failures and a load
// that is forgotten before its replies arrive.
class TestMembersLoad : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDataDir> dir;
    std::unique_ptr<test::SimulatorFixture> sim;
    WeComValues values;
    LocalParameterStore store;

private slots:
    void initTestCase()
    {
        dir = test::OpenProgramFolder();
        sim = test::SimulatorServing(Directory::generate(20, 5));
        values = test::ValuesFor(*sim, sim->issueToken());
    }

    void cleanupTestCase() { sim.reset(); }

    void init()
    {
        sim->reset();
    }

    // One user list failing leaves the tree flat and uncounted and widens the
    // spacing; the next load waits that spacing before each user-list request.
    void failedUserListAndSpacing()
    {
        const int departments = sim->options().directory.departments.size();
        QVERIFY(departments >= 3);
        sim->addFailRule(FailRule::parse(QStringLiteral("errcode=60011,path=/cgi-bin/user/list,times=1")));
        MemberLoader loader(values, store);
        QSignalSpy done(&loader, &MemberLoader::finished);
        QSignalSpy debug(&loader, &MemberLoader::debug);
        loader.start();
        QVERIFY(done.wait(10000));
        QVERIFY(!done.at(0).at(2).toBool());
        auto flat = done.at(0).at(1).value<std::shared_ptr<MemberTree>>();
        QVERIFY(!flat->arranged());
        QCOMPARE(flat->topLevel().size(), flat->size());
        QVERIFY(flat->memberCount() > 0);
        const QString firstDept = sim->options().directory.departments.first().name;
        QCOMPARE(flat->node(0).data.Caption, firstDept);   // no "(count)"
        QCOMPARE(loader.requestSpacingMs, 100);
        bool logged = false;
        for (const QList<QVariant>& line : debug)
            logged |= line.at(0).toString().startsWith(
                QStringLiteral("[获取企业号成员列表]无法正常访问微信服务器,请检查本机网络是否正常.\r\n"));
        QVERIFY(logged);

        sim->clearFailRules();
        done.clear();
        QElapsedTimer t;
        t.start();
        loader.start();
        QVERIFY(done.wait(10000));
        // the n-th user-list request waits n spacings
        QVERIFY2(t.elapsed() >= departments * 100 - 20, qPrintable(QString::number(t.elapsed())));
        QVERIFY(done.at(0).at(2).toBool());
        auto tree = done.at(0).at(1).value<std::shared_ptr<MemberTree>>();
        QVERIFY(tree->arranged());
        QVERIFY(tree->node(tree->absoluteOrder().first())
                    .data.Caption.endsWith(QStringLiteral("(%1)").arg(tree->memberCount())));
        QCOMPARE(loader.requestSpacingMs, 100);
    }

    void departmentListFailures()
    {
        // an error code that is not a token error: the warning of the renewal rule, no user lists
        sim->addFailRule(FailRule::parse(QStringLiteral("errcode=60011,errmsg=no rights,path=/cgi-bin/department/list")));
        MemberLoader loader(values, store);
        QSignalSpy failed(&loader, &MemberLoader::failed);
        QSignalSpy done(&loader, &MemberLoader::finished);
        loader.start();
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.at(0).at(1).toString(),
                 QStringLiteral("无权限访问或微信授权失效，请检查企业微信配置或网络.(40014).\r\n")
                     + WxErrorText(QStringLiteral("60011"), QStringLiteral("no rights")));
        QTest::qWait(200);
        QCOMPARE(done.count(), 0);
        QVERIFY(sim->callsTo("/cgi-bin/user/list").isEmpty());

        // a visible range without departments
        SimulatorOptions opt;
        opt.directory = Directory::generate(0, 0);
        opt.directory.departments.clear();
        test::SimulatorFixture empty(opt);
        WeComValues v = test::ValuesFor(empty, empty.issueToken());
        MemberLoader noDepartments(v, store);
        QSignalSpy failed2(&noDepartments, &MemberLoader::failed);
        noDepartments.start();
        QVERIFY(failed2.wait(10000));
        QCOMPARE(failed2.at(0).at(1).toString(),
                 QStringLiteral("无法获取到成员列表.\r\n应用需配置\"可见范围\"为部门,请至企业微信管理后台配置."));
        empty.stop();
    }

    // A token error that stays after the renewal: one renewal per load (one
    // gettoken call, 83 written once, one success line), then the explanation
    // of the reply, never its raw text.
    void lastingTokenErrorRenewsOnce_data()
    {
        QTest::addColumn<int>("errcode");
        QTest::newRow("42001 expired") << 42001;
        QTest::newRow("40014 invalid") << 40014;
    }
    void lastingTokenErrorRenewsOnce()
    {
        QFETCH(int, errcode);
        sim->addFailRule(FailRule::parse(QStringLiteral("errcode=%1,errmsg=still bad,path=/cgi-bin/department/list").arg(errcode)));
        struct CountingStore : LocalParameterStore {
            QList<int> writes;
            void set(int nm, const QString& value) override
            {
                writes << nm;
                LocalParameterStore::set(nm, value);
            }
        } counting;
        WeComValues v = values;
        MemberLoader loader(v, counting);
        QSignalSpy failed(&loader, &MemberLoader::failed);
        QSignalSpy debug(&loader, &MemberLoader::debug);
        loader.start();
        QVERIFY(failed.wait(10000));
        QTest::qWait(300);   // nothing more may follow
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(1).toString(), WxErrorText(QString::number(errcode), QStringLiteral("still bad")));
        QCOMPARE(sim->callsTo("/cgi-bin/gettoken").size(), 1);
        QCOMPARE(sim->callsTo("/cgi-bin/department/list").size(), 2);
        QCOMPARE(counting.writes, QList<int>{83});
        int renewedLines = 0;
        for (const QList<QVariant>& line : debug)
            renewedLines += line.at(0).toString() == QStringLiteral("1000.成功重新获取新access_token.");
        QCOMPARE(renewedLines, 1);
        QVERIFY(sim->callsTo("/cgi-bin/user/list").isEmpty());
    }

    // An interface that cannot be reached: the warning of the renewal rule,
    // then the cause in the operator's words with the address, not the
    // library's text in markers; no token is fetched for it.
    void unreachableInterface()
    {
        WeComValues v = values;
        WeComSimulator gone;   // a port where nothing listens any more
        gone.start();
        v.ApiBaseUrl = gone.baseUrl();
        gone.stop();
        MemberLoader loader(v, store);
        QSignalSpy failed(&loader, &MemberLoader::failed);
        loader.start();
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.at(0).at(1).toString(),
                 QStringLiteral("无权限访问或微信授权失效，请检查企业微信配置或网络.(40014).\r\n"
                                "无法连接到服务器(连接被拒绝或不可达)，地址:")
                     + MemberLoader::DepartmentListUrl(v.ApiBaseUrl, QStringLiteral("***")));
        QVERIFY(sim->callsTo("/cgi-bin/gettoken").isEmpty());
    }

    // A forgotten load makes no further requests and delivers nothing, before
    // or after its department list arrived.
    void cancelledLoad_data()
    {
        QTest::addColumn<bool>("afterDepartments");
        QTest::newRow("before the department list") << false;
        QTest::newRow("while user lists wait their spacing") << true;
    }

    void cancelledLoad()
    {
        QFETCH(bool, afterDepartments);
        MemberLoader loader(values, store);
        loader.requestSpacingMs = 150;
        QSignalSpy done(&loader, &MemberLoader::finished);
        QSignalSpy failed(&loader, &MemberLoader::failed);
        QSignalSpy debug(&loader, &MemberLoader::debug);
        const int id = loader.start();
        if (afterDepartments)
            QTRY_VERIFY_WITH_TIMEOUT(!debug.isEmpty(), 10000);   // the department reply was handled
        loader.cancel();
        QVERIFY(loader.currentLoad() != id);
        QTest::qWait(sim->options().directory.departments.size() * 150 + 1000);
        QCOMPARE(done.count(), 0);
        QCOMPARE(failed.count(), 0);
        QVERIFY(sim->callsTo("/cgi-bin/user/list").isEmpty());
    }
};

QTEST_MAIN(TestMembersLoad)
#include "tst_members_load.moc"
