#include "AsPerson.h"
#include "Find.h"
#include "UiHarness.h"
#include "WebWxFixture.h"

#include "codecs/Gbk.h"
#include "store/Database.h"
#include "store/Sql.h"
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
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTreeView>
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

namespace {

// The main window with the composer, the member tree and the personal session,
// logged in to a simulator that serves the small account; the member page shown.
struct PersonalDesk {
    WebWxFixture sim;
    MainWindowHarness h;
    ui::TfrmSendSMS* composer;
    ui::TMemberTreePanel* panel;
    ui::WebWxParts parts;

    explicit PersonalDesk(SimulatorOptions o = small()) : sim(std::move(o))
    {
        sim.pointSettings();
        composer = ui::TfrmSendSMS::createIn(h.window(), h.prompter);
        panel = ui::TMemberTreePanel::install(h.window(), composer, h.prompter);
        parts = ui::InstallWebWx(h.window(), composer, panel, h.prompter);
        composer->RunInitTimer();
    }
    static SimulatorOptions small()
    {
        SimulatorOptions o;
        o.account = Account::loadFile(QStringLiteral(TULVEX_WEBWX_FIXTURES "/small-account.json"));
        return o;
    }
    // "登录个人微信" in the composer; the simulator scans and confirms by itself.
    bool logIn()
    {
        QSignalSpy done(parts.login, &WebWxLogin::loggedIn);
        if (!test::ClickAsPerson(test::find<QToolButton>(composer, "_login"), __FILE__, __LINE__))
            return false;
        return done.wait(15000);
    }
    void showMemberPage()
    {
        auto* tabs = h.window().findChild<QTabWidget*>();
        QTabBar* bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tabs->indexOf(h.window().memberPage())).center());
    }
};

// The first node of the tree with this caption, depth first.
QModelIndex NodeOf(const QAbstractItemModel* m, const QString& caption, const QModelIndex& parent = {})
{
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        if (i.data().toString() == caption)
            return i;
        if (const QModelIndex below = NodeOf(m, caption, i); below.isValid())
            return below;
    }
    return {};
}

// Clicks a node where it is drawn; false when it is not on screen (a closed group).
bool ClickNode(QTreeView* view, const QModelIndex& index)
{
    const QRect r = view->visualRect(index);
    if (!index.isValid() || r.isEmpty() || !view->viewport()->rect().contains(r.center()))
        return false;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    return view->currentIndex() == index;
}

// A new text message with this text, stored, and two contacts in the pending list.
bool TextToTwoContacts(ui::TfrmSendSMS* composer, const QString& text)
{
    composer->NewSMS(0);
    test::find<QPlainTextEdit>(composer, "_SMSText")->setPlainText(text);
    if (!test::ClickAsPerson(test::find<QToolButton>(composer, "_EditSMS"), __FILE__, __LINE__)
        || !test::ClickAsPerson(test::find<QToolButton>(composer, "_Cancel"), __FILE__, __LINE__))
        return false;
    for (const QString& n : {QStringLiteral("Alice Wang"), QStringLiteral("同事李")})
        composer->AddListItem(n + QLatin1Char('\t'));
    return true;
}

QStringList Expanded(const QTreeView* view)
{
    QStringList out;
    const QAbstractItemModel* m = view->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (view->isExpanded(m->index(r, 0)))
            out << m->index(r, 0).data().toString();
    return out;
}

} // namespace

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
        QCOMPARE(Expanded(panel->view()), QStringList()); // every group starts closed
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

        QVERIFY(TextToTwoContacts(composer, QStringLiteral("{收信人名称}，你好")));
        h.prompter.clear();
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QToolButton>(composer, "_Start"));
        QTRY_VERIFY_WITH_TIMEOUT(composer->engine() == nullptr && sim.sentMessages().size() == 2, 15000);
        QCOMPARE(sim.sentMessages().at(0).value("ToUserName").toString(), QString("@alice"));
        QCOMPARE(sim.sentMessages().at(1).value("Content").toString(), QString("同事李，你好"));
        QTRY_VERIFY_WITH_TIMEOUT(h.prompter.texts().contains("完成消息发送，请确认."), 5000);
        MainWindowHarness::shot(&h.window(), QStringLiteral("webwx-composer-sent"));
    }

    // "设置备注" on a contact: the box shows the current remark, "确定" sends the
    // remark to the session's host and the node's caption follows; an unchanged
    // remark sends nothing; an empty one is accepted and shows the nickname again.
    void remarkOfAContact()
    {
        PersonalDesk d;
        d.showMemberPage();
        QVERIFY(d.logIn());
        QTreeView* view = d.panel->view();
        auto* memoButton = test::find<QToolButton>(d.panel, "_EditMemo");

        // a group node is no contact: nothing is asked
        QVERIFY(ClickNode(view, NodeOf(view->model(), "联系人(6)")));
        CLICK_AS_PERSON(memoButton);
        QVERIFY(!MainWindowHarness::topLevel<QDialog>("frmInputBox"));
        QTest::keyClick(view, Qt::Key_Right); // opens the group
        QCOMPARE(Expanded(view), QStringList{"联系人(6)"});

        struct Step {
            const char* caption;   // the node chosen
            const char* user;      // its user name
            const char* title;     // the box's caption
            const char* preset;    // the remark shown
            const char* typed;     // what the operator leaves in the box
            const char* sent;      // the remark sent, nullptr: nothing sent
            const char* shownAs;   // the node's caption afterwards
        };
        const Step steps[] = {
            {"Alice Wang", "@alice", "昵称: Alice Wang", "", "客户\"A\"", "客户“A“", "客户“A“"},
            {"客户“A“", "@alice", "昵称: Alice Wang", "客户“A“", "客户“A“", nullptr, "客户“A“"},
            {"同事李", "@li", "昵称: <span class=\"emoji\">x</span>老李", "  同事李  ", "", "", "老李"},
        };
        int sent = 0;
        for (const Step& st : steps) {
            const QString shownAs = QString::fromUtf8(st.shownAs);
            QVERIFY2(ClickNode(view, NodeOf(view->model(), QString::fromUtf8(st.caption))), st.caption);
            CLICK_AS_PERSON(memoButton);
            auto* box = MainWindowHarness::topLevel<QDialog>("frmInputBox");
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QString::fromUtf8(st.title));
            QCOMPARE(test::find<QLabel>(box, "_Label")->text(), QString("设置备注:     "));
            auto* edit = test::find<QLineEdit>(box, "_Edit");
            QCOMPARE(edit->text(), QString::fromUtf8(st.preset));
            if (QString::fromUtf8(st.typed) != edit->text()) {
                QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(edit, Qt::Key_Backspace);
                if (*st.typed)
                    TYPE_AS_PERSON(edit, QString::fromUtf8(st.typed));
            }
            if (st.sent)
                MainWindowHarness::shot(box, QStringLiteral("webwx-remark-box"));
            CLICK_AS_PERSON(test::find<QPushButton>(box, "_OK"));
            QVERIFY(!box->isVisible()); // an empty remark is an answer too
            if (!st.sent)
                continue;
            ++sent;
            QTRY_COMPARE_WITH_TIMEOUT(d.sim.callsTo("/webwxoplog").size(), sent, 10000);
            const RecordedCall call = d.sim.callsTo("/webwxoplog").last();
            QCOMPARE(call.role, QString("main")); // the session's own host
            const QJsonObject body = QJsonDocument::fromJson(call.body.toUtf8()).object();
            QCOMPARE(body.value("UserName").toString(), QString::fromUtf8(st.user));
            QCOMPARE(body.value("CmdId").toInt(), 2);
            QCOMPARE(body.value("RemarkName").toString(), QString::fromUtf8(st.sent));
            QCOMPARE(body.value("BaseRequest").toObject().value("Uin").toVariant().toString(), QString("2100000009"));
            QTRY_VERIFY_WITH_TIMEOUT(NodeOf(view->model(), shownAs).isValid(), 10000);
            // the contact stays in hand, its group open, the others closed
            QCOMPARE(view->currentIndex().data().toString(), shownAs);
            QCOMPARE(Expanded(view), QStringList{"联系人(6)"});
        }
        // the unchanged remark was not sent: the two requests are Alice's and Li's
        const QList<RecordedCall> calls = d.sim.callsTo("/webwxoplog");
        QCOMPARE(calls.size(), 2);
        QVERIFY(calls.at(0).body.contains("\"@alice\""));
        QVERIFY(calls.at(1).body.contains("\"@li\""));
        QVERIFY(d.h.prompter.texts().isEmpty());

        // a remark the service refuses: the reason in a box, the caption as it was
        d.sim.addFailRule(FailRule::parse("remark-ret=1101"));
        QVERIFY(ClickNode(view, NodeOf(view->model(), "客户“A“")));
        CLICK_AS_PERSON(memoButton);
        auto* box = MainWindowHarness::topLevel<QDialog>("frmInputBox");
        QVERIFY(box);
        TYPE_AS_PERSON(test::find<QLineEdit>(box, "_Edit"), "X");
        CLICK_AS_PERSON(test::find<QPushButton>(box, "_OK"));
        QTRY_COMPARE_WITH_TIMEOUT(d.h.prompter.texts().size(), 1, 10000);
        QVERIFY2(d.h.prompter.texts().first().startsWith("ret: 1101 ErrMsg: simulated\r\n\r\n"),
                 qPrintable(d.h.prompter.texts().first()));
        QCOMPARE(d.sim.callsTo("/webwxoplog").size(), 3);
        QCOMPARE(test::ModelCaptions(d.panel->model()),
                 (QStringList{"聊天(2)", "张三", " 群备注 ", "联系人(6)", "我自己", "客户“A“", "老李", "张三", "重名",
                              "重名", "公众号(1)", "资讯"}));
        MainWindowHarness::shot(&d.h.window(), QStringLiteral("webwx-remark-done"));
    }

    // Ctrl+Alt+I shows the diagnostics with the session's memos, keys hidden;
    // a test send whose answer comes after the operator logged out and chose
    // "企业微信" is dropped: not in `_M0`, no box.
    void diagnosticsAndALateTestSend()
    {
        PersonalDesk d;
        QVERIFY(d.logIn());
        auto* m0 = test::find<QPlainTextEdit>(d.composer, "_M0");
        auto* m1 = test::find<QPlainTextEdit>(d.composer, "_M1");
        auto* m2 = test::find<QPlainTextEdit>(d.composer, "_M2");
        QVERIFY(!m1->isVisible());
        auto* text = test::find<QPlainTextEdit>(d.composer, "_SMSText");
        QTest::mouseClick(text->viewport(), Qt::LeftButton);
        QTest::keyClick(text, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        for (QPlainTextEdit* m : {m0, m1, m2})
            QVERIFY2(test::WhyNotShown(m).isEmpty(), qPrintable(test::WhyNotShown(m)));
        QVERIFY(m1->toPlainText().contains("webwxinit"));
        QVERIFY(m2->toPlainText().contains("<tag>5</tag>") || m2->toPlainText().contains("MemberList"));
        const WebSession& s = d.parts.login->session();
        const QString memos = m0->toPlainText() + m1->toPlainText() + m2->toPlainText();
        for (const QString& secret : {s.Sid, s.Skey, s.PassTicket})
            QVERIFY2(!secret.isEmpty() && !memos.contains(secret), qPrintable(secret));
        QVERIFY(memos.contains("***"));
        MainWindowHarness::shot(&d.h.window(), QStringLiteral("webwx-composer-diagnostics"));

        // the test send is under way (the service answers late) when the operator logs out
        d.sim.setSendHoldMs(1500);
        TYPE_AS_PERSON(test::find<QLineEdit>(d.composer, "_TestName"), "alice wang");
        CLICK_AS_PERSON(test::find<QToolButton>(d.composer, "RzToolButton2"));
        d.h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QToolButton>(d.composer, "_login"));
        auto* wxType = test::find<QComboBox>(d.composer, "_WXType");
        QTRY_VERIFY_WITH_TIMEOUT(wxType->isEnabled(), 5000);
        // the new login brings its page up: "返回" leads back to the channel selector
        CLICK_AS_PERSON(test::find<QToolButton>(d.composer, "RzToolButton21"));
        CLICK_AS_PERSON(wxType); // opens the list
        QTRY_VERIFY(wxType->view()->isVisible());
        QTest::keyClick(wxType->view(), Qt::Key_Down);
        QTest::keyClick(wxType->view(), Qt::Key_Return);
        QCOMPARE(wxType->currentText(), QString("企业微信"));
        const QStringList before = d.h.prompter.texts();
        QTRY_COMPARE_WITH_TIMEOUT(d.sim.callsTo("/webwxsendmsg").size(), 1, 5000);
        QTest::qWait(500); // the answer reaches the program
        QVERIFY2(!m0->toPlainText().contains("alice wang:"), qPrintable(m0->toPlainText()));
        QCOMPARE(d.h.prompter.texts(), before);
        QCOMPARE(d.h.window().memberTabCaption(), QString("企业微信"));
    }

    // A personal run outlived by the channel: the operator logs out while a
    // send is under way and picks "企业微信"; what the run says afterwards (the
    // refused send, the final message) is not shown, and nothing is marked sent.
    void aPersonalRunOutlivedByItsChannel()
    {
        PersonalDesk d;
        App().settings.set(QStringLiteral("send/skip_fixed_waits"), QStringLiteral("1"));
        QVERIFY(d.logIn());
        ui::TfrmSendSMS* composer = d.composer;
        QVERIFY(TextToTwoContacts(composer, QStringLiteral("你好")));
        d.sim.setSendHoldMs(1500); // the service answers late
        d.h.prompter.clear();
        d.h.prompter.script({PromptAnswer::Yes, PromptAnswer::Yes}); // start the run; log out
        CLICK_AS_PERSON(test::find<QToolButton>(composer, "_Start"));
        QTRY_VERIFY_WITH_TIMEOUT(composer->engine() != nullptr, 5000);
        CLICK_AS_PERSON(test::find<QToolButton>(composer, "_login"));
        QCOMPARE(d.h.prompter.texts().last(), QString("是否要注销已登录个人微信?"));
        auto* wxType = test::find<QComboBox>(composer, "_WXType");
        QTRY_VERIFY_WITH_TIMEOUT(wxType->isEnabled(), 5000);
        CLICK_AS_PERSON(test::find<QToolButton>(composer, "RzToolButton21"));
        CLICK_AS_PERSON(wxType);
        QTRY_VERIFY(wxType->view()->isVisible());
        QTest::keyClick(wxType->view(), Qt::Key_Down);
        QTest::keyClick(wxType->view(), Qt::Key_Return);
        QCOMPARE(wxType->currentText(), QString("企业微信"));
        const QStringList asked = d.h.prompter.texts();

        QTRY_VERIFY_WITH_TIMEOUT(composer->engine() == nullptr, 15000); // the run has ended
        QCOMPARE(d.sim.callsTo("/webwxsendmsg").size(), 1);
        QVERIFY(d.sim.sentMessages().isEmpty()); // the service refused the late send
        QCOMPARE(d.h.prompter.texts(), asked);   // no box of the personal run
        QSqlQuery q = RunQuery(LocalDb(), "select count(*) from SendSMS where Status=1");
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }
};

QTEST_MAIN(TestUiWebWxMembers)
#include "tst_ui_webwx_members.moc"
