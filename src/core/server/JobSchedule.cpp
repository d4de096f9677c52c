/*
 * Converts a job schedule between its struct, the XML kept in jobschedule.xmldata and a readable
 * summary, works out the next run from that XML, and saves or deletes jobs. ScheduleXml writes
 * what ParseScheduleXml reads back through ScheduleValue, so their element names must agree.
 * NextRunTime starts from the parsed schedule and therefore relies on the defaults and lower
 * bounds set during parsing. SaveJob does not validate, so CheckSchedule has to be called before
 * it.
 */
#include "server/JobSchedule.h"

#include "common/Error.h"
#include "server/Browser.h"
#include "server/remote/Remote.h"
#include "store/Sql.h"

namespace tulvex::server {

namespace {

// Year first with padded fields makes the texts sort in date order, which CheckSchedule relies on
// when it compares two dates as strings.
const QString DateFormat = QStringLiteral("yyyy-MM-dd");
const QString TimeFormat = QStringLiteral("HH:mm:ss");

QString escapeXml(const QString& text)
{
    QString out = text;
    // The ampersand goes first; otherwise the "&" of a fresh "&lt;" would be escaped again into
    // "&amp;lt;".
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}

QString unescapeXml(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    // The ampersand goes last, the reverse of escapeXml: a stored "&amp;lt;" has to become the
    // text "&lt;", not "<".
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return out;
}

// "8:00:00" and "08:00:00" alike; invalid when neither.
QTime readTime(const QString& text)
{
    const QString t = text.trimmed();
    QTime time = QTime::fromString(t, QStringLiteral("H:mm:ss"));
    if (!time.isValid())
        time = QTime::fromString(t, TimeFormat);
    return time;
}

// Puts the value in as it is; a caller with free text must escape it first, as ScheduleXml does
// for the name.
QString element(const QString& name, const QString& value)
{
    return QLatin1Char('<') + name + QLatin1Char('>') + value + QStringLiteral("</") + name + QLatin1Char('>');
}

// Leaves *out alone when the text is no number, so a caller's default survives.
bool readInt(const QString& text, int* out)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok)
        *out = v;
    return ok;
}

} // namespace

int MinimumStep(int unit)
{
    return unit == JobSchedule::Seconds ? 10 : 1;
}

QString UnitText(int unit)
{
    switch (unit) {
    case JobSchedule::Hours:
        return QStringLiteral("小时");
    case JobSchedule::Minutes:
        return QStringLiteral("分钟");
    // Seconds and any unknown unit both end up here.
    default:
        return QStringLiteral("秒");
    }
}

QString ScheduleXml(const JobSchedule& s)
{
    return QStringLiteral("<xml>") + element(QStringLiteral("datatag"), QString::number(s.dataTag))
           + element(QStringLiteral("name"), escapeXml(s.name.trimmed()))
           + QStringLiteral("<enable>") + (s.enable ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("<enable>")
           + element(QStringLiteral("type"), QString::number(s.type))
           + element(QStringLiteral("interval"), QString::number(s.interval))
           + element(QStringLiteral("freq_type"), s.repeat ? QStringLiteral("1") : QStringLiteral("0"))
           + element(QStringLiteral("freq_time"), s.onceTime)
           + element(QStringLiteral("freq_interval_tag"), QString::number(s.unit))
           + element(QStringLiteral("freq_interval_value"), QString::number(s.step))
           + element(QStringLiteral("freq_interval_begintime"), s.beginTime)
           + element(QStringLiteral("freq_interval_endtime"), s.endTime)
           + element(QStringLiteral("duration_begindate"), s.beginDate)
           + element(QStringLiteral("duration_enddate"), s.endDate) + QStringLiteral(" </xml>");
}

// A plain search for the first matching tag, without nesting or attributes. Since "<" is part of
// the search, "type" does not hit "<freq_type>". A missing element and an empty one both give an
// empty string. Job names can't imitate a tag because their angle brackets are escaped.
QString ScheduleValue(const QString& xml, const QString& name)
{
    const QString open = QLatin1Char('<') + name + QLatin1Char('>');
    const qsizetype at = xml.indexOf(open);
    if (at < 0)
        return QString();
    const qsizetype from = at + open.size();
    // "<enable>" is closed by a second "<enable>"
    const QString close = name == QLatin1String("enable") ? open : QStringLiteral("</") + name + QLatin1Char('>');
    const qsizetype to = xml.indexOf(close, from);
    if (to < 0)
        return QString();
    return xml.mid(from, to - from);
}

// Does not report errors: a missing or unreadable element gets a usable default, so old or damaged
// texts still load.
JobSchedule ParseScheduleXml(const QString& xml)
{
    JobSchedule s;
    readInt(ScheduleValue(xml, QStringLiteral("datatag")), &s.dataTag);
    s.name = unescapeXml(ScheduleValue(xml, QStringLiteral("name")));
    // Anything but "0" counts as enabled, even a missing element; repeat below works the other way
    // and needs an explicit "1".
    s.enable = ScheduleValue(xml, QStringLiteral("enable")).trimmed() != QLatin1String("0");
    s.type = 0;   // every day is the only (and so the last) frequency
    // The lower bound matters beyond display: NextRunTime divides by the interval.
    if (!readInt(ScheduleValue(xml, QStringLiteral("interval")), &s.interval) || s.interval < 1)
        s.interval = 1;
    s.repeat = ScheduleValue(xml, QStringLiteral("freq_type")).trimmed() == QLatin1String("1");
    // Normalises as well as checks, so "8:00:00" comes back as "08:00:00".
    const auto time = [&](const char* name, const QString& missing) {
        const QTime t = readTime(ScheduleValue(xml, QLatin1String(name)));
        return t.isValid() ? t.toString(TimeFormat) : missing;
    };
    s.onceTime = time("freq_time", QStringLiteral("00:00:00"));
    s.beginTime = time("freq_interval_begintime", QStringLiteral("00:00:00"));
    s.endTime = time("freq_interval_endtime", QStringLiteral("23:59:59"));
    if (!readInt(ScheduleValue(xml, QStringLiteral("freq_interval_tag")), &s.unit) || s.unit < 0 || s.unit > 2)
        s.unit = JobSchedule::Seconds;
    // NextRunTime also divides by the step, so it must not be 0.
    if (!readInt(ScheduleValue(xml, QStringLiteral("freq_interval_value")), &s.step) || s.step < 1)
        s.step = 1;
    // A bad date becomes empty. NextRunTime takes an empty begin date as not scheduled and an
    // empty end date as open-ended.
    const auto date = [&](const char* name) {
        const QDate d = QDate::fromString(ScheduleValue(xml, QLatin1String(name)).trimmed(), DateFormat);
        return d.isValid() ? d.toString(DateFormat) : QString();
    };
    s.beginDate = date("duration_begindate");
    s.endDate = date("duration_enddate");
    return s;
}

// Gives the next run as text, or NotScheduled when the job is disabled, has no frequency, lacks a
// valid begin date or is past its end.
QString NextRunTime(const QString& xml, bool enabled, const QDateTime& now)
{
    if (!enabled || !xml.contains(QStringLiteral("<freq_type>")))
        return NotScheduled;
    const JobSchedule s = ParseScheduleXml(xml);
    const QDate start = QDate::fromString(s.beginDate, DateFormat);
    if (!start.isValid())
        return NotScheduled;
    const QDate endDate = QDate::fromString(s.endDate, DateFormat);
    const QTime begin = readTime(s.beginTime);
    const QTime end = readTime(s.endTime);
    const QTime once = readTime(s.onceTime);
    // The last day counts up to its final time of day: the window's end when repeating, otherwise
    // the single run time.
    if (endDate.isValid() && QDateTime(endDate, s.repeat ? end : once) < now)
        return NotScheduled;

    const QDate today = now.date();
    const int n = s.interval;
    // the day of the next run at time of day `t` (step 3 of both modes)
    const auto onDay = [&](const QTime& t) -> QDateTime {
        // Called only once the first run has been reached, so days is not negative. With interval
        // 3, start on 1 May and today 5 May, days is 4, and (4 / 3 + 1) * 3 = 6 leads to 7 May. On
        // a run day, today is used unless t has passed, then the day n later.
        const qint64 days = start.daysTo(today);
        if (n != 1 && days % n != 0)
            return QDateTime(start.addDays((days / n + 1) * n), t);
        const QDateTime todayRun(today, t);
        return todayRun < now ? QDateTime(today.addDays(n), t) : todayRun;
    };

    QDateTime answer;
    if (!s.repeat) {
        const QDateTime first(start, once);
        answer = now < first ? first : onDay(once);
    } else {
        const QDateTime first(start, begin);
        if (now < first) {
            answer = first;
        } else {
            // Outside the daily window the next run is at its beginning: still today before the
            // window opens, a later run day after it closes.
            QTime t = begin;
            const QTime current = now.time();
            if (!(current < begin || current > end)) {
                // Widened before multiplying, as a large step in hours would not fit in 32 bits as
                // seconds.
                const qint64 step = qint64(s.step) * (s.unit == JobSchedule::Hours ? 3600 : s.unit == JobSchedule::Minutes ? 60 : 1);
                const qint64 a = begin.msecsSinceStartOfDay() / 1000;
                const qint64 e = end.msecsSinceStartOfDay() / 1000;
                const qint64 c = current.msecsSinceStartOfDay() / 1000 - a;
                // Rounds up to the next whole step from begin. With begin 08:00, a step of 30
                // minutes and now 09:10, c is 4200 and step 1800, so k is 3 and the slot 09:30.
                // The first case keeps k at 1 when now is exactly begin, where rounding up would
                // give 0.
                const qint64 k = c < step ? 1 : (c + step - 1) / step;
                const qint64 slot = a + k * step;
                // A slot beyond the window falls back to begin, and onDay moves it to a later run
                // day if begin has passed. A slot within the window is below 86400, so addSecs
                // can't wrap past midnight.
                t = slot > e ? begin : QTime(0, 0).addSecs(static_cast<int>(slot));
            }
            answer = onDay(t);
        }
        // The computed run may land after the last day even though now is still before it; then no
        // run is left.
        if (endDate.isValid() && QDateTime(endDate, end) < answer)
            return NotScheduled;
    }
    return answer.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Picks the wording by interval and then by repeat. Interval 2 with a 30-minute step from 08:00:00
// to 18:00:00 starts "每 2 天在 08:00:00 和 18:00:00 之间、每 30 分钟 执行。", while interval 1 says "每天". The
// times and dates are inserted as they stand in the struct.
QString ScheduleSummary(const JobSchedule& s)
{
    const QString n = QString::number(s.interval);
    const QString between = QStringLiteral(" 和 ");
    const QString each = QStringLiteral("每 ") + QString::number(s.step) + QLatin1Char(' ') + UnitText(s.unit)
                         + QStringLiteral(" 执行。");
    QString text;
    if (s.interval != 1)
        text = s.repeat ? QStringLiteral("每 ") + n + QStringLiteral(" 天在 ") + s.beginTime + between + s.endTime
                              + QStringLiteral(" 之间、") + each
                        : QStringLiteral("每 ") + n + QStringLiteral(" 天的 ") + s.onceTime + QStringLiteral(" 执行。");
    else
        text = s.repeat ? QStringLiteral("每天在 ") + s.beginTime + between + s.endTime + QStringLiteral(" 之间、") + each
                        : QStringLiteral("在每天的 ") + s.onceTime + QStringLiteral(" 执行。");
    if (!s.endDate.isEmpty())
        text += QStringLiteral("将在 ") + s.beginDate + QStringLiteral(" 到 ") + s.endDate + QStringLiteral("之间使用计划。");
    else
        text += QStringLiteral("将从 ") + s.beginDate + QStringLiteral(" 开始使用计划。");
    return text;
}

// Returns the first problem in field order. Only the times of the chosen mode are tested, so
// leftovers of the other mode don't block saving, and the end date counts only when endDateChosen
// is set.
ScheduleProblem CheckSchedule(const JobSchedule& s, bool endDateChosen)
{
    using P = ScheduleProblem;
    if (s.name.trimmed().isEmpty())
        return {P::Name, QStringLiteral("请输入作业名称.")};
    if (!s.repeat && s.onceTime.trimmed().isEmpty())
        return {P::OnceTime, QStringLiteral("请输入执行一次时间.")};
    if (s.repeat && s.beginTime.trimmed().isEmpty())
        return {P::BeginTime, QStringLiteral("请输入开始时间.")};
    if (s.repeat && s.endTime.trimmed().isEmpty())
        return {P::EndTime, QStringLiteral("请输入结束时间.")};
    // Compared as times, not texts, because "8:00:00" would sort after "18:00:00". Equal times
    // pass.
    if (s.repeat && readTime(s.endTime) < readTime(s.beginTime))
        return {P::EndTime, QStringLiteral("结束时间不能小于开始时间")};
    if (s.beginDate.trimmed().isEmpty())
        return {P::BeginDate, QStringLiteral("请输入开始日期.")};
    if (endDateChosen && s.endDate.trimmed().isEmpty())
        return {P::EndDate, QStringLiteral("请输入结束日期.")};
    // A text comparison, correct only for dates in the padded yyyy-MM-dd form; an end on the begin
    // date is allowed.
    if (endDateChosen && s.endDate < s.beginDate)
        return {P::EndDate, QStringLiteral("结束日期不能小于开始日期")};
    return {};
}

// Name and enable are stored twice, as columns and inside xmldata, both taken from the same struct
// so that they agree. SQLQuote wraps the finished XML, since escapeXml leaves single quotes alone.
QString InsertJobSql(const JobSchedule& s)
{
    return QStringLiteral("Insert Into jobschedule(datatag,name,enable,xmldata) \r\nselect ") + QString::number(s.dataTag)
           + QStringLiteral(",'") + SQLQuote(s.name.trimmed()) + QStringLiteral("'") + QLatin1Char(',')
           + (s.enable ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral(",'") + SQLQuote(ScheduleXml(s))
           + QLatin1Char('\'');
}

// Disabling a job also sets its status to 0, which JobStatusText shows as idle; enabling leaves
// the status untouched.
QString UpdateJobSql(const JobSchedule& s, qint64 key)
{
    return QStringLiteral("update jobschedule set\r\nname='") + SQLQuote(s.name.trimmed()) + QLatin1Char('\'')
           + QStringLiteral(",enable=") + (s.enable ? QStringLiteral("1") : QStringLiteral("0"))
           + (s.enable ? QString() : QStringLiteral(",status=0")) + QStringLiteral(",xmldata='") + SQLQuote(ScheduleXml(s))
           + QLatin1Char('\'') + QStringLiteral(" where uniqid=") + QString::number(key);
}

QString DeleteJobsSql(const QList<qint64>& keys)
{
    return QStringLiteral("Delete From jobschedule where uniqid in (") + KeyList(keys) + QLatin1Char(')');
}

// Key 0 means a new job and selects the insert. The result is whatever SaveConfirmed returns.
qint64 SaveJob(const JobSchedule& s, qint64 key)
{
    return SaveConfirmed(key == 0 ? InsertJobSql(s) : UpdateJobSql(s, key), key, QStringLiteral("jobschedule"),
                         QStringLiteral("uniqid=") + QString::number(key), QStringLiteral("作业"));
}

// A status other than 0 or 1 gives an empty text instead of a guess.
QString JobStatusText(qint64 status)
{
    return status == 0 ? QStringLiteral("空闲") : status == 1 ? QStringLiteral("正在运行中") : QString();
}

} // namespace tulvex::server
