// RunOffThread: work on a thread of its own, its result delivered to a living
// owner on the owner's thread, the thread's connections closed at its end.

#include "TempDataDir.h"
#include "common/OffThread.h"
#include "store/Database.h"

#include <QSemaphore>
#include <QSqlDatabase>
#include <QtTest>

using namespace tulvex;
using tulvex::test::TempDataDir;

class TestOffThread : public QObject {
    Q_OBJECT
private slots:
    void deliversOnTheOwnersThread()
    {
        QObject owner;
        QThread* workThread = nullptr;
        QThread* deliveryThread = nullptr;
        int delivered = 0;
        QPointer<QThread> thread = RunOffThread(
            &owner,
            [&workThread] {
                workThread = QThread::currentThread();
                return 6 * 7;
            },
            [&](int value) {
                deliveryThread = QThread::currentThread();
                delivered = value;
            });
        QVERIFY(thread);
        QTRY_COMPARE(delivered, 42);
        QCOMPARE(deliveryThread, owner.thread());
        QVERIFY(workThread != nullptr);
        QVERIFY(workThread != owner.thread());
        // the thread object goes by itself
        QTRY_VERIFY(thread.isNull());
    }

    // An owner that goes before its result arrives gets nothing: while the
    // work is still running, or after it ended but before the queued result
    // reached the owner's thread.
    void ownerGoneDropsTheResult_data()
    {
        QTest::addColumn<bool>("workEndedFirst");
        QTest::newRow("owner gone while working") << false;
        QTest::newRow("owner gone with the result on its way") << true;
    }
    void ownerGoneDropsTheResult()
    {
        QFETCH(bool, workEndedFirst);
        auto* owner = new QObject;
        QSemaphore go;
        bool delivered = false;
        QPointer<QThread> thread = RunOffThread(
            owner,
            [&go] {
                go.acquire();
                return QStringLiteral("late");
            },
            [&delivered](const QString&) { delivered = true; });
        QVERIFY(thread);
        if (workEndedFirst) {
            go.release();
            QVERIFY(thread->wait(5000)); // finished, delivery queued, not yet run
            delete owner;
        } else {
            delete owner;
            go.release();
            QVERIFY(thread->wait(5000));
        }
        QTest::qWait(50);
        QVERIFY(!delivered);
        QTRY_VERIFY(thread.isNull());
    }

    // The worker's own connection to the local database is closed by the time
    // its thread finishes; the owner thread's connection stays open.
    void closesTheThreadsDatabaseConnection()
    {
        TempDataDir dir;
        dir.openDatabase();
        const QString mine = LocalDb().connectionName();
        QObject owner;
        QSemaphore go;
        auto seen = std::make_shared<QString>();
        QString delivered;
        QPointer<QThread> thread = RunOffThread(
            &owner,
            [&go, seen] {
                go.acquire();
                *seen = LocalDb().connectionName();
                return *seen;
            },
            [&delivered](const QString& name) { delivered = name; });
        QVERIFY(thread);
        bool openAtFinish = true;
        connect(
            thread, &QThread::finished, this, [&] { openAtFinish = QSqlDatabase::contains(*seen); },
            Qt::DirectConnection);
        go.release();
        QTRY_VERIFY(!delivered.isEmpty());
        QCOMPARE(delivered, *seen);
        QVERIFY(delivered != mine);
        QVERIFY(!openAtFinish);
        QVERIFY(QSqlDatabase::contains(mine));
    }
};

QTEST_GUILESS_MAIN(TestOffThread)
#include "tst_off_thread.moc"
