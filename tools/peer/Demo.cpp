/*
 * Fills a database with demonstration content: scheduled jobs, a system log, users with menu
 * privileges, corp records, chat messages and query reports. SeedDemo runs one seeder per area,
 * and these share two helpers: run executes a bound statement and empty tells whether a table, or
 * a filtered part of it, has rows. The seeders insert only where that check finds nothing, so
 * existing rows are kept and a second run adds no duplicates. Times are computed back from the
 * current moment, so the data looks recent whenever it is seeded. A failed statement throws Error,
 * which ends the whole sequence.
 */
#include "Demo.h"

#include "common/Error.h"
#include "server/JobSchedule.h"
#include "server/UserPassword.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariantList>

namespace tulvex::peer {

namespace {

// Values are bound by position, so the list must follow the order of the question marks in the
// SQL. A statement without placeholders can omit the list. Failure to prepare or to execute
// becomes an Error carrying the driver's text, so callers need not check a result.
void run(QSqlDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw Error(q.lastError().text());
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw Error(q.lastError().text());
}

// Table and condition are pasted into the SQL text rather than bound, so pass only fixed names and
// conditions built from constants, as the callers here do. The default 1=1 keeps the where clause
// valid when the whole table is meant. A query that fails throws instead of counting as empty.
bool empty(QSqlDatabase& db, const QString& table, const QString& condition = QStringLiteral("1=1"))
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select count(*) from ") + table + QStringLiteral(" where ") + condition) || !q.next())
        throw Error(q.lastError().text());
    return q.value(0).toLongLong() == 0;
}

void seedJobs(QSqlDatabase& db)
{
    if (!empty(db, QStringLiteral("jobschedule")))
        return;
    // Holds the date thirty days back, which becomes the begin date of each job, so the schedules
    // have already started when they are seeded.
    const QString today = QDate::currentDate().addDays(-30).toString(QStringLiteral("yyyy-MM-dd"));
    struct Job {
        int tag;
        const char* name;
        bool enable;
        bool repeat;
        int interval;
        int step;
        int unit;
        int status;
        const char* result;
    };
    const Job jobs[] = {
        {server::BuiltInJob, "同步企业微信通讯录", true, false, 1, 1, 0, 0, "成功"},
        {server::BuiltInJob, "刷新应用访问令牌", true, true, 1, 1, server::JobSchedule::Hours, 1, "成功"},
        {server::BuiltInJob, "清理过期业务数据", false, false, 7, 1, 0, 0, ""},
        {server::CustomJob, "每日销售报表推送", true, false, 1, 1, 0, 0, "成功"},
        {server::CustomJob, "库存预警检查", true, true, 1, 30, server::JobSchedule::Minutes, 0, "错误: 连接超时"},
        {server::CustomJob, "月末对账提醒", true, false, 2, 1, 0, 0, ""},
    };
    int n = 0;
    for (const Job& j : jobs) {
        server::JobSchedule s;
        s.dataTag = j.tag;
        s.name = QString::fromUtf8(j.name);
        s.enable = j.enable;
        s.repeat = j.repeat;
        s.interval = j.interval;
        s.step = j.step;
        s.unit = j.unit;
        // Gives each job its own hour: n runs from 0 to 5, so the times go from 02:30:00 to
        // 07:30:00. The fixed leading zero only works while 2 + n is a single digit, that is for
        // up to eight jobs.
        s.onceTime = QStringLiteral("0%1:30:00").arg(2 + n);
        s.beginTime = QStringLiteral("08:00:00");
        s.endTime = QStringLiteral("18:00:00");
        s.beginDate = today;
        // An empty result stands for a job that has not run yet, and its lasttime is bound as
        // NULL. The others ran n + 1 hours ago: the first job one hour back, the fifth (n = 4)
        // five hours back.
        const QVariant last = j.result[0] ? QVariant(QDateTime::currentDateTime().addSecs(-3600 * (n + 1)).toString(
                                                QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                          : QVariant();
        // Interval, step, unit and the times have no column of their own and reach the table only
        // through XMLData. Status and result go the other way: they are written to columns and not
        // set on s.
        run(db,
            QStringLiteral("insert into jobschedule(DataTag,name,enable,status,result,lasttime,XMLData) values(?,?,?,?,?,?,?)"),
            {j.tag, s.name, j.enable ? 1 : 0, j.status, QString::fromUtf8(j.result), last, server::ScheduleXml(s)});
        ++n;
    }
}

void seedLog(QSqlDatabase& db)
{
    if (!empty(db, QStringLiteral("systemlogs")))
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const char* texts[] = {"作业[同步企业微信通讯录]运行完成", "服务 TL_Server 启动", "作业[库存预警检查]运行失败: 连接超时",
                           "访问令牌已刷新", "作业[每日销售报表推送]运行完成"};
    // every 40 minutes over three days: more than one page of 100
    for (int i = 0; i < 3 * 36; ++i) {
        // With 36 entries a day the loop writes 108 rows, the oldest 71 hours and 20 minutes back.
        // k cycles through the five texts.
        const int k = i % 5;
        // The failure text (k = 2) always gets the error code, and every seventeenth row gets it
        // as well, for example i = 34, where k is 4.
        const bool failed = k == 2 || i % 17 == 0;
        // The service and token texts (k = 1 and 3) are tagged 10030, the three job texts 10020.
        run(db, QStringLiteral("insert into systemlogs(createtime,DataTag,errcode,remark) values(?,?,?,?)"),
            {now.addSecs(-40 * 60 * i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), k == 1 || k == 3 ? 10030 : 10020,
             failed ? QStringLiteral("40001") : QStringLiteral("0"), QString::fromUtf8(texts[k])});
    }
}

// Checks each user separately instead of the whole table, so a missing demonstration user is added
// even when other users exist, while one already present keeps its password, status and
// privileges.
void seedUsers(QSqlDatabase& db, const QString& keyText)
{
    struct User {
        const char* id;
        const char* name;
        int status;
        QList<int> rights;
    };
    const User users[] = {{"clerk", "出纳小王", 0, {8880, 8890}}, {"guest", "访客", 1, {}}};
    for (const User& u : users) {
        const QString id = QLatin1String(u.id);
        if (!empty(db, QStringLiteral("Users"), QStringLiteral("UserID='") + id + QLatin1Char('\'')))
            continue;
        run(db, QStringLiteral("insert into Users(UserID,UserName,Password,Status) values(?,?,?,?)"),
            {id, QString::fromUtf8(u.name), server::EncipherServerPassword(id, QStringLiteral("demo"), keyText), u.status});
        // Creates one disabled privilege row for each matching menu entry, so _MainMenu must be
        // filled beforehand; otherwise the select yields nothing and the user ends up with no
        // rows. The user row has to be inserted first because its uniqid is read here.
        run(db,
            QStringLiteral("insert into UserPrivileges(uUsers,NM,enable) select u.uniqid,m.NM,0 from _MainMenu m, Users u "
                           "where u.UserID=? and m.CodeID=5 and m.UpperNM=10 order by m.OrderID"),
            {id});
        // Switches on the listed rights in the rows just created. A code that was not among the
        // selected menu entries updates nothing and raises no error. The guest has an empty list
        // and keeps all rows disabled.
        for (int nm : u.rights)
            run(db,
                QStringLiteral("update UserPrivileges set enable=1 where NM=? and uUsers=(select uniqid from Users where UserID=?)"),
                {nm, id});
    }
}

// The corp of the demonstration: its parameters (unless set), applications,
// members, two article templates and a page and a half of data-centre records.
void seedDataCentre(QSqlDatabase& db)
{
    const QString corp = QStringLiteral("wwdemo0001");
    // The two parameters are checked one by one and stand before the CorpData guard, so a missing
    // one is added even when the records exist. Parameter 84 carries the id of the first
    // application below.
    if (empty(db, QStringLiteral("_parameter"), QStringLiteral("NM=81")))
        run(db, QStringLiteral("insert into _parameter(NM,ParaValue) values(81,?)"), {corp});
    if (empty(db, QStringLiteral("_parameter"), QStringLiteral("NM=84")))
        run(db, QStringLiteral("insert into _parameter(NM,ParaValue) values(84,'1000002')"));
    // Emptiness of CorpData also decides for the applications and members, whose own tables are
    // not checked. The templates have a further check of their own.
    if (!empty(db, QStringLiteral("CorpData")))
        return;
    const struct {
        int id;
        const char* name;
    } agents[] = {{1000002, "员工服务"}, {1000003, "销售助手"}};
    for (const auto& a : agents)
        run(db, QStringLiteral("insert into wx_agentlist(corpid,agentid,name) values(?,?,?)"),
            {corp, a.id, QString::fromUtf8(a.name)});
    const struct {
        const char* id;
        const char* name;
    } members[] = {{"zhangsan", "张三"}, {"zhangsi", "张思"}, {"lisi", "李四"}, {"wangwu", "王五"}, {"zhaoliu", "赵六"}};
    for (const auto& m : members)
        run(db, QStringLiteral("insert into wx_userlist(corpid,userid,name) values(?,?,?)"),
            {corp, QLatin1String(m.id), QString::fromUtf8(m.name)});
    if (empty(db, QStringLiteral("wx_template")))
        for (const char* name : {"月度工资单", "新品推荐"})
            run(db, QStringLiteral("insert into wx_template(name) values(?)"), {QString::fromUtf8(name)});
    // start times spread over the last ten days (wall-clock seconds, as the server counts)
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    // Relabels the local date and time as UTC before counting, so the result follows the clock on
    // the wall and not the true instant. 08:00 local on 2 January 1970 gives 86400 + 28800 =
    // 115200 in any time zone.
    const auto seconds = [&](const QDateTime& t) { return epoch.secsTo(QDateTime(t.date(), t.time(), Qt::UTC)); };
    const char* titles[] = {"本月工资查询", "考勤提醒", "欢迎使用员工服务", "新品上市", "报销进度"};
    const char* owners[] = {"", "zhangsan", "", "lisi", "wangwu"};
    for (int i = 0; i < 150; ++i) {
        const int k = i % 5;
        // Of every five records one is 7810 (k = 0), one 7830 (k = 2) and three are 7820. Only the
        // 7820 ones get a member from owners; the other two kinds are stored with an empty UserID.
        const int kind = k == 2 ? 7830 : (k == 1 || k == 3 || k == 4) ? 7820 : 7810;
        // A step of 3456 seconds is 57.6 minutes, so the 150 records reach back just under six
        // days.
        const QDateTime start = now.addSecs(-3456 * i);
        // Creation lies ten minutes before the start. Every third record has 0 as ExpireTime, the
        // rest end thirty days after their start. uTemplate 1 and 2 refer to the templates in the
        // order inserted above, which relies on their ids counting from 1. The name in braces is
        // stored literally; only %1 and %2 are filled in.
        run(db,
            QStringLiteral("insert into CorpData(corpid,CreateTime,StartTime,ExpireTime,DataTag,Keyword,AgentID,UserID,"
                           "title,uTemplate,Content) values(?,?,?,?,?,?,?,?,?,?,?)"),
            {corp, seconds(start.addSecs(-600)), seconds(start), i % 3 == 0 ? qint64(0) : seconds(start.addDays(30)), kind,
             kind == 7830 ? QStringLiteral("enter_agent") : QStringLiteral("gz%1").arg(k), k == 3 ? 1000003 : 1000002,
             QLatin1String(kind == 7810 || kind == 7830 ? "" : owners[k]), QString::fromUtf8(titles[k]),
             k == 0 ? 1 : k == 3 ? 2 : 0, QStringLiteral("{姓名}您好，%1 第%2条").arg(QString::fromUtf8(titles[k])).arg(i + 1)});
    }
}

// The chat archive of the demonstration corp: members writing to the two
// applications over the last two days and the applications' answers.
void seedMessages(QSqlDatabase& db)
{
    if (!empty(db, QStringLiteral("wx_messages")))
        return;
    const QString corp = QStringLiteral("wwdemo0001");
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    const auto seconds = [&](qint64 back) {
        const QDateTime t = now.addSecs(-back);
        return epoch.secsTo(QDateTime(t.date(), t.time(), Qt::UTC));
    };
    struct Message {
        const char* from;   // "" : the application
        const char* to;
        int agent;
        const char* type;
        const char* content;
        qint64 back;        // seconds before now
    };
    // The entries need not be in time order, since CreateTime comes from back alone: the fourth
    // entry, at 7300, is older than the first. Content is left empty for the media types.
    const Message messages[] = {
        {"zhangsan", "", 1000002, "text", "请问这个月的工资条什么时候发?", 7200},
        {"", "zhangsan", 1000002, "text", "您好，本月工资条将于10号发送。", 7100},
        {"zhangsan", "", 1000002, "text", "好的，谢谢!", 7000},
        {"zhangsan", "", 1000002, "event-auto", "enter_agent", 7300},
        {"lisi", "", 1000002, "image", "", 5400},
        {"lisi", "", 1000002, "text", "这是我的报销单据", 5390},
        {"", "lisi", 1000002, "text", "已收到，正在审核。", 5000},
        {"wangwu", "", 1000003, "text", "新品的价格表有吗?", 86400},
        {"", "wangwu", 1000003, "file", "", 86000},
        {"wangwu", "", 1000003, "postition", "", 85000},
        {"zhaoliu", "", 1000002, "voice", "", 3600},
        {"zhangsi", "", 1000003, "text", "明天的培训在几楼?", 600},
        {"zhangsi", "", 1000002, "video", "", 120000},
    };
    for (const Message& m : messages) {
        // An empty sender marks an answer. The corp id then takes the sender's place and the
        // member becomes the receiver; for a member's message the two are swapped.
        const bool fromApp = m.from[0] == 0;
        // MsgId is the creation second as text, so give each new message its own back value; two
        // equal ones would share an id.
        run(db,
            QStringLiteral("insert into wx_messages(corpid,DataTag,CreateTime,MsgId,FromUserName,ToUserName,AgentID,"
                           "Content,MsgType) values(?,?,?,?,?,?,?,?,?)"),
            {corp, fromApp ? 9820 : 9810, seconds(m.back), QString::number(seconds(m.back)),
             fromApp ? corp : QLatin1String(m.from), fromApp ? QLatin1String(m.to) : corp, m.agent,
             QString::fromUtf8(m.content), QLatin1String(m.type)});
    }
}

// Departments for the demonstration members, and query reports of both
// applications: controls on the first, members authorised for two of them.
void seedReports(QSqlDatabase& db)
{
    const QString corp = QStringLiteral("wwdemo0001");
    // Departments have their own guard, so they can be added even when reports already exist, and
    // the other way round.
    if (empty(db, QStringLiteral("wx_department"))) {
        const struct {
            int id;
            const char* name;
            int parent;
        } departments[] = {{1, "演示公司", 0}, {2, "人事部", 1}, {3, "销售部", 1}};
        for (const auto& d : departments)
            run(db, QStringLiteral("insert into wx_department(corpid,id,name,parentid,[order]) values(?,?,?,?,?)"),
                {corp, d.id, QString::fromUtf8(d.name), d.parent, d.id * 10});
        const struct {
            const char* id;
            const char* department;
        } places[] = {{"zhangsan", "[2]"}, {"zhangsi", "[2]"}, {"lisi", "[3]"}, {"wangwu", "[3]"}, {"zhaoliu", "[1]"}};
        // Works on the member rows inserted by seedDataCentre, which must have run before. Only an
        // empty string matches, so a department already set is kept, and a NULL would not be
        // filled either.
        for (const auto& p : places)
            run(db, QStringLiteral("update wx_userlist set department=? where corpid=? and userid=? and department=''"),
                {QLatin1String(p.department), corp, QLatin1String(p.id)});
    }
    if (!empty(db, QStringLiteral("w_report")))
        return;
    // The order matters: the controls and grants below address reports by number, counting from 1
    // in this sequence. The @USERID marker is stored as part of the SQL text and not replaced
    // here.
    const struct {
        int agent;
        int groupSort;
        const char* group;
        int cateSort;
        const char* category;
        const char* name;
        int authType;
        int status;
        const char* sql;
    } reports[] = {
        {1000002, 10, "人事", 10, "工资", "月度工资查询", 2, 1, "select * from salary where userid='@USERID'"},
        {1000002, 10, "人事", 20, "考勤", "考勤明细", 1, 1, "select * from attendance where userid='@USERID'"},
        {1000002, 20, "行政", 10, "通知", "公告列表", 0, 1, "select title,content from notices"},
        {1000002, 20, "行政", 20, "资产", "资产盘点(停用)", 2, 0, "select * from assets"},
        {1000003, 10, "销售", 10, "业绩", "销售业绩排行", 2, 1, "exec sp_sales_rank"},
    };
    for (const auto& r : reports)
        run(db,
            QStringLiteral("insert into w_report(ReportName,corpid,agentid,GroupIdSort,GroupId,FCateSort,FCategory,LinkUrl,"
                           "ShowColumns,SqlType,SqlTitle,TxtSql,AuthType,Memo,Status,CreateEmp,UpdateEmp) "
                           "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,'admin','admin')"),
            {QString::fromUtf8(r.name), corp, r.agent, r.groupSort, QString::fromUtf8(r.group), r.cateSort,
             QString::fromUtf8(r.category), QStringLiteral(""), 5, 0, QStringLiteral(""), QString::fromUtf8(r.sql), r.authType,
             QString::fromUtf8(r.group) + QStringLiteral("报表"), r.status});
    const struct {
        int sort;
        const char* type;
        const char* name;
        const char* condition;
    } controls[] = {{10, "datetimeformat", "开始日期", "="}, {20, "datetimeformat", "结束日期", "="}, {30, "textbox", "部门", "like"}};
    // Attaches all three controls to report 1, the monthly salary query, which assumes that
    // w_report numbers its first row 1.
    for (const auto& c : controls)
        run(db,
            QStringLiteral("insert into w_reportdet(ReportId,Sort,QueryTypeName,QueryName,QueryCondition,UpdateEmp) "
                           "values(1,?,?,?,?,'admin')"),
            {c.sort, QLatin1String(c.type), QString::fromUtf8(c.name), QLatin1String(c.condition)});
    const struct {
        int report;
        const char* user;
    } grants[] = {{1, "zhangsan"}, {1, "lisi"}, {2, "zhangsan"}};
    for (const auto& g : grants)
        run(db, QStringLiteral("insert into w_reportauth(reportid,userid) values(?,?)"), {g.report, QLatin1String(g.user)});
}

} // namespace

// seedReports must come after seedDataCentre, because it updates the members inserted there. No
// transaction is opened here, so whether rows written before an error remain depends on the
// caller. A table left partly filled counts as seeded on the next run.
void SeedDemo(QSqlDatabase& db, const QString& userKeyText)
{
    seedJobs(db);
    seedLog(db);
    seedUsers(db, userKeyText);
    seedDataCentre(db);
    seedMessages(db);
    seedReports(db);
}

} // namespace tulvex::peer
