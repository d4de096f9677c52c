/*
 * Exercises creating, opening, renaming and deleting message schemes and their messages against a
 * real database. The current choice lives in two places, the TSMSCONFIG in memory and the one
 * _SMSConfig row marked as current, and the tests compare both after each change. A program start
 * is imitated by calling LoadSMSConfig on a new TSMSCONFIG and then InitProject_SMS, in that
 * order. Questions to the user go through a ScriptedPrompter, which supplies the answers and
 * records what was asked.
 */
#include "ScriptedPrompter.h"
#include "TempDataDir.h"

#include "common/Error.h"
#include "compose/Schemes.h"
#include "store/Sql.h"

#include <QtTest>

using namespace tulvex;

namespace {

// A query without a row gives -1, which no real count can be, so it is not mistaken for 0.
int count(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q = RunQuery(db, sql, values);
    return q.next() ? q.value(0).toInt() : -1;
}

// The one current _SMSConfig row as "project/message"; "" when there is not exactly one.
QString currentRow(const QSqlDatabase& db)
{
    if (count(db, "Select Count(*) From _SMSConfig Where IsCurrent=1") != 1)
        return QString();
    // A message number of 0 stands for no message, so a new scheme 2 reads "2/0".
    QSqlQuery q = RunQuery(db, "Select uCurrentProject,uCurrentSendSMS_Content From _SMSConfig Where IsCurrent=1");
    q.next();
    return q.value(0).toString() + "/" + q.value(1).toString();
}

// The new id is taken from the same query object that did the insert.
qint64 addMessage(const QSqlDatabase& db, qint64 scheme, const QString& text)
{
    QSqlQuery q = RunQuery(db, "Insert Into SendSMS_Content(uSendProject,ContentText) Values (?,?)", {scheme, text});
    return q.lastInsertId().toLongLong();
}

// Builds the same form that currentRow returns, so the two can be compared directly: pair(1, 0) is
// "1/0".
QString pair(qint64 a, qint64 b)
{
    return QString::number(a) + "/" + QString::number(b);
}

} // namespace

// Each test opens its own folder, so it starts without schemes and may rely on the ids its own
// inserts produce.
class TestSchemes : public QObject {
    Q_OBJECT
private slots:
    void firstStartCreatesDefaultScheme()
    {
        test::TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        TSMSCONFIG cfg;
        LoadSMSConfig(db, cfg);
        // Loading alone creates nothing: with an empty database the current scheme stays 0 until
        // InitProject_SMS adds the default one.
        QCOMPARE(cfg.uCurrentProject, 0);
        const QList<SchemeRow> rows = InitProject_SMS(db, cfg);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].name, "默认消息方案");
        QCOMPARE(cfg.uCurrentProject, rows[0].id);
        QCOMPARE(cfg.ProjectName, "默认消息方案");
        QCOMPARE(currentRow(db), pair(rows[0].id, 0));

        // The next start finds it and creates nothing.
        TSMSCONFIG again;
        LoadSMSConfig(db, again);
        QCOMPARE(again.uCurrentProject, rows[0].id);
        QCOMPARE(InitProject_SMS(db, again).size(), 1);
        // The second start must reuse the current row and not add another.
        QCOMPARE(count(db, "Select Count(*) From _SMSConfig"), 1);
    }

    void loadDropsForeignMessageAndReadsLogin()
    {
        test::TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        TSMSCONFIG cfg;
        InitProject_SMS(db, cfg);
        const qint64 other = NewScheme(db, cfg, "other");
        // NewScheme has just made "other" the open scheme, and the default scheme was created
        // directly before it, so other - 1 is the id of the default one.
        const qint64 foreign = addMessage(db, other - 1, "belongs to the first scheme");
        ExecSQL(db, "Update _SMSConfig Set uCurrentSendSMS_Content=?,PhoneNumber=' 138 ',IsAutoLogin=1 Where IsCurrent=1",
                {foreign});
        TSMSCONFIG loaded;
        LoadSMSConfig(db, loaded);
        QCOMPARE(loaded.uCurrentProject, other);
        // The scheme is kept and only the message is dropped, since it belongs to a different
        // scheme.
        QCOMPARE(loaded.uCurrentSendSMS_Content, 0);
        // The blanks stored around the number are removed on loading.
        QCOMPARE(loaded.PhoneNumber, "138");
        QVERIFY(loaded.IsAutoLogin);
    }

    void newOpenRename()
    {
        test::TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        TSMSCONFIG cfg;
        const qint64 first = InitProject_SMS(db, cfg).first().id;
        // Two messages are added so that opening the scheme can be seen to choose the first and
        // not just the only one.
        const qint64 m1 = addMessage(db, first, "a");
        addMessage(db, first, "b");

        // Both kinds of quotation mark are used, so a name pasted into the SQL text without care
        // would break the statement or come back changed.
        const QString quoted = "O'Brien's \"plan\"";
        const qint64 created = NewScheme(db, cfg, quoted);
        QCOMPARE(cfg.uCurrentProject, created);
        QCOMPARE(cfg.uCurrentSendSMS_Content, 0);
        QCOMPARE(currentRow(db), pair(created, 0));
        // The list is read again from the database. The default scheme comes first and the new one
        // second, an order the index 1 below relies on.
        const QList<SchemeRow> rows = InitProject_SMS(db, cfg);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].name, quoted);
        QCOMPARE(cfg.ProjectName, quoted);
        // Creating a scheme requires a name, whereas renaming one to nothing is accepted further
        // down.
        QVERIFY_THROWS_EXCEPTION(tulvex::Error, NewScheme(db, cfg, ""));

        OpenScheme(db, cfg, first, "默认消息方案");
        QCOMPARE(cfg.uCurrentSendSMS_Content, m1);   // its first message
        QCOMPARE(currentRow(db), pair(first, m1));
        OpenScheme(db, cfg, created, quoted);         // a scheme without messages
        QCOMPARE(cfg.uCurrentSendSMS_Content, 0);
        QCOMPARE(currentRow(db), pair(created, 0));

        RenameScheme(db, created, "it's renamed");
        QCOMPARE(InitProject_SMS(db, cfg)[1].name, "it's renamed");
        RenameScheme(db, created, "");   // an empty rename is accepted
        QCOMPARE(InitProject_SMS(db, cfg)[1].name, "");
    }

    // The numbers in open, target and openAfter are positions in the list of schemes as created,
    // and they keep their meaning after a deletion. With scheme 0 deleted, openAfter 1 is the
    // first one left.
    void deleteScheme_data()
    {
        QTest::addColumn<int>("schemes");
        QTest::addColumn<int>("open");          // index of the open scheme
        QTest::addColumn<int>("target");        // index of the scheme to delete
        QTest::addColumn<int>("answer");        // -1: not asked
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<int>("openAfter");     // index of the open scheme afterwards
        QTest::addColumn<QString>("firstPrompt");
        const QString refused = "无法删除该消息方案，至少要存在个消息方案.";
        // The refusal is a plain warning without a question, hence the answer -1.
        QTest::newRow("only scheme refused") << 1 << 0 << 0 << -1 << false << 0 << refused;
        QTest::newRow("answer no") << 3 << 1 << 2 << int(PromptAnswer::No) << false << 1 << "";
        QTest::newRow("open one opens first remaining") << 3 << 0 << 0 << int(PromptAnswer::Yes) << true << 1 << "";
        QTest::newRow("open middle one") << 3 << 1 << 1 << int(PromptAnswer::Yes) << true << 0 << "";
        // Scheme 2 stays open because a different one was deleted. Jumping to the first remaining
        // scheme would give 1 here.
        QTest::newRow("other one keeps the open scheme") << 3 << 2 << 0 << int(PromptAnswer::Yes) << true << 2 << "";
    }
    void deleteScheme()
    {
        QFETCH(int, schemes);
        QFETCH(int, open);
        QFETCH(int, target);
        QFETCH(int, answer);
        QFETCH(bool, deleted);
        QFETCH(int, openAfter);
        QFETCH(QString, firstPrompt);

        test::TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        TSMSCONFIG cfg;
        // Position 0 is the default scheme and the loop adds the others, so 3 schemes means the
        // default one and two new ones.
        QList<qint64> ids{InitProject_SMS(db, cfg).first().id};
        for (int i = 1; i < schemes; ++i)
            ids << NewScheme(db, cfg, QString("scheme '%1'").arg(i));
        QList<qint64> firstMessage;
        // Each scheme gets two messages and one recipient, which explains the 2 and 1 expected
        // when nothing is deleted.
        for (qint64 id : ids) {
            firstMessage << addMessage(db, id, "first");
            addMessage(db, id, "second");
            ExecSQL(db, "Insert Into SendSMS(uSendProject,Name) Values (?,'someone')", {id});
        }
        // Needed because NewScheme leaves the last created scheme open. It comes after the
        // messages are added, so that the scheme's first message becomes the current one.
        OpenScheme(db, cfg, ids[open], "x");
        // A stale row of the deleted scheme that is not current goes with it.
        ExecSQL(db, "Insert Into _SMSConfig(IsCurrent,uCurrentProject) Values (0,?)", {ids[target]});

        test::ScriptedPrompter prompter;
        if (answer >= 0)
            prompter.script({PromptAnswer(answer)});
        const DeleteResult r = DeleteScheme(db, cfg, ids[target], "scheme 'x'", prompter);
        QCOMPARE(r.deleted, deleted);
        // Zero unexpected prompts and none pending mean that the function asked exactly as often
        // as the row says. The warning in the refused row needs no scripted answer.
        QCOMPARE(prompter.unexpected, 0);
        QCOMPARE(prompter.pending(), 0);
        if (!firstPrompt.isEmpty()) {
            QCOMPARE(prompter.seen.at(0).text, firstPrompt);
            QCOMPARE(prompter.seen.at(0).kind, PromptKind::Warning);
        } else {
            QCOMPARE(prompter.seen.at(0).text, "是否要删除消息方案 \"scheme 'x'\" ?");
            QCOMPARE(prompter.seen.at(0).kind, PromptKind::WarningQuestion);
        }

        const int left = count(db, "Select Count(*) From SendProject_SMS");
        QCOMPARE(left, deleted ? schemes - 1 : schemes);
        // The messages and recipients must go together with their scheme, or stay complete when
        // the deletion was declined or refused.
        QCOMPARE(count(db, "Select Count(*) From SendSMS_Content Where uSendProject=?", {ids[target]}), deleted ? 0 : 2);
        QCOMPARE(count(db, "Select Count(*) From SendSMS Where uSendProject=?", {ids[target]}), deleted ? 0 : 1);

        const qint64 expectedOpen = ids[openAfter];
        QCOMPARE(cfg.uCurrentProject, expectedOpen);
        // Holds in every row: whichever scheme is open afterwards, its first message is the
        // current one.
        QCOMPARE(cfg.uCurrentSendSMS_Content, firstMessage[openAfter]);
        QCOMPARE(currentRow(db), pair(expectedOpen, firstMessage[openAfter]));
        if (deleted)
            QCOMPARE(count(db, "Select Count(*) From _SMSConfig Where uCurrentProject=?", {ids[target]}), 0);

        // The next start opens the same scheme and message.
        TSMSCONFIG next;
        // A new TSMSCONFIG knows only what the database holds, so this shows that the choice was
        // saved and not merely set in memory.
        LoadSMSConfig(db, next);
        InitProject_SMS(db, next);
        QCOMPARE(next.uCurrentProject, expectedOpen);
        QCOMPARE(next.uCurrentSendSMS_Content, firstMessage[openAfter]);
    }

    void deleteMessage()
    {
        test::TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        TSMSCONFIG cfg;
        const qint64 scheme = InitProject_SMS(db, cfg).first().id;
        const qint64 a = addMessage(db, scheme, "a");
        const qint64 b = addMessage(db, scheme, "b");
        OpenScheme(db, cfg, scheme, "s");
        // OpenScheme chose message a, so b is made the current one by hand. Deleting it then has
        // to move the choice back to a.
        cfg.uCurrentSendSMS_Content = b;

        test::ScriptedPrompter prompter;
        // One answer for each of the three calls below: the first is declined, the other two go
        // through.
        prompter.script({PromptAnswer::No, PromptAnswer::Yes, PromptAnswer::Yes});
        QVERIFY(!DeleteMessage(db, cfg, b, prompter).deleted);
        QCOMPARE(prompter.seen.at(0).text, "是否删除所选消息?");

        DeleteResult r = DeleteMessage(db, cfg, b, prompter);   // the current one: the first remaining follows
        // The text is to be cleared only when no message is left to show. Here a takes the place
        // of b, so it is not.
        QVERIFY(r.deleted && !r.clearMessageText);
        QCOMPARE(cfg.uCurrentSendSMS_Content, a);
        QCOMPARE(currentRow(db), pair(scheme, a));

        r = DeleteMessage(db, cfg, a, prompter);   // the last one
        QVERIFY(r.deleted && r.clearMessageText);
        QCOMPARE(cfg.uCurrentSendSMS_Content, 0);
        QCOMPARE(currentRow(db), pair(scheme, 0));
    }

    // A current row naming a scheme that no longer exists opens the first scheme.
    void staleCurrentRowOpensFirstScheme()
    {
        test::TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        ExecSQL(db, "Insert Into SendProject_SMS(Tagname) Values ('kept')");
        ExecSQL(db, "Insert Into _SMSConfig(uCurrentProject,uCurrentSendSMS_Content) Values (999,5)");
        // Both inserts leave out IsCurrent and rely on the column's default to mark the row as
        // current.
        ExecSQL(db, "Insert Into _SMSConfig(uCurrentProject) Values (998)");   // a second current row
        TSMSCONFIG cfg;
        LoadSMSConfig(db, cfg);
        const QList<SchemeRow> rows = InitProject_SMS(db, cfg);
        QCOMPARE(cfg.uCurrentProject, rows.first().id);
        QCOMPARE(cfg.ProjectName, "kept");
        // currentRow returns an empty string unless exactly one row is current, so this also
        // proves that the two stale rows were reduced to one. Message 5 has been dropped along
        // with scheme 999.
        QCOMPARE(currentRow(db), pair(rows.first().id, 0));
    }
};

QTEST_GUILESS_MAIN(TestSchemes)
#include "tst_schemes.moc"
