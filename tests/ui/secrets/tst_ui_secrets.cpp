#include "AsPerson.h"
#include "SimulatorFixture.h"
#include "UiHarness.h"

#include "common/AppContext.h"
#include "net/HttpTransport.h"
#include "ui/compose/SendSMS.h"
#include "ui/contacts/MemberTreePanel.h"
#include "wecom/WeComValues.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::wecomsim;
using tulvex::test::MainWindowHarness;

// The composer's debug pane shows requests and replies of a run: with the
// pane open through a run that renews its token and meets a failure, neither
// the secret nor a token appears in it.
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
};

QTEST_MAIN(TestSecretsInPanes)
#include "tst_ui_secrets.moc"
