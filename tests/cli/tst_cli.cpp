/*
 * Runs the built tulvex executable as a child process and checks what a shell user would get: exit
 * code, standard output, standard error and the files left in the data folder. The tests reach the
 * program through run(), which waits for it to end, so a test may start commands one after another
 * and then read the folder they wrote. No state is shared between tests; those that need a folder
 * make a temporary one. Throughout, exit code 0 means done, 1 means the command failed, and 2
 * means the command line was refused.
 */
#include "TempDataDir.h"

#include "store/Sql.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The two streams are kept apart because many tests require one of them to be empty while the
// other carries the message.
struct Result {
    int code;
    QString out;
    QString err;
};

// Blocks until the child ends. A failure here ends the whole test program through qFatal: the
// QtTest macros leave by a plain return, which does not fit a function that returns a value.
Result run(const QStringList& args)
{
    QProcess p;
    // Starts from the caller's environment, so PATH and the like still work, and then takes out
    // what would make the result depend on who runs the tests.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TULVEX_HOME"));
    // as under cron, ssh or a service: no session runtime folder
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // Nothing here creates this folder, so a command that falls back on the home folder does not
    // find the files of the person running the tests.
    env.insert(QStringLiteral("HOME"), QDir::tempPath() + QStringLiteral("/tulvex-cli-no-home"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TULVEX_EXE), args);
    // The limit is in milliseconds, so one minute. The wait also returns false when the executable
    // could not be started at all.
    if (!p.waitForFinished(60000))
        qFatal("tulvex did not finish");
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Call it before run(): the file is closed when this function returns, and by then the child can
// read the complete content. The bytes are written as given, so the line numbers a test expects in
// a warning are those of `content`.
void writeSettings(const QTemporaryDir& dir, const QByteArray& content)
{
    QFile ini(dir.filePath("settings.ini"));
    // write() returns the number of bytes taken or -1, so a short write counts as a failure too.
    if (!ini.open(QIODevice::WriteOnly) || ini.write(content) != content.size())
        qFatal("cannot write settings.ini");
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
        // The folder does not exist yet; the first upgrade has to create it along with the
        // database.
        const QString data = dir.filePath("data");
        Result r = run({"db", "upgrade", "--data-dir", data});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // Steps are numbered from 0, so 16 lines are steps 0 to 15. A step added to the upgrade
        // changes this number.
        QCOMPARE(lines.size(), 16);
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].startsWith(QStringLiteral("step %1: ").arg(i)), qPrintable(lines[i]));
        QVERIFY(QFileInfo(data + "/db/ZIZevi.db").isFile());

        // The second run also uses the other spelling of the option, with "=" and ahead of the
        // command. With the database already at the last step there is nothing to commit, so
        // nothing is printed.
        r = run({"--data-dir=" + data, "db", "upgrade"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString());
    }

    void failuresGoToStderrWithExitCodes()
    {
        QTemporaryDir dir;
        // A plain file stands where the path needs a folder, so "file/data" cannot be created,
        // whatever the rights of the user running the test.
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Result r = run({"db", "upgrade", "--data-dir", dir.filePath("file/data")});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains("无法创建文件夹"), qPrintable(r.err));

        // The first word is known and the second is not; that is still a wrong command line (2),
        // not a failed command (1).
        r = run({"db", "downgrade", "--data-dir", dir.path()});
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains("unknown command"));

        r = run({"--data-dir"});
        QCOMPARE(r.code, 2);
    }

    // Each step is printed as it commits; a failing step is named in the error,
    // and the steps before it are on standard output.
    void dbUpgradePrintsCommittedStepsBeforeAFailure()
    {
        tulvex::test::TempDataDir dir;
        {
            // a view in the place of step 3's table: steps 0 to 2 commit, step 3 fails
            QSqlDatabase raw = dir.rawConnection("db/ZIZevi.db", "fixture");
            // The view takes the name the step wants for its table. The connection is closed
            // before the program starts, so the child does not meet a database held open by the
            // test.
            tulvex::ExecSQL(raw, "create view wx_agentlist as select 1 as corpid");
            raw.close();
        }
        const Result r = run({"db", "upgrade", "--data-dir", dir.path()});
        QCOMPARE(r.code, 1);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // Three lines are steps 0, 1 and 2. Step 3 must not appear on standard output, since a
        // line there means the step was committed.
        QCOMPARE(lines.size(), 3);
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].startsWith(QStringLiteral("step %1: ").arg(i)), qPrintable(lines[i]));
        QVERIFY2(r.err.startsWith("step 3: ") && r.err.contains("wx_agentlist"), qPrintable(r.err));
    }

    // One rule for every command: a wrong command line exits with 2, says what
    // is wrong and shows the command's usage, and touches nothing.
    void wrongCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        // A fragment that standard error has to contain, not the whole message.
        QTest::addColumn<QString>("said");
        QTest::newRow("db upgrade with an argument") << QStringList{"db", "upgrade", "now"} << "Usage: tulvex db upgrade";
        QTest::newRow("send without scheme") << QStringList{"send", "--yes"} << "Usage: tulvex send --scheme";
        QTest::newRow("send with a word for message") << QStringList{"send", "--scheme", "x", "--message", "abc"}
                                                      << "--message needs a message id";
        QTest::newRow("send with unknown option") << QStringList{"send", "--scheme", "x", "--force"} << "\"--force\"";
        // wrongCommandLine() appends "--data-dir" and a path, so the word after "--scheme" is
        // another option. It must not be taken as the scheme's name.
        QTest::newRow("send option without value") << QStringList{"send", "--scheme"} << "--scheme needs a value";
        QTest::newRow("probe without host") << QStringList{"remote", "probe"} << "Usage: tulvex remote probe";
        // 70000 is a well-formed number but lies above 65535, so this row tests the range and not
        // the parsing.
        QTest::newRow("probe with bad port") << QStringList{"remote", "probe", "--host", "127.0.0.1", "--port", "70000"}
                                             << "--port needs a number from 1 to 65535";
        QTest::newRow("query without SQL") << QStringList{"remote", "query", "--host=127.0.0.1"}
                                           << "Usage: tulvex remote query";
        QTest::newRow("exec with misspelt option") << QStringList{"remote", "exec", "--hots", "127.0.0.1", "select 1"}
                                                   << "unknown option \"--hots\"";
        QTest::newRow("sheet dump without file") << QStringList{"sheet", "dump"} << "Usage: tulvex sheet dump FILE";
        QTest::newRow("sheet dump with two files") << QStringList{"sheet", "dump", "a.xls", "b.xls"}
                                                   << "unexpected argument \"b.xls\"";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command";
        QTest::newRow("data-dir without folder") << QStringList{"db", "upgrade", "--data-dir"} << "--data-dir needs a folder";
    }
    void wrongCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString data = dir.filePath("data");
        // The row that already ends in "--data-dir" is passed unchanged, because anything appended
        // would become the value it is meant to lack. The other rows get a folder of their own.
        const Result r = run(args.contains("--data-dir") ? args : args + QStringList{"--data-dir", data});
        QCOMPARE(r.code, 2);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        // The folder must not even be created, which shows that the command line is checked before
        // the data folder is touched.
        QVERIFY(!QFileInfo::exists(data));
    }

    // The active sheet as the wizards read it, byte for byte; a file that is no
    // workbook, or a damaged one, prints nothing and exits with 1.
    void sheetDump()
    {
        QTemporaryDir dir;
        const QString fixtures = QStringLiteral(SHEET_FIXTURES "/");
        QFile expected(fixtures + "office.xlsx.dump");
        QVERIFY(expected.open(QIODevice::ReadOnly));
        Result r = run({"sheet", "dump", fixtures + "office.xlsx", "--data-dir", dir.path()});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString::fromUtf8(expected.readAll()));
        QCOMPARE(r.err, QString());

        // Plain text under a workbook's extension: the refusal has to come from the content, not
        // from the file name.
        QFile text(dir.filePath("names.xlsx"));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("name,value\n") > 0);
        text.close();
        QFile whole(fixtures + "office.xls");
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile cut(dir.filePath("cut.xls"));
        // The first half of a real workbook keeps its beginning, so it is recognised as one and
        // reported as damaged instead of as no workbook.
        QVERIFY(cut.open(QIODevice::WriteOnly) && cut.write(whole.read(whole.size() / 2)) > 0);
        cut.close();
        // Each file is paired with a part of its own message, so the three causes cannot be mixed
        // up. The last file is never created.
        const QList<std::pair<QString, QString>> refused = {
            {text.fileName(), "不是Excel工作簿"},
            {cut.fileName(), "已损坏"},
            {dir.filePath("missing.xls"), "无法打开文件"},
        };
        for (const auto& [file, why] : refused) {
            r = run({"sheet", "dump", file, "--data-dir", dir.path()});
            QCOMPARE(r.code, 1);
            QCOMPARE(r.out, QString());
            QVERIFY2(r.err.contains(why), qPrintable(file + ": " + r.err));
        }
    }

    // Every command that --help lists follows the rule, commands added later included.
    void everyListedCommandRefusesAnUnknownOption()
    {
        const QString help = run({"--help"}).out;
        // Takes the text after the heading; it is empty when the heading is missing, which the
        // next check catches.
        const QString listed = help.section("Commands:\n", 1);
        QVERIFY2(!listed.isEmpty(), qPrintable(help));
        QStringList commands;
        for (const QString& line : listed.split('\n', Qt::SkipEmptyParts)) {
            // "  USAGE  SUMMARY": the command's words lead its usage
            const QString usage = line.trimmed().section("  ", 0, 0);
            // Collects the leading words of plain lower-case letters. A usage such as "send
            // --scheme NAME" stops at "--scheme" and gives "send"; "db upgrade" gives both words.
            QStringList words;
            for (const QString& w : usage.split(' ', Qt::SkipEmptyParts)) {
                if (!QRegularExpression("^[a-z]+$").match(w).hasMatch())
                    break;
                words << w;
            }
            if (!words.isEmpty())
                commands << words.join(' ');
        }
        // Guards the loop below: if the help's layout changed and no command was found, the loop
        // would run zero times and the test would pass without testing anything.
        QVERIFY2(commands.contains("db upgrade") && commands.contains("send"), qPrintable(commands.join(", ")));
        QTemporaryDir dir;
        for (const QString& command : commands) {
            // The unknown option comes directly after the command's words, and the folder is one
            // that does not exist, so its absence afterwards shows that nothing was started.
            const Result r = run(command.split(' ') + QStringList{"--no-such-option", "--data-dir", dir.filePath("d")});
            QVERIFY2(r.code == 2, qPrintable(command + ": exit " + QString::number(r.code) + "\n" + r.err));
            QVERIFY2(r.err.contains("Usage: tulvex " + command), qPrintable(command + ": " + r.err));
            QVERIFY2(!QFileInfo::exists(dir.filePath("d")), qPrintable(command));
        }
    }

    // Without XDG_RUNTIME_DIR (see run()) a command prints its own lines and
    // nothing of Qt's: the send command starts Qt's offscreen platform.
    void headlessCommandsPrintOnlyTheirOwnLines()
    {
        QTemporaryDir dir;
        // Creates the database first, so the send that follows fails for its missing scheme and
        // not for a missing database.
        Result r = run({"db", "upgrade", "--data-dir", dir.path()});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QString());
        // a send of a scheme that is not there
        r = run({"send", "--scheme", "x", "--yes", "--data-dir", dir.path()});
        // The command line itself is right, so the code is 1 and not 2.
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        // Compared whole, not searched: one extra line from Qt on standard error fails the test.
        QCOMPARE(r.err, QStringLiteral("找不到消息方案: x\n"));
    }

    // The day's log in Log/ holds the start and end of each command, its
    // warnings and the reason it failed.
    void commandsAreLoggedInTheDaysLog()
    {
        QTemporaryDir dir;
        // The bad value is there to cause a warning that the log must hold.
        writeSettings(dir, "[network]\nconnect_timeout_ms = abc\n");
        QCOMPARE(run({"db", "upgrade", "--data-dir", dir.path()}).code, 0);
        // Uses the same data folder as the upgrade, so both commands end up in one log. The probe
        // is expected to fail on this port, which gives the log its error line.
        QCOMPARE(run({"remote", "probe", "--host", "127.0.0.1", "--port", "1", "--data-dir", dir.path()}).code, 1);
        QFile log(dir.filePath("Log/tulvex-" + QDate::currentDate().toString("yyyy-MM-dd") + ".log"));
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
        // True when a single line has both the level in its place and the text. The line must
        // begin with date, time and a number in square brackets, then the level and at least one
        // space.
        const auto has = [&](const QString& level, const QString& text) {
            for (const QString& l : lines)
                if (QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[\\d+\\] " + level + " +").match(l).hasMatch()
                    && l.contains(text))
                    return true;
            return false;
        };
        const QString all = lines.join('\n');
        QVERIFY2(has("INFO", "started: db upgrade"), qPrintable(all));
        QVERIFY2(has("INFO", "db upgrade ended"), qPrintable(all));
        QVERIFY2(has("WARN", "connect_timeout_ms = \"abc\" is not a whole number"), qPrintable(all));
        QVERIFY2(has("INFO", "started: remote probe"), qPrintable(all));
        QVERIFY2(has("ERROR", "remote probe failed (exit code 1)"), qPrintable(all));
    }

    void malformedSettingsAreWarningsNotFailures()
    {
        QTemporaryDir dir;
        writeSettings(dir, "[database]\nbusy_timeout_ms = soon\nthis line is broken\n");
        const Result r = run({"db", "upgrade", "--data-dir", dir.path()});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.contains("settings.ini line 2") && r.err.contains("settings.ini line 3"), qPrintable(r.err));
        // The upgrade still ran from its first step despite both warnings.
        QVERIFY(r.out.startsWith("step 0: "));
    }
};

// Needs no display: this main creates a QCoreApplication, and the program under test is a process
// of its own.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
