/*
 * Exercises the daily log on temporary folders: which dated files pruning leaves, what an open,
 * write and close cycle puts on disk, and what happens when the data folder is absent. The log is
 * a set of free functions sharing one open state, so a test that opens it affects the next one
 * unless it is closed in between. Pruning is also tested directly with a fixed date, while the
 * tests that open the log go by the current day and ask log::FileOf for the path to look at.
 */
#include "common/DailyLog.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace tulvex;

namespace {

void touch(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
}

QString readAll(const QString& path)
{
    // A file that cannot be opened reads as a null string, so the caller's comparison fails and
    // the run goes on.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestDailyLog : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test function and each data row, so the log is closed even when a check
    // fails early or the test has no Close of its own.
    void cleanup() { log::Close(); }

    // Files of days before the kept ones go; today's file is one of the kept days.
    void pruneKeepsTheLastDays_data()
    {
        QTest::addColumn<int>("keepDays");
        QTest::addColumn<QStringList>("left");
        // The lists are in name order because they are compared with a directory listing sorted by
        // name.
        const QStringList all = {"notes.txt", "tulvex-2026-01-10.log", "tulvex-2026-01-11.log", "tulvex-2026-01-20.log",
                                 "tulvex-2026-02-08.log", "tulvex-2026-02-09.log", "tulvex-latest.log"};
        // The kept span includes today: 30 days ending on 2026-02-09 begin on 2026-01-11, so the
        // file of 01-10 is the only one to go.
        QTest::newRow("30 days") << 30
                                 << QStringList{"notes.txt", "tulvex-2026-01-11.log", "tulvex-2026-01-20.log",
                                                "tulvex-2026-02-08.log", "tulvex-2026-02-09.log", "tulvex-latest.log"};
        QTest::newRow("one day") << 1 << QStringList{"notes.txt", "tulvex-2026-02-09.log", "tulvex-latest.log"};
        QTest::newRow("0 keeps all") << 0 << all;
    }
    void pruneKeepsTheLastDays()
    {
        QFETCH(int, keepDays);
        QFETCH(QStringList, left);
        QTemporaryDir dir;
        for (const char* name : {"notes.txt", "tulvex-2026-01-10.log", "tulvex-2026-01-11.log", "tulvex-2026-01-20.log",
                                    "tulvex-2026-02-08.log", "tulvex-2026-02-09.log", "tulvex-latest.log"})
            touch(dir.filePath(name));
        log::Prune(dir.path(), QDate(2026, 2, 9), keepDays);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), left);
    }

    void linesGoToTheDaysFileAndOldFilesGo()
    {
        QTemporaryDir dir;
        // Log/ has to exist before the two older files can be placed in it, which happens before
        // the log is opened.
        QDir().mkpath(dir.filePath("Log"));
        QFile ini(dir.filePath("settings.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[log]\nkeep_days = 2\n");
        ini.close();
        const QDate today = QDate::currentDate();
        // With keep_days = 2 only today and yesterday stay, so the file from two days ago must go
        // and yesterday's must survive.
        const QString old = log::FileOf(dir.filePath("Log"), today.addDays(-2));
        const QString kept = log::FileOf(dir.filePath("Log"), today.addDays(-1));
        touch(old);
        touch(kept);

        log::Info("before the log is open");
        log::Open(dir.path());
        log::Info("first line");
        log::Warning("a problem\nover two lines");
        log::Error("see https://127.0.0.1/cgi-bin/gettoken?corpid=ww1&corpsecret=S3cr3tValue&x=1");
        log::Close();
        log::Info("after the log is closed");

        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(QFileInfo::exists(kept));
        const QString file = log::FileOf(dir.filePath("Log"), today);
        QCOMPARE(QFileInfo(file).fileName(), "tulvex-" + today.toString("yyyy-MM-dd") + ".log");
        // Masking with the group and other bits must leave nothing: only the owner may read or
        // write the log.
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        const QStringList lines = readAll(file).split('\n', Qt::SkipEmptyParts);
        // Three entries give three lines: the calls before Open and after Close leave no trace,
        // and the line break inside the warning is folded into " | ".
        QCOMPARE(lines.size(), 3);
        // The level is padded to five characters, so the first capture of an info line is "INFO "
        // with its space, which is why the expected texts read "INFO |...".
        const QRegularExpression head("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[\\d+\\] (INFO |WARN |ERROR) (.*)$");
        const QStringList expected = {"INFO |first line", "WARN |a problem | over two lines",
                                      "ERROR|see https://127.0.0.1/cgi-bin/gettoken?corpid=ww1&corpsecret=***&x=1"};
        for (int i = 0; i < lines.size(); ++i) {
            const auto m = head.match(lines[i]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(m.captured(1) + "|" + m.captured(2), expected[i]);
        }
    }

    void neverCreatesTheDataFolder()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath("not-yet");
        log::Open(missing);
        log::Error("nowhere to go");
        QVERIFY(!QFileInfo::exists(missing));
        // in an existing data folder Log/ is made when missing
        log::Open(dir.path());
        log::Error("kept");
        // The log is still open here, so a line must have reached the file by the time the logging
        // call returns.
        QVERIFY(readAll(log::FileOf(dir.filePath("Log"), QDate::currentDate())).contains("kept"));
    }
};

QTEST_GUILESS_MAIN(TestDailyLog)
#include "tst_dailylog.moc"
