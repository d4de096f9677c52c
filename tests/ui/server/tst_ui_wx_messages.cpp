// The message centre against tulvex-peer's demonstration archive and the WeCom
// simulator, used as a person: the conversation list, opening a conversation,
// a message in the same second as the newest one shown, a reply sent and
// archived, a refused reply, a reply whose archiving fails, an answer for a
// conversation no longer on screen, and the message log page.
#include "ServerWindowSteps.h"
#include "SimulatorFixture.h"

#include "common/AppContext.h"
#include "server/ChatArchive.h"
#include "server/remote/Remote.h"
#include "store/Parameters.h"
#include "ui/server/ServerSession.h"
#include "ui/server/WXMessages.h"
#include "wecom/WeComValues.h"

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;
using namespace tulvex::test;
using namespace tulvex::ui;

namespace {

enum ChatCol { CUser, CName, CContent, CAgent, CDate };

// A person's click on a row of a list.
bool clickRow(QTreeWidget* list, QTreeWidgetItem* item)
{
    if (!list->isEnabled() || !item)
        return false;
    list->scrollToItem(item);
    const QRect r = list->visualItemRect(item);
    if (!list->viewport()->rect().contains(r.center()))
        return false;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    return true;
}

QTreeWidgetItem* conversationRow(QTreeWidget* list, const QString& user, const QString& agent)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        if (item->text(CUser) == user && item->text(CAgent).startsWith(agent + QLatin1Char('.')))
            return item;
    }
    return nullptr;
}

int occurrences(const QString& text, const QString& part)
{
    return int(text.count(part));
}

} // namespace

class TestUiWxMessages : public QObject {
    Q_OBJECT

    std::unique_ptr<PeerFixture> peer_;
    std::unique_ptr<SimulatorFixture> sim_;

private slots:
    void initTestCase()
    {
        peer_ = StartDemoPeer();
        sim_ = std::make_unique<SimulatorFixture>();
    }
    void cleanupTestCase()
    {
        sim_.reset();
        peer_.reset();
    }

    void messageCentre()
    {
        SignedInWindow h(*peer_, ServerMode);
        QVERIFY(h.session);
        sim_->pointSettings(App().settings);
        WeCom().ApiBaseUrl = sim_->baseUrl();
        WeCom().AccessToken = sim_->issueToken();
        const QString corp = WeCom().CorpId;
        QCOMPARE(corp, QStringLiteral("wwdemo0001"));

        TfrmWXMessages* w = h.open(QStringLiteral("微信消息中心"), &ServerSession::messageCentre);
        QVERIFY(w && w->isVisible());
        QSignalSpy listed(w, &TfrmWXMessages::chatListShown);
        QSignalSpy shown(w, &TfrmWXMessages::conversationShown);
        QTRY_COMPARE_WITH_TIMEOUT(listed.count(), 1, Slow);

        // the conversations of the last three days: one row per member and application
        QTreeWidget* list = w->chatList();
        const qint64 conversations = scalar(QStringLiteral(
            "select count(*) from (select distinct FromUserName,AgentID from wx_messages where DataTag=9810 and "
            "CreateTime>=strftime('%s','now','localtime')-3*86400)"));
        QCOMPARE(list->topLevelItemCount(), int(conversations));
        QCOMPARE(w->statusText(), QStringLiteral("成员消息 - 第 1 页 共 1 页  [总记录数: %1]").arg(conversations));
        QTreeWidgetItem* zhangsan = conversationRow(list, QStringLiteral("zhangsan"), QStringLiteral("1000002"));
        QVERIFY(zhangsan);
        QCOMPARE(zhangsan->text(CName), QStringLiteral("张三"));
        QCOMPARE(zhangsan->text(CContent), QStringLiteral("好的，谢谢!"));
        QCOMPARE(zhangsan->text(CAgent), QStringLiteral("1000002.员工服务"));
        QCOMPARE(conversationRow(list, QStringLiteral("zhaoliu"), QStringLiteral("1000002"))->text(CContent),
                 QStringLiteral("[语音]"));
        // "下一页" on the only page asks nothing
        CLICK_AS_PERSON(test::find<QPushButton>(w, QStringLiteral("_NextChat")));
        QCOMPARE(w->paging().page, 1);

        // opening a conversation: oldest first, the "-auto" row left out, the application in green
        QVERIFY(clickRow(list, zhangsan));
        QCOMPARE(test::find<QLabel>(w, QStringLiteral("lblChat_Header"))->text(), QStringLiteral("zhangsan"));
        QCOMPARE(test::find<QLabel>(w, QStringLiteral("lblChat_Header_Agent"))->text(), QStringLiteral("员工服务"));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, Slow);
        QVERIFY(list->isEnabled());
        QString text = w->chatHistory()->toPlainText();
        QVERIFY(text.indexOf(QStringLiteral("请问这个月")) < text.indexOf(QStringLiteral("您好，本月")));
        QVERIFY(text.contains(QStringLiteral("企业微信(wwdemo0001)  ")));
        QVERIFY(text.contains(QStringLiteral("张三(zhangsan)  ")));
        QVERIFY(!text.contains(QStringLiteral("enter_agent")));
        QVERIFY(w->chatHistory()->toHtml().contains(QStringLiteral("#008000")));
        MainWindowHarness::shot(w, "server_wx_messages");

        // a message in the same second as the newest one shown comes with the next poll, once
        const qint64 newest = w->conversation().marker();
        RemoteExec(QStringLiteral("insert into wx_messages(corpid,DataTag,CreateTime,FromUserName,ToUserName,AgentID,"
                                  "Content,MsgType) select '%1',9810,%2,'zhangsan','%1',1000002,'同一秒的消息','text'")
                       .arg(corp)
                       .arg(newest));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, Slow);
        QCOMPARE(occurrences(w->chatHistory()->toPlainText(), QStringLiteral("同一秒的消息")), 1);

        // a reply: sent to the member as the application, archived, shown once, the pane emptied
        auto* message = test::find<QTextEdit>(w, QStringLiteral("_ChatMessage"));
        TYPE_AS_PERSON(message, QStringLiteral("收到 \"好\""));
        CLICK_AS_PERSON(test::find<QPushButton>(w, QStringLiteral("_Send")));
        QTRY_COMPARE_WITH_TIMEOUT(occurrences(w->chatHistory()->toPlainText(), QStringLiteral("收到 \"好\"")), 1, Slow);
        QCOMPARE(message->toPlainText(), QString());
        const QJsonObject sent = sim_->sentMessages().value(0);
        QCOMPARE(sent.value(QStringLiteral("touser")).toString(), QStringLiteral("zhangsan"));
        Dataset d = RemoteQuery(QStringLiteral("select DataTag,FromUserName,ToUserName,Content,XMLData from wx_messages "
                                               "where Content like '收到%'"));
        QCOMPARE(d.recordCount(), 1);
        d.first();
        QCOMPARE(d.asInteger(0), qint64(AppMessage));
        QCOMPARE(d.asText(1), corp);
        QCOMPARE(d.asText(2), QStringLiteral("zhangsan"));
        QCOMPARE(d.asText(3), QStringLiteral("收到 \"好\""));
        QVERIFY(d.asText(4).contains(QStringLiteral("收到 “好“")));   // the body that was sent
        // the next poll repeats nothing
        const int afterSend = shown.count();
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() > afterSend, Slow);
        QCOMPARE(occurrences(w->chatHistory()->toPlainText(), QStringLiteral("收到 \"好\"")), 1);
        QCOMPARE(h.prompter.seen.size(), 0);

        // a refused reply: the warning names the reason, the text stays, nothing is archived
        sim_->addFailRule(wecomsim::FailRule::parse(QStringLiteral("errcode=60020,path=/cgi-bin/message/send")));
        TYPE_AS_PERSON(message, QStringLiteral("不会到达"));
        CLICK_AS_PERSON(test::find<QPushButton>(w, QStringLiteral("_Send")));
        QTRY_COMPARE_WITH_TIMEOUT(h.prompter.seen.size(), 1, Slow);
        QCOMPARE(h.prompter.seen[0].kind, PromptKind::Warning);
        QVERIFY(h.prompter.seen[0].text.startsWith(QStringLiteral("发送文本消息失败.\r\n原因:")));
        QVERIFY(h.prompter.seen[0].text.contains(QStringLiteral("60020")));
        QCOMPARE(message->toPlainText(), QStringLiteral("不会到达"));
        QCOMPARE(scalar(QStringLiteral("select count(*) from wx_messages where Content='不会到达'")), 0);
        sim_->clearFailRules();
        h.prompter.clear();

        // sent but not archived (the server refuses the insert): the operator is told
        {
            PeerFixture refusing(AdminPassword, {peer::ParseFault(QStringLiteral("refuse@2"))}, true);
            SetCurrentServer(QStringLiteral("127.0.0.1"), refusing.port());
            CLICK_AS_PERSON(test::find<QPushButton>(w, QStringLiteral("_Send")));
            QTRY_COMPARE_WITH_TIMEOUT(h.prompter.seen.size(), 1, Slow);
            QCOMPARE(h.prompter.seen[0].kind, PromptKind::Error);
            QVERIFY(h.prompter.seen[0].text.startsWith(QStringLiteral("消息已发送, 但没有存入消息记录")));
            QCOMPARE(sim_->sentMessages().size(), 3);   // the reply, the refused one, this one
            QCOMPARE(sim_->sentMessages().last().value(QStringLiteral("text")).toObject().value(QStringLiteral("content")),
                     QStringLiteral("不会到达"));
            QCOMPARE(message->toPlainText(), QString());
            h.prompter.clear();
        }

        // an answer for a conversation no longer on screen is dropped
        {
            PeerFixture slow(AdminPassword, {peer::ParseFault(QStringLiteral("slow:1200@1"))}, true);
            SetCurrentServer(QStringLiteral("127.0.0.1"), slow.port());
            CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_closeChat")));
            const int opened = shown.count();
            QVERIFY(clickRow(list, conversationRow(list, QStringLiteral("zhangsan"), QStringLiteral("1000002"))));
            CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_closeChat")));
            QVERIFY(clickRow(list, conversationRow(list, QStringLiteral("lisi"), QStringLiteral("1000002"))));
            QTRY_COMPARE_WITH_TIMEOUT(shown.count(), opened + 1, Slow);
            // the stand-in answers in order: the zhangsan answer came first and showed nothing
            text = w->chatHistory()->toPlainText();
            QVERIFY(text.contains(QStringLiteral("这是我的报销单据")));
            QVERIFY(!text.contains(QStringLiteral("zhangsan")));
            CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_closeChat")));
            SetCurrentServer(QStringLiteral("127.0.0.1"), peer_->port());
        }

        // the message log page: its status text, the "刷新数据" button, the "-auto" rows listed
        auto* pages = test::find<QTabWidget>(w, QStringLiteral("_PageControl"));
        auto* refresh = test::find<QToolButton>(w, QStringLiteral("_Refresh"));
        QVERIFY(!refresh->isVisible());
        QSignalSpy logShown(w->logPage(), &TBrowserWindow::pageShown);
        QTabBar* tabs = pages->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
        QCOMPARE(pages->currentIndex(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(logShown.count(), 1, Slow);
        QVERIFY(refresh->isVisible());
        const qint64 archived = scalar(QStringLiteral("select count(*) from wx_messages"));
        QCOMPARE(w->statusText(), QStringLiteral("消息日志 - 第 1 页 共 1 页  [总记录数: %1]").arg(archived));
        QVERIFY(rowWith(w->logPage()->list(), 5, QStringLiteral("event-auto")));
        QTreeWidgetItem* reply = rowWith(w->logPage()->list(), 11, QStringLiteral("收到 \"好\""));
        QVERIFY(reply);
        QCOMPARE(reply->text(2), QStringLiteral("应用消息"));
        QCOMPARE(reply->text(9), QStringLiteral("张三"));
        MainWindowHarness::shot(w, "server_wx_messages_log");
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
        QVERIFY(w->statusText().startsWith(QStringLiteral("成员消息")));
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_Exit")));
        QVERIFY(!w->isVisible());
    }
};

QTEST_MAIN(TestUiWxMessages)
#include "tst_ui_wx_messages.moc"
