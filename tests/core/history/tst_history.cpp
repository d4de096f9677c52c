/*
 * Drives the history functions against a real database in a temporary data folder. Tests put rows
 * in with plain SQL through add(), then read, export or delete them through the functions under
 * test. init() opens a new folder and database before every test function and data row, and
 * cleanup() drops it, so no rows carry over. deleteKeepsOperatorsPictures() depends on that: it
 * names rows by the ids 1 to 5 in the order it added them.
 */
#include "TempDataDir.h"

#include "history/History.h"
#include "store/Database.h"
#include "store/Sql.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace tulvex;
using tulvex::test::TempDataDir;

// The local send history: pages, search, export and delete.
class TestHistory : public QObject {
    Q_OBJECT
    std::unique_ptr<TempDataDir> dir;

    // Leaves the row id to the database and binds the texts as parameters, so a name such as
    // O'Brien needs no escaping.
    void add(const QString& when, const QString& from, const QString& to, const QString& content)
    {
        ExecSQL(LocalDb(), "insert into history (ddatetime,fromname,toname,content) values (?,?,?,?)",
                {when, from, to, content});
    }

private slots:
    void init()
    {
        dir = std::make_unique<TempDataDir>();
        dir->openDatabase();
    }
    void cleanup() { dir.reset(); }

    void paging()
    {
        const QDate day(2026, 3, 1);
        // The same day at both ends means that whole day: the rows one second before it and at the
        // next midnight stay out of the 120.
        HistoryFilter f{day, day, HistoryTo, {}};
        // Page 0 is out of range and comes back as page 1, which an empty list has too.
        HistoryPage empty = LoadHistoryPage(LocalDb(), f, 0);
        QCOMPARE(empty.page, 1);
        QCOMPARE(empty.pageCount, 1);
        QCOMPARE(empty.statusText(), QStringLiteral(" 第 1 页 共 1 页  [总记录数: 0]"));
        add("2026-02-28 23:59:59", "a", "b", "before");
        // Hours wrap after 24 rows, so time order differs from insertion order. With 50 rows to a
        // page, page 3 starts at row 100; sorted by time it would start at row 20.
        for (int i = 0; i < 120; ++i)
            add(QStringLiteral("2026-03-01 %1:00:00").arg(i % 24, 2, 10, QLatin1Char('0')), "a", "b", QString::number(i));
        add("2026-03-02 00:00:00", "a", "b", "after");
        HistoryPage p3 = LoadHistoryPage(LocalDb(), f, 3);
        QCOMPARE(p3.recordCount, 120);
        QCOMPARE(p3.pageCount, 3);
        QCOMPARE(p3.rows.size(), 20);
        QCOMPARE(p3.rows.first().content, QStringLiteral("100"));   // insertion order
        QCOMPARE(LoadHistoryPage(LocalDb(), f, 9).page, 3);
        // Starts as true so that the first check proves the step wrote false.
        bool reload = true;
        QCOMPARE(StepHistoryPage(3, 3, 1, &reload), 3);
        QVERIFY(!reload);
        QCOMPARE(StepHistoryPage(1, 3, -1, &reload), 1);
        QVERIFY(!reload);
        QCOMPARE(StepHistoryPage(2, 3, 1, &reload), 3);
        QVERIFY(reload);
        QCOMPARE(StepHistoryPage(1, 1, 1, &reload), 1);   // an empty list has one page, never page 0
    }

    void search_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<int>("count");
        QTest::newRow("sender") << int(HistoryFrom) << "企业号" << 4;
        QTest::newRow("recipient") << int(HistoryTo) << "O'Brien" << 1;
        QTest::newRow("letters without case") << int(HistoryTo) << "o'BRIEN" << 1;
        QTest::newRow("content") << int(HistoryContent) << "工资" << 1;
        QTest::newRow("no match") << int(HistoryTo) << "张三" << 0;
        // As a wildcard, % would match 完成1000 too and give 2.
        QTest::newRow("percent is a character") << int(HistoryContent) << "100%" << 1;
        // As a wildcard, _ would also match the "ien" in O'Brien and give 2.
        QTest::newRow("underscore is a character") << int(HistoryTo) << "i_n" << 1;
    }
    void search()
    {
        QFETCH(int, field);
        QFETCH(QString, keyword);
        QFETCH(int, count);
        add("2026-03-01 08:00:00", "企业号ID-w1", "O'Brien", "#文本消息# \r\n工资已发");
        add("2026-03-01 09:00:00", "企业号ID-w1", "李娜", "#文本消息# \r\n你好");
        add("2026-03-01 10:00:00", "企业号ID-w1", "li_na", "#文本消息# 完成100%");
        add("2026-03-01 11:00:00", "企业号ID-w1", "lina", "#文本消息# 完成1000");
        const QDate day(2026, 3, 1);
        QCOMPARE(LoadHistoryPage(LocalDb(), {day, day, field, keyword}, 1).recordCount, count);
    }

    void csvExport()
    {
        // The sender loses its outer spaces, quotes are doubled, the line break stays inside its
        // quoted field, and the id goes last.
        HistoryRow r{7, "2026-03-01 08:00:00", " 企业号 ", "a,b", "say \"hi\"\r\nline 2"};
        const QString text = HistoryCsvText({r});
        QCOMPARE(text, QStringLiteral("\"2026-03-01 08:00:00\",\"企业号\",\"a,b\",\"say \"\"hi\"\"\r\nline 2\",\"7\"\r\n"));
        QCOMPARE(HistoryDetailText(r).left(24), QStringLiteral("[日    期]：2026-03-01 08:00:00\r\n").left(24));
    }

    void deleteKeepsOperatorsPictures()
    {
        const QString store = dir->path() + "StoreData/20260301/";
        QDir().mkpath(store);
        const QString rendered = store + "PICTURE_abcdefABCDEF.jpg";
        const QString shared = store + "PICTURE_shared000000.jpg";
        const QString own = dir->path() + "mine.jpg";
        for (const QString& f : {rendered, shared, own}) {
            QFile file(f);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        auto pic = [](const QString& p) { return QStringLiteral("#图片消息# \r\n<image>") + p + QStringLiteral("</image>"); };
        add("2026-03-01 08:00:00", "f", "a", pic(rendered));
        add("2026-03-01 08:00:01", "f", "b", pic(own));
        add("2026-03-01 08:00:02", "f", "c", pic(shared));
        add("2026-03-01 08:00:03", "f", "d", pic(shared));
        // Starts with the store folder, but the two ".." steps lead back to mine.jpg.
        add("2026-03-01 08:00:04", "f", "e", pic(store + "../../mine.jpg"));
        // The result 1 matches the one picture removed, not the four deleted rows.
        QCOMPARE(DeleteHistory(LocalDb(), {1, 2, 3, 5}, dir->path()), 1);
        QVERIFY(!QFile::exists(rendered));
        QVERIFY(QFile::exists(own));      // the operator's own picture stays
        QVERIFY(QFile::exists(shared));   // row 4 still names it
        QCOMPARE(LoadHistoryPage(LocalDb(), {QDate(2026, 3, 1), QDate(2026, 3, 1), 0, {}}, 1).recordCount, 1);
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
