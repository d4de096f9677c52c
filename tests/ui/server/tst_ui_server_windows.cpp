// The server windows built on the paged browser, opened from their server rows
// after sign-in against tulvex-peer's demonstration data: the system log, the job
// schedule with its editor, and users and their rights with the user editor.
#include "ServerWindowSteps.h"

#include "common/AppContext.h"
#include "server/JobSchedule.h"
#include "server/SignIn.h"
#include "server/UserPassword.h"
#include "server/remote/Remote.h"
#include "ui/contacts/DetailsView.h"
#include "ui/server/EditDataJob.h"
#include "ui/server/EditDataUser.h"
#include "ui/server/JobSchedule.h"
#include "ui/server/ServerSession.h"
#include "ui/server/SystemLog.h"
#include "ui/server/UserPrivileges.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;
using namespace tulvex::test;
using namespace tulvex::ui;

namespace {

// Clicks into a field, empties it with Ctrl+A and Delete and types the text.
bool retype(QLineEdit* field, const QString& text)
{
    // A failed click ends the function with false, so the caller's QVERIFY can stop the slot. The
    // location passed on is the one in this helper, not the caller's.
    if (!ClickAsPerson(field, __FILE__, __LINE__))
        return false;
    // A click just places the cursor, and typing would then be inserted into the old text, so the
    // field is emptied by keyboard first.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    // Comparing the final text catches input that the field cut short or refused although every
    // key was sent.
    return TypeAsPerson(field, text, __FILE__, __LINE__) && field->text() == text;
}

// The browser windows name their status label alike, so one helper serves them. The text is
// returned as shown, and the expected strings therefore begin with a blank.
QString statusOf(QWidget* w)
{
    return test::find<QLabel>(w, QStringLiteral("_Status"))->text();
}

} // namespace

// peer_ is created with the object and shared, so changes made by one slot are still there for the
// next. systemLog removes its extra row again, while jobSchedule and usersAndRights leave their
// changes behind. The two timing slots start a slow peer of their own and make it the current
// server; the others sign in to the shared one through SignedInWindow.
class TestUiServerWindows : public QObject {
    Q_OBJECT

    const std::unique_ptr<PeerFixture> peer_ = StartDemoPeer();

private slots:
    // Paging, kinds, keyword search, red failures, details, the diagnostic pane.
    void systemLog()
    {
        // one entry without an errcode: drawn red too
        RemoteExec(QStringLiteral("insert into systemlogs(createtime,DataTag,errcode,remark) select '%1',10030,'','无错误码'")
                       .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                   QStringLiteral("127.0.0.1"), peer_->port());
        // The extra row must not outlive the slot on the shared peer, even when a check returns
        // early. The guard is declared before the window, so it runs after the window is gone, and
        // it names host and port instead of relying on the current server.
        const auto removeIt = qScopeGuard([&] {
            RemoteExec(QStringLiteral("delete from systemlogs where remark='无错误码'"), QStringLiteral("127.0.0.1"), peer_->port());
        });
        SignedInWindow h(*peer_);
        TfrmSystemLog* log = h.open(QStringLiteral("系统日志"), &ServerSession::systemLog);
        QVERIFY(log && log->isVisible());
        QCOMPARE(log->windowTitle(), QStringLiteral("系统日志"));
        QCOMPARE(statusOf(log), QStringLiteral(" 就绪"));
        // The spy is attached after the window has opened and still sees the first page, because
        // loading goes on in the event loop; the status line above has not yet moved past its
        // ready text.
        QSignalSpy shown(log, &TBrowserWindow::pageShown);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, Slow);
        // The total includes the row inserted above. With 100 rows to a page, 109 entries make two
        // pages, of 100 and 9 rows.
        QCOMPARE(statusOf(log), QStringLiteral(" 第 1 页 共 2 页  [总记录数: 109]"));
        QCOMPARE(log->tree()->topLevelItemCount(), 1);
        QCOMPARE(log->tree()->topLevelItem(0)->childCount(), 2);
        // With every kind ticked the filter is the word ALL instead of a list of kinds. With none
        // ticked it is empty, as checked further down.
        QCOMPARE(log->checkItemChecked(), QStringLiteral("ALL"));
        QTreeWidget* list = log->list();
        QCOMPARE(list->topLevelItemCount(), 100);
        int red = 0;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            // Any text other than "0" counts as a failure, so an empty errcode is red as well.
            const bool failed = item->text(3) != QLatin1String("0");
            QCOMPARE(item->foreground(4).color(), failed ? QColor(Qt::red) : QColor(Qt::black));
            red += failed;
            QCOMPARE(item->text(2), DataTagName(item->text(1).toInt()));
        }
        // Both colours must occur on the page, or the loop above would have tested just one of its
        // two cases.
        QVERIFY(red > 0 && red < 100);
        // The row was inserted with the current time, and it has to be on the first page to be
        // found here.
        QTreeWidgetItem* noCode = rowWith(list, 4, QStringLiteral("无错误码"));
        QVERIFY(noCode);
        QCOMPARE(noCode->foreground(0).color(), QColor(Qt::red));
        MainWindowHarness::shot(log, "server_system_log");

        // "下一页" to the last page, then no further query; "上一页" back to 1, then none
        auto* next = test::find<QPushButton>(log, QStringLiteral("_NextPage"));
        auto* prev = test::find<QPushButton>(log, QStringLiteral("_PrevPage"));
        CLICK_AS_PERSON(next);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, Slow);
        QCOMPARE(statusOf(log), QStringLiteral(" 第 2 页 共 2 页  [总记录数: 109]"));
        QCOMPARE(list->topLevelItemCount(), 9);
        // The number of requests answered so far. A refused click must leave it unchanged, which
        // says more than an unchanged page number, since a needless query could return the same
        // page.
        const quint64 asked = peer_->answered();
        CLICK_AS_PERSON(next);
        QVERIFY(!log->busy());
        QCOMPARE(log->paging().page(), 2);
        CLICK_AS_PERSON(prev);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 3, Slow);
        QCOMPARE(log->paging().page(), 1);
        const quint64 asked2 = peer_->answered();
        QCOMPARE(asked2, asked + 2);   // the count and the page of page 1, nothing for the refused "下一页"
        CLICK_AS_PERSON(prev);
        QVERIFY(!log->busy());
        QCOMPARE(peer_->answered(), asked2);

        // no kind checked: the warning and no query
        auto* master = test::find<QCheckBox>(log, QStringLiteral("_CheckTree"));
        CLICK_AS_PERSON(master);
        QCOMPARE(log->checkItemChecked(), QString());
        CLICK_AS_PERSON(test::find<QPushButton>(log, QStringLiteral("_Search")));
        QCOMPARE(h.prompter.texts().last(), QStringLiteral("请勾选左侧系统日志列表."));
        QCOMPARE(peer_->answered(), asked2);
        // Ticks the kinds again; without this the search below would end in the same warning.
        CLICK_AS_PERSON(master);

        // the errcode field, a keyword and Enter
        auto* field = test::find<QComboBox>(log, QStringLiteral("_SearchField"));
        // The field is chosen by keyboard, as a person would do it: one step down from the first
        // entry leads to errcode.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(field->currentText(), QStringLiteral("errcode"));
        auto* keyword = test::find<QLineEdit>(log, QStringLiteral("_Keyword"));
        TYPE_AS_PERSON(keyword, QStringLiteral("40001"));
        QTest::keyClick(keyword, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 4, Slow);
        // The expected number is counted on the server with an equals sign, while the window
        // searches with like. Both agree because the keyword has no wildcard, so like has to match
        // the whole value.
        const qint64 failed = scalar(QStringLiteral("select count(*) from systemlogs where errcode='40001'"));
        QCOMPARE(log->paging().total(), failed);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            QCOMPARE(list->topLevelItem(i)->text(3), QStringLiteral("40001"));

        // the details of a row, and the statements in the diagnostic pane (Ctrl+Alt+I)
        clickListRow(list, list->topLevelItem(0));
        QAction* details = menuAction(log, QStringLiteral("详细信息(&R)"));
        QVERIFY(details);
        details->trigger();
        QVERIFY(log->detailsView() && log->detailsView()->isVisible());
        QVERIFY2(log->detailsView()->text().contains(QStringLiteral("[errcode  ]:40001")),
                 qPrintable(log->detailsView()->text()));
        log->detailsView()->close();
        QVERIFY(!log->debugPane()->isVisible());
        // Keyboard shortcuts need an active window, so the key press is sent only after the window
        // system has confirmed the activation.
        log->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(log));
        QTest::keyClick(log, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(log->debugPane()->isVisible());
        QVERIFY(log->debugPane()->toPlainText().contains(QStringLiteral("errcode like '40001' escape '!'")));

        // page size "无": everything on one page
        QAction* all = menuAction(log, QStringLiteral("无"));
        QVERIFY(all);
        // Without emptying the keyword the new page size would apply to the filtered rows, and the
        // total would not return to 109.
        keyword->clear();
        all->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 5, Slow);
        QCOMPARE(statusOf(log), QStringLiteral(" 第 1 页 共 1 页  [总记录数: 109]"));
        QVERIFY(all->isChecked());

        // the local log folder
        QString opened;
        // Keeps the path instead of opening a folder on the desktop. The expected value ends in a
        // slash, which QDir::filePath does not add.
        log->openFolder = [&](const QString& folder) { opened = folder; };
        menuAction(log, QStringLiteral("打开服务器日志所在位置..."))->trigger();
        QCOMPARE(opened, QDir(App().ProgramFolder).filePath(QStringLiteral("Log")) + QLatin1Char('/'));
        log->reject();
        QVERIFY(!log->isVisible());
    }

    // Only the newest answer reaches the list: a load asked for while an older one
    // is still on its way (the busy state keeps the controls from asking twice;
    // showing again, or code, may) never shows the older answer.
    void staleAnswerNeverReplacesNewerPage()
    {
        // This peer answers slowly, so that a second load can be asked for while the first is
        // still on its way. A separate peer keeps the delay away from the other slots.
        PeerFixture slow(AdminPassword, {peer::ParseFault(QStringLiteral("slow:150@1"))}, true);
        // There is no sign-in in this slot, so the server that the window queries is set by hand.
        SetCurrentServer(QStringLiteral("127.0.0.1"), slow.port());
        ScriptedPrompter prompter;
        TfrmSystemLog log(prompter);
        QSignalSpy shown(&log, &TBrowserWindow::pageShown);
        // Later checks count from here, so requests answered before the window was shown do not
        // matter.
        const quint64 first = slow.answered();
        log.showBrowser();
        // busy from the start: "搜索" and "下一页" are refused without a query
        QVERIFY(log.busy());
        CLICK_AS_PERSON(test::find<QPushButton>(&log, QStringLiteral("_Search")));
        CLICK_AS_PERSON(test::find<QPushButton>(&log, QStringLiteral("_NextPage")));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, Slow);
        // Exactly three answers also prove that the two clicks above sent nothing; a search or a
        // next page would have added its own count and page.
        QCOMPARE(slow.answered(), first + 3);   // the kinds, the count, the page
        QCOMPARE(log.paging().page(), 1);
        const qint64 all = log.paging().total();
        // The two loads must differ in their totals, or it could not be told which answer is on
        // show. The older one is filtered and the newer one is not, so the newer total has to
        // equal the first.
        auto* keyword = test::find<QLineEdit>(&log, QStringLiteral("_Keyword"));
        keyword->setText(QStringLiteral("作业日志"));   // the kind names: fewer rows
        const quint64 before = slow.answered();
        // Unlike the buttons, a call from code is not refused while the window is busy, so this
        // makes two loads overlap.
        log.refreshdataList();                        // the older load
        keyword->clear();
        log.refreshdataList();                        // the newer one
        // Each load sends a count and a page, so two loads make four answers. Waiting for all four
        // ensures that the older load was really answered and dropped, not merely still on its
        // way.
        QTRY_COMPARE_WITH_TIMEOUT(slow.answered(), before + 4, Slow);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, Slow);
        // The wait above ends as soon as the count is 2. The extra time gives a wrongly shown
        // older page the chance to arrive and raise it to 3.
        QTest::qWait(100);
        QCOMPARE(shown.count(), 2);
        // The second argument of pageShown is the total of the page that was shown; it must be the
        // unfiltered one.
        QCOMPARE(shown.last().at(1).toLongLong(), all);
        QCOMPARE(log.paging().total(), all);
        // The dropped load must not leave the window busy, or its buttons would go on refusing
        // clicks.
        QVERIFY(!log.busy());
        QVERIFY2(prompter.seen.isEmpty(), qPrintable(prompter.texts().join('|')));
        log.reject();
    }

    // A user chosen while the rights of another are still loading gets its own
    // rights once that load is done: the list never stays with the wrong user's.
    void rightsFollowTheChosenUser()
    {
        PeerFixture slow(AdminPassword, {peer::ParseFault(QStringLiteral("slow:200@1"))}, true);
        SetCurrentServer(QStringLiteral("127.0.0.1"), slow.port());
        ScriptedPrompter prompter;
        TfrmUserPrivileges w(prompter);
        // Two signals for two lists: usersShown reports the users, pageShown the rights of the
        // chosen user. The gap between them is the moment in which this slot makes its choice.
        QSignalSpy users(&w, &TfrmUserPrivileges::usersShown);
        QSignalSpy shown(&w, &TBrowserWindow::pageShown);
        w.showBrowser();
        QTRY_COMPARE_WITH_TIMEOUT(users.count(), 1, Slow);
        QVERIFY(w.busy());   // the administrator's rights are on their way
        // The click falls into the running load. The choice has to be remembered and followed by a
        // second load, which is why two shown pages are expected below and not one.
        clickListRow(w.users(), rowWith(w.users(), 1, QStringLiteral("clerk")));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, Slow);
        QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), Slow);
        QCOMPARE(test::find<QLabel>(&w, QStringLiteral("_RightsTitle"))->text(), QStringLiteral("权限列表: [clerk]出纳小王"));
        // Title and content are checked separately: a list left over from the administrator's load
        // under clerk's title would not pass. Entry 8810 is denied and 8890 granted in clerk's own
        // rights.
        QCOMPARE(rowWith(w.list(), 0, QStringLiteral("8810"))->text(2), QStringLiteral("否"));
        QCOMPARE(rowWith(w.list(), 0, QStringLiteral("8890"))->text(2), QStringLiteral("是"));
        // The list is disabled for the administrator, as usersAndRights shows, so being enabled is
        // part of having changed to clerk.
        QVERIFY(w.list()->isEnabled());
        QVERIFY2(prompter.seen.isEmpty(), qPrintable(prompter.texts().join('|')));
        w.reject();
    }

    // Jobs: the list with next runs, a new job through the editor, the editor's
    // checks, built-in jobs kept from renaming and deletion, a save the server did
    // not confirm.
    void jobSchedule()
    {
        SignedInWindow h(*peer_);
        TfrmJobSchedule* jobs = h.open(QStringLiteral("作业计划"), &ServerSession::jobSchedule);
        QVERIFY(jobs && jobs->isVisible());
        QSignalSpy shown(jobs, &TBrowserWindow::pageShown);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, Slow);
        QTreeWidget* list = jobs->list();
        // The number is kept for the check after adding. Rows marked isdel do not appear in the
        // window, so the comparison on the server leaves them out as well.
        const int before = list->topLevelItemCount();
        QCOMPARE(qint64(before), scalar(QStringLiteral("select count(*) from jobschedule where isdel=0")));
        QTreeWidgetItem* off = rowWith(list, 3, QStringLiteral("清理过期业务数据"));
        QVERIFY(off);
        QCOMPARE(off->text(4), QStringLiteral("否"));
        // A job that is switched off has no next run, so this text stands where others show a
        // time.
        QCOMPARE(off->text(8), QStringLiteral("未计划"));
        QTreeWidgetItem* running = rowWith(list, 3, QStringLiteral("刷新应用访问令牌"));
        QCOMPARE(running->text(5), QStringLiteral("正在运行中"));
        QCOMPARE(running->text(2), QStringLiteral("内置标准作业"));
        // The next run depends on the clock, so only its form is checked.
        QVERIFY(QDateTime::fromString(running->text(8), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
        MainWindowHarness::shot(jobs, "server_job_schedule");

        // a new job
        CLICK_AS_PERSON(test::find<QToolButton>(jobs, QStringLiteral("_NewJob")));
        // The editor is reused for each new or edited job, so this pointer also serves the later
        // steps.
        TfrmEditData_Job* editor = jobs->editor();
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->windowTitle(), QStringLiteral("新建作业计划"));
        QVERIFY(!test::find<QComboBox>(editor, QStringLiteral("_DataTag"))->isEnabled());
        // For a new job the kind is fixed to the custom one: the box is disabled and the built-in
        // kind is listed but cannot be chosen.
        auto* kinds = test::find<QComboBox>(editor, QStringLiteral("_DataTag"));
        QCOMPARE(kinds->currentText(), QStringLiteral("自定义作业"));
        // the job kinds came from the server's menu rows
        QCOMPARE(kinds->count(), 2);
        QCOMPARE(kinds->itemText(0), QStringLiteral("内置标准作业"));
        QVERIFY(!test::find<QWidget>(editor, QStringLiteral("_EndDate"))->isEnabled());
        CLICK_AS_PERSON(test::find<QPushButton>(editor, QStringLiteral("_OK")));   // no name yet
        QCOMPARE(h.prompter.texts().last(), QStringLiteral("请输入作业名称."));
        QVERIFY(editor->isVisible());
        // Holds the characters that need care on the way to the server: angle brackets and the
        // ampersand for the XML, the apostrophe for the SQL text.
        const QString name = QStringLiteral("周报 <汇总> & '核对'");
        TYPE_AS_PERSON(test::find<QLineEdit>(editor, QStringLiteral("_Name")), name);
        CLICK_AS_PERSON(test::find<QRadioButton>(editor, QStringLiteral("_RadioRepeat")));
        auto* step = test::find<QSpinBox>(editor, QStringLiteral("_Step"));
        QVERIFY(step->isEnabled());
        // seconds take a step of 10 at least; hours again 1
        auto* unit = test::find<QComboBox>(editor, QStringLiteral("_Unit"));
        unit->setFocus();
        // From hours, two steps down lead to seconds. The step was below the minimum for that unit
        // and is raised to 10 without any typing, and the summary follows.
        QTest::keyClick(unit, Qt::Key_Down);
        QTest::keyClick(unit, Qt::Key_Down);
        QCOMPARE(unit->currentText(), QStringLiteral("秒"));
        QCOMPARE(step->value(), 10);
        QVERIFY(editor->summary().contains(QStringLiteral("每 10 秒 执行。")));
        QTest::keyClick(unit, Qt::Key_Up);
        QTest::keyClick(unit, Qt::Key_Up);
        QCOMPARE(unit->currentText(), QStringLiteral("小时"));
        // Going back to hours lowers the minimum, and the wanted value is then typed in. Tab
        // leaves the field, so the spin box takes over the text before its value is read.
        step->setFocus();
        QTest::keyClick(step, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(step, QStringLiteral("1"));
        QTest::keyClick(step, Qt::Key_Tab);
        QCOMPARE(step->value(), 1);
        QVERIFY(!test::find<QWidget>(editor, QStringLiteral("_OnceTime"))->isEnabled());
        QVERIFY(editor->summary().startsWith(QStringLiteral("每天在 00:00:00 和 23:59:59 之间、每 1 小时 执行。")));
        MainWindowHarness::shot(editor, "server_job_editor");
        // Removes the earlier warning about the missing name, because the whole list of prompts is
        // compared after saving.
        h.prompter.clear();
        CLICK_AS_PERSON(test::find<QPushButton>(editor, QStringLiteral("_OK")));
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isVisible(), Slow);   // saved on a worker
        QCOMPARE(h.prompter.texts(), QStringList{QStringLiteral("完成操作,请至[服务器配置管理器]重启服务，确保计划生效.")});
        QCOMPARE(list->topLevelItemCount(), before + 1);
        QTreeWidgetItem* added = rowWith(list, 3, name);
        QVERIFY(added);
        // Column 11 holds the server's key of the job. A value above 0 shows that the key of the
        // new row came back to the list.
        const qint64 key = added->text(11).toLongLong();
        QVERIFY(key > 0);
        Dataset stored = RemoteQuery(QStringLiteral("select name,XMLData from jobschedule where uniqid=%1").arg(key));
        stored.first();
        // The name is stored twice in different forms: as plain text in its own column and escaped
        // inside the XML. Reading the XML back has to give the original text.
        QCOMPARE(stored.asText(0), name);
        QVERIFY(stored.asText(1).contains(QStringLiteral("<name>周报 &lt;汇总&gt; &amp; '核对'</name>")));
        QCOMPARE(ParseScheduleXml(stored.asText(1)).name, name);

        // a built-in job keeps its name
        clickListRow(list, running);
        CLICK_AS_PERSON(test::find<QToolButton>(jobs, QStringLiteral("_EditJob")));
        QCOMPARE(editor->windowTitle(), QStringLiteral("编辑作业计划 - 刷新应用访问令牌"));
        QVERIFY(!test::find<QLineEdit>(editor, QStringLiteral("_Name"))->isEnabled());
        QVERIFY(test::find<QRadioButton>(editor, QStringLiteral("_RadioRepeat"))->isChecked());
        CLICK_AS_PERSON(test::find<QPushButton>(editor, QStringLiteral("_Cancel")));

        // the job went away on the server: the save is a failure, the row stays as it was
        RemoteExec(QStringLiteral("delete from jobschedule where uniqid=%1").arg(key));
        clickListRow(list, added);
        CLICK_AS_PERSON(test::find<QToolButton>(jobs, QStringLiteral("_EditJob")));
        QLineEdit* nameEdit = test::find<QLineEdit>(editor, QStringLiteral("_Name"));
        QVERIFY(retype(nameEdit, QStringLiteral("改名")));
        h.prompter.clear();
        CLICK_AS_PERSON(test::find<QPushButton>(editor, QStringLiteral("_OK")));
        // The save runs on a worker, so the error arrives later. Nothing may look saved
        // afterwards: the editor stays open with the typed text, the row keeps its old name, and
        // no job with the new name has appeared.
        QTRY_COMPARE_WITH_TIMEOUT(h.prompter.seen.size(), 1, Slow);
        QCOMPARE(h.prompter.seen.first().kind, PromptKind::Error);
        QVERIFY(editor->isVisible());
        QCOMPARE(added->text(3), name);
        QCOMPARE(scalar(QStringLiteral("select count(*) from jobschedule where name='改名'")), qint64(0));
        CLICK_AS_PERSON(test::find<QPushButton>(editor, QStringLiteral("_Cancel")));

        // delete: every row ticked, only the custom jobs go
        const qint64 builtIn = scalar(QStringLiteral("select count(*) from jobschedule where DataTag=6810"));
        CLICK_AS_PERSON(test::find<QCheckBox>(jobs, QStringLiteral("_CheckAll")));
        // The box ticks built-in jobs too, so the number of deletions to expect is taken from the
        // kind in column 1 and not from the ticks.
        int custom = 0;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            custom += list->topLevelItem(i)->text(1).toInt() == CustomJob;
        h.prompter.clear();
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QToolButton>(jobs, QStringLiteral("_DeleteJob")));
        QTRY_COMPARE_WITH_TIMEOUT(h.prompter.texts(), (QStringList{QStringLiteral("是否要删除勾选的自定义作业?"),
                                                  QStringLiteral("删除完成，请确认. 成功删除 %1 条作业.").arg(custom)}), Slow);
        // The list is loaded again after deleting, so item pointers taken earlier, such as running
        // and added, must not be used from here on.
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, Slow);
        QCOMPARE(qint64(list->topLevelItemCount()), builtIn);
        // Counted without the isdel filter, so the custom jobs are really gone from the table and
        // not just marked.
        QCOMPARE(scalar(QStringLiteral("select count(*) from jobschedule")), builtIn);
        // nothing custom left: the warning
        h.prompter.clear();
        CLICK_AS_PERSON(test::find<QToolButton>(jobs, QStringLiteral("_DeleteJob")));
        QCOMPARE(h.prompter.texts(), QStringList{QStringLiteral("请勾选要处理的自定义作业.")});
        jobs->reject();
    }

    // Users and rights: the administrator protected, a right granted, a user added
    // (never with the placeholder password), edited without touching its password,
    // and deleted together with the administrator selected.
    void usersAndRights()
    {
        SignedInWindow h(*peer_);
        TfrmUserPrivileges* w = h.open(QStringLiteral("权限管理"), &ServerSession::userPrivileges);
        QVERIFY(w && w->isVisible());
        QSignalSpy shown(w, &TBrowserWindow::pageShown);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, Slow);
        QTreeWidget* users = w->users();
        QVERIFY(users->topLevelItemCount() >= 3);
        auto* title = test::find<QLabel>(w, QStringLiteral("_RightsTitle"));
        // The administrator is chosen when the window opens, and his rights can be read but not
        // changed: the toolbar and the list are both disabled.
        QCOMPARE(title->text(), QStringLiteral("权限列表: [admin]系统管理员"));
        auto* rightsBar = test::find<QToolBar>(w, QStringLiteral("_RightsToolbar"));
        QVERIFY(!rightsBar->isEnabled());
        QVERIFY(!w->list()->isEnabled());
        // There is one right for each of these menu rows. The number is used again for the new
        // user, who has to get the same set.
        const qint64 menuRows = scalar(QStringLiteral("select count(*) from _MainMenu where CodeID=5 and UpperNM=10"));
        QCOMPARE(w->paging().total(), menuRows);
        MainWindowHarness::shot(w, "server_users_admin");

        // the administrator alone cannot be deleted
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_DeleteUser")));
        QCOMPARE(h.prompter.texts().last(), QStringLiteral("无权删除系统管理员."));

        // grant a right to clerk
        clickListRow(users, rowWith(users, 1, QStringLiteral("clerk")));
        // Choosing a user loads that user's rights, so the count of shown pages goes up by one
        // with each choice; later steps wait on it in the same way.
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, Slow);
        QCOMPARE(title->text(), QStringLiteral("权限列表: [clerk]出纳小王"));
        QVERIFY(rightsBar->isEnabled());
        QTreeWidgetItem* right = rowWith(w->list(), 0, QStringLiteral("8810"));
        QVERIFY(right);
        QCOMPARE(right->text(1), QStringLiteral("业务数据中心"));
        QCOMPARE(right->text(2), QStringLiteral("否"));
        right->setCheckState(0, Qt::Checked);
        // Drops the refusal from the attempt to delete the administrator, since question and
        // result are compared as the complete list.
        h.prompter.clear();
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_Grant")));
        QTRY_COMPARE_WITH_TIMEOUT(h.prompter.texts(), (QStringList{QStringLiteral("是否要授权勾选的项?"),
                                                  QStringLiteral("完成授权，请确认. 成功处理 1 项.")}), Slow);
        // Granting reloads the list, so the row is looked up again below instead of going on with
        // right, which belonged to the old page.
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 3, Slow);
        QCOMPARE(rowWith(w->list(), 0, QStringLiteral("8810"))->text(2), QStringLiteral("是"));
        // Looks past the window into the table: the grant has to be stored for clerk and for this
        // entry, not just displayed.
        QCOMPARE(scalar(QStringLiteral("select p.enable from UserPrivileges p, Users u where p.uUsers=u.uniqid and "
                                       "u.UserID='clerk' and p.NM=8810")),
                 qint64(1));
        MainWindowHarness::shot(w, "server_users_rights");

        // add: the placeholder is no password for a new user
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_AddUser")));
        TfrmEditData_User* editor = w->editor();
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->windowTitle(), QStringLiteral("添加用户"));
        TYPE_AS_PERSON(test::find<QLineEdit>(editor, QStringLiteral("_UserID")), QStringLiteral("temp"));
        TYPE_AS_PERSON(test::find<QLineEdit>(editor, QStringLiteral("_UserName")), QStringLiteral("临时"));
        // Both password fields get the same text, so a comparison of the two cannot be what
        // refuses it; the placeholder itself has to be recognised.
        TYPE_AS_PERSON(test::find<QLineEdit>(editor, QStringLiteral("_Password")), PasswordPlaceholder);
        TYPE_AS_PERSON(test::find<QLineEdit>(editor, QStringLiteral("_Password2")), PasswordPlaceholder);
        h.prompter.clear();
        CLICK_AS_PERSON(test::find<QPushButton>(editor, QStringLiteral("_OK")));
        QCOMPARE(h.prompter.texts(), QStringList{QStringLiteral("请输入新用户的密码.")});
        QVERIFY(editor->isVisible());
        for (const char* name : {"_Password", "_Password2"})
            QVERIFY(retype(test::find<QLineEdit>(editor, QLatin1String(name)), QStringLiteral("pw-temp")));
        MainWindowHarness::shot(editor, "server_user_editor");
        h.prompter.clear();
        CLICK_AS_PERSON(test::find<QPushButton>(editor, QStringLiteral("_OK")));
        // The editor closes once the worker has saved. Success is silent here, unlike with jobs,
        // so any prompt at all is a failure.
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isVisible(), Slow);
        QVERIFY2(h.prompter.seen.isEmpty(), qPrintable(h.prompter.texts().join('|')));
        QTreeWidgetItem* temp = rowWith(users, 1, QStringLiteral("temp"));
        // The new row is selected by the window itself, which also loads its rights; that is the
        // fourth page shown.
        QVERIFY(temp && temp->isSelected());
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 4, Slow);
        QCOMPARE(title->text(), QStringLiteral("权限列表: [temp]临时"));
        QCOMPARE(w->paging().total(), menuRows);
        const qint64 key = temp->text(5).toLongLong();
        // A new user starts with a row for every right and none of them granted, so granting later
        // can work on rows that already exist.
        QCOMPARE(scalar(QStringLiteral("select count(*) from UserPrivileges where enable=0 and uUsers=%1").arg(key)), menuRows);
        SignedInUser who;
        // An empty result means that the server accepted the user. This proves that the password
        // was stored in the form the sign-in expects.
        QCOMPARE(CheckServerUser(QStringLiteral("temp"), QStringLiteral("pw-temp"), &who), QString());

        // edit without touching the password; disabled
        Dataset d = RemoteQuery(QStringLiteral("select Password from Users where uniqid=%1").arg(key));
        d.first();
        // The stored text is compared before and after the edit, which shows that the placeholder
        // in the untouched field was not saved as a new password.
        const QString storedBefore = d.asText(0);
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_EditUser")));
        QCOMPARE(editor->windowTitle(), QStringLiteral("编辑用户 - 临时"));
        QVERIFY(!test::find<QLineEdit>(editor, QStringLiteral("_UserID"))->isEnabled());
        QCOMPARE(test::find<QLineEdit>(editor, QStringLiteral("_Password"))->echoMode(), QLineEdit::Password);
        // The user was enabled, so one click disables it. Status runs the other way round from the
        // box: 1 means disabled, both in column 3 and in the table.
        CLICK_AS_PERSON(test::find<QCheckBox>(editor, QStringLiteral("_Enable")));
        CLICK_AS_PERSON(test::find<QPushButton>(editor, QStringLiteral("_OK")));
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isVisible(), Slow);
        QCOMPARE(temp->text(3), QStringLiteral("1"));
        d = RemoteQuery(QStringLiteral("select Password,Status from Users where uniqid=%1").arg(key));
        d.first();
        QCOMPARE(d.asText(0), storedBefore);
        QCOMPARE(d.asInteger(1), qint64(1));

        // the administrator's editor: name and "启用" fixed
        clickListRow(users, rowWith(users, 1, QStringLiteral("admin")));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 5, Slow);
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_EditUser")));
        QVERIFY(!test::find<QLineEdit>(editor, QStringLiteral("_UserName"))->isEnabled());
        QVERIFY(!test::find<QCheckBox>(editor, QStringLiteral("_Enable"))->isEnabled());
        CLICK_AS_PERSON(test::find<QPushButton>(editor, QStringLiteral("_Cancel")));

        // delete with the administrator selected too: only the other goes
        clickListRow(users, rowWith(users, 1, QStringLiteral("temp")), Qt::ControlModifier);
        QCOMPARE(users->selectedItems().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!w->busy(), Slow);   // the selection reloads the rights first
        h.prompter.clear();
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_DeleteUser")));
        // Unlike the administrator alone, a mixed selection is not refused outright. The question
        // is asked, and the result counts 1 although two rows were selected.
        QTRY_COMPARE_WITH_TIMEOUT(h.prompter.texts(), (QStringList{QStringLiteral("是否要删除选中用户? "),
                                                  QStringLiteral("删除完成，请确认. 成功删除 1 个用户.")}), Slow);
        // The row goes away when the users are loaded again after the deletion, so both the end of
        // the load and the missing row are waited for. temp must not be used after this.
        QTRY_VERIFY_WITH_TIMEOUT(!w->busy() && !rowWith(users, 1, QStringLiteral("temp")), Slow);
        QCOMPARE(scalar(QStringLiteral("select count(*) from Users where UserID='temp'")), qint64(0));
        // The rights rows belong to the user's key and have to go with the user, or they would be
        // left without an owner.
        QCOMPARE(scalar(QStringLiteral("select count(*) from UserPrivileges where uUsers=%1").arg(key)), qint64(0));
        QCOMPARE(scalar(QStringLiteral("select count(*) from Users where UserID='admin'")), qint64(1));
        w->reject();
    }
};

// The widgets under test need the QApplication that this macro sets up. The include of the moc
// file has to stay, because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestUiServerWindows)
#include "tst_ui_server_windows.moc"
