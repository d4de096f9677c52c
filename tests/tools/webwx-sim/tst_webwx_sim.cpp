/*
 * Runs the simulator executable as a child process and checks it from outside. One table-driven
 * test feeds it bad command lines and expects exit code 2 with the reason on stderr. The other
 * starts it, loads the settings it prints into the global App(), then takes one login through its
 * states over HTTPS: poll, confirm, poll twice more. It stops the process before it reads the call
 * record.
 */
#include "common/AppContext.h"
#include "net/HttpTransport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace tulvex;

// The simulator as a person runs it: the settings lines it prints, a login
// "scanned" by a request to its control path, its record, its usage errors.
class TestWebWxSim : public QObject {
    Q_OBJECT
private slots:
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("why");
        QTest::newRow("region") << QStringList{"--region", "3"} << "--region is 1, 2 or intl";
        QTest::newRow("certificate without key") << QStringList{"--tls-cert", "x.pem"} << "go together";
        QTest::newRow("fail rule") << QStringList{"--fail", "send-ret=0"} << "non-zero code";
        QTest::newRow("unknown") << QStringList{"--bogus"} << "unknown argument --bogus";
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, why);
        QProcess p;
        p.start(TULVEX_WEBWX_SIM_EXE, args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(QString::fromUtf8(p.readAllStandardError()).contains(why), qPrintable(why));
    }

    void loginByControlPath()
    {
        QTemporaryDir dir;
        const QString ca = dir.filePath("ca.pem"), record = dir.filePath("calls.jsonl");
        QProcess sim;
        sim.start(TULVEX_WEBWX_SIM_EXE,
                  {"--confirm-after", "0", "--ca-out", ca, "--record", record, "--contacts-file",
                   TULVEX_WEBWX_FIXTURES "/small-account.json"});
        // The settings come as several lines, so one readable line is not enough. More than 200
        // bytes plus a short pause lets the rest arrive before everything is read at once.
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine() && sim.bytesAvailable() > 200, 10000);
        QTest::qWait(100);
        const QString printed = QString::fromUtf8(sim.readAllStandardOutput());
        const QString login = QRegularExpression("login_host = (127\\.0\\.0\\.1:\\d+)").match(printed).captured(1);
        QVERIFY2(!login.isEmpty(), qPrintable(printed));
        QVERIFY(printed.contains("ca_file = " + ca));
        App().settings = Settings::parse(printed.toUtf8()); // the lines are settings.ini as they stand

        const auto get = [&](const QString& pathAndQuery) {
            HttpCall call;
            call.method = "GET";
            call.url = "https://" + login + pathAndQuery;
            return Perform(call);
        };
        const HttpReply js = get("/jslogin?appid=x");
        QVERIFY2(js.ok(), qPrintable(js.errorText)); // verified against the certificate it made
        const QString uuid = QRegularExpression("uuid = \"([^\"]+)\"").match(QString::fromUtf8(js.body)).captured(1);
        QVERIFY(!uuid.isEmpty());
        // FF D8 are the two bytes that start a JPEG file.
        QVERIFY(get("/qrcode/" + uuid).body.startsWith("\xFF\xD8"));
        // Nobody has confirmed yet, so the poll answers 408. After the control request the next
        // poll gives 201 and the one after that 200, so the order of these calls matters.
        QCOMPARE(get("/cgi-bin/mmwebwx-bin/login?uuid=" + uuid + "&tip=1").body, QByteArray("window.code=408;"));
        QVERIFY(get("/control/confirm").ok());
        QCOMPARE(get("/cgi-bin/mmwebwx-bin/login?uuid=" + uuid + "&tip=1").body, QByteArray("window.code=201;"));
        QVERIFY(get("/cgi-bin/mmwebwx-bin/login?uuid=" + uuid + "&tip=1").body.startsWith("window.code=200;"));
        CloseConnectionsOfThisThread();

        sim.terminate();
        QVERIFY(sim.waitForFinished(10000));
        QFile calls(record);
        QVERIFY(calls.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = calls.readAll().split('\n');
        // Six requests were made. With a newline after each record, split leaves an empty last
        // piece, which makes seven.
        QVERIFY2(lines.size() >= 7, qPrintable(QString::number(lines.size())));
        QVERIFY(lines.first().contains("\"path\":\"/jslogin\""));
    }
};

QTEST_GUILESS_MAIN(TestWebWxSim)
#include "tst_webwx_sim.moc"
