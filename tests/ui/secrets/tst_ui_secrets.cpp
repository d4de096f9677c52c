#include "AsPerson.h"
#include "SimulatorFixture.h"
#include "UiHarness.h"

#include "../server/ServerWindowSteps.h"

#include "common/AppContext.h"
#include "net/HttpTransport.h"
#include "ui/compose/SendSMS.h"
#include "store/Parameters.h"
#include "ui/contacts/MemberTreePanel.h"
#include "ui/contacts/WXContacts.h"
#include "ui/server/ZIZeviReport.h"
#include "ui/server/WXMessages.h"
#include "wecom/WeComValues.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::wecomsim;
using tulvex::test::MainWindowHarness;

// The diagnostics panes show requests and replies: the composer's through a
// run that renews its token and meets a failure, the server windows' through a
// sign-in with a password, a directory sync on the server that renews the
// token it keeps there, a chat archive and a report list. Neither a password,
// the secret nor a token appears in any of them.
class TestSecretsInPanes : public QObject {
    Q_OBJECT

private slots:
    void composerDebugPane()
    {
        SimulatorOptions o;
        o.directory = Directory::generate(20, 5);
        o.secret = QStringLiteral("PaneSecret-6a2c8e4f1b");
        test::SimulatorFixture sim(o);
        // the second recipient's message fails once, so the failure's texts reach the pane too
        sim.addFailRule(FailRule::parse(QStringLiteral("drop,path=message/send,skip=1,times=1")));
        const QString stale = QStringLiteral("PaneStaleToken-3e5a7c9b0d");
        {
            MainWindowHarness h;
            sim.pointSettings(App().settings);
            App().settings.set(QStringLiteral("send/skip_fixed_waits"), QStringLiteral("1"));
            auto* c = ui::TfrmSendSMS::createIn(h.window(), h.prompter);
            auto* members = ui::TMemberTreePanel::install(h.window(), c, h.prompter);
            c->RunInitTimer();
            c->setChannel(SendChannel::WeCom);
            WeComValues& v = WeCom();
            v.ApiBaseUrl = sim.baseUrl();
            v.CorpId = o.corpId;
            v.CorpSecret = o.secret;
            v.AccessToken = stale;   // the member load renews it with the secret
            v.AgentId = QString::number(o.directory.agents.value(0).agentid);
            {
                // the member page fetches the directory, as the operator does before a send
                auto* tabs = test::find<QTabWidget>(&h.window(), QStringLiteral("PageControlLeft"));
                QTabBar* bar = tabs->tabBar();
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tabs->indexOf(h.window().memberPage())).center());
                QSignalSpy loaded(members, &ui::TMemberTreePanel::treeLoaded);
                CLICK_AS_PERSON(test::find<QToolButton>(members, QStringLiteral("_refreshwxuser")));
                QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 20000);
            }
            c->NewSMS(0);
            test::find<QPlainTextEdit>(c, "_SMSText")->setPlainText(QStringLiteral("通知"));
            CLICK_AS_PERSON(test::find<QToolButton>(c, "_EditSMS"));
            CLICK_AS_PERSON(test::find<QToolButton>(c, "_Cancel"));
            for (const char* n : {"张伟", "王芳", "李娜"})
                c->AddListItem(QString::fromUtf8(n) + QLatin1Char('\t'));
            // Ctrl+Alt+I, as the operator opens the pane
            QTest::keyClick(c, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
            auto* pane = test::find<QPlainTextEdit>(c, "_errDebug");
            QVERIFY(pane->isVisible());
            h.prompter.script({PromptAnswer::Yes});
            CLICK_AS_PERSON(test::find<QToolButton>(c, "_Start"));
            QTRY_VERIFY_WITH_TIMEOUT(h.prompter.texts().size() >= 2 && !c->engine(), 20000);
            const QString renewed = WeCom().AccessToken;
            QVERIFY(renewed != stale && !renewed.isEmpty());
            const QString text = pane->toPlainText();
            // the pane did show the run: the requests, and the failure
            QVERIFY2(text.contains(QStringLiteral("/cgi-bin/message/send")), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("access_token=***")), qPrintable(text));
            for (const QString& secret : {o.secret, stale, renewed})
                QVERIFY2(!text.contains(secret), qPrintable(secret + QStringLiteral(" in the pane:\n") + text));
            MainWindowHarness::shot(&h.window(), QStringLiteral("secrets-debug-pane"));
        }
        CloseConnectionsOfThisThread();
    }

    void serverWindowPanes()
    {
        SimulatorOptions o;
        o.directory = Directory::generate(30, 3);
        o.corpId = QStringLiteral("wwdemo0001");   // the company of the stand-in's demonstration data
        o.secret = QStringLiteral("SrvPaneSecret-5b8d2f7a41");
        test::SimulatorFixture sim(o);
        const QString password = QStringLiteral("SrvPanePass-c3a9e61f07");
        const QString stale = QStringLiteral("SrvPaneStale-8e2b4d6c13");
        test::PeerFixture peer(password, {}, true);
        App().settings.set("server/connect_timeout_ms", "2000");
        App().settings.set("server/receive_timeout_ms", "5000");
        server::SetCurrentServer(QStringLiteral("127.0.0.1"), peer.port());
        server::RemoteSetParameter(82, o.secret);
        server::RemoteSetParameter(83, stale);   // the server's sync renews it with the secret
        {
            MainWindowHarness h([](QSqlDatabase db) { SetParaValue(db, 71, "2"); });
            ui::ServerSession* session = test::signIn(h, peer, password);
            QVERIFY(session);
            sim.pointSettings(App().settings);
            WeCom().ApiBaseUrl = sim.baseUrl();
            QCOMPARE(WeCom().CorpId, o.corpId);
            // Ctrl+Alt+I in the window in front, as the operator opens a pane
            const auto openPane = [](QWidget* w, const char* name) {
                w->activateWindow();
                if (!QTest::qWaitForWindowActive(w))
                    return static_cast<QPlainTextEdit*>(nullptr);
                if (!w->isActiveWindow())   // the offscreen platform leaves the main window in front
                    QApplication::setActiveWindow(w);
                QTest::keyClick(w, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
                auto* pane = test::find<QPlainTextEdit>(w, QLatin1String(name));
                // shown with room to read it
                return pane && pane->isVisible() && pane->height() >= 40 ? pane : nullptr;
            };
            QStringList panes;

            // the server directory: a sync with a stale token, then a search
            DOUBLE_CLICK_NODE(h.window().tree(), h.node(QStringLiteral("微信通讯录")));
            ui::TfrmWXContacts* directory = session->serverDirectory();
            QVERIFY(directory && directory->isVisible());
            QPlainTextEdit* pane = openPane(directory, "_debug");
            QVERIFY(pane);
            h.prompter.script({PromptAnswer::Yes});
            CLICK_AS_PERSON(test::find<QToolButton>(directory, QStringLiteral("_Execute")));
            QTRY_VERIFY_WITH_TIMEOUT(h.prompter.texts().contains(QStringLiteral("完成执行同步，请确认")), 20000);
            CLICK_AS_PERSON(test::find<QPushButton>(directory, QStringLiteral("_search")));
            QVERIFY2(pane->toPlainText().contains(QStringLiteral("ALL")), qPrintable(pane->toPlainText()));
            panes << pane->toPlainText();
            const QString renewed = WeCom().AccessToken;
            QVERIFY(renewed != stale && !renewed.isEmpty());
            QVERIFY2(server::RemoteGetParameters(QList<int>{83}).contains(renewed), "the renewed token is kept on the server");
            directory->close();

            // the chat archive: the list, then a conversation opened with the pane showing
            DOUBLE_CLICK_NODE(h.window().tree(), h.node(QStringLiteral("微信消息中心")));
            ui::TfrmWXMessages* chats = session->messageCentre();
            QVERIFY(chats && chats->isVisible());
            QSignalSpy listed(chats, &ui::TfrmWXMessages::chatListShown);
            QSignalSpy shown(chats, &ui::TfrmWXMessages::conversationShown);
            QTRY_COMPARE_WITH_TIMEOUT(listed.count(), 1, 20000);
            pane = openPane(chats, "_debug");
            QVERIFY(pane);
            QTreeWidget* list = chats->chatList();
            QVERIFY(list->topLevelItemCount() > 0);
            QTreeWidgetItem* first = list->topLevelItem(0);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(first).center());
            QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 20000);
            QVERIFY2(pane->toPlainText().contains(QStringLiteral("<response>")), qPrintable(pane->toPlainText()));
            panes << pane->toPlainText();
            chats->close();

            // a list window of the server: the statements it ran
            DOUBLE_CLICK_NODE(h.window().tree(), h.node(QStringLiteral("业务报表管理")));
            auto* reports = session->reportManager();
            QVERIFY(reports && reports->isVisible());
            QSignalSpy page(reports, &ui::TBrowserWindow::pageShown);
            QTRY_COMPARE_WITH_TIMEOUT(page.count(), 1, 20000);
            pane = openPane(reports, "_DebugMemo");
            QVERIFY(pane);
            QVERIFY2(pane->toPlainText().contains(QStringLiteral("select"), Qt::CaseInsensitive),
                     qPrintable(pane->toPlainText()));
            panes << pane->toPlainText();
            MainWindowHarness::shot(reports, QStringLiteral("secrets-server-pane"));
            reports->close();

            for (const QString& text : panes)
                for (const QString& secret : {password, o.secret, stale, renewed})
                    QVERIFY2(!text.contains(secret), qPrintable(secret + QStringLiteral(" in a pane:\n") + text));
        }
        CloseConnectionsOfThisThread();
    }
};

QTEST_MAIN(TestSecretsInPanes)
#include "tst_ui_secrets.moc"
