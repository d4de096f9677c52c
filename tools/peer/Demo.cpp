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
        s.onceTime = QStringLiteral("0%1:30:00").arg(2 + n);
        s.beginTime = QStringLiteral("08:00:00");
        s.endTime = QStringLiteral("18:00:00");
        s.beginDate = today;
        const QVariant last = j.result[0] ? QVariant(QDateTime::currentDateTime().addSecs(-3600 * (n + 1)).toString(
                                                QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                          : QVariant();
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
        const int k = i % 5;
        const bool failed = k == 2 || i % 17 == 0;
        run(db, QStringLiteral("insert into systemlogs(createtime,DataTag,errcode,remark) values(?,?,?,?)"),
            {now.addSecs(-40 * 60 * i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), k == 1 || k == 3 ? 10030 : 10020,
             failed ? QStringLiteral("40001") : QStringLiteral("0"), QString::fromUtf8(texts[k])});
    }
}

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
        run(db,
            QStringLiteral("insert into UserPrivileges(uUsers,NM,enable) select u.uniqid,m.NM,0 from _MainMenu m, Users u "
                           "where u.UserID=? and m.CodeID=5 and m.UpperNM=10 order by m.OrderID"),
            {id});
        for (int nm : u.rights)
            run(db,
                QStringLiteral("update UserPrivileges set enable=1 where NM=? and uUsers=(select uniqid from Users where UserID=?)"),
                {nm, id});
    }
}

} // namespace

void SeedDemo(QSqlDatabase& db, const QString& userKeyText)
{
    seedJobs(db);
    seedLog(db);
    seedUsers(db, userKeyText);
}

} // namespace tulvex::peer
