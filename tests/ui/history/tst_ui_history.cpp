/*
 * Drives the history window through the real main window: rows go into a test database, the window
 * is opened from the menu, and its widgets are then clicked, typed into and read back. A page
 * arrives from a worker thread, so a test must settle after an action that loads one and before it
 * looks at the list. Questions and notices go to the harness's prompter, where answers are
 * scripted before the click that raises them and the texts are compared afterwards. File dialogs
 * go through the shared ui::Choosers(), which tests replace with their own functions.
 */
#include "UiHarness.h"

#include "common/AppContext.h"
#include "codecs/Gbk.h"
#include "history/History.h"
#include "store/Sql.h"
#include "ui/compose/Choosers.h"
#include "ui/contacts/DetailsView.h"
#include "ui/history/History.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace tulvex;
using tulvex::test::MainWindowHarness;
using tulvex::test::Scalar;

namespace {

// The values are bound in the order of the named columns, so quotes and percent signs in test data
// reach the table unchanged. No id is given; tests that need one read it back from the list.
void addRow(QSqlDatabase db, const QString& when, const QString& from, const QString& to, const QString& content)
{
    ExecSQL(db, "insert into history(ddatetime,fromname,toname,content) values (?,?,?,?)", {when, from, to, content});
}

// Takes a time such as "08:00:00" and puts the current date and a space before it. The window
// opens with both date fields on today, so rows stamped this way show without touching the range.
QString today(const char* time)
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd ")) + QLatin1String(time);
}

// Harness, opened window and shortcuts for one test. `w` stays null when the window was not found,
// and the helpers below use it unchecked.
struct Fixture {
    MainWindowHarness h;
    ui::TfrmHistory* w = nullptr;

    // `prepare` is handed to the harness, which is built before this body runs, so its rows are in
    // the database when the window first loads.
    explicit Fixture(const std::function<void(QSqlDatabase)>& prepare = {}) : h(prepare)
    {
        ui::InstallHistoryWindow(h.window(), h.prompter);
        // the tool button, the menu item and the navigation row open the same window
        if (!h.trigger(QStringLiteral("N1")))
            qWarning("history item disabled");
        w = h.window().findChild<ui::TfrmHistory*>(QStringLiteral("TfrmHistory"));
        // settle() dereferences `w`, so a window that did not open must skip it.
        if (w)
            settle();
    }
    // pages are loaded on a worker thread: wait until the newest has arrived
    void settle() const { QTRY_VERIFY_WITH_TIMEOUT(!w->loading(), 10000); }
    template <typename T>
    T* find(const char* name, std::source_location where = std::source_location::current()) const
    {
        // `where` defaults to the place that called this helper and is passed on, so it does not
        // name this line instead.
        return test::find<T>(w, QLatin1String(name), where);
    }
    void click(const char* name)
    {
        // Clicks, then waits for the load, so the next check sees the new page and not the old
        // one. It fits QToolButtons; other widgets need their own click and settle().
        CLICK_AS_PERSON(find<QToolButton>(name));
        settle();
    }
    QString status() const { return find<QLabel>("_PageStatus")->text(); }
    QTreeWidget* list() const { return find<QTreeWidget>("_ListView"); }
    // Reads the rows of the loaded page from top to bottom; with 120 records that is at most 50
    // entries.
    QStringList column(int c) const
    {
        QStringList out;
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            out << list()->topLevelItem(i)->text(c);
        return out;
    }
    // Sets the check state directly, without a mouse click. The tick box belongs to column 0 of
    // the row.
    void tick(int row) { list()->topLevelItem(row)->setCheckState(0, Qt::Checked); }
};

void hundredTwenty(QSqlDatabase db)
{
    // Recipients are padded to three digits, from r000 to r119. At 50 a page they fill pages of
    // 50, 50 and 20. All share one time, so the time alone cannot decide their order.
    for (int i = 0; i < 120; ++i)
        addRow(db, today("08:00:00"), QStringLiteral("企业号ID-ww1"), QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0')),
               QStringLiteral("#文本消息# 第%1条").arg(i));
}

} // namespace

// The choosers are shared state that outlives a single test: a replaced function stays until
// something sets it again. A test that depends on one must therefore set it itself.
class TestHistoryWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        defaults_ = ui::Choosers();   // the real dialogs, before any test scripts them
    }

    void init()
    {
        // Qt Test runs init() before every test function and data row, so no test starts a real
        // file manager. A test that wants the opened path sets its own function afterwards.
        ui::Choosers().openWithDesktop = [](const QString&) {};
    }

    void opensOnTodayWithFiftyPerPage()
    {
        Fixture f(hundredTwenty);
        QVERIFY(f.w && f.w->isVisible());
        QCOMPARE(f.w->windowTitle(), QStringLiteral("历史发送记录(本地)"));
        QCOMPARE(f.find<QDateEdit>("_begindate")->date(), QDate::currentDate());
        QCOMPARE(f.find<QDateEdit>("_enddate")->date(), QDate::currentDate());
        QCOMPARE(f.find<QComboBox>("_SearchField")->currentText(), QStringLiteral("收信人"));
        QCOMPARE(f.status(), QStringLiteral(" 第 1 页 共 3 页  [总记录数: 120]"));
        QCOMPARE(f.list()->topLevelItemCount(), 50);
        // rows in insertion order
        QCOMPARE(f.column(2).first(), QStringLiteral("r000"));
        QCOMPARE(f.column(2).last(), QStringLiteral("r049"));
        QCOMPARE(f.list()->headerItem()->text(3), QStringLiteral("消息内容"));
        // Column 4 carries the record's id, which exportQuotesValues reads from the list although
        // the user does not see it.
        QVERIFY(f.list()->isColumnHidden(4));
        MainWindowHarness::shot(f.w, QStringLiteral("history_window"));
    }

    void paging()
    {
        Fixture f(hundredTwenty);
        f.click("_NextPage");
        QCOMPARE(f.status(), QStringLiteral(" 第 2 页 共 3 页  [总记录数: 120]"));
        QCOMPARE(f.column(2).first(), QStringLiteral("r050"));
        f.click("_NextPage");
        // Two full pages take 100 of the 120 rows, which leaves 20 for page 3.
        QCOMPARE(f.list()->topLevelItemCount(), 20);
        QCOMPARE(f.column(2).last(), QStringLiteral("r119"));
        // past the last page: stays without reloading (a tick survives)
        f.tick(0);
        f.click("_NextPage");
        QCOMPARE(f.w->page(), 3);
        QCOMPARE(f.list()->topLevelItem(0)->checkState(0), Qt::Checked);
        f.click("_PrevPage");
        f.click("_PrevPage");
        QCOMPARE(f.status(), QStringLiteral(" 第 1 页 共 3 页  [总记录数: 120]"));
        // The same check at the other end: a reload would build fresh, unticked rows, so a
        // surviving tick shows that page 1 was left alone.
        f.tick(0);
        f.click("_PrevPage");
        QCOMPARE(f.w->page(), 1);
        QCOMPARE(f.list()->topLevelItem(0)->checkState(0), Qt::Checked);
        // searching keeps the page
        f.click("_NextPage");
        // The search starts on page 2. "r1" matches r100 to r119, which is 20 rows and a single
        // page, so the page number has to come down to 1.
        f.find<QLineEdit>("_Keyword")->setText(QStringLiteral("r1"));
        f.click("_Search");
        QCOMPARE(f.status(), QStringLiteral(" 第 1 页 共 1 页  [总记录数: 20]"));
    }

    // With no records the count of pages is still 1, not 0, and neither paging button leaves page
    // 1. Export and delete each stop at a notice, and the texts are compared in click order.
    void emptyListHasOnePage()
    {
        Fixture f;
        QCOMPARE(f.status(), QStringLiteral(" 第 1 页 共 1 页  [总记录数: 0]"));
        f.click("_PrevPage");
        f.click("_NextPage");
        QCOMPARE(f.w->page(), 1);
        f.click("_Export");
        f.click("_Delete");
        QCOMPARE(f.h.prompter.texts(), (QStringList{QStringLiteral("没有历史发送记录可导出"), QStringLiteral("请勾选要处理的项.")}));
    }

    // `field` is the index in the search field's list: 0 sender, 1 recipient, 2 content. The
    // expected recipients stand in insertion order, since the lists are compared as a whole.
    void search_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("recipients");
        QTest::newRow("sender") << 0 << "个人" << QStringList{"王芳"};
        QTest::newRow("recipient") << 1 << "张" << QStringList{"张伟", "张三"};
        QTest::newRow("content") << 2 << "图片" << QStringList{"张三"};
        // An unescaped apostrophe would end an SQL string early, so this row fails if the keyword
        // is pasted into the statement as it is.
        QTest::newRow("apostrophe") << 1 << "O'B" << QStringList{"O'Brien"};
        QTest::newRow("percent is literal") << 2 << "100%" << QStringList{"O'Brien"};
        QTest::newRow("no keyword") << 1 << "" << QStringList{"张伟", "王芳", "张三", "O'Brien", "赵六"};
    }

    void search()
    {
        QFETCH(int, field);
        QFETCH(QString, keyword);
        QFETCH(QStringList, recipients);
        Fixture f([](QSqlDatabase db) {
            addRow(db, today("09:00:00"), QStringLiteral("企业号ID-ww1"), QStringLiteral("张伟"), QStringLiteral("#文本消息# 你好"));
            addRow(db, today("09:01:00"), QStringLiteral("个人号"), QStringLiteral("王芳"), QStringLiteral("#文本消息# 早"));
            addRow(db, today("09:02:00"), QStringLiteral("企业号ID-ww1"), QStringLiteral("张三"),
                   QStringLiteral("#图片消息# <image>/tmp/x.jpg</image>"));
            addRow(db, today("09:03:00"), QStringLiteral("企业号ID-ww1"), QStringLiteral("O'Brien"),
                   QStringLiteral("#文本消息# 完成100%"));
            // The counterpart for the keyword "100%": with the percent sign as a wildcard this
            // content would match too, and 赵六 would appear beside O'Brien.
            addRow(db, today("09:04:00"), QStringLiteral("企业号ID-ww1"), QStringLiteral("赵六"),
                   QStringLiteral("#文本消息# 完成1000"));
        });
        f.find<QComboBox>("_SearchField")->setCurrentIndex(field);
        f.find<QLineEdit>("_Keyword")->setText(keyword);
        // Return in the keyword field starts the search without the button. The key press does not
        // wait for the page, hence the explicit settle().
        QTest::keyClick(f.find<QLineEdit>("_Keyword"), Qt::Key_Return);
        f.settle();
        QCOMPARE(f.column(2), recipients);
    }

    void dateRangeCoversWholeDays()
    {
        // Three days back keeps all four rows, the latest of them two days old, out of the range
        // the window opens with. The list must be empty until the dates are changed.
        const QDate d = QDate::currentDate().addDays(-3);
        Fixture f([d](QSqlDatabase db) {
            const QString day = d.toString(QStringLiteral("yyyy-MM-dd "));
            // The two outer rows lie one second outside the day and the two inner ones on its
            // first and last second. An end date taken as midnight would lose "last".
            addRow(db, d.addDays(-1).toString(QStringLiteral("yyyy-MM-dd ")) + QStringLiteral("23:59:59"), "s", "before", "c");
            addRow(db, day + QStringLiteral("00:00:00"), "s", "first", "c");
            addRow(db, day + QStringLiteral("23:59:59"), "s", "last", "c");
            addRow(db, d.addDays(1).toString(QStringLiteral("yyyy-MM-dd ")) + QStringLiteral("00:00:00"), "s", "after", "c");
        });
        QCOMPARE(f.list()->topLevelItemCount(), 0);
        f.find<QDateEdit>("_begindate")->setDate(d);
        f.find<QDateEdit>("_enddate")->setDate(d);
        f.click("_Refresh");
        QCOMPARE(f.column(2), (QStringList{"first", "last"}));
        QCOMPARE(f.column(0).first(), d.toString(QStringLiteral("yyyy-MM-dd ")) + QStringLiteral("00:00:00"));
    }

    void exportQuotesValues()
    {
        // The first row holds what can break a CSV file: outer spaces, a comma, double quotes and
        // a line break.
        Fixture f([](QSqlDatabase db) {
            addRow(db, today("10:00:00"), QStringLiteral("企业号ID-ww1"), QStringLiteral(" 李,娜 "),
                   QStringLiteral("他说\"好\"\r\n第二行"));
            addRow(db, today("10:00:01"), QStringLiteral("企业号ID-ww1"), QStringLiteral("王芳"), QStringLiteral("#文本消息# 早"));
        });
        const QString path = f.h.dir().filePath(QStringLiteral("out/历史发送记录.csv"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QString proposed;
        // Stands in for the save dialog and notes what it was offered. The filter itself contains
        // a bar, so the joined text has three parts: description, pattern and file name.
        ui::Choosers().saveFile = [&](QWidget*, const QString& filter, const QString& name) {
            proposed = filter + QLatin1Char('|') + name;
            return path;
        };
        QString opened;
        ui::Choosers().openWithDesktop = [&](const QString& p) { opened = p; };
        f.h.prompter.script({PromptAnswer::Yes});
        f.click("_Export");
        QCOMPARE(proposed, QStringLiteral("CSV文件|*.csv|历史发送记录.csv"));
        QCOMPARE(f.h.prompter.texts(), QStringList{QStringLiteral("导出完成,是否现在打开文件存放的目录?")});
        QCOMPARE(f.h.prompter.seen.first().kind, PromptKind::InformationQuestion);
        // Compared as QDir objects, so two spellings of the same folder count as equal.
        QCOMPARE(QDir(opened), QFileInfo(path).absoluteDir());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file is written in GBK, so it is decoded before the comparison.
        const QString text = FromGbk(file.readAll());
        const QString id1 = f.list()->topLevelItem(0)->text(4);
        const QString id2 = f.list()->topLevelItem(1)->text(4);
        // Every value is quoted, outer spaces are trimmed and inner quotes doubled: 他说"好" becomes
        // 他说""好"". The line break stays inside its quotes, and each record ends with CR LF after
        // the id.
        QCOMPARE(text, QStringLiteral("\"%1\",\"企业号ID-ww1\",\"李,娜\",\"他说\"\"好\"\"\r\n第二行\",\"%2\"\r\n"
                                      "\"%3\",\"企业号ID-ww1\",\"王芳\",\"#文本消息# 早\",\"%4\"\r\n")
                           .arg(today("10:00:00"), id1, today("10:00:01"), id2));
    }

    // The export's save dialog starts in the user's documents folder, not the working directory.
    void exportDialogStartsInDocuments()
    {
        Fixture f(hundredTwenty);
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath("Documents"));
        // On Linux, Qt finds the documents folder through the user-dirs file in XDG_CONFIG_HOME,
        // or in .config under HOME when that is unset. Changing both leads it to the Documents
        // folder of the temporary home.
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("XDG_CONFIG_HOME");
        // Puts the real dialog back, since an earlier test may have left its own function here.
        ui::Choosers().saveFile = defaults_.saveFile;
        QString shownFolder;
        QString shownName;
        // The dialog holds up the click until it is closed, so the timer has to be started first.
        // It fires inside the dialog's event loop, reads folder and name, and rejects the dialog
        // to let the click return.
        QTimer::singleShot(300, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                shownFolder = dialog->directory().absolutePath();
                shownName = QFileInfo(dialog->selectedFiles().value(0)).fileName();
                MainWindowHarness::shot(dialog, "history-export-dialog");
                dialog->reject();
            }
        });
        f.click("_Export");
        // Restored before the checks, because a failing QCOMPARE leaves the function at once and
        // the later tests would run with the temporary home.
        qputenv("HOME", savedHome);
        if (savedConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfig);
        QCOMPARE(shownFolder, QDir(home.filePath("Documents")).absolutePath());
        QVERIFY(shownFolder != QDir::currentPath());
        QCOMPARE(shownName, QStringLiteral("历史发送记录.csv"));
        QCOMPARE(f.h.prompter.texts(), QStringList());   // cancelled: nothing written, nothing asked
    }

    void exportFailureIsReported()
    {
        Fixture f(hundredTwenty);
        // The "missing" folder is never created, so the file cannot be opened for writing. One
        // error must appear, and no question about opening the folder.
        const QString path = f.h.dir().filePath(QStringLiteral("missing/历史发送记录.csv"));
        ui::Choosers().saveFile = [&](QWidget*, const QString&, const QString&) { return path; };
        f.click("_Export");
        QCOMPARE(f.h.prompter.seen.size(), 1);
        QCOMPARE(f.h.prompter.seen.first().kind, PromptKind::Error);
        QVERIFY(!QFile::exists(path));
    }

    void deleteTickedRows()
    {
        QString rendered;
        QString own;
        Fixture f([&](QSqlDatabase db) {
            // Both pictures lie under the program folder and both rows use the same image tag.
            // What sets the first apart is its path: a dated folder in StoreData and a PICTURE_
            // name.
            rendered = App().ProgramFolder + QStringLiteral("StoreData/20240101/PICTURE_abcdefghijkl.jpg");
            own = App().ProgramFolder + QStringLiteral("mine.jpg");
            QDir().mkpath(QFileInfo(rendered).absolutePath());
            for (const QString& p : {rendered, own}) {
                QFile file(p);
                file.open(QIODevice::WriteOnly);
                file.write("jpeg");
            }
            addRow(db, today("11:00:00"), "s", "keep", "#文本消息# 留");
            addRow(db, today("11:00:01"), "s", "rendered", "#图片消息# <image>" + rendered + "</image>");
            addRow(db, today("11:00:02"), "s", "own", "#图片消息# <image>" + own + "</image>");
        });
        f.click("_Delete");
        QCOMPARE(f.h.prompter.texts(), QStringList{QStringLiteral("请勾选要处理的项.")});
        // No keeps every row
        f.h.prompter.clear();
        f.tick(1);
        f.tick(2);
        // The ticks must outlast the refusal, because the second attempt below does not set them
        // again.
        f.h.prompter.script({PromptAnswer::No});
        f.click("_Delete");
        // Counted in the database, since the list alone would not show whether rows were really
        // deleted.
        QCOMPARE(Scalar(f.h.db(), "select count(*) from history").toInt(), 3);
        f.h.prompter.clear();
        f.h.prompter.script({PromptAnswer::Yes});
        f.click("_Delete");
        QCOMPARE(f.h.prompter.texts(), (QStringList{QStringLiteral("是否要删除勾选记录?(提醒：删除后将不可恢复)"),
                                                  QStringLiteral("删除完成，请确认")}));
        QCOMPARE(f.column(2), QStringList{"keep"});
        QCOMPARE(f.w->page(), 1);
        QVERIFY(!QFile::exists(rendered));   // the program's own rendering goes with its row
        QVERIFY(QFile::exists(own));         // the operator's picture stays
        // ticking all, then deleting, empties the list
        f.find<QCheckBox>("_CheckAll")->setChecked(true);
        f.h.prompter.clear();
        f.h.prompter.script({PromptAnswer::Yes});
        f.click("_Delete");
        QCOMPARE(Scalar(f.h.db(), "select count(*) from history").toInt(), 0);
        QCOMPARE(f.status(), QStringLiteral(" 第 1 页 共 1 页  [总记录数: 0]"));
    }

    void keyboard()
    {
        Fixture f(hundredTwenty);
        QCOMPARE(f.w->focusWidget(), f.find<QLineEdit>("_Keyword"));
        QTreeWidget* list = f.list();
        list->setFocus();
        list->setCurrentItem(list->topLevelItem(1));
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Checked);
        // Enter shows the current row
        QTest::keyClick(list, Qt::Key_Return);
        ui::TfrmDetailsView* v = f.w->detailsView();
        QVERIFY(v && v->isVisible());
        QVERIFY(v->text().contains(QStringLiteral("[收 信 人]：r001\n")));
        v->close();
        // Delete deletes the ticked rows, after the same question as the button
        f.h.prompter.script({PromptAnswer::No});
        // Answered with No first: all 120 rows stay and r001 keeps its tick, so the second press
        // asks about it again.
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(Scalar(f.h.db(), "select count(*) from history").toInt(), 120);
        f.h.prompter.script({PromptAnswer::Yes});
        QTest::keyClick(list, Qt::Key_Delete);
        f.settle();
        // The prompter is not cleared in between, so both questions come before the one completion
        // notice.
        QCOMPARE(f.h.prompter.texts(), (QStringList{QStringLiteral("是否要删除勾选记录?(提醒：删除后将不可恢复)"),
                                                  QStringLiteral("是否要删除勾选记录?(提醒：删除后将不可恢复)"),
                                                  QStringLiteral("删除完成，请确认")}));
        QCOMPARE(Scalar(f.h.db(), "select count(*) from history where toname='r001'").toInt(), 0);
        // 119 records remain, still enough to fill the first page.
        QCOMPARE(f.list()->topLevelItemCount(), 50);
    }

    void tickAllFollowsTheRowsShown()
    {
        Fixture f(hundredTwenty);
        auto* all = f.find<QCheckBox>("_CheckAll");
        all->setChecked(true);
        QCOMPARE(f.list()->topLevelItem(49)->checkState(0), Qt::Checked);
        f.click("_NextPage");
        QCOMPARE(f.list()->topLevelItem(0)->checkState(0), Qt::Unchecked);
        QVERIFY(!all->isChecked());   // one click ticks the new page
        // Clicked directly because the fixture's click() looks for a QToolButton. Had the box
        // stayed ticked after paging, this click would clear the rows instead of ticking them.
        CLICK_AS_PERSON(all);
        QCOMPARE(f.list()->topLevelItem(0)->checkState(0), Qt::Checked);
    }

    void details_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("picture");
        QTest::newRow("text message") << 0 << false;
        QTest::newRow("picture message") << 1 << true;
    }

    void details()
    {
        QFETCH(int, row);
        QFETCH(bool, picture);
        Fixture f([](QSqlDatabase db) {
            addRow(db, today("12:00:00"), QStringLiteral("企业号ID-ww1"), QStringLiteral("张伟"), QStringLiteral("#文本消息# 你好"));
            addRow(db, today("12:00:01"), QStringLiteral("企业号ID-ww1"), QStringLiteral("王芳"),
                   QStringLiteral("#图片消息# <image>/tmp/p.jpg</image>"));
        });
        QTreeWidgetItem* item = f.list()->topLevelItem(row);
        f.list()->setCurrentItem(item);
        // Item views take mouse events on their viewport, and visualItemRect() gives the row in
        // the same coordinates.
        const QRect r = f.list()->visualItemRect(item);
        QTest::mousePress(f.list()->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseRelease(f.list()->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(f.list()->viewport(), Qt::LeftButton, {}, r.center());
        ui::TfrmDetailsView* v = f.w->detailsView();
        QVERIFY(v && v->isVisible());
        QCOMPARE(v->windowTitle(), QStringLiteral("查看消息内容"));
        const QString to = item->text(2);
        // The expected text is built from the list row itself, so the details must show the same
        // date and recipient as the row that was double-clicked.
        QVERIFY(v->text().startsWith(QStringLiteral("[日    期]：") + item->text(0) + QLatin1Char('\n')));
        QVERIFY(v->text().contains(QStringLiteral("[收 信 人]：") + to + QLatin1Char('\n')));
        QVERIFY(v->text().contains(QStringLiteral("[消息内容]：")));
        QCOMPARE(v->pictureButtonVisible(), picture);
        QVERIFY(v->findChild<QPlainTextEdit*>()->isReadOnly());
        if (picture)
            MainWindowHarness::shot(v, QStringLiteral("history_details"));
        v->close();
    }

private:
    // A copy of the choosers as they were before the first test; exportDialogStartsInDocuments
    // takes the real save dialog from it.
    ui::ComposeChoosers defaults_;
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_MAIN(TestHistoryWindow)
#include "tst_ui_history.moc"
