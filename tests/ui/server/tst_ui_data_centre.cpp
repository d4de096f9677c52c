// The data centre window against tulvex-peer's demonstration data: the list with
// its lookups, a new personal record through the editor with the owner typed
// (several matches open the picker, one fills the name), the checks, an edit, and
// deleting checked rows.
#include "ServerWindowSteps.h"

#include "common/AppContext.h"
#include "server/SignIn.h"
#include "server/remote/Remote.h"
#include "store/Parameters.h"
#include "ui/server/DataCentre.h"
#include "ui/server/EditData.h"
#include "ui/server/ServerSession.h"
#include "wecom/WeComValues.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;
using namespace tulvex::test;
using namespace tulvex::ui;

namespace {

// Column positions in the data centre's list. The tests read cells by position, so this order has
// to match the window's columns. Key holds the uniqid of the CorpData row, which the tests put
// into their queries.
enum Col { Created, Start, Expiry, Tag, KindName, Keyword, Agent, AgentName, UserId, UserName, Title, TemplateId,
           TemplateName, Content, Key };

} // namespace

// QTEST_MAIN creates the application before this object, so the peer starts with an application in
// place. It starts once and both tests share it. What dataCentre stores or deletes is checked
// twice, in the window and by a direct query to the peer.
class TestUiDataCentre : public QObject {
    Q_OBJECT

    const std::unique_ptr<PeerFixture> peer_ = StartDemoPeer();

private slots:
    // The member picker opens at the mouse pointer and stays wholly on the
    // pointer's screen, also on a screen that does not start at 0,0.
    void pickerPlacement_data()
    {
        // The column names and types here must match the QFETCH lines in pickerPlacement.
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPoint>("placed");
        const QRect first(0, 0, 1920, 1080);
        const QRect second(1920, 0, 1280, 1024);
        // With room on every side the picker starts 20 pixels left of the pointer and level with
        // it: 500 - 20 = 480.
        QTest::newRow("room everywhere") << first << QPoint(500, 400) << QPoint(480, 400);
        // 1780 + 400 would pass the last column, 1919, so x becomes 1919 - 400 - 20 = 1499.
        QTest::newRow("right edge") << first << QPoint(1800, 400) << QPoint(1919 - 400 - 20, 400);
        // 1000 + 300 passes the last row, 1079, so y becomes 1079 - 300 - 30 = 749. The margin is
        // 30 here, against 20 at the right edge.
        QTest::newRow("bottom edge") << first << QPoint(500, 1000) << QPoint(480, 1079 - 300 - 30);
        // Both corrections apply independently and give the same 1499 and 749 as the two rows
        // above.
        QTest::newRow("bottom right corner") << first << QPoint(1900, 1070) << QPoint(1499, 749);
        // 5 - 20 = -15 lies off the screen, so x is held at 0.
        QTest::newRow("left edge") << first << QPoint(5, 400) << QPoint(0, 400);
        QTest::newRow("second screen") << second << QPoint(2200, 500) << QPoint(2180, 500);
        // The last column of this screen is 1920 + 1280 - 1 = 3199, which gives x = 2779. A limit
        // taken from the width alone would be wrong here.
        QTest::newRow("second screen, right edge") << second << QPoint(3150, 500) << QPoint(3199 - 400 - 20, 500);
        // 1925 - 20 = 1905 belongs to the first screen, so x stops at 1920, the left side of this
        // one, and not at 0.
        QTest::newRow("second screen, left edge") << second << QPoint(1925, 500) << QPoint(1920, 500);
    }
    void pickerPlacement()
    {
        QFETCH(QRect, screen);
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, placed);
        // The expected positions in the table subtract this width and height, so they change
        // together.
        const QSize size(400, 300);
        const QPoint at = PlaceAtPointer(pointer, size, screen);
        QCOMPARE(at, placed);
        // Checks the whole rectangle and not only its corner, so a wrong expected value in the
        // table is noticed too.
        QVERIFY(screen.contains(QRect(at, size)));
    }

    // One continuous story: the record created in the middle is edited later, and the totals at
    // the end depend on the steps before. Steps cannot be reordered or dropped without working out
    // the expected counts again.
    void dataCentre()
    {
        // server mode (parameter 71): the server's WeCom values (corp ID, application) are read at sign-in
        SignedInWindow h(*peer_, ServerMode);
        QVERIFY(App().ServerMode);
        QVERIFY(h.session);
        QCOMPARE(WeCom().CorpId, QStringLiteral("wwdemo0001"));
        TfrmZIZeviCentre* w = h.open(QStringLiteral("业务数据中心"), &ServerSession::dataCentre);
        QVERIFY(w && w->isVisible());
        // The spy counts the pages shown since this line, so the expected counts below are running
        // totals: 1 for the first page, 2 after the search.
        QSignalSpy shown(w, &TBrowserWindow::pageShown);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, Slow);
        auto* status = test::find<QLabel>(w, QStringLiteral("_Status"));
        // 150 records make two pages because a page holds 100 rows, as the row count below
        // confirms.
        QCOMPARE(status->text(), QStringLiteral(" 第 1 页 共 2 页  [总记录数: 150]"));
        QCOMPARE(test::find<QComboBox>(w, QStringLiteral("_DateKind"))->currentText(), QStringLiteral("有效开始时间"));
        QTreeWidget* list = w->list();
        QCOMPARE(list->topLevelItemCount(), 100);
        // the lookups name applications, members and templates; public rows have no owner
        QTreeWidgetItem* personal = rowWith(list, UserId, QStringLiteral("zhangsan"));
        QVERIFY(personal);
        QCOMPARE(personal->text(UserName), QStringLiteral("张三"));
        QCOMPARE(personal->text(KindName), QStringLiteral("个人数据"));
        QTreeWidgetItem* sales = rowWith(list, Agent, QStringLiteral("1000003"));
        QVERIFY(sales);
        QCOMPARE(sales->text(AgentName), QStringLiteral("销售助手"));
        QCOMPARE(sales->text(TemplateName), QStringLiteral("新品推荐"));
        // The event record carries a keyword but no template, so its template name must stay empty
        // instead of taking another row's.
        QTreeWidgetItem* event = rowWith(list, Tag, QStringLiteral("7830"));
        QVERIFY(event);
        QCOMPARE(event->text(Keyword), QStringLiteral("enter_agent"));
        QCOMPARE(event->text(TemplateName), QString());
        MainWindowHarness::shot(w, "server_data_centre");

        // "无过期时间" disables the dates and finds the records stored with 0
        auto* dateKind = test::find<QComboBox>(w, QStringLiteral("_DateKind"));
        dateKind->setCurrentIndex(3);
        QVERIFY(!test::find<QWidget>(w, QStringLiteral("_begindate"))->isEnabled());
        CLICK_AS_PERSON(test::find<QPushButton>(w, QStringLiteral("_Search")));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, Slow);
        // The expected total comes from the database itself, so this line does not depend on how
        // many such records the demonstration data has.
        QCOMPARE(w->paging().total(), scalar(QStringLiteral("select count(*) from CorpData where ExpireTime=0")));
        // A stored 0 has to appear as an empty cell, not as a date in 1970.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            QCOMPARE(list->topLevelItem(i)->text(Expiry), QString());
        // Only the choice changes here. No search is clicked, so the list keeps the records
        // without expiry until the deletion at the end loads a page with this setting.
        dateKind->setCurrentIndex(1);
        QVERIFY(test::find<QWidget>(w, QStringLiteral("_begindate"))->isEnabled());

        // a new event record starts with "enter_agent"; the checks stop at the start time
        menuAction(w, QStringLiteral("新建事件数据"))->trigger();
        // The same editor object serves all the steps below. It is hidden and shown again, so this
        // pointer stays in use for the personal record and the edit.
        TfrmEditData* e = w->editor();
        QVERIFY(e && e->isVisible());
        QCOMPARE(e->windowTitle(), QStringLiteral("新建事件数据"));
        QCOMPARE(test::find<QLineEdit>(e, QStringLiteral("_Keyword"))->text(), QStringLiteral("enter_agent"));
        QVERIFY(e->ownerPanel()->isVisible());   // only public records have no owner
        QCOMPARE(test::find<QComboBox>(e, QStringLiteral("_AgentID"))->currentData().toString(), WeCom().AgentId);
        // Emptying the prompter first means that the exact comparison below sees only the message
        // from this click.
        h.prompter.clear();
        CLICK_AS_PERSON(test::find<QPushButton>(e, QStringLiteral("_OK")));
        QCOMPARE(h.prompter.texts(), QStringList{QStringLiteral("请输入有效开始时间.")});
        // Besides warning, the refused check puts the focus in the field that has to be filled.
        QCOMPARE(e->focusWidget(), test::find<QLineEdit>(e, QStringLiteral("_StartTime")));
        CLICK_AS_PERSON(test::find<QPushButton>(e, QStringLiteral("_Cancel")));
        QVERIFY(!e->isVisible());

        // a new personal record
        menuAction(w, QStringLiteral("新建个人数据"))->trigger();
        QVERIFY(e->isVisible() && e->ownerPanel()->isVisible());
        // The kind is fixed for a new personal record. It can be changed only when a stored record
        // is edited, as the later step does.
        QVERIFY(!test::find<QComboBox>(e, QStringLiteral("_DataTag"))->isEnabled());
        TYPE_AS_PERSON(test::find<QLineEdit>(e, QStringLiteral("_Keyword")), QStringLiteral("kq"));
        // The apostrophe is there on purpose: the title must come back unchanged from the
        // database, which fails if a quote breaks the SQL text.
        TYPE_AS_PERSON(test::find<QLineEdit>(e, QStringLiteral("_Title")), QStringLiteral("考勤'确认"));
        // Typed with slashes, while the list later shows the same time with dashes.
        TYPE_AS_PERSON(test::find<QLineEdit>(e, QStringLiteral("_StartTime")), QStringLiteral("2024/03/01 08:00:00"));
        // a prefix of two members opens the picker with those two; "取消" leaves the owner empty again
        QLineEdit* user = e->userIdField();
        TYPE_AS_PERSON(user, QStringLiteral("zhang"));
        QTest::keyClick(user, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(e->picker() && e->picker()->isVisible(), Slow);
        TfrmSelectFrom* picker = e->picker();
        // The picker appears before its rows have arrived, so counting them has to wait until it
        // is no longer busy.
        QTRY_VERIFY_WITH_TIMEOUT(!picker->busy(), Slow);
        QCOMPARE(picker->list()->topLevelItemCount(), 2);
        MainWindowHarness::shot(picker, "server_data_centre_picker");
        CLICK_AS_PERSON(test::find<QPushButton>(picker, QStringLiteral("_Cancel")));
        QCOMPARE(user->text(), QString());
        // one match fills the name at once
        TYPE_AS_PERSON(user, QStringLiteral("lisi"));
        QTest::keyClick(user, Qt::Key_Return);
        auto* name = test::find<QLineEdit>(e, QStringLiteral("_UserName"));
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QStringLiteral("李四"), Slow);
        // an unknown one warns and keeps the text
        h.prompter.clear();
        // The x is added to the confirmed "lisi", which gives the unknown "lisix".
        TYPE_AS_PERSON(user, QStringLiteral("x"));
        QTest::keyClick(user, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(h.prompter.texts(), QStringList{QStringLiteral("没有符合条件的数据")}, Slow);
        QCOMPARE(user->text(), QStringLiteral("lisix"));
        // The whole text is left selected, so the next key typed replaces it.
        QCOMPARE(user->selectedText(), QStringLiteral("lisix"));
        // typing over the selection: the confirmed owner again is not looked up anew
        const quint64 asked = peer_->answered();
        // Plain key events are sent without a click, which keeps the selection so that "lisi"
        // replaces "lisix".
        QTest::keyClicks(user, QStringLiteral("lisi"));
        QTest::keyClick(user, Qt::Key_Return);
        QCOMPARE(user->text(), QStringLiteral("lisi"));
        QCOMPARE(name->text(), QStringLiteral("李四"));
        // The peer's count of answered requests has not moved, so the name was restored without
        // asking it.
        QCOMPARE(peer_->answered(), asked);
        // a marker goes in at the caret without touching the clipboard
        QApplication::clipboard()->setText(QStringLiteral("kept"));
        // The click puts the caret into the content box, where the marker then goes. The text
        // typed afterwards must follow the marker.
        CLICK_AS_PERSON(e->contentBox());
        CLICK_AS_PERSON(test::find<QToolButton>(e, QStringLiteral("_InsertName")));
        TYPE_AS_PERSON(e->contentBox(), QStringLiteral("，请确认考勤"));
        QCOMPARE(e->contentBox()->toPlainText(), QStringLiteral("{姓名}，请确认考勤"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
        MainWindowHarness::shot(e, "server_data_centre_editor");
        QVERIFY(WhyNotShown(test::find<QToolButton>(e, QStringLiteral("_InsertParams"))).isEmpty());
        // Saving appends the record to the list, so the old row count is also the index of the new
        // row: with 50 rows it is item 50.
        const int rows = list->topLevelItemCount();
        CLICK_AS_PERSON(test::find<QPushButton>(e, QStringLiteral("_OK")));
        QTRY_VERIFY_WITH_TIMEOUT(!e->isVisible(), Slow);
        QCOMPARE(list->topLevelItemCount(), rows + 1);
        QTreeWidgetItem* added = list->topLevelItem(rows);
        QCOMPARE(added->text(Title), QStringLiteral("考勤'确认"));
        QCOMPARE(added->text(UserName), QStringLiteral("李四"));
        QCOMPARE(added->text(Start), QStringLiteral("2024-03-01 08:00:00"));
        QCOMPARE(status->text(), QStringLiteral(" 第 1 页 共 1 页  [总记录数: 51]"));   // the 50 without expiry, and the new one
        const QString key = added->text(Key);
        // Reads the stored row back past the window. The asText and asInteger indexes below follow
        // the order of this select list.
        Dataset d = RemoteQuery(QStringLiteral("select UserID,title,DataTag,Content from CorpData where uniqid=") + key);
        d.first();
        QCOMPARE(d.asText(0), QStringLiteral("lisi"));
        QCOMPARE(d.asText(1), QStringLiteral("考勤'确认"));
        QCOMPARE(d.asInteger(2), qint64(7820));
        QCOMPARE(d.asText(3), QStringLiteral("{姓名}，请确认考勤"));

        // edit it into a public record: the typed owner is not stored
        list->setCurrentItem(added);
        // The edit button works on the current row, which is why the new row was made current just
        // before.
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_EditData")));
        QVERIFY(e->isVisible());
        QCOMPARE(e->windowTitle(), QStringLiteral("编辑数据 - 考勤'确认"));
        auto* kind = test::find<QComboBox>(e, QStringLiteral("_DataTag"));
        QVERIFY(kind->isEnabled());
        // Chosen by its stored value, so the test does not depend on the order of the entries.
        kind->setCurrentIndex(kind->findData(QStringLiteral("7810")));
        QVERIFY(!e->ownerPanel()->isVisible());
        CLICK_AS_PERSON(test::find<QPushButton>(e, QStringLiteral("_OK")));
        QTRY_VERIFY_WITH_TIMEOUT(!e->isVisible(), Slow);
        // The same item is read again after saving, so the edit has to update the row in place and
        // not rebuild the list.
        QCOMPARE(added->text(KindName), QStringLiteral("公共数据"));
        QCOMPARE(added->text(UserId), QString());
        // The key, the empty owner and the new kind are tested in one condition, so a count of 1
        // means this very record was changed.
        QCOMPARE(scalar(QStringLiteral("select count(*) from CorpData where uniqid=%1 and UserID='' and DataTag=7810").arg(key)),
                 qint64(1));

        // three checked rows deleted, page 1 shown again
        h.prompter.clear();
        // Without this the row edited above could still be selected and would be checked and
        // deleted too.
        list->clearSelection();
        for (int i = 0; i < 3; ++i)
            list->topLevelItem(i)->setSelected(true);
        menuAction(w, QStringLiteral("选中勾选"))->trigger();
        // The keys are collected before the deletion, because the page shown afterwards no longer
        // has these rows.
        QList<qint64> keys;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(list->topLevelItem(i)->checkState(0), Qt::Checked);
            keys << list->topLevelItem(i)->text(Key).toLongLong();
        }
        // The answer must be in place before the click, since the question comes up during it.
        h.prompter.script({PromptAnswer::Yes});
        const int before = shown.count();
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_DeleteData")));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), before + 1, Slow);
        QCOMPARE(h.prompter.texts(), (QStringList{QStringLiteral("是否要删除勾选记录?(提醒：删除后将不可恢复)"),
                                                  QStringLiteral("删除完成，请确认. 成功删除 3 条记录.")}));
        // 150 - 3 = 147. The total is that of a fresh query with the date kind set earlier, not
        // the 51 of the old list less three.
        QCOMPARE(w->paging().page(), 1);
        QCOMPARE(w->paging().total(), qint64(147));   // the new record starts in 2024, outside the dates
        // Looks for the three collected keys directly, so the message and the total are not the
        // only evidence of the deletion.
        QCOMPARE(scalar(QStringLiteral("select count(*) from CorpData where uniqid in (%1,%2,%3)")
                            .arg(keys[0]).arg(keys[1]).arg(keys[2])),
                 qint64(0));
        w->reject();
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestUiDataCentre)
#include "tst_ui_data_centre.moc"
