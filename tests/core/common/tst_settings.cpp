#include "common/Settings.h"

#include <QtTest>

using namespace tulvex;

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void readsTypedValuesWithDefaults()
    {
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
        QVERIFY(s.problems().isEmpty());
        QCOMPARE(s.integer("database/busy_timeout_ms", 5000), 750);
        QCOMPARE(s.text("database/edition_marker"), QStringLiteral("Edition Key.txt"));
        QCOMPARE(s.text("network/ca_file"), QStringLiteral("/tmp/ca.pem"));
        QCOMPARE(s.flag("network/verbose", false), true);
        QCOMPARE(s.integer("database/missing", 42), 42);
        QCOMPARE(s.text("database/missing", "dflt"), QStringLiteral("dflt"));
    }

    void malformedLinesAndValuesAreReportedNotFatal()
    {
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
        const QString all = s.problems().join('\n');
        QVERIFY2(all.contains("my.ini line 1"), qPrintable(all));
        QVERIFY2(all.contains("my.ini line 4"), qPrintable(all));
        QVERIFY2(all.contains("my.ini line 5") && all.contains("count"), qPrintable(all));
        QVERIFY2(all.contains("switch"), qPrintable(all));
    }

    void loadsFromDataFolder()
    {
        QTemporaryDir dir;
        QCOMPARE(Settings::load(dir.path()).problems(), QStringList());   // no file: defaults
        QFile f(dir.filePath("settings.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBF[tips]\nurl = https://127.0.0.1/tips/\n");
        f.close();
        QCOMPARE(Settings::load(dir.path()).text("tips/url"), QStringLiteral("https://127.0.0.1/tips/"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
