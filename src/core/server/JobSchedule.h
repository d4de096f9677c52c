#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

namespace tulvex::server {

constexpr int BuiltInJob = 6810;
constexpr int CustomJob = 6820;

// A job's schedule as the editor shows it. Times are "HH:mm:ss" (empty: not
// given), dates "yyyy-MM-dd" (an empty end date: no end date).
struct JobSchedule {
    enum Unit { Hours = 0, Minutes = 1, Seconds = 2 };
    int dataTag = CustomJob;
    QString name;
    bool enable = true;
    int type = 0;                   // 0: every day, the only frequency
    int interval = 1;               // every N days
    bool repeat = false;            // false: once a day at onceTime
    QString onceTime = QStringLiteral("00:00:00");
    int unit = Hours;
    int step = 1;
    QString beginTime = QStringLiteral("00:00:00");
    QString endTime = QStringLiteral("23:59:59");
    QString beginDate;
    QString endDate;
};

// The smallest step of a unit: 1 hour, 1 minute, 10 seconds.
int MinimumStep(int unit);
QString UnitText(int unit);   // "小时", "分钟", "秒"

// The one-line schedule text kept in jobschedule.XMLData (the name is XML-escaped;
// "<enable>" is closed by a second "<enable>", as the service reads it).
QString ScheduleXml(const JobSchedule& s);
// The text between an element's opening and closing tag ("" when missing).
QString ScheduleValue(const QString& xml, const QString& element);
// The schedule of a stored text, with the editor's rules for missing values
// (interval and step 1, times 00:00:00 / 23:59:59, an unknown unit: seconds).
JobSchedule ParseScheduleXml(const QString& xml);

inline const QString NotScheduled = QStringLiteral("未计划");
// The next run after `now` as "yyyy-MM-dd HH:mm:ss", or "未计划".
QString NextRunTime(const QString& xml, bool enabled, const QDateTime& now);

// The "说明:" text of the editor.
QString ScheduleSummary(const JobSchedule& s);

// The editor's checks in order: the first failure's text and field, or an empty text.
struct ScheduleProblem {
    enum Field { None, Name, OnceTime, BeginTime, EndTime, BeginDate, EndDate };
    Field field = None;
    QString text;
};
// `endDateChosen`: "结束日期:" is chosen (its date may be empty).
ScheduleProblem CheckSchedule(const JobSchedule& s, bool endDateChosen);

// Statements of the job window (values quoted, keys numbers).
QString InsertJobSql(const JobSchedule& s);
QString UpdateJobSql(const JobSchedule& s, qint64 key);
QString DeleteJobsSql(const QList<qint64>& keys);

// Saves a job on the current server; returns its key. A new job whose insert the
// server did not confirm (no key), or an edited job that is no longer there, throws
// Error: nothing is taken as saved.
qint64 SaveJob(const JobSchedule& s, qint64 key);

// "状态" of a job.
QString JobStatusText(qint64 status);

} // namespace tulvex::server
