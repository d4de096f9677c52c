#include "AsPerson.h"
#include "Find.h"
#include "Screenshots.h"
#include "ScriptedPrompter.h"
#include "WebWxFixture.h"

#include "common/AppContext.h"
#include "ui/webwx/LoginPage.h"
#include "webwx/WebWxLogin.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::ui;
using namespace tulvex::webwxsim;
using tulvex::test::find;
using tulvex::test::SaveScreenshot;
using tulvex::test::ScriptedPrompter;
using tulvex::test::WebWxFixture;

namespace {

SimulatorOptions Options(int confirmAfter)
{
    SimulatorOptions o;
    o.account = Account::loadFile(QStringLiteral(TULVEX_WEBWX_FIXTURES "/small-account.json"));
    o.confirmAfterPolls = confirmAfter;
    return o;
}

// The page in a window of the program's default size, with its memos below.
struct Host {
    WebWxLogin login;
    ScriptedPrompter prompter;
    QWidget window;
    TWebWxLoginPage* page;
    Host()
    {
        page = new TWebWxLoginPage(login, prompter, &window);
        auto* lay = new QVBoxLayout(&window);
        lay->addWidget(page, 1);
        lay->addWidget(page->debugPanel());
        window.resize(1180, 720);
        window.show();
    }
};

} // namespace

class TestUiWebWxLogin : public QObject {
    Q_OBJECT
private slots:
    void init() { App().settings = Settings(); }

    // QR code, scanned, logged in, and "切换账号": logged out with a new code.
    void loginScanConfirmAndSwitchAccount()
    {
        WebWxFixture sim(Options(0));
        sim.pointSettings();
        Host h;
        QSignalSpy button(h.page, &TWebWxLoginPage::loginButtonChanged);
        QSignalSpy locked(h.page, &TWebWxLoginPage::channelLocked);
        auto* image = find<QLabel>(h.page, "_ImageCode");
        auto* tip = find<QLabel>(h.page, "_TipQRCode");
        auto* panel = find<QLabel>(h.page, "_PanelCode");
        auto* relogin = find<QPushButton>(h.page, "_relogin");
        QVERIFY(!image->isVisible());
        QCOMPARE(panel->text(), QString("正在加载中..."));

        CLICK_AS_PERSON(find<QPushButton>(h.page, "_RefreshWX"));
        QTRY_VERIFY_WITH_TIMEOUT(image->isVisible(), 10000);
        QVERIFY(!image->pixmap().isNull());
        QCOMPARE(tip->text(), QString("请使用微信扫一扫以登录"));
        QVERIFY(!relogin->isVisible());
        SaveScreenshot(&h.window, "webwx-login-qrcode");

        sim.scan();
        QTRY_COMPARE_WITH_TIMEOUT(tip->text(), QString("扫描成功\r\n\r\n请在手机上点确认以登录"), 10000);
        SaveScreenshot(&h.window, "webwx-login-scanned");

        sim.confirm();
        QTRY_COMPARE_WITH_TIMEOUT(panel->text(), QString("成功登录:我自己"), 10000);
        QVERIFY(!image->isVisible());
        QVERIFY(relogin->isVisible());
        QCOMPARE(button.last(), (QVariantList{QString("注销-我自己"), 1}));
        QCOMPARE(locked.last().first().toBool(), true);
        SaveScreenshot(&h.window, "webwx-login-logged-in");

        // "切换账号" asks, logs out and shows a new code
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(relogin);
        QCOMPARE(h.prompter.texts(), QStringList{"是否要注销已登录个人微信?"});
        QTRY_COMPARE_WITH_TIMEOUT(sim.callsTo("/jslogin").size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(image->isVisible() && !relogin->isVisible(), 10000);
        QCOMPARE(sim.callsTo("/webwxlogout").size(), 1);
        QCOMPARE(button.last(), (QVariantList{QString("登录个人微信"), 0}));
        QCOMPARE(locked.last().first().toBool(), false);
        SaveScreenshot(&h.window, "webwx-login-logged-out");
    }

    // The test send goes to the contact the operator names; the memos hide the session's keys.
    void testSendAndMemos()
    {
        WebWxFixture sim(Options(1));
        sim.pointSettings();
        Host h;
        h.page->debugPanel()->show();
        QSignalSpy done(&h.login, &WebWxLogin::loggedIn);
        CLICK_AS_PERSON(find<QToolButton>(h.page->debugPanel(), "_b1"));
        QVERIFY(done.wait(10000));
        auto* m0 = find<QPlainTextEdit>(h.page->debugPanel(), "_M0");
        CLICK_AS_PERSON(find<QToolButton>(h.page->debugPanel(), "RzToolButton2"));
        QCOMPARE(m0->toPlainText(), QString("请先填写测试发送的联系人.")); // no built-in contact
        TYPE_AS_PERSON(find<QLineEdit>(h.page->debugPanel(), "_TestName"), "alice wang");
        CLICK_AS_PERSON(find<QToolButton>(h.page->debugPanel(), "RzToolButton2"));
        QTRY_VERIFY_WITH_TIMEOUT(m0->toPlainText().contains("alice wang: ok"), 10000);
        QCOMPARE(sim.sentMessages().value(0).value("ToUserName").toString(), QString("@alice"));
        QCOMPARE(sim.sentMessages().value(0).value("Content").toString(), QString("早上好"));

        const QString memos = find<QPlainTextEdit>(h.page->debugPanel(), "_M1")->toPlainText()
            + find<QPlainTextEdit>(h.page->debugPanel(), "_M2")->toPlainText() + m0->toPlainText();
        QVERIFY(memos.contains("webwxinit"));
        const WebSession& s = h.login.session();
        for (const QString& secret : {s.Sid, s.Skey, s.PassTicket})
            QVERIFY2(!secret.isEmpty() && !memos.contains(secret), qPrintable(secret));
        SaveScreenshot(&h.window, "webwx-login-memos");
    }
};

QTEST_MAIN(TestUiWebWxLogin)
#include "tst_ui_webwx_login.moc"
