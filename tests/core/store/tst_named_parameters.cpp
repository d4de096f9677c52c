/*
 * Checks how stored parameter texts become flags, whole numbers and send options, and how these
 * are written back. The table-driven slots give each text first to the plain parsing functions and
 * then store it and read it through a LocalParameterStore, and both ways must agree. The last slot
 * starts from typed values instead, looking at the raw stored text as well as the typed reads. A
 * text that is no number yields an empty optional, or the fallback when the caller gives one.
 */
#include "TempDataDir.h"

#include "send/SendOptions.h"
#include "store/NamedParameters.h"
#include "store/ParameterStore.h"
#include "store/Parameters.h"

#include <QtTest>

#include <optional>

using namespace tulvex;
using tulvex::test::TempDataDir;

// QtTest keeps table columns as QVariant types, so addColumn and QFETCH need this type declared,
// at global scope and ahead of their use.
Q_DECLARE_METATYPE(std::optional<int>)

// Typed reads of stored parameter texts: every read trims, and the same text
// reads the same wherever it is read.
class TestNamedParameters : public QObject {
    Q_OBJECT
private slots:
    // A flag is on only when the trimmed text is exactly "1". It is not read as a number, or "01"
    // would be on too.
    void flagReads_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("on");
        QTest::newRow("one") << "1" << true;
        QTest::newRow("one, blank before") << " 1" << true;
        QTest::newRow("one, line break after") << "1\r\n" << true;
        QTest::newRow("one, tab and blank") << "\t1 " << true;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("zero, blanks") << " 0 " << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "  " << false;
        QTest::newRow("eleven") << "11" << false;
        QTest::newRow("leading zero") << "01" << false;
        QTest::newRow("word") << "true" << false;
    }
    void flagReads()
    {
        QFETCH(QString, stored);
        QFETCH(bool, on);
        QCOMPARE(ParaFlagValue(stored), on);

        // through the database, for each flag the run options read
        TempDataDir dir;
        LocalParameterStore store(dir.openDatabase());
        // One text goes under all four numbers, so the direct read and the options built from the
        // store are held to the same answer.
        for (int nm : {ParaNo::AutoResend, ParaNo::SafeMessages, ParaNo::SplitTexts, ParaNo::OfflineDirectory})
            store.set(nm, stored);
        QCOMPARE(ReadParaFlag(store, ParaNo::OfflineDirectory), on);
        const SendOptions o = SendOptions::FromParameters(store);
        QCOMPARE(o.autoResend, on);
        QCOMPARE(o.safe, on);
        QCOMPARE(o.split, on);
    }

    // Out of range and unreadable are different cases: 5000 is a number and is pulled down to 100,
    // -3 up to 1, but "4x" is none and gives the fallback 10.
    void intReads_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<int>>("value");
        QTest::addColumn<int>("clamped"); // read with fallback 10, range 1..100
        QTest::newRow("plain") << "42" << std::optional<int>(42) << 42;
        QTest::newRow("blanks around") << " 42\n" << std::optional<int>(42) << 42;
        QTest::newRow("negative") << "-3" << std::optional<int>(-3) << 1;
        QTest::newRow("above the range") << "5000" << std::optional<int>(5000) << 100;
        QTest::newRow("empty") << "" << std::optional<int>() << 10;
        QTest::newRow("blank") << "   " << std::optional<int>() << 10;
        QTest::newRow("letters after") << "4x" << std::optional<int>() << 10;
        QTest::newRow("decimal") << "2.5" << std::optional<int>() << 10;
        // This is 2 to the power of 32, which cut to 32 bits would be 0. It counts as unreadable,
        // so the result is the fallback and not the upper limit.
        QTest::newRow("beyond int") << "4294967296" << std::optional<int>() << 10;
    }
    void intReads()
    {
        QFETCH(QString, stored);
        QFETCH(std::optional<int>, value);
        QFETCH(int, clamped);
        QCOMPARE(ParaIntValue(stored), value);
        TempDataDir dir;
        LocalParameterStore store(dir.openDatabase());
        store.set(ParaNo::SplitChars, stored);
        // The short form reports an absent number as such; the long form always has an answer.
        QCOMPARE(ReadParaInt(store, ParaNo::SplitChars), value);
        QCOMPARE(ReadParaInt(store, ParaNo::SplitChars, 10, 1, 100), clamped);
    }

    // What the writers store is what the readers and the plain store see.
    void writesAndOptionRoundTrip()
    {
        TempDataDir dir;
        const QSqlDatabase db = dir.openDatabase();
        LocalParameterStore store(db);
        WriteParaFlag(store, ParaNo::OfflineDirectory, true);
        QCOMPARE(GetParaValue(db, ParaNo::OfflineDirectory), QStringLiteral("1"));
        // Switching a flag off stores "0" rather than an empty text.
        WriteParaFlag(store, ParaNo::OfflineDirectory, false);
        QCOMPARE(GetParaValue(db, ParaNo::OfflineDirectory), QStringLiteral("0"));
        // Larger than an int can hold (2147483647), so a 32-bit step on the way in or out would
        // show.
        WriteParaInt(store, ParaNo::LastConnection, 9000000001LL);
        QCOMPARE(ReadParaInt64(store, ParaNo::LastConnection), std::optional<qint64>(9000000001LL));

        // nothing stored: the designed values
        const SendOptions fresh = SendOptions::FromParameters(store);
        QCOMPARE(fresh.pauseSeconds, 0);
        QCOMPARE(fresh.resendSeconds, 10);
        QCOMPARE(fresh.splitChars, 400);
        QCOMPARE(fresh.urlMaxLen, 500);

        // The four numbers differ from the defaults above, so one that save left out would read
        // back as its default and fail.
        SendOptions o;
        o.pauseSeconds = 7;
        o.autoResend = true;
        o.resendSeconds = 33;
        o.safe = true;
        o.split = false;
        o.splitChars = 120;
        o.urlMaxLen = 900;
        o.save(store);
        // The raw texts are checked too, since a writer and reader sharing a wrong format would
        // still agree with each other.
        QCOMPARE(GetParaValue(db, ParaNo::AutoResend), QStringLiteral("1"));
        QCOMPARE(GetParaValue(db, ParaNo::SplitTexts), QStringLiteral("0"));
        const SendOptions back = SendOptions::FromParameters(store);
        QCOMPARE(back.pauseSeconds, 7);
        QCOMPARE(back.autoResend, true);
        QCOMPARE(back.resendSeconds, 33);
        QCOMPARE(back.safe, true);
        QCOMPARE(back.split, false);
        QCOMPARE(back.splitChars, 120);
        QCOMPARE(back.urlMaxLen, 900);
    }
};

QTEST_GUILESS_MAIN(TestNamedParameters)
#include "tst_named_parameters.moc"
