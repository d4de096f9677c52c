// The local address book window, its editor and the CSV import/export wizard,
// used as a person does, from the main window's "本地通讯簿".
#include "UiHarness.h"

#include "contacts/AddressBook.h"
#include "store/Database.h"
#include "store/Sql.h"
#include "compose/Recipients.h"
#include "compose/Schemes.h"
#include "compose/SmsConfig.h"
#include "ui/compose/Choosers.h"
#include "ui/compose/SendSMS.h"
#include "ui/contacts/AddressBook.h"
#include "ui/contacts/AddressbookGuide.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <xlsxwriter.h>

using namespace tulvex;
using tulvex::test::MainWindowHarness;
using tulvex::test::Scalar;

namespace {

// Seeds 121 contacts that the tests count on by exact number and position: 人000 to 人119, then
// O'Neil. Changing a row here shifts the page totals, the search counts and the merge result
// below.
void people(QSqlDatabase db)
{
    // Even numbers belong to 乙公司 and odd ones to "甲公司, 北京", 60 each. For i = 7 the row is 人007
    // with 13900000007. The zero padding keeps text order equal to insertion order. Among these
    // rows a password is given to 人000 alone.
    for (int i = 0; i < 120; ++i)
        ExecSQL(db, "insert into AddressBook(Name,EmailAddress,Company,Password) values (?,?,?,?)",
                {QStringLiteral("人%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')),
                 i % 2 ? QStringLiteral("甲公司, 北京") : QStringLiteral("乙公司"), i == 0 ? QStringLiteral("s3cret") : QString()});
    // The doubled quote is SQL escaping, so the stored name is O'Neil. It makes a search for O'
    // prove that a quote in the keyword does not break the query.
    ExecSQL(db, "insert into AddressBook(Name,EmailAddress) values ('O''Neil','13800000000')");
}

struct Fixture {
    MainWindowHarness h;
    ui::TfrmAddressBook* w = nullptr;

    Fixture() : h(people)
    {
        w = ui::InstallAddressBookWindow(h.window(), h.prompter);
        // A disabled item is only logged and construction goes on, so the failure shows up in a
        // later check of the test, with this warning printed before it.
        if (!h.trigger(QStringLiteral("B1")))
            qWarning("address book item disabled");
    }
    // The default argument is evaluated where the call is written, so a lookup made directly in a
    // test passes on that test's line. Lookups that go through list() carry the position inside
    // list() instead.
    template <typename T>
    T* find(const char* name, std::source_location where = std::source_location::current()) const
    {
        return test::find<T>(w, QLatin1String(name), where);
    }
    QTreeWidget* list() const { return find<QTreeWidget>("_ListView"); }
    // Reads column 0 of the rows now in the list, in display order. With paging that is the
    // current page and not the whole search result.
    QStringList names() const
    {
        QStringList out;
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            out << list()->topLevelItem(i)->text(0);
        return out;
    }
    // Replaces the selection with the rows of this exact name. A name that is not on the current
    // page selects nothing and reports nothing, so tests search first unless the contact is known
    // to be on the first page.
    void select(const QString& name) const
    {
        list()->clearSelection();
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            if (list()->topLevelItem(i)->text(0) == name)
                list()->topLevelItem(i)->setSelected(true);
    }
    // Gives null for an item that is missing, disabled or hidden, so one QVERIFY on the result
    // checks all three before the item is triggered.
    QAction* menuAction(const char* name) const
    {
        auto* a = w->findChild<QAction*>(QLatin1String(name));
        return a && a->isEnabled() && a->isVisible() ? a : nullptr;
    }
};

} // namespace

// Every test builds its own Fixture and expects the untouched seed, so no test may rely on rows
// that another one added or deleted.
class TestAddressBookWindow : public QObject {
    Q_OBJECT

private slots:
    // With 50 rows a page, 121 contacts make three pages of 50, 50 and 21, which is where the 1/3
    // in the caption comes from.
    void opensFromTheToolbarWithPages()
    {
        Fixture f;
        QVERIFY(f.w->isVisible());
        QVERIFY(!f.find<QWidget>("_StatusBar")->isVisible());
        // This panel belongs to picking recipients. It stays hidden when the book is opened from
        // the main window and is visible when the composer opens it.
        QVERIFY(!f.find<QWidget>("_PanelOK")->isVisible());
        auto* size = f.find<QSpinBox>("_Pagecount");
        size->setValue(50);
        // Return runs the search with an empty keyword, which reloads the list with the page size
        // set just before.
        QTest::keyClick(f.find<QLineEdit>("_Find"), Qt::Key_Return);
        QCOMPARE(f.find<QLabel>("_TotalCaption")->text(), QStringLiteral("共121记录1/3"));
        QCOMPARE(f.list()->topLevelItemCount(), 50);
        CLICK_AS_PERSON(f.find<QPushButton>("_Next"));
        // Page one holds 人000 to 人049, so page two has to begin at 人050.
        QCOMPARE(f.names().first(), QStringLiteral("人050"));
        QCOMPARE(f.find<QLabel>("_TotalCaption")->text(), QStringLiteral("共121记录2/3"));
        // Despite its name this button goes back one page: from page 2 to page 1, where the second
        // click changes nothing.
        CLICK_AS_PERSON(f.find<QPushButton>("_Last"));
        CLICK_AS_PERSON(f.find<QPushButton>("_Last"));   // on page 1: stays
        QCOMPARE(f.names().first(), QStringLiteral("人000"));
        // the password is masked until asked for
        QCOMPARE(f.list()->topLevelItem(0)->text(12), QStringLiteral("******"));
        // Ticking the box has to redraw the rows already loaded, as no new search is run before
        // the next check. It works on 人000 because that row is on page one and has a password.
        CLICK_AS_PERSON(f.find<QCheckBox>("_ShowPasswords"));
        QCOMPARE(f.list()->topLevelItem(0)->text(12), QStringLiteral("s3cret"));
        MainWindowHarness::shot(f.w, QStringLiteral("address_book"));
    }

    void searchAndGroups_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("more");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");
        QTest::newRow("quote") << "O'" << false << "" << "" << 1 << "O'Neil";
        // Ten digits of an eleven digit number match 13900000010 to 13900000019, which are 人010 to
        // 人019. The number of 人001 differs in the tenth digit and stays out.
        QTest::newRow("number") << "1390000001" << false << "" << "" << 10 << "人010";
        // The company is not among the columns searched by default, so the same keyword that finds
        // 60 people in the next row finds none here.
        QTest::newRow("company needs more columns") << "乙" << false << "" << "" << 0 << "";
        QTest::newRow("more columns") << "乙" << true << "" << "" << 60 << "人000";
        // The value holds a comma and a space and must be passed on as one value. Split at the
        // comma it would no longer equal the stored company. The odd rows match, so the first is
        // 人001.
        QTest::newRow("group value with a comma") << "" << false << "公司" << "甲公司, 北京" << 60 << "人001";
    }
    void searchAndGroups()
    {
        QFETCH(QString, keyword);
        QFETCH(bool, more);
        QFETCH(QString, group);
        QFETCH(QString, value);
        QFETCH(int, count);
        QFETCH(QString, first);
        Fixture f;
        if (more)
            CLICK_AS_PERSON(f.find<QRadioButton>("_MoreColumn"));
        if (!group.isEmpty()) {
            auto* groups = f.find<QComboBox>("_Groups");
            groups->setCurrentText(group);
            CHOOSE_FROM_MENU(f.find<QToolButton>("_GroupValue"), {value});
        }
        if (!keyword.isEmpty())
            TYPE_AS_PERSON(f.find<QLineEdit>("_Find"), keyword);
        // Return is pressed in every case, also when no keyword was typed, so that a choice of
        // group alone is searched too.
        QTest::keyClick(f.find<QLineEdit>("_Find"), Qt::Key_Return);
        QCOMPARE(f.w->rows().size(), count);
        // An empty result has no first name, and calling first() on an empty list is not allowed.
        if (count)
            QCOMPARE(f.names().first(), first);
        // No case may raise a message, neither the quote in the keyword nor the search that finds
        // nothing.
        QVERIFY(f.h.prompter.seen.isEmpty());
    }

    void addEditDelete()
    {
        Fixture f;
        CLICK_AS_PERSON(f.find<QToolButton>("_Add"));
        auto* edit = MainWindowHarness::topLevel<ui::TfrmAddressbookedit>("TfrmAddressbookedit");
        QVERIFY(edit);
        MainWindowHarness::shot(edit, QStringLiteral("address_book_edit"));
        // Saving with an empty name is refused and the editor stays open, so the typing below goes
        // into this same window.
        CLICK_AS_PERSON(test::find<QToolButton>(edit, "_SaveAndClose"));
        QCOMPARE(f.h.prompter.texts(), QStringList{"名称不能为空,请重新输入."});
        TYPE_AS_PERSON(test::find<QLineEdit>(edit, "_Name"), "新同事");
        TYPE_AS_PERSON(test::find<QLineEdit>(edit, "_EmailAddress"), "18600000000");
        CLICK_AS_PERSON(test::find<QToolButton>(edit, "_SaveAndClose"));
        QTRY_VERIFY(!edit->isVisible() || edit->isHidden());
        QCOMPARE(Scalar(LocalDb(), "select count(*) from AddressBook where Name='新同事' and EmailAddress='18600000000'").toInt(), 1);

        // A part of the name is enough to find the contact. The search also brings the new row
        // into the list, where select() can reach it.
        TYPE_AS_PERSON(f.find<QLineEdit>("_Find"), "新同");
        QTest::keyClick(f.find<QLineEdit>("_Find"), Qt::Key_Return);
        f.select("新同事");
        CLICK_AS_PERSON(f.find<QToolButton>("_Properties"));
        edit = MainWindowHarness::topLevel<ui::TfrmAddressbookedit>("TfrmAddressbookedit");
        QVERIFY(edit);
        QCOMPARE(edit->windowTitle(), QStringLiteral("联系人:新同事"));
        TYPE_AS_PERSON(test::find<QLineEdit>(edit, "_Tel"), "010-12345");
        CLICK_AS_PERSON(test::find<QToolButton>(edit, "_SaveAndClose"));
        // The saved phone number has to appear in column 11 without another search. The check is
        // retried because the list may be refreshed after the click has returned.
        QTRY_COMPARE(f.list()->topLevelItem(0)->text(11), QStringLiteral("010-12345"));

        // Drops the earlier message about the empty name, since the texts are compared below as a
        // complete list. The answer is scripted before the click because the question comes up
        // while the click is handled.
        f.h.prompter.clear();
        f.h.prompter.script({PromptAnswer::Yes});
        f.select("新同事");
        CLICK_AS_PERSON(f.find<QToolButton>("_Delete"));
        QCOMPARE(f.h.prompter.texts(), QStringList{"是否要删除联系人:新同事?"});
        QCOMPARE(Scalar(LocalDb(), "select count(*) from AddressBook where Name='新同事'").toInt(), 0);
        // The list is still filtered by 新同, so after the delete it is empty and does not fall back
        // to the 121 seeded contacts.
        QCOMPARE(f.list()->topLevelItemCount(), 0);
    }

    void mergeAsksForTheBackup()
    {
        Fixture f;
        // 重复 shares its number with 人001 and is merged with it. The two contacts without a number
        // are not duplicates of each other and both stay: 121 + 3 - 1 = 123.
        ExecSQL(LocalDb(), "insert into AddressBook(Name,EmailAddress) values ('重复','13900000001'),('无号一',''),('无号二','')");
        f.h.prompter.script({PromptAnswer::Yes, PromptAnswer::No});
        CLICK_AS_PERSON(f.find<QToolButton>("_Merge"));
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("完成通讯簿重复行合并操作"));
        QCOMPARE(Scalar(LocalDb(), "select count(*) from AddressBook").toInt(), 123);
        // After the answers Yes and No, no table named AddressBook_tmp may be left in the
        // database.
        QCOMPARE(Scalar(LocalDb(), "select count(*) from sqlite_master where name='AddressBook_tmp'").toInt(), 0);
    }

    void passwordsFromTheMenu()
    {
        Fixture f;
        // No search is needed because 人005 is on the first page the window loads.
        f.select("人005");
        f.find<QSpinBox>("_L")->setValue(20);
        f.h.prompter.script({PromptAnswer::Yes});
        CHOOSE_FROM_MENU(f.find<QToolButton>("_Passwords"), {"当前选中项重新生成随机密码"});
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("完成随机密码生成，共1 个联系人"));
        const QString pw = Scalar(LocalDb(), "select Password from AddressBook where Name='人005'").toString();
        QCOMPARE(pw.size(), 20);
        // Guards the loop below, which would pass without checking anything if the list were
        // empty.
        QVERIFY(!f.names().isEmpty());
        // The password box is not ticked, so the new password must not show in column 12 of any
        // row, not even right after it was generated.
        for (int i = 0; i < f.list()->topLevelItemCount(); ++i)
            QVERIFY(!f.list()->topLevelItem(i)->text(12).contains(pw));
    }

    void recipientsForTheComposer()
    {
        Fixture f;
        QStringList handed;
        QObject::connect(f.w, &ui::TfrmAddressBook::recipientsChosen, [&](const QStringList& l) { handed = l; });
        f.w->showBook(true);
        TYPE_AS_PERSON(f.find<QLineEdit>("_Find"), "O'");
        QTest::keyClick(f.find<QLineEdit>("_Find"), Qt::Key_Return);
        f.select("O'Neil");
        // Pressed twice on purpose: a person picked twice counts twice and is handed over twice,
        // without duplicates being removed.
        CLICK_AS_PERSON(f.find<QPushButton>("_Recipient"));
        CLICK_AS_PERSON(f.find<QPushButton>("_Recipient"));
        QCOMPARE(f.find<QLabel>("_lblRecipicent")->text(), QStringLiteral("计数:2"));
        MainWindowHarness::shot(f.w, QStringLiteral("address_book_recipients"));
        CLICK_AS_PERSON(f.find<QPushButton>("RzButton3"));
        // Each entry is the name and the number joined by a tab, which keeps the two apart even
        // when a name contains spaces or commas.
        QCOMPARE(handed, (QStringList{"O'Neil\t13800000000", "O'Neil\t13800000000"}));
    }

    // The composer's "添加收信人", used as a person does: the book opens for
    // picking, and the people handed over with "确定" (twice the same person
    // included) become recipients of the current scheme, in order.
    void composerAddsThePeopleChosen()
    {
        Fixture f;
        ui::TfrmSendSMS* composer = ui::TfrmSendSMS::createIn(f.h.window(), f.h.prompter);
        composer->RunInitTimer();
        TSMSCONFIG cfg;
        const qint64 scheme = NewScheme(f.h.db(), cfg, QStringLiteral("通讯簿收信人"));
        // The chosen people are stored under the current scheme, so it has to be set before they
        // are handed over. The query at the end looks them up by this same id.
        SmsConfig().uCurrentProject = scheme;
        ui::ChooseRecipientsFromAddressBook(f.w, composer);
        // Hides the book opened by the fixture, so that its being visible after the click proves
        // that the composer opened it.
        f.w->hide();
        CLICK_AS_PERSON(test::find<QToolButton>(composer, QStringLiteral("_AddUser")));
        QVERIFY(f.w->isVisible());
        QVERIFY(f.find<QWidget>("_PanelOK")->isVisible());
        TYPE_AS_PERSON(f.find<QLineEdit>("_Find"), "O'");
        QTest::keyClick(f.find<QLineEdit>("_Find"), Qt::Key_Return);
        f.select("O'Neil");
        CLICK_AS_PERSON(f.find<QPushButton>("_Recipient"));
        CLICK_AS_PERSON(f.find<QPushButton>("_Recipient"));
        // Empties the box so that the second search is for 人00 alone, which matches 人000 to 人009.
        // The people already picked must survive this reload of the list.
        f.find<QLineEdit>("_Find")->clear();
        TYPE_AS_PERSON(f.find<QLineEdit>("_Find"), "人00");
        QTest::keyClick(f.find<QLineEdit>("_Find"), Qt::Key_Return);
        f.select("人007");
        CLICK_AS_PERSON(f.find<QPushButton>("_Recipient"));
        CLICK_AS_PERSON(f.find<QPushButton>("RzButton3"));
        QVERIFY(!f.w->isVisible());
        const RecipientListModel* pending = composer->pendingModel();
        QCOMPARE(pending->rowCount(), 3);
        QStringList got;
        for (int i = 0; i < pending->rowCount(); ++i)
            got << pending->at(i).name;
        QCOMPARE(got, (QStringList{"O'Neil", "O'Neil", "人007"}));
        // the numbers are stored with the rows (the list shows names only)
        QCOMPARE(Scalar(f.h.db(), "select group_concat(Name||'='||PhoneNumber, ';') from (select Name,PhoneNumber from "
                                  "SendSMS where uSendProject=? order by Uniqid)", {scheme}).toString(),
                 QStringLiteral("O'Neil=13800000000;O'Neil=13800000000;人007=13900000007"));
    }

    // Export, empty the book, import the file back: every value survives, the
    // mapping dialog keeps each column on one field.
    void exportThenImport()
    {
        Fixture f;
        ExecSQL(LocalDb(), "delete from AddressBook");
        // Each part of this name is hard for CSV: a comma, quotes, a line break inside the field,
        // and a character that takes two UTF-16 units. The company adds a comma in a second
        // column.
        ExecSQL(LocalDb(), "insert into AddressBook(Name,EmailAddress,Company) values (?,?,?)",
                {QStringLiteral("李𠀀, \"小李\"\r\n二行"), "13700000000", QStringLiteral("公司,有逗号")});
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/book";
        // The file dialogs are replaced by functions that answer at once. The save path has no
        // extension, as a person might type it, and the wizard is expected to add .csv itself.
        ui::Choosers().saveFile = [&](QWidget*, const QString&, const QString&) { return path; };
        ui::Choosers().openFiles = [&](QWidget*, const QString&, bool) { return QStringList{path + ".csv"}; };
        ui::Choosers().openWithDesktop = [](const QString&) {};

        QAction* exportItem = f.menuAction("CSVcsv1");
        QVERIFY(exportItem);
        exportItem->trigger();
        auto* guide = MainWindowHarness::topLevel<ui::TfrmAddressbookGuide>("TfrmAddressbookGuide");
        QVERIFY(guide);
        CLICK_AS_PERSON(test::find<QPushButton>(guide, "RzButton2"));
        QCOMPARE(test::find<QLineEdit>(guide, "_FileName")->text(), path + ".csv");
        CLICK_AS_PERSON(test::find<QPushButton>(guide, "_Next"));
        auto* fields = test::find<QTreeWidget>(guide, "_ListView");
        QCOMPARE(fields->topLevelItemCount(), 13);
        // These three rows are the name, the mobile number and the company. They come back in the
        // same order as rows 0, 1 and 2 of the import page.
        for (int i : {0, 3, 8})
            fields->topLevelItem(i)->setCheckState(0, Qt::Checked);
        MainWindowHarness::shot(guide, QStringLiteral("address_book_export"));
        f.h.prompter.script({PromptAnswer::No});
        CLICK_AS_PERSON(test::find<QPushButton>(guide, "_Next"));
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("成功导出文件完成.是否指向文件目录"));
        // The export wizard has to be gone before the import starts, because the import wizard is
        // looked up by the same class name.
        QTRY_VERIFY(!MainWindowHarness::topLevel<ui::TfrmAddressbookGuide>("TfrmAddressbookGuide"));

        // With the table empty, the row found after the import can only have come from the file.
        ExecSQL(LocalDb(), "delete from AddressBook");
        QAction* importItem = f.menuAction("CSV1");
        QVERIFY(importItem);
        importItem->trigger();
        guide = MainWindowHarness::topLevel<ui::TfrmAddressbookGuide>("TfrmAddressbookGuide");
        QVERIFY(guide);
        CLICK_AS_PERSON(test::find<QPushButton>(guide, "RzButton2"));
        CLICK_AS_PERSON(test::find<QPushButton>(guide, "_Next"));
        fields = test::find<QTreeWidget>(guide, "_ListView");
        QCOMPARE(fields->topLevelItem(1)->text(0), QStringLiteral("手机号码"));
        // map each header field; the mapping dialog preselects the column at the same position
        auto map = [&](int row, const QString& column) {
            // The mapping button works on the current row, so the row is made current first.
            fields->setCurrentItem(fields->topLevelItem(row));
            CLICK_AS_PERSON(test::find<QPushButton>(guide, "_Mapping"));
            ui::TfrmFields* dialog = guide->mappingDialog();
            QVERIFY(dialog);
            auto* combo = test::find<QComboBox>(dialog, "_ComboBox");
            // The field is chosen by its database column name, kept as item data, and not by the
            // label shown to the user.
            combo->setCurrentIndex(combo->findData(column));
            MainWindowHarness::shot(dialog, QStringLiteral("address_book_mapping"));
            CLICK_AS_PERSON(test::find<QPushButton>(dialog, "_Next"));
        };
        map(0, "Name");
        map(1, "Name");   // takes the name away from the first field
        QCOMPARE(fields->topLevelItem(0)->checkState(0), Qt::Unchecked);
        QCOMPARE(fields->topLevelItem(0)->text(1), QString());
        QCOMPARE(fields->topLevelItem(1)->text(1), QStringLiteral("名称"));
        // Mapping the name back to row 0 takes it away from row 1 again, which is then free for
        // the number.
        map(0, "Name");
        map(1, "EmailAddress");
        map(2, "Company");
        MainWindowHarness::shot(guide, QStringLiteral("address_book_import"));
        CLICK_AS_PERSON(test::find<QPushButton>(guide, "_Next"));
        // The import may finish after the click returns, so the message is waited for.
        QTRY_COMPARE(f.h.prompter.texts().last(), QStringLiteral("导入完成,共成功导入1 条记录，请确认."));
        QCOMPARE(Scalar(LocalDb(), "select Name||'|'||EmailAddress||'|'||Company from AddressBook").toString(),
                 QStringLiteral("李𠀀, \"小李\"\r\n二行|13700000000|公司,有逗号"));
        QTRY_COMPARE(f.list()->topLevelItemCount(), 1);
    }

    // "导入" → "Excel文件": a workbook goes through the same wizard and mapping
    // as a CSV file; its numbers arrive as the sheet shows them.
    void importsAWorkbook()
    {
        Fixture f;
        ExecSQL(LocalDb(), "delete from AddressBook");
        QTemporaryDir tmp;
        const QString path = tmp.filePath("通讯簿.xlsx");
        lxw_workbook* wb = workbook_new(path.toUtf8().constData());
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        // The first column has a heading but no values and is never mapped. It shows that an empty
        // leading column does not shift the others.
        worksheet_write_string(ws, 0, 0, "备注", nullptr);
        worksheet_write_string(ws, 0, 1, "姓名", nullptr);
        worksheet_write_string(ws, 0, 2, "电话号码", nullptr);
        const char* names[] = {"王五", "赵六, 有逗号", "李𠀀"};
        for (int i = 0; i < 3; ++i) {
            worksheet_write_string(ws, lxw_row_t(i + 1), 1, names[i], nullptr);
            // Written as a number and not as text: it has to arrive as 13900000001, without an
            // exponent or a decimal part.
            worksheet_write_number(ws, lxw_row_t(i + 1), 2, 13900000001.0 + i, nullptr);
        }
        // Closing is what writes the file and frees the workbook, so the file cannot be imported
        // earlier and neither wb nor ws may be used afterwards.
        QCOMPARE(workbook_close(wb), LXW_NO_ERROR);
        ui::Choosers().openFiles = [&](QWidget*, const QString&, bool) { return QStringList{path}; };

        QAction* importItem = f.menuAction("Excel1");
        QVERIFY(importItem);
        importItem->trigger();
        auto* guide = MainWindowHarness::topLevel<ui::TfrmAddressbookGuide>("TfrmAddressbookGuide");
        QVERIFY(guide);
        CLICK_AS_PERSON(test::find<QPushButton>(guide, "RzButton2"));
        CLICK_AS_PERSON(test::find<QPushButton>(guide, "_Next"));
        auto* fields = test::find<QTreeWidget>(guide, "_ListView");
        QCOMPARE(fields->topLevelItemCount(), 3);
        QCOMPARE(fields->topLevelItem(1)->text(0), QStringLiteral("姓名"));
        auto map = [&](int row, const QString& column) {
            fields->setCurrentItem(fields->topLevelItem(row));
            CLICK_AS_PERSON(test::find<QPushButton>(guide, "_Mapping"));
            auto* combo = test::find<QComboBox>(guide->mappingDialog(), "_ComboBox");
            combo->setCurrentIndex(combo->findData(column));
            CLICK_AS_PERSON(test::find<QPushButton>(guide->mappingDialog(), "_Next"));
        };
        map(1, "Name");
        map(2, "EmailAddress");
        MainWindowHarness::shot(guide, QStringLiteral("address_book_import_workbook"));
        CLICK_AS_PERSON(test::find<QPushButton>(guide, "_Next"));
        // Waits for a first message, since last() must not be called on an empty list.
        QTRY_VERIFY(!f.h.prompter.texts().isEmpty());
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("导入完成,共成功导入3 条记录，请确认."));
        // The inner query fixes the row order for group_concat. Each entry ends in = because the
        // company is empty text. If it were NULL, the whole concatenation would be NULL and
        // group_concat would skip that person.
        QCOMPARE(Scalar(LocalDb(), "select group_concat(Name||'='||EmailAddress||'='||Company, ';') from "
                                   "(select * from AddressBook order by Uniqid)").toString(),
                 QStringLiteral("王五=13900000001=;赵六, 有逗号=13900000002=;李𠀀=13900000003="));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAddressBookWindow)
#include "tst_ui_address_book.moc"
