// Job schedules: the stored text, the next run, the summary, the editor's checks
// and saves against the stand-in server.
#include "PeerFixture.h"

#include "server/JobSchedule.h"
#include "common/Error.h"
#include "server/remote/Remote.h"

#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;

namespace {

// Tests job schedules mostly as pure text and date arithmetic: the current time is passed in, so
// no result depends on the real clock. The helpers build a schedule that runs once a day or
// repeatedly within a daily window. ScheduleXml turns it into the stored text, and that text is
// what NextRunTime and ParseScheduleXml read, so the next-run cases exercise writing and reading
// together. The two tests that save jobs each start a server of their own and make it the current
// one, so they share no rows.
JobSchedule once(const QString& begin, int interval, const QString& at, const QString& end = {})
{
    JobSchedule s;
    s.name = QStringLiteral("job");
    s.interval = interval;
    s.onceTime = at;
    s.beginDate = begin;
    s.endDate = end;
    return s;
}

// A repeating schedule still carries a time for running once, here midnight. It is written to the
// stored text as freq_time even though the window decides when the job runs.
JobSchedule repeat(const QString& begin, int interval, const QString& from, const QString& to, int step, int unit,
                   const QString& end = {})
{
    JobSchedule s = once(begin, interval, QStringLiteral("00:00:00"), end);
    s.repeat = true;
    s.beginTime = from;
    s.endTime = to;
    s.step = step;
    s.unit = unit;
    return s;
}

// The text must match the pattern exactly; otherwise the result is an invalid date and not an
// error.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

class TestJobSchedule : public QObject {
    Q_OBJECT

private slots:
    void nextRun_data()
    {
        // The expected value is text because the answer is either a time or 未计划, which stands for
        // no planned run.
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("next");
        const QString jan1 = QStringLiteral("2024-01-01");
        // once a day
        QTest::newRow("every 2 days, off day") << ScheduleXml(once(jan1, 2, "08:00:00")) << true
                                               << at("2024-01-04 09:00:00") << "2024-01-05 08:00:00";
        // Run days are counted from the start date: 5 January is 4 days after it, a multiple of 2,
        // but 08:00 has passed. The next one is 2 days on.
        QTest::newRow("every 2 days, on day, past") << ScheduleXml(once(jan1, 2, "08:00:00")) << true
                                                    << at("2024-01-05 09:00:00") << "2024-01-07 08:00:00";
        QTest::newRow("daily, not yet today") << ScheduleXml(once(jan1, 1, "08:00:00")) << true
                                              << at("2024-01-04 07:59:59") << "2024-01-04 08:00:00";
        // A run due at this very second still counts as the next run; the comparison includes
        // equality.
        QTest::newRow("daily, exactly now") << ScheduleXml(once(jan1, 1, "08:00:00")) << true
                                            << at("2024-01-04 08:00:00") << "2024-01-04 08:00:00";
        // The start date is itself the first run day, so the interval of 3 does not come into play
        // yet.
        QTest::newRow("before the start date") << ScheduleXml(once("2024-06-01", 3, "06:30:00")) << true
                                               << at("2024-01-04 09:00:00") << "2024-06-01 06:30:00";
        QTest::newRow("daily over a month end") << ScheduleXml(once(jan1, 1, "08:00:00")) << true
                                                << at("2024-01-31 09:00:00") << "2024-02-01 08:00:00";
        // 2024 is a leap year, so the day after 28 February is the 29th; the next row shows the
        // same step in a year without it.
        QTest::newRow("daily onto a leap day") << ScheduleXml(once(jan1, 1, "08:00:00")) << true
                                               << at("2024-02-28 09:00:00") << "2024-02-29 08:00:00";
        QTest::newRow("daily past a non-leap February") << ScheduleXml(once("2023-01-01", 1, "08:00:00")) << true
                                                         << at("2023-02-28 09:00:00") << "2023-03-01 08:00:00";
        QTest::newRow("every 3 days across February")
            << ScheduleXml(once("2024-01-31", 3, "08:00:00")) << true << at("2024-02-28 12:00:00")
            << "2024-03-01 08:00:00";   // 31 Jan + 30 days: 29 Feb is day 29, so 1 Mar
        // 9 January is 8 days after the start, so the next multiple of 7 is day 14, the 15th.
        QTest::newRow("every 7 days: the same weekday")
            << ScheduleXml(once("2024-01-01", 7, "08:00:00")) << true << at("2024-01-09 08:00:00")
            << "2024-01-15 08:00:00";   // Mondays
        // 30 December is day 28 and a run day, but its 23:30 run was 15 minutes ago. Day 35 falls
        // on 6 January of the next year.
        QTest::newRow("every 7 days over a year end")
            << ScheduleXml(once("2024-12-02", 7, "23:30:00")) << true << at("2024-12-30 23:45:00")
            << "2025-01-06 23:30:00";
        QTest::newRow("ended") << ScheduleXml(once(jan1, 1, "08:00:00", "2024-01-03")) << true
                               << at("2024-01-04 09:00:00") << "未计划";
        // The end date is included: a run on that day still takes place.
        QTest::newRow("last day, still to come") << ScheduleXml(once(jan1, 1, "08:00:00", "2024-01-04")) << true
                                                 << at("2024-01-04 07:00:00") << "2024-01-04 08:00:00";
        // The schedule in the text is enabled; the separate argument alone switches the job off
        // here.
        QTest::newRow("disabled") << ScheduleXml(once(jan1, 1, "08:00:00")) << false << at("2024-01-04 07:00:00")
                                  << "未计划";
        // A job without a stored schedule has no next run; this must not raise an error.
        QTest::newRow("no schedule text") << "" << true << at("2024-01-04 07:00:00") << "未计划";
        QTest::newRow("no start date") << ScheduleXml(once("", 1, "08:00:00")) << true << at("2024-01-04 07:00:00")
                                       << "未计划";
        // repeatedly between two times
        const QString every30 = ScheduleXml(repeat(jan1, 1, "08:00:00", "18:00:00", 30, JobSchedule::Minutes));
        // Slots are counted from the window's begin: 10:10 is 130 minutes after 08:00, so the next
        // multiple of 30 is 150, which is 10:30.
        QTest::newRow("30 min, inside") << every30 << true << at("2024-01-04 10:10:00") << "2024-01-04 10:30:00";
        // As with a single daily run, a slot that falls exactly on the current time counts as the
        // next one.
        QTest::newRow("30 min, on a slot") << every30 << true << at("2024-01-04 10:30:00") << "2024-01-04 10:30:00";
        QTest::newRow("30 min, first step") << every30 << true << at("2024-01-04 08:05:00") << "2024-01-04 08:30:00";
        // Once the window has closed, the next run is the beginning of the window on the next run
        // day.
        QTest::newRow("30 min, after the end") << every30 << true << at("2024-01-04 18:10:00") << "2024-01-05 08:00:00";
        QTest::newRow("30 min, before the begin") << every30 << true << at("2024-01-04 07:00:00")
                                                  << "2024-01-04 08:00:00";
        QTest::newRow("30 min, month end") << every30 << true << at("2024-03-31 19:00:00") << "2024-04-01 08:00:00";
        // The slots are 08:00, 08:25 and 08:50. The next would be 09:15, past the end at 09:00, so
        // the job waits for the next day. The end does not act as a slot of its own.
        QTest::newRow("25 min, next slot past the end")
            << ScheduleXml(repeat(jan1, 1, "08:00:00", "09:00:00", 25, JobSchedule::Minutes)) << true
            << at("2024-01-04 08:55:00") << "2024-01-05 08:00:00";
        // One second after 13:00 the next even hour is 14:00, as the slots are counted from
        // midnight.
        QTest::newRow("2 hours") << ScheduleXml(repeat(jan1, 1, "00:00:00", "23:59:59", 2, JobSchedule::Hours)) << true
                                 << at("2024-01-04 13:00:01") << "2024-01-04 14:00:00";
        // 08:00:45 has passed by 08:01:00, so the second step at 90 seconds is next.
        QTest::newRow("45 seconds") << ScheduleXml(repeat(jan1, 1, "08:00:00", "09:00:00", 45, JobSchedule::Seconds))
                                    << true << at("2024-01-04 08:01:00") << "2024-01-04 08:01:30";
        QTest::newRow("repeat, every 2 days, off day")
            << ScheduleXml(repeat(jan1, 2, "08:00:00", "18:00:00", 1, JobSchedule::Hours)) << true
            << at("2024-01-04 10:10:00") << "2024-01-05 11:00:00";
        // The window of the last day is over and the following day lies beyond the end date, so
        // nothing is left to plan.
        QTest::newRow("repeat, beyond the end date")
            << ScheduleXml(repeat(jan1, 1, "08:00:00", "18:00:00", 30, JobSchedule::Minutes, "2024-01-04")) << true
            << at("2024-01-04 18:10:00") << "未计划";
    }

    void nextRun()
    {
        QFETCH(QString, xml);
        QFETCH(bool, enabled);
        QFETCH(QDateTime, now);
        QFETCH(QString, next);
        QCOMPARE(NextRunTime(xml, enabled, now), next);
    }

    void scheduleText()
    {
        JobSchedule s = repeat(QStringLiteral("2024-01-01"), 2, "08:00:00", "18:00:00", 30, JobSchedule::Minutes,
                               QStringLiteral("2024-12-31"));
        // The outer spaces are trimmed, and "<", ">" and "&" are escaped for the text. The
        // apostrophes stay as they are at this stage; they are doubled when the text goes into a
        // statement.
        s.name = QStringLiteral("  a<b>&c '报表' ");
        s.enable = false;
        const QString xml = ScheduleXml(s);
        // The exact text matters because it is what gets stored. Repeating is written as freq_type
        // 1 and the unit as a number, with 1 for minutes.
        QCOMPARE(xml, QStringLiteral(
                          "<xml><datatag>6820</datatag><name>a&lt;b&gt;&amp;c '报表'</name><enable>0<enable><type>0</type>"
                          "<interval>2</interval><freq_type>1</freq_type><freq_time>00:00:00</freq_time>"
                          "<freq_interval_tag>1</freq_interval_tag><freq_interval_value>30</freq_interval_value>"
                          "<freq_interval_begintime>08:00:00</freq_interval_begintime>"
                          "<freq_interval_endtime>18:00:00</freq_interval_endtime>"
                          "<duration_begindate>2024-01-01</duration_begindate>"
                          "<duration_enddate>2024-12-31</duration_enddate> </xml>"));
        const JobSchedule back = ParseScheduleXml(xml);
        // The escapes are undone on reading, but the trimmed spaces are gone for good.
        QCOMPARE(back.name, QStringLiteral("a<b>&c '报表'"));
        QVERIFY(!back.enable);
        QVERIFY(back.repeat);
        QCOMPARE(back.interval, 2);
        QCOMPARE(back.step, 30);
        QCOMPARE(back.unit, int(JobSchedule::Minutes));
        QCOMPARE(back.endDate, QStringLiteral("2024-12-31"));

        // missing and odd values: the editor's defaults
        const JobSchedule odd = ParseScheduleXml(
            QStringLiteral("<xml><freq_type>x</freq_type><freq_time>8:05:00</freq_time><freq_interval_tag>h</freq_interval_tag> </xml>"));
        // A freq_type that is not a number is taken as running once.
        QVERIFY(!odd.repeat);
        // A one-digit hour is padded, so the editor gets times with two digits throughout.
        QCOMPARE(odd.onceTime, QStringLiteral("08:05:00"));
        // This element is missing from the text; the interval falls back to 1, so the job would
        // run daily.
        QCOMPARE(odd.interval, 1);
        QCOMPARE(odd.step, 1);
        // The unit here is a letter where a number is expected, which gives seconds.
        QCOMPARE(odd.unit, int(JobSchedule::Seconds));
        // Without its own times the window covers the whole day.
        QCOMPARE(odd.beginTime, QStringLiteral("00:00:00"));
        QCOMPARE(odd.endTime, QStringLiteral("23:59:59"));
        // The start date gets no default. As the next-run cases show, a schedule without one is
        // not planned at all.
        QCOMPARE(odd.beginDate, QString());
    }

    void summary_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("text");
        // An interval of 1 has wording of its own without a number. With no end date the second
        // sentence names just the start.
        QTest::newRow("daily once") << 1 << false << "" << "在每天的 08:00:00 执行。将从 2024-01-01 开始使用计划。";
        // An end date changes the second sentence from an open start to a range between two dates.
        QTest::newRow("every 3 days once") << 3 << false << "2024-02-01"
                                           << "每 3 天的 08:00:00 执行。将在 2024-01-01 到 2024-02-01之间使用计划。";
        // For a repeating job the window and the step take the place of the single time.
        QTest::newRow("daily repeat") << 1 << true << ""
                                      << "每天在 09:00:00 和 17:00:00 之间、每 15 分钟 执行。将从 2024-01-01 开始使用计划。";
        QTest::newRow("every 2 days repeat")
            << 2 << true << "" << "每 2 天在 09:00:00 和 17:00:00 之间、每 15 分钟 执行。将从 2024-01-01 开始使用计划。";
    }

    void summary()
    {
        QFETCH(int, interval);
        QFETCH(bool, repeat);
        QFETCH(QString, end);
        QFETCH(QString, text);
        // The leading "::" is needed because the fetched bool named repeat hides the helper
        // function.
        JobSchedule s = ::repeat(QStringLiteral("2024-01-01"), interval, "09:00:00", "17:00:00", 15, JobSchedule::Minutes, end);
        // The helper always switches repeating on, so the flag is set from the row afterwards. The
        // single time differs from the window's 09:00, which makes a mix-up of the two visible.
        s.repeat = repeat;
        s.onceTime = QStringLiteral("08:00:00");
        QCOMPARE(ScheduleSummary(s), text);
    }

    void checks_data()
    {
        // This column names the edit that checks() makes to a valid schedule; an empty one leaves
        // it as it is.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("fine") << "" << int(ScheduleProblem::None) << "";
        QTest::newRow("no name") << "name" << int(ScheduleProblem::Name) << "请输入作业名称.";
        QTest::newRow("no once time") << "once" << int(ScheduleProblem::OnceTime) << "请输入执行一次时间.";
        QTest::newRow("no begin time") << "begin" << int(ScheduleProblem::BeginTime) << "请输入开始时间.";
        QTest::newRow("no end time") << "end" << int(ScheduleProblem::EndTime) << "请输入结束时间.";
        // Both times are present but in the wrong order, and the problem is pinned to the end
        // time, which is where the editor has to point.
        QTest::newRow("end before begin") << "swap" << int(ScheduleProblem::EndTime) << "结束时间不能小于开始时间";
        QTest::newRow("no start date") << "startdate" << int(ScheduleProblem::BeginDate) << "请输入开始日期.";
        // An empty end date is a problem in these rows, which call CheckSchedule with true as the
        // second argument.
        QTest::newRow("no end date") << "enddate" << int(ScheduleProblem::EndDate) << "请输入结束日期.";
        QTest::newRow("end date first") << "early" << int(ScheduleProblem::EndDate) << "结束日期不能小于开始日期";
    }

    void checks()
    {
        QFETCH(QString, change);
        QFETCH(int, field);
        QFETCH(QString, text);
        JobSchedule s = once(QStringLiteral("2024-01-10"), 1, QStringLiteral("08:00:00"), QStringLiteral("2024-02-01"));
        if (change == QLatin1String("name"))
            s.name = QStringLiteral("   ");
        if (change == QLatin1String("once"))
            s.onceTime.clear();
        // These three edits concern the daily window, so the schedule is made a repeating one
        // first. The window time that is not edited keeps its default from JobSchedule.
        if (change == QLatin1String("begin") || change == QLatin1String("end") || change == QLatin1String("swap"))
            s.repeat = true;
        if (change == QLatin1String("begin"))
            s.beginTime.clear();
        if (change == QLatin1String("end"))
            s.endTime.clear();
        if (change == QLatin1String("swap")) {
            // The end is one second before the begin, so even the smallest step backwards has to
            // be refused.
            s.beginTime = QStringLiteral("08:00:00");
            s.endTime = QStringLiteral("07:59:59");
        }
        if (change == QLatin1String("startdate"))
            s.beginDate.clear();
        if (change == QLatin1String("enddate"))
            s.endDate.clear();
        // One day before the start on 10 January.
        if (change == QLatin1String("early"))
            s.endDate = QStringLiteral("2024-01-09");
        const ScheduleProblem p = CheckSchedule(s, true);
        QCOMPARE(int(p.field), field);
        QCOMPARE(p.text, text);
    }

    void statements()
    {
        JobSchedule s = once(QStringLiteral("2024-01-01"), 1, QStringLiteral("08:00:00"));
        s.name = QStringLiteral("it's");
        const QString xml = ScheduleXml(s);
        // The name is stored twice, in its own column and inside the XML. Its apostrophe has to be
        // doubled in both places or the literal would end early.
        QCOMPARE(InsertJobSql(s), QStringLiteral("Insert Into jobschedule(datatag,name,enable,xmldata) \r\nselect 6820,'it''s',1,'")
                                      + QString(xml).replace(QStringLiteral("'"), QStringLiteral("''")) + QLatin1Char('\''));
        s.enable = false;
        // The XML is built again because it contains the enabled flag, so the text made before the
        // change would no longer match. The update also sets the status to 0.
        QCOMPARE(UpdateJobSql(s, 7), QStringLiteral("update jobschedule set\r\nname='it''s',enable=0,status=0,xmldata='")
                                         + QString(ScheduleXml(s)).replace(QStringLiteral("'"), QStringLiteral("''"))
                                         + QStringLiteral("' where uniqid=7"));
        // Several jobs are deleted by one statement, with the keys written as bare numbers.
        QCOMPARE(DeleteJobsSql({3, 9}), QStringLiteral("Delete From jobschedule where uniqid in (3,9)"));
    }

    // Saves on the stand-in: an insert gives the key; updating a job that is gone
    // is a failure, not a silent success; disabling resets the status.
    void savesOnThePeer()
    {
        // A server of its own, so the jobs saved here meet no rows from other tests. It must be
        // made the current one before the first save.
        test::PeerFixture peer(QStringLiteral("pw"));
        SetCurrentServer(QStringLiteral("127.0.0.1"), peer.port());
        JobSchedule s = once(QStringLiteral("2024-01-01"), 1, QStringLiteral("08:00:00"));
        s.name = QStringLiteral("夜间'同步");
        // Key 0 means a new job; the return value is the key the server gave it.
        const qint64 key = SaveJob(s, 0);
        QVERIFY(key > 0);
        // Puts a status other than 0 in place, so the reset by the following save can be seen.
        RemoteExec(QStringLiteral("update jobschedule set status=1 where uniqid=%1").arg(key));
        s.enable = false;
        // Saving with a key updates that job and returns the same key.
        QCOMPARE(SaveJob(s, key), key);
        Dataset d = RemoteQuery(QStringLiteral("select name,enable,status,XMLData from jobschedule where uniqid=%1").arg(key));
        d.first();
        QCOMPARE(d.asText(0), QStringLiteral("夜间'同步"));
        QCOMPARE(d.asBoolean(1), false);
        QCOMPARE(d.asInteger(2), qint64(0));
        // The name is checked in the XML as well, since the column and the text are written
        // separately.
        QCOMPARE(ParseScheduleXml(d.asText(3)).name, QStringLiteral("夜间'同步"));
        RemoteExec(DeleteJobsSql({key}));
        // The row has just been deleted, so the update finds nothing to change, and SaveJob has to
        // report that.
        QVERIFY_THROWS_EXCEPTION(Error, SaveJob(s, key));
        // The failed update must not have fallen back to inserting the job again. The apostrophe
        // is doubled by hand, as the condition is passed as SQL text.
        QCOMPARE(RemoteCount(QStringLiteral("jobschedule"), QStringLiteral("name='夜间''同步'")), qint64(0));
    }

    // A server that refuses the batch without a message: neither a new job nor an
    // edit is taken as saved (the stand-in's fault runs the batch and then answers
    // the refusal, so only what the client makes of the answer is checked here).
    void refusedSaves()
    {
        test::PeerFixture peer(QStringLiteral("pw"), {peer::ParseFault(QStringLiteral("refuse@2"))}, true);
        SetCurrentServer(QStringLiteral("127.0.0.1"), peer.port());
        // The select succeeds under this fault and supplies a real job with its key. The test
        // inserts none itself, so the peer already holds one of this kind.
        Dataset d = RemoteQuery(QStringLiteral("select uniqid,XMLData from jobschedule where DataTag=6820"));
        d.first();
        JobSchedule s = ParseScheduleXml(d.asText(1));
        s.name = QStringLiteral("renamed");
        // An edit with a valid key, so the refused answer is what has to raise the error, not a
        // missing row.
        QVERIFY_THROWS_EXCEPTION(Error, SaveJob(s, d.asInteger(0)));
        // The same schedule as a new job: without a confirmed key the insert must not be taken as
        // done.
        QVERIFY_THROWS_EXCEPTION(Error, SaveJob(s, 0));
    }
};

QTEST_GUILESS_MAIN(TestJobSchedule)
#include "tst_job_schedule.moc"
