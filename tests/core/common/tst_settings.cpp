/*
 * Checks Settings from two sides. Most tests hand literal ini text to Settings::parse, read values
 * back through the typed readers with a default, and look at problems() for what was reported. One
 * test instead compares three lists of keys that must agree: those the sources read, those
 * docs/settings.md describes, and those Settings::kindOf knows as numbers or flags. That test
 * reads the source tree under TULVEX_SOURCE_DIR while it runs, so the tree has to be present then.
 * Loading from a data folder is covered last.
 */
#include "common/Settings.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

using namespace tulvex;

namespace {

// "section/key" of every Settings read in the program's sources, with the
// reader used (text, integer, integer64, flag, textEmptyAllowed, setting).
QMultiHash<QString, QString> keysReadInSources()
{
    // Capture 1 is the reader, capture 2 the key. Only a literal with a slash directly after the
    // parenthesis is found, with or without a QStringLiteral or QLatin1String wrapper; a key held
    // in a variable or put together at run time is not seen by this scan.
    static const QRegularExpression read(QStringLiteral(
        R"re(\b(text|textEmptyAllowed|integer|integer64|flag|setting)\(\s*(?:QStringLiteral\(|QLatin1String\()?\s*"([A-Za-z0-9_]+/[A-Za-z0-9_]+)")re"));
    // A multi-hash, because one key may be read in several places by different readers, and each
    // pair of key and reader has its kind checked later.
    QMultiHash<QString, QString> keys;
    // Only these two folders are scanned, so a key that appears in tests alone does not count as
    // read.
    for (const char* folder : {"src", "tools"}) {
        QDirIterator it(QStringLiteral(TULVEX_SOURCE_DIR "/") + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // Skipping an unreadable file would make its keys look unread, so the run ends here
            // instead.
            if (!f.open(QIODevice::ReadOnly))
                qFatal("cannot read %s", qPrintable(f.fileName()));
            const QString source = QString::fromUtf8(f.readAll());
            // The whole file is matched at once, not line by line, so a call with its key on the
            // line after the parenthesis is still found.
            for (auto m = read.globalMatch(source); m.hasNext();) {
                const auto hit = m.next();
                // Keys are folded to lower case because the documentation patterns accept
                // lower-case names only.
                keys.insert(hit.captured(2).toLower(), hit.captured(1));
            }
        }
    }
    return keys;
}

// "section/key" of every row of the key tables in docs/settings.md.
QSet<QString> keysDocumented()
{
    QFile f(QStringLiteral(TULVEX_SOURCE_DIR "/docs/settings.md"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read docs/settings.md");
    // A section heading has the form "## [log]", and a key row starts with the key in backquotes
    // in its first column; the table's header and rule lines do not match.
    static const QRegularExpression heading(QStringLiteral(R"(^## \[([a-z_]+)\]\s*$)"));
    static const QRegularExpression row(QStringLiteral(R"(^\| `([a-z0-9_]+)` \|)"));
    QSet<QString> keys;
    QString section;
    // The current section carries over from line to line: "## [log]" followed by a row for
    // `keep_days` yields "log/keep_days". Any other second-level heading clears it, so tables
    // below that heading add no keys, while deeper headings such as "### " leave it as it is.
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (const auto h = heading.match(line); h.hasMatch())
            section = h.captured(1);
        else if (line.startsWith(QLatin1String("## ")))
            section.clear();
        else if (const auto r = row.match(line); r.hasMatch() && !section.isEmpty())
            keys.insert(section + QLatin1Char('/') + r.captured(1));
    }
    return keys;
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void readsTypedValuesWithDefaults()
    {
        // One text mixes both comment marks, capitals in section and key names, spaces around the
        // equals sign or none, quotes, and a CRLF line end. The values must still be found under
        // lower-case names, without the quotes or the carriage return.
        const Settings s = Settings::parse("; comment\n"
                                           "# another\n"
                                           "[Database]\n"
                                           "Busy_Timeout_MS = 750\n"
                                           "edition_marker = \"Edition Key.txt\"\n"
                                           "[network]\n"
                                           "ca_file=/tmp/ca.pem\r\n"
                                           "verbose = yes\n"
                                           "[unknown]\n"
                                           "whatever = 1\n");
        // An unknown section is not a problem in itself.
        QVERIFY(s.problems().isEmpty());
        // The default differs from the stored value, so a reader that ignored the file would fail
        // here.
        QCOMPARE(s.integer("database/busy_timeout_ms", 5000), 750);
        QCOMPARE(s.text("database/edition_marker"), QStringLiteral("Edition Key.txt"));
        QCOMPARE(s.text("network/ca_file"), QStringLiteral("/tmp/ca.pem"));
        QCOMPARE(s.flag("network/verbose", false), true);
        QCOMPARE(s.integer("database/missing", 42), 42);
        QCOMPARE(s.text("database/missing", "dflt"), QStringLiteral("dflt"));
    }

    void malformedLinesAndValuesAreReportedNotFatal()
    {
        // The first line lacks its closing bracket and opens no section, so "lost" must not turn
        // up under database. Lines after a bad one are still read.
        const Settings s = Settings::parse("[database\n"
                                           "lost = 1\n"
                                           "[ok]\n"
                                           "no equals sign here\n"
                                           "count = ten\n"
                                           "switch = maybe\n"
                                           "good = 3\n",
                                           "my.ini");
        QCOMPARE(s.integer("ok/good", 0), 3);
        QCOMPARE(s.integer("ok/count", 10), 10);
        QCOMPARE(s.flag("ok/switch", true), true);
        QCOMPARE(s.text("database/lost", "x"), QStringLiteral("x"));
        // Problems are collected after the reads above, so a report made while a value is read
        // counts as well as one made by parse.
        const QString all = s.problems().join('\n');
        QVERIFY2(all.contains("my.ini line 1"), qPrintable(all));
        QVERIFY2(all.contains("my.ini line 4"), qPrintable(all));
        QVERIFY2(all.contains("my.ini line 5") && all.contains("count"), qPrintable(all));
        QVERIFY2(all.contains("switch"), qPrintable(all));
    }

    void emptyValueMeansTheDefault()
    {
        // Nothing after the equals sign and an empty pair of quotes both count as an empty value,
        // for texts, numbers and flags alike.
        const Settings s = Settings::parse("[wecom]\n"
                                           "api_base =\n"
                                           "media_host = \"\"\n"
                                           "[database]\n"
                                           "busy_timeout_ms =\n"
                                           "edition_marker =\n"
                                           "[send]\n"
                                           "skip_fixed_waits =\n");
        QCOMPARE(s.problems(), QStringList());
        QCOMPARE(s.text("wecom/api_base", "https://default"), QStringLiteral("https://default"));
        QCOMPARE(s.text("wecom/media_host", "host"), QStringLiteral("host"));
        QCOMPARE(s.integer("database/busy_timeout_ms", 5000), 5000);
        QCOMPARE(s.flag("send/skip_fixed_waits", false), false);
        // the one key whose empty value has a meaning of its own keeps it
        QCOMPARE(s.textEmptyAllowed("database/edition_marker", "Edition.key"), QString());
        QCOMPARE(s.textEmptyAllowed("database/missing", "dflt"), QStringLiteral("dflt"));
    }

    // Values of the wrong kind are reported as the file is read, with their
    // line, whether or not anything has read them yet.
    void wrongKindsAreReportedWithTheirLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("word for a timeout") << QByteArray("[network]\nconnect_timeout_ms = abc\n")
                                            << "x.ini line 2: network/connect_timeout_ms = \"abc\" is not a whole number";
        QTest::newRow("fraction") << QByteArray("[server]\nreceive_timeout_ms = 1.5\n")
                                  << "x.ini line 2: server/receive_timeout_ms = \"1.5\" is not a whole number";
        QTest::newRow("maybe for a flag") << QByteArray("[send]\n\nskip_fixed_waits = maybe\n")
                                          << "x.ini line 3: send/skip_fixed_waits = \"maybe\" is not a yes/no value";
        QTest::newRow("word for a count of days") << QByteArray("[log]\nkeep_days = month\n")
                                                  << "x.ini line 2: log/keep_days = \"month\" is not a whole number";
    }
    void wrongKindsAreReportedWithTheirLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        const Settings s = Settings::parse(line, "x.ini");
        QCOMPARE(s.problems().size(), 1);
        // Only the start is compared, so the message may go on after the part given in the table.
        QVERIFY2(s.problems().first().startsWith(expected), qPrintable(s.problems().first()));
        // the default serves, and reading does not report the value a second time
        const QString key = expected.section(' ', 3, 3);
        if (Settings::kindOf(key) == Settings::Kind::Flag)
            QCOMPARE(s.flag(key, true), true);
        else
            QCOMPARE(s.integer(key, 77), 77);
        QCOMPARE(s.problems().size(), 1);
    }

    void garbageIsShownEscapedAndCut_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("no equals") << "no equals";
        QTest::newRow("chinese kept") << QByteArray("企业 微信") << "企业 微信";
        QTest::newRow("controls") << QByteArray("a\x01\x1b[2Jb\x7f") << "a\\x01\\x1b[2Jb\\x7f";
        // Bytes that form no valid UTF-8 are escaped one by one, including the unfinished
        // character at the end, while the "(" among them stays readable.
        QTest::newRow("not utf-8") << QByteArray("\xff\xfe\xc3(\xe4\xbd") << "\\xff\\xfe\\xc3(\\xe4\\xbd";
        // The length is given because a byte array built from a plain C string would end at the
        // NUL.
        QTest::newRow("nul") << QByteArray("k\0v", 3) << "k\\x00v";
        QTest::newRow("cut after 60") << QByteArray(100, 'x') << QString(60, 'x') + "…";
        // The limit applies to the input, not to the text shown: 70 control bytes give 60 escapes,
        // which is 240 characters, and then the ellipsis.
        QTest::newRow("cut counts escapes as one") << QByteArray(70, '\x02') << QString("\\x02").repeated(60) + "…";
    }
    void garbageIsShownEscapedAndCut()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, shown);
        QCOMPARE(Settings::displayed(raw), shown);
        // and that is what a malformed line reports
        const Settings s = Settings::parse("[a]\n" + raw + "\n", "g.ini");
        QCOMPARE(s.problems(), QStringList{QStringLiteral("g.ini line 2: expected \"key = value\", got \"%1\"; line ignored").arg(shown)});
    }

    // Every key the program reads is documented in docs/settings.md, every
    // documented key is read, and numbers and flags are in the table of kinds
    // that the file is checked against.
    void everyKeyReadIsDocumented()
    {
        const QMultiHash<QString, QString> read = keysReadInSources();
        const QSet<QString> documented = keysDocumented();
        // the scan finds reads of each form in use
        QVERIFY(read.contains("wecom/api_base"));          // App().settings.text(QStringLiteral(...))
        QVERIFY(read.contains("shell/help_url"));          // the main window's setting("...") helper
        QVERIFY(read.contains("server/max_answer_bytes")); // integer64 on a reference
        QVERIFY(documented.contains("database/busy_timeout_ms"));

        QStringList undocumented, unread, untyped;
        for (auto it = read.constBegin(); it != read.constEnd(); ++it) {
            if (!documented.contains(it.key()))
                undocumented << it.key();
            const QString reader = it.value();
            const Settings::Kind kind = Settings::kindOf(it.key());
            // The prefix test covers integer64 as well as integer. Reads through text,
            // textEmptyAllowed or setting are not checked against the kinds.
            if ((reader.startsWith("integer") && kind != Settings::Kind::Integer)
                || (reader == "flag" && kind != Settings::Kind::Flag))
                untyped << it.key() + " (" + reader + ")";
        }
        for (const QString& key : documented)
            if (!read.contains(key))
                unread << key;
        // A key read in several places would be listed once per read; the unread list is built
        // from a set and has no repeats.
        undocumented.removeDuplicates();
        untyped.removeDuplicates();
        QVERIFY2(undocumented.isEmpty(), qPrintable("read but not in docs/settings.md: " + undocumented.join(", ")));
        QVERIFY2(unread.isEmpty(), qPrintable("in docs/settings.md but never read: " + unread.join(", ")));
        QVERIFY2(untyped.isEmpty(), qPrintable("read as number or flag but missing from the kinds: " + untyped.join(", ")));
    }

    void loadsFromDataFolder()
    {
        QTemporaryDir dir;
        QCOMPARE(Settings::load(dir.path()).problems(), QStringList());   // no file: defaults
        QFile f(dir.filePath("settings.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file starts with a UTF-8 byte order mark, which must be skipped for "[tips]" to be
        // recognised as a section header.
        f.write("\xEF\xBB\xBF[tips]\nurl = https://127.0.0.1/tips/\n");
        // Closing writes out the buffered text before load opens the same file.
        f.close();
        QCOMPARE(Settings::load(dir.path()).text("tips/url"), QStringLiteral("https://127.0.0.1/tips/"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
