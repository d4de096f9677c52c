// Reports and their authorisation: the statements the windows send, the rules of
// control order and "查找", and the statements run against the stand-in server
// (saves, grants that skip existing ones, deletes that remove everything or nothing).
#include "PeerFixture.h"

#include "common/Error.h"
#include "server/Reports.h"
#include "server/remote/Remote.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;

namespace {

// Checks the report statements in two ways: as text, by comparing what the builders return with
// literals, and in effect, by running them through RemoteQuery and RemoteExecConfirmed against the
// demo server that peer_ starts before the first slot. report() and control() supply the sample
// records, and count() reads the first field of the first row as a number to see what a statement
// left behind. A slot with a _data partner runs once per row of it. The slots share one database
// and run in declaration order, so what one leaves there is seen by those after it.
qint64 count(const QString& sql)
{
    Dataset d = RemoteQuery(sql);
    d.first();
    return d.asInteger(0);
}

// The key keeps its default, which SaveReportSql answers with an insert, and enabled keeps its
// default, which becomes Status 1. The blanks around group, name and link and the single quotes in
// name and txtSql matter to the expected texts: the former are trimmed and the latter doubled, so
// " 报销'明细 " arrives as '报销''明细'.
ReportRecord report()
{
    ReportRecord r;
    r.corpId = QStringLiteral("wwdemo0001");
    r.agentId = QStringLiteral("1000002");
    r.groupSort = 30;
    r.group = QStringLiteral(" 财务 ");
    r.cateSort = 10;
    r.category = QStringLiteral("报销");
    r.name = QStringLiteral(" 报销'明细 ");
    r.memo = QStringLiteral("说明");
    r.showColumns = 4;
    r.linkUrl = QStringLiteral(" http://h/x.php ");
    r.sqlType = 1;
    r.sqlTitle = QStringLiteral("@LIST");
    r.txtSql = QStringLiteral("select * from t where u='@USERID'");
    r.authType = 2;
    return r;
}

// With its key left at the default this control is saved by an insert. The field name has blanks
// to trim and the source has quotes to double; reportId 7 is only good for comparing text, and a
// test that really saves the control must first set the ID of an existing report.
ReportControl control()
{
    ReportControl c;
    c.reportId = 7;
    c.sort = 40;
    c.type = QStringLiteral("textbox");
    c.field = QStringLiteral(" dept ");
    c.source = QStringLiteral("select 'a'");
    c.defaultValue = QStringLiteral("d");
    c.condition = QStringLiteral("like");
    c.isEdit = 1;
    c.isMust = 1;
    c.mustContent = QStringLiteral("请输入部门");
    return c;
}

} // namespace

// The order of the slots counts: reportDeletionIsAllOrNothing() leaves a trigger in the database
// that blocks deletes from w_report, so a slot that deletes reports has to stand before it.
class TestReports : public QObject {
    Q_OBJECT

    const std::unique_ptr<test::PeerFixture> peer_ = test::StartDemoServer(QStringLiteral("pw"));

private slots:
    // The builders run here, while the table is filled, and statements() merely compares two
    // strings. An exception from a builder therefore ends this function instead of failing under a
    // row's name.
    void statements_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        ReportRecord existing = report();
        // A key above zero turns the save into an update of that row: 12 ends up in "where
        // Reportid=12". The update leaves corpid, agentid and CreateEmp out, so an edit can
        // neither move a report to another application nor change who created it.
        existing.key = 12;
        existing.enabled = false;
        ReportControl editedControl = control();
        editedControl.key = 5;
        // The application ID goes into the insert as a bare number, while the conditions further
        // down put it in quotes. One user name fills both CreateEmp and UpdateEmp, with its quote
        // doubled in both places.
        QTest::newRow("new report") << SaveReportSql(report(), QStringLiteral("ad'min"))
                                    << QStringLiteral(
                                           "Insert Into w_report(ReportName,corpid,agentid,GroupIdSort,GroupId,LinkUrl,"
                                           "ShowColumns,SqlType,SqlTitle,TxtSql,FCategory,FCateSort,CreateEmp,UpdateEmp,"
                                           "AuthType,Memo,Status)\r\nselect '报销''明细','wwdemo0001',1000002,30,'财务',"
                                           "'http://h/x.php',4,1,'@LIST','select * from t where u=''@USERID''','报销',10,"
                                           "'ad''min','ad''min',2,'说明',1");
        QTest::newRow("edited report")
            << SaveReportSql(existing, QStringLiteral("admin"))
            << QStringLiteral("update w_report set\r\nReportName='报销''明细',GroupIdSort=30,GroupId='财务',"
                              "LinkUrl='http://h/x.php',ShowColumns=4,SqlType=1,SqlTitle='@LIST',"
                              "TxtSql='select * from t where u=''@USERID''',FCategory='报销',FCateSort=10,"
                              "UpdateDate=Getdate(),UpdateEmp='admin',AuthType=2,Memo='说明',Status=0 where Reportid=12");
        // The dependent rows go first and the report last, inside one transaction. xact_abort
        // makes SQL Server roll back the whole transaction on a run-time error; without it, a
        // failing statement could leave the deletes before it committed.
        QTest::newRow("delete reports")
            << DeleteReportsSql({3, 4})
            << QStringLiteral("set xact_abort on;\r\nbegin tran;\r\nDelete From w_reportdet where reportid in (3,4);\r\n"
                              "Delete From w_reportauth where reportid in (3,4);\r\n"
                              "Delete From w_report where reportid in (3,4);\r\ncommit tran;");
        QTest::newRow("new control")
            << SaveControlSql(control(), QStringLiteral("admin"))
            << QStringLiteral("Insert Into w_reportdet(ReportId,Sort,QueryTypeName,QueryName,QuerySql,DefaultValue,"
                              "QueryCondition,IsEdit,IsMust,MustContent,UpdateDate,UpdateEmp)\r\nselect 7,40,'textbox','dept',"
                              "'select ''a''','d','like',1,1,'请输入部门',getdate(),'admin'");
        // The update finds the control by Uniqid alone and does not set ReportId, so the 7 from
        // control() plays no part in this text.
        QTest::newRow("edited control")
            << SaveControlSql(editedControl, QStringLiteral("admin"))
            << QStringLiteral("update w_reportdet set\r\nSort=40,QueryTypeName='textbox',QueryName='dept',"
                              "QuerySql='select ''a''',DefaultValue='d',QueryCondition='like',IsEdit=1,IsMust=1,"
                              "MustContent='请输入部门',UpdateDate=Getdate(),UpdateEmp='admin' where Uniqid=5");
        QTest::newRow("delete controls") << DeleteControlsSql({8, 9})
                                         << QStringLiteral("Delete From w_reportdet where uniqid in (8,9)");
        QTest::newRow("controls") << ReportControlsSql(7)
                                  << QStringLiteral("select * from w_reportdet(nolock) where ReportId=7 order by Sort");
        // The expected condition starts with a blank, and the comparison is exact, so that blank
        // is part of the result. The application ID is trimmed before it is checked and quoted.
        QTest::newRow("list condition") << ReportListCondition(QStringLiteral("w'x"), QStringLiteral(" 1000002 "))
                                        << QStringLiteral(" corpid='w''x' and agentid='1000002'");
        // An empty application ID is accepted here and becomes agentid='', unlike the non-numeric
        // texts in applicationMustBeANumber_data().
        QTest::newRow("no application") << ReportListCondition(QString(), QString())
                                        << QStringLiteral(" corpid='' and agentid=''");
        QTest::newRow("reports of application")
            << AppReportsSql(QStringLiteral("wwdemo0001"), QStringLiteral("1000002"))
            << QStringLiteral("select GroupId,FCategory,ReportId,ReportName from w_report where corpid='wwdemo0001' and "
                              "agentid='1000002' order by GroupIdSort,GroupId,FCateSort");
        // The uniqid of the grant comes with each member because DeleteAuthSql removes grants by
        // that number, not by report and user. The inner join drops grants whose user is not in
        // wx_userlist.
        QTest::newRow("members of report")
            << ReportMembersSql(3)
            << QStringLiteral("select b.userid,b.name,b.gender,b.status,a.uniqid  from w_reportauth a inner join "
                              "wx_userlist b on a.userid=b.userid where reportid=3");
        // Status is selected and not filtered on, so a disabled report the member holds is still
        // listed.
        QTest::newRow("reports of member")
            << MemberReportsSql(QStringLiteral("o'neil"))
            << QStringLiteral("select b.GroupId,b.FCategory,b.reportid,b.reportname,b.status,a.uniqid  from w_reportauth a "
                              "inner join w_report b on a.reportid=b.ReportId where a.userid='o''neil' order by "
                              "b.GroupIdSort,b.GroupId,b.FCateSort");
        // The subquery takes away what this one user already has; a report granted only to others
        // stays in the list.
        QTest::newRow("reports not yet granted")
            << UnauthorisedReportsSql(QStringLiteral("wwdemo0001"), QStringLiteral("1000002"), QStringLiteral("o'neil"))
            << QStringLiteral("select GroupId,FCategory,ReportId,ReportName,Status from w_report where corpid='wwdemo0001' "
                              "and agentid='1000002' and reportid not in (select ReportId from w_reportauth where "
                              "userid='o''neil') order by GroupIdSort,GroupId,FCateSort");
        QTest::newRow("delete grants") << DeleteAuthSql({1, 2})
                                       << QStringLiteral("Delete From w_reportauth where uniqid in (1,2);");
        // Each grant carries its own "if not exists" guard, so a pair that is already stored is
        // skipped while the others in the batch still go in. The quote in o'neil has to be doubled
        // in both the guard and the insert, or the two would speak of different users.
        QTest::newRow("grants") << GrantSql({{3, QStringLiteral("lisi")}, {4, QStringLiteral("o'neil")}})
                                << QStringLiteral(
                                       "if not exists(select top 1 * from w_reportauth where reportid=3 and userid='lisi')"
                                       "\r\nInsert into w_reportauth(reportid,userid) select 3,'lisi';\r\n"
                                       "if not exists(select top 1 * from w_reportauth where reportid=4 and userid='o''neil')"
                                       "\r\nInsert into w_reportauth(reportid,userid) select 4,'o''neil';\r\n");
        // No grants give an empty text, not a statement without effect.
        QTest::newRow("no grants") << GrantSql({}) << QString();
    }
    void statements()
    {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        // The comparison is exact down to the \r\n breaks and double blanks, so a mere change of
        // layout in a builder fails here as well.
        QCOMPARE(sql, expected);
    }

    // An application ID that is not a whole number never reaches a statement.
    void applicationMustBeANumber_data()
    {
        QTest::addColumn<QString>("agent");
        // This text starts with a valid number, so a conversion that stops at the first non-digit
        // would accept it as 1. The whole text has to be a number.
        QTest::newRow("or") << QStringLiteral("1 or 1=1");
        QTest::newRow("quote") << QStringLiteral("1'--");
        QTest::newRow("text") << QStringLiteral("abc");
    }
    void applicationMustBeANumber()
    {
        QFETCH(QString, agent);
        // Everything but the application ID stays valid, so the Error can be put down to that
        // field. The four calls build text only; nothing is sent to the server.
        ReportRecord r = report();
        r.agentId = agent;
        QVERIFY_THROWS_EXCEPTION(Error, SaveReportSql(r, QStringLiteral("admin")));
        QVERIFY_THROWS_EXCEPTION(Error, ReportListCondition(QStringLiteral("c"), agent));
        QVERIFY_THROWS_EXCEPTION(Error, AppReportsSql(QStringLiteral("c"), agent));
        QVERIFY_THROWS_EXCEPTION(Error, UnauthorisedReportsSql(QStringLiteral("c"), agent, QStringLiteral("u")));
    }

    void textsAndQuestions()
    {
        QCOMPARE(AuthTypeText(0), QStringLiteral("无"));
        QCOMPARE(AuthTypeText(2), QStringLiteral("报表授权"));
        // A number outside the known kinds gives an empty text instead of an error.
        QCOMPARE(AuthTypeText(3), QString());
        // The stored value "Combox" is not the word in the brackets of the caption, "ComboBox", so
        // it has to come from a table and cannot be cut out of the caption. An unknown caption
        // gives an empty value.
        QCOMPARE(ControlTypeValue(QStringLiteral("组合框(ComboBox)")), QStringLiteral("Combox"));
        QCOMPARE(ControlTypeShown(QStringLiteral("gridtitle")), QStringLiteral("网格标题(GridTitle)"));
        QCOMPARE(ControlTypeValue(QStringLiteral("其它")), QString());
        QCOMPARE(ReportDeleteQuestion({5}, QStringLiteral("日报")),
                 QStringLiteral("是否删除报表?\r\n报表ID:5\r\n报表名称:日报\r\n (提醒：删除后将不可恢复)"));
        // With more than one ID the question states only how many there are, here 3, and the name
        // passed along is not used.
        QCOMPARE(ReportDeleteQuestion({5, 6, 7}, QStringLiteral("日报")),
                 QStringLiteral("是否要删除所选 3条记录 ? (提醒：删除后将不可恢复)"));
        QCOMPARE(ControlDeleteQuestion({5}, QStringLiteral("dept")),
                 QStringLiteral("是否删除控件?\r\n字段名称:dept\r\n (提醒：删除后将不可恢复)"));
        ReportRecord r;
        // A name made of blanks counts as missing. CheckReport returns the message to show, and an
        // empty string means the record may be saved.
        r.name = QStringLiteral("  ");
        QCOMPARE(CheckReport(r), QStringLiteral("请输入报表名称."));
        r.name = QStringLiteral("x");
        QCOMPARE(CheckReport(r), QString());
        ReportControl c;
        QCOMPARE(CheckControl(c), QStringLiteral("请输入数据字段名称."));
        // The corp ID is what stands before the colon. AuthAppsSql produces captions of this form,
        // as applicationTreeFromTheServer() checks, so the two have to change together.
        QCOMPARE(CorpOfAppText(QStringLiteral("wwdemo0001:员工服务(1000002)")), QStringLiteral("wwdemo0001"));
    }

    void controlOrder_data()
    {
        // The next number is the last listed one plus 10, and an empty list starts at 0. The gaps
        // of ten leave room to put a control between two others.
        QTest::addColumn<QList<int>>("listed");
        QTest::addColumn<int>("next");
        QTest::newRow("first") << QList<int>{} << 0;
        QTest::newRow("after 10 20 30") << QList<int>{10, 20, 30} << 40;
        // The last entry decides: 5 + 10 = 15, where the largest would have given 40.
        QTest::newRow("last listed, not largest") << QList<int>{30, 5} << 15;
    }
    void controlOrder()
    {
        QFETCH(QList<int>, listed);
        QFETCH(int, next);
        QCOMPARE(NextControlOrder(listed), next);
    }

    void findNext_data()
    {
        // "after" is the index of the previous match, or -1 to start at the top; "found" is the
        // index of the next match, or -1 if there is none.
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("found");
        const QStringList t = {QStringLiteral("Sales Day"), QStringLiteral("工资"), QStringLiteral("sales month"),
                               QStringLiteral("考勤")};
        QTest::newRow("from the top, any case") << t << QStringLiteral("SALES") << -1 << 0;
        QTest::newRow("after the previous match") << t << QStringLiteral("sales") << 0 << 2;
        // Only index 3 is left after 2 and it does not match, so the search wraps round and finds
        // "Sales Day" at 0.
        QTest::newRow("over again from the top") << t << QStringLiteral("sales") << 2 << 0;
        // The wrap has to take in the starting row itself; stopping just before index 1 would
        // report the only match as not found.
        QTest::newRow("the only match again") << t << QStringLiteral("工资") << 1 << 1;
        QTest::newRow("none") << t << QStringLiteral("报销") << -1 << -1;
        QTest::newRow("empty list") << QStringList{} << QStringLiteral("x") << -1 << -1;
    }
    void findNext()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, keyword);
        QFETCH(int, after);
        QFETCH(int, found);
        QCOMPARE(FindNext(texts, keyword, after), found);
    }

    // The demonstration's corp with its two applications, as the tree shows them.
    void applicationTreeFromTheServer()
    {
        const QList<ReportCorp> corps = ReportAppTree(RemoteQuery(ReportAppTreeSql()));
        QCOMPARE(corps.size(), 1);
        QCOMPARE(corps[0].corpId, QStringLiteral("wwdemo0001"));
        QCOMPARE(corps[0].apps.size(), 2);
        QStringList captions;
        for (const ReportApp& a : corps[0].apps)
            captions.append(a.caption);
        // Sorting makes the check independent of the order of the rows. The expected list has to
        // follow the same order, by character code: 员 comes before 销.
        captions.sort();
        QCOMPARE(captions, (QStringList{QStringLiteral("员工服务(1000002)"), QStringLiteral("销售助手(1000003)")}));
        Dataset apps = RemoteQuery(AuthAppsSql());
        apps.first();
        QCOMPARE(apps.asText(1), QStringLiteral("wwdemo0001:员工服务(1000002)"));
    }

    // A report saved, edited, given controls and members (twice: nothing doubles),
    // then deleted with everything that belongs to it.
    void reportLifeOnTheServer()
    {
        ReportRecord r = report();
        // The insert's result is the new report's ID. It has to be kept in r.key, or the second
        // save below would insert another report instead of updating this one.
        r.key = RemoteExecConfirmed(SaveReportSql(r, QStringLiteral("admin")));
        QVERIFY(r.key > 0);
        const QString one = QStringLiteral(" from w_report where ReportId=") + QString::number(r.key);
        Dataset row = RemoteQuery(QStringLiteral("select ReportName,TxtSql,CreateEmp,Status") + one);
        row.first();
        QCOMPARE(row.asText(0), QStringLiteral("报销'明细"));
        // The quotes doubled for the statement must come back single, so the stored query text
        // equals the one that was set.
        QCOMPARE(row.asText(1), r.txtSql);
        QCOMPARE(row.asText(2), QStringLiteral("admin"));
        r.name = QStringLiteral("报销汇总");
        r.enabled = false;
        RemoteExecConfirmed(SaveReportSql(r, QStringLiteral("admin")));
        // The ID, the new name and the new status stand in one condition, so a count of 1 shows
        // that both edits reached the same row.
        QCOMPARE(count(QStringLiteral("select count(*)") + one + QStringLiteral(" and ReportName='报销汇总' and Status=0")), 1);

        ReportControl c = control();
        c.reportId = r.key;
        // The control's key is never set from the result, so each pass inserts a new control and
        // the report ends up with two.
        for (int sort : {10, 20}) {
            c.sort = sort;
            RemoteExecConfirmed(SaveControlSql(c, QStringLiteral("admin")));
        }
        const QList<QPair<qint64, QString>> grants = {{r.key, QStringLiteral("zhangsan")}, {r.key, QStringLiteral("lisi")}};
        RemoteExecConfirmed(GrantSql(grants));
        // The same batch again: the count below has to stay at 2 and not become 4.
        RemoteExecConfirmed(GrantSql(grants));
        const QString auths = QStringLiteral("select count(*) from w_reportauth where reportid=") + QString::number(r.key);
        QCOMPARE(count(auths), 2);
        Dataset members = RemoteQuery(ReportMembersSql(r.key));
        // Two members also means that both users exist in wx_userlist, since the join would leave
        // out anyone else.
        QCOMPARE(members.recordCount(), 2);
        // The report belongs to this very application, so only the grant to lisi can keep it out
        // of the list.
        Dataset notYet = RemoteQuery(UnauthorisedReportsSql(r.corpId, r.agentId, QStringLiteral("lisi")));
        for (notYet.first(); !notYet.eof(); notYet.next())
            QVERIFY(notYet.asInteger(QStringLiteral("ReportId")) != r.key);

        RemoteExecConfirmed(DeleteReportsSql({r.key}));
        QCOMPARE(count(QStringLiteral("select count(*)") + one), 0);
        QCOMPARE(count(auths), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from w_reportdet where ReportId=") + QString::number(r.key)), 0);
    }

    // When the last statement of a report deletion fails, the controls and
    // authorisations deleted before it are back.
    void reportDeletionIsAllOrNothing()
    {
        const QString controls = QStringLiteral("select count(*) from w_reportdet where ReportId=1");
        const QString auths = QStringLiteral("select count(*) from w_reportauth where reportid=1");
        const qint64 controlsBefore = count(controls);
        const qint64 authsBefore = count(auths);
        // Report 1 comes with the demo data and must have controls and grants. With zero before,
        // the equal counts at the end would prove nothing.
        QVERIFY(controlsBefore > 0 && authsBefore > 0);
        {
            // This second connection opens the server's own SQLite file. It sits in a block of its
            // own because the database handle and the query must be gone before removeDatabase(),
            // which otherwise finds the connection still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("trigger"));
            db.setDatabaseName(peer_->databasePath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The trigger fires on w_report, the last of the three deletes, so the two before it
            // have already done their work when the error comes. raise(abort) undoes only the
            // statement it stops; getting the other rows back takes a rollback of the transaction.
            QVERIFY2(q.exec(QStringLiteral("create trigger keep_reports before delete on w_report "
                                           "begin select raise(abort,'reports are kept'); end")),
                     qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("trigger"));
        QVERIFY_THROWS_EXCEPTION(Error, RemoteExecConfirmed(DeleteReportsSql({1})));
        QCOMPARE(count(controls), controlsBefore);
        QCOMPARE(count(auths), authsBefore);
        QCOMPARE(count(QStringLiteral("select count(*) from w_report where ReportId=1")), 1);
    }
};

// The application object is created before the test object, so the server behind peer_ starts with
// one in place. The .moc include has to follow, since the Q_OBJECT class is declared in this
// source file.
QTEST_GUILESS_MAIN(TestReports)
#include "tst_reports.moc"
