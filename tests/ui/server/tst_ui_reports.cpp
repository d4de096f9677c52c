// The report manager and the report authorisation against tulvex-peer's
// demonstration data, used as a person would: the current application and its
// reports, a report's controls and a new one after them, a new report, another
// application, a deletion; members granted through the picker (twice: nothing
// doubles), "查找" going round, a member's reports.
#include "ServerWindowSteps.h"

#include "common/AppContext.h"
#include "store/Parameters.h"
#include "ui/server/EditDataReport.h"
#include "ui/server/ReportAuth.h"
#include "ui/server/SelectFromMulti.h"
#include "ui/server/ZIZeviReport.h"
#include "wecom/WeComValues.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;
using namespace tulvex::test;
using namespace tulvex::ui;

namespace {

// Column positions in the report manager's list. They do not fit the lists of the authorisation
// window, where the report name is in column 3 and not 7.
enum Col { Image, Enabled, Id, GroupSort, Group, CateSort, Category, Name, Auth, Memo };
// Column positions in the list of a report's controls.
enum DetCol { DetImage, DetSort, DetField, DetType };

// Goes through the whole tree in display order, at any depth and also below closed nodes, and
// returns the first item whose first column equals the text. It returns null when there is none,
// so callers check the result before using it.
QTreeWidgetItem* nodeNamed(QTreeWidget* tree, const QString& text)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text)
            return *it;
    return nullptr;
}

} // namespace

// Both tests work against one peer. Qt Test runs the slots in the order they are declared, so the
// changes made by reportManager come before authorisation.
class TestUiReports : public QObject {
    Q_OBJECT

    const std::unique_ptr<PeerFixture> peer_ = StartDemoPeer();

private slots:
    // Follows one session through the manager. The spies count from their creation, so the
    // expected page counts 1, 2 and 3 belong to opening, changing the application and deleting. A
    // step added between them that shows a page would shift the later numbers.
    void reportManager()
    {
        SignedInWindow h(*peer_, ServerMode);
        TfrmZIZeviReport* w = h.open(QStringLiteral("业务报表管理"), &ServerSession::reportManager);
        QVERIFY(w && w->isVisible());
        QSignalSpy shown(w, &TBrowserWindow::pageShown);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, Slow);

        // the signed-in corp's current application, its four reports, "报表名称" to search
        QCOMPARE(test::find<QLabel>(w, QStringLiteral("_LabelCorp"))->text(), QStringLiteral("企业ID: wwdemo0001"));
        QCOMPARE(test::find<QLabel>(w, QStringLiteral("_LabelAgent"))->text(), QStringLiteral("自建应用:员工服务(1000002)"));
        QCOMPARE(test::find<QLabel>(w, QStringLiteral("_Status"))->text(), QStringLiteral(" 第 1 页 共 1 页  [总记录数: 4]"));
        QCOMPARE(test::find<QComboBox>(w, QStringLiteral("_SearchField"))->currentText(), QStringLiteral("报表名称"));
        // The tree has the corp as parent and its applications below it, each named with its ID in
        // brackets. The application in use is shown in blue.
        QTreeWidgetItem* current = nodeNamed(w->applications(), QStringLiteral("员工服务(1000002)"));
        QVERIFY(current && current->parent());
        QCOMPARE(current->parent()->text(0), QStringLiteral("wwdemo0001"));
        QCOMPARE(current->foreground(0).color(), QColor(Qt::blue));
        QTreeWidget* list = w->list();
        QCOMPARE(list->topLevelItemCount(), 4);
        QTreeWidgetItem* notice = rowWith(list, Name, QStringLiteral("公告列表"));
        QVERIFY(notice);
        QCOMPARE(notice->text(Auth), QStringLiteral("无"));
        QCOMPARE(rowWith(list, Name, QStringLiteral("资产盘点(停用)"))->text(Enabled), QStringLiteral("否"));
        QCOMPARE(rowWith(list, Name, QStringLiteral("月度工资查询"))->text(Auth), QStringLiteral("报表授权"));

        // a report's controls load when it is selected; a new control comes after the last
        QVERIFY(!w->controls()->isEnabled());
        // The spy is created before the click, so a fast answer cannot be missed.
        QSignalSpy controls(w, &TfrmZIZeviReport::controlsShown);
        clickListRow(list, rowWith(list, Name, QStringLiteral("月度工资查询")));
        QTRY_COMPARE_WITH_TIMEOUT(controls.count(), 1, Slow);
        QVERIFY(w->controls()->isEnabled());
        QCOMPARE(w->controls()->topLevelItemCount(), 3);
        // The items count from 0, so this is the last of the three controls. Its sort number
        // decides what the new control is offered.
        QCOMPARE(w->controls()->topLevelItem(2)->text(DetSort), QStringLiteral("30"));
        MainWindowHarness::shot(w, "server_reports");
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_AddControl")));
        TfrmEditData_ReportDet* ce = w->controlEditor();
        QVERIFY(ce && ce->isVisible());
        QCOMPARE(ce->windowTitle(), QStringLiteral("新建控件"));
        // The suggested sort number is the last one plus ten: 30 + 10 = 40. The gap leaves room to
        // put a control in between later.
        QCOMPARE(test::find<QSpinBox>(ce, QStringLiteral("_Sort"))->value(), 40);
        // These are the texts a person sees. The query after saving shows what is stored for them:
        // datetimeformat for this type, 1 for 是 and 0 for 否.
        QCOMPARE(test::find<QComboBox>(ce, QStringLiteral("_QueryTypeName"))->currentText(), QStringLiteral("日期(YYYYMMDD)"));
        QCOMPARE(test::find<QComboBox>(ce, QStringLiteral("_QueryCondition"))->currentText(), QStringLiteral("="));
        QCOMPARE(test::find<QComboBox>(ce, QStringLiteral("_IsEdit"))->currentText(), QStringLiteral("是"));
        QCOMPARE(test::find<QComboBox>(ce, QStringLiteral("_IsMust"))->currentText(), QStringLiteral("否"));
        QCOMPARE(test::find<QLabel>(ce, QStringLiteral("_StatusBar"))->text(), QStringLiteral("月度工资查询"));
        h.prompter.clear();
        // The field name is still empty, so the click only brings the warning. The editor stays
        // open and the next line types into it.
        CLICK_AS_PERSON(test::find<QPushButton>(ce, QStringLiteral("_OK")));
        QCOMPARE(h.prompter.texts(), QStringList{QStringLiteral("请输入数据字段名称.")});
        TYPE_AS_PERSON(test::find<QLineEdit>(ce, QStringLiteral("_QueryName")), QStringLiteral("工号"));
        MainWindowHarness::shot(ce, "server_reports_control");
        CLICK_AS_PERSON(test::find<QPushButton>(ce, QStringLiteral("_OK")));
        // Saving loads the controls of the report again, which gives the second signal. Waiting
        // for it makes the count of four below reliable.
        QTRY_COMPARE_WITH_TIMEOUT(controls.count(), 2, Slow);
        QVERIFY(!ce->isVisible());
        QCOMPARE(w->controls()->topLevelItemCount(), 4);
        // The condition names every value that matters, so a count of 1 proves that one control
        // was stored with all of them.
        QCOMPARE(scalar(QStringLiteral("select count(*) from w_reportdet where ReportId=1 and Sort=40 and "
                                       "QueryName='工号' and QueryTypeName='datetimeformat' and IsEdit=1 and IsMust=0")),
                 qint64(1));

        // a new report: the name is required; "插入@USERID" goes in at the caret
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_NewReport")));
        TfrmEditData_Report* re = w->reportEditor();
        QVERIFY(re && re->isVisible());
        QCOMPARE(re->windowTitle(), QStringLiteral("新建报表"));
        QCOMPARE(test::find<QComboBox>(re, QStringLiteral("_SqlType"))->currentText(), QStringLiteral("查询语句(条件)"));
        // The offered kind of authorisation is saved unchanged, and the query below finds it as
        // AuthType=2.
        QCOMPARE(test::find<QComboBox>(re, QStringLiteral("_AuthType"))->currentText(), QStringLiteral("报表授权"));
        QCOMPARE(test::find<QLineEdit>(re, QStringLiteral("_CorpID"))->text(), QStringLiteral("wwdemo0001"));
        h.prompter.clear();
        CLICK_AS_PERSON(test::find<QPushButton>(re, QStringLiteral("_OK")));
        QCOMPARE(h.prompter.texts(), QStringList{QStringLiteral("请输入报表名称.")});
        // The apostrophe in the name checks that quotes survive the way into the database and back
        // into the list.
        TYPE_AS_PERSON(test::find<QLineEdit>(re, QStringLiteral("_ReportName")), QStringLiteral("加班'统计"));
        auto* sql = test::find<QPlainTextEdit>(re, QStringLiteral("_TxtSql"));
        // The text ends with an open quote, so that the marker has to land exactly at the caret,
        // between the two quotes.
        TYPE_AS_PERSON(sql, QStringLiteral("select * from ot where u='"));
        CLICK_AS_PERSON(test::find<QPushButton>(re, QStringLiteral("_InsertUserID")));
        // Keys are sent without a click, so the caret stays where the button left it. The closing
        // quote therefore comes directly after the marker.
        QTest::keyClicks(sql, QStringLiteral("'"));
        QCOMPARE(sql->toPlainText(), QStringLiteral("select * from ot where u='@USERID'"));
        MainWindowHarness::shot(re, "server_reports_editor");
        CLICK_AS_PERSON(test::find<QPushButton>(re, QStringLiteral("_OK")));
        QTRY_VERIFY_WITH_TIMEOUT(!re->isVisible(), Slow);
        // The new report is added to the list and the total without a new page being shown: the
        // page count is still expected to reach only 2 at the next step.
        QCOMPARE(list->topLevelItemCount(), 5);
        QCOMPARE(test::find<QLabel>(w, QStringLiteral("_Status"))->text(), QStringLiteral(" 第 1 页 共 1 页  [总记录数: 5]"));
        QTreeWidgetItem* added = rowWith(list, Name, QStringLiteral("加班'统计"));
        QVERIFY(added);
        // Inside an SQL text a quote is written twice, so u=''@USERID''' stands for the stored
        // text u='@USERID' followed by the quote that closes it. CreateEmp and Status were not
        // entered in the editor and still have to be filled.
        QCOMPARE(scalar(QStringLiteral("select count(*) from w_report where ReportId=") + added->text(Id)
                        + QStringLiteral(" and corpid='wwdemo0001' and agentid=1000002 and CreateEmp='admin' and "
                                         "AuthType=2 and Status=1 and TxtSql='select * from ot where u=''@USERID'''")),
                 qint64(1));

        // another application: its one report; deleting it removes it and its grants
        DOUBLE_CLICK_NODE(w->applications(), nodeNamed(w->applications(), QStringLiteral("销售助手(1000003)")));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, Slow);
        QCOMPARE(test::find<QLabel>(w, QStringLiteral("_LabelAgent"))->text(), QStringLiteral("自建应用:销售助手(1000003)"));
        QCOMPARE(list->topLevelItemCount(), 1);
        // Changing the application leaves no report selected, so the controls used a moment ago
        // are disabled again.
        QVERIFY(!w->controls()->isEnabled());
        // The ID is read while the row is still there, because the queries after the deletion need
        // it.
        const QString salesId = list->topLevelItem(0)->text(Id);
        // Adds a grant directly in the database. Without it, finding no grants after the deletion
        // would prove nothing.
        RemoteExec(QStringLiteral("insert into w_reportauth(reportid,userid) select ") + salesId + QStringLiteral(",'wangwu'"));
        // The delete button works on the selected report, so the row has to be clicked first.
        clickListRow(list, list->topLevelItem(0));
        h.prompter.clear();
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_DeleteReport")));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 3, Slow);
        // The question names the report by ID and name. The number in the second message counts
        // reports only, so it is 1 although a grant was removed as well.
        QCOMPARE(h.prompter.texts(),
                 (QStringList{QStringLiteral("是否删除报表?\r\n报表ID:") + salesId + QStringLiteral("\r\n报表名称:销售业绩排行\r\n"
                                                                                    " (提醒：删除后将不可恢复)"),
                              QStringLiteral("删除完成，请确认. 成功删除 1 条记录.")}));
        QCOMPARE(list->topLevelItemCount(), 0);
        QCOMPARE(scalar(QStringLiteral("select count(*) from w_reportauth where reportid=") + salesId), qint64(0));
        w->reject();
        QVERIFY(!w->isVisible());
    }

    // Grants are made from both sides here: members are added to a report on the first page, then
    // a report is added to a member on the second. After each change the list is awaited, and
    // after adding the stored grants are counted too.
    void authorisation()
    {
        SignedInWindow h(*peer_, ServerMode);
        TfrmReportAuth* w = h.open(QStringLiteral("业务报表授权"), &ServerSession::reportAuth);
        QVERIFY(w && w->isVisible());
        QSignalSpy lists(w, &TfrmReportAuth::listShown);
        // The signal carries the number of the list that was filled. The lists may arrive in
        // either order, so the test waits until both numbers have been seen.
        QTRY_VERIFY_WITH_TIMEOUT(lists.contains(QVariantList{1}) && lists.contains(QVariantList{3}), Slow);
        QCOMPARE(w->applications()->currentText(), QStringLiteral("wwdemo0001:员工服务(1000002)"));
        QTreeWidget* reports = w->reports();
        // A lower limit is used because this test needs only some of the reports, and the other
        // test adds one to the same peer.
        QVERIFY(reports->topLevelItemCount() >= 3);

        // "查找" selects the next report whose name holds the keyword, going round
        auto* keyword = test::find<QLineEdit>(w, QStringLiteral("_KeywordReport"));
        auto* find = test::find<QPushButton>(w, QStringLiteral("_KeywordReportFind"));
        TYPE_AS_PERSON(keyword, QStringLiteral("查询"));
        CLICK_AS_PERSON(find);
        QVERIFY(reports->currentItem());
        const QString first = reports->currentItem()->text(3);
        QVERIFY(first.contains(QStringLiteral("查询")));
        // The search goes on after the current row and starts again at the top, so with a single
        // match it comes back to the same row.
        CLICK_AS_PERSON(find);
        QCOMPARE(reports->currentItem()->text(3), first);   // the only match, found again from the top

        // the report's members; two more through the picker, lisi already granted
        clickListRow(reports, rowWith(reports, 3, QStringLiteral("月度工资查询")));
        // Clicking the report loads its members in the background, so the count is awaited.
        QTRY_COMPARE_WITH_TIMEOUT(w->reportMembers()->topLevelItemCount(), 2, Slow);
        // The number in brackets is the report ID, which the query for lisi's grant uses below.
        QCOMPARE(test::find<QLabel>(w, QStringLiteral("_LabelReport"))->text(), QStringLiteral("[1]月度工资查询"));
        MainWindowHarness::shot(w, "server_report_auth");
        CLICK_AS_PERSON(test::find<QPushButton>(w, QStringLiteral("_AddMember")));
        TfrmSelectFromMulti* picker = w->memberPicker();
        QVERIFY(picker && picker->isVisible());
        // The picker is visible before its members have arrived. Looking for a department before
        // this signal could find an empty tree.
        QSignalSpy loaded(picker, &TSelectFromMultiBase::loaded);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, Slow);
        QTreeWidgetItem* sales = nodeNamed(picker->available(), QStringLiteral("销售部"));
        QVERIFY(sales);
        QCOMPARE(sales->childCount(), 2);   // lisi and wangwu
        // A department is chosen here, not a member. Adding it brings in the members below it,
        // which makes two entries.
        clickListRow(picker->available(), sales);
        CLICK_AS_PERSON(test::find<QPushButton>(picker, QStringLiteral("_AddOne")));
        QCOMPARE(picker->chosen()->topLevelItemCount(), 2);
        CLICK_AS_PERSON(test::find<QPushButton>(picker, QStringLiteral("_AddOne")));   // nothing twice
        QCOMPARE(picker->chosen()->topLevelItemCount(), 2);
        MainWindowHarness::shot(picker, "server_report_auth_picker");
        CLICK_AS_PERSON(test::find<QPushButton>(picker, QStringLiteral("_OK")));
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isVisible(), Slow);
        // Two members were there and two were chosen, but lisi was among both, so the report now
        // has three and not four.
        QTRY_COMPARE_WITH_TIMEOUT(w->reportMembers()->topLevelItemCount(), 3, Slow);
        // The list could hide a doubled grant, so the rows in the table are counted as well.
        QCOMPARE(scalar(QStringLiteral("select count(*) from w_reportauth where reportid=1 and userid='lisi'")), qint64(1));

        // removing one member's grant
        clickListRow(w->reportMembers(), rowWith(w->reportMembers(), 0, QStringLiteral("wangwu")));
        h.prompter.clear();
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QPushButton>(w, QStringLiteral("_DeleteMember")));
        // Only the grant just selected goes, which brings the three members back to two.
        QTRY_COMPARE_WITH_TIMEOUT(w->reportMembers()->topLevelItemCount(), 2, Slow);
        QCOMPARE(h.prompter.texts(), (QStringList{QStringLiteral("是否要删除选中成员? "),
                                                  QStringLiteral("删除完成，请确认. 成功删除 1 项.")}));

        // from the members' side: zhangsan's two reports, and one more through the report picker
        w->pages()->setCurrentIndex(1);
        // The second page shows the same grants from the members' side, so its tree holds
        // departments and members, not reports.
        QTreeWidget* tree = w->memberTree();
        QTreeWidgetItem* zhangsan = nodeNamed(tree, QStringLiteral("张三"));
        QVERIFY(zhangsan);
        // The member's reports are loaded by a double click. The report picker opened next then
        // works for this member.
        DOUBLE_CLICK_NODE(tree, zhangsan);
        QTRY_COMPARE_WITH_TIMEOUT(w->memberReports()->topLevelItemCount(), 2, Slow);
        CLICK_AS_PERSON(test::find<QPushButton>(w, QStringLiteral("_AddReport")));
        TfrmSelectFromMulti2* rp = w->reportPicker();
        QVERIFY(rp && rp->isVisible());
        QSignalSpy rpLoaded(rp, &TSelectFromMultiBase::loaded);
        QTRY_COMPARE_WITH_TIMEOUT(rpLoaded.count(), 1, Slow);
        // This picker leaves out what the member already has. The member picker does offer members
        // already granted and avoids the double entry when saving.
        QVERIFY(!rowWith(rp->available(), 3, QStringLiteral("月度工资查询")));   // already granted
        // This report shows 无 as its authorisation in the manager, and it can be granted to a
        // member all the same.
        clickListRow(rp->available(), rowWith(rp->available(), 3, QStringLiteral("公告列表")));
        CLICK_AS_PERSON(test::find<QPushButton>(rp, QStringLiteral("_AddOne")));
        CLICK_AS_PERSON(test::find<QPushButton>(rp, QStringLiteral("_OK")));
        QTRY_COMPARE_WITH_TIMEOUT(w->memberReports()->topLevelItemCount(), 3, Slow);
        // The join finds the report by its name, since the test has not read its ID. A count of 1
        // also rules out a doubled grant.
        QCOMPARE(scalar(QStringLiteral("select count(*) from w_reportauth a join w_report r on a.reportid=r.ReportId "
                                       "where a.userid='zhangsan' and r.ReportName='公告列表'")),
                 qint64(1));
        MainWindowHarness::shot(w, "server_report_auth_members");

        // "查找" among the members
        auto* memberKeyword = test::find<QLineEdit>(w, QStringLiteral("_KeywordMember"));
        // The tree shows 李四, yet the search text is the user ID in capitals. The search therefore
        // looks at the ID as well as the shown name and ignores case.
        TYPE_AS_PERSON(memberKeyword, QStringLiteral("LISI"));
        CLICK_AS_PERSON(test::find<QPushButton>(w, QStringLiteral("_KeywordMemberFind")));
        // Without a match there may be no current item, so this is checked before its text is
        // read.
        QVERIFY(tree->currentItem());
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("李四"));
        w->reject();
    }
};

QTEST_MAIN(TestUiReports)
#include "tst_ui_reports.moc"
