/*
 * Turns report, control and authorisation records into SQL Server statements, and supplies the
 * texts and lookups shown around them. Nothing here contacts the server: a caller runs the
 * statements and hands rows back, as ReportAppTree expects. Text values enter a statement through
 * quoted() or SQLQuote, numbers through QString::number, WholeNumber or KeyList, so a new
 * statement has to pick the matching route for each value. A record with key 0 becomes an insert,
 * another key an update of that row.
 */
#include "server/Reports.h"

#include "common/Error.h"
#include "store/Sql.h"

namespace tulvex::server {

namespace {

const QString Q = QStringLiteral("'");

// Escapes and encloses in one step, so callers pass raw text; text that already went through
// SQLQuote would be escaped twice.
QString quoted(const QString& text)
{
    return Q + SQLQuote(text) + Q;
}

// An application ID in a condition: empty stays empty, else a whole number.
QString agentText(const QString& agentId)
{
    // Blank text never reaches WholeNumber, so a condition can still be built while no application
    // is chosen; it then reads agentid=''.
    return agentId.trimmed().isEmpty() ? QString() : WholeNumber(agentId, "agentid");
}

QString deleteQuestion(const QList<qint64>& keys, const QString& one)
{
    // The parentheses around the choice make the closing warning follow both forms. With one key
    // the caller's text is used; with three keys the question gives only the count 3.
    return (keys.size() == 1 ? one : QStringLiteral("是否要删除所选 ") + QString::number(keys.size()) + QStringLiteral("条记录 ?"))
           + QStringLiteral(" (提醒：删除后将不可恢复)");
}

} // namespace

QString ReportAppTreeSql()
{
    // Corps and applications share one result, so both selects use the same three columns, named
    // by the first. The cast gives agent IDs the text type of the corp IDs; an empty UpperNM marks
    // a corp row.
    return QStringLiteral("select distinct corpid as NM,'' as UpperNM,corpid as caption from wx_agentlist(nolock) union all "
                          "select cast(agentid as varchar(32)) as NM,corpid as UpperNM,name as caption from "
                          "wx_agentlist(nolock)");
}

// Works in two passes because the union has no order by: an application row may arrive before its
// corp. The first pass sorts rows into corps and applications, the second attaches each
// application to its corp.
QList<ReportCorp> ReportAppTree(Dataset rows)
{
    QList<ReportCorp> corps;
    QList<QPair<QString, ReportApp>> apps;
    for (rows.first(); !rows.eof(); rows.next()) {
        const QString nm = rows.asText(QStringLiteral("NM"));
        const QString upper = rows.asText(QStringLiteral("UpperNM"));
        const QString caption = rows.asText(QStringLiteral("caption"));
        // An application row "7" under corp "c1" with caption "Sales " becomes agentId "7" and
        // caption "Sales(7)".
        if (upper.isEmpty())
            corps.append({nm, caption, {}});
        else
            apps.append({upper, {nm, caption.trimmed() + QLatin1Char('(') + nm + QLatin1Char(')')}});
    }
    // Corps are taken by reference, since appending to a copy would lose the application. The
    // search stops at the first match, so an application is attached once even if a corp were
    // listed twice.
    for (const auto& [corp, app] : apps)
        for (ReportCorp& c : corps)
            if (c.corpId == corp) {
                c.apps.append(app);
                break;
            }
    return corps;
}

QString ReportListCondition(const QString& corpId, const QString& agentId)
{
    return QStringLiteral(" corpid='") + SQLQuote(corpId) + QStringLiteral("' and agentid='") + agentText(agentId) + Q;
}

BrowserParams ReportBrowser(const QString& corpId, const QString& agentId)
{
    BrowserParams p;
    p.table = QStringLiteral("w_report");
    // The list is limited to one application here, apart from the search fields a user picks.
    p.baseCondition = ReportListCondition(corpId, agentId);
    p.pageOrder = QStringLiteral("GroupId,GroupIDSort,FCateSort");
    p.fields = {{QStringLiteral("启用"), QStringLiteral("status"), SearchField::YesNo},
                {QStringLiteral("报表ID"), QStringLiteral("ReportId"), SearchField::Like},
                {QStringLiteral("模块序号"), QStringLiteral("GroupIdSort"), SearchField::Like},
                {QStringLiteral("模块分组"), QStringLiteral("GroupId"), SearchField::Like},
                {QStringLiteral("功能分类序号"), QStringLiteral("FCateSort"), SearchField::Like},
                {QStringLiteral("功能分类"), QStringLiteral("FCategory"), SearchField::Like},
                {QStringLiteral("报表名称"), QStringLiteral("ReportName"), SearchField::Like},
                {QStringLiteral("身份验证"), QStringLiteral("authtype"), SearchField::Like},
                {QStringLiteral("描述"), QStringLiteral("Memo"), SearchField::Like}};
    // Zero-based index into the fields above: 启用 is 0 and 报表名称 is 6. Inserting or moving a field
    // before it means changing this number too.
    p.initialField = 6;
    p.detailsWidth = 12;
    return p;
}

// The position in the list is the number stored in AuthType, so entries must not be reordered. The
// list is built once and returned by reference, which stays valid for later calls.
const QStringList& AuthTypeTexts()
{
    static const QStringList texts = {QStringLiteral("无"), QStringLiteral("成员验证"), QStringLiteral("报表授权")};
    return texts;
}

QString AuthTypeText(int authType)
{
    // value() returns an empty string for an index outside the list, negative ones included, where
    // operator[] would not allow it.
    return AuthTypeTexts().value(authType);
}

// SqlType is stored as the position here as well, so a new kind can only go at the end without
// changing what existing reports mean.
const QStringList& SqlTypeTexts()
{
    static const QStringList texts = {QStringLiteral("查询语句(条件)"), QStringLiteral("存储过程"),
                                      QStringLiteral("查询语句(变量)")};
    return texts;
}

// Pairs of shown text and stored value, searched in both directions by the two functions below.
// Both sides compare case-sensitively, so a stored value such as "Combox" must keep its exact
// spelling or existing controls lose their display text.
const QList<QPair<QString, QString>>& ControlTypes()
{
    static const QList<QPair<QString, QString>> types = {
        {QStringLiteral("日期(YYYYMMDD)"), QStringLiteral("datetimeformat")},
        {QStringLiteral("日期(YYYY-MM-DD)"), QStringLiteral("datetime")},
        {QStringLiteral("文本框(TextBox)"), QStringLiteral("textbox")},
        {QStringLiteral("组合框(ComboBox)"), QStringLiteral("Combox")},
        {QStringLiteral("多选框(Multbox)"), QStringLiteral("Multbox")},
        {QStringLiteral("网格标题(GridTitle)"), QStringLiteral("gridtitle")}};
    return types;
}

QString ControlTypeValue(const QString& shown)
{
    for (const auto& [s, v] : ControlTypes())
        if (s == shown)
            return v;
    return QString();
}

QString ControlTypeShown(const QString& stored)
{
    for (const auto& [s, v] : ControlTypes())
        if (v == stored)
            return s;
    return QString();
}

// SaveReportSql does not repeat this check, so it has to run before saving. A name of spaces alone
// fails, because saving trims it to nothing.
QString CheckReport(const ReportRecord& r)
{
    return r.name.trimmed().isEmpty() ? QStringLiteral("请输入报表名称.") : QString();
}

// Name, group and link are trimmed before they are stored; category, memo and the SQL texts are
// kept as typed.
QString SaveReportSql(const ReportRecord& r, const QString& userId)
{
    const QString name = r.name.trimmed();
    const QString group = r.group.trimmed();
    const QString link = r.linkUrl.trimmed();
    const QString n = QStringLiteral(",");
    // The select values follow the column list by position, so a column added to one must be added
    // at the same place in the other. The user ID appears twice, for CreateEmp and UpdateEmp.
    if (r.key == 0)
        return QStringLiteral("Insert Into w_report(ReportName,corpid,agentid,GroupIdSort,GroupId,LinkUrl,ShowColumns,SqlType,"
                              "SqlTitle,TxtSql,FCategory,FCateSort,CreateEmp,UpdateEmp,AuthType,Memo,Status)\r\nselect ")
               + quoted(name) + n + quoted(r.corpId) + n + WholeNumber(r.agentId, "agentid") + n
               + QString::number(r.groupSort) + n + quoted(group) + n + quoted(link) + n + QString::number(r.showColumns) + n
               + QString::number(r.sqlType) + n + quoted(r.sqlTitle) + n + quoted(r.txtSql) + n + quoted(r.category) + n
               + QString::number(r.cateSort) + n + quoted(userId) + n + quoted(userId) + n + QString::number(r.authType)
               + n + quoted(r.memo) + n + (r.enabled ? QStringLiteral("1") : QStringLiteral("0"));
    // The update leaves corpid, agentid and CreateEmp alone, so editing does not move a report to
    // another application; only the insert reads those IDs from the record.
    return QStringLiteral("update w_report set\r\nReportName=") + quoted(name) + QStringLiteral(",GroupIdSort=")
           + QString::number(r.groupSort) + QStringLiteral(",GroupId=") + quoted(group) + QStringLiteral(",LinkUrl=")
           + quoted(link) + QStringLiteral(",ShowColumns=") + QString::number(r.showColumns) + QStringLiteral(",SqlType=")
           + QString::number(r.sqlType) + QStringLiteral(",SqlTitle=") + quoted(r.sqlTitle) + QStringLiteral(",TxtSql=")
           + quoted(r.txtSql) + QStringLiteral(",FCategory=") + quoted(r.category) + QStringLiteral(",FCateSort=")
           + QString::number(r.cateSort) + QStringLiteral(",UpdateDate=Getdate(),UpdateEmp=") + quoted(userId)
           + QStringLiteral(",AuthType=") + QString::number(r.authType) + QStringLiteral(",Memo=") + quoted(r.memo)
           + QStringLiteral(",Status=") + (r.enabled ? QStringLiteral("1") : QStringLiteral("0"))
           + QStringLiteral(" where Reportid=") + QString::number(r.key);
}

// Rows that refer to a report go before the report itself. With xact_abort on, a run-time error in
// one delete rolls back the whole transaction instead of carrying on with the next statement.
QString DeleteReportsSql(const QList<qint64>& keys)
{
    const QString ids = KeyList(keys);
    return QStringLiteral("set xact_abort on;\r\nbegin tran;\r\n")
           + QStringLiteral("Delete From w_reportdet where reportid in (") + ids + QStringLiteral(");\r\n")
           + QStringLiteral("Delete From w_reportauth where reportid in (") + ids + QStringLiteral(");\r\n")
           + QStringLiteral("Delete From w_report where reportid in (") + ids + QStringLiteral(");\r\n")
           + QStringLiteral("commit tran;");
}

QString ReportDeleteQuestion(const QList<qint64>& keys, const QString& firstName)
{
    // value(0) gives 0 for an empty list instead of failing. This text is built for several keys
    // too, but deleteQuestion uses it only when there is exactly one.
    return deleteQuestion(keys, QStringLiteral("是否删除报表?\r\n报表ID:") + QString::number(keys.value(0))
                                    + QStringLiteral("\r\n") + QStringLiteral("报表名称:") + firstName
                                    + QStringLiteral("\r\n"));
}

QString ReportControlsSql(qint64 reportId)
{
    return QStringLiteral("select * from w_reportdet(nolock) where ReportId=") + QString::number(reportId)
           + QStringLiteral(" order by Sort");
}

int NextControlOrder(const QList<int>& listedOrders)
{
    // Relies on the list being sorted as ReportControlsSql returns it, so that the last order is
    // the highest: 0, 10, 25 gives 35.
    return listedOrders.isEmpty() ? 0 : listedOrders.last() + 10;
}

QString CheckControl(const ReportControl& c)
{
    return c.field.trimmed().isEmpty() ? QStringLiteral("请输入数据字段名称.") : QString();
}

// ReportId is written only by the insert; an update finds the row by Uniqid and leaves the control
// with its report. The field name is stored trimmed, matching what CheckControl tests.
QString SaveControlSql(const ReportControl& c, const QString& userId)
{
    const QString n = QStringLiteral(",");
    const QString field = c.field.trimmed();
    if (c.key == 0)
        return QStringLiteral("Insert Into w_reportdet(ReportId,Sort,QueryTypeName,QueryName,QuerySql,DefaultValue,"
                              "QueryCondition,IsEdit,IsMust,MustContent,UpdateDate,UpdateEmp)\r\nselect ")
               + QString::number(c.reportId) + n + QString::number(c.sort) + n + quoted(c.type) + n + quoted(field) + n
               + quoted(c.source) + n + quoted(c.defaultValue) + n + quoted(c.condition) + n + QString::number(c.isEdit)
               + n + QString::number(c.isMust) + n + quoted(c.mustContent) + QStringLiteral(",getdate()") + n
               + quoted(userId);
    return QStringLiteral("update w_reportdet set\r\nSort=") + QString::number(c.sort) + QStringLiteral(",QueryTypeName=")
           + quoted(c.type) + QStringLiteral(",QueryName=") + quoted(field) + QStringLiteral(",QuerySql=") + quoted(c.source)
           + QStringLiteral(",DefaultValue=") + quoted(c.defaultValue) + QStringLiteral(",QueryCondition=")
           + quoted(c.condition) + QStringLiteral(",IsEdit=") + QString::number(c.isEdit) + QStringLiteral(",IsMust=")
           + QString::number(c.isMust) + QStringLiteral(",MustContent=") + quoted(c.mustContent)
           + QStringLiteral(",UpdateDate=Getdate(),UpdateEmp=") + quoted(userId) + QStringLiteral(" where Uniqid=")
           + QString::number(c.key);
}

QString DeleteControlsSql(const QList<qint64>& keys)
{
    return QStringLiteral("Delete From w_reportdet where uniqid in (") + KeyList(keys) + QLatin1Char(')');
}

QString ControlDeleteQuestion(const QList<qint64>& keys, const QString& firstName)
{
    return deleteQuestion(keys, QStringLiteral("是否删除控件?\r\n字段名称:") + firstName + QStringLiteral("\r\n"));
}

QString AuthAppsSql()
{
    // The agent ID is cast so that + joins text instead of attempting arithmetic. ORDER BY 2 sorts
    // by the composed text, hence by corp first.
    return QStringLiteral("SELECT distinct cast(agentid as varchar(12)),corpid+':'+name+'('+cast(agentid as varchar(12))+')' "
                          "FROM wx_agentlist(nolock) ORDER BY 2");
}

QString CorpOfAppText(const QString& text)
{
    // Takes apart the text AuthAppsSql composes: "c1:Sales:EU(7)" gives "c1", as later colons
    // belong to the name. Text without a colon comes back whole.
    return text.section(QLatin1Char(':'), 0, 0);
}

QString AppReportsSql(const QString& corpId, const QString& agentId)
{
    return QStringLiteral("select GroupId,FCategory,ReportId,ReportName from w_report where corpid='") + SQLQuote(corpId) + Q
           + QStringLiteral(" and agentid='") + agentText(agentId) + Q
           + QStringLiteral(" order by GroupIdSort,GroupId,FCateSort");
}

QString ReportMembersSql(qint64 reportId)
{
    // The uniqid comes from the authorisation row, not the member, and is the key DeleteAuthSql
    // expects. The inner join drops authorisations whose user is absent from wx_userlist.
    return QStringLiteral("select b.userid,b.name,b.gender,b.status,a.uniqid  from w_reportauth a inner join wx_userlist b on "
                          "a.userid=b.userid where reportid=")
           + QString::number(reportId);
}

QString DepartmentsSql(const QString& corpId)
{
    // The brackets are required because order is a reserved word in SQL.
    return QStringLiteral("SELECT id,name,parentid,[order] FROM dbo.wx_department WHERE isdel=0 AND corpid='")
           + SQLQuote(corpId) + Q;
}

QString MembersSql(const QString& corpId)
{
    return QStringLiteral("SELECT * FROM wx_userlist WHERE isdel=0 AND corpid='") + SQLQuote(corpId) + Q;
}

// The counterpart of ReportMembersSql, seen from the member; uniqid is again the authorisation's
// key, while reportid identifies the report.
QString MemberReportsSql(const QString& userId)
{
    return QStringLiteral("select b.GroupId,b.FCategory,b.reportid,b.reportname,b.status,a.uniqid  from w_reportauth a inner "
                          "join w_report b on a.reportid=b.ReportId where a.userid='")
           + SQLQuote(userId) + QStringLiteral("' order by b.GroupIdSort,b.GroupId,b.FCateSort");
}

QString UnauthorisedReportsSql(const QString& corpId, const QString& agentId, const QString& userId)
{
    return QStringLiteral("select GroupId,FCategory,ReportId,ReportName,Status from w_report where corpid='")
           + SQLQuote(corpId) + Q + QStringLiteral(" and agentid='") + agentText(agentId) + Q
           + QStringLiteral(" and reportid not in (select ReportId from w_reportauth where userid='") + SQLQuote(userId)
           + QStringLiteral("')") + QStringLiteral(" order by GroupIdSort,GroupId,FCateSort");
}

QString DeleteAuthSql(const QList<qint64>& keys)
{
    return QStringLiteral("Delete From w_reportauth where uniqid in (") + KeyList(keys) + QStringLiteral(");");
}

// Each pair carries its own test, since an if without begin and end governs just the next
// statement. The statements run in sequence, so a pair listed twice is inserted once: the second
// test finds the row the first one added.
QString GrantSql(const QList<QPair<qint64, QString>>& pairs)
{
    QString sql;
    for (const auto& [report, user] : pairs) {
        const QString r = QString::number(report);
        const QString u = SQLQuote(user);
        sql += QStringLiteral("if not exists(select top 1 * from w_reportauth where reportid=") + r
               + QStringLiteral(" and userid='") + u + QStringLiteral("')") + QStringLiteral("\r\n")
               + QStringLiteral("Insert into w_reportauth(reportid,userid) select ") + r + QStringLiteral(",'") + u
               + QStringLiteral("';") + QStringLiteral("\r\n");
    }
    return sql;
}

int FindNext(const QStringList& texts, const QString& keyword, int after)
{
    const qsizetype n = texts.size();
    // An empty keyword is contained in every text and would match the next entry at once, so it
    // counts as not found.
    if (n == 0 || keyword.isEmpty())
        return -1;
    // After the last entry start equals n, and the modulo below brings it back to 0. An index
    // outside the list starts at the top.
    const qsizetype start = after < 0 || after >= n ? 0 : after + 1;
    // Visits each entry once, ending with the current one: with 5 texts and after 2 the order is
    // 3, 4, 0, 1, 2. A sole match is therefore found again.
    for (qsizetype k = 0; k < n; ++k) {
        const qsizetype i = (start + k) % n;
        if (texts[i].contains(keyword, Qt::CaseInsensitive))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace tulvex::server
