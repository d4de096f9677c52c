/*
 * Checks the store's helper functions: parameter rows and transactions on SQLite, SQL and text
 * building, random values, dates, files and code pages. QtTest runs each slot by itself, and a
 * slot with a twin ending in _data runs once for each row that twin adds, fetching the columns by
 * name. The class has no data members, so slots hand nothing to each other; those that need a
 * database or files make their own temporary directory. Expected values are written out in full,
 * which makes these tables the reference for edge cases such as empty text, page 0 or half a
 * character.
 */
#include "TempDataDir.h"

#include "codecs/Gbk.h"
#include "common/Error.h"
#include "store/Database.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "store/Text.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QtTest>

using namespace tulvex;
using tulvex::test::TempDataDir;

class TestStoreHelpers : public QObject {
    Q_OBJECT
private slots:
    // ---------------------------------------------------------------- parameters and SQL
    void parameterStoreRoundTrip()
    {
        // The handle is declared after the directory, so it is destroyed first; swapping the two
        // would tear the directory down under a live handle.
        TempDataDir dir;
        const QSqlDatabase db = dir.openDatabase();
        // A number with no row reads as empty text, the same as a row holding empty text, so only
        // ParaExists can tell the two apart.
        QCOMPARE(GetParaValue(db, 61), QString());
        QVERIFY(!ParaExists(db, 61));
        QCOMPARE(SetParaValue(db, 61, "5"), 1);
        QCOMPARE(GetParaValue(db, 61), QStringLiteral("5"));
        // Pasted into a statement unescaped, the quote would end the literal and the rest would
        // run as SQL. Reading the same text back shows it was handled as data.
        const QString tricky = QStringLiteral("it's '; drop table _parameter; -- 企业");
        QCOMPARE(SetParaValue(db, 61, tricky), 1);
        QCOMPARE(GetParaValue(db, 61), tricky);
        QSqlQuery q = RunQuery(db, "select count(*) from _parameter where NM=61");
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);   // the second call updated the same row
        // Storing a null QString still leaves a row behind: it does not delete the parameter.
        SetParaValue(db, 62, QString());
        QVERIFY(ParaExists(db, 62));
        QCOMPARE(GetParaValue(db, 62), QString(""));
    }

    void sqlErrorsAndTransactions()
    {
        TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        // The message itself is checked, so a plain "it throws" macro is not enough. QFAIL returns
        // from the slot when ExecSQL lets the bad table name pass.
        try {
            ExecSQL(db, "select * from no_such_table");
            QFAIL("no error");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains("no_such_table"), qPrintable(e.text()));
        }
        // The error has to come out of InTransaction to the caller, and the row written before it
        // has to be gone.
        QVERIFY_THROWS_EXCEPTION(Error, InTransaction(db, [&] {
            SetParaValue(db, 70, "x");
            throw Error("stop");
        }));
        QVERIFY(!ParaExists(db, 70));
        InTransaction(db, [&] { SetParaValue(db, 71, "1"); });
        QCOMPARE(GetParaValue(db, 71), QStringLiteral("1"));

        // a nested transaction joins the outer one: both stand or fall together
        QVERIFY_THROWS_EXCEPTION(Error, InTransaction(db, [&] {
            // The inner call has already returned normally when the outer one throws. Row 73 being
            // absent as well shows that the inner end did not commit on its own.
            SetParaValue(db, 72, "outer");
            InTransaction(db, [&] { SetParaValue(db, 73, "inner"); });
            throw Error("stop");
        }));
        QVERIFY(!ParaExists(db, 72));
        QVERIFY(!ParaExists(db, 73));
        InTransaction(db, [&] {
            InTransaction(db, [&] { SetParaValue(db, 74, "inner"); });
            SetParaValue(db, 75, "outer");
        });
        QVERIFY(ParaExists(db, 74) && ParaExists(db, 75));
        InTransaction(db, [&] { SetParaValue(db, 76, "again"); });   // the depth went back to zero
        QCOMPARE(GetParaValue(db, 76), QStringLiteral("again"));
    }

    void keptStatementsNeverOutliveTheirConnection()
    {
        // the same connection name and statement on two files in a row
        QTemporaryDir tmp;
        // Both rounds use one connection name and the same SQL texts, so a statement kept from
        // one.db under that name would be picked up again for two.db.
        for (const char* file : {"one.db", "two.db"}) {
            {
                // The inner block ends this handle's life before removeDatabase runs; Qt warns
                // that a connection is still in use when a QSqlDatabase or query on it is alive.
                QSqlDatabase db = OpenSqliteFile(tmp.filePath(QLatin1String(file)), "reused", 1000);
                ExecSQL(db, "create table t(v text)");
                ExecSQL(db, "insert into t(v) values (?)", {QLatin1String(file)});
                // group_concat joins all rows, so the result equals the file name only if this
                // file received exactly its own single insert.
                QCOMPARE(test::Scalar(db, "select group_concat(v) from t").toString(), QLatin1String(file));
                // Statements are dropped while the connection is still open; close and
                // removeDatabase come after, in that order.
                ForgetStatements("reused");
                db.close();
            }
            QSqlDatabase::removeDatabase("reused");
        }
    }

    // Each quote inside the text is doubled, but no quotes are put around it: the caller adds
    // those. Two quotes therefore become four, not six.
    void sqlQuote()
    {
        QCOMPARE(SQLQuote("O'Brien's"), QStringLiteral("O''Brien''s"));
        QCOMPARE(SQLQuote("''"), QStringLiteral("''''"));
        QCOMPARE(SQLQuote("plain"), QStringLiteral("plain"));
    }

    // With 50 rows a page, page 2 covers (2-1)*50+1 = 51 to 2*50 = 100. Pages 0 and 1 both give 0
    // to 50; the 0 does no harm because ROW_NUMBER starts at 1.
    void pagedSql_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("orderBy");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("expected");
        // Rows are numbered by Uniqid and only then sorted by the requested order, so "a desc"
        // arranges the rows inside the page but does not decide which rows fall on it.
        QTest::newRow("page 1") << "a,b" << "x=1" << "a desc" << 1
                                << "SELECT * FROM (SELECT a,b,ROW_NUMBER() OVER (ORDER BY Uniqid) AS 'ROWS_NO' FROM T "
                                   "WHERE x=1) a \r\nWHERE ROWS_NO BETWEEN 0 AND 50 order by a desc";
        QTest::newRow("page 2, no condition") << "a" << "" << "a" << 2
                                              << "SELECT * FROM (SELECT a,ROW_NUMBER() OVER (ORDER BY Uniqid) AS "
                                                 "'ROWS_NO' FROM T) a \r\nWHERE ROWS_NO BETWEEN 51 AND 100 order by a";
        // Empty fields turn into *, and an empty condition or order drops its whole clause instead
        // of leaving a bare WHERE or ORDER BY.
        QTest::newRow("no fields, no order, page 0") << "" << "" << "" << 0
                                                     << "SELECT * FROM (SELECT *,ROW_NUMBER() OVER (ORDER BY Uniqid) "
                                                        "AS 'ROWS_NO' FROM T) a \r\nWHERE ROWS_NO BETWEEN 0 AND 50";
        QTest::newRow("page 3") << "*" << "" << "" << 3
                                << "SELECT * FROM (SELECT *,ROW_NUMBER() OVER (ORDER BY Uniqid) AS 'ROWS_NO' FROM T) "
                                   "a \r\nWHERE ROWS_NO BETWEEN 101 AND 150";
    }
    void pagedSql()
    {
        QFETCH(QString, fields);
        QFETCH(QString, condition);
        QFETCH(QString, orderBy);
        QFETCH(int, page);
        QFETCH(QString, expected);
        QCOMPARE(BuildPagedSQL("T", fields, condition, orderBy, "Uniqid", page, 50), expected);
    }

    // ---------------------------------------------------------------- text
    void splitting_data()
    {
        // A maximum of 0 means no limit. Otherwise it counts the cuts, not the pieces: "a;b;c;d"
        // with 2 is cut twice and gives three pieces, the last being "c;d" with its separator
        // intact.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one char") << "a,b,c" << "," << 0 << QStringList{"a", "b", "c"};
        // Empty text gives one empty piece rather than an empty list, and a separator at the end
        // gives an empty last piece.
        QTest::newRow("empty text") << "" << "," << 0 << QStringList{""};
        QTest::newRow("trailing separator") << "a," << "," << 0 << QStringList{"a", ""};
        QTest::newRow("long separator") << "a{/}b{/}{c}" << "{/}" << 9999 << QStringList{"a", "b", "{c}"};
        QTest::newRow("maximum keeps the rest") << "a;b;c;d" << ";" << 2 << QStringList{"a", "b", "c;d"};
        QTest::newRow("CR LF lines") << "x\r\ny\r\n" << "\r\n" << 99999 << QStringList{"x", "y", ""};
        QTest::newRow("no separator") << "abc" << "--" << 5 << QStringList{"abc"};
    }
    void splitting()
    {
        QFETCH(QString, text);
        QFETCH(QString, separator);
        QFETCH(int, maximum);
        QFETCH(QStringList, expected);
        QCOMPARE(SplitTextMax(text, separator, maximum), expected);
        // SplitText takes a single character and no maximum, so it can share the expected list
        // only for rows of that kind.
        if (separator.size() == 1 && maximum == 0)
            QCOMPARE(SplitText(text, separator[0]), expected);
    }

    // Empty text still yields one empty chunk. In the last case the first chunk is three UTF-16
    // units long for a size of 2, because the emoji takes two, so callers must not treat the size
    // as a hard bound on QString::size().
    void wideChunks()
    {
        QCOMPARE(SplitWideChunks("abcdefg", 3), QStringList({"abc", "def", "g"}));
        QCOMPARE(SplitWideChunks("abc", 3), QStringList({"abc"}));
        QCOMPARE(SplitWideChunks("", 17), QStringList({""}));
        QCOMPARE(SplitWideChunks(QStringLiteral("一二三四五"), 2), QStringList({"一二", "三四", "五"}));
        // a character outside the basic plane is never cut in half
        QCOMPARE(SplitWideChunks(QStringLiteral("a\U0001F600b"), 2), QStringList({QStringLiteral("a\U0001F600"), "b"}));
    }

    // The list holds {name}value pieces parted by {/}. A name ends at its first closing brace,
    // which is why "{a}x}y" gives the value "x}y".
    void fieldValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty list") << "Hi {姓名}" << "" << "Hi {姓名}";
        QTest::newRow("two fields") << "{姓名}: {工资}" << "{姓名}张三{/}{工资}5000" << "张三: 5000";
        QTest::newRow("every occurrence") << "{a}-{a}" << "{a}1" << "1-1";
        QTest::newRow("missing field stays") << "{a} {b}" << "{a}1" << "1 {b}";
        QTest::newRow("empty name skipped") << "{}x" << "{}y" << "{}x";
        QTest::newRow("value with braces") << "{a}" << "{a}x}y" << "x}y";
        // Pieces are applied in order to the whole text so far, earlier values included: "{a}"
        // becomes "<{b}>", then the second piece turns that into "<B>". Reordering the list can
        // change the result.
        QTest::newRow("value filled again by a later piece") << "{a}" << "{a}<{b}>{/}{b}B" << "<B>";
        QTest::newRow("line breaks before a field") << "{a}|{b}" << "{a}1{/}\r\n{b}2" << "1|2";
    }
    void fieldValues()
    {
        QFETCH(QString, text);
        QFETCH(QString, fields);
        QFETCH(QString, expected);
        QCOMPARE(ApplyFieldValues(text, fields), expected);
    }

    // A complete span goes together with its content, while a closing tag without an opening one
    // is removed alone and the text around it stays.
    void spanTags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << "plain" << "plain";
        QTest::newRow("one span") << "a<span style=\"x\">hidden</span>b" << "ab";
        QTest::newRow("repeated element") << "<span>x</span>1<span>x</span>2" << "12";
        QTest::newRow("two elements") << "<span>x</span>1<span>y</span>2" << "12";
        QTest::newRow("stray close") << "a</span>b" << "ab";
        QTest::newRow("close before open") << "a</span>b<span>c</span>d" << "abd";
        // The stray close goes, but an opening with no close after it is left as it stands, so the
        // text behind it is not lost.
        QTest::newRow("open without close after") << "x</span><span" << "x<span";
    }
    void spanTags()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(StripSpanTags(text), expected);
    }

    // The limit counts GBK bytes, one for an ASCII letter and two for a Chinese character. In
    // "a中b" a limit of 2 falls inside 中, so the whole character is dropped and only "a" is left.
    void leftBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii") << "abcdef" << 3 << "abc";
        QTest::newRow("lead byte at n") << "a中b" << 2 << "a";
        QTest::newRow("whole character") << "a中b" << 3 << "a中";
        QTest::newRow("all") << "a中b" << 10 << "a中b";
        QTest::newRow("zero") << "中" << 0 << "";
        QTest::newRow("chinese only, odd") << "消息内容" << 5 << "消息";
    }
    void leftBytes()
    {
        QFETCH(QString, text);
        QFETCH(int, n);
        QFETCH(QString, expected);
        const QString got = LeftBytes(text, n);
        QCOMPARE(got, expected);
        // Measures the result by encoding it again, so the bound is checked apart from the
        // expected text.
        QVERIFY(ToGbk(got).size() <= n);
    }

    // Accepted are digits with at most one point, which must have digits on both sides; signs and
    // blanks are refused.
    void numberText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("12.5") << "12.5" << true;
        QTest::newRow("100000") << "100000" << true;
        QTest::newRow("0") << "0" << true;
        QTest::newRow("10000.5 (four zeros)") << "10000.5" << true;
        // Five zeros count against a text only together with a point: 100000 passes above,
        // 100000.5 does not.
        QTest::newRow("100000.5 (five zeros)") << "100000.5" << false;
        QTest::newRow("1.2.3") << "1.2.3" << false;
        QTest::newRow(".5") << ".5" << false;
        QTest::newRow("5.") << "5." << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("corp id") << "ww1234567890abcdef" << false;
        QTest::newRow("minus") << "-5" << false;
        QTest::newRow("blank") << "1 2" << false;
    }
    void numberText()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(IsNumberText(text), expected);
    }

    // Text shorter than the width is filled to one past it, counted in bytes: "ab" at width 5 gets
    // four blanks and ends at six. Text at or beyond the width comes back unchanged and is not
    // cut.
    void padCaption()
    {
        QCOMPARE(PadCaption("ab", 5), QStringLiteral("ab    "));
        QCOMPARE(PadCaption("abcde", 5), QStringLiteral("abcde"));
        QCOMPARE(PadCaption("abcdefg", 5), QStringLiteral("abcdefg"));
        QCOMPARE(PadCaption("名称", 6), QStringLiteral("名称   "));   // four bytes, padded to seven
    }

    // ---------------------------------------------------------------- random values
    void randomInt()
    {
        // The bounds are passed larger first on purpose: either order must work, and both ends are
        // included. With seven possible values, 2000 even draws practically cannot miss 3 or 9.
        bool low = false, high = false;
        for (int i = 0; i < 2000; ++i) {
            const int v = RandomInt(9, 3);
            QVERIFY(v >= 3 && v <= 9);
            low |= v == 3;
            high |= v == 9;
        }
        QVERIFY(low && high);
        QCOMPARE(RandomInt(4, 4), 4);
    }

    void randomText_data()
    {
        QTest::addColumn<bool>("digits");
        QTest::addColumn<bool>("lower");
        QTest::addColumn<bool>("upper");
        QTest::addColumn<bool>("symbols");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("digits") << true << false << false << false << "^[0-9]+$";
        QTest::newRow("lower") << false << true << false << false << "^[a-z]+$";
        QTest::newRow("upper+digits") << true << false << true << false << "^[A-Z0-9]+$";
        // The escaped hyphen is a plain character here, so the 0 after it stands for itself and
        // does not close a range; the pattern accepts a zero among the symbols.
        QTest::newRow("symbols") << false << false << false << true
                                 << "^[~`!@#$%^&*()_+=\\-0\\[\\];'.,/{}:\"<>?|\\\\]+$";
        // With no group chosen the result falls back to letters and digits instead of being empty.
        QTest::newRow("none chosen") << false << false << false << false << "^[A-Za-z0-9]+$";
    }
    void randomText()
    {
        QFETCH(bool, digits);
        QFETCH(bool, lower);
        QFETCH(bool, upper);
        QFETCH(bool, symbols);
        QFETCH(QString, pattern);
        const QRegularExpression re(pattern);
        // Fifty texts of 40 characters give 2000 samples per row, so a character from a group that
        // was not chosen is unlikely to slip through.
        for (int i = 0; i < 50; ++i) {
            const QString t = RandomText(40, digits, lower, upper, symbols);
            QCOMPARE(t.size(), 40);
            QVERIFY2(re.match(t).hasMatch(), qPrintable(t));
        }
        QCOMPARE(RandomText(0, true, true, true, true), QString());
    }

    void randomTagsDifferWithinOneClockTick()
    {
        // A tag is "e" and three five-digit groups, each from 10000 to 99999; the digits form has
        // the same three groups and a last one from 10 to 99, 17 digits in all. No group starts
        // with 0, so the lengths are fixed.
        const QRegularExpression tag("^e[1-9][0-9]{4}[1-9][0-9]{4}[1-9][0-9]{4}$");
        const QRegularExpression digits("^[1-9][0-9]{4}[1-9][0-9]{4}[1-9][0-9]{4}[1-9][0-9]$");
        QSet<QString> tags, ids;
        for (int i = 0; i < 300; ++i) {
            const QString t = RandomTag();
            const QString d = RandomDigits();
            QVERIFY2(tag.match(t).hasMatch(), qPrintable(t));
            QVERIFY2(digits.match(d).hasMatch(), qPrintable(d));
            tags << t;
            ids << d;
        }
        // A set drops duplicates, so 300 entries after 300 rounds mean that no value came twice,
        // even though the loop is quick enough for many calls to see the same clock reading.
        QCOMPARE(tags.size(), 300);
        QCOMPARE(ids.size(), 300);
    }

    // ---------------------------------------------------------------- date and time
    void dateTimes()
    {
        const QDateTime dt = ParseDateTimeText("2020-01-01 00:00:00");
        // 1577836800 is midnight of that day in UTC, so the wall-clock text is counted as if it
        // were UTC, whatever zone the machine is in.
        QCOMPARE(UnixSeconds(dt), Q_INT64_C(1577836800));
        QCOMPARE(UnixToText(1577836800), QStringLiteral("2020-01-01 00:00:00"));
        // Zero stands for no time and gives empty text, not the first second of 1970.
        QCOMPARE(UnixToText(0), QString());
        QCOMPARE(ParseDateTimeText("2024-2-9 7:05:03"), QDateTime(QDate(2024, 2, 9), QTime(7, 5, 3)));
        QCOMPARE(ParseDateTimeText("2024-02-09"), QDateTime(QDate(2024, 2, 9), QTime(0, 0)));
        // Milliseconds are rounded to the nearest second, not cut off: 1.500 gives 2 and 1.499
        // gives 1.
        QCOMPARE(UnixSeconds(QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1, 500))), Q_INT64_C(2));
        QCOMPARE(UnixSeconds(QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1, 499))), Q_INT64_C(1));
        // The whole text must fit: a wrong separator, month 13, hour 25 or anything left over
        // after the time throws, as does empty text.
        for (const char* bad : {"", "2024/01/02 10:00:00", "2024-13-01 00:00:00", "2024-01-01 25:00:00", "yesterday",
                                "2024-01-01 10:00:00 extra"})
            QVERIFY_THROWS_EXCEPTION(Error, ParseDateTimeText(QString::fromLatin1(bad)));

        const QString ms = UnixNowText(true);
        // The clock is read again for the comparison below and UnixSeconds may round up, which is
        // why one second of difference is allowed there.
        const QString s = UnixNowText(false);
        QVERIFY2(QRegularExpression("^[0-9]{13}$").match(ms).hasMatch(), qPrintable(ms));
        QVERIFY2(QRegularExpression("^[0-9]{10}$").match(s).hasMatch(), qPrintable(s));
        // no zone conversion: the text of now is now's wall-clock time
        QVERIFY(qAbs(s.toLongLong() - UnixSeconds(QDateTime::currentDateTime())) <= 1);
    }

    // ---------------------------------------------------------------- other
    void excelErrorText()
    {
        // The source type named in the message picks the hint: Error points to a bad formula or
        // value, String to a numeric heading. Any other message gets just the line break.
        QCOMPARE(ExcelErrorText("Could not convert variant of type (Error) into type (Double)"),
                 QStringLiteral("Could not convert variant of type (Error) into type (Double)\r\n"
                                "原因：Excel文档内容中含有错误的计算公式或值 如 N/A、#DIV,请更正."));
        QCOMPARE(ExcelErrorText("Could not convert variant of type (String) into type (Double)"),
                 QStringLiteral("Could not convert variant of type (String) into type (Double)\r\n"
                                "原因：Excel文档内容中标题行不允许数值标题,请更正."));
        QCOMPARE(ExcelErrorText("other"), QStringLiteral("other\r\n"));
    }

    void filesAndSizes()
    {
        QTemporaryDir dir;
        // A failed QVERIFY in here leaves only the lambda, not the slot. The QFile closes when the
        // lambda ends, so the bytes are on disk before sizes are read.
        auto write = [&](const QString& name, int size) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(size, 'x'));
        };
        write("b.TXT", 3);
        write("a.txt", 0);
        write("README", 7);
        write(".hidden", 1);
        QVERIFY(QDir(dir.path()).mkdir("sub.txt"));
        // "*.*" also matches README, which has no dot, while the dot file and the directory
        // sub.txt are left out. The order ignores case; otherwise README would come first.
        QCOMPARE(ListFiles(dir.path(), "*.*"), QStringList({"a.txt", "b.TXT", "README"}));
        QCOMPARE(ListFiles(dir.path() + "/", "*.txt"), QStringList({"a.txt", "b.TXT"}));
        // A missing directory gives an empty list, not an error.
        QCOMPARE(ListFiles(dir.filePath("missing"), "*.*"), QStringList());
        QCOMPARE(FileSizeOf(dir.filePath("README")), Q_INT64_C(7));
        QCOMPARE(FileSizeOf(dir.filePath("a.txt")), Q_INT64_C(0));
        // -1 marks a path that is not a file, whether missing or a directory, and so keeps it
        // apart from an empty file's 0.
        QCOMPARE(FileSizeOf(dir.filePath("missing")), Q_INT64_C(-1));
        QCOMPARE(FileSizeOf(dir.filePath("sub.txt")), Q_INT64_C(-1));
    }

    void guidAndCodePages()
    {
        const QString g = NewGuidText();
        QVERIFY2(QRegularExpression("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$").match(g).hasMatch(),
                 qPrintable(g));
        QVERIFY(NewGuidText() != g);

        // In GBK 中 is d6d0, A is 41 and é is a8a6. The emoji has no GBK code; converting its two
        // UTF-16 halves one by one would give two question marks.
        const QByteArray utf8 = QStringLiteral("中A\U0001F600é").toUtf8();
        QCOMPARE(Utf8ToWide(utf8), QStringLiteral("中A\U0001F600é"));
        // a four-byte sequence is one character: one default character in GBK
        QCOMPARE(Utf8ToCodePage(utf8, 936), QByteArray::fromHex("d6d041") + "?" + QByteArray::fromHex("a8a6"));
        // 65001 is the Windows number for UTF-8, so the bytes come back unchanged.
        QCOMPARE(Utf8ToCodePage(utf8, 65001), utf8);
    }
};

QTEST_GUILESS_MAIN(TestStoreHelpers)
#include "tst_helpers.moc"
