/*
 * Tests how messages are saved, loaded, listed, captioned and deleted in the local database. Each
 * test starts with a new database and configuration, in which InitProject_SMS sets up the current
 * project. The configuration steers saving: with a current message id of 0 a save adds a row and
 * stores the new id, otherwise it updates the row of that id. Tests that need a second message
 * therefore set the id back to 0 first. The caption and picture address tests only call plain
 * functions.
 */
#include "TempDataDir.h"

#include "codecs/Gbk.h"
#include "compose/Messages.h"
#include "compose/Schemes.h"
#include "store/Database.h"
#include "store/Sql.h"

#include <QSqlQuery>
#include <QtTest>

using namespace tulvex;
using tulvex::test::TempDataDir;

class TestMessages : public QObject {
    Q_OBJECT
    std::unique_ptr<TempDataDir> dir;
    // Carries the current project and message from call to call; saving and deleting change it
    // together with the _SMSConfig row that has IsCurrent=1.
    TSMSCONFIG cfg;

private slots:
    void init()
    {
        // The database must be there before InitProject_SMS writes to it, and the configuration is
        // reset so that no id from the previous test remains.
        dir = TempDataDir::withDatabase();
        cfg = TSMSCONFIG();
        InitProject_SMS(LocalDb(), cfg);
        // A failed check in init keeps the test function from running, so no test works without a
        // project.
        QVERIFY(cfg.uCurrentProject != 0);
    }
    void cleanup() { dir.reset(); }

    void roundTripOfEachKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("text") << int(KindText);
        QTest::newRow("news") << int(KindNews);
        QTest::newRow("html news") << int(KindHtmlNews);
        QTest::newRow("picture") << int(KindPicture);
        QTest::newRow("file") << int(KindFile);
    }
    void roundTripOfEachKind()
    {
        QFETCH(int, kind);
        // Every field is filled whatever the kind, so the checks after loading show which ones
        // that kind leaves out. The quotes in the texts would break a statement that had them
        // pasted in unescaped.
        SmsMessage m;
        m.kind = kind;
        m.content = "it's " + QString("内").repeated(795) + "'end";   // 800 characters, quotes included
        m.title = "标题 'quoted'";
        m.description = "摘要";
        m.isdescription = kind == KindHtmlNews ? 3 : 1;
        m.url = "https://example.invalid/a?b='c'";
        m.picurl = "https://example.invalid/pic.jpg";
        m.author = "作者";
        m.imagetype = 2;
        m.imagestyle = 1;
        cfg.uCurrentSendSMS_Content = 0;
        const qint64 id = SaveMessage(LocalDb(), cfg, m);
        QVERIFY(id > 0);
        QCOMPARE(cfg.uCurrentSendSMS_Content, id);
        QCOMPARE(cfg.uPreviousSendSMS_Content, id);
        // The new id must be in the database as well as in memory, and there must still be exactly
        // one current configuration row.
        QCOMPARE(test::LocalScalar("select uCurrentSendSMS_Content from _SMSConfig where IsCurrent=1").toLongLong(), id);
        QCOMPARE(test::LocalScalar("select count(*) from _SMSConfig where IsCurrent=1").toInt(), 1);

        const auto back = LoadMessage(LocalDb(), cfg.uCurrentProject, id);
        QVERIFY(back);
        QCOMPARE(back->kind, kind);
        QCOMPARE(back->content, m.content);
        // only the columns of the kind are written; the others keep their defaults
        const bool news = kind == KindNews || kind == KindHtmlNews;
        // A picture keeps its title and picture address but loses description and link; text and
        // file messages keep none of these four.
        QCOMPARE(back->title, (news || kind == KindPicture) ? m.title : QString());
        QCOMPARE(back->description, news ? m.description : QString());
        QCOMPARE(back->url, news ? m.url : QString());
        QCOMPARE(back->picurl, (news || kind == KindPicture) ? m.picurl : QString());
        QCOMPARE(back->author, kind == KindHtmlNews ? m.author : QString());
        QCOMPARE(back->isdescription, news ? m.isdescription : 0);
        QCOMPARE(back->imagetype, kind == KindPicture ? 2 : 0);
        QCOMPARE(back->imagestyle, kind == KindPicture ? 1 : 0);

        // a second save updates the same row
        SmsMessage changed = *back;
        changed.content = "changed";
        changed.title = "new title";
        // The configuration still holds the id of the first save, so this one updates: the same id
        // comes back and the table still has one row.
        QCOMPARE(SaveMessage(LocalDb(), cfg, changed), id);
        QCOMPARE(test::LocalScalar("select count(*) from SendSMS_Content").toInt(), 1);
        const auto again = LoadMessage(LocalDb(), cfg.uCurrentProject, id);
        QCOMPARE(again->content, QStringLiteral("changed"));
        // An update leaves out the same columns as an insert: a new title on a text or file
        // message is not stored.
        QCOMPARE(again->title, (news || kind == KindPicture) ? QStringLiteral("new title") : QString());
        // Loading needs project and id to match, so a valid id under another project finds
        // nothing.
        QVERIFY(!LoadMessage(LocalDb(), cfg.uCurrentProject + 1, id));
    }

    void captions_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("imagetype");
        QTest::addColumn<QString>("caption");
        const QString longText = "a" + QString("中").repeated(20);   // byte 32 is a lead byte
        // The limit counts two bytes for a Chinese character: "a" and 15 characters make 31 bytes,
        // and the 16th would take bytes 32 and 33, so it is left out whole.
        QTest::newRow("text cut at 32 bytes") << 0 << "" << longText << 0 << "[文本]-a" + QString("中").repeated(15) + "...";
        QTest::newRow("news") << 1 << "标题" << "body" << 0 << "[图文]-标题...";
        QTest::newRow("html news") << 2 << "T" << "" << 0 << "[图文HTML]-T...";
        QTest::newRow("picture from text") << 3 << "T" << "文字" << 0 << "[图片]-文字转图片:文字...";
        // With neither text nor a picture type to show, the bare title serves and the kind prefix
        // is missing.
        QTest::newRow("picture from text, no text") << 3 << "T" << "" << 0 << "T...";
        // The number in brackets is the message id the test passes in, used where there is no text
        // to show.
        QTest::newRow("given picture, no text") << 3 << "T" << "" << 1 << "[图片]-指定图片:(42)...";
        QTest::newRow("wizard pictures") << 3 << "" << "x" << 2 << "[图片]-向导图片:x...";
        QTest::newRow("file, no text") << 4 << "" << "" << 0 << "[文件]:(42)...";
    }
    void captions()
    {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, content);
        QFETCH(int, imagetype);
        QFETCH(QString, caption);
        QCOMPARE(MessageCaption(kind, 42, title, content, imagetype), caption);
    }

    void entriesAndTextOnlyFilter()
    {
        SmsMessage text;
        text.content = "hello";
        SaveMessage(LocalDb(), cfg, text);
        // Without this reset the file message would overwrite the text message, and the list would
        // have one entry.
        cfg.uCurrentSendSMS_Content = 0;
        SmsMessage file;
        file.kind = KindFile;
        SaveMessage(LocalDb(), cfg, file);
        const QList<MessageEntry> all = MessageEntries(LocalDb(), cfg.uCurrentProject, false);
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].caption, QStringLiteral("[文本]-hello..."));
        QCOMPARE(all[1].menuImage, 89);
        QCOMPARE(MessageEntries(LocalDb(), cfg.uCurrentProject, true).size(), 1);
    }

    void deletingTheCurrentMessage()
    {
        SmsMessage a;
        a.content = "a";
        const qint64 first = SaveMessage(LocalDb(), cfg, a);
        cfg.uCurrentSendSMS_Content = 0;
        const qint64 second = SaveMessage(LocalDb(), cfg, a);
        DeleteCurrentMessage(LocalDb(), cfg);
        // Deleting the current message makes the remaining one current; once none is left the id
        // becomes 0, in memory and in the database.
        QCOMPARE(cfg.uCurrentSendSMS_Content, first);
        QVERIFY(!LoadMessage(LocalDb(), cfg.uCurrentProject, second));
        DeleteCurrentMessage(LocalDb(), cfg);
        QCOMPARE(cfg.uCurrentSendSMS_Content, 0);
        QCOMPARE(test::LocalScalar("select uCurrentSendSMS_Content from _SMSConfig where IsCurrent=1").toLongLong(), 0);
        DeleteCurrentMessage(LocalDb(), cfg);   // nothing to delete: no change
        // Deleting messages must never remove the configuration row itself.
        QCOMPARE(test::LocalScalar("select count(*) from _SMSConfig where IsCurrent=1").toInt(), 1);
    }

    void webPictures()
    {
        // Only the scheme at the start counts, in either case; "http" further along in a local
        // path does not make it a web address.
        QVERIFY(IsWebPicture("http://a/b.jpg"));
        QVERIFY(IsWebPicture("HTTPS://a/b.jpg"));
        QVERIFY(!IsWebPicture("/home/user/http.jpg"));
        QCOMPARE(MessageKindCaption(KindHtmlNews), QStringLiteral("消息内容(图文消息-HTML)"));
    }
};

QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
