#pragma once

#include "server/Browser.h"
#include "server/remote/Dataset.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace tulvex::server {

// Query reports the server publishes to an application's members (w_report), their
// input controls (w_reportdet) and the members authorised for them (w_reportauth).
// Texts go into statements through SQLQuote; report IDs, application IDs and keys
// are checked to be whole numbers first (anything else throws Error).

// ---- the report manager

// Corps (empty UpperNM) and their applications, for the "企业自建应用:" tree.
QString ReportAppTreeSql();
struct ReportApp {
    QString agentId;
    QString caption;   // trimmed caption + "(" + agent ID + ")"
};
struct ReportCorp {
    QString corpId;
    QString caption;
    QList<ReportApp> apps;
};
// The tree's rows in the answer's order; applications of a corp that has no row
// of its own are left out.
QList<ReportCorp> ReportAppTree(Dataset rows);

// The report list of one application: the paged browser over w_report with the
// search fields ("报表名称" selected on showing). An empty corp or agent (no
// current application) gives a condition that matches no report.
BrowserParams ReportBrowser(const QString& corpId, const QString& agentId);
QString ReportListCondition(const QString& corpId, const QString& agentId);

// Display texts of the stored numbers: AuthType (empty for other values),
// SqlType, and the control types (shown text, stored value).
QString AuthTypeText(int authType);
const QStringList& AuthTypeTexts();      // index = AuthType
const QStringList& SqlTypeTexts();       // index = SqlType
const QList<QPair<QString, QString>>& ControlTypes();
QString ControlTypeValue(const QString& shown);   // "" when unknown
QString ControlTypeShown(const QString& stored);  // "" when unknown

struct ReportRecord {
    qint64 key = 0;               // ReportId; 0: new
    QString corpId;
    QString agentId;
    int groupSort = 0;            // GroupIdSort
    QString group;                // GroupId
    int cateSort = 0;             // FCateSort
    QString category;             // FCategory
    QString name;                 // ReportName
    QString memo;
    int showColumns = 0;
    QString linkUrl;
    int sqlType = 0;
    QString sqlTitle;
    QString txtSql;
    int authType = 2;
    bool enabled = true;
};
// "请输入报表名称." when the trimmed name is empty, else "".
QString CheckReport(const ReportRecord& r);
// The insert (key 0) or update of a report; `userId` is the signed-in user.
QString SaveReportSql(const ReportRecord& r, const QString& userId);
// The controls, the authorisations and the reports themselves, as one batch that
// the server runs all or nothing.
QString DeleteReportsSql(const QList<qint64>& keys);
QString ReportDeleteQuestion(const QList<qint64>& keys, const QString& firstName);

QString ReportControlsSql(qint64 reportId);
struct ReportControl {
    qint64 key = 0;               // Uniqid; 0: new
    qint64 reportId = 0;
    int sort = 0;
    QString type = QStringLiteral("datetimeformat");   // stored value
    QString field;                // QueryName
    QString source;               // QuerySql
    QString defaultValue;
    QString condition = QStringLiteral("=");
    int isEdit = 1;
    int isMust = 0;
    QString mustContent;
};
// A new control's order: the last listed control's + 10, 0 for the first.
int NextControlOrder(const QList<int>& listedOrders);
// "请输入数据字段名称." when the trimmed field name is empty, else "".
QString CheckControl(const ReportControl& c);
QString SaveControlSql(const ReportControl& c, const QString& userId);
QString DeleteControlsSql(const QList<qint64>& keys);
QString ControlDeleteQuestion(const QList<qint64>& keys, const QString& firstName);

// ---- authorisation

// Applications: value = agent ID, text = corp ":" name "(" agent ")".
QString AuthAppsSql();
// The corp ID of an application's text (before the first ":").
QString CorpOfAppText(const QString& text);
QString AppReportsSql(const QString& corpId, const QString& agentId);
QString ReportMembersSql(qint64 reportId);
QString DepartmentsSql(const QString& corpId);
QString MembersSql(const QString& corpId);
QString MemberReportsSql(const QString& userId);
// The reports of the application the member is not yet authorised for.
QString UnauthorisedReportsSql(const QString& corpId, const QString& agentId, const QString& userId);
QString DeleteAuthSql(const QList<qint64>& keys);
// One batch that authorises every (report, member) pair not authorised yet; ""
// when there is none.
QString GrantSql(const QList<QPair<qint64, QString>>& pairs);

// "查找": the next entry after `after` whose text contains the keyword (without
// case), starting over from the top after the last; -1 when none does.
int FindNext(const QStringList& texts, const QString& keyword, int after);

} // namespace tulvex::server
