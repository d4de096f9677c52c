/*
 * Runs the recipient list of a send scheme against a temporary database: adding rows, loading them
 * split into pending and sent, changing status, ticks and extra content, deleting, exporting, and
 * showing them in a list model. Rows live in SendSMS and their extra content in
 * SendSMS_Content_Excel, tied by uSendSMS, so deletions are checked in both tables. A fresh
 * database is made before each test, which is why whole-table counts can be compared. The model
 * test builds its recipients by hand and stores none.
 */
#include "TempDataDir.h"

#include "codecs/Gbk.h"
#include "compose/Recipients.h"
#include "store/Database.h"
#include "store/Sql.h"

#include <QSqlQuery>
#include <QtTest>

#include <algorithm>

using namespace tulvex;
using tulvex::test::TempDataDir;

namespace {

QStringList names(const QList<Recipient>& rows)
{
    QStringList out;
    for (const Recipient& r : rows)
        out << r.name;
    return out;
}

} // namespace

class TestRecipients : public QObject {
    Q_OBJECT
    std::unique_ptr<TempDataDir> dir;
    TSMSCONFIG cfg;

private slots:
    // Qt Test calls this before each test function and again before each data row, so the rows of
    // listsDiffer do not see each other's recipients.
    void init()
    {
        dir = TempDataDir::withDatabase();
        cfg = TSMSCONFIG();
        // AddListItem gets its scheme from cfg, so this has to match the 7 that the tests pass to
        // LoadRecipients.
        cfg.uCurrentProject = 7;
    }
    void cleanup() { dir.reset(); }

    void addAndLoad()
    {
        // One line holds name and number separated by a tab. The blanks around the name are
        // trimmed, and the apostrophe has to reach the database unharmed.
        const Recipient a = AddListItem(LocalDb(), cfg, " O'Neil \t13800000000");
        QCOMPARE(a.name, QStringLiteral("O'Neil"));
        QCOMPARE(cfg.uLastSendSMS, a.id);
        QCOMPARE(test::LocalScalar("select PhoneNumber from SendSMS where Uniqid=?", {a.id}).toString(), QStringLiteral("13800000000"));
        const Recipient b = AddRecipient(LocalDb(), 7, "李四", "lisi@example.invalid");
        const Recipient c = AddRecipient(LocalDb(), 7, "王五", "");
        // Belongs to scheme 8 and must not turn up when scheme 7 is loaded below.
        AddRecipient(LocalDb(), 8, "other scheme", "");
        SetStatus(LocalDb(), {b.id}, StatusSent);
        // Status 2 marks a failed send: the row stays in the pending list with its own caption.
        // Tag=0 clears the tick.
        ExecSQL(LocalDb(), "update SendSMS set Status=2, Tag=0 where Uniqid=?", {c.id});
        SetExtra(LocalDb(), a.id, "first");
        // a second extra-content row, as older files hold them
        ExecSQL(LocalDb(), "insert into SendSMS_Content_Excel(uSendSMS,ExcelText) values (?,?)", {a.id, "+second"});

        const RecipientLists lists = LoadRecipients(LocalDb(), 7);
        QCOMPARE(names(lists.pending), QStringList({"O'Neil", "王五"}));
        QCOMPARE(names(lists.sent), QStringList({"李四"}));
        QCOMPARE(lists.pending[0].extra, QStringLiteral("first+second"));   // once, texts joined in order
        QVERIFY(lists.pending[0].ticked);                                   // new rows are ticked
        QVERIFY(!lists.pending[1].ticked);
        QCOMPARE(RecipientStatusText(lists.pending[1]), QStringLiteral("发送失败"));
        QCOMPARE(RecipientStatusImage(lists.sent[0]), 30);
        // The sending flag is set on a copy in memory; it alone changes the caption, while the
        // stored row stays as it was.
        Recipient sending = lists.pending[0];
        sending.sending = true;
        QCOMPARE(RecipientStatusText(sending), QStringLiteral("正在发送"));
    }

    void statusTicksAndDeletes()
    {
        const Recipient a = AddRecipient(LocalDb(), 7, "a", "");
        const Recipient b = AddRecipient(LocalDb(), 7, "b", "");
        const Recipient c = AddRecipient(LocalDb(), 7, "c", "");
        SetExtra(LocalDb(), a.id, "x");
        SetExtra(LocalDb(), b.id, "y");
        SetExtra(LocalDb(), c.id, "z");
        SetTicks(LocalDb(), {a.id, c.id}, false);
        // The inner select fixes the order by Uniqid before group_concat joins the ticks. Only a
        // and c were unticked, and b keeps the tick it got when added, hence 0,1,0.
        QCOMPARE(test::LocalScalar("select group_concat(Tag) from (select Tag from SendSMS order by Uniqid)").toString(),
                 QStringLiteral("0,1,0"));
        SetStatus(LocalDb(), {b.id, c.id}, StatusSent);
        QCOMPARE(names(LoadRecipients(LocalDb(), 7).sent), QStringList({"b", "c"}));

        // deleting a recipient removes its extra content too
        DeleteRecipients(LocalDb(), {a.id});
        QCOMPARE(test::LocalScalar("select count(*) from SendSMS_Content_Excel where uSendSMS=?", {a.id}).toInt(), 0);

        // With a deleted, the rows left are b and c, both sent, so this shows that passing true
        // reaches the sent list. The test below covers false.
        ClearRecipients(LocalDb(), 7, true);
        QCOMPARE(test::LocalScalar("select count(*) from SendSMS").toInt(), 0);
        QCOMPARE(test::LocalScalar("select count(*) from SendSMS_Content_Excel").toInt(), 0);
    }

    void clearingThePendingListKeepsTheSentList()
    {
        const Recipient a = AddRecipient(LocalDb(), 7, "a", "");
        const Recipient failed = AddRecipient(LocalDb(), 7, "failed", "");
        const Recipient sent = AddRecipient(LocalDb(), 7, "sent", "");
        const Recipient other = AddRecipient(LocalDb(), 8, "other", "");
        const Recipient claimed = AddRecipient(LocalDb(), 7, "claimed", "");
        ExecSQL(LocalDb(), "update SendSMS set Status=2 where Uniqid=?", {failed.id});
        SetStatus(LocalDb(), {sent.id}, StatusSent);
        SetStatus(LocalDb(), {claimed.id}, StatusClaimed);
        // A claimed row still loads as pending, last because it was added last, and reads as being
        // sent even without the sending flag.
        QCOMPARE(RecipientStatusText(LoadRecipients(LocalDb(), 7).pending.last()), QStringLiteral("正在发送"));
        for (const Recipient& r : {a, failed, sent, other, claimed})
            SetExtra(LocalDb(), r.id, "extra");
        // Removes the waiting, failed and claimed rows of scheme 7 with their extra content. Of
        // five extra rows three go, which leaves the two counted below.
        ClearRecipients(LocalDb(), 7, false);
        const RecipientLists lists = LoadRecipients(LocalDb(), 7);
        QVERIFY(lists.pending.isEmpty());
        QCOMPARE(names(lists.sent), QStringList({"sent"}));
        QCOMPARE(test::LocalScalar("select count(*) from SendSMS_Content_Excel").toInt(), 2);   // sent and other scheme
        QCOMPARE(LoadRecipients(LocalDb(), 8).pending.size(), 1);
    }

    // What a window compares with the database before a run and while idle.
    void listsDiffer_data()
    {
        QTest::addColumn<QString>("change");   // applied to the shown copy
        QTest::addColumn<bool>("differ");
        QTest::newRow("same") << "" << false;
        QTest::newRow("order on screen") << "reverse" << false;
        // The failed status is set on the shown copy only, while the stored row is still waiting;
        // that alone must not count as a change.
        QTest::newRow("failed caption on screen") << "failed" << false;
        QTest::newRow("sent meanwhile") << "sent" << true;
        QTest::newRow("claimed meanwhile") << "claimed" << true;
        QTest::newRow("added meanwhile") << "drop" << true;
        QTest::newRow("tick changed") << "untick" << true;
        QTest::newRow("renamed") << "rename" << true;
        QTest::newRow("extra content") << "extra" << true;
    }
    void listsDiffer()
    {
        QFETCH(QString, change);
        QFETCH(bool, differ);
        AddRecipient(LocalDb(), 7, "a", "");
        AddRecipient(LocalDb(), 7, "b", "");
        SetStatus(LocalDb(), {AddRecipient(LocalDb(), 7, "c", "").id}, StatusSent);
        const RecipientLists stored = LoadRecipients(LocalDb(), 7);
        // The copy stands for what a window shows, stored for what the database holds. Each case
        // changes the copy alone.
        RecipientLists shown = stored;
        // The non-const first() detaches the shown list from the stored one, so writing through
        // this reference cannot alter stored. Taking or removing rows may invalidate it, so no
        // branch uses it after doing so.
        Recipient& first = shown.pending.first();
        if (change == "reverse")
            std::reverse(shown.pending.begin(), shown.pending.end());
        else if (change == "failed")
            first.status = StatusFailed;
        else if (change == "sent")
            shown.sent.append(shown.pending.takeFirst());   // one side has it sent, the other pending
        else if (change == "claimed")
            first.status = StatusClaimed;
        else if (change == "drop")
            shown.pending.removeLast();
        else if (change == "untick")
            first.ticked = false;
        else if (change == "rename")
            first.name = "z";
        else if (change == "extra")
            first.extra = "x";
        QCOMPARE(RecipientListsDiffer(shown, stored), differ);
        // The answer must not depend on which side is passed first: a row missing on either side
        // is a difference.
        QCOMPARE(RecipientListsDiffer(stored, shown), differ);
    }

    void extraContent()
    {
        const Recipient a = AddRecipient(LocalDb(), 7, "a", "");
        QCOMPARE(ExtraOf(LocalDb(), a.id), QString());
        SetExtra(LocalDb(), a.id, "{姓名}张三{/}{部门}销售");
        // A second SetExtra replaces the first text instead of adding a row; otherwise the read
        // below would return both joined.
        SetExtra(LocalDb(), a.id, "replaced 'text'");
        QCOMPARE(ExtraOf(LocalDb(), a.id), QStringLiteral("replaced 'text'"));
        // A row marked IsDel is left out when the third argument of ExtraOf is true, and joined to
        // the rest by default.
        ExecSQL(LocalDb(), "insert into SendSMS_Content_Excel(uSendSMS,ExcelText,IsDel) values (?,'gone',1)", {a.id});
        QCOMPARE(ExtraOf(LocalDb(), a.id, true), QStringLiteral("replaced 'text'"));
        QCOMPARE(ExtraOf(LocalDb(), a.id), QStringLiteral("replaced 'text'gone"));
        ClearExtra(LocalDb(), {a.id});
        // Read without the filter, so an empty result means the row marked IsDel is gone too.
        QCOMPARE(ExtraOf(LocalDb(), a.id), QString());
        RenameRecipient(LocalDb(), a.id, "新名'字");
        QCOMPARE(LoadRecipients(LocalDb(), 7).pending[0].name, QStringLiteral("新名'字"));
    }

    void exportLines()
    {
        const Recipient a = AddRecipient(LocalDb(), 7, "张三", "");
        SetExtra(LocalDb(), a.id, " 附加 ");
        const Recipient b = AddRecipient(LocalDb(), 7, "li", "");
        const QList<Recipient> rows = LoadRecipients(LocalDb(), 7).pending;
        // The extra content loses its outer blanks and each line ends with the row's id twice. The
        // first arg() fills both %1 places, the second both %2 places.
        const QString expected = QStringLiteral("未发送,张三,,,附加,,%1,%1\r\n未发送,li,,,,,%2,%2\r\n").arg(a.id).arg(b.id);
        QCOMPARE(ExportRecipientLines(rows), ToGbk(expected));
    }

    void modelTicksSortsAndMoves()
    {
        RecipientListModel model(true);
        QList<qint64> ticks;
        // Records a tick as the id and an untick as the negated id, so one list holds both. This
        // works because the ids start at 1.
        model.onTick = [&](qint64 id, bool t) { ticks << (t ? id : -id); };
        QList<Recipient> rows;
        for (const char* n : {"bob", "Alice", "carol"}) {
            Recipient r;
            // The size is read before the append, so bob, Alice and carol get the ids 1, 2 and 3.
            r.id = rows.size() + 1;
            r.name = QString::fromLatin1(n);
            rows << r;
        }
        model.setRows(rows);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.headerData(RecipientListModel::ColName, Qt::Horizontal).toString(), QStringLiteral("收信人名称"));
        QCOMPARE(model.data(model.index(0, RecipientListModel::ColKey)).toString(), QStringLiteral("1"));
        QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
        // Row 1 is Alice with id 2, so onTick reports -2 and two of the three rows stay ticked.
        QVERIFY(model.setData(model.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(ticks, QList<qint64>({-2}));
        QCOMPARE(model.tickedCount(), 2);
        // Passing false asks for the unticked rows.
        QCOMPARE(model.tickedIds(false), QList<qint64>({2}));

        // A row a view holds on to (its selection) follows the row through a sort.
        const int carolRow = names(model.rows()).indexOf(QStringLiteral("carol"));
        const QPersistentModelIndex held(model.index(carolRow, RecipientListModel::ColName));
        model.sort(RecipientListModel::ColName, Qt::AscendingOrder);
        QCOMPARE(names(model.rows()), QStringList({"Alice", "bob", "carol"}));
        QCOMPARE(held.data().toString(), QStringLiteral("carol"));
        QCOMPARE(held.column(), int(RecipientListModel::ColName));
        // Carol is in row 2 before and after the ascending sort; this one moves it to row 0, so
        // here the persistent index really has to be updated.
        model.sort(RecipientListModel::ColName, Qt::DescendingOrder);
        QCOMPARE(names(model.rows()), QStringList({"carol", "bob", "Alice"}));
        QCOMPARE(held.data().toString(), QStringLiteral("carol"));

        model.moveRowTo(2, 0);
        QCOMPARE(names(model.rows()), QStringList({"Alice", "carol", "bob"}));
        // The second argument is the row's final position: Alice goes from 0 to 2 and ends last.
        // With beginMoveRows the same move downwards is given as destination 3.
        model.moveRowTo(0, 2);
        QCOMPARE(names(model.rows()), QStringList({"carol", "bob", "Alice"}));
        QVERIFY(!model.rows()[2].ticked);   // the tick travels with the row

        model.removeRowsById({1, 3});
        QCOMPARE(names(model.rows()), QStringList({"Alice"}));

        // A model built with false offers no check box: the flag is absent and the check state is
        // an invalid value, so a view draws none.
        RecipientListModel sent(false);
        sent.setRows(rows);
        QVERIFY(!(sent.flags(sent.index(0, 0)) & Qt::ItemIsUserCheckable));
        QVERIFY(!sent.data(sent.index(0, 0), Qt::CheckStateRole).isValid());
    }
};

QTEST_GUILESS_MAIN(TestRecipients)
#include "tst_recipients.moc"
