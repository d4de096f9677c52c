// The command line as the program prints it (--help), as docs/cli.md documents it, as the
// manual page's source describes it and as the bash completion offers it: all four agree.
// Also the launcher and the metainfo pass their validators.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A code of -1 stands for a program that did not start, did not finish in time or crashed. It
// differs from 0, so a check for success fails in each of these cases.
struct Output {
    int code = -1;
    QString out;
    QString err;
};

// Unlike a helper that aborts, this one reports trouble in the result, so a caller can show which
// program failed.
Output runProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    // Also false when the program could not be started, for example because a validator is not
    // installed.
    if (!p.waitForFinished(60000)) {
        // Kills the child and waits for it, so that no running process is left when `p` is
        // destroyed.
        p.kill();
        p.waitForFinished();
        return {};
    }
    // exitCode() is meaningful only after a normal exit, so a crash is turned into -1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Returns the whole file as UTF-8. An unreadable file ends the test program, since every
// comparison built on it would be meaningless.
QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return QString::fromUtf8(f.readAll());
}

// Builds an absolute path from the source folder set at build time, so the tests do not depend on
// the folder they are started in.
QString sourcePath(const char* relative)
{
    return QStringLiteral(TULVEX_SOURCE_DIR "/") + QLatin1String(relative);
}

// Returns the distinct long options of a text in sorted order, so two results can be compared
// directly whatever the order or repetition in their texts.
QStringList longOptions(const QString& text)
{
    // The look-behind rejects a "--" that follows a letter, digit, underscore or hyphen, so dashes
    // inside a word or a longer rule do not count. The match has to end in a letter:
    // "--data-dir=DIR" gives "--data-dir".
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*[a-z]"));
    QStringList found;
    for (auto it = option.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.removeDuplicates();
    found.sort();
    return found;
}

// One command of `tulvex --help`: its words ("remote query") and its usage line.
struct Usage {
    QString command;
    QString line;
};

// Reads the commands from the running program instead of a list kept here, so a command added
// later is compared with the documents without a change to these tests.
QList<Usage> helpUsages()
{
    const Output help = runProgram(QStringLiteral(TULVEX_EXE), {QStringLiteral("--help")});
    if (help.code != 0)
        qFatal("tulvex --help failed: %s", qPrintable(help.err));
    QList<Usage> usages;
    const QString commands = help.out.mid(help.out.indexOf(QLatin1String("\nCommands:\n")));
    for (const QString& raw : commands.split(QLatin1Char('\n'))) {
        // A command's line has exactly two spaces and then a lower-case letter. Headings, blank
        // lines and lines indented further are skipped; the size test comes before at(2), which
        // needs a third character.
        if (!raw.startsWith(QLatin1String("  ")) || raw.size() < 3 || !raw.at(2).isLower())
            continue;
        // Two spaces in a row separate the usage from the summary, so the usage itself has to keep
        // to single spaces.
        const QString line = raw.mid(2).section(QStringLiteral("  "), 0, 0);
        QStringList words;
        // Words count until the first that is not plain lower case: "remote query --host HOST"
        // gives "remote query".
        for (const QString& w : line.split(QLatin1Char(' '))) {
            if (!QRegularExpression(QStringLiteral("^[a-z]+$")).match(w).hasMatch())
                break;
            words << w;
        }
        usages.append({words.join(QLatin1Char(' ')), line});
    }
    return usages;
}

// Sorted to match QMap::keys(), with which commandsAgree() compares it. Duplicates are kept, so a
// command listed twice in the help shows up as a difference.
QStringList commandsOf(const QList<Usage>& usages)
{
    QStringList c;
    for (const Usage& u : usages)
        c << u.command;
    c.sort();
    return c;
}

// docs/cli.md: each "### `tulvex WORDS ...`" heading and its text up to the next heading.
// Alternatives in a heading ("remote probe|query|exec") name one command each.
QMap<QString, QString> cliMdSections()
{
    const QString md = readText(sourcePath("docs/cli.md"));
    QMap<QString, QString> sections;
    // The separator is cut away, so each part begins with the command's words. Part 0 is the text
    // before the first such heading, which is why the loop starts at 1.
    const QStringList parts = md.split(QStringLiteral("\n### `tulvex "));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // The last command of a chapter would otherwise run on into the next chapter. "\n## " does
        // not match a "### " heading, whose third character is another "#".
        const QString section = parts[i].section(QStringLiteral("\n## "), 0, 0);
        // Starts with one empty word list, not with no list: each round extends the lists already
        // there, so from none nothing could grow.
        QList<QStringList> commands{{}};
        // The heading's words end at the closing backtick. The first word that is neither plain
        // lower case nor a set of alternatives, such as an option, ends the command.
        for (const QString& w : section.section(QLatin1Char('`'), 0, 0).split(QLatin1Char(' '))) {
            if (!QRegularExpression(QStringLiteral("^[a-z]+(\\|[a-z]+)*$")).match(w).hasMatch())
                break;
            // Combines each list so far with each alternative. For "remote probe|query|exec" the
            // first word leaves one list, "remote", and the second turns it into three.
            QList<QStringList> grown;
            for (const QStringList& c : commands)
                for (const QString& alternative : w.split(QLatin1Char('|')))
                    grown.append(c + QStringList{alternative});
            commands = grown;
        }
        // Commands that share a heading share its text, so an option of one of them is looked up
        // in the common section.
        for (const QStringList& c : commands)
            sections.insert(c.join(QLatin1Char(' ')), section);
    }
    return sections;
}

// The manual page's source: each command's synopsis line, "*tulvex WORDS* ..." at the start of a line.
QMap<QString, QString> manualSynopses()
{
    QMap<QString, QString> synopses;
    // The words end at the closing "*" or before " --", so both "*tulvex db upgrade*" and "*tulvex
    // send --scheme*" are read. The multiline option makes "^" and "$" apply to each line of the
    // page's source.
    static const QRegularExpression entry(QStringLiteral("^\\*tulvex ([a-z]+(?: [a-z]+)*)(?:\\*| --)(.*)$"),
                                          QRegularExpression::MultilineOption);
    for (auto it = entry.globalMatch(readText(sourcePath("docs/tulvex.1.scd"))); it.hasNext();) {
        const auto m = it.next();
        // Stores the whole line under the command's words, so longOptions() can read the options
        // from it.
        synopses.insert(m.captured(1), m.captured(0));
    }
    return synopses;
}

// What the bash completion offers for a command line whose last word is being typed.
QStringList complete(const QStringList& words)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The built program's folder comes first, so a `tulvex` looked up by the script is the one
    // under test and not an installed one.
    env.insert(QStringLiteral("PATH"),
               QFileInfo(QStringLiteral(TULVEX_EXE)).absolutePath() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    // "$1" is the completion file and is shifted away; the rest become the words. COMP_CWORD
    // counts from 0, so for tulvex, remote and an empty word it is 2. The words travel as
    // arguments and need no quoting.
    const QString script = QStringLiteral(
        "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _tulvex; "
        "printf '%s\\n' \"${COMPREPLY[@]}\"");
    // After the script, bash takes the next argument as "$0", so the second "bash" is there to
    // make the completion file "$1".
    const Output r = runProgram(QStringLiteral("bash"),
                                QStringList{QStringLiteral("-c"), script, QStringLiteral("bash"),
                                            sourcePath("data/tulvex.bash-completion")} + words,
                                env);
    if (r.code != 0)
        qFatal("the completion failed: %s", qPrintable(r.err));
    // With no offers printf still prints one empty line; skipping empty parts turns that into an
    // empty list.
    QStringList offered = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    offered.sort();
    return offered;
}

} // namespace

// The helpers read the files and run the program anew on each call, so the tests keep no common
// state and can run singly or in any order.
class TestCliDocs : public QObject {
    Q_OBJECT
private slots:
    // Every command the program knows has its section in docs/cli.md and its entry in the
    // manual page, and neither documents a command the program does not have.
    void commandsAgree()
    {
        const QStringList program = commandsOf(helpUsages());
        // Without this, a help text that could not be read into commands might agree with
        // documents that could not be read either, all three lists being empty.
        QVERIFY(program.contains(QStringLiteral("send")) && program.contains(QStringLiteral("remote query")));
        QCOMPARE(QStringList(cliMdSections().keys()), program);
        QCOMPARE(QStringList(manualSynopses().keys()), program);
    }

    // Each command's options, as its usage line has them, are in its section of docs/cli.md,
    // in its synopsis in the manual page, and offered by the completion after the command.
    void optionsOfEachCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("options");
        // Makes one row per command, named after it, so a failure names the command at once.
        for (const Usage& u : helpUsages())
            QTest::newRow(qPrintable(u.command)) << u.command << longOptions(u.line);
    }
    void optionsOfEachCommand()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, options);
        // value() gives an empty text for a command without a section, and its options are then
        // reported as missing.
        const QString md = cliMdSections().value(command);
        const QString synopsis = manualSynopses().value(command);
        QStringList words = command.split(QLatin1Char(' '));
        // A lone "--" as the word being typed asks the completion for the options that fit after
        // this command.
        const QStringList offered = complete(QStringList{QStringLiteral("tulvex")} + words + QStringList{QStringLiteral("--")});
        for (const QString& o : options) {
            QVERIFY2(md.contains(o), qPrintable(o + " missing in docs/cli.md"));
            // Compared by whole option names, as longOptions() finds them, and not as a part of
            // the line.
            QVERIFY2(longOptions(synopsis).contains(o), qPrintable(o + " missing in the manual page: " + synopsis));
            QVERIFY2(offered.contains(o), qPrintable(o + " not completed: " + offered.join(' ')));
        }
    }

    // No option is documented in one place only; the global options are in both.
    void everyOptionInBothDocuments()
    {
        const QStringList md = longOptions(readText(sourcePath("docs/cli.md")));
        const QStringList manual = longOptions(readText(sourcePath("docs/tulvex.1.scd")));
        QCOMPARE(manual, md);
        const QString help = runProgram(QStringLiteral(TULVEX_EXE), {QStringLiteral("--help")}).out;
        // Cuts out the block between the "Options:" heading and the next blank line, so options of
        // single commands do not count as global.
        const QString helpOptions = help.section(QStringLiteral("\nOptions:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        const QStringList globals = longOptions(helpOptions);
        QVERIFY2(globals.contains(QStringLiteral("--data-dir")), qPrintable(helpOptions));
        // Looking in one document is enough, because the comparison above has already shown that
        // both have the same options.
        for (const QString& o : globals)
            QVERIFY2(md.contains(o), qPrintable(o));
    }

    // The manual page is built from its source and reads as tulvex(1).
    void manualPageBuilt()
    {
        // Unpacks the built page to standard output, so the file itself stays as it is.
        const Output page = runProgram(QStringLiteral("gzip"), {QStringLiteral("-dc"), QStringLiteral(TULVEX_MAN_PAGE)});
        QCOMPARE(page.code, 0);
        QVERIFY2(page.out.contains(QLatin1String(".TH \"tulvex\" \"1\"")), qPrintable(page.out.left(200)));
        // Looks up the first word of each command: for "remote query" the page has to contain
        // "tulvex remote".
        for (const QString& c : commandsOf(helpUsages()))
            QVERIFY2(page.out.contains(QLatin1String("tulvex ") + c.section(QLatin1Char(' '), 0, 0)), qPrintable(c));
    }

    // The completion, word by word as a person presses Tab.
    void completion_data()
    {
        QTest::addColumn<QStringList>("line");       // the words; the last one is being typed
        QTest::addColumn<QStringList>("offered");    // all of these are offered
        QTest::addColumn<QStringList>("notOffered"); // none of these is
        QTest::addColumn<bool>("exact");             // nothing else is offered
        QTest::newRow("first word") << QStringList{"tulvex", ""}
                                    << QStringList{"contacts", "db", "remote", "send", "sheet", "wecom"}
                                    << QStringList{"probe", "--scheme"} << false;
        // Several commands begin with "remote", yet the word may be offered once. The exact
        // comparison is of lists, so a repeated offer fails.
        QTest::newRow("prefix, each word once") << QStringList{"tulvex", "re"} << QStringList{"remote"} << QStringList{} << true;
        QTest::newRow("second word") << QStringList{"tulvex", "remote", ""} << QStringList{"exec", "probe", "query"}
                                     << QStringList{} << true;
        // The option and its value must be passed over when the command's words are counted, or
        // "db" would not be seen as the first word.
        QTest::newRow("after a global option")
            << QStringList{"tulvex", "--data-dir", "/tmp", "db", ""} << QStringList{"upgrade"} << QStringList{} << true;
        QTest::newRow("options of a command")
            << QStringList{"tulvex", "send", "--"} << QStringList{"--scheme", "--message", "--yes", "--data-dir", "--help"}
            << QStringList{"--host", "--port"} << false;
        QTest::newRow("option prefix") << QStringList{"tulvex", "send", "--scheme", "x", "--m"} << QStringList{"--message"}
                                       << QStringList{} << true;
        // No offers expected together with `exact` means that the answer has to be empty.
        QTest::newRow("an option's value is not completed")
            << QStringList{"tulvex", "remote", "query", "--host", ""} << QStringList{} << QStringList{} << true;
        QTest::newRow("no command yet: global options only")
            << QStringList{"tulvex", "--"} << QStringList{"--data-dir", "--help", "--version"} << QStringList{"--scheme"}
            << true;
    }
    void completion()
    {
        QFETCH(QStringList, line);
        QFETCH(QStringList, offered);
        QFETCH(QStringList, notOffered);
        QFETCH(bool, exact);
        const QStringList got = complete(line);
        for (const QString& w : offered)
            QVERIFY2(got.contains(w), qPrintable(w + " not in: " + got.join(' ')));
        for (const QString& w : notOffered)
            QVERIFY2(!got.contains(w), qPrintable(w + " in: " + got.join(' ')));
        // complete() returns its offers sorted, so the expected words are sorted as well before
        // the lists are compared.
        if (exact) {
            QStringList want = offered;
            want.sort();
            QCOMPARE(got, want);
        }
    }

    // Paths: folders only after --data-dir, any file where a command wants a FILE.
    void completionOfPaths_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("offered");
        // The names in `offered` have to be in sorted order, because completionOfPaths() compares
        // them with a sorted answer without sorting them itself.
        QTest::newRow("data folder") << QStringList{"tulvex", "--data-dir"} << QStringList{"sub"};
        QTest::newRow("data folder, with =") << QStringList{"tulvex", "send", "--data-dir="} << QStringList{"sub"};
        QTest::newRow("workbook") << QStringList{"tulvex", "sheet", "dump"} << QStringList{"sub", "sun.xlsx"};
    }
    void completionOfPaths()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, offered);
        QTemporaryDir dir;
        // The folder and the file both begin with "su", so the typed text fits both and the file
        // can be left out only because a folder is wanted.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QFile file(dir.filePath(QStringLiteral("sun.xlsx")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QString typed = dir.filePath(QStringLiteral("su"));
        QString prefix = dir.path() + QLatin1Char('/');
        // With "=", option and path are one word. The last element leaves `before` and is put in
        // front of the typed path, and the expected offers carry the same prefix: "--data-dir=",
        // the folder, then "sub".
        if (before.last().endsWith(QLatin1Char('='))) {
            typed.prepend(before.takeLast());
            prefix.prepend(QStringLiteral("--data-dir="));
        }
        QStringList want;
        for (const QString& name : offered)
            want << prefix + name;
        QCOMPARE(complete(before + QStringList{typed}), want);
    }

    // The launcher and the metainfo pass the desktop's own validators, and name one another.
    void desktopFilesValidate_data()
    {
        QTest::addColumn<QString>("validator");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("launcher") << "desktop-file-validate" << QStringList{sourcePath("data/com.tulvex.Tulvex.desktop")};
        // The metainfo is taken from the build folder, unlike the launcher. "--no-net" keeps the
        // result independent of a network.
        QTest::newRow("metainfo") << "appstreamcli"
                                  << QStringList{"validate", "--no-net", TULVEX_BINARY_DIR "/data/com.tulvex.Tulvex.metainfo.xml"};
    }
    void desktopFilesValidate()
    {
        QFETCH(QString, validator);
        QFETCH(QStringList, arguments);
        const Output r = runProgram(validator, arguments);
        QVERIFY2(r.code == 0, qPrintable(validator + ": " + r.out + r.err));
        // A validator may print a complaint and still exit with 0, so its output is searched too,
        // in upper or lower case.
        QVERIFY2(!(r.out + r.err).contains(QLatin1String("error"), Qt::CaseInsensitive), qPrintable(r.out + r.err));
    }
    void launcherEntries()
    {
        const QString desktop = readText(sourcePath("data/com.tulvex.Tulvex.desktop"));
        // Each entry is searched with a line end in front, so it has to start a line. Those that
        // also end in "\n" fix the complete line; the others ask just for the key, whatever its
        // value.
        for (const char* line : {"Name=", "Name[zh_CN]=", "GenericName=", "GenericName[zh_CN]=", "Comment=", "Comment[zh_CN]=",
                                 "Categories=Office;Network;\n", "Icon=com.tulvex.Tulvex\n", "Exec=tulvex\n"})
            QVERIFY2(desktop.contains(QLatin1Char('\n') + QLatin1String(line)), line);
        const QString metainfo = readText(QStringLiteral(TULVEX_BINARY_DIR "/data/com.tulvex.Tulvex.metainfo.xml"));
        QVERIFY(metainfo.contains(QLatin1String("<launchable type=\"desktop-id\">com.tulvex.Tulvex.desktop</launchable>")));
        QVERIFY(metainfo.contains(QLatin1String("<icon type=\"stock\">com.tulvex.Tulvex</icon>")));
        const QString version = runProgram(QStringLiteral(TULVEX_EXE), {QStringLiteral("--version")}).out.section(QLatin1Char(' '), 1).trimmed();
        // The closing quote belongs to the search, so a release whose version merely begins with
        // this one does not count.
        QVERIFY2(metainfo.contains(QStringLiteral("<release version=\"%1\"").arg(version)), qPrintable(version));
    }
};

QTEST_GUILESS_MAIN(TestCliDocs)
#include "tst_cli_docs.moc"
