/*
 * Drives the company configuration window against a local simulator instead of the real service.
 * Each test gets a fresh data directory, database, simulator and set of global values from init(),
 * builds the window on the shared store, cache and prompter, and then fills fields and presses
 * buttons. Results are compared in up to four places: the widgets, the prompts that were recorded,
 * the local database and the global WeCom() values. Fetches run asynchronously, so tests that
 * press the token button with valid input wait for tokenFetchFinished before they look at
 * anything.
 */
#include "ScriptedPrompter.h"
#include "Screenshots.h"
#include "TempDataDir.h"
#include "AsPerson.h"
#include "Find.h"
#include "SimulatorFixture.h"

#include "common/AppContext.h"
#include "net/HttpTransport.h"
#include "store/Database.h"
#include "store/ParameterStore.h"
#include "store/NamedParameters.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "ui/wecom/WXConfig.h"
#include "wecom/Http.h"
#include "wecom/WeComValues.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace tulvex;
using tulvex::test::ScriptedPrompter;
using tulvex::test::TempDataDir;

class TestWXConfig : public QObject {
    Q_OBJECT
    std::unique_ptr<TempDataDir> dir;
    // Recreated for each test, so failure rules, expired tokens and the recorded calls of one test
    // don't reach the next.
    std::unique_ptr<test::SimulatorFixture> sim;
    // Stands in for the message boxes: answers are queued with script() before the click that
    // asks, and the texts shown are read back afterwards. It outlives the single test, which is
    // why init() clears it.
    ScriptedPrompter prompter;
    LocalParameterStore store;
    LocalApplicationCache cache;

    // Shows the window and waits for its delayed load.
    void openWindow(ui::TfrmWXConfig& w)
    {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The busy panel covers the window until the delayed load has run. Text set in the fields
        // before that point could be overwritten by the loaded values.
        QTRY_VERIFY(!test::find<QWidget>(&w, "PanelBusy")->isVisible());
    }

private slots:
    // The order matters: the simulator has to exist before its settings and base address can be
    // read, and WeCom() is reset before the address is set, since a later reset would wipe it.
    void init()
    {
        dir = std::make_unique<TempDataDir>();
        dir->openDatabase();
        wecomsim::SimulatorOptions opt;
        // These two applications are what a successful fetch lists. Tests rely on their order: row
        // 0 is 1000002 and row 1 is 1000003.
        opt.directory.agents = {{1000002, QStringLiteral("通知助手"), {}, {}}, {1000003, QStringLiteral("工资条助手"), {}, {}}};
        sim = std::make_unique<test::SimulatorFixture>(opt);
        App().settings = Settings::parse(sim->settingsIni());
        WeCom() = WeComValues();
        WeCom().ApiBaseUrl = sim->baseUrl();
        // The list holds only the simulator's address, so there is no other base address to choose
        // from.
        WeCom().ApiBaseList = {sim->baseUrl()};
        prompter.clear();
    }
    // Database connections are closed while the data directory still exists, and only then is the
    // directory object released. The globals go back to defaults because they outlive the test
    // object's members.
    void cleanup()
    {
        CloseConnectionsOfThisThread();
        sim.reset();
        dir.reset();
        App().settings = Settings();
        WeCom() = WeComValues();
    }

    // Each row passes the checks before the one it is after: "ww1" gets through both company id
    // checks, so the third row reaches the secret check. The second row is not empty but purely
    // numeric like an agent id, and gets its own warning.
    void inputChecksComeBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("corp");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("focus");
        QTest::newRow("empty id") << "" << "s" << "请填写企业ID(CorpID)." << "_corpid";
        QTest::newRow("agent id typed as company id") << "1000002" << "s" << "请填写正确的企业ID(CorpID)(注意不是AgentId)."
                                                      << "_corpid";
        QTest::newRow("empty secret") << "ww1" << "" << "请填写管理组凭证密钥(Secret)." << "_corpsecret";
    }
    void inputChecksComeBeforeAnyRequest()
    {
        QFETCH(QString, corp);
        QFETCH(QString, secret);
        QFETCH(QString, warning);
        QFETCH(QString, focus);
        ui::TfrmWXConfig w(store, cache, prompter, false);
        openWindow(w);
        test::find<QLineEdit>(&w, "_corpid")->setText(corp);
        test::find<QLineEdit>(&w, "_corpsecret")->setText(secret);
        QTest::mouseClick(test::find<QPushButton>(&w, "_GetAccessToken"), Qt::LeftButton);
        // Comparing the whole list proves that the warning was the only prompt, so the question
        // that normally precedes a fetch was not asked.
        QCOMPARE(prompter.texts(), QStringList{warning});
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
        // The simulator records the requests it receives; an empty record shows that the click
        // ended at the input check.
        QVERIFY(sim->calls().isEmpty());
    }

    void fetchFillsTheWindowAndTheStore()
    {
        ui::TfrmWXConfig w(store, cache, prompter, false);
        openWindow(w);
        QCOMPARE(w.windowTitle(), QStringLiteral("企业微信配置(本地)"));
        QCOMPARE(test::find<QLineEdit>(&w, "_corpsecret")->echoMode(), QLineEdit::Password);
        QCOMPARE(test::find<QLabel>(&w, "panel_expires")->text(), QStringLiteral(" 就绪"));
        test::find<QLineEdit>(&w, "_corpid")->setText(sim->options().corpId);
        test::find<QLineEdit>(&w, "_corpsecret")->setText(sim->options().secret);
        test::find<QLineEdit>(&w, "_agentid")->setText("1000002");
        // One answer covers the question before the fetch. The closing information box has no
        // scripted answer.
        prompter.script({PromptAnswer::Yes});
        // The spy is attached before the click so that the signal can't be missed. Its first
        // argument tells success from failure.
        QSignalSpy done(&w, &ui::TfrmWXConfig::tokenFetchFinished);
        QTest::mouseClick(test::find<QPushButton>(&w, "_GetAccessToken"), Qt::LeftButton);
        QVERIFY(done.wait(10000));
        QCOMPARE(done.first().first().toBool(), true);
        QCOMPARE(prompter.texts(), QStringList({"是否要获取企业微信凭证授权(AccessToken)？", "成功获取[企业微信]凭证授权，请确认"}));
        QCOMPARE(prompter.seen.last().kind, PromptKind::Information);
        QCOMPARE(test::find<QLineEdit>(&w, "_agentid")->text(), QStringLiteral("1000002"));
        QCOMPARE(test::find<QLineEdit>(&w, "_agentname")->text(), QStringLiteral("通知助手"));
        QVERIFY(!test::find<QLineEdit>(&w, "_access_token")->text().isEmpty());
        QVERIFY(test::find<QLabel>(&w, "panel_expires")->text().startsWith(" 凭证获取时间:"));
        QCOMPARE(test::find<QPushButton>(&w, "_GetAccessToken")->text(), QStringLiteral("获取企业微信凭证授权(AccessToken)"));
        QVERIFY(test::find<QPushButton>(&w, "_GetAccessToken")->isEnabled());
        QCOMPARE(GetParaValue(LocalDb(), ParaNo::AgentId), QStringLiteral("1000002"));
        // The token must be the same in the database and in memory, as requests use the global
        // value while a later start depends on the stored one.
        QCOMPARE(GetParaValue(LocalDb(), ParaNo::AccessToken), WeCom().AccessToken);

        // the application list marks the company's current application
        auto* apps = test::find<QTreeWidget>(&w, "_RzListView");
        QCOMPARE(apps->topLevelItemCount(), 2);
        QCOMPARE(apps->currentItem()->text(0), QStringLiteral("默认"));
        QCOMPARE(apps->currentItem()->text(2), QStringLiteral("1000002.通知助手"));
        test::SaveScreenshot(&w, "wxconfig-after-fetch");

        // choosing the other row fills the fields without a request
        const int calls = int(sim->calls().size());
        apps->setCurrentItem(apps->topLevelItem(1));
        QCOMPARE(test::find<QLineEdit>(&w, "_agentid")->text(), QStringLiteral("1000003"));
        // Both applications came from one fetch made with one secret, so row 1 carries the same
        // secret as row 0.
        QCOMPARE(test::find<QLineEdit>(&w, "_corpsecret")->text(), sim->options().secret);
        QCOMPARE(int(sim->calls().size()), calls);

        // deleting asks, removes the row and selects the one before it
        prompter.clear();
        prompter.script({PromptAnswer::Yes});
        QTest::mouseClick(test::find<QPushButton>(&w, "_DelAgent"), Qt::LeftButton);
        QVERIFY(prompter.texts().first().startsWith("是否要删除选中的项?\r\n\r\n企业ID: " + sim->options().corpId));
        QCOMPARE(apps->topLevelItemCount(), 1);
        // The row has to leave the table as well as the tree: both go from 2 to 1.
        QCOMPARE(test::Scalar(LocalDb(), "select count(*) from wx_agentlist").toInt(), 1);
        // Row 1 was current when it was deleted, so the selection falls back to row 0.
        QCOMPARE(apps->currentItem()->text(2), QStringLiteral("1000002.通知助手"));

        // the company changed while the window was open: the member question follows
        prompter.clear();
        prompter.script({PromptAnswer::No});
        QList<bool> reloads;
        // The answer arrives through the callback. Comparing with a list of one false checks both
        // the value and that it was called exactly once.
        w.askMemberReload([&](bool reload) { reloads << reload; });
        QCOMPARE(prompter.texts(), QStringList{"企业微信配置变更，是否重新获取成员列表?"});
        QCOMPARE(reloads, QList<bool>{false});
    }

    // The token came but the application list did not: the token is stored,
    // and a warning (not the success box) says the list failed and why.
    void applicationListErrorIsAWarning()
    {
        // The rule matches only the agent/list path, so the token request before it still succeeds
        // and the fetch fails halfway.
        sim->addFailRule(wecomsim::FailRule::parse("errcode=48002,errmsg=api forbidden,path=agent/list"));
        ui::TfrmWXConfig w(store, cache, prompter, false);
        openWindow(w);
        QTest::keyClicks(test::find<QLineEdit>(&w, "_corpid"), sim->options().corpId);
        QTest::keyClicks(test::find<QLineEdit>(&w, "_corpsecret"), sim->options().secret);
        prompter.script({PromptAnswer::Yes});
        QSignalSpy done(&w, &ui::TfrmWXConfig::tokenFetchFinished);
        auto* fetch = test::find<QPushButton>(&w, "_GetAccessToken");
        QVERIFY(fetch->isVisible() && fetch->isEnabled());
        QTest::mouseClick(fetch, Qt::LeftButton);
        QVERIFY(done.wait(10000));
        // Two prompts: the question before the fetch and the warning after it. A success box as
        // well would make three.
        QCOMPARE(prompter.seen.size(), 2);
        QCOMPARE(prompter.seen.last().kind, PromptKind::Warning);
        QCOMPARE(prompter.seen.last().text,
                 QStringLiteral("已获取并保存[企业微信]凭证授权(AccessToken)，但无法获取应用列表.\r\n")
                     + WxErrorText(QStringLiteral("48002"), QStringLiteral("api forbidden")));
        QVERIFY(!WeCom().AccessToken.isEmpty());
        QCOMPARE(GetParaValue(LocalDb(), ParaNo::AccessToken), WeCom().AccessToken);
        QCOMPARE(test::find<QLineEdit>(&w, "_access_token")->text(), WeCom().AccessToken);
        QVERIFY(test::find<QLabel>(&w, "panel_expires")->text().startsWith(" 凭证获取时间:"));
        test::SaveScreenshot(&w, "wxconfig-application-list-failed");
    }

    void failedFetchShowsTheReason()
    {
        // The last argument is true only in this test, and it adds "(服务器)" to the window title.
        ui::TfrmWXConfig w(store, cache, prompter, true);
        openWindow(w);
        QCOMPARE(w.windowTitle(), QStringLiteral("企业微信配置(本地)(服务器)"));
        test::find<QLineEdit>(&w, "_corpid")->setText(sim->options().corpId);
        // A secret that is not empty passes the window's own check, so the refusal has to come
        // from the simulator.
        test::find<QLineEdit>(&w, "_corpsecret")->setText("wrong-secret");
        prompter.script({PromptAnswer::Yes});
        QSignalSpy done(&w, &ui::TfrmWXConfig::tokenFetchFinished);
        QTest::mouseClick(test::find<QPushButton>(&w, "_GetAccessToken"), Qt::LeftButton);
        QVERIFY(done.wait(10000));
        QCOMPARE(done.first().first().toBool(), false);
        QVERIFY2(prompter.texts().last().startsWith("企业微信授权获取失败.\r\n不合法的Secret参数"),
                 qPrintable(prompter.texts().last()));
        QCOMPARE(test::find<QLabel>(&w, "panel_expires")->text(), QStringLiteral(" 获取失败"));
        QCOMPARE(test::find<QLineEdit>(&w, "_agentname")->text(), QString());
        // A refused fetch must leave the store as it was, here without an agent id.
        QCOMPARE(GetParaValue(LocalDb(), ParaNo::AgentId), QString());
        test::SaveScreenshot(&w, "wxconfig-failed");
    }

    void savedValuesShowAfterTheDelayedLoad()
    {
        WeCom().CorpId = "wwsaved";
        WeCom().AgentId = "7";
        WeCom().AccessToken = "tok";
        WeCom().TokenFetchTime = "2026-12-01 08:00:00";
        WeCom().TokenExpiresIn = "7200";
        // The global values hold only the id 7. The name shown in the window comes from this row,
        // found by company and agent id.
        ExecSQL(LocalDb(), "insert into wx_agentlist(corpid,agentid,name,corpsecret,access_token) values "
                           "('wwsaved',7,'七号应用','sec','tok')");
        ui::TfrmWXConfig w(store, cache, prompter, false);
        // openWindow() is not used because it waits until the load is over, and this test needs to
        // see the fields while they are still empty.
        w.show();
        QVERIFY(test::find<QWidget>(&w, "PanelBusy")->isVisible());
        QCOMPARE(test::find<QLineEdit>(&w, "_corpid")->text(), QString());   // not before the delay
        QTRY_COMPARE(test::find<QLineEdit>(&w, "_corpid")->text(), QStringLiteral("wwsaved"));
        QCOMPARE(test::find<QLineEdit>(&w, "_agentname")->text(), QStringLiteral("七号应用"));
        QCOMPARE(test::find<QLabel>(&w, "panel_expires")->text(),
                 QStringLiteral(" 凭证获取时间:2026-12-01 08:00:00    凭证有效时间(秒):7200"));
        // the customer-contact page is never shown
        QVERIFY(!test::find<QListWidget>(&w, "_ListViewCustomer")->isVisible());
        QVERIFY(!test::find<QCheckBox>(&w, "_CustomerContact")->isVisible());
        test::SaveScreenshot(&w, "wxconfig-saved-values");
    }

    void customerContactLists()
    {
        ReplaceFollowUsers(LocalDb(), "ww1", {"zhangsan", "lisi", "wangwu"});
        WeCom().CorpId = "ww1";
        ChooseFollowUsers(LocalDb(), "ww1", {"lisi"});
        // "lisi" is already chosen at this point; choosing it again must not produce a second
        // entry.
        ChooseFollowUsers(LocalDb(), "ww1", {"lisi", "wangwu"});
        QCOMPARE(ChosenFollowUsers(LocalDb(), "ww1"), QStringList({"lisi", "wangwu"}));
        UnchooseFollowUsers(LocalDb(), "ww1", {"lisi"});
        QCOMPARE(ChosenFollowUsers(LocalDb(), "ww1"), QStringList({"wangwu"}));
        ChooseAllFollowUsers(LocalDb(), "ww1");
        // The result follows the order of the follow users, not the order of choosing: "wangwu"
        // was chosen earlier but still comes last.
        QCOMPARE(ChosenFollowUsers(LocalDb(), "ww1"), QStringList({"zhangsan", "lisi", "wangwu"}));
        UnchooseAllFollowUsers(LocalDb(), "ww1");
        QVERIFY(ChosenFollowUsers(LocalDb(), "ww1").isEmpty());

        const QStringList items = {"ZhangSan", "lisi", "zhangfei"};
        // The search starts after the given index and ignores case: -1 starts at item 0 and finds
        // "ZhangSan", while 0 skips "lisi" and finds "zhangfei" at 2. No match gives -1.
        QCOMPARE(FindNextItem(items, "zhang", -1), 0);
        QCOMPARE(FindNextItem(items, "zhang", 0), 2);
        QCOMPARE(FindNextItem(items, "zhang", 2), 0);   // wraps to the top
        QCOMPARE(FindNextItem(items, "nobody", 0), -1);

        // the window's lists follow the tables and the switch stores 93
        ui::TfrmWXConfig w(store, cache, prompter, false);
        openWindow(w);
        QCOMPARE(test::find<QListWidget>(&w, "_ListViewCustomer")->count(), 3);
        test::find<QCheckBox>(&w, "_CustomerContact")->setChecked(true);
        QCOMPARE(GetParaValue(LocalDb(), ParaNo::CustomerContactOn), QStringLiteral("1"));
        // Item 1 is "lisi". The earlier steps left nobody chosen, so the list afterwards holds
        // exactly the ticked user.
        test::find<QListWidget>(&w, "_ListViewCustomer")->item(1)->setCheckState(Qt::Checked);
        QTest::mouseClick(test::find<QPushButton>(&w, "_AddOne"), Qt::LeftButton);
        QCOMPARE(ChosenFollowUsers(LocalDb(), "ww1"), QStringList({"lisi"}));
        QCOMPARE(test::find<QListWidget>(&w, "_ListViewCustomerUsed")->count(), 1);
    }
    // The customer-contact page: switching the feature on, fetching the follow
    // users, choosing some for the external customers; a failed refetch keeps
    // the follow users already there.
    void customerContactPage()
    {
        WeCom().CorpId = sim->options().corpId;
        // The token is taken straight from the simulator, so the page can be used without going
        // through the token fetch first.
        WeCom().AccessToken = sim->issueToken();
        ui::TfrmWXConfig w(store, cache, prompter, false);
        openWindow(w);
        auto* tabs = test::find<QTabWidget>(&w, "_PageControl");
        QCOMPARE(tabs->tabText(1), QStringLiteral("客户联系配置"));
        tabs->setCurrentIndex(1);
        auto* on = test::find<QCheckBox>(&w, "_CustomerContact");
        QVERIFY(!on->isChecked());
        CLICK_AS_PERSON(on);
        QCOMPARE(store.get(93), QStringLiteral("1"));
        CLICK_AS_PERSON(test::find<QPushButton>(&w, "_Refetch"));
        auto* offered = test::find<QListWidget>(&w, "_ListViewCustomer");
        // The expected users are worked out from the simulator's own directory: only members
        // flagged for customer contact count. The index used below must name the same user in both
        // lists, so the order has to match too.
        QStringList expected;
        for (const auto& m : sim->options().directory.members)
            if (m.customerContact)
                expected << m.userid;
        QCOMPARE(offered->count(), expected.size());
        offered->item(1)->setCheckState(Qt::Checked);
        CLICK_AS_PERSON(test::find<QPushButton>(&w, "_AddOne"));
        QCOMPARE(ChosenFollowUsers(LocalDb(), WeCom().CorpId), QStringList{expected.at(1)});
        test::SaveScreenshot(&w, QStringLiteral("wxconfig-customer-contact"));

        // From here on the simulator refuses the token the window still holds, which makes the
        // second refetch fail.
        sim->expireTokens();
        CLICK_AS_PERSON(test::find<QPushButton>(&w, "_Refetch"));
        QVERIFY(prompter.texts().last().startsWith("启用客户联系功能，但无法获取此功能相关数据."));
        QCOMPARE(offered->count(), expected.size());
        // The prompter is not cleared during this test, so a single entry also shows that
        // switching on, the first fetch and the choosing went through without a prompt.
        QVERIFY(prompter.seen.size() == 1);
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// moc code has to be included after it.
QTEST_MAIN(TestWXConfig)
#include "tst_ui_wxconfig.moc"
