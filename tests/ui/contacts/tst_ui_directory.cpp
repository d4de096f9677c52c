// The WeCom directory windows against the WeCom simulator: the offline one
// (local database) from its tool button, the server one (the stand-in company
// server) from its navigation row; the sync, the department tree, the filters
// and the pages.
#include "UiHarness.h"

#include "../server/ServerWindowSteps.h"

#include "SimulatorFixture.h"
#include "SimulatorValues.h"

#include "common/AppContext.h"
#include "contacts/DirectorySync.h"
#include "store/Database.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "ui/contacts/WXContacts.h"
#include "wecom/WeComValues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace tulvex;
using tulvex::test::MainWindowHarness;
using tulvex::test::Scalar;
using namespace tulvex::wecomsim;

// All tests share one simulator, created once and reset before each of them, while windows and
// harness are built anew in every test.
class TestDirectoryWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<test::SimulatorFixture> sim;

    // The window pointer stays null when the button could not be clicked or no window came up, so
    // a test should check it before calling any of the helpers, which all search inside that
    // window.
    struct Fixture {
        MainWindowHarness h;
        ui::TfrmWXContactsLocal* w = nullptr;
        Fixture()
        {
            ui::InstallWXContactsLocal(h.window(), h.prompter);
            // the composer shows the directory's menu item and tool button in the WeCom channel
            for (const char* n : {"NWXContactsLocal", "TBWXContactsLocalItem"})
                h.window().findChild<QAction*>(QLatin1String(n))->setVisible(true);
            // The main window is shown first because the directory is opened by a real click on
            // its tool button.
            h.window().show();
            if (!test::ClickAsPerson(h.find<QToolButton>(QStringLiteral("TBWXContactsLocal")), __FILE__, __LINE__))
                return;
            w = MainWindowHarness::topLevel<ui::TfrmWXContactsLocal>(QStringLiteral("TfrmWXContactsLocal"));
        }
        template <typename T>
        T* find(const char* name, std::source_location where = std::source_location::current()) const
        {
            return test::find<T>(w, QLatin1String(name), where);
        }
        QString status() const { return find<QLabel>("_StatusBar")->text(); }
        // Counts the rows of the current page, at most 100, and not the total given in the status
        // line.
        int rows() const { return find<QTreeWidget>("_ListView")->topLevelItemCount(); }
    };

private slots:
    void initTestCase()
    {
        SimulatorOptions opt;
        // The 150 members are chosen to exceed one page of 100, so the tests see a full page and a
        // second one with 50.
        opt.directory = Directory::generate(150, 7);
        sim = std::make_unique<test::SimulatorFixture>(opt);
    }
    void cleanupTestCase() { sim.reset(); }
    void init()
    {
        // The token is issued after the reset, so it belongs to the simulator state that this test
        // will use. It goes into the global WeCom values that the windows read.
        sim->reset();
        WeCom() = test::ValuesFor(*sim, sim->issueToken());
    }

    void syncThenBrowse()
    {
        Fixture f;
        QVERIFY(f.w);
        QCOMPARE(f.rows(), 0);
        f.h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(f.find<QToolButton>("_Execute"));
        // The sync makes many requests to the simulator, hence the long limit. The wait keeps the
        // event loop running, which the replies need.
        QTRY_VERIFY_WITH_TIMEOUT(f.h.prompter.texts().contains("完成执行同步，请确认"), 15000);
        QCOMPARE(f.h.prompter.texts().first(), QStringLiteral("是否要执行同步?"));
        auto* tree = f.find<QTreeWidget>("_TreeView");
        QCOMPARE(tree->topLevelItemCount(), 1);   // department 1 is the root of the others
        QCOMPARE(f.status(), QStringLiteral(" 第 1 页 共 2 页  [总记录数: 150]"));
        QCOMPARE(f.rows(), 100);
        MainWindowHarness::shot(f.w, QStringLiteral("directory_local"));
        CLICK_AS_PERSON(f.find<QPushButton>("RzToolButton2"));
        QCOMPARE(f.rows(), 50);
        CLICK_AS_PERSON(f.find<QPushButton>("RzToolButton2"));   // on the last page: stays
        QCOMPARE(f.status(), QStringLiteral(" 第 2 页 共 2 页  [总记录数: 150]"));

        // searching the status by the text the list shows
        auto* fields = f.find<QComboBox>("_fields");
        // Picks the search field by its column name, held as item data, so the test does not
        // depend on the label.
        fields->setCurrentIndex(fields->findData("status"));
        TYPE_AS_PERSON(f.find<QLineEdit>("_Keyword"), "未激活");
        CLICK_AS_PERSON(f.find<QPushButton>("_search"));
        // The list shows 未激活 where the table holds 4, so the search has to turn the text into the
        // stored code. The expected count is taken straight from the table.
        const int inactive = Scalar(LocalDb(), "select count(*) from wx_userlist where status=4").toInt();
        // Without at least one such member, the count and the loop below would prove nothing.
        QVERIFY(inactive > 0);
        QCOMPARE(f.rows(), inactive);
        for (int i = 0; i < f.rows(); ++i)
            QCOMPARE(f.find<QTreeWidget>("_ListView")->topLevelItem(i)->text(9), QStringLiteral("未激活"));

        // no department checked: a warning, the list stays
        f.find<QLineEdit>("_Keyword")->clear();
        // One click on this box leaves every department unchecked, which is the state the warning
        // is about.
        CLICK_AS_PERSON(f.find<QCheckBox>("chkItemCheck"));
        f.h.prompter.clear();
        CLICK_AS_PERSON(f.find<QPushButton>("_search"));
        QCOMPARE(f.h.prompter.texts(), QStringList{"请勾选组织架构."});
    }

    // A failed member reply: the warning, no completion message, the stored
    // directory unchanged.
    void failedSyncKeepsTheDirectory()
    {
        const QString corp = sim->options().corpId;
        Fixture f;
        // A small directory from an earlier time, one department with one member, which the failed
        // sync below must leave as it is.
        ExecSQL(LocalDb(), "insert into wx_department(corpid,id,name,parentid) values (?,1,'旧部门',0)", {corp});
        ExecSQL(LocalDb(), "insert into wx_userlist(corpid,userid,name,department) values (?,'old','旧成员','[1]')", {corp});
        // The failure comes after some member requests have been answered. A sync that wrote
        // members as they arrived would already have changed the table by then.
        sim->addFailRule(FailRule::parse("errcode=60011,path=/cgi-bin/user/list,skip=3,times=1"));
        f.h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(f.find<QToolButton>("_Execute"));
        // Exactly two prompts: the question whether to sync and the warning. A completion message
        // would make it three.
        QTRY_VERIFY_WITH_TIMEOUT(f.h.prompter.seen.size() == 2, 15000);
        QCOMPARE(f.h.prompter.seen.last().kind, PromptKind::Warning);
        // Only the fixed beginning is compared, as what follows the code is detail of the
        // particular failure.
        QVERIFY(f.h.prompter.texts().last().startsWith("无权限访问或微信授权失效，请检查企业微信配置或网络.\r\n1001."));
        QVERIFY(!f.find<QLabel>("_ProcessPanel")->isVisible());
        QCOMPARE(Scalar(LocalDb(), "select group_concat(userid) from wx_userlist where corpid=?", {corp}).toString(),
                 QStringLiteral("old"));
    }

    // The server directory: opened from its navigation row, synced into the
    // server's tables, showing this company's departments and members only
    // (another company's rows on the same server stay out), without the alias
    // column; paging, a prefix search and a department filter over server SQL.
    void serverDirectory()
    {
        test::PeerFixture peer(test::AdminPassword);
        const QString corp = sim->options().corpId;
        // The calls below name no server and go to the current one, so it has to be set first.
        server::SetCurrentServer(QStringLiteral("127.0.0.1"), peer.port());
        // The company id, its secret and the token are stored on the server before the window is
        // built. The check of CorpId further down shows that signing in brings them back.
        server::RemoteSetParameter(81, corp);
        server::RemoteSetParameter(82, sim->options().secret);
        server::RemoteSetParameter(83, WeCom().AccessToken);
        // Rows of a second company in the same tables. They use department id 1 and a mobile
        // number as well, so a query that forgot the company filter would show them.
        server::RemoteExec(QStringLiteral("insert into wx_department(corpid,id,name,parentid) select 'othercorp',1,'别家总部',0;"
                                          "insert into wx_userlist(corpid,userid,name,department,mobile) "
                                          "select 'othercorp','x1','别家成员','[1]','13900000000'"));
        test::SignedInWindow h(peer, test::ServerMode);
        QVERIFY(App().ServerMode);
        QVERIFY(h.session);
        QCOMPARE(WeCom().CorpId, corp);
        ui::TfrmWXContacts* w = h.open(QStringLiteral("微信通讯录"), &ui::ServerSession::serverDirectory);
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->objectName(), QStringLiteral("TfrmWXContacts"));
        QCOMPARE(w->windowTitle(), QStringLiteral("微信通讯录(服务器)"));
        // Returns a plain QWidget, so each use casts it. A widget of another type than expected
        // gives null there.
        auto find = [&](const char* name) { return test::find<QWidget>(w, QLatin1String(name)); };
        auto* list = qobject_cast<QTreeWidget*>(find("_ListView"));
        auto* tree = qobject_cast<QTreeWidget*>(find("_TreeView"));
        auto* status = qobject_cast<QLabel*>(find("_StatusBar"));
        QCOMPARE(list->topLevelItemCount(), 0);
        QCOMPARE(tree->topLevelItemCount(), 0);   // the other company's department is not shown
        QStringList headers;
        for (int c = 0; c < list->columnCount(); ++c)
            headers << list->headerItem()->text(c);
        QCOMPARE(headers, (QStringList{"姓名", "性别", "帐号", "职位", "手机号", "邮箱", "微信号", "所属部门", "激活状态",
                                       "微信插件状态"}));

        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(qobject_cast<QToolButton*>(find("_Execute")));
        QTRY_VERIFY_WITH_TIMEOUT(h.prompter.texts().contains("完成执行同步，请确认"), 15000);
        // Counts on the server itself, for this company and without rows marked as deleted, so the
        // total does not depend on what the window shows.
        QCOMPARE(test::scalar(QStringLiteral("select count(*) from wx_userlist where isdel=0 and corpid='%1'").arg(corp)),
                 qint64(150));
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(status->text(), QStringLiteral(" 第 1 页 共 2 页  [总记录数: 150]"));
        QCOMPARE(list->topLevelItemCount(), 100);
        MainWindowHarness::shot(w, QStringLiteral("directory_server"));
        CLICK_AS_PERSON(qobject_cast<QPushButton*>(find("RzToolButton2")));
        QCOMPARE(list->topLevelItemCount(), 50);
        QCOMPARE(status->text(), QStringLiteral(" 第 2 页 共 2 页  [总记录数: 150]"));

        // the beginning of a mobile number; the other company's member has one too
        const QString mobile = list->topLevelItem(0)->text(4);
        QVERIFY(mobile.size() > 4);
        auto* fields = qobject_cast<QComboBox*>(find("_fields"));
        // -1 means the field is not offered: without the alias column there is no search by alias
        // either.
        QCOMPARE(fields->findData("alias"), -1);
        fields->setCurrentIndex(fields->findData("mobile"));
        // One digit is left off, so an exact comparison would find nothing and only a match on the
        // beginning can succeed. For an eleven digit number the ten digits typed can match up to
        // ten members.
        TYPE_AS_PERSON(qobject_cast<QLineEdit*>(find("_Keyword")), mobile.left(mobile.size() - 1));
        CLICK_AS_PERSON(qobject_cast<QPushButton*>(find("_search")));
        QVERIFY(list->topLevelItemCount() >= 1);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            QVERIFY(list->topLevelItem(i)->text(4).startsWith(mobile.left(mobile.size() - 1)));

        // one department unchecked (clicked, then Space): members sitting only
        // there leave the list, members of several departments stay
        qobject_cast<QLineEdit*>(find("_Keyword"))->clear();
        QTreeWidgetItem* root = tree->topLevelItem(0);
        QVERIFY(root->childCount() > 0);
        QTreeWidgetItem* leaf = root->child(0);
        // The click below needs the item's rectangle inside the visible part of the tree, so the
        // item is scrolled into view first.
        tree->scrollToItem(leaf);
        // The click on the middle of the row only makes it current. It is the Space key that
        // changes the check mark.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(leaf).center());
        QTest::keyClick(tree, Qt::Key_Space);
        QCOMPARE(leaf->checkState(0), Qt::Unchecked);
        CLICK_AS_PERSON(qobject_cast<QPushButton*>(find("_search")));
        // The department column holds a list as text. A member of department 3 alone has [3] and
        // is left out by the query, while one with [1,3] has a different text and is still
        // counted.
        const QString leafId = QStringLiteral("[%1]").arg(leaf->data(0, Qt::UserRole + 1).toLongLong());
        const qint64 expected = test::scalar(
            QStringLiteral("select count(*) from wx_userlist where isdel=0 and corpid='%1' and department<>'%2'").arg(corp, leafId));
        // The count must lie strictly between the two ends: 150 would mean the filter removed
        // nobody, 0 that nobody was left.
        QVERIFY(expected > 0 && expected < 150);
        // Adding 99 before dividing rounds the page count up: 100 members give 1 page, 101 give 2.
        QCOMPARE(status->text(), QStringLiteral(" 第 1 页 共 %1 页  [总记录数: %2]").arg((expected + 99) / 100).arg(expected));
        w->close();
    }
};

QTEST_MAIN(TestDirectoryWindow)
#include "tst_ui_directory.moc"
