// The chat archive: the stored procedures' statements, the worker's result
// texts and row ranges against the stand-in, the last-seen marker (a message in
// the same second as the newest one shown, overtaken answers), and replies sent
// as the application through the WeCom simulator.
#include "PeerFixture.h"
#include "SimulatorFixture.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "server/ChatArchive.h"
#include "server/remote/Remote.h"
#include "store/Sql.h"
#include "store/Text.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;

namespace {

const QString Corp = QStringLiteral("wwchat01");

qint64 nowSeconds()
{
    // CreateTime is kept in whole seconds, so tests place messages in time by adding or
    // subtracting seconds from this value.
    return UnixSeconds(QDateTime::currentDateTime());
}

// One archived message; `from` the corp ID makes it the application's.
void archive(const QString& from, const QString& to, qint64 at, const QString& type, const QString& content,
             int agent = 1000002)
{
    // The content is the one value passed through SQLQuote, so sender, receiver and type must not
    // hold an apostrophe. It is filled in together with the type by the last arg() call, which
    // replaces both at once; a "%8" inside the content therefore stays as it is.
    RemoteExec(QStringLiteral("insert into wx_messages(corpid,DataTag,CreateTime,FromUserName,ToUserName,AgentID,Content,"
                              "MsgType) select '%1',%2,%3,'%4','%5',%6,'%7','%8'")
                   .arg(Corp)
                   .arg(from == Corp ? AppMessage : UserMessage)
                   .arg(at)
                   .arg(from, to)
                   .arg(agent)
                   .arg(SQLQuote(content), type));
}

ChatAnswer load(ChatConversation& c)
{
    // The request is built from the conversation's state at this moment, and the answer changes
    // nothing until it is given to take(). Two loads without a take() between them ask for the
    // same range.
    return RunChatRequest(c.request(ChatTag::Conversation, Corp));
}

QStringList texts(const QList<ChatLine>& lines)
{
    // Sender and text are joined as "sender|text", so a single list comparison covers who is
    // shown, what is shown and in which order.
    QStringList t;
    for (const ChatLine& l : lines)
        t << l.sender + QLatin1Char('|') + l.text;
    return t;
}

} // namespace

// Qt calls initTestCase before the first test and cleanupTestCase after the last, so the tests
// between them share one peer_ and whatever rows the earlier ones left.
class TestChatArchive : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PeerFixture> peer_;

    // Deletes the rows of every corp, not just those of Corp, so counts in a test depend on
    // nothing but what that test archives.
    void clearArchive() { RemoteExec(QStringLiteral("delete from wx_messages")); }

private slots:
    void initTestCase()
    {
        // The port is known once the fixture exists, so it has to be created before
        // SetCurrentServer. Requests that name no host of their own are answered by this server
        // too.
        peer_ = std::make_unique<test::PeerFixture>(QStringLiteral("pw"));
        SetCurrentServer(QStringLiteral("127.0.0.1"), peer_->port());
    }
    void cleanupTestCase() { peer_.reset(); }

    // Every value of the three procedures and of the archive row: texts quoted,
    // numbers written as numbers.
    void statements_data()
    {
        // The statements are built while the table is being filled, so each row already holds the
        // finished text and the test function has nothing left to do but compare.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        // The apostrophe in ww'1 is doubled inside the quoted text, while the 7 days are written
        // bare.
        QTest::newRow("count") << ChatCountSql(QStringLiteral("ww'1"), 7)
                               << QStringLiteral("exec sp_chat_wx_messages_from_rows 'ww''1',7");
        // The order is corp ID, days, first row, last row; 16 to 30 is the second page at 15 rows
        // a page.
        QTest::newRow("page") << ChatPageSql(QStringLiteral("ww1"), 30, 16, 30)
                              << QStringLiteral("exec sp_chat_wx_messages_from 'ww1',30,16,30");
        // The member and the application are both passed as quoted text here, although the
        // application is made of digits. The marker comes last, as a bare number.
        QTest::newRow("conversation")
            << ChatConversationSql(QStringLiteral("ww1"), 9999, 1, 500, QStringLiteral("o'brien"),
                                   QStringLiteral("1000002"), 1700000000)
            << QStringLiteral("exec sp_chat_wx_messages_from_username 'ww1',9999,1,500,'o''brien','1000002',1700000000");
        // The application loses its outer spaces and is written bare. The corp ID appears twice,
        // as corpid and as the sender, because the application speaks for the corp. CreateTime and
        // MsgId both take the server's clock, not the client's. Double quotes pass through
        // unchanged, and apostrophes are doubled in the content and the JSON alike.
        QTest::newRow("record")
            << ChatRecordSql(QStringLiteral("ww1"), QStringLiteral(" 1000002 "), QStringLiteral("li'si"),
                             QStringLiteral("it's \"ok\""), QStringLiteral("text"), QString(),
                             QStringLiteral("{\"text\":{\"content\":\"it's\"}}"))
            << QStringLiteral("Insert Into wx_messages (corpid,DataTag,CreateTime,MsgId,FromUserName,ToUserName,AgentID,"
                              "Content,MsgType,Id,XMLData) select 'ww1',9820,dbo.UNIX_TIMESTAMP(getdate()),"
                              "dbo.UNIX_TIMESTAMP(getdate()),'ww1','li''si',1000002,'it''s \"ok\"','text','',"
                              "'{\"text\":{\"content\":\"it''s\"}}'");
    }
    void statements()
    {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        QCOMPARE(sql, expected);
    }

    void recordRefusesAnApplicationThatIsNoNumber_data()
    {
        // AgentID stands in the insert without quotes, so quoting cannot protect it: whatever is
        // not a number would become part of the statement. The builder throws before it returns
        // any text.
        QTest::addColumn<QString>("application");
        QTest::newRow("empty") << QString();
        QTest::newRow("statement") << QStringLiteral("1;delete from wx_messages");
        // Digits that already carry quotes are refused as well; the value has to be the plain
        // number.
        QTest::newRow("quoted") << QStringLiteral("'1'");
    }
    void recordRefusesAnApplicationThatIsNoNumber()
    {
        QFETCH(QString, application);
        QVERIFY_THROWS_EXCEPTION(Error, ChatRecordSql(Corp, application, QStringLiteral("lisi"), QString(),
                                                      QStringLiteral("text"), QString(), QString()));
    }

    void typeTexts_data()
    {
        // The plain literals streamed into these rows become QString values read as UTF-8, which
        // matches the column type and keeps the Chinese labels intact.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << "text" << "你好";
        QTest::newRow("image") << "image" << "[图片]";
        QTest::newRow("file") << "file" << "[文件]";
        QTest::newRow("voice") << "voice" << "[语音]";
        QTest::newRow("video") << "video" << "[视频]";
        // The type is matched with exactly this spelling, and conversationMarker archives its
        // position rows under the same one.
        QTest::newRow("position") << "postition" << "[位置]";
        // A type without a label gives an empty text, not the message content.
        QTest::newRow("other") << "event" << "";
    }
    void typeTexts()
    {
        QFETCH(QString, type);
        QFETCH(QString, shown);
        // The same content is passed for every type, so the rows with a label also show that the
        // content is ignored for them.
        QCOMPARE(ChatTypeText(type, QStringLiteral("你好")), shown);
    }

    // Paging of the conversation list: page count from the record count, the
    // row ranges, and "下一页" past the last page staying without a load.
    void paging_data()
    {
        // A streamed value must have exactly the type of its column, otherwise QTest aborts. That
        // is why the row counts are wrapped in qint64 while the page counts stay plain int.
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("steps");     // n = next, p = previous
        QTest::addColumn<QString>("expected");  // per step: load? page first-last
        // 31 rows at 15 a page make two full pages and one row more, so 3 pages. The third "n"
        // finds no further page and reports that no load is due. The last range runs to 45 and is
        // not cut down to 31.
        QTest::newRow("31 rows") << qint64(31) << 3 << "nnnp"
                                 << "y2:16-30 y3:31-45 n3:31-45 y2:16-30";
        // The first page's range starts at 0, although the second starts at 16. With a single page
        // neither direction is due, and the page stays at 1.
        QTest::newRow("15 rows") << qint64(15) << 1 << "np" << "n1:0-15 n1:0-15";
        // An empty result still starts on page 1 with 0 pages. The refused next() then brings the
        // page down to 0.
        QTest::newRow("none") << qint64(0) << 0 << "n" << "n0:0-0";
    }
    void paging()
    {
        QFETCH(qint64, rows);
        QFETCH(int, pages);
        QFETCH(QString, steps);
        QFETCH(QString, expected);
        // With true the list is split into pages of 15; the last line of this test shows that
        // false gives a page size of 0.
        ChatPaging p = ChatPaging::fromCount(rows, true);
        QCOMPARE(p.pages, pages);
        QCOMPARE(p.page, 1);
        QStringList got;
        for (QChar s : steps) {
            const bool due = s == QLatin1Char('n') ? p.next() : p.previous();
            int first = 0, last = 0;
            // Page 0 has no rows to name, so range() is not called and both ends keep their 0,
            // giving the expected "0-0".
            if (p.page > 0)
                p.range(&first, &last);
            got << QStringLiteral("%1%2:%3-%4").arg(due ? "y" : "n").arg(p.page).arg(first).arg(last);
        }
        QCOMPARE(got.join(QLatin1Char(' ')), expected);
        QCOMPARE(ChatPaging::fromCount(5, false).pageSize, 0);
    }

    // The count and page workers against the stand-in: the result texts carry
    // the statement and the figures; 31 conversations give 3 pages, the last
    // holding one row; a server that cannot be reached gives an error text.
    void countAndPages()
    {
        clearArchive();
        const qint64 now = nowSeconds();
        // user00 is the newest and each further user is a minute older, so user30 lies 1800
        // seconds back and is row 31 in newest-first order.
        for (int i = 0; i < 31; ++i)
            archive(QStringLiteral("user%1").arg(i, 2, 10, QLatin1Char('0')), Corp, now - 60 * i, QStringLiteral("text"),
                    QStringLiteral("第%1条").arg(i));
        // An hour older than user00's text. It must neither raise the count to 32 nor take the
        // place of the newer message in the list.
        archive(QStringLiteral("user00"), Corp, now - 3600, QStringLiteral("image"), QString());   // same conversation
        // Ten days back is outside the 3 days asked for, so this sender must not be counted.
        archive(QStringLiteral("old"), Corp, now - 10 * 86400, QStringLiteral("text"), QStringLiteral("old"));

        ChatRequest r;
        // The tag keeps its default, which asks for the count; the result text shows it as 3000.
        r.corpId = Corp;
        r.days = 3;
        ChatAnswer a = RunChatRequest(r);
        QCOMPARE(a.error, QString());
        QCOMPARE(a.resultText, QStringLiteral("<tag>3000</tag><response>exec sp_chat_wx_messages_from_rows 'wwchat01',3\r\n"
                                              "<page>1</page><pagesize>15</pagesize><recordcount>31</recordcount>"
                                              "<pages>3</pages></response>"));
        ChatPaging p = a.paging;
        // Both moves must be due, from page 1 to 2 and from 2 to 3. They act on a copy, so the
        // paging inside the answer stays on page 1.
        QVERIFY(p.next() && p.next());
        r.tag = ChatTag::Page;
        p.range(&r.first, &r.last);
        a = RunChatRequest(r);
        // The range 31 to 45 reaches past the end of the list and simply yields the one row there
        // is.
        QCOMPARE(a.resultText, QStringLiteral("<tag>1000</tag><response>exec sp_chat_wx_messages_from 'wwchat01',3,31,45\r\n"
                                              "rows:1</response>"));
        a.rows.first();
        QCOMPARE(a.rows.asText(QStringLiteral("FromUserName")), QStringLiteral("user30"));

        // Sets the page directly instead of stepping back twice. The range becomes 0 to 15 and
        // still returns 15 rows, because row numbers begin at 1.
        p.page = 1;
        p.range(&r.first, &r.last);
        a = RunChatRequest(r);
        QCOMPARE(a.rows.recordCount(), 15);
        a.rows.first();
        QCOMPARE(a.rows.asText(QStringLiteral("FromUserName")), QStringLiteral("user00"));
        QCOMPARE(a.rows.asText(QStringLiteral("msgtype")), QStringLiteral("text"));   // its newest message

        // This second server is started just to learn a port and stopped again before the request
        // is made, which leaves an address where nothing answers. The port has to be read before
        // reset().
        auto gone = std::make_unique<test::PeerFixture>(QStringLiteral("pw"));
        r.host = QStringLiteral("127.0.0.1");
        r.port = gone->port();
        gone.reset();
        a = RunChatRequest(r);
        QVERIFY(!a.error.isEmpty());
        // On failure the result text keeps the request's tag but carries the error in place of the
        // statement and the row count.
        QCOMPARE(a.resultText, QStringLiteral("<tag>1000</tag><error_response>") + a.error
                                   + QStringLiteral("</error_response>"));
    }

    // A conversation: first load shows everything oldest first, "-auto" rows
    // left out, the application's rows under "企业微信"; a message that arrives
    // in the same second as the newest one shown still appears, exactly once;
    // an answer overtaken by a newer one repeats nothing.
    void conversationMarker()
    {
        clearArchive();
        // The newest message lies 100 seconds back, so the one added later at t + 5 is still not
        // in the future.
        const qint64 t = nowSeconds() - 100;
        archive(QStringLiteral("lisi"), Corp, t - 20, QStringLiteral("text"), QStringLiteral("在吗"));
        archive(QStringLiteral("lisi"), Corp, t - 19, QStringLiteral("event-auto"), QStringLiteral("enter"));
        archive(Corp, QStringLiteral("lisi"), t - 10, QStringLiteral("text"), QStringLiteral("在的"));
        archive(QStringLiteral("lisi"), Corp, t, QStringLiteral("postition"), QString());
        // Same corp, application and second as lisi's newest message, so the member alone keeps it
        // out. It is the line expected after the switch to wangwu at the end.
        archive(QStringLiteral("wangwu"), Corp, t, QStringLiteral("text"), QStringLiteral("别人的"));
        // Same member and second, but another application than the one the conversation is opened
        // for, so it must not be shown.
        archive(QStringLiteral("lisi"), Corp, t, QStringLiteral("text"), QStringLiteral("other app"), 1000003);

        ChatConversation c;
        c.open(QStringLiteral("lisi"), QStringLiteral("李四"), QStringLiteral("1000002"));
        // Nothing has been taken yet, so the request asks from 0 and not from one second before
        // it.
        QCOMPARE(c.requestMarker(), 0);
        ChatAnswer first = load(c);
        QCOMPARE(first.resultText, QStringLiteral("<tag>2000</tag><response>"));
        QCOMPARE(texts(c.take(first.rows, Corp)),
                 QStringList({"李四|在吗", "企业微信|在的", "李四|[位置]"}));
        QCOMPARE(c.marker(), t);
        // The next request goes back one second before the marker, so the rows of second t are
        // fetched again. Without that step, a message stored late in the same second would be
        // missed.
        QCOMPARE(c.requestMarker(), t - 1);

        // nothing new: nothing shown
        QCOMPARE(texts(c.take(load(c).rows, Corp)), QStringList());

        // two more in the newest second, one a repeat of a text already there
        archive(QStringLiteral("lisi"), Corp, t, QStringLiteral("text"), QStringLiteral("同一秒"));
        // Equal to the position message already shown in sender, text and second, yet it must
        // appear as a new line. Dropping rows merely because their time and text were seen before
        // would lose it.
        archive(QStringLiteral("lisi"), Corp, t, QStringLiteral("postition"), QString());
        // This load and the next are both built from marker t, so the two answers hold the same
        // rows. Whichever is taken second has nothing left to show.
        ChatAnswer older = load(c);   // kept back: it arrives after the next one
        QCOMPARE(texts(c.take(load(c).rows, Corp)), QStringList({"李四|同一秒", "李四|[位置]"}));
        QCOMPARE(texts(c.take(older.rows, Corp)), QStringList());
        // The very first answer holds only rows that have been shown, so taking it again yields
        // nothing either.
        QCOMPARE(texts(c.take(first.rows, Corp)), QStringList());

        archive(QStringLiteral("lisi"), Corp, t + 5, QStringLiteral("image"), QString());
        QCOMPARE(texts(c.take(load(c).rows, Corp)), QStringList({"李四|[图片]"}));
        QCOMPARE(c.marker(), t + 5);

        // another conversation: a new serial, the marker back to 0
        const quint64 serial = c.serial();
        // The new serial lets an answer requested for lisi be told apart from one requested for
        // wangwu.
        c.open(QStringLiteral("wangwu"), QStringLiteral("王五"), QStringLiteral("1000002"));
        QVERIFY(c.serial() != serial);
        QCOMPARE(c.marker(), 0);
        // wangwu's message is from t, older than the marker t + 5 reached with lisi. It would stay
        // hidden if open() kept the old marker.
        QCOMPARE(texts(c.take(load(c).rows, Corp)), QStringList({"王五|别人的"}));
    }

    // Archiving a sent message then loading the conversation; a refused insert
    // is reported as the record failure while the conversation still loads.
    void recordThenLoad()
    {
        clearArchive();
        ChatConversation c;
        c.open(QStringLiteral("lisi"), QStringLiteral("李四"), QStringLiteral("1000002"));
        // A record request carries the conversation's day and row range as well, because the
        // worker loads the conversation right after the insert.
        ChatRequest r = c.request(ChatTag::Record, Corp);
        QCOMPARE(r.days, ConversationDays);
        QCOMPARE(r.first, 1);
        QCOMPARE(r.last, ConversationRows);
        // The apostrophe in the content is doubled for the statement and has to come back single
        // in the line shown.
        r.recordSql = ChatRecordSql(Corp, QStringLiteral("1000002"), QStringLiteral("lisi"), QStringLiteral("收到'了"),
                                    QStringLiteral("text"), QString(), QStringLiteral("{\"touser\":\"lisi\"}"));
        ChatAnswer a = RunChatRequest(r);
        QCOMPARE(a.recordError, QString());
        QCOMPARE(a.resultText, QStringLiteral("<tag>100</tag><response>"));
        QCOMPARE(texts(c.take(a.rows, Corp)), QStringList({"企业微信|收到'了"}));
        // No condition is needed: the table was emptied, so the row just recorded is the only one.
        Dataset d = RemoteQuery(QStringLiteral("select DataTag,FromUserName,XMLData from wx_messages"));
        d.first();
        QCOMPARE(d.asInteger(0), qint64(AppMessage));
        QCOMPARE(d.asText(1), Corp);
        QCOMPARE(d.asText(2), QStringLiteral("{\"touser\":\"lisi\"}"));

        // The table does not exist, so the insert fails while the load after it can still succeed.
        // The two outcomes are kept in separate fields, recordError and error.
        r.recordSql = QStringLiteral("Insert Into no_such_table select 1");
        a = RunChatRequest(r);
        QVERIFY(!a.recordError.isEmpty());
        QVERIFY(a.error.isEmpty());
        // The result text reports the failed insert even though the load itself went through.
        QCOMPARE(a.resultText, QStringLiteral("<tag>100</tag><error_response>") + a.recordError
                                   + QStringLiteral("</error_response>"));
    }

    // Replies go to the member as "touser" with no member lookup; a double quote
    // becomes "“"; pictures are uploaded first; a refusal is a failure text.
    void replies()
    {
        test::SimulatorFixture sim;
        // The settings belong to the whole application, so the end of this test puts default ones
        // back.
        App().settings = Settings::parse(sim.settingsIni());
        const ChatSendTarget target{sim.baseUrl(), sim.issueToken(), QStringLiteral("1000002")};

        // With an empty application argument the reply goes out under the target's own, 1000002.
        // The image reply below names 1000003, and that one is used instead.
        QString result = SendChatReply(target, QString(), QStringLiteral("nobody-in-directory"), QStringLiteral("text"),
                                       QStringLiteral("say \"hi\""));
        QVERIFY2(IsSendSuccessText(result), qPrintable(result));
        QJsonObject sent = sim.sentMessages().value(0);
        QCOMPARE(sent.value(QStringLiteral("touser")).toString(), QStringLiteral("nobody-in-directory"));
        // Going through QVariant accepts the agent ID whether it was sent as a JSON number or as a
        // string.
        QCOMPARE(sent.value(QStringLiteral("agentid")).toVariant().toString(), QStringLiteral("1000002"));
        // Both double quotes turn into the same opening mark; the closing one is not turned into
        // its counterpart.
        QCOMPARE(sent.value(QStringLiteral("text")).toObject().value(QStringLiteral("content")).toString(),
                 QStringLiteral("say “hi“"));
        QVERIFY(result.contains(QStringLiteral("say “hi“")));

        QTemporaryDir dir;
        const QString pic = dir.filePath(QStringLiteral("p.jpg"));
        QFile f(pic);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("JPEGDATA");
        // Closed before sending, so the bytes are on disk when the upload reads the file.
        f.close();
        // Forgets the text reply, so index 0 below is the image message and the upload count
        // starts from zero.
        sim.clearCalls();
        result = SendChatReply(target, QStringLiteral("1000003"), QStringLiteral("lisi"), QStringLiteral("image"), pic);
        QVERIFY2(IsSendSuccessText(result), qPrintable(result));
        QCOMPARE(sim.callsTo(QStringLiteral("/cgi-bin/media/upload")).size(), 1);
        sent = sim.sentMessages().value(0);
        QCOMPARE(sent.value(QStringLiteral("msgtype")).toString(), QStringLiteral("image"));
        QCOMPARE(sent.value(QStringLiteral("agentid")).toVariant().toString(), QStringLiteral("1000003"));

        // The rule names the send path alone, so it is the message itself that gets refused.
        sim.addFailRule(wecomsim::FailRule::parse(QStringLiteral("errcode=60020,path=/cgi-bin/message/send")));
        result = SendChatReply(target, QString(), QStringLiteral("lisi"), QStringLiteral("text"), QStringLiteral("x"));
        // A refusal comes back as text and not as an exception, so callers have to look for the
        // success tag. The server's code stays readable in that text.
        QVERIFY(!IsSendSuccessText(result));
        QVERIFY(result.contains(QStringLiteral("60020")));
        // The message for the user names the kind of message that failed and then repeats the
        // whole result as the reason.
        QCOMPARE(ChatSendFailureText(QStringLiteral("text"), result),
                 QStringLiteral("发送文本消息失败.\r\n原因:") + result);
        App().settings = Settings();
    }

private:
    static bool IsSendSuccessText(const QString& r) { return r.contains(QStringLiteral("<post_success>")); }
};

// Runs without a display. The .moc include below is needed because the Q_OBJECT class is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestChatArchive)
#include "tst_chat_archive.moc"
