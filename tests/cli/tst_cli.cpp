#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Result {
    int code;
    QString out;
    QString err;
};

Result run(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TULVEX_HOME"));
    env.insert(QStringLiteral("HOME"), QDir::tempPath() + QStringLiteral("/tulvex-cli-no-home"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TULVEX_EXE), args);
    if (!p.waitForFinished(60000))
        qFatal("tulvex did not finish");
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void versionAndHelp()
    {
        Result r = run({"--version"});
        QCOMPARE(r.code, 0);
        QVERIFY2(QRegularExpression("^tulvex \\d+\\.\\d+\\.\\d+\\.\\d+\\n$").match(r.out).hasMatch(), qPrintable(r.out));
        r = run({"--help"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains("--data-dir DIR"));
        for (const char* command : {"db upgrade", "send --scheme", "remote probe", "wecom token"})
            QVERIFY2(r.out.contains(QLatin1String(command)), command);
    }

    void dbUpgradeOnEmptyFolderAndOnItsOwnOutput()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath("data");
        Result r = run({"db", "upgrade", "--data-dir", data});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 16);
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].startsWith(QStringLiteral("step %1: ").arg(i)), qPrintable(lines[i]));
        QVERIFY(QFileInfo(data + "/db/ZIZevi.db").isFile());

        r = run({"--data-dir=" + data, "db", "upgrade"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString());
    }

    void failuresGoToStderrWithExitCodes()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Result r = run({"db", "upgrade", "--data-dir", dir.filePath("file/data")});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains("Cannot create the folder"), qPrintable(r.err));

        r = run({"db", "downgrade", "--data-dir", dir.path()});
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains("unknown command"));

        r = run({"--data-dir"});
        QCOMPARE(r.code, 2);
    }

    void malformedSettingsAreWarningsNotFailures()
    {
        QTemporaryDir dir;
        QFile ini(dir.filePath("settings.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[database]\nbusy_timeout_ms = soon\nthis line is broken\n");
        ini.close();
        const Result r = run({"db", "upgrade", "--data-dir", dir.path()});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.contains("settings.ini line 2") && r.err.contains("settings.ini line 3"), qPrintable(r.err));
        QVERIFY(r.out.startsWith("step 0: "));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
