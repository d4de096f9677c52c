// `tulvex wecom token` against the WeCom simulator: the settings window's token
// fetch without a window, on a data folder prepared by the program itself.

#include "TempDataDir.h"

#include "SimulatorFixture.h"

#include "store/Sql.h"
#include "wecom/Http.h"

#include <QSqlQuery>
#include <QtTest>

using namespace tulvex;
using tulvex::test::TempDataDir;
using namespace tulvex::wecomsim;

// A row describes the stored company id and secret and the expected result. command() stores them
// in a fresh folder, runs the program once and compares the output with what the database and the
// simulator hold afterwards.
class TestWeComToken : public QObject {
    Q_OBJECT
    std::unique_ptr<test::SimulatorFixture> sim;

private slots:
    void initTestCase()
    {
        // The ids and names of these two applications are repeated in the expected output, and
        // 1000003 is also the one command() stores as the chosen application.
        SimulatorOptions opt;
        opt.directory.agents = {{1000002, QStringLiteral("通知助手"), {}, {}},
                                {1000003, QStringLiteral("工资条助手"), {}, {}}};
        sim = std::make_unique<test::SimulatorFixture>(opt);
    }
    void cleanupTestCase() { sim.reset(); }
    void init()
    {
        sim->reset();
    }

    void command_data()
    {
        QTest::addColumn<QString>("corpId");     // "{sim}": the simulator's
        QTest::addColumn<QString>("secret");     // "{sim}": the simulator's
        QTest::addColumn<QString>("failRule");
        QTest::addColumn<QStringList>("args");   // after "wecom token"
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutText"); // "{time}", "{lifetime}": the stored fetch time and lifetime
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<bool>("tokenStored");

        // Only the second line ends in "默认", because command() stores 1000003 in parameter 84.
        const QString apps = "application\t1000002\t通知助手\napplication\t1000003\t工资条助手\t默认\n";
        QTest::newRow("token and applications") << "{sim}" << "{sim}" << "" << QStringList{} << 0
                                                << "lifetime_s\t{lifetime}\nfetched\t{time}\n" + apps << "" << true;
        // The token counts as the result of the command and the list as an extra, so a refused
        // list still exits with 0. No application line is printed and none may be cached.
        QTest::newRow("application list refused: a warning, the token is kept")
            << "{sim}" << "{sim}" << "errcode=48002,errmsg=api forbidden,path=agent/list" << QStringList{} << 0
            << "lifetime_s\t{lifetime}\nfetched\t{time}\n"
            << "warning: 已获取并保存[企业微信]凭证授权(AccessToken)，但无法获取应用列表.\n"
               "warning: API接口无权限调用，请登录[企业微信]管理后台授权.\n"
               "warning: errcode : 48002 errmsg : api forbidden\n"
            << true;
        // The expected text is built with WxErrorText, so it follows the program's own wording for
        // code 40001.
        QTest::newRow("wrong secret") << "{sim}" << "not-the-secret" << "" << QStringList{} << 1 << ""
                                      << "企业微信授权获取失败.\n" + WxErrorText("40001", "invalid credential") + "\n"
                                      << false;
        // The missing id is reported by the command itself, and command() checks that the
        // application list is not requested.
        QTest::newRow("no company id stored") << "" << "{sim}" << "" << QStringList{} << 1 << ""
                                              << "请填写企业ID(CorpID).\n" << false;
        QTest::newRow("unexpected argument") << "{sim}" << "{sim}" << "" << QStringList{"--now"} << 2 << ""
                                             << "tulvex wecom token: unexpected argument \"--now\"\nUsage: tulvex wecom token\n" << false;
    }
    void command()
    {
        QFETCH(QString, corpId);
        QFETCH(QString, secret);
        QFETCH(QString, failRule);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutText);
        QFETCH(QString, stderrText);
        QFETCH(bool, tokenStored);
        // The placeholders have to be replaced before the values are stored, and also before the
        // final check, which searches the output for the secret.
        if (corpId == "{sim}")
            corpId = sim->options().corpId;
        if (secret == "{sim}")
            secret = sim->options().secret;
        if (!failRule.isEmpty())
            sim->addFailRule(FailRule::parse(failRule));

        TempDataDir data;
        const QString upgrade = data.prepareWithProgram(TULVEX_EXE, sim->settingsIni());
        QVERIFY2(upgrade.isEmpty(), qPrintable(upgrade));
        // These are written after the program has prepared the database and before it runs again.
        // Parameter 83 is left out, so a token found there later comes from this run.
        test::InsertParameters(data.rawConnection("db/ZIZevi.db", "prepare"),
                               {{71, "1"}, {81, corpId}, {82, secret}, {84, "1000003"}});

        const test::ProgramRun run = data.runProgram(TULVEX_EXE, QStringList{"wecom", "token"} + args);
        QVERIFY(run.ended);
        const QString& out = run.out;
        const QString err = QString(run.err).replace("\r\n", "\n");
        QCOMPARE(run.exitCode, exitCode);

        QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "check");
        auto para = [&](int nm) {
            return test::Scalar(db, "select ParaValue from _parameter where NM=?", {nm}).toString();
        };
        // The time and lifetime differ from run to run, so they are taken from the database. This
        // also proves that the printed values are the stored ones. Rows without placeholders are
        // compared as they stand.
        QCOMPARE(out, QString(stdoutText).replace("{time}", para(91)).replace("{lifetime}", para(90)));
        QCOMPARE(err, QString(stderrText).replace("\r\n", "\n"));
        const QString token = para(83);
        QCOMPARE(!token.isEmpty(), tokenStored);
        // The lower limit leaves almost 200 seconds for a slow run: 7200 when issued, and more
        // than 7000 when stored.
        if (tokenStored) {
            // the simulator answers what is left of a token's 7200 seconds
            QVERIFY2(para(90).toInt() > 7000 && para(90).toInt() <= 7200, qPrintable(para(90)));
            // A string that does not fit the format gives an invalid date, so this checks the form
            // of the stored time and not just its presence.
            QVERIFY(QDateTime::fromString(para(91), "yyyy-MM-dd HH:mm:ss").isValid());
            QCOMPARE(sim->callsTo("/cgi-bin/gettoken").size(), 1);
            // The list must be requested with the very token that was stored, also in the row
            // where that request is refused.
            QCOMPARE(sim->callsTo("/cgi-bin/agent/list").at(0).query.value("access_token").toString(), token);
            // neither the token nor the secret is ever printed
            QVERIFY(!out.contains(token) && !err.contains(token));
        }
        // Applies to the failed runs too: neither the simulator's secret nor the wrong one may be
        // repeated in an error message.
        QVERIFY(!out.contains(secret) && !err.contains(secret));
        // The cache must match what was printed: two rows when the list was received, none in the
        // other cases.
        const int cached = test::Scalar(db, "select count(*) from wx_agentlist").toInt();
        QCOMPARE(cached, stdoutText.count("application\t"));
        // Without a token there is nothing to ask the list with, so a run that failed earlier must
        // not have tried.
        if (exitCode != 0 || corpId.isEmpty())
            QVERIFY(sim->callsTo("/cgi-bin/agent/list").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWeComToken)
#include "tst_wecom_token.moc"
