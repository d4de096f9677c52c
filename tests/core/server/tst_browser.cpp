// The paged browser's statements and paging, and pages read from the stand-in server.
#include "PeerFixture.h"

#include "server/Browser.h"
#include "server/remote/Remote.h"

#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;

// Builds the browser's SQL as text and compares it whole, then walks the page counter, then reads
// real pages back from a peer. A BrowserFilter and the BrowserParams of one window go into
// BrowserCondition, whose text is what BrowserPageSql, CountSql and LoadBrowserPage take as their
// where clause. The slots share no members, so each one sets up its own filter, state or peer and
// they don't depend on each other's order. QtTest pairs a slot with the one of the same name
// ending in _data and runs it once per row.
class TestBrowser : public QObject {
    Q_OBJECT

private slots:
    void conditions_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("allKinds");
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("condition");

        // The end day counts in full: begin 2024-02-27 and end 2024-03-01 become 00:00:00 of the
        // first day and 23:59:59 of the last. The clause follows the kinds and precedes the
        // keyword.
        const QString logDates = QStringLiteral(" and createtime between '2024-02-27 00:00:00' and '2024-03-01 23:59:59'");
        QTest::newRow("log, all kinds, no keyword")
            << "log" << true << QList<int>{} << 0 << "" << QString(QStringLiteral("1=1") + logDates);
        // A keyword of blanks alone adds no clause, just like an empty one.
        QTest::newRow("log, some kinds")
            << "log" << false << QList<int>{10000, 10020} << 0 << "  "
            << QString(QStringLiteral("1=1 and DataTag in ('10000','10020')") + logDates);
        // Field 0 of the log searches the kind's caption, which the log table is not asked for
        // directly: a subselect turns matching captions into DataTag values. The blanks around the
        // keyword are trimmed first.
        QTest::newRow("log, kind names")
            << "log" << true << QList<int>{} << 0 << " 作业 "
            << QString(QStringLiteral("1=1") + logDates
                       + QStringLiteral(" and DataTag in (select NM from _MainMenu where upperNM=10000 and Caption like "
                                        "'作业' escape '!')"));
        QTest::newRow("log, errcode with a quote")
            << "log" << true << QList<int>{} << 1 << "it's"
            << QString(QStringLiteral("1=1") + logDates + QStringLiteral(" and errcode like 'it''s' escape '!'"));
        // The characters %, _, [ and the escape character ! itself each get a ! in front, while ]
        // stays as it is: 50%_[x]! becomes 50!%!_![x]!!. Without the doubled ! the closing one
        // would escape whatever came next.
        QTest::newRow("log, wildcards are literal")
            << "log" << true << QList<int>{} << 2 << "50%_[x]!"
            << QString(QStringLiteral("1=1") + logDates + QStringLiteral(" and remark like '50!%!_![x]!!' escape '!'"));
        QTest::newRow("jobs, no dates, name")
            << "jobs" << true << QList<int>{} << 1 << "备份"
            << QStringLiteral("isdel=0 and Name like '备份' escape '!'");
        // Field 2 of the jobs is a flag, so the keyword is translated to a number instead of being
        // put into a like.
        QTest::newRow("jobs, enabled yes")
            << "jobs" << false << QList<int>{6820} << 2 << "是"
            << QStringLiteral("isdel=0 and DataTag in ('6820') and enable=1");
        QTest::newRow("jobs, enabled no") << "jobs" << true << QList<int>{} << 2 << "否" << QStringLiteral("isdel=0 and enable=0");
        // A keyword that is neither 是 nor 否 gives enable=-1, and none of its own text reaches the
        // statement.
        QTest::newRow("jobs, enabled other")
            << "jobs" << true << QList<int>{} << 2 << "1' or '1'='1" << QStringLiteral("isdel=0 and enable=-1");
    }

    void conditions()
    {
        QFETCH(QString, window);
        QFETCH(bool, allKinds);
        QFETCH(QList<int>, kinds);
        QFETCH(int, field);
        QFETCH(QString, keyword);
        QFETCH(QString, condition);
        const BrowserParams p = window == QLatin1String("log") ? SystemLogBrowser() : JobScheduleBrowser();
        BrowserFilter f;
        f.allKinds = allKinds;
        f.kinds = kinds;
        // The jobs window has no date kinds and gets -1, so its expected conditions hold no
        // createtime clause although begin and end are set below.
        f.dateKind = p.dateKinds.isEmpty() ? -1 : 0;
        f.begin = QDate(2024, 2, 27);
        f.end = QDate(2024, 3, 1);
        f.field = field;
        f.keyword = keyword;
        // Preset to the opposite of the expected result, so the check after the call fails if
        // BrowserCondition leaves the flag alone.
        bool noKinds = true;
        QCOMPARE(BrowserCondition(p, f, &noKinds), condition);
        QVERIFY(!noKinds);
    }

    // No kind checked: no statement at all, and the warning names the master check box.
    void noKindChecked()
    {
        for (const BrowserParams& p : {SystemLogBrowser(), JobScheduleBrowser()}) {
            BrowserFilter f;
            // The list of kinds stays empty, which together with allKinds off is the case that
            // yields an empty condition and sets noKinds.
            f.allKinds = false;
            bool noKinds = false;
            QCOMPARE(BrowserCondition(p, f, &noKinds), QString());
            QVERIFY(noKinds);
        }
        QCOMPARE(NoKindsWarning(SystemLogBrowser()), QStringLiteral("请勾选左侧系统日志列表."));
        QCOMPARE(NoKindsWarning(JobScheduleBrowser()), QStringLiteral("请勾选左侧作业计划列表."));
        // a tree without nodes filters by nothing
        BrowserFilter f;
        // Without a tree nobody could check a kind, so haveTree off must win over allKinds off;
        // just the window's fixed condition remains.
        f.haveTree = false;
        f.allKinds = false;
        bool noKinds = true;
        QCOMPARE(BrowserCondition(JobScheduleBrowser(), f, &noKinds), QStringLiteral("isdel=0"));
        QVERIFY(!noKinds);
    }

    void statements_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("sql");
        // Page 1 starts its range at 0 rather than 1. ROW_NUMBER begins at 1, so 0 to 100 still
        // gives 100 rows.
        QTest::newRow("log page 1") << "log" << 1 << 100
                                    << "SELECT * FROM (SELECT *,ROW_NUMBER() OVER (ORDER BY createtime desc) AS 'ROWS_NO' "
                                       "FROM systemlogs WHERE C) a \r\nWHERE ROWS_NO BETWEEN 0 AND 100 order by ROWS_NO";
        // Later pages start one past the previous page's end: (3 - 1) * 200 + 1 = 401, up to 3 *
        // 200 = 600.
        QTest::newRow("jobs page 3") << "jobs" << 3 << 200
                                     << "SELECT * FROM (SELECT *,ROW_NUMBER() OVER (ORDER BY UNIQID) AS 'ROWS_NO' "
                                        "FROM jobschedule WHERE C) a \r\nWHERE ROWS_NO BETWEEN 401 AND 600 order by ROWS_NO";
    }

    void statements()
    {
        QFETCH(QString, window);
        QFETCH(int, page);
        QFETCH(int, size);
        QFETCH(QString, sql);
        const BrowserParams p = window == QLatin1String("log") ? SystemLogBrowser() : JobScheduleBrowser();
        QCOMPARE(BrowserPageSql(p, QStringLiteral("C"), page, size), sql);
        // The count uses the same table and condition as the page statement; otherwise the total
        // and the page count would not fit the rows shown.
        QCOMPARE(CountSql(p.table, QStringLiteral("C")), QStringLiteral("select count(*) from ") + p.table
                                                            + QStringLiteral(" where C"));
        QCOMPARE(FilterTreeSql(p.codeId), QStringLiteral("select * from _MainMenu where codeid=%1 and isdel=0 Order by OrderID")
                                              .arg(p.codeId));
    }

    // Paging never leaves 1..page count: "下一页" on an empty list stays on page 1.
    void paging_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("status");
        // An empty list has 0 pages but still shows page 1, which is why the checks below use
        // qMax(1, pages).
        QTest::newRow("none") << qint64(0) << 0 << " 第 1 页 共 0 页  [总记录数: 0]";
        QTest::newRow("one") << qint64(1) << 1 << " 第 1 页 共 1 页  [总记录数: 1]";
        QTest::newRow("250") << qint64(250) << 3 << " 第 1 页 共 3 页  [总记录数: 250]";
        // An exact multiple must not add an empty page: 300 rows make 3 pages, the same as 250.
        QTest::newRow("300") << qint64(300) << 3 << " 第 1 页 共 3 页  [总记录数: 300]";
    }

    void paging()
    {
        QFETCH(qint64, total);
        QFETCH(int, pages);
        QFETCH(QString, status);
        PageState s;
        s.setTotal(total);
        QCOMPARE(s.pageCount(), pages);
        QCOMPARE(s.statusText(), status);
        QVERIFY(!s.previous());
        QCOMPARE(s.page(), 1);
        for (int p = 2; p <= pages; ++p) {
            QVERIFY(s.next());
            QCOMPARE(s.page(), p);
        }
        QVERIFY(!s.next());
        QCOMPARE(s.page(), qMax(1, pages));
        // Asked a second time, because a refused step must not move the page number in secret.
        QVERIFY(!s.next());
        QCOMPARE(s.page(), qMax(1, pages));
    }

    void namesAndDetails()
    {
        QCOMPARE(DataTagName(6810), QStringLiteral("内置标准作业"));
        QCOMPARE(DataTagName(10030), QStringLiteral("系统日志"));
        QCOMPARE(DataTagName(8870), QStringLiteral("权限管理"));
        // A tag without a name gives an empty string, not an error.
        QCOMPARE(DataTagName(1), QString());
        // Names are padded by display width, a Chinese character counting as two columns: 日期 takes
        // 4 and gets 5 blanks, errcode takes 7 and gets 2, so both fill 9, one more than the 8
        // passed in.
        QCOMPARE(DetailsText({QStringLiteral("日期"), QStringLiteral("errcode")}, {QStringLiteral("x"), QStringLiteral("0")}, 8),
                 QStringLiteral("[日期     ]:x\r\n[errcode  ]:0"));
    }

    // Pages read from the stand-in: 250 rows in pages of 100; a keyword with a quote
    // and one with "%" match only rows that hold them literally.
    void pagesFromThePeer()
    {
        test::PeerFixture peer(QStringLiteral("pw"));
        const QString host = QStringLiteral("127.0.0.1");
        // The totals below are exact, so rows already in the table have to go first.
        RemoteExec(QStringLiteral("delete from systemlogs"), host, peer.port());
        QString batch;
        // Each row gets its own minute, from 01:01 for row 1 to 05:10 for row 250, so sorting by
        // createtime has no ties and the rows on a page are predictable.
        for (int i = 1; i <= 250; ++i)
            batch += QStringLiteral("insert into systemlogs(createtime,DataTag,errcode,remark) select '2024-03-01 %1:%2:00',10030,'0','row %3';")
                         .arg(i / 60 + 1, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')).arg(i);
        // Dated a month earlier, this row stays out of the one-day filter and the first total is
        // 250, not 251.
        batch += QStringLiteral("insert into systemlogs(createtime,DataTag,errcode,remark) select '2024-02-01 00:00:00',10020,'1','it''s 50%'");
        RemoteExec(batch, host, peer.port());

        const BrowserParams p = SystemLogBrowser();
        BrowserFilter f;
        f.dateKind = 0;
        f.begin = QDate(2024, 3, 1);
        f.end = QDate(2024, 3, 1);
        bool noKinds = false;
        const QString march = BrowserCondition(p, f, &noKinds);
        BrowserPage page = LoadBrowserPage(p, march, 3, 100, host, peer.port());
        QVERIFY2(page.failure.isEmpty(), qPrintable(page.failure));
        QCOMPARE(page.total, qint64(250));
        QCOMPARE(page.pageCount, 3);
        // Page 3 covers ranks 201 to 250. Rank n holds row 251 - n, so the page opens with row 50.
        QCOMPARE(page.rows.recordCount(), 50);
        page.rows.first();
        QCOMPARE(page.rows.asText(QStringLiteral("remark")), QStringLiteral("row 50"));   // newest first: 201st row
        // a page past the end (rows went away since the last count) shows the last page
        page = LoadBrowserPage(p, march, 9, 100, host, peer.port());
        QCOMPARE(page.page, 3);

        // Begin moves back to January so that the February row is in range too; field 2 then
        // searches the remark.
        f.begin = QDate(2024, 1, 1);
        f.field = 2;
        // The last two keywords would find rows if _ or % acted as wildcards, so their 0 shows
        // that the escaping also holds on the server. No % is added around a keyword either: the
        // first one matches because it is the entire remark.
        for (const auto& [keyword, found] : QList<QPair<QString, int>>{{QStringLiteral("it's 50%"), 1},
                                                                     {QStringLiteral("it's 50_"), 0},
                                                                     {QStringLiteral("row%"), 0}}) {
            f.keyword = keyword;
            page = LoadBrowserPage(p, BrowserCondition(p, f, &noKinds), 1, 100, host, peer.port());
            QVERIFY2(page.failure.isEmpty(), qPrintable(page.failure));
            QCOMPARE(page.total, qint64(found));
        }
        // a failing page keeps its statement for the error box
        page = LoadBrowserPage(p, QStringLiteral("nosuchcolumn=1"), 1, 100, host, peer.port());
        QVERIFY(!page.failure.isEmpty());
        QVERIFY(page.pageSql.contains(QStringLiteral("nosuchcolumn=1")));
    }
};

QTEST_GUILESS_MAIN(TestBrowser)
#include "tst_browser.moc"
