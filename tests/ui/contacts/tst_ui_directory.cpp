// The offline WeCom directory window against the WeCom simulator: the sync
// from its tool button, the department tree, the filters and the pages.
#include "UiHarness.h"

#include "SimulatorFixture.h"
#include "SimulatorValues.h"

#include "contacts/DirectorySync.h"
#include "store/Database.h"
#include "store/Sql.h"
#include "ui/contacts/WXContactsLocal.h"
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

class TestDirectoryWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<test::SimulatorFixture> sim;

    struct Fixture {
        MainWindowHarness h;
        ui::TfrmWXContactsLocal* w = nullptr;
        Fixture()
        {
            ui::InstallWXContactsLocal(h.window(), h.prompter);
            // the composer shows the directory's menu item and tool button in the WeCom channel
            for (const char* n : {"NWXContactsLocal", "TBWXContactsLocalItem"})
                h.window().findChild<QAction*>(QLatin1String(n))->setVisible(true);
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
        int rows() const { return find<QTreeWidget>("_ListView")->topLevelItemCount(); }
    };

private slots:
    void initTestCase()
    {
        SimulatorOptions opt;
        opt.directory = Directory::generate(150, 7);
        sim = std::make_unique<test::SimulatorFixture>(opt);
    }
    void cleanupTestCase() { sim.reset(); }
    void init()
    {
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
        fields->setCurrentIndex(fields->findData("status"));
        TYPE_AS_PERSON(f.find<QLineEdit>("_Keyword"), "未激活");
        CLICK_AS_PERSON(f.find<QPushButton>("_search"));
        const int inactive = Scalar(LocalDb(), "select count(*) from wx_userlist where status=4").toInt();
        QVERIFY(inactive > 0);
        QCOMPARE(f.rows(), inactive);
        for (int i = 0; i < f.rows(); ++i)
            QCOMPARE(f.find<QTreeWidget>("_ListView")->topLevelItem(i)->text(9), QStringLiteral("未激活"));

        // no department checked: a warning, the list stays
        f.find<QLineEdit>("_Keyword")->clear();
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
        ExecSQL(LocalDb(), "insert into wx_department(corpid,id,name,parentid) values (?,1,'旧部门',0)", {corp});
        ExecSQL(LocalDb(), "insert into wx_userlist(corpid,userid,name,department) values (?,'old','旧成员','[1]')", {corp});
        sim->addFailRule(FailRule::parse("errcode=60011,path=/cgi-bin/user/list,skip=3,times=1"));
        f.h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(f.find<QToolButton>("_Execute"));
        QTRY_VERIFY_WITH_TIMEOUT(f.h.prompter.seen.size() == 2, 15000);
        QCOMPARE(f.h.prompter.seen.last().kind, PromptKind::Warning);
        QVERIFY(f.h.prompter.texts().last().startsWith("无权限访问或微信授权失效，请检查企业微信配置或网络.\r\n1001."));
        QVERIFY(!f.find<QLabel>("_ProcessPanel")->isVisible());
        QCOMPARE(Scalar(LocalDb(), "select group_concat(userid) from wx_userlist where corpid=?", {corp}).toString(),
                 QStringLiteral("old"));
    }
};

QTEST_MAIN(TestDirectoryWindow)
#include "tst_ui_directory.moc"
