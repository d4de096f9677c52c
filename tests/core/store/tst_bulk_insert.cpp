// Batched inserts on SQLite's own statements: every row written once, in the
// order given, with its texts and numbers as given, around the batch size; a
// failing row or a row with the wrong number of values throws.
#include "TempDataDir.h"

#include "common/Error.h"
#include "store/BulkInsert.h"
#include "store/Sql.h"

#include <QSqlQuery>
#include <QtTest>

using namespace tulvex;
using tulvex::test::TempDataDir;

namespace {

constexpr int Batch = BulkInsert::RowsPerStatement;

// The texts a row may carry: empty and null (both stored as ''), a quote,
// Chinese, a character outside the Basic Multilingual Plane, and one long
// enough to make the text buffer grow in the middle of a batch.
QString textFor(int row)
{
    switch (row % 7) {
    case 0: return QString();
    case 1: return QStringLiteral("");
    case 2: return QStringLiteral("O'Neil");
    case 3: return QStringLiteral("张三");
    case 4: return QStringLiteral("李𠀀");
    case 5: return QString(3000, QChar(u'测'));
    default: return QStringLiteral("row %1").arg(row);
    }
}

void createTable(const QSqlDatabase& db)
{
    ExecSQL(db, "create table bulk(k INTEGER PRIMARY KEY AUTOINCREMENT, t NVARCHAR(64) NOT NULL,"
                " n INT NOT NULL, tag NVARCHAR(8) NOT NULL DEFAULT 'x', u NVARCHAR(64) NOT NULL UNIQUE)");
}

BulkInsert inserter(const QSqlDatabase& db)
{
    return BulkInsert(db, QStringLiteral("insert into bulk(t,n,tag,u)"), QStringLiteral("(?,?,'fixed',?)"));
}

} // namespace

class TestBulkInsert : public QObject {
    Q_OBJECT
private slots:
    void rowsAsGivenInOrder_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("one short of a batch") << Batch - 1;
        QTest::newRow("one batch") << Batch;
        QTest::newRow("one past a batch") << Batch + 1;
        QTest::newRow("two batches and some") << 2 * Batch + 5;
    }

    void rowsAsGivenInOrder()
    {
        QFETCH(int, rows);
        TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        createTable(db);
        InTransaction(db, [&] {
            BulkInsert ins = inserter(db);
            for (int i = 0; i < rows; ++i) {
                ins << textFor(i) << qint64(i) * 1000000007LL << QStringLiteral("u%1").arg(i);
                ins.insertRow();
            }
            ins.finish();
        });
        QSqlQuery q = RunQuery(db, "select t,typeof(t),n,typeof(n),tag,u from bulk order by k");
        int i = 0;
        for (; q.next(); ++i) {
            QCOMPARE(q.value(0).toString(), textFor(i).isNull() ? QStringLiteral("") : textFor(i));
            QCOMPARE(q.value(1).toString(), QStringLiteral("text"));   // never NULL, never a blob
            QCOMPARE(q.value(2).toLongLong(), qint64(i) * 1000000007LL);
            QCOMPARE(q.value(3).toString(), QStringLiteral("integer"));
            QCOMPARE(q.value(4).toString(), QStringLiteral("fixed"));
            QCOMPARE(q.value(5).toString(), QStringLiteral("u%1").arg(i));
        }
        QCOMPARE(i, rows);
    }

    // A batch whose texts are all empty still binds texts, not NULLs.
    void onlyEmptyTexts()
    {
        TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        ExecSQL(db, "create table empties(a NVARCHAR(8) NOT NULL, b NVARCHAR(8) NOT NULL)");
        BulkInsert ins(db, QStringLiteral("insert into empties(a,b)"), QStringLiteral("(?,?)"));
        ins << QString() << QStringLiteral("");
        ins.insertRow();
        ins.finish();
        QCOMPARE(test::Scalar(db, "select count(*) from empties where a='' and b=''").toInt(), 1);
    }

    // A row breaking a constraint fails its statement, whether it is written
    // with a full batch or by finish(); inside a transaction nothing stays.
    void failingRowThrows_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("clash");   // the row repeating row 0's unique value
        QTest::newRow("in a full batch") << 2 * Batch << Batch + 3;
        QTest::newRow("in the rows finish writes") << Batch + 4 << Batch + 2;
    }

    void failingRowThrows()
    {
        QFETCH(int, rows);
        QFETCH(int, clash);
        TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        createTable(db);
        try {
            InTransaction(db, [&] {
                BulkInsert ins = inserter(db);
                for (int i = 0; i < rows; ++i) {
                    ins << textFor(i) << qint64(i) << QStringLiteral("u%1").arg(i == clash ? 0 : i);
                    ins.insertRow();
                }
                ins.finish();
            });
            QFAIL("no error");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains("UNIQUE"), qPrintable(e.text()));
        }
        QCOMPARE(test::Scalar(db, "select count(*) from bulk").toInt(), 0);
    }

    // A row with fewer or more values than the statement has "?"s is refused,
    // and the rows before and after it are written as usual.
    void wrongValueCountRefused_data()
    {
        QTest::addColumn<int>("values");
        QTest::newRow("too few") << 2;
        QTest::newRow("too many") << 6;
    }

    void wrongValueCountRefused()
    {
        QFETCH(int, values);
        TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        createTable(db);
        BulkInsert ins = inserter(db);
        ins << QStringLiteral("first") << qint64(1) << QStringLiteral("a");
        ins.insertRow();
        for (int v = 0; v < values; ++v)
            ins << QStringLiteral("bad");
        QVERIFY_THROWS_EXCEPTION(Error, ins.insertRow());
        ins << QStringLiteral("last") << qint64(2) << QStringLiteral("b");
        ins.insertRow();
        ins.finish();
        QSqlQuery q = RunQuery(db, "select t,n,u from bulk order by k");
        QStringList stored;
        while (q.next())
            stored << q.value(0).toString() + '|' + q.value(1).toString() + '|' + q.value(2).toString();
        QCOMPARE(stored, (QStringList{"first|1|a", "last|2|b"}));
    }

    void statementErrorsNamed()
    {
        TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        try {
            BulkInsert ins(db, QStringLiteral("insert into no_such_table(a)"), QStringLiteral("(?)"));
            QFAIL("no error");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains("no_such_table"), qPrintable(e.text()));
        }
        createTable(db);
        QVERIFY_THROWS_EXCEPTION(
            Error, BulkInsert(db, QStringLiteral("insert into bulk(t,n,u)"), QStringLiteral("('a',1,'b')")));
    }
};

QTEST_GUILESS_MAIN(TestBulkInsert)
#include "tst_bulk_insert.moc"
