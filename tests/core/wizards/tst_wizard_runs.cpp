// The wizards' runs on a real database: what each writes as recipients and
// extra content, and that a cancelled run writes nothing.
#include "WizardFixtures.h"

#include "common/Error.h"
#include "compose/Recipients.h"
#include "MemberTreeFixture.h"
#include "wizards/Runs.h"

#include <QFile>
#include <QTest>

using namespace tulvex;
using namespace tulvex::wizards;

namespace {

using test::SheetOf;
constexpr qint64 Scheme = test::SchemeList::Scheme;
using Rows = QList<std::pair<QString, QString>>;

} // namespace

// Qt Test runs the private slots, and a slot with a _data partner runs once per row of that table.
// Tests that need recipients make their own SchemeList, which starts empty, so they share only the
// constant pay_ sheet.
class TestWizardRuns : public QObject {
    Q_OBJECT

    const sheets::Sheet pay_ = SheetOf({{"姓名", "工资", "奖金"},
                                        {"张三", "100", "0"},
                                        {"李四", "200", "5"},
                                        {"张三", "300", "7"},
                                        {"", "999", "9"},
                                        {"王五", "400", "1"}});

private slots:
    // The column compare holds a Compare value as an int: 0 asks for equality, 1 for containment.
    // In pay_ the key of sheet row 5 is empty, so 王五 in row 6 is never reached and gets neither
    // extra content nor a place on the list.
    void content_data()
    {
        QTest::addColumn<int>("compare");
        QTest::addColumn<bool>("append");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<Rows>("stored");
        // 张三 and 李四 are on the list before the run, 张三 with extra content "旧;"
        QTest::newRow("replace: both rows of one recipient, in sheet order; the scan ends at the empty key")
            << 0 << false << QStringList{"张三", "李四", "王五"}
            << Rows{{"张三", "工资:100;奖金:0;工资:300;奖金:7;"}, {"李四", "工资:200;奖金:5;"}};
        // 李四 matches a row of the sheet but is not among the targets, so his extra content stays
        // empty.
        QTest::newRow("append after the old extra content")
            << 0 << true << QStringList{"张三"}
            << Rows{{"张三", "旧;工资:100;奖金:0;工资:300;奖金:7;"}, {"李四", ""}};
        // A row matches when its key cell contains the target, not the other way round: "李四"
        // contains "李", while "张三" does not contain "张三丰". The new recipient is stored as "李",
        // without the department mark.
        QTest::newRow("a member missing from the list is added")
            << 1 << false << QStringList{"${DEPT}李", "张三丰"}
            << Rows{{"张三", "旧;"}, {"李四", ""}, {"李", "工资:200;奖金:5;"}};
        // Replacing applies only to targets with a matching row. 赵六 has none, so he is not added
        // either.
        QTest::newRow("no matching row keeps the extra content")
            << 0 << false << QStringList{"赵六"} << Rows{{"张三", "旧;"}, {"李四", ""}};
    }
    void content()
    {
        QFETCH(int, compare);
        QFETCH(bool, append);
        QFETCH(QStringList, targets);
        QFETCH(Rows, stored);
        test::SchemeList list;
        list.add("张三\t", "旧;");
        list.add("李四\t");
        const QSqlDatabase& db = list.db;
        QList<Target> matched;
        // Upper-casing comes before the mark is removed, which works because "${DEPT}" is already
        // in capitals and toUpper leaves it as it is. The third value keeps the mark.
        for (const QString& t : targets)
            matched.append({WithoutDeptMark(t), WithoutDeptMark(t.toUpper()), t});
        ContentSettings s;
        s.compare = Compare(compare);
        s.append = append;
        // Dropping the first column keeps the name itself out of the text, so a row gives
        // "工资:100;奖金:0;" and no "姓名:" part.
        s.columns = ReadColumns(pay_).mid(1);
        const RunResult r = RunContent(db, Scheme, pay_, matched, s, {});
        QVERIFY(!r.cancelled);
        QCOMPARE(list.stored(), stored);
    }

    // "等于" gives every row of a key in sheet order, however many rows share it
    // and however they interleave with other keys' rows.
    void contentRowsOfOneKeyInSheetOrder()
    {
        // 甲 stands in sheet rows 2, 4, 5 and 7 and 乙 in rows 3 and 6, so their values must come
        // out as 1, 3, 4, 6 and 2, 5. 丙 has a row but no target, and its 7 must appear nowhere.
        const sheets::Sheet sheet = SheetOf({{"名", "值"}, {"甲", "1"}, {"乙", "2"}, {"甲", "3"}, {"甲", "4"},
                                             {"乙", "5"}, {"甲", "6"}, {"丙", "7"}});
        test::SchemeList list;
        ContentSettings s;
        s.columns = ReadColumns(sheet).mid(1);
        const RunResult r = RunContent(list.db, Scheme, sheet, {{"甲", "甲", "甲"}, {"乙", "乙", "乙"}}, s, {});
        // The result counts recipients, not sheet rows: six rows match, yet two recipients are
        // written. Both also count as added because the list was empty.
        QCOMPARE(r.written, 2);
        QCOMPARE(r.added, 2);
        QCOMPARE(list.stored(), (Rows{{"甲", "值:1;值:3;值:4;值:6;"}, {"乙", "值:2;值:5;"}}));
    }

    void listTargetsAndMembers()
    {
        test::SchemeList list;
        const qint64 a = list.add(" 张三 \t");
        list.add("李四\t");
        const QSqlDatabase& db = list.db;
        // Of the two recipients only the one whose id is passed comes back, with the blanks around
        // its name trimmed.
        const QList<Target> t = ListTargets(db, Scheme, {a});
        QCOMPARE(t.size(), 1);
        QCOMPARE(t[0].name, QStringLiteral("张三"));
        QCOMPARE(t[0].key, QStringLiteral("张三"));
        // The id alone is not enough: the same id under another scheme finds nothing.
        QVERIFY(ListTargets(db, Scheme + 1, {a}).isEmpty());
    }

    // Every read of a sheet stops at an error cell, with the cell named and the
    // reason ExcelErrorText gives; a run that stops writes nothing.
    void errorCellsStopTheWizards_data()
    {
        // Rows and columns count from 1 with the titles as row 1, so row 3, column 2 is the cell
        // B3.
        QTest::addColumn<QString>("read");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("reference");
        QTest::newRow("column titles") << "columns" << 1 << 2 << "B1";
        // Besides the titles, ReadColumns reads the first data row for its samples, so an error in
        // row 2 stops it as well.
        QTest::newRow("column samples") << "columns" << 2 << 3 << "C2";
        QTest::newRow("custom-style titles") << "titles" << 1 << 3 << "C1";
        // Row 3 belongs to 李四, who is no target of the run. His key must still be read to be
        // compared, so the error stops the run there.
        QTest::newRow("content: a key cell") << "content" << 3 << 1 << "A3";
        // Row 2 has already matched 张三 when the error in his second row is met. His old "旧;" must
        // survive, so nothing may be stored before the sheet has been read through.
        QTest::newRow("content: a cell of a matching row") << "content" << 4 << 2 << "B4";
        QTest::newRow("payslips: a chosen column") << "payslips" << 3 << 3 << "C3";
        QTest::newRow("payslips: the name check") << "names" << 3 << 2 << "B3";
        QTest::newRow("custom-style field lists") << "fields" << 4 << 3 << "C4";
    }
    void errorCellsStopTheWizards()
    {
        QFETCH(QString, read);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, reference);
        const sheets::Sheet sheet = test::SheetWithError(
            {{"姓名", "工资", "奖金"}, {"张三", "100", "0"}, {"李四", "200", "5"}, {"张三", "300", "7"}}, row, column,
            QStringLiteral("#DIV/0!"));
        test::SchemeList list;
        list.add("张三\t", "旧;");
        const Rows before = list.stored();
        QList<Column> columns;
        // These columns are built by hand, so ReadColumns, which can itself stop at an error cell,
        // takes no part in the other branches.
        for (int c = 1; c <= 3; ++c)
            columns.append({c, QStringLiteral("T%1").arg(c), {}, {}, {}});
        try {
            if (read == "columns") {
                ReadColumns(sheet);
            } else if (read == "titles") {
                ReadCustomTitles(sheet);
            } else if (read == "content") {
                ContentSettings s;
                s.columns = columns;
                RunContent(list.db, Scheme, sheet, {{"张三", "张三", "张三"}}, s, {});
            } else if (read == "payslips") {
                Payslips(sheet, 1, columns, {});
            } else if (read == "names") {
                WrongNameRows(sheet, 2);
            } else {
                FieldLists(sheet, 1, columns, {});
            }
            QFAIL("the error cell was read as a value");
        } catch (const Error& e) {
            // The reference is checked together with the words after it, so an error reported for
            // a different cell fails the test.
            QVERIFY2(e.text().contains(reference + QStringLiteral(" holds the error value #DIV/0!")), qPrintable(e.text()));
            QVERIFY2(e.text().endsWith(QStringLiteral("\r\n原因：Excel文档内容中含有错误的计算公式或值 如 N/A、#DIV,请更正.")),
                     qPrintable(e.text()));
        }
        QCOMPARE(list.stored(), before);
    }

    // The member tree as the wizards' source: every node but a first
    // department, departments marked "${DEPT}", chosen by the restriction.
    void memberTargets_data()
    {
        // The restriction is a Restriction value as an int: 0 for members, 1 for departments, 2
        // for both. 公司 is the first department of the sample tree and is missing even from the
        // last row.
        QTest::addColumn<int>("restriction");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("members") << 0 << QStringList{"张三", "li Si", "王五"} << QStringList{"张三", "LI SI", "王五"};
        QTest::newRow("departments") << 1 << QStringList{"销售部"} << QStringList{"销售部"};
        QTest::newRow("all") << 2 << QStringList{"销售部", "张三", "li Si", "王五"}
                             << QStringList{"销售部", "张三", "LI SI", "王五"};
    }
    void memberTargets()
    {
        QFETCH(int, restriction);
        QFETCH(QStringList, names);
        QFETCH(QStringList, keys);
        test::SchemeList list;
        const auto tree = test::SampleMemberTree();
        const QList<Target> targets = MemberTargets(list.db, tree.get(), Restriction(restriction));
        QStringList gotNames, gotKeys;
        // The name keeps its case and loses the blanks around it, while the key is upper-cased
        // too: "li Si" gives the key "LI SI". A department's name and key come without its mark.
        for (const Target& t : targets) {
            gotNames << t.name;
            gotKeys << t.key;
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotKeys, keys);
        // an empty tree gives no targets, and the table holds nothing of the tree before
        QVERIFY(MemberTargets(list.db, nullptr, Restriction(restriction)).isEmpty());
    }

    // A cancelled run leaves the list and the extra content as they were.
    void cancelledRunsWriteNothing_data()
    {
        QTest::addColumn<QString>("run");
        QTest::newRow("content") << "content";
        QTest::newRow("payslips") << "payslips";
        QTest::newRow("attachments") << "attachments";
    }
    void cancelledRunsWriteNothing()
    {
        QFETCH(QString, run);
        test::SchemeList list;
        list.add("张三\t", "旧;");
        list.add("李四\t");
        const QSqlDatabase& db = list.db;
        const Rows before = list.stored();
        // The report holds only a pointer to this flag, and the progress callback refers to it and
        // to calls, so all of them must outlive the run.
        std::atomic<bool> cancel = false;
        RunReport report;
        report.cancel = &cancel;
        int calls = 0;
        // cancelled while the second recipient or file is worked on
        report.progress = [&](int) {
            if (++calls == 2)
                cancel = true;
        };
        // Both targets are on the list already. By the second progress call 张三 has had his turn,
        // so a run that stored each recipient at once would show up as a change to his "旧;".
        const QList<Target> targets = {{"张三", "张三", "张三"}, {"李四", "李四", "李四"}};
        RunResult r;
        if (run == "content") {
            ContentSettings s;
            s.columns = ReadColumns(pay_);
            r = RunContent(db, Scheme, pay_, targets, s, report);
        } else if (run == "payslips") {
            r = RunPayslips(db, Scheme, Payslips(pay_, 1, ReadColumns(pay_), {}), report);
        } else {
            r = RunAttachments(db, Scheme, targets, {{"/p/张三.jpg", "张三.jpg", 1}, {"/p/李四.jpg", "李四.jpg", 1}},
                               {}, report);
        }
        QVERIFY(r.cancelled);
        QCOMPARE(list.stored(), before);
    }

    // Unlike the content run, payslips never merge rows or reuse a recipient. 张三 is on the list
    // and has two rows, so he ends up there three times, his old entry still without extra
    // content.
    void payslips()
    {
        test::SchemeList list;
        list.add("张三\t");
        const QSqlDatabase& db = list.db;
        TextStyle style;
        // The separator is written as a mark and comes out in the text as a line break, "\r\n",
        // after each column.
        style.separator = "<换行>";
        const QList<Payslip> p = Payslips(pay_, 1, ReadColumns(pay_).mid(1), style);
        QCOMPARE(p.size(), 3);   // row 5 has no column 1: the data end there
        QCOMPARE(p[0].row, 2);
        QCOMPARE(p[0].text, QStringLiteral("工资:100\r\n奖金:0\r\n"));
        const RunResult r = RunPayslips(db, Scheme, p, {});
        QCOMPARE(r.added, 3);
        QCOMPARE(list.stored(), (Rows{{"张三", ""}, {"张三", p[0].text}, {"李四", p[1].text}, {"张三", p[2].text}}));
        // the new rows carry the name as their number
        QCOMPARE(test::Scalar(db, "select PhoneNumber from SendSMS where Name='李四'").toString(), QStringLiteral("李四"));
        // the data-import mode of public data has no name column: the names are empty
        for (const Payslip& s : Payslips(pay_, 0, ReadColumns(pay_), {}))
            QCOMPARE(s.name, QString());
    }

    void nameCheck()
    {
        // Rows 3 and 4 have a blank or empty name and are reported. Row 6 is empty in both columns
        // and ends the check, so the missing name in row 7 is not.
        const sheets::Sheet s = SheetOf({{"工号", "姓名"}, {"1", "甲"}, {"2", " "}, {"3", ""}, {"4", "丁"}, {"", ""}, {"6", ""}});
        QCOMPARE(WrongNameRows(s, 2), (QStringList{"第 3 行", "第 4 行"}));
        QCOMPARE(WrongNameRows(s, 1), QStringList());
        QList<QStringList> many = {{"工号", "姓名"}};
        for (int i = 0; i < 15; ++i)
            many.append({QString::number(i), ""});
        // Fifteen rows lack a name, but the list of wrong rows stops at ten.
        QCOMPARE(WrongNameRows(SheetOf(many), 2).size(), 10);
    }

    void fieldLists()
    {
        // Braces inside titles and values turn into full-width ones, so they cannot be taken for
        // the "{title}" and "{/}" marks around them. The empty name in row 4 ends the data before
        // 王五.
        const sheets::Sheet s = SheetOf({{" 姓名 ", "第1列.金额", "备{注}"}, {"张三", "12", "a{/}b"}, {"李四", "12.5", ""},
                                         {"", "1", "x"}, {"王五", "2", "y"}});
        const CustomTitles titles = ReadCustomTitles(s);
        QCOMPARE(titles.columns.size(), 3);
        QCOMPARE(titles.duplicate, QString());
        QCOMPARE(titles.columns[0].title, QStringLiteral("姓名"));
        // Only the leading column mark is removed, so a title that itself begins with "第1列." stays
        // whole.
        QCOMPARE(PlaceholderName("第2列." + titles.columns[1].title), QStringLiteral("第1列.金额"));
        // With two decimals asked for, 12.5 becomes "12.50" while the whole number 12 stays "12".
        // An empty cell still gives its title, followed directly by "{/}".
        const QList<Payslip> lists = FieldLists(s, 1, titles.columns, {true, 2});
        QCOMPARE(lists.size(), 2);
        QCOMPARE(lists[0].name, QStringLiteral("张三"));
        QCOMPARE(lists[0].text, QStringLiteral("{姓名}张三{/}{第1列.金额}12{/}{备｛注｝}a｛/｝b{/}"));
        QCOMPARE(lists[1].text, QStringLiteral("{姓名}李四{/}{第1列.金额}12.50{/}{备｛注｝}{/}"));
        QCOMPARE(ReadCustomTitles(SheetOf({{"a", "b", "a"}})).duplicate, QStringLiteral("a"));
        // A blank title ends the columns, so "c" behind it is not read.
        QCOMPARE(ReadCustomTitles(SheetOf({{"a", " ", "c"}})).columns.size(), 1);
    }

    void attachments_data()
    {
        // Files are matched by their name without the extension: "张三-2024" contains 张三 but does
        // not equal it. The mode is 1 to append and 0 to replace, and files are taken in the order
        // given.
        QTest::addColumn<int>("compare");
        QTest::addColumn<int>("mode");
        QTest::addColumn<Rows>("stored");
        QTest::newRow("equal: each to its own")
            << 0 << 1 << Rows{{"张三", "<image>/p/张三.jpg</image>"}, {"李四", "<image>/p/李四.png</image>"}};
        QTest::newRow("contains, append: both, a line apart")
            << 1 << 1
            << Rows{{"张三", "<image>/p/张三.jpg</image>\r\n<image>/p/张三-2024.jpg</image>"},
                    {"李四", "<image>/p/李四.png</image>"}};
        QTest::newRow("contains, replace: the last stays")
            << 1 << 0 << Rows{{"张三", "<image>/p/张三-2024.jpg</image>"}, {"李四", "<image>/p/李四.png</image>"}};
    }
    void attachments()
    {
        QFETCH(int, compare);
        QFETCH(int, mode);
        QFETCH(Rows, stored);
        test::SchemeList list;
        const QSqlDatabase& db = list.db;
        const QList<Attachment> files = {{"/p/张三.jpg", "张三.jpg", 1},
                                         {"/p/李四.png", "李四.png", 1},
                                         {"/p/张三-2024.jpg", "张三-2024.jpg", 1},
                                         {"/p/<image>/王五.jpg", "王五.jpg", 1}};
        const QList<Target> targets = {{"张三", "张三", "张三"}, {"李四", "李四", "李四"}, {"王五", "王五", "王五"}};
        const RunResult r =
            RunAttachments(db, Scheme, targets, files, {Compare(compare), true, AttachMode(mode)}, {});
        QVERIFY(!r.cancelled);
        QCOMPARE(list.stored(), stored);   // the recipients were added; 王五's file name holds a marker
    }

    void filesAndSizes_data()
    {
        // The unit is chosen from the byte count before rounding: 1048575 bytes are still below a
        // megabyte, and 1023.999 rounds to "1024.00KB". There is no unit above MB.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(512) << "0.50KB";
        QTest::newRow("kilobytes") << qint64(1536) << "1.50KB";
        QTest::newRow("just below a megabyte") << qint64(1048575) << "1024.00KB";
        QTest::newRow("a megabyte") << qint64(1048576) << "1.00MB";
        // The first factor must be a qint64, since 5 * 1024 * 1048576 does not fit in an int.
        QTest::newRow("large") << qint64(5) * 1024 * 1048576 << "5120.00MB";
    }
    void filesAndSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(SizeText(bytes), text);
    }

    void folderFiles()
    {
        test::TempDataDir dir;
        dir.writeFile("pics/张三.jpg", "abc");
        dir.writeFile("pics/README", "x");
        dir.writeFile("pics/sub/李四.jpg", "x");
        const QList<Attachment> files = FolderAttachments(dir.filePath("pics"));
        // The file in the subfolder is not listed, and the one without an extension is.
        QCOMPARE(files.size(), 2);
        QCOMPARE(files[0].name, QStringLiteral("README"));
        QCOMPARE(BaseNameOf(files[0].name), QStringLiteral("README"));
        QCOMPARE(files[1].path, QDir::toNativeSeparators(dir.filePath("pics/张三.jpg")));
        QCOMPARE(files[1].size, qint64(3));
        // Only the last extension is cut off, and a leading dot does not start one, so ".hidden"
        // does not become an empty name.
        QCOMPARE(BaseNameOf("a.b.jpg"), QStringLiteral("a.b"));
        QCOMPARE(BaseNameOf(".hidden"), QStringLiteral(".hidden"));
    }

    void deletingPendingRecipientsDeletesTheirExtraContent()
    {
        test::SchemeList list;
        const QSqlDatabase& db = list.db;
        const qint64 pending = list.add("甲\t", "x");
        const qint64 sent = list.add("乙\t", "y");
        SetStatus(db, {sent}, StatusSent);
        DeletePendingRecipients(db, Scheme);
        QCOMPARE(test::Scalar(db, "select count(*) from SendSMS where uSendProject=?", {Scheme}).toInt(), 1);
        // Extra content sits in a table of its own under the recipient's id, so it is counted
        // there by that id, the recipient's own row being gone.
        QCOMPARE(test::Scalar(db, "select count(*) from SendSMS_Content_Excel where uSendSMS=?", {pending}).toInt(), 0);
        QCOMPARE(ExtraOf(db, sent), QStringLiteral("y"));
    }

    // The keyword is appended only when the text does not hold it yet, wherever it stands, so it
    // never appears twice.
    void extraKeyword()
    {
        QCOMPARE(WithExtraKeyword("你好"), QStringLiteral("你好{附加消息内容}"));
        QCOMPARE(WithExtraKeyword("{附加消息内容}你好"), QStringLiteral("{附加消息内容}你好"));
    }
};

// The guiless main sets up a QCoreApplication, so the tests need no display. The moc file is
// included because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestWizardRuns)
#include "tst_wizard_runs.moc"
