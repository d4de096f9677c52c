/*
 * Checks the send command on the personal channel from the login to the logout, one data row per
 * outcome. send() writes a scheme with its recipients into a fresh folder, runs the program once
 * and compares four views of that run: the terminal output, the QR picture on disk, the calls the
 * simulator recorded and the recipients' status in the database. The expected number of sent
 * messages is derived from the expected stdout, so a row states it only once.
 */
#include "TempDataDir.h"
#include "WebWxFixture.h"

#include "store/Sql.h"
#include "webwx/WebSession.h"

#include <QProcess>
#include <QSqlQuery>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::webwxsim;
using tulvex::test::TempDataDir;
using tulvex::test::WebWxFixture;

// `tulvex send` on the personal channel against the web-chat simulator: the
// login with its QR picture, the lines per recipient, the exit codes, the
// login timeout and the logout at the end.
class TestWebWxSend : public QObject {
    Q_OBJECT
private slots:
    void send_data();
    void send();
};

// Exit code 3 means that sending began and stopped at a recipient, 1 that it never got that far.
// In the second case stdout stays empty.
void TestWebWxSend::send_data()
{
    QTest::addColumn<QString>("failRule");
    QTest::addColumn<int>("confirmAfter"); // 0: nobody scans
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutText");
    QTest::addColumn<QString>("stderrText"); // a line the command must have written
    QTest::addColumn<int>("logouts");

    const QStringList three{"alice wang", "张三", "同事李"};
    QTest::newRow("all sent") << "" << 1 << 0 << three << 0 << "alice wang\tok\n张三\tok\n同事李\tok\n"
                              << "联系人: 9" << 1;
    // a failure ends the run: the recipients after it are not sent
    QTest::newRow("a name nobody has") << "" << 1 << 0 << QStringList{"alice wang", "无此人", "张三"} << 3
                                       << "alice wang\tok\n无此人\t[ERR001].微信中找不到联系人：无此人\n张三\t未发送\n"
                                       << "" << 1;
    QTest::newRow("two contacts of one caption")
        << "" << 1 << 0 << QStringList{"重名"} << 3 << "重名\t[ERR002].微信中有多个联系人名为：重名，未发送\n"
        << "" << 1;
    // The caption for 1101 is made by the program's own function, with its line breaks turned into
    // blanks, because each recipient takes exactly one line of output.
    QTest::newRow("the session ends mid-run")
        << "end-session-after=1" << 1 << 0 << three << 3
        << "alice wang\tok\n张三\t" + retToCaption(1101).replace("\r\n", " ") + "\n同事李\t未发送\n"
        << "" << 1;
    // The login itself has succeeded when the init is refused, so one logout is still expected.
    QTest::newRow("init refused") << "init-ret=1101" << 1 << 0 << three << 1 << ""
                                  << "ret: 1101 与服务器会话失效，请重新登录微信." << 1;
    // The 2 seconds in this message are the login_timeout_s that send() writes into the settings,
    // so both must change together. Without a login there is nothing to log out from.
    QTest::newRow("nobody scans: timeout") << "" << 0 << 0 << three << 1 << ""
                                           << "等待手机确认登录超时 (2 秒, [webwx] login_timeout_s)." << 0;
    // A news message is refused before anything is asked of the web chat: send() checks for this
    // row that no QR picture is named and no login call is made.
    QTest::newRow("news message refused before login") << "" << 1 << 1 << three << 1 << ""
                                                       << "仅企业号支持图文消息，[个人微信号]请切换成文本消息" << 0;
}

void TestWebWxSend::send()
{
    QFETCH(QString, failRule);
    QFETCH(int, confirmAfter);
    QFETCH(int, kind);
    QFETCH(QStringList, recipients);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutText);
    QFETCH(QString, stderrText);
    QFETCH(int, logouts);

    SimulatorOptions o;
    o.account = Account::loadFile(QStringLiteral(TULVEX_WEBWX_FIXTURES "/small-account.json"));
    o.confirmAfterPolls = confirmAfter;
    if (!failRule.isEmpty())
        o.failRules << FailRule::parse(failRule);
    WebWxFixture sim(o);

    TempDataDir data;
    // The short timeout keeps the row in which nobody scans from holding up the test.
    data.writeFile("settings.ini", (sim.settingsIni() + "[webwx]\nlogin_timeout_s = 2\n").toUtf8());
    const QString upgrade = data.upgradeWithProgram(TULVEX_EXE);
    QVERIFY2(upgrade.isEmpty(), qPrintable(upgrade));
    {
        QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "cli");
        ExecSQL(db, "insert into _parameter(NM,ParaValue) values (71,'0')");
        ExecSQL(db, "insert into SendProject_SMS(Tagname) values ('日报')");
        // The placeholder is filled with the recipient's name when sending: "alice wang" receives
        // "你好 alice wang", which is checked further down.
        ExecSQL(db,
                "insert into SendSMS_Content(uSendProject,ContentText,Title,msgtype) values (1,'你好 "
                "{收信人名称}','标题',?)",
                {kind});
        for (const QString& name : recipients)
            ExecSQL(db, "insert into SendSMS(uSendProject,Name) values (1,?)", {name});
    }
    QProcess p;
    p.start(TULVEX_EXE, {"--data-dir", data.path(), "send", "--scheme", "日报", "--yes"});
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(p.exitCode() == exitCode, qPrintable(QString::number(p.exitCode()) + "\n" + out + err));
    // Both sides are sorted, so the lines are compared without regard to their order. The final
    // "\n" gives each list one empty entry, which cancels out.
    QStringList lines = out.split('\n');
    QStringList expected = stdoutText.split('\n');
    lines.sort();
    expected.sort();
    QCOMPARE(lines, expected);
    if (!stderrText.isEmpty())
        QVERIFY2(err.contains(stderrText), qPrintable(err));

    // the QR picture is a file in TMP/, named on standard error
    const QRegularExpressionMatch qr = QRegularExpression("qrcode: (\\S+)\n").match(err);
    // The picture is expected in every row with a text message, also when nobody scans it or the
    // init is refused afterwards.
    QCOMPARE(qr.hasMatch(), kind == 0);
    if (qr.hasMatch()) {
        QVERIFY2(qr.captured(1).startsWith(data.filePath("TMP/")), qPrintable(qr.captured(1)));
        QFile picture(qr.captured(1));
        QVERIFY(picture.open(QIODevice::ReadOnly));
        // FF D8 are the two bytes every JPEG file starts with.
        QVERIFY(picture.readAll().startsWith("\xFF\xD8"));
    } else {
        QVERIFY(sim.callsTo("/jslogin").isEmpty());
    }
    QCOMPARE(sim.callsTo("/webwxlogout").size(), logouts);

    // what went out: the personalised text, to the contacts resolved
    const int sent = int(stdoutText.count("\tok\n"));
    QCOMPARE(sim.sentMessages().size(), sent);
    // Each row that sends anything starts with alice wang, so the first message can be checked
    // against a fixed text.
    if (sent > 0)
        QCOMPARE(sim.sentMessages().first().value("Content").toString(), QString("你好 alice wang"));
    QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "check");
    // The database must agree with the terminal: only recipients reported as "ok" may be marked as
    // sent.
    QSqlQuery q = RunQuery(db, "select count(*) from SendSMS where Status=1");
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), sent);

    // no session secret reaches the terminal
    for (const RecordedCall& c : sim.callsTo("/webwxnewloginpage")) {
        const QString sid = c.reply.section("<wxsid>", 1).section("</wxsid>", 0, 0);
        const QString skey = c.reply.section("<skey>", 1).section("</skey>", 0, 0);
        // An empty string is contained in every text, so a reply without a session id would make
        // these checks fail for no reason.
        if (!sid.isEmpty())
            QVERIFY(!err.contains(sid) && !err.contains(skey) && !out.contains(sid));
    }
}

QTEST_GUILESS_MAIN(TestWebWxSend)
#include "tst_webwx_send.moc"
