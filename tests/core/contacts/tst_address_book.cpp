// The local address book: search (quotes and LIKE characters taken literally,
// group values with commas), paging texts, save rules, merge, passwords, and
// the CSV round trip with its encodings.
#include "TempDataDir.h"

#include "common/Error.h"
#include "contacts/AddressBook.h"
#include "contacts/Csv.h"
#include "codecs/Gbk.h"
#include "store/Database.h"
#include "store/Sql.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <xlsxwriter.h>

using namespace tulvex;
using tulvex::test::TempDataDir;

namespace {

// Builds an entry from the columns the tests care about. The phone number is stored in the column
// named EmailAddress, so tests that search, merge or import numbers use that name.
AddressEntry entry(const QString& name, const QString& mobile, const QString& company = {},
                   const QString& post = {})
{
    AddressEntry e;
    // Gives all 13 columns an empty string first, so those a test leaves out read as empty.
    e.values = QStringList(13);
    e.setValue("Name", name);
    e.setValue("EmailAddress", mobile);
    e.setValue("Company", company);
    e.setValue("Post", post);
    return e;
}

QStringList names(const QList<AddressEntry>& list)
{
    QStringList out;
    for (const AddressEntry& e : list)
        out << e.name();
    return out;
}

} // namespace

// All tests share one database, opened once in initTestCase(); init() puts the same five entries
// back before each test and each data row. Expected counts start from those five, and expected
// lists follow the order in which they were saved.
class TestAddressBook : public QObject {
    Q_OBJECT
    std::unique_ptr<TempDataDir> dir;

private slots:
    void initTestCase()
    {
        dir = std::make_unique<TempDataDir>();
        dir->openDatabase();
    }
    void init()
    {
        DeleteAllAddressEntries(LocalDb());
        // The table left by a merge with backup would otherwise still be there when a later test
        // checks that no backup was made.
        ExecSQL(LocalDb(), "drop table if exists AddressBook_tmp");
        // The sample covers the awkward cases: a company with a comma, a name with an apostrophe,
        // names with % and _, and an entry with neither number nor company.
        for (const AddressEntry& e :
             {entry("张三", "13900000001", "甲公司, 北京", "经理"), entry("O'Brien", "13800000002", "乙公司"),
              entry("李四", "13900000003", "甲公司"), entry("100%纯", "15000000004", "丙公司", "职员"),
              entry("王_五", "", "", "经理")})
            SaveAddressEntry(LocalDb(), e);
    }

    void search_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("more");
        QTest::addColumn<int>("group");
        QTest::addColumn<QStringList>("groupValues");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("all") << "" << false << 0 << QStringList{} << QStringList{"张三", "O'Brien", "李四", "100%纯", "王_五"};
        // Without moreColumns the keyword still looks at the number as well as the name: 139 finds
        // the two entries whose numbers begin with it.
        QTest::newRow("number prefix") << "139" << false << 0 << QStringList{} << QStringList{"张三", "李四"};
        QTest::newRow("a quote is a quote") << "O'" << false << 0 << QStringList{} << QStringList{"O'Brien"};
        QTest::newRow("percent is literal") << "100%" << false << 0 << QStringList{} << QStringList{"100%纯"};
        QTest::newRow("underscore is literal") << "王_" << false << 0 << QStringList{} << QStringList{"王_五"};
        // 甲 occurs only in company names, so the default scope finds nothing; the next row finds
        // both entries by searching more columns.
        QTest::newRow("name scope skips company") << "甲" << false << 0 << QStringList{} << QStringList{};
        QTest::newRow("more columns find company") << "甲" << true << 0 << QStringList{} << QStringList{"张三", "李四"};
        QTest::newRow("company with a comma, exactly") << "" << false << 1 << QStringList{"甲公司, 北京"}
                                                      << QStringList{"张三"};
        // Group values match whole: 甲公司 does not bring in 张三, whose company is 甲公司, 北京. The result
        // follows the order of saving, not that of the values.
        QTest::newRow("two companies") << "" << false << 1 << QStringList{"甲公司", "乙公司"}
                                       << QStringList{"O'Brien", "李四"};
        // Group and keyword must both match. 张三 is also 经理, but the name has no 王.
        QTest::newRow("post and keyword") << "王" << false << 4 << QStringList{"经理"} << QStringList{"王_五"};
        // A group without chosen values finds nothing, whereas group 0 applies no group filter at
        // all.
        QTest::newRow("no group value chosen") << "" << false << 1 << QStringList{} << QStringList{};
    }
    void search()
    {
        QFETCH(QString, keyword);
        QFETCH(bool, more);
        QFETCH(int, group);
        QFETCH(QStringList, groupValues);
        QFETCH(QStringList, found);
        AddressSearch s;
        s.keyword = keyword;
        s.moreColumns = more;
        // The data table carries the group as a plain int, so the enum needs no metatype
        // registration; it is turned back here.
        s.group = AddressGroup(group);
        s.groupValues = groupValues;
        QCOMPARE(names(SearchAddressBook(LocalDb(), s)), found);
    }

    void groupValuesAndPaging()
    {
        // The empty company of 王_五 is a value of its own and comes first. The others follow in
        // code point order, not by pinyin.
        QCOMPARE(AddressGroupValues(LocalDb(), AddressGroup::Company),
                 (QStringList{"", "丙公司", "乙公司", "甲公司", "甲公司, 北京"}));
        // A part page counts as a page: 120 records at 50 each make 3. An empty book still has one
        // page, so the page number never has to be 0.
        QCOMPARE(PageCountOf(120, 50), 3);
        QCOMPARE(PageCountOf(100, 50), 2);
        QCOMPARE(PageCountOf(0, 50), 1);
        QCOMPARE(PageTotalText(120, 1, 3), QString("共120记录1/3"));
    }

    void saveEditDelete()
    {
        // A name of blanks counts as empty, and the save throws instead of storing the entry.
        AddressEntry blank = entry("  ", "1");
        QVERIFY_THROWS_EXCEPTION(Error, SaveAddressEntry(LocalDb(), blank));
        AddressEntry e = entry("新人", "18600000000");
        // The first save inserts and returns the new id. Keeping it in the entry is what makes the
        // next save change that row instead of adding another.
        e.uniqid = SaveAddressEntry(LocalDb(), e);
        e.setValue("Tel", "010-1");
        QCOMPARE(SaveAddressEntry(LocalDb(), e), e.uniqid);
        QCOMPARE(LoadAddressEntry(LocalDb(), e.uniqid).value("Tel"), QString("010-1"));
        DeleteAddressEntries(LocalDb(), {e.uniqid});
        // Loading an id that is gone gives an entry with an empty name instead of an error.
        QCOMPARE(LoadAddressEntry(LocalDb(), e.uniqid).name(), QString());
    }

    // The first entry of each number stays; every entry without a number stays;
    // the backup is made only when asked for.
    void merge_data()
    {
        QTest::addColumn<bool>("backup");
        QTest::newRow("no backup") << false;
        QTest::newRow("backup") << true;
    }
    void merge()
    {
        QFETCH(bool, backup);
        // Two of these repeat numbers already in the book, one of them with blanks around it that
        // must not make it a different number. The third has no number, like 王_五, and the two must
        // not be taken for duplicates of each other.
        for (const AddressEntry& e : {entry("张三二", " 13900000001 "), entry("无号码", ""), entry("李四二", "13900000003")})
            SaveAddressEntry(LocalDb(), e);
        const MergeOutcome m = MergeDuplicateAddressEntries(LocalDb(), backup);
        // Five entries from init() and the three above make 8; taking away the two repeats leaves
        // the six names below.
        QCOMPARE(m.before, 8);
        QCOMPARE(m.removed, 2);
        QCOMPARE(names(SearchAddressBook(LocalDb(), {})), (QStringList{"张三", "O'Brien", "李四", "100%纯", "王_五", "无号码"}));
        // The backup is recognised by its table in SQLite's own catalogue; a count of 1 becomes
        // true.
        const bool copied = test::Scalar(LocalDb(), "select count(*) from sqlite_master where name='AddressBook_tmp'").toInt();
        QCOMPARE(copied, backup);
        // All 8 rows are in the backup, so the copy has to be made before the duplicates are
        // deleted.
        if (backup)
            QCOMPARE(test::Scalar(LocalDb(), "select count(*) from AddressBook_tmp").toInt(), 8);
    }

    void passwords()
    {
        PasswordRule rule;
        rule.length = 12;
        // With both letter cases off only digits remain, which the pattern below checks together
        // with the length of 12.
        rule.lower = rule.upper = false;
        const QList<AddressEntry> all = SearchAddressBook(LocalDb(), {});
        QCOMPARE(RenewPasswords(LocalDb(), {all.at(0).uniqid, all.at(1).uniqid}, rule), 2);
        const QString p0 = LoadAddressEntry(LocalDb(), all.at(0).uniqid).password();
        QVERIFY2(QRegularExpression("^[0-9]{12}$").match(p0).hasMatch(), qPrintable(p0));
        // The third entry was not in the id list and must still have no password.
        QVERIFY(LoadAddressEntry(LocalDb(), all.at(2).uniqid).password().isEmpty());
        // An empty id list means the whole book, not nobody, so a caller with an empty selection
        // would renew all passwords. ClearPasswords treats an empty list the same way below.
        QCOMPARE(RenewPasswords(LocalDb(), {}, PasswordRule{}), 5);
        QSet<QString> distinct;
        for (const AddressEntry& e : SearchAddressBook(LocalDb(), {}))
            distinct << e.password();
        // Five different values for five entries: a password is made for each entry, not once per
        // call.
        QCOMPARE(distinct.size(), 5);
        ClearPasswords(LocalDb(), {all.at(0).uniqid});
        QVERIFY(LoadAddressEntry(LocalDb(), all.at(0).uniqid).password().isEmpty());
        QVERIFY(!LoadAddressEntry(LocalDb(), all.at(1).uniqid).password().isEmpty());
        ClearPasswords(LocalDb(), {});
        QCOMPARE(test::Scalar(LocalDb(), "select count(*) from AddressBook where Password<>''").toInt(), 0);
    }

    void parseCsv_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("records");   // fields joined by "|", line number first
        QTest::newRow("plain, trailing break adds nothing") << "a,b\r\nc,d\r\n" << QStringList{"1:a|b", "2:c|d"};
        // A comma at the very end still opens one more field, so c, gives two fields, the second
        // empty.
        QTest::newRow("no trailing break") << "a,b\nc," << QStringList{"1:a|b", "2:c|"};
        QTest::newRow("quoted comma, quote, break") << "\"x,1\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\nz\r\n"
                                                    << QStringList{"1:x,1|say \"hi\"|two\r\nlines", "3:z"};
        // A blank line is kept as a record, so an import can report it by its line number.
        QTest::newRow("blank line in the middle") << "a\r\n\r\nb\r\n" << QStringList{"1:a", "2:", "3:b"};
        // Quotes around nothing still make a field, so x stays second.
        QTest::newRow("empty quoted field") << "\"\",x" << QStringList{"1:|x"};
    }
    void parseCsv()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, records);
        QStringList got;
        // Each record becomes its starting line, a colon and the fields joined by |, so one
        // comparison covers numbering and content.
        for (const CsvRecord& r : ParseCsv(text))
            got << QString::number(r.line) + ":" + r.fields.join('|');
        QCOMPARE(got, records);
    }

    void unclosedQuoteNamesItsLine()
    {
        try {
            ParseCsv("a\r\nb,\"open\r\nmore");
            QFAIL("no error");
        } catch (const Error& e) {
            QCOMPARE(e.text(), QString("第2行的引号没有结束."));
        }
    }

    void encodings_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");
        // The byte order mark decides the encoding and must not stay in the text, where it would
        // come before 名称 and fail the startsWith check below.
        QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF") + QString("名称").toUtf8() << int(TextEncoding::Utf8WithBom);
        QTest::newRow("utf-8") << QString("名称,手机").toUtf8() << int(TextEncoding::Utf8);
        // These bytes are not valid UTF-8, which is how they can be told apart from the row above
        // without a mark.
        QTest::newRow("code page 936") << ToGbk("名称,手机") << int(TextEncoding::Gbk);
    }
    void encodings()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        TextEncoding e{};
        const QString text = DecodeText(bytes, &e);
        QCOMPARE(int(e), encoding);
        QVERIFY(text.startsWith("名称"));
    }

    // Export, then import of the same file into an empty book gives the same
    // entries: commas, quotes, line breaks, Chinese and a character outside
    // code page 936 included; the encoding follows the content.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("odd");
        QTest::addColumn<int>("encoding");
        QTest::newRow("fits code page 936") << "中文,\"引号\"\r\n换行" << int(TextEncoding::Gbk);
        // Code page 936 has neither 𠀀 nor the emoji, so the export must switch to UTF-8, with a
        // mark that lets the file be recognised when read back.
        QTest::newRow("outside code page 936") << "李𠀀 😀" << int(TextEncoding::Utf8WithBom);
    }
    void roundTrip()
    {
        QFETCH(QString, odd);
        QFETCH(int, encoding);
        AddressEntry e = entry(odd, "13700000000", "公司,有逗号");
        e.setValue("Password", "secret");
        SaveAddressEntry(LocalDb(), e);
        const QStringList columns{"Name", "EmailAddress", "Company"};
        // Taken before the export, since the book is emptied later and the imported entries are
        // compared with this list.
        const QList<AddressEntry> before = SearchAddressBook(LocalDb(), {});
        const QString path = dir->path() + "/book.csv";
        ExportAddressBookCsv(LocalDb(), columns, path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        TextEncoding used{};
        const QString text = DecodeText(bytes, &used);
        QCOMPARE(int(used), encoding);
        // The entry does have a password, but the Password column is not among those exported.
        QVERIFY(!text.contains("secret"));   // passwords only when chosen
        QVERIFY(!text.contains('?'));

        DeleteAllAddressEntries(LocalDb());
        const QList<CsvRecord> records = ReadCsvFile(path);
        // The first record holds the captions shown to the user, not the column names:
        // EmailAddress is headed 手机号码.
        QCOMPARE(records.first().fields, (QStringList{"名称", "手机号码", "公司"}));
        // Each pair maps a field's position to a column. The caption record is skipped, so the six
        // entries are imported and not seven.
        const ImportOutcome r = ImportAddressRecords(LocalDb(), records, {{0, "Name"}, {1, "EmailAddress"}, {2, "Company"}});
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QCOMPARE(r.imported, before.size());
        const QList<AddressEntry> after = SearchAddressBook(LocalDb(), {});
        QCOMPARE(after.size(), before.size());
        // Entries are compared by position, which works because export, import and search all keep
        // the order of saving.
        for (int i = 0; i < after.size(); ++i)
            for (const QString& c : columns)
                QCOMPARE(after.at(i).value(c), before.at(i).value(c));
    }

    void passwordsExportedWhenChosen()
    {
        AddressEntry e = entry("有密码", "1");
        e.setValue("Password", "p@ss");
        SaveAddressEntry(LocalDb(), e);
        const QList<QStringList> rows = ExportAddressRows(LocalDb(), {"Name", "Password"});
        // The caption of Password is 随机密码. Naming the column is all it takes to export it in plain
        // text.
        QCOMPARE(rows.first(), (QStringList{"名称", "随机密码"}));
        QCOMPARE(rows.last(), (QStringList{"有密码", "p@ss"}));
    }

    // A line whose name is empty or that is too short stops the import with its
    // line number; the lines before it stay; a stop ends it early.
    void importFailures_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<int>("imported");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty name") << "姓名,电话\r\n甲,1\r\n,2\r\n乙,3\r\n" << 1 << "第3行的名称为空.";
        QTest::newRow("blank line") << "姓名,电话\r\n甲,1\r\n\r\n乙,3\r\n" << 1 << "第3行的字段不足2个.";
        QTest::newRow("all good") << "姓名,电话\r\n甲,1\r\n乙,3\r\n" << 2 << "";
    }
    void importFailures()
    {
        QFETCH(QString, csv);
        QFETCH(int, imported);
        QFETCH(QString, error);
        DeleteAllAddressEntries(LocalDb());
        const ImportOutcome r = ImportAddressRecords(LocalDb(), ParseCsv(csv), {{0, "Name"}, {1, "EmailAddress"}});
        QCOMPARE(r.error, error);
        QCOMPARE(r.imported, imported);
        // The count in the table equals the reported one even after an error, so what was imported
        // before the bad line is not rolled back.
        QCOMPARE(test::Scalar(LocalDb(), "select count(*) from AddressBook").toInt(), imported);
        QVERIFY(ImportResultText(r).contains(QString::number(imported)));
    }

    // A workbook is read by its content whatever its name, a text file as CSV
    // whatever its name; the sheet's rows become records as wide as the widest
    // row, rows without a value are left out, numbers read as the sheet shows them.
    void importFileKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("workbook") << "xlsx" << "通讯簿.xlsx";
        QTest::newRow("workbook named .csv") << "xlsx" << "通讯簿.csv";
        QTest::newRow("text named .xlsx") << "csv" << "通讯簿.xlsx";
    }
    void importFileKinds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        // A folder of its own for the import file; it hides the member of the same name, which
        // holds the database.
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (kind == QLatin1String("xlsx")) {
            lxw_workbook* wb = workbook_new(path.toUtf8().constData());
            lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
            worksheet_write_string(ws, 0, 0, "姓名", nullptr);
            worksheet_write_string(ws, 0, 1, "电话号码", nullptr);
            worksheet_write_string(ws, 1, 0, "王五", nullptr);
            // Stored as a number, as spreadsheets often do with phone numbers. It must come back
            // as 13912345678, without a decimal part or exponent.
            worksheet_write_number(ws, 1, 1, 13912345678.0, nullptr);
            worksheet_write_string(ws, 3, 0, "赵六, \"有逗号\"", nullptr);   // row 3 stays empty
            worksheet_write_string(ws, 4, 0, "李𠀀", nullptr);
            // This cell in the third column makes the sheet three fields wide, so shorter rows are
            // filled up with empty fields.
            worksheet_write_string(ws, 4, 2, "备注", nullptr);
            // libxlsxwriter writes the file only on closing and frees the workbook then, so this
            // must come before the import and wb must not be used afterwards.
            QCOMPARE(workbook_close(wb), LXW_NO_ERROR);
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("姓名,电话号码\r\n王五,13912345678\r\n");
        }
        const QList<CsvRecord> records = ReadImportFile(path);
        QStringList got;
        for (const CsvRecord& r : records)
            got << QString::number(r.line) + QLatin1Char(':') + r.fields.join(QLatin1Char('|'));
        // Line numbers are sheet rows counted from 1. The empty row is left out but still counted,
        // so the numbers go from 2 to 4. A trailing | is an empty third field.
        if (kind == QLatin1String("xlsx"))
            QCOMPARE(got, (QStringList{"1:姓名|电话号码|", "2:王五|13912345678|", "4:赵六, \"有逗号\"||", "5:李𠀀||备注"}));
        else
            QCOMPARE(got, (QStringList{"1:姓名|电话号码", "2:王五|13912345678"}));

        DeleteAllAddressEntries(LocalDb());
        const ImportOutcome r = ImportAddressRecords(LocalDb(), records, {{0, "Name"}, {1, "EmailAddress"}});
        QCOMPARE(r.error, QString());
        // The heading is not imported: four workbook records give three entries, two text records
        // give one.
        QCOMPARE(r.imported, kind == QLatin1String("xlsx") ? 3 : 1);
        QCOMPARE(test::Scalar(LocalDb(), "select EmailAddress from AddressBook where Name='王五'").toString(),
                 QStringLiteral("13912345678"));
    }

    void importStops()
    {
        DeleteAllAddressEntries(LocalDb());
        std::atomic_bool stop{false};
        // The callback gets the number imported so far and sets the flag at 2. The import looks at
        // the flag before going on, so a and b are stored and c is not.
        const ImportOutcome r = ImportAddressRecords(LocalDb(), ParseCsv("n\r\na\r\nb\r\nc\r\n"), {{0, "Name"}}, &stop,
                                                     [&](int n) { stop = n == 2; });
        QVERIFY(r.stopped);
        QCOMPARE(r.imported, 2);
        // A stopped import is worded like a finished one; only the stopped flag tells them apart.
        QCOMPARE(ImportResultText(r), QString("导入完成,共成功导入2 条记录，请确认."));
    }
};

QTEST_GUILESS_MAIN(TestAddressBook)
#include "tst_address_book.moc"
