/*
 * Drives the application's main window, its dialogs and its prompts through Qt Test and compares
 * what a user would see with fixed expectations. A typical test builds a MainWindowHarness,
 * optionally seeding its database through a callback, then finds widgets by object name, triggers
 * actions or runs a timer handler directly, and reads back captions, recorded prompts and stored
 * data. Answers to prompts are scripted before the action that asks for them. App() and
 * SmsConfig() are shared by the whole process, so tests that change them put values back. The
 * tests on held timers and on the message box itself use a real MessageBoxPrompter, which blocks,
 * and therefore arm a timer beforehand to close the box.
 */
#include "SilentHost.h"
#include "UiHarness.h"

#include "app/LoginPassword.h"
#include "common/AppContext.h"
#include "compose/SmsConfig.h"
#include "store/NamedParameters.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "ui/app/About.h"
#include "ui/app/Login.h"
#include "ui/app/MessageBoxPrompter.h"
#include "ui/app/PromptGuard.h"
#include "ui/app/Splash.h"

#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace tulvex;
using test::MainWindowHarness;

namespace {

// Swaps the shared version text for the length of a scope and puts the old one back on
// destruction, which also happens when a failed check returns early from the test.
struct VersionScope {
    explicit VersionScope(const QString& v) : saved(App().VersionText) { App().VersionText = v; }
    ~VersionScope() { App().VersionText = saved; }
    QString saved;
};

STRUMENU_NODE_DATA dataOf(QTreeWidgetItem* item)
{
    return ui::TfrmMain::nodeData(item);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills a table, and the slot of the same name then runs once per row. QVERIFY and QCOMPARE return
// from the slot on failure, so lines below a failed check do not run.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void captionAndVersionPane_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("caption");
        QTest::newRow("6.7.6.5") << "6.7.6.5" << "Tulvex 6.7.";
        QTest::newRow("10.2.0.1") << "10.2.0.1" << "Tulvex 10.2";
    }
    void captionAndVersionPane()
    {
        QFETCH(QString, version);
        QFETCH(QString, caption);
        // Must come before the harness: the window's caption and status pane are checked straight
        // after construction, so the version has to be in place by then. Reverse destruction also
        // takes the window down before the old version returns.
        VersionScope scope(version);
        MainWindowHarness h;
        QCOMPARE(h.window().windowTitle(), caption);
        QCOMPARE(h.find<QLabel>("_VersionStatus")->text(), "版本 V:" + version);
        QVERIFY(h.node("Tulvex " + version));
        QVERIFY(h.window().mdiArea());
        MainWindowHarness::shot(&h.window(), "main-window-" + version);
    }

    void serverModeCaptionAndSignIn()
    {
        VersionScope scope("6.7.6.5");
        // The callback receives the database before the window settles its mode: channel "2"
        // stored here is what makes ServerMode true once the harness is built. In that mode the
        // caption carries the full version and a suffix instead of the four-character form.
        MainWindowHarness h([](QSqlDatabase db) {
            SetParaValue(db, ParaNo::Channel, "2");
            // A local password is set on purpose, so the later check that frmLogin is absent shows
            // the local login was skipped and not merely unnecessary.
            ExecSQL(db, "Update _Login Set Password='secret'");
        });
        QVERIFY(App().ServerMode);
        QCOMPARE(h.window().windowTitle(), "Tulvex 6.7.6.5 企业版");
        int signIns = 0;
        h.window().setServerSignIn([&] { ++signIns; });
        h.window().RunStartTimer();
        QCOMPARE(signIns, 1);
        QVERIFY(!MainWindowHarness::topLevel("frmLogin"));   // the server sign-in replaces the local login
        // VersionScope restores the version text alone, so the mode flag in App() is reset by hand
        // for the tests that follow.
        App().ServerMode = false;
    }

    void navigationTree()
    {
        MainWindowHarness h([](QSqlDatabase db) {
            // The caption has spaces at both ends and IsShowNM is 1, so the node must read "1399
            // 附加": trimmed, with its number in front. UpperNM 1300 places it under "功能助手".
            ExecSQL(db, "Insert Into _MainMenu(CodeID,NM,UpperNM,Caption,ImageIndex,OrderID,IsShowNM) "
                        "Values (5,1399,1300,' 附加 ',7,1399,1)");
            // This row names itself as its parent (NM and UpperNM are both 77). It has to end up
            // as a top-level node, neither lost nor followed in a circle.
            ExecSQL(db, "Insert Into _MainMenu(CodeID,NM,UpperNM,Caption,ImageIndex,OrderID) Values (5,77,77,'自指',7,50)");
        });
        QTreeWidget* tree = h.find<QTreeWidget>("_TreeViewSMS");
        QStringList top;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            top << tree->topLevelItem(i)->text(0);
        QCOMPARE(top, QStringList({"企业自建服务器", "自指", "Tulvex " + App().VersionText}));
        QCOMPARE(h.window().GetTreeIndex(), 0);
        QTreeWidgetItem* wizards = h.node("功能助手");
        QCOMPARE(MainWindowHarness::childCaptions(wizards),
                 QStringList({"Excel-内容分配向导", "Excel-工资条处理向导", "Excel-自定义样式处理向导", "图片&文件分配向导",
                              "1399 附加"}));
        QVERIFY(wizards->isExpanded());
        QCOMPARE(dataOf(h.node("1399 附加")).UpperNM, 1300);
        QCOMPARE(h.window().schemeParentNode()->text(0), "消息方案");
        QCOMPARE(h.window().messagesNode()->text(0), "消息");
        QCOMPARE(h.find<QTabWidget>("PageControlLeft")->tabText(0), "主功能");
        QCOMPARE(h.find<QTabWidget>("PageControlLeft")->tabText(1), "个人微信号");
        QCOMPARE(h.find<QTabWidget>("PageControlLeft")->currentIndex(), 0);

        // Rows of windows that are not connected do nothing; connected ones get the caption of the table.
        QStringList opened;
        // Openers are keyed by the number of the menu row. 9000, 9001 and 1320 are connected,
        // while the row of "Excel-内容分配向导" is left without one.
        h.window().setOpener(9001, [&](const QString& c) { opened << "9001:" + c; });
        h.window().setOpener(1320, [&](const QString& c) { opened << "1320:" + c; });
        h.window().setOpener(9000, [&](const QString& c) { opened << "9000:" + c; });
        // Six activations follow but four entries are expected: the content wizard has no opener
        // and the server row has no sign-in yet, so both stay silent. The toolbar item B1 passes
        // an empty caption, whereas N1 passes the same one as the tree row.
        emit tree->itemDoubleClicked(h.node("历史发送记录"), 0);
        emit tree->itemDoubleClicked(h.node("Excel-工资条处理向导"), 0);
        emit tree->itemDoubleClicked(h.node("Excel-内容分配向导"), 0);
        emit tree->itemDoubleClicked(h.node("企业自建服务器"), 0);
        QVERIFY(h.trigger("B1"));
        QVERIFY(h.trigger("N1"));
        QCOMPARE(opened, QStringList({"9001:历史发送记录(本地)", "1320:Excel-工资条处理向导", "9000:", "9001:历史发送记录(本地)"}));
        QVERIFY(!h.trigger("NGuideExcel"));   // no wizard connected: the item is disabled
        QVERIFY(h.prompter.seen.isEmpty());

        // Row 10 without children asks before switching to the server once the sign-in is connected.
        int signIns = 0;
        test::RecordingComposer composer;
        h.window().setComposer(&composer);
        h.window().setServerSignIn([&] { ++signIns; });
        // Answers are used up in order: the first double click gets No and must leave signIns at
        // 0, the second gets Yes and raises it to 1. Both questions are recorded.
        h.prompter.script({PromptAnswer::No, PromptAnswer::Yes});
        emit tree->itemDoubleClicked(h.node("企业自建服务器"), 0);
        QCOMPARE(signIns, 0);
        emit tree->itemDoubleClicked(h.node("企业自建服务器"), 0);
        QCOMPARE(signIns, 1);
        QCOMPARE(h.prompter.texts(), QStringList({"是否切换到企业自建服务器模式?", "是否切换到企业自建服务器模式?"}));
        QVERIFY(composer.calls.contains("serverChannel"));
        // The composer is declared after the harness and so is destroyed first. Detaching it keeps
        // the window from holding a pointer to a dead object while it shuts down.
        h.window().setComposer(nullptr);
    }

    void menusAndButtons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("isButton");
        // Captions are compared as raw text, mnemonic markers included. A single & marks the
        // shortcut letter, as in "在线升级(&U)", and && stands for a literal ampersand, as in
        // "图片&&文件分配向导". The flag tells whether the name belongs to a QToolButton or a QAction,
        // which decides the type searched for.
        const struct {
            const char* name;
            const char* caption;
            bool button;
        } rows[] = {
            {"_FileSMS", "消息方案", true}, {"_ActionSMS", "消息", true}, {"_Addressbook", "本地通讯簿", true},
            {"B1", "本地通讯簿", false}, {"TBWXContactsLocal", "企业微信通讯录", true},
            {"NWXContactsLocal", "企业微信通讯录", false}, {"RzToolButton2", "功能助手", true},
            {"RzToolButton3", "祝福语", true}, {"_History", "历史记录(本地)", true}, {"N1", "历史发送记录(&L)...", false},
            {"RzToolButton1", "设置登录密码", true}, {"N17", "设置登录密码", false},
            {"RzToolButton10", "在线升级(&U)", true}, {"U1", "在线升级(&U)", false}, {"N4", "在线升级(&U)", false},
            {"RzToolButton12", "退出", true}, {"D2", "退出(&X)", false}, {"X1", "退出软件", false},
            {"M2", "最小化到任务栏(&M)", false}, {"NGuideFetion", "功能助手", false},
            {"N28", "清除图文图片链接缓存(&C)", false}, {"N10", "安装 SQLCE 动态库(dll)", false},
            {"N23", "连接管理...", false}, {"N13", "服务器配置管理器...", false}, {"H2", "联机帮助(&H)", false},
            {"MenuItem7", "联机帮助(&H)", false}, {"NWebSite", "官方网站(&K)", false}, {"NTrayWebSite", "官方网站", false},
            {"N6", "意见反馈", false}, {"_About", "关于(&A)...", false}, {"A1", "关于软件", false},
            {"N24", "撰写新消息", false}, {"_NewSMS", "新建文本消息", false}, {"_NewsSMS", "新建图文消息", false},
            {"_NImageSMS", "新建图片消息", false}, {"_OpenSMSItem", "打开消息", false}, {"_EditSMS", "编辑消息", false},
            {"_DeleteSMS", "删除消息", false}, {"_NewProject_SMS", "新建消息方案", true},
            {"_NewProject_SMSItem", "新建消息方案(&N)", false}, {"_DeleteProject_SMSItem", "删除消息方案(&D)", false},
            {"_OpenProject_SMS", "打开消息方案", true}, {"_DeleteProject", "删除方案或消息", true},
            {"NGuidePicture", "图片&&文件分配向导", false},
        };
        // The object name doubles as the row name, so a failure report says which widget is wrong.
        // Captions hold Chinese text and must be decoded as UTF-8; the names are plain ASCII.
        for (const auto& r : rows)
            QTest::newRow(r.name) << QString::fromLatin1(r.name) << QString::fromUtf8(r.caption) << r.button;
    }
    void menusAndButtons()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(bool, isButton);
        auto h = std::make_unique<MainWindowHarness>();
        if (isButton) {
            auto* b = h->find<QToolButton>(name);
            QVERIFY(b);
            QCOMPARE(b->text(), caption);
        } else {
            auto* a = h->find<QAction>(name);
            QVERIFY(a);
            QCOMPARE(a->text(), caption);
        }
    }

    void hiddenAndDisabledItems()
    {
        MainWindowHarness h;
        QVERIFY(!h.find<QAction>("N10")->isVisible());
        QVERIFY(!h.find<QAction>("mAdminItem")->isVisible());
        QVERIFY(!h.find<QAction>("_NewsSMS")->isVisible());
        QVERIFY(!h.find<QAction>("_NImageSMS")->isVisible());
        QVERIFY(!h.find<QAction>("_NewSMS")->isEnabled());   // no composer yet
        test::RecordingComposer composer;
        h.window().setComposer(&composer);
        QVERIFY(h.trigger("_NewSMS"));
        QVERIFY(h.trigger("_EditSMS"));
        QVERIFY(h.trigger("_DeleteSMS"));
        // The whole list is compared, so connecting the composer must not record a call of its own
        // here, and each trigger must reach it exactly once.
        QCOMPARE(composer.calls, QStringList({"new:0", "edit", "delete"}));
        h.window().setAdminMenuVisible(true);
        QVERIFY(h.find<QAction>("mAdminItem")->isVisible());
        h.window().setComposer(nullptr);
    }

    void login_data()
    {
        QTest::addColumn<bool>("withRow");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("asked");
        // A missing row and an empty password both mean that no login is asked for. The third
        // password contains a quote, which would break a statement built by joining strings.
        QTest::newRow("no row") << false << "" << false;
        QTest::newRow("empty password") << true << "" << false;
        QTest::newRow("plain password") << true << "abc'1" << true;
    }
    void login()
    {
        QFETCH(bool, withRow);
        QFETCH(QString, stored);
        QFETCH(bool, asked);
        MainWindowHarness h([&](QSqlDatabase db) {
            // Clears whatever row the harness database starts with; otherwise the "no row" case
            // would not be one. The password is then bound as a parameter so that its quote is
            // stored unchanged.
            ExecSQL(db, "Delete From _Login");
            if (withRow)
                ExecSQL(db, "Insert Into _Login(Password) Values (?)", {stored});
        });
        QSignalSpy ended(&h.window(), &ui::TfrmMain::programEndRequested);
        h.window().RunStartTimer();
        auto* dialog = MainWindowHarness::topLevel<QDialog>("frmLogin");
        // The start timer handler shows the dialog without blocking, so its presence can be
        // checked at once. The cases that do not ask are finished here.
        QCOMPARE(dialog != nullptr, asked);
        if (!asked)
            return;
        QCOMPARE(dialog->windowTitle(), "登录");
        QVERIFY(!(dialog->windowFlags() & Qt::WindowCloseButtonHint));
        MainWindowHarness::shot(dialog, "login");
        auto* edit = test::find<QLineEdit>(dialog, "_Password");
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QCOMPARE(edit->maxLength(), 254);

        // "abc" is the stored password cut off at its quote, so a comparison that stopped there
        // would wrongly let it in.
        edit->setText("abc");
        test::find<QPushButton>(dialog, "_OK")->click();
        QVERIFY(dialog->isVisible());
        QCOMPARE(h.prompter.seen.size(), 1);
        QCOMPARE(h.prompter.seen[0].text, "密码错误，请重新输入");
        QCOMPARE(h.prompter.seen[0].caption, "登录");
        QCOMPARE(h.prompter.seen[0].kind, PromptKind::Error);

        edit->setText(stored);
        QTest::keyClick(edit, Qt::Key_Return);   // Enter acts as "确认"
        QVERIFY(!dialog->isVisible());
        QCOMPARE(ended.size(), 0);
        // The password was seeded as plain text. A successful login must have replaced it with a
        // salted hash form, recognised by its prefix.
        QVERIFY(StoredLoginPassword(h.db()).startsWith("pbkdf2-sha256$"));

        // The next start: "取消" ends the program.
        h.window().RunStartTimer();
        // The second start shows the same dialog object again, which is why the pointer found
        // earlier is still used.
        QVERIFY(dialog->isVisible());
        QTest::keyClick(dialog, Qt::Key_Escape);   // Escape does not slip past the password
        QVERIFY(dialog->isVisible());
        test::find<QPushButton>(dialog, "_Cancel")->click();
        // The spy has counted since before the first start, so 1 means that neither the wrong
        // password, the successful login nor Escape asked the program to end.
        QCOMPARE(ended.size(), 1);
    }

    // Enter in a password edit acts once: one box for a wrong or mismatched password, not two.
    void enterActsOnce_data()
    {
        QTest::addColumn<QString>("dialogName");
        QTest::addColumn<QString>("opener");   // the menu item, or empty for the start timer
        QTest::addColumn<QString>("editName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("login, wrong password") << "frmLogin" << "" << "_Password" << "密码错误，请重新输入";
        QTest::newRow("set password, mismatch") << "frmPassword" << "N17" << "_ConfirmPassword"
                                                << "新密码与确认密码不一致,请重新设置.";
    }
    void enterActsOnce()
    {
        QFETCH(QString, dialogName);
        QFETCH(QString, opener);
        QFETCH(QString, editName);
        QFETCH(QString, expected);
        MainWindowHarness h([](QSqlDatabase db) {
            ExecSQL(db, "Delete From _Login");
            ExecSQL(db, "Insert Into _Login(Password) Values ('right')");
        });
        if (opener.isEmpty())
            h.window().RunStartTimer();
        else
            QVERIFY(h.trigger(opener));
        auto* dialog = MainWindowHarness::topLevel<QDialog>(dialogName);
        QVERIFY(dialog);
        // Key presses depend on focus, so wait until the window system has really shown the dialog
        // before setting it.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // Of the two dialogs just the password setting one has this edit; for the login the lookup
        // gives null and the block is skipped. "one" here against "wrong" below produces the
        // mismatch.
        if (auto* first = dialog->findChild<QLineEdit*>("_NewPassword")) {
            first->setFocus();
            QTest::keyClicks(first, "one");
            QTest::keyClick(first, Qt::Key_Return);   // moves on to the second edit, confirms nothing
            QCOMPARE(h.prompter.seen.size(), 0);
        }
        auto* edit = dialog->findChild<QLineEdit*>(editName);
        QVERIFY(edit && edit->isVisible() && edit->isEnabled());
        edit->setFocus();
        QTest::keyClicks(edit, "wrong");
        QTest::keyClick(edit, Qt::Key_Return);
        // Comparing the full list catches a double reaction: if Enter triggered both the edit and
        // a default button, the same text would appear twice.
        QCOMPARE(h.prompter.texts(), QStringList{expected});
        QVERIFY(dialog->isVisible());
        dialog->hide();
    }

    // Goes through the outcomes in turn on one dialog: mismatch, empty password declined, a valid
    // password, and finally an empty password confirmed. Recorded prompts pile up meanwhile, so
    // the checks look at the last one.
    void setPassword()
    {
        MainWindowHarness h;
        QVERIFY(h.trigger("N17"));
        auto* dialog = MainWindowHarness::topLevel<QDialog>("frmPassword");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), "登录密码设置");
        auto* first = test::find<QLineEdit>(dialog, "_NewPassword");
        auto* second = test::find<QLineEdit>(dialog, "_ConfirmPassword");
        first->setText("one");
        second->setText("two");
        MainWindowHarness::shot(dialog, "password");
        test::find<QPushButton>(dialog, "_OK")->click();
        QCOMPARE(h.prompter.seen.last().text, "新密码与确认密码不一致,请重新设置.");
        QCOMPARE(h.prompter.seen.last().kind, PromptKind::Warning);
        QVERIFY(dialog->isVisible());

        first->clear();
        second->clear();
        // Two empty edits match each other, so they pass the mismatch check and lead to a question
        // instead. No keeps the dialog open and changes nothing.
        h.prompter.script({PromptAnswer::No});
        test::find<QPushButton>(dialog, "_OK")->click();
        QCOMPARE(h.prompter.seen.last().text, "你的密码设置为空，登录将不需要输入密码，是否确定?");
        QVERIFY(dialog->isVisible());

        // A non-ASCII password checks that setting and verifying encode the text the same way.
        first->setText("新密码");
        second->setText("新密码");
        QTest::keyClick(second, Qt::Key_Return);
        QCOMPARE(h.prompter.seen.last().text, "完成本地登录密码设置,请确认.");
        QCOMPARE(h.prompter.seen.last().kind, PromptKind::Information);
        QVERIFY(!dialog->isVisible());
        QVERIFY(CheckLoginPassword(h.db(), "新密码"));

        QVERIFY(h.trigger("N17"));   // shown again: both edits cleared
        QVERIFY(first->text().isEmpty() && second->text().isEmpty());
        // Yes to the empty password removes the need to log in, even though a password was stored
        // a moment ago.
        h.prompter.script({PromptAnswer::Yes});
        test::find<QPushButton>(dialog, "_OK")->click();
        QVERIFY(!LoginRequired(h.db()));
    }

    void closeQuery_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("composerCalls");
        // Yes saves and closes, No closes without saving, and Cancel keeps the window open with
        // nothing saved.
        QTest::newRow("yes") << int(PromptAnswer::Yes) << true << "save";
        QTest::newRow("no") << int(PromptAnswer::No) << true << "";
        QTest::newRow("cancel") << int(PromptAnswer::Cancel) << false << "";
    }
    void closeQuery()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(QString, composerCalls);
        MainWindowHarness h;
        test::RecordingComposer composer;
        composer.editing = true;
        h.window().setComposer(&composer);
        // Drops whatever connecting the composer recorded, so that the list compared below holds
        // just what closing caused.
        composer.calls.clear();
        SmsConfig().IsContentModified = true;
        h.prompter.script({PromptAnswer(answer)});
        QCOMPARE(h.window().close(), closes);
        QCOMPARE(h.window().isVisible(), !closes);
        QCOMPARE(composer.calls.join(","), composerCalls);
        QCOMPARE(h.prompter.texts(), QStringList{"当前消息内容已修改，是否保存？"});
        // No discards the change and clears the flag. After Yes it is still set, because the
        // window hands the saving to the composer and this one merely records "save". After Cancel
        // the edit is still pending.
        QCOMPARE(SmsConfig().IsContentModified, answer != int(PromptAnswer::No));
        h.window().setComposer(nullptr);
        // The flag lives in the shared SmsConfig(); left set, it would make a later window ask
        // about saving when it closes.
        SmsConfig().IsContentModified = false;
    }

    void newsMarquee_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");
        QTest::newRow("one line") << QByteArray("欢迎使用 Tulvex\n") << "欢迎使用 Tulvex" << "";
        // The first line becomes the pane text and the rest its tooltip. In the tooltip <BR> turns
        // into a line break while the file's own line ends vanish, so "第二条" and "第三条" run
        // together.
        QTest::newRow("BR lines") << QByteArray("新版本发布\n第一条<BR>第二条\n第三条\n") << "新版本发布"
                                  << "第一条\n第二条第三条";
    }
    void newsMarquee()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        QFETCH(QString, hint);
        MainWindowHarness h;
        // The tips file has to exist before the timer handler runs, since the pane is checked
        // directly afterwards with no waiting.
        h.dir().writeFile("Tips.txt", content);
        h.window().RunNewsTimer();
        auto* pane = h.find<QLabel>("_Status_TBATips");
        QCOMPARE(pane->text(), text);
        QCOMPARE(pane->toolTip(), hint);
    }

    // Closing the program does not wait for the news fetch, however long the tips host is silent.
    void closingDoesNotWaitForTheTipsFetch()
    {
        test::SilentHost host("/Tips.asp");
        QElapsedTimer closing;
        QString tipsFile;
        {
            // The harness lives in this inner block so that the measured time covers its
            // destruction as well as close(). A destructor that waited for the request would show
            // up too.
            MainWindowHarness h;
            tipsFile = h.dir().filePath("Tips.txt");
            App().settings.set(QStringLiteral("tips/url"), QString("http://127.0.0.1:%1/").arg(host.port()));
            h.window().RunNewsTimer();
            // Closing before the request has gone out would prove nothing, so wait until the host
            // has seen it.
            QTRY_VERIFY_WITH_TIMEOUT(host.asked(), 3000);   // the request is out and unanswered
            closing.start();
            QVERIFY(h.window().close());
        }
        const qint64 took = closing.elapsed();
        QVERIFY2(took < 1000, qPrintable(QString::number(took)));
        QVERIFY(!QFile::exists(tipsFile));
    }

    // A timer that comes due while a prompt is open acts only once the prompt has closed.
    void timersWaitForOpenPrompts()
    {
        MainWindowHarness h([](QSqlDatabase db) {
            ExecSQL(db, "Delete From _Login");
            ExecSQL(db, "Insert Into _Login(Password) Values ('right')");
        });
        // The window has been shown: its start timer (1 s) will ask for the login password.
        ui::MessageBoxPrompter boxes(&h.window());
        bool boxSeen = false;
        bool loginDuringPrompt = true;
        // The start timer is due at about 1000 ms and this one at 1700 ms, so the login has had
        // some 700 ms to appear wrongly over the box. It has to be armed before inform(), which
        // does not return until the box is closed.
        QTimer::singleShot(1700, [&] {
            QMessageBox* box = MainWindowHarness::topLevel<QMessageBox>("PromptBox");
            boxSeen = box != nullptr;
            loginDuringPrompt = MainWindowHarness::topLevel("frmLogin") != nullptr;
            if (box)
                box->button(QMessageBox::Ok)->click();
        });
        boxes.inform(QStringLiteral("请确认."));
        QVERIFY(boxSeen);
        QVERIFY(!loginDuringPrompt);
        QVERIFY(!MainWindowHarness::topLevel("frmLogin"));   // nor inside the handler that asked
        // The held login needs the event loop to run again, which this waiting check provides.
        QTRY_VERIFY_WITH_TIMEOUT(MainWindowHarness::topLevel("frmLogin"), 2000);
        MainWindowHarness::topLevel("frmLogin")->hide();
    }

    // Work held back by a prompt runs in the order it came; work of a window closed meanwhile is dropped.
    void heldWorkKeepsOrder()
    {
        ui::MessageBoxPrompter boxes;
        QStringList acted;
        // Starts out non-empty so that the comparison with an empty list fails if the 300 ms
        // handler never ran.
        QStringList actedDuringPrompt{"not checked"};
        QObject window;
        auto closedWindow = std::make_unique<QObject>();
        // AfterPrompts wraps work so that it waits while a box is open. Both zero timers fire
        // inside the box's event loop, and the queued call is posted at 10 ms, so all three are
        // held by the time the box closes at 300 ms.
        QTimer::singleShot(0, &window, ui::AfterPrompts(&window, [&] { acted << "timer"; }));
        QTimer::singleShot(0, closedWindow.get(), ui::AfterPrompts(closedWindow.get(), [&] { acted << "closed"; }));
        QTimer::singleShot(10, &window, [&] {
            QMetaObject::invokeMethod(&window, ui::AfterPrompts(&window, [&] { acted << "queued"; }), Qt::QueuedConnection);
        });
        QTimer::singleShot(300, [&] {
            // Destroys the owner while its work is still held and the box still open; "closed"
            // must then never be added.
            closedWindow.reset();
            actedDuringPrompt = acted;
            if (QMessageBox* box = MainWindowHarness::topLevel<QMessageBox>("PromptBox"))
                box->button(QMessageBox::Ok)->click();
        });
        boxes.inform(QStringLiteral("请确认."));
        QCOMPARE(actedDuringPrompt, QStringList());
        QCOMPARE(acted, QStringList());
        QTRY_COMPARE(acted, QStringList({"timer", "queued"}));
        // Gives late or repeated work time to show itself: the list must still hold the same two
        // entries, each once.
        QTest::qWait(50);
        QCOMPARE(acted, QStringList({"timer", "queued"}));
    }

    void aboutBox()
    {
        MainWindowHarness h;
        QVERIFY(h.trigger("_About"));
        auto* about = MainWindowHarness::topLevel<QDialog>("frmAbout");
        QVERIFY(about);
        QVERIFY(about->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(test::find<QLabel>(about, "_Version")->text(),
                 "Version：" + App().VersionText + " Build " + App().BuildDate);
        // The build date in the interface's language ("2026/12/14"), not "14 Dec 2026".
        QVERIFY2(QRegularExpression("^\\d{4}/\\d{1,2}/\\d{1,2}$").match(App().BuildDate).hasMatch(),
                 qPrintable(App().BuildDate));
        MainWindowHarness::shot(about, "about");
        const QPoint before = about->pos();
        // Press and release lie 40 by 30 pixels apart, enough to count as a drag. The release must
        // then not be taken for the click that closes the box.
        QTest::mousePress(about, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseMove(about, QPoint(60, 50));
        QTest::mouseRelease(about, Qt::LeftButton, {}, QPoint(60, 50));
        QVERIFY(about->isVisible());   // a drag moves it
        QVERIFY(about->pos() != before);
        QTest::mouseClick(about, Qt::LeftButton, {}, QPoint(30, 30));
        QVERIFY(!about->isVisible());   // a click closes it
        QVERIFY(h.trigger("A1"));
        QVERIFY(about->isVisible());
        QTest::keyClick(about, Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!about->isVisible());
    }

    void ctrlWClosesActiveChild()
    {
        MainWindowHarness h;
        QMdiSubWindow* child = h.window().mdiArea()->addSubWindow(new QTextEdit);
        child->show();
        h.window().mdiArea()->setActiveSubWindow(child);
        // Becomes null when the child is deleted, so the wait below proves that Ctrl+W destroys it
        // and does not just hide it. The key goes to the inner editor, where the focus would be
        // while typing.
        QPointer<QMdiSubWindow> guard(child);
        QTest::keyClick(child->widget(), Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 2000);
        QMdiSubWindow* other = h.window().mdiArea()->addSubWindow(new QTextEdit);
        other->show();
        h.window().FreeMDIChild();
        // Accepts a child that is already gone from the list or one that is merely hidden.
        QVERIFY(h.window().mdiArea()->subWindowList().isEmpty() || !other->isVisible());
    }

    void commands()
    {
        MainWindowHarness h;
        ExecSQL(h.db(), "Insert Into wx_pic(CRC,URL) Values ('1','http://x')");
        // No must leave the cached row in place and Yes must delete it. The completion notice
        // appears after the second run alone, which makes three prompts in total.
        h.prompter.script({PromptAnswer::No, PromptAnswer::Yes});
        QVERIFY(h.trigger("N28"));
        QSqlQuery q = RunQuery(h.db(), "Select Count(*) From wx_pic");
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QVERIFY(h.trigger("N28"));
        q = RunQuery(h.db(), "Select Count(*) From wx_pic");
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QCOMPARE(h.prompter.texts(), QStringList({"清除图文图片链接缓存?", "清除图文图片链接缓存?", "清除完成，请确认."}));

        // No upgrade program configured: said plainly, nothing ends.
        h.prompter.clear();
        // The upgrade question is answered Yes, yet without a configured program the result must
        // be a warning naming the missing setting, and the end signal must not be sent.
        QSignalSpy ended(&h.window(), &ui::TfrmMain::programEndRequested);
        h.prompter.script({PromptAnswer::Yes});
        QVERIFY(h.trigger("U1"));
        QCOMPARE(h.prompter.seen.size(), 2);
        QCOMPARE(h.prompter.seen[0].text, "是否要执行在线升级?");
        QCOMPARE(h.prompter.seen[1].kind, PromptKind::Warning);
        QVERIFY(h.prompter.seen[1].text.contains("upgrade_program"));
        QCOMPARE(ended.size(), 0);

        // The picture wizard refuses without a WeCom channel.
        h.prompter.clear();
        h.window().OnMenuProcess(1340, "图片&文件分配向导");
        QCOMPARE(h.prompter.texts(), QStringList{"该功能暂不支持 [个人微信],请选择[企业微信]模式."});

        // Without a system tray the window is minimised, never hidden away.
        QVERIFY(h.trigger("M2"));
        // Whether a tray exists depends on the machine running the test, so the minimised state is
        // checked just where there is none. Restoring has to work either way.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            QVERIFY(h.window().isVisible());
            QVERIFY(h.window().isMinimized());
        }
        h.window().restoreFromTray();
        QVERIFY(h.window().isVisible() && !h.window().isMinimized());
    }

    void messageBoxPrompter_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("fatal");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("buttons");
        // One button for notices, two for questions and three for the save prompt. The fatal flag
        // changes the default caption to "错误" but keeps the error icon.
        QTest::newRow("information") << int(PromptKind::Information) << false << "提示" << int(QMessageBox::Information) << 1;
        QTest::newRow("warning") << int(PromptKind::Warning) << false << "提示" << int(QMessageBox::Warning) << 1;
        QTest::newRow("error") << int(PromptKind::Error) << false << "提示" << int(QMessageBox::Critical) << 1;
        QTest::newRow("fatal") << int(PromptKind::Error) << true << "错误" << int(QMessageBox::Critical) << 1;
        QTest::newRow("question") << int(PromptKind::Question) << false << "提示" << int(QMessageBox::Question) << 2;
        QTest::newRow("information question") << int(PromptKind::InformationQuestion) << false << "提示"
                                              << int(QMessageBox::Information) << 2;
        QTest::newRow("yes no cancel") << int(PromptKind::WarningYesNoCancel) << false << "提示" << int(QMessageBox::Warning) << 3;
    }
    void messageBoxPrompter()
    {
        QFETCH(int, kind);
        QFETCH(bool, fatal);
        QFETCH(QString, caption);
        QFETCH(int, icon);
        QFETCH(int, buttons);
        ui::MessageBoxPrompter prompter;
        QString seenCaption;
        // No row expects -1, so if the box is not found the comparisons fail instead of passing by
        // accident.
        int seenIcon = -1;
        int seenButtons = -1;
        // show() blocks in the box's own event loop, so the inspection is scheduled first and runs
        // inside it. It must end by clicking a button, Yes if there is one, or show() would not
        // return.
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seenCaption = box->windowTitle();
            seenIcon = box->icon();
            seenButtons = int(box->buttons().size());
            MainWindowHarness::shot(box, QString("prompt-%1").arg(kind));
            (box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->buttons().first())->click();
        });
        // The third value is left empty, so the caption seen is the prompter's own default.
        prompter.show({PromptKind(kind), "消息文本", {}, fatal});
        QCOMPARE(seenCaption, caption);
        QCOMPARE(seenIcon, icon);
        QCOMPARE(seenButtons, buttons);
    }

    void splash()
    {
        bool created = false;
        // The callback is the work the splash runs while it is up. Once it has run, the splash
        // must have hidden itself and the product title and kind in App() must be filled in.
        ui::TfrmLoginShow splash([&] { created = true; });
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        QCOMPARE(splash.size(), QSize(469, 309));
        MainWindowHarness::shot(&splash, "splash");
        QTRY_VERIFY_WITH_TIMEOUT(created, 3000);
        QVERIFY(!splash.isVisible());
        QCOMPARE(App().ProductTitle, "Tulvex");
        QCOMPARE(App().ProductKind, 1);
    }
};

// QTEST_MAIN supplies main() with a QApplication, which the widgets need. The moc output is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
