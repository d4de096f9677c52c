/*
 * Checks how WeCom message bodies are built, how a name becomes an address, and how a reply
 * becomes a result text. No server is needed: bodies are compared with exact strings, replies are
 * given as text, and the sends that are tried aim at a loopback port where nothing listens. The
 * _data slots fill the rows that the slot of the same name fetches. tree() supplies one department
 * with three members in different states, which the lookups and the failed sends both use.
 */
#include "common/Error.h"
#include "contacts/Members.h"
#include "send/WxSenders.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tulvex;

// Message bodies, recipient resolution and reply judgement of the WeCom senders.
class TestPayloads : public QObject {
    Q_OBJECT

    static MemberTree tree()
    {
        MemberTree t;
        TWXCORPData d;
        d.IsDepartment = 1;
        d.DeptId = QStringLiteral("7");
        d.Key = QStringLiteral("dept.7");
        d.Caption = QStringLiteral("销售部");
        d.ParentKey = QStringLiteral("dept.0");
        t.addTopLevel(d);
        // Turns one status code into both the Status and the FollowState text. The three members
        // differ in this code, which is what makes Resolve() accept the first and refuse the other
        // two.
        auto member = [&](const QString& id, const QString& name, const QString& status) {
            TWXCORPData m;
            m.UserId = m.Key = id;
            m.Name = name;
            m.ParentKey = QStringLiteral("dept.7");
            m.Status = StatusText(status);
            m.FollowState = FollowText(status);
            // Set after the id, name and states, because the caption is made from the member as
            // filled so far.
            m.Caption = MemberCaption(m, 0);
            t.addTopLevel(m);
        };
        member(QStringLiteral("zhang"), QStringLiteral("Zhang Wei"), QStringLiteral("1"));
        member(QStringLiteral("li"), QStringLiteral("李娜"), QStringLiteral("2"));
        member(QStringLiteral("new"), QStringLiteral("新人"), QStringLiteral("4"));
        // Runs once all entries are in: it places the members under their department, whose
        // caption then carries their number, the "销售部(3)" looked up in resolution_data().
        t.arrange();
        return t;
    }

private slots:
    void bodies_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        const QString a = AddressPart(false, QStringLiteral("u\"1"));
        // Text content has its own rule: a double quote becomes “, on both sides of a word, where
        // the other kinds escape it as \". A typed backslash is doubled, while real line breaks
        // and tabs turn into escapes. The form of "safe" also differs by kind: a string in text
        // and mpnews, a number in image and file.
        QTest::newRow("text") << "text"
                              << QString("{" + a + "\"msgtype\": \"text\",\"agentid\": \"1000002\",\"text\": {    \"content\": "
                                             "\"说“hi“\\\\n\\r\\n\\t{“x“:1}\"},\"safe\":\"1\"}");
        QTest::newRow("news") << "news"
                              << QString("{\"touser\": \"u\\\"1\",\"msgtype\": \"news\",\"agentid\": \"1000002\",\"news\": "
                                         "{\"articles\":[{\"title\": \"标\\\"题\\\\\",\"description\": \"一\\r\\n二\",\"url\": "
                                         "\"http://x/?a=\\\"\",\"picurl\": \"http://p/1.jpg\"}]}}");
        QTest::newRow("mpnews") << "mpnews"
                                << QString("{\"touser\": \"u\\\"1\",\"msgtype\": \"mpnews\",\"agentid\": \"1000002\",\"mpnews\": "
                                           "{\"articles\":[{\"title\": \"T\\\"\",\"thumb_media_id\": \"m1\",\"author\": \"作\\\\者\","
                                           "\"content_source_url\": \"http://s\",\"content\": \"<p class=\\\"a\\\">x</p>\\n\","
                                           "\"digest\": \"摘\\\"要\"}]},\"safe\": \"0\"}");
        QTest::newRow("image") << "image"
                               << QString("{\"touser\": \"u\\\"1\",\"msgtype\": \"image\",\"agentid\": \"1000002\",\"image\": "
                                          "{\"media_id\": \"MID\" },\"safe\":1}");
        QTest::newRow("file") << "file"
                              << QString("{\"touser\": \"u\\\"1\",\"msgtype\": \"file\",\"agentid\": \"1000002\",\"file\": "
                                         "{\"media_id\": \"MID\" },\"safe\":0}");
    }
    void bodies()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        // The quote in the user id checks that the address part is escaped before it is joined
        // into a body.
        const QString a = AddressPart(false, QStringLiteral("u\"1"));
        const QString agent = QStringLiteral("1000002");
        QString body;
        if (kind == "text")
            body = TextBody(a, agent, QStringLiteral("说\"hi\"\\n\r\n\t{\"x\":1}"), true);
        else if (kind == "news")
            body = NewsBody(a, agent, QStringLiteral("标\"题\\"), QStringLiteral("一\r\n二"), QStringLiteral("http://x/?a=\""),
                            QStringLiteral("http://p/1.jpg"));
        else if (kind == "mpnews")
            body = MpNewsBody(a, agent, QStringLiteral("T\""), QStringLiteral("m1"), QStringLiteral("作\\者"),
                              QStringLiteral("http://s"), QStringLiteral("<p class=\"a\">x</p>\n"), QStringLiteral("摘\"要"),
                              QStringLiteral("0"));
        else if (kind == "image")
            body = ImageBody(a, agent, QStringLiteral("MID"), true);
        else
            body = FileBody(a, agent, QStringLiteral("MID"), false);
        QCOMPARE(body, expected);
        // JSON forbids raw control characters inside strings, so a line break left in the body
        // would make it invalid.
        QVERIFY(!body.contains(QLatin1Char('\n')));
        // every body is one JSON object whose values read back as given
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &pe);
        QCOMPARE(pe.error, QJsonParseError::NoError);
        QCOMPARE(doc.object().value("touser").toString(), QStringLiteral("u\"1"));
        // The HTML content has to survive unchanged, quotes and line break included. Text content
        // could not pass such a check, as its quotes are replaced.
        if (kind == "mpnews")
            QCOMPARE(doc.object()["mpnews"].toObject()["articles"].toArray()[0].toObject()["content"].toString(),
                     QStringLiteral("<p class=\"a\">x</p>\n"));
    }

    void extraContentCannotAddMembers()
    {
        // If quotes passed through, this text would close the content string and add a second
        // "touser" that addresses everybody. Replaced by “, they leave it as plain content.
        const QString evil = QStringLiteral("x\",\"touser\": \"@all");
        const QString body = TextBody(AddressPart(false, "u1"), "1", evil, false);
        const QJsonObject o = QJsonDocument::fromJson(body.toUtf8()).object();
        QCOMPARE(o.value("touser").toString(), QStringLiteral("u1"));
        QCOMPARE(o["text"].toObject()["content"].toString(), QStringLiteral("x“,“touser“: “@all"));
    }

    void resolution_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("refusal");
        // The lookup ignores case, and the address holds the user id, not the name that was typed.
        QTest::newRow("member, other case") << "zhang WEI" << "\"touser\": \"zhang\"," << "";
        // A department is found by its caption with the count and is addressed through toparty
        // with its DeptId.
        QTest::newRow("department") << "销售部(3)" << "\"toparty\": \"7\"," << "";
        QTest::newRow("not activated but followed? no: 4 is neither") << "新人" << ""
                                                                       << "[ERR00未关注].企业微信成员未关注或已被禁用(新人)";
        QTest::newRow("disabled") << "李娜" << "" << "[ERR00未关注].企业微信成员未关注或已被禁用(李娜)";
        QTest::newRow("unknown") << "nobody" << "" << "[ERR00].企业微信通讯簿中找不到成员或部门(nobody)";
    }
    void resolution()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, refusal);
        const MemberTree t = tree();
        // The sender works on a pointer to the tree, so the tree is declared first and outlives
        // it.
        WxMessageSender s(&t, {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("tok"), QStringLiteral("1")});
        QString a;
        // Returns an empty text on success. On a refusal the address stays empty, which the next
        // check confirms.
        QCOMPARE(s.Resolve(name, &a), refusal);
        QCOMPARE(a, address);
        if (!refusal.isEmpty()) // nothing is sent: the refusal comes back without any request
            QCOMPARE(s.wxapi_message_send_text(name, "x", false), refusal);
    }

    void judgement_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("result");
        // Reported although errcode is 0: a filled invaliduser, invalidparty or invalidtag turns
        // an accepted call into a failure. The reply's own errmsg is left out of the text, so "ok"
        // and an empty one give the same form.
        const QString zero = QStringLiteral("接收人不在应用的可见范围内,请登录[企业微信]管理后台配置应用可见范围.\r\n");
        // Success is marked by a prefix in front of the body text handed in, and IsSendSuccess()
        // agrees with that prefix in all rows.
        QTest::newRow("ok") << "{\"errcode\":0,\"errmsg\":\"ok\",\"msgid\":\"m\"}" << "<post_success>BODY";
        QTest::newRow("ok, empty invaliduser") << "{\"errcode\":0,\"errmsg\":\"ok\",\"invaliduser\":\"\"}"
                                               << "<post_success>BODY";
        QTest::newRow("invaliduser") << "{\"errcode\":0,\"errmsg\":\"ok\",\"invaliduser\":\"u9\"}"
                                     << zero + "errcode : 0 errmsg : invaliduser:u9";
        QTest::newRow("invalidparty") << "{\"errcode\":0,\"errmsg\":\"\",\"invalidparty\":\"77\"}"
                                      << zero + "errcode : 0 errmsg : invalidparty:77";
        QTest::newRow("invalidtag") << "{\"errcode\":0,\"errmsg\":\"ok\",\"invalidtag\":\"5\"}"
                                    << zero + "errcode : 0 errmsg : invalidtag:5";
        // This code gets an explanation in front of the raw code and message; 45009 below gets the
        // raw part alone.
        QTest::newRow("error code") << "{\"errcode\":82001,\"errmsg\":\"not follow\"}"
                                    << "该成员未关注企业微信号，无法向他/她发送消息.\r\nerrcode : 82001 errmsg : not follow";
        QTest::newRow("escaped slash") << "{\"errcode\":45009,\"errmsg\":\"a\\/b\"}" << "errcode : 45009 errmsg : a/b";
    }
    void judgement()
    {
        QFETCH(QString, reply);
        QFETCH(QString, result);
        QCOMPARE(JudgeSendReply(reply, QStringLiteral("BODY")), result);
        QCOMPARE(IsSendSuccess(JudgeSendReply(reply, QStringLiteral("BODY"))), result.startsWith("<post_success>"));
    }

    void nonJsonReplyThrows()
    {
        // A reply that is not JSON is thrown as an Error, unlike a refused connection, which the
        // senders return as text.
        QVERIFY_THROWS_EXCEPTION(Error, JudgeSendReply(QStringLiteral("<html>502</html>"), QString()));
    }

    void transportFailureText_data()
    {
        // Selects the case of the switch in transportFailureText().
        QTest::addColumn<int>("sender");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("text") << 0 << "[wxapi_message_send_text]网络异常.错误原因:";
        QTest::newRow("news") << 1 << "[wxapi_message_send_news]网络异常.错误原因:";
        QTest::newRow("mpnews") << 2 << "[wxapi_message_send_mpnews]网络异常.错误原因:";
        QTest::newRow("image") << 3 << "[wxapi_message_send_image]网络异常.错误原因:";
        QTest::newRow("file") << 4 << "[wxapi_message_send_file]网络异常.错误原因:";
    }
    void transportFailureText()
    {
        QFETCH(int, sender);
        QFETCH(QString, prefix);
        const MemberTree t = tree();
        // port 9 on loopback: nothing listens, the connection is refused
        WxMessageSender s(&t, {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("SECRETTOKEN"), QStringLiteral("1")});
        QStringList debug;
        // Collects the sender's debug lines, so the test can look for the token in them.
        s.debug = [&](const QString& l) { debug << l; };
        const QString n = QStringLiteral("Zhang Wei");
        QString r;
        switch (sender) {
        case 0: r = s.wxapi_message_send_text(n, "x", false); break;
        case 1: r = s.wxapi_message_send_news(n, "t", "", "", "d"); break;
        case 2: r = s.wxapi_message_send_mpnews(n, "t", "0", "d", "c", "", "", ""); break;
        case 3: r = s.wxapi_message_send_image(n, "m", false); break;
        default: r = s.wxapi_message_send_file(n, "m", false); break;
        }
        // the cause in the operator's words with the address, not the library's text
        QCOMPARE(r, prefix + "无法连接到服务器(连接被拒绝或不可达)，地址:http://127.0.0.1:9/cgi-bin/message/send?access_token=***");
        QVERIFY(!debug.join("\n").contains("SECRETTOKEN"));
        // Shows that the address was logged at all; without this the check above would also pass
        // on an empty log.
        QVERIFY(debug.join("\n").contains("access_token=***"));
    }
};

QTEST_GUILESS_MAIN(TestPayloads)
#include "tst_payloads.moc"
