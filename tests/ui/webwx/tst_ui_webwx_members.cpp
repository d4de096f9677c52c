#include "AsPerson.h"
#include "Find.h"
#include "UiHarness.h"
#include "WebWxFixture.h"

#include "codecs/Gbk.h"
#include "common/AppContext.h"
#include "ui/app/MainWindow.h"
#include "ui/compose/SendSMS.h"
#include "ui/contacts/MemberTreeModel.h"
#include "ui/contacts/MemberTreePanel.h"
#include "ui/webwx/InstallWebWx.h"
#include "ui/webwx/LoginPage.h"
#include "webwx/WebWxLogin.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::webwxsim;
using tulvex::test::MainWindowHarness;
using tulvex::test::WebWxFixture;

// The personal session in the main window: the member tab's caption, the
// personal contacts in the member tree, their CSV export and the refresh.
class TestUiWebWxMembers : public QObject {
    Q_OBJECT
private slots:
    void contactsInTheMemberTree()
    {
        SimulatorOptions o;
        o.account = Account::loadFile(QStringLiteral(TULVEX_WEBWX_FIXTURES "/small-account.json"));
        WebWxFixture sim(o);
        MainWindowHarness h;
        sim.pointSettings();
        ui::TfrmSendSMS* composer = ui::TfrmSendSMS::createIn(h.window(), h.prompter);
        ui::TMemberTreePanel* panel = ui::TMemberTreePanel::install(h.window(), composer, h.prompter);
        const ui::WebWxParts parts = ui::InstallWebWx(h.window(), composer, panel, h.prompter);
        composer->RunInitTimer(); // a new installation starts on the personal channel
        QCOMPARE(h.window().memberTabCaption(), QString("个人微信号"));
        auto* tabs = h.window().findChild<QTabWidget*>();
        QTabBar* bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tabs->indexOf(h.window().memberPage())).center());

        // "登录个人微信" starts the login; the simulator scans and confirms by itself
        QSignalSpy done(parts.login, &WebWxLogin::loggedIn);
        CLICK_AS_PERSON(test::find<QToolButton>(composer, "_login"));
        QVERIFY(done.wait(15000));
        QCOMPARE(h.window().memberTabCaption(), QString("个人微信号-我自己"));
        QCOMPARE(test::ModelCaptions(panel->model()),
                 (QStringList{"聊天(2)", "张三", " 群备注 ", "联系人(6)", "我自己", "Alice Wang", "同事李", "张三",
                              "重名", "重名", "公众号(1)", "资讯"}));
        MainWindowHarness::shot(&h.window(), QStringLiteral("webwx-member-tree"));

        // the CSV export: nickname and remark of every contact, in GBK
        QTemporaryDir out;
        panel->chooseSaveFile = [&](QWidget*, const QString&, const QString&, const QString& name, const QString&) {
            return out.filePath(name);
        };
        h.prompter.clear();
        CLICK_AS_PERSON(test::find<QToolButton>(panel, "_export"));
        QFile file(out.filePath(QStringLiteral("微信联系人.csv")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
                 ToGbk("昵称,备注\r\n我自己,\r\nAlice Wang,\r\n老李,  同事李  \r\n张三,\r\n重名,\r\n重名,\r\n"));
        QCOMPARE(h.prompter.texts(), QStringList{"成功导出，请确认.共 6 个联系人."});

        // the member list's refresh reloads the session's contacts
        CLICK_AS_PERSON(test::find<QToolButton>(panel, "_refreshwxuser"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.callsTo("/webwxinit").size(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(parts.login->state(), WebWxLogin::State::LoggedIn, 10000);
        QCOMPARE(test::ModelCaptions(panel->model()).size(), 12);
    }

    // The default road of a new installation: "个人微信", log in by the page
    // in the composer, send a text to personal contacts from the window.
    void loginAndSendInTheComposer()
    {
        SimulatorOptions o;
        o.account = Account::loadFile(QStringLiteral(TULVEX_WEBWX_FIXTURES "/small-account.json"));
        o.confirmAfterPolls = 0; // the phone confirms below
        WebWxFixture sim(o);
        MainWindowHarness h;
        sim.pointSettings();
        App().settings.set(QStringLiteral("send/skip_fixed_waits"), QStringLiteral("1"));
        ui::TfrmSendSMS* composer = ui::TfrmSendSMS::createIn(h.window(), h.prompter);
        ui::TMemberTreePanel* panel = ui::TMemberTreePanel::install(h.window(), composer, h.prompter);
        const ui::WebWxParts parts = ui::InstallWebWx(h.window(), composer, panel, h.prompter);
        composer->RunInitTimer();
        auto* login = test::find<QToolButton>(composer, "_login");
        auto* wxType = test::find<QComboBox>(composer, "_WXType");
        QCOMPARE(wxType->currentText(), QString("个人微信"));

        CLICK_AS_PERSON(login);
        auto* image = test::find<QLabel>(composer, "_ImageCode");
        QTRY_VERIFY_WITH_TIMEOUT(image->isVisible(), 10000); // the code, on the composer's login page
        MainWindowHarness::shot(&h.window(), QStringLiteral("webwx-composer-qrcode"));
        QSignalSpy done(parts.login, &WebWxLogin::loggedIn);
        sim.confirm();
        QVERIFY(done.wait(10000));
        QCOMPARE(login->text(), QString("注销-我自己"));
        QVERIFY(!wxType->isEnabled());
        QVERIFY(test::find<QWidget>(composer, "_SMSText")->isVisible()); // back on the send page

        composer->NewSMS(0);
        test::find<QPlainTextEdit>(composer, "_SMSText")->setPlainText(QStringLiteral("{收信人名称}，你好"));
        CLICK_AS_PERSON(test::find<QToolButton>(composer, "_EditSMS"));
        CLICK_AS_PERSON(test::find<QToolButton>(composer, "_Cancel"));
        for (const QString& n : {QStringLiteral("Alice Wang"), QStringLiteral("同事李")})
            composer->AddListItem(n + QLatin1Char('\t'));
        h.prompter.clear();
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QToolButton>(composer, "_Start"));
        QTRY_VERIFY_WITH_TIMEOUT(composer->engine() == nullptr && sim.sentMessages().size() == 2, 15000);
        QCOMPARE(sim.sentMessages().at(0).value("ToUserName").toString(), QString("@alice"));
        QCOMPARE(sim.sentMessages().at(1).value("Content").toString(), QString("同事李，你好"));
        QTRY_VERIFY_WITH_TIMEOUT(h.prompter.texts().contains("完成消息发送，请确认."), 5000);
        MainWindowHarness::shot(&h.window(), QStringLiteral("webwx-composer-sent"));
    }
};

QTEST_MAIN(TestUiWebWxMembers)
#include "tst_ui_webwx_members.moc"
