// External customers of the chosen follow users against the WeCom simulator:
// the groups and their customers, skipped failures, token expiry, and the
// checks before a fetch.
#include "SimulatorFixture.h"

#include "common/Error.h"
#include "contacts/ExternalCustomers.h"

#include <QtTest>

using namespace tulvex;
using namespace tulvex::wecomsim;

// One simulator and one token serve all tests. The token is issued before the first reset in init,
// so it has to stay valid across resets.
class TestExternalCustomers : public QObject {
    Q_OBJECT
    std::unique_ptr<test::SimulatorFixture> sim;
    QString token;

    // Writes the tree as one line per node in display order, so that a single comparison covers
    // grouping, order and fields. Group lines carry only their caption.
    QStringList shape(const MemberTree& tree)
    {
        QStringList out;
        for (int i : tree.absoluteOrder()) {
            const TWXCORPData& d = tree.node(i).data;
            // Any node with a parent is indented by one step, so deeper levels would look the same
            // as the first.
            const int depth = tree.node(i).parent < 0 ? 0 : 1;
            out << QString(depth * 2, ' ') + d.Caption
                       + (d.IsDepartment ? QString() : "|" + d.UserId + "|" + d.Gender + "|" + QString::number(d.ImageIndex)
                                                             + "|" + d.Department);
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        SimulatorOptions opt;
        opt.directory = Directory::generate(4, 2);   // user0001 follows 甲 and 乙, user0002 乙 and 丙
        sim = std::make_unique<test::SimulatorFixture>(opt);
        token = sim->issueToken();
    }
    void cleanupTestCase() { sim.reset(); }
    void init() { sim->reset(); }

    void checks_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("warning");
        // A member is chosen here, so the warning can come only from the switch being off.
        QTest::newRow("off") << false << QStringList{"user0001"} << "请先启用客户联系功能.";
        QTest::newRow("none chosen") << true << QStringList{}
                                     << "［客户联系配置］中，未找到已选定的配置了客户联系功能的成员.";
        QTest::newRow("ready") << true << QStringList{"user0001"} << "";
    }
    void checks()
    {
        QFETCH(bool, on);
        QFETCH(QStringList, chosen);
        QFETCH(QString, warning);
        // An empty warning means that the fetch may start.
        QCOMPARE(ExternalCustomersCheck(on, chosen), warning);
    }

    void groupsAndCustomers()
    {
        QStringList logged;
        QList<int> progress;
        ExternalCustomersHooks hooks;
        hooks.log = [&](const QString& l) { logged << l; };
        hooks.progress = [&](int done, int) { progress << done; };
        // the first get of the second follow user fails and is skipped; a member
        // without customer contact answers an error and keeps an empty group
        sim->addFailRule(FailRule::parse("errcode=40003,path=/cgi-bin/externalcontact/get,skip=2,times=1"));
        const auto tree = FetchExternalCustomers(sim->baseUrl(), token, {"user0001", "user0002", "user0003"}, hooks);
        // The number in a group caption does not drop with a failed get: user0002 keeps (2)
        // although only 丙 is below it. The empty group of user0003 has no number.
        QCOMPARE(shape(*tree), (QStringList{"user0001(2)", "  客户甲|wmsim0001|男|42|user0001", "  客户乙|wmsim0002|女|40|user0001",
                                            "user0002(2)", "  客户丙|wmsim0003|未定义|0|user0002", "user0003"}));
        // Progress moves once for each follow user, including the one whose list failed.
        QCOMPARE(progress, (QList<int>{1, 2, 3}));
        // One line for the failed get under user0002 and one for the refused list of user0003.
        QCOMPARE(logged.filter("[获取客户列表-错误]").size(), 2);
        QCOMPARE(sim->callsTo("/cgi-bin/externalcontact/list").at(1).query.value("userid").toString(), QString("user0002"));
    }

    void expiredTokenEndsTheRun()
    {
        // The list of user0001 succeeds and that of user0002 meets the expired token. Other errors
        // are skipped, but this one throws and no partial tree is returned.
        sim->addFailRule(FailRule::parse("errcode=42001,path=/cgi-bin/externalcontact/list,skip=1"));
        try {
            FetchExternalCustomers(sim->baseUrl(), token, {"user0001", "user0002"});
            QFAIL("no error");
        } catch (const Error& e) {
            // The fixed explanation comes first, and the code follows after the line break.
            QVERIFY(e.text().startsWith("无权限访问或微信授权失效，请检查企业网配置或网络.\r\n"));
            QVERIFY(e.text().contains("42001"));
        }
    }
};

QTEST_GUILESS_MAIN(TestExternalCustomers)
#include "tst_external_customers.moc"
