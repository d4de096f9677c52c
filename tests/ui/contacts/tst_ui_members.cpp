/*
 * Drives the member page of the main window through a real window and checks the tree, prompts,
 * database rows and exported files that result. Each test prepares parameters and a stored
 * directory, builds a window with composer and member panel, then clicks or triggers actions and
 * compares what the panel shows. Offline tests read the directory from the database; online tests
 * talk to a local simulator and wait for the panel's treeLoaded signal. The WeCom() and App()
 * values are shared state outside the fixtures, so online tests set address, company and token
 * after the window exists and before the load starts.
 */
#include "AsPerson.h"
#include "UiHarness.h"

#include "SimulatorFixture.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "compose/Schemes.h"
#include "compose/SmsConfig.h"
#include "net/HttpTransport.h"
#include "store/NamedParameters.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "ui/app/Look.h"
#include "ui/compose/SendSMS.h"
#include "ui/contacts/DetailsView.h"
#include "ui/contacts/MemberTreeModel.h"
#include "ui/contacts/MemberTreePanel.h"
#include "wecom/WeComValues.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <ctime>

using namespace tulvex;
using tulvex::test::MainWindowHarness;
using tulvex::test::Scalar;

namespace {

// Company id under which the stored directory is written. The CorpId parameter must hold the same
// value, as every stored department and member row carries it.
const QString kCorp = QStringLiteral("wwtestcorp");

// A stored directory: 总部 (1) with 研发 (2) below it and 孤儿 (3) whose parent
// is not stored; 甲 sits in both 总部 and 研发.
void storeDirectory(QSqlDatabase db)
{
    // Channel and company are stored next to the rows, but the offline switch is left out. Callers
    // that want the stored directory read must set OfflineDirectory themselves;
    // exportsOfAnEmptyTreeWarn relies on it being absent.
    SetParaValue(db, ParaNo::Channel, QStringLiteral("1"));
    SetParaValue(db, ParaNo::CorpId, kCorp);
    // Parent 99 matches no stored id, which is what makes 孤儿 a department without a reachable
    // parent. The tree is expected to keep it at the top level instead of dropping it.
    ExecSQL(db, "insert into wx_department(corpid,id,name,parentid,[order]) values "
                "(?,1,'总部',0,1),(?,2,'研发',1,2),(?,3,'孤儿',99,3)",
            {kCorp, kCorp, kCorp});
    // The four members are chosen for their differences: 甲 has two departments, 乙 has an alias of
    // blanks only and status 4, and the two zhang names differ in case for the search test.
    // Genders 2, 1 and 0 and the statuses 1, 4 and 2 feed the icon and detail checks, so a changed
    // value here shifts expectations in several tests.
    ExecSQL(db, "insert into wx_userlist(corpid,userid,name,alias,department,mobile,email,gender,status,position) values "
                "(?,'a','甲','阿甲','[1,2]','13800000001','a@x.cn',2,1,'经理'),"
                "(?,'b','乙','  ','[2]','13800000002','b@x.cn',1,4,''),"
                "(?,'c','zhang三','','[1]','13800000003','',1,1,''),"
                "(?,'d','Zhang四','','[1]','13800000004','',0,2,'')",
            {kCorp, kCorp, kCorp, kCorp});
}

// One window with its composer and member panel. The members are initialised in the order
// declared: the harness first, as the composer needs its window and prompter, then the panel,
// which is given the composer. Reordering the fields would hand uninitialised pointers on.
struct Fixture {
    MainWindowHarness h;
    ui::TfrmSendSMS* composer;
    ui::TMemberTreePanel* panel;

    // The prepare callback goes to the harness, which is built before the two widgets, so
    // parameters and directory rows belong in it. Values the test changes later go through
    // WeCom(), App() or the widgets.
    explicit Fixture(const std::function<void(QSqlDatabase)>& prepare)
        : h(prepare), composer(ui::TfrmSendSMS::createIn(h.window(), h.prompter)),
          panel(ui::TMemberTreePanel::install(h.window(), composer, h.prompter))
    {
        // Runs the composer's initial step by hand once the panel exists, so a test starts from a
        // set-up page and need not wait for a timer.
        composer->RunInitTimer();
        // The member page is opened by its tab, as a person does.
        if (auto* tabs = h.window().findChild<QTabWidget*>()) {
            QTabBar* bar = tabs->tabBar();
            // The click lands in the middle of the tab that belongs to the member page, found by
            // its index. A tab that does not open gives only a warning here; the test's own
            // visibility checks or clicks have to notice it.
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tabs->indexOf(h.window().memberPage())).center());
            if (tabs->currentWidget() != h.window().memberPage())
                qWarning("the member page's tab did not open it");
        }
    }

    // Looks only below the panel, so composer widgets need test::find with the composer as root.
    // The default source_location is evaluated where the caller stands, and passing it on lets the
    // lookup name the test's line instead of this helper's.
    template <typename T>
    T* find(const char* name, std::source_location where = std::source_location::current()) const
    {
        return test::find<T>(panel, QLatin1String(name), where);
    }
    // Takes its own location and forwards it. Without the second argument the default would be
    // evaluated inside this function and point here for every action.
    QAction* action(const char* name, std::source_location where = std::source_location::current()) const
    {
        return find<QAction>(name, where);
    }
    void refresh() { test::ClickAsPerson(find<QToolButton>("_refreshwxuser"), __FILE__, __LINE__); }

    // Captions in display order.
    QStringList captions() const { return test::ModelCaptions(panel->model()); }
    // Finds a node by its caption in display order, passing over the first `skip` matches. The
    // counter is touched only on a match, because && stops earlier otherwise: with skip 1, the
    // first 甲 (under 研发) lowers it to 0 and the second 甲 (directly under 总部) is returned. Without
    // enough matches the result is an invalid index. Captions follow the naming mode, so after a
    // mode change the old names no longer match.
    QModelIndex indexOf(const QString& caption, int skip = 0) const
    {
        const auto t = panel->tree();
        for (int n : t->absoluteOrder())
            if (t->node(n).data.Caption == caption && skip-- == 0)
                return panel->model()->indexOfNode(n);
        return {};
    }
    // Gives an empty string when no node is current, as the data of an invalid index converts to
    // one.
    QString current() const { return panel->view()->currentIndex().data().toString(); }
};

// The starting point of most tests: the sample directory stored, offline mode on, and the tree
// already filled by one click on refresh. The parameter is written inside the prepare callback so
// that the window finds it while it is being set up.
std::unique_ptr<Fixture> offlineFixture()
{
    auto f = std::make_unique<Fixture>([](QSqlDatabase db) {
        storeDirectory(db);
        SetParaValue(db, ParaNo::OfflineDirectory, QStringLiteral("1"));
    });
    f->refresh();
    return f;
}

// A running simulator with a generated directory, and the member page of a window whose
// WeCom values address it, online.
struct OnlineFixture {
    // Declared before the page, hence destroyed after it: the window and its loader are gone
    // before the simulator they address goes away.
    test::SimulatorFixture sim;
    std::unique_ptr<Fixture> page;

    // The simulator must run before the page is built, since its company id and secret are written
    // into the page's parameters. The address is known only from the running simulator, and the
    // token is issued by it, so both are put into WeCom() afterwards.
    OnlineFixture(int members, int departments) : sim(options(members, departments))
    {
        const wecomsim::SimulatorOptions& opt = sim.options();
        page = std::make_unique<Fixture>([&](QSqlDatabase db) {
            SetParaValue(db, ParaNo::Channel, QStringLiteral("1"));
            SetParaValue(db, ParaNo::CorpId, opt.corpId);
            SetParaValue(db, ParaNo::CorpSecret, opt.secret);
            SetParaValue(db, ParaNo::OfflineDirectory, QStringLiteral("0"));
        });
        sim.pointSettings(App().settings);
        WeCom().ApiBaseUrl = sim.baseUrl();
        WeCom().CorpId = opt.corpId;
        WeCom().CorpSecret = opt.secret;
        WeCom().AccessToken = sim.issueToken();
    }
    // Static because it is called in the initialiser list, before the fixture object is complete.
    // The arguments are the numbers of distinct members and departments; the tree can count more,
    // as some generated members sit in two departments.
    static wecomsim::SimulatorOptions options(int members, int departments)
    {
        wecomsim::SimulatorOptions opt;
        opt.directory = wecomsim::Directory::generate(members, departments);
        return opt;
    }
};

} // namespace

// Qt Test runs the private slots in the order declared and calls a test once per row of the slot
// with the same name and the suffix _data. A failing QVERIFY or QCOMPARE returns from the slot, so
// the remaining steps of that row are skipped. Each test builds its own window; only process-wide
// values such as WeCom() outlive it.
class TestMembers : public QObject {
    Q_OBJECT

private slots:
    void offlineTreeFromStoredDirectory()
    {
        auto f = offlineFixture();
        // the channel set-up ticks the box from parameter 193 without asking
        QVERIFY(f->find<QCheckBox>("_LocalModel")->isChecked());
        // The box was ticked by the set-up, not by a person, so the question that
        // offlineSwitchAsks expects after a click must not have appeared.
        QVERIFY(f->h.prompter.seen.isEmpty());
        QCOMPARE(f->find<QToolButton>("_refreshwxuser")->text(), QStringLiteral("刷新成员列表"));
        QCOMPARE(f->find<QToolButton>("_refreshwxuser")->toolTip(), QStringLiteral("从本地企业微信通讯录刷新成员列表"));
        // a member in two departments is listed twice and counted twice; the
        // department whose parent is absent stays at the top
        QCOMPARE(f->captions(), (QStringList{"总部(5)", "研发", "甲", "乙", "甲", "zhang三", "Zhang四", "孤儿"}));
        // Two top-level rows: 总部 and the parentless 孤儿. Only the first is open after a load, which
        // later tests must allow for: nodes below 研发 have no place on screen until it is expanded.
        QCOMPARE(f->panel->model()->rowCount(), 2);
        QVERIFY(f->panel->view()->isExpanded(f->panel->model()->index(0, 0)));
        QVERIFY(!f->panel->view()->isExpanded(f->indexOf(QStringLiteral("研发"))));
        QCOMPARE(f->panel->model()->index(0, 0).data(ui::MemberTreeModel::ImageRole).toInt(), 1);
        QCOMPARE(f->indexOf(QStringLiteral("甲")).data(ui::MemberTreeModel::ImageRole).toInt(), 40);   // followed, female
        QCOMPARE(f->indexOf(QStringLiteral("乙")).data(ui::MemberTreeModel::ImageRole).toInt(), 41);   // not followed, male
        QVERIFY(!f->panel->isEmpty());
        f->panel->view()->expandAll();
        MainWindowHarness::shot(&f->h.window(), QStringLiteral("member_page_offline"));
    }

    void emptyStoredDirectoryWarns()
    {
        Fixture f([](QSqlDatabase db) {
            SetParaValue(db, ParaNo::Channel, QStringLiteral("1"));
            SetParaValue(db, ParaNo::CorpId, kCorp);
            SetParaValue(db, ParaNo::OfflineDirectory, QStringLiteral("1"));
        });
        // Offline mode with a company but no department or member rows: the refresh has to end in
        // one warning that points to the synchronising function, and the tree stays empty.
        f.refresh();
        QCOMPARE(f.h.prompter.texts(),
                 QStringList{QStringLiteral("离线企业微信通讯录中未找到任何成员，请先到功能[企业微信通讯录]执行同步")});
        QVERIFY(f.panel->isEmpty());
    }

    void namingModes_data()
    {
        // Five modes plus the fallback: mode 2 joins account and name without a separator, giving
        // a甲, and mode 4 shows the name for 乙 because an alias of two blanks counts as no alias.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("button");
        QTest::newRow("0 name") << 0 << "a" << "甲" << "列表:显示姓名";
        QTest::newRow("1 account") << 1 << "a" << "a" << "列表:显示帐号";
        QTest::newRow("2 account and name") << 2 << "a" << "a甲" << "列表:显示帐号姓名";
        QTest::newRow("3 mobile") << 3 << "a" << "13800000001" << "列表:显示手机号";
        QTest::newRow("4 alias") << 4 << "a" << "阿甲" << "列表:显示别名";
        QTest::newRow("4 blank alias shows the name") << 4 << "b" << "乙" << "列表:显示别名";
    }

    void namingModes()
    {
        QFETCH(int, mode);
        QFETCH(QString, user);
        QFETCH(QString, caption);
        QFETCH(QString, button);
        auto f = offlineFixture();
        // The action's name is built from the mode, for example NShowName3. The temporary byte
        // array behind constData() lives until the end of the whole statement, so the pointer is
        // valid during the lookup but must not be kept in a variable.
        f->action(QStringLiteral("NShowName%1").arg(mode).toLatin1().constData())->trigger();
        QCOMPARE(f->panel->ShowNameMode(), mode);
        auto* b = f->find<QToolButton>("_ShowName");
        QCOMPARE(b->text(), button);
        QCOMPARE(b->toolTip(), button);
        int ticked = 0;
        // Counts the ticks over the whole menu, since isChecked adds 0 or 1 per entry. The sum
        // must be 1: choosing a mode has to untick the one before it.
        for (QAction* a : b->menu()->actions())
            ticked += a->isChecked();
        QCOMPARE(ticked, 1);
        // the mode change reloaded the tree with the new captions
        const auto t = f->panel->tree();
        // Collects the caption of every node that belongs to the user; a gives two, one per
        // department, and both must have changed. The check for an empty list matters, as the loop
        // of comparisons would otherwise pass without comparing anything.
        QStringList shown;
        for (int n = 0; n < t->size(); ++n)
            if (t->node(n).data.UserId == user)
                shown << f->panel->model()->indexOfNode(n).data().toString();
        QVERIFY(!shown.isEmpty());
        for (const QString& s : shown)
            QCOMPARE(s, caption);
    }

    void searchWrapsAround()
    {
        auto f = offlineFixture();
        f->find<QLineEdit>("_Keyword")->setText(QStringLiteral("zhang"));   // case-insensitive for ASCII
        auto* search = f->find<QToolButton>("_search");
        // The first search stops at zhang三 and the second goes on from there to Zhang四. Of the
        // nodes left only 孤儿 remains, so the third finds nothing and leaves the selection alone,
        // and the fourth, started with Return, begins at the top again.
        CLICK_AS_PERSON(search);
        QCOMPARE(f->current(), QStringLiteral("zhang三"));
        CLICK_AS_PERSON(search);
        QCOMPARE(f->current(), QStringLiteral("Zhang四"));
        // no match up to the last node: the position returns to the top
        CLICK_AS_PERSON(search);
        QCOMPARE(f->current(), QStringLiteral("Zhang四"));
        QTest::keyClick(f->find<QLineEdit>("_Keyword"), Qt::Key_Return);
        QCOMPARE(f->current(), QStringLiteral("zhang三"));
        // a match on the last node also starts the next search from the top
        f->find<QLineEdit>("_Keyword")->setText(QStringLiteral("孤"));
        CLICK_AS_PERSON(search);
        QCOMPARE(f->current(), QStringLiteral("孤儿"));
        // 孤儿 is both the last node and the only match. Finding it again proves that the search
        // went back to the top, because nothing lies behind it.
        CLICK_AS_PERSON(search);
        QCOMPARE(f->current(), QStringLiteral("孤儿"));
        // an empty keyword does nothing
        f->find<QLineEdit>("_Keyword")->clear();
        CLICK_AS_PERSON(search);
        QCOMPARE(f->current(), QStringLiteral("孤儿"));
    }

    void quickAddCreatesPendingRow()
    {
        auto f = offlineFixture();
        TSMSCONFIG cfg;
        const qint64 scheme = NewScheme(f->h.db(), cfg, QStringLiteral("快速添加"));
        // The double click files its row under the current scheme, so a fresh one is made current
        // first. The counts below are then limited to this scheme and start from 0.
        SmsConfig().uCurrentProject = scheme;
        QTreeView* view = f->panel->view();
        const QModelIndex b = f->indexOf(QStringLiteral("乙"));
        // 乙 sits under 研发, which is closed after a load. A hidden item has an empty visual
        // rectangle, so without this step the click position would not hit the row.
        view->expand(b.parent());
        view->setCurrentIndex(b);
        const QPoint at = view->visualRect(b).center();
        // the tick is off at start: a double click adds nobody
        QVERIFY(!f->action("NQuickD")->isChecked());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(Scalar(f->h.db(), "select count(*) from SendSMS where uSendProject=?", {scheme}).toInt(), 0);
        f->action("NQuickD")->trigger();
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        // The same position and the same double click now add exactly one row. Database and
        // pending list are both checked, since the panel has to reach the table and the composer's
        // model.
        QCOMPARE(Scalar(f->h.db(), "select count(*) from SendSMS where uSendProject=?", {scheme}).toInt(), 1);
        QCOMPARE(Scalar(f->h.db(), "select Name from SendSMS where uSendProject=?", {scheme}).toString(),
                 QStringLiteral("乙"));
        const RecipientListModel* pending = f->composer->pendingModel();
        QCOMPARE(pending->rowCount(), 1);
        QCOMPARE(pending->at(0).name, QStringLiteral("乙"));
        QVERIFY(pending->at(0).ticked);
        QCOMPARE(RecipientStatusText(pending->at(0)), QStringLiteral("未发送"));
        QTest::qWait(20);   // let the lists settle before the picture
        MainWindowHarness::shot(&f->h.window(), QStringLiteral("member_quick_add"));
    }

    void details_data()
    {
        // The copy column is the skip count for indexOf. 甲 with copy 0 is the one below 研发, hence
        // the two-step path 总部(5) -> 研发; captions in a path include the member count. Each row
        // lists only the lines it requires, and further lines in the view do not fail it.
        QTest::addColumn<QString>("node");
        QTest::addColumn<int>("copy");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("member under two levels")
            << "甲" << 0 << "成员：甲- 详细信息"
            << QStringList{"[姓    名]：甲", "[帐    号]：a", "[别    名]：阿甲", "[性    别]：女", "[手 机 号]：13800000001",
                           "[微 信 号]：", "[邮    箱]：a@x.cn", "[所在部门]：总部(5) -> 研发", "[职    位]：经理",
                           "[激活状态]：已激活", "[微信插件状态]：已关注"};
        QTest::newRow("disabled member") << "Zhang四" << 0 << "成员：Zhang四- 详细信息"
                                         << QStringList{"[性    别]：未定义", "[所在部门]：总部(5)", "[激活状态]：禁用",
                                                        "[微信插件状态]：未关注"};
        QTest::newRow("department") << "研发" << 0 << "部门：研发- 详细信息"
                                    << QStringList{"[部 门 ID]：2", "[部    门]：研发", "[上级部门]：总部(5)"};
        QTest::newRow("top department has no parent line")
            << "孤儿" << 0 << "部门：孤儿- 详细信息" << QStringList{"[部 门 ID]：3", "[部    门]：孤儿"};
    }

    void details()
    {
        QFETCH(QString, node);
        QFETCH(int, copy);
        QFETCH(QString, caption);
        QFETCH(QStringList, lines);
        auto f = offlineFixture();
        // The details action works on the current node, so the selection has to be made before it
        // is triggered. An unknown caption would give an invalid index and clear the selection.
        f->panel->view()->setCurrentIndex(f->indexOf(node, copy));
        f->action("N18")->trigger();
        ui::TfrmDetailsView* v = f->panel->detailsView();
        QVERIFY(v && v->isVisible());
        QCOMPARE(v->windowTitle(), caption);
        const QStringList shown = v->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& l : lines)
            QVERIFY2(shown.contains(l), qPrintable(l + QStringLiteral(" not in ") + shown.join(QLatin1Char('|'))));
        if (!node.contains(QStringLiteral("孤")))
            QVERIFY(!shown.contains(QStringLiteral("[上级部门]：")));
        QVERIFY(v->findChild<QPlainTextEdit*>()->isReadOnly());
        if (node == QStringLiteral("甲"))
            MainWindowHarness::shot(v, QStringLiteral("member_details"));
        v->close();
    }

    void exportToLocalBook_data()
    {
        // The alias column depends on the mode: with names shown it receives the account, with
        // account or mobile shown it receives the name. For 甲 in mode 3 that means 13800000001 as
        // Name and 甲 as AliasName.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("alias");
        QTest::newRow("mode 0: name, account as alias") << 0 << "甲" << "a";
        QTest::newRow("mode 1: account, name as alias") << 1 << "a" << "甲";
        QTest::newRow("mode 3: mobile, name as alias") << 3 << "13800000001" << "甲";
    }

    // Each value lands in its own column: the mobile number in Tel, the email in EmailAddress.
    void exportToLocalBook()
    {
        QFETCH(int, mode);
        QFETCH(QString, name);
        QFETCH(QString, alias);
        auto f = offlineFixture();
        // Mode 0 is the state after start, so nothing is triggered for it. Any other mode is set
        // before the export, which takes its Name from the caption shown.
        if (mode)
            f->action(QStringLiteral("NShowName%1").arg(mode).toLatin1().constData())->trigger();
        // Cleared so that texts() holds just the two messages of this export; the answer to the
        // question is queued before the trigger, as the question comes up while the action runs.
        f->h.prompter.clear();
        f->h.prompter.script({PromptAnswer::Yes});
        f->action("NExport2LocalBook")->trigger();
        QCOMPARE(f->h.prompter.texts(), (QStringList{QStringLiteral("是否将成员列表中所有成员导到本地通讯簿中?"),
                                                     QStringLiteral("导入完成，共 5 个成员")}));
        // Five rows for four people: the export writes one per member node, so 甲, listed in two
        // departments, is written twice. Departments give no row.
        QCOMPARE(Scalar(f->h.db(), "select count(*) from AddressBook").toInt(), 5);
        // The value indexes below follow this column list, and the order by Uniqid makes the first
        // row the first one inserted. Changing either calls for changing the checks.
        QSqlQuery q = RunQuery(f->h.db(), QStringLiteral("select Name,AliasName,Gender,Tel,EmailAddress,DepartMent "
                                                         "from AddressBook order by Uniqid"));
        QVERIFY(q.next());   // first member in display order: 甲 under 研发
        QCOMPARE(q.value(0).toString(), name);
        QCOMPARE(q.value(1).toString(), alias);
        QCOMPARE(q.value(2).toString(), QStringLiteral("女"));
        QCOMPARE(q.value(3).toString(), QStringLiteral("13800000001"));
        QCOMPARE(q.value(4).toString(), QStringLiteral("a@x.cn"));
        QCOMPARE(q.value(5).toString(), QStringLiteral("研发"));
    }

    void exportsOfAnEmptyTreeWarn()
    {
        Fixture f(storeDirectory);   // online mode, nothing loaded
        f.action("NExport2LocalBook")->trigger();
        f.action("NExport")->trigger();
        // Each export gives its own warning, and the local book's yes/no question is missing from
        // the list: an empty tree is refused before anybody is asked.
        QCOMPARE(f.h.prompter.texts(),
                 (QStringList{QStringLiteral("没有任何成员"), QStringLiteral("列表中没有联系人信息.")}));
        QCOMPARE(Scalar(f.h.db(), "select count(*) from AddressBook").toInt(), 0);
        QVERIFY(f.panel->isEmpty());
    }

    void namesIntoTempTable()
    {
        auto f = offlineFixture();
        // Fills the table from the tree in display order, which the query reads back by rowid. The
        // sample tree has eight nodes, and without the first one seven rows are left; 甲 appears
        // once per department.
        QCOMPARE(f->panel->StoreMember2Temp_SendSMS(), QString());
        QStringList names;
        QSqlQuery q = RunQuery(f->h.db(), QStringLiteral("select Name from Temp_SendSMS order by rowid"));
        while (q.next())
            names << q.value(0).toString();
        // the first node (a department) is skipped; departments carry the prefix
        QCOMPARE(names, (QStringList{"${DEPT}研发", "甲", "乙", "甲", "zhang三", "Zhang四", "${DEPT}孤儿"}));
        // a second fill replaces the rows; an empty tree leaves the table empty
        f->panel->clearTree();
        QCOMPARE(f->panel->StoreMember2Temp_SendSMS(), QString());
        QCOMPARE(Scalar(f->h.db(), "select count(*) from Temp_SendSMS").toInt(), 0);
    }

    // Neither the stored directory nor a cleared tree is replaced later by an
    // online load, one still running or one started behind the scenes.
    void offlineAndClearedTreesStayPut()
    {
        test::SimulatorFixture sim;
        Fixture f([](QSqlDatabase db) {
            storeDirectory(db);
            SetParaValue(db, ParaNo::OfflineDirectory, QStringLiteral("1"));
        });
        WeCom().ApiBaseUrl = sim.baseUrl();
        WeCom().CorpId = kCorp;
        WeCom().AccessToken = sim.issueToken();
        // Started directly on the loader, past the button, so that a reply can still arrive after
        // the offline refresh. That refresh must make the running load's result count for nothing.
        f.panel->loader().start();   // an online load under way when the stored directory is read
        f.refresh();
        const QStringList stored = f.captions();
        QCOMPARE(stored.value(0), QStringLiteral("总部(5)"));
        // Something that must not happen gives no signal to wait for, so the test lets a fixed
        // time pass and then compares. Much shorter waits could end before a late reply arrives,
        // and the check would prove nothing.
        QTest::qWait(1500);
        QCOMPARE(f.captions(), stored);
        QVERIFY(f.h.prompter.seen.isEmpty());

        // The calls of the first part are forgotten, so the zero below covers only the time after
        // the tree was cleared: not even a request may go out, let alone fill the tree.
        sim.clearCalls();
        f.panel->clearTree();
        QTest::qWait(1000);
        QVERIFY(f.panel->isEmpty());
        QCOMPARE(sim.calls().size(), 0);
        QVERIFY(f.h.prompter.seen.isEmpty());
    }

    void csvExportOfWeComMembers()
    {
        auto f = offlineFixture();
        QTemporaryDir out;
        QStringList asked;
        // Stands in for the save dialog, which would block the test. It records what the panel
        // proposes and answers with a path in the temporary folder; both captured objects outlive
        // the trigger that calls it.
        f->panel->chooseSaveFile = [&](QWidget*, const QString& title, const QString& filter, const QString& name,
                                       const QString& suffix) {
            asked << title << filter << name << suffix;
            return out.filePath(name);
        };
        f->action("NExport")->trigger();
        QCOMPARE(asked, (QStringList{"导出联系人", "文本文件|*.txt", "微信联系人.csv", "csv"}));
        QFile file(out.filePath(QStringLiteral("微信联系人.csv")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The header line with its CRLF is the whole file, matching the 0 contacts in the message,
        // although the tree holds WeCom members at this point.
        QCOMPARE(file.readAll(), QByteArray("\xea\xc7\xb3\xc6,\xb1\xb8\xd7\xa2\r\n"));   // 昵称,备注 in GBK
        QCOMPARE(f->h.prompter.texts(), QStringList{QStringLiteral("成功导出，请确认.共 0 个联系人.")});
    }

    // Server mode: without a connection a warning; a load that fails shows its
    // error and leaves neither the loading line nor an older tree.
    void serverTreeFailures()
    {
        auto f = offlineFixture();
        // Switches the panel to the server channel while the offline tree is still shown. The two
        // failures differ on purpose: without a load function the refresh never begins and the
        // tree is kept, whereas a load that throws has already replaced it and leaves it empty.
        f->panel->onCorpControl(SendChannel::Server);
        f->h.prompter.clear();
        f->panel->serverLoad = nullptr;
        f->refresh();
        QCOMPARE(f->h.prompter.texts(), QStringList{QStringLiteral("请先连接服务器.")});
        QCOMPARE(f->captions().value(0), QStringLiteral("总部(5)"));   // the tree stays as it was

        f->h.prompter.clear();
        // The return type has to be written out: a body that only throws would be deduced as void
        // and would not fit the hook.
        f->panel->serverLoad = [](int) -> std::shared_ptr<MemberTree> { throw Error(QStringLiteral("连接已断开")); };
        f->refresh();
        QCOMPARE(f->h.prompter.texts(), QStringList{QStringLiteral("连接已断开")});
        QCOMPARE(f->panel->model()->rowCount(), 0);
        QVERIFY(f->panel->isEmpty());
    }

    void offlineSwitchAsks_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes loads online") << true;
        QTest::newRow("no clears the tree") << false;
    }

    void offlineSwitchAsks()
    {
        QFETCH(bool, yes);
        auto f = offlineFixture();
        WeCom().ApiBaseUrl = QStringLiteral("http://127.0.0.1:9");   // closed port: the online load fails
        f->h.prompter.clear();
        f->h.prompter.script({yes ? PromptAnswer::Yes : PromptAnswer::No});
        // The fixture starts with the box ticked, so this click turns offline mode off. The
        // parameter is stored as 0 for both answers; the answer decides only whether a load
        // follows or the tree is emptied.
        CLICK_AS_PERSON(f->find<QCheckBox>("_LocalModel"));
        QCOMPARE(GetParaValue(f->h.db(), ParaNo::OfflineDirectory), QStringLiteral("0"));
        QCOMPARE(f->h.prompter.texts().value(0),
                 QStringLiteral("切换模式为［获取接口模式］，是否马上重新刷新成员列表?"));
        auto* refresh = f->find<QToolButton>("_refreshwxuser");
        QCOMPARE(refresh->text(), QStringLiteral("获取成员列表"));
        QCOMPARE(refresh->toolTip(), QStringLiteral("从企业微信接口获取当前成员列表"));
        QVERIFY(refresh->menu());
        if (yes) {
            // Checked right after the click, while the load is still running: the placeholder is
            // the first node and the progress label is visible. The label disappears once the
            // connection fails, and the view has to be usable again then.
            QCOMPARE(f->panel->model()->index(0, 0).data().toString(), QStringLiteral("正在加载中..."));
            QVERIFY(f->find<QLabel>("_showprocess")->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(!f->find<QLabel>("_showprocess")->isVisible(), 15000);
            QVERIFY(f->panel->view()->isEnabled());
        } else {
            QVERIFY(f->panel->isEmpty());
            QCOMPARE(f->panel->model()->rowCount(), 0);
        }
        // back to the stored directory: asked again, Yes reloads it
        f->h.prompter.clear();
        f->h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(f->find<QCheckBox>("_LocalModel"));
        QCOMPARE(GetParaValue(f->h.db(), ParaNo::OfflineDirectory), QStringLiteral("1"));
        QCOMPARE(f->h.prompter.texts().value(0),
                 QStringLiteral("切换模式为［企业微信通讯录离线模式］，是否马上重新刷新成员列表?"));
        QCOMPARE(f->panel->model()->index(0, 0).data().toString(), QStringLiteral("总部(5)"));
        CloseConnectionsOfThisThread();
    }

    void requestDelayItems()
    {
        auto f = offlineFixture();
        f->action("NDelay200")->trigger();
        QCOMPARE(f->panel->loader().requestSpacingMs, 200);
        // These three items leave the spacing alone. Starting from 200 makes that visible, as a
        // change to 300, 400 or 500 would show up in the comparison.
        for (const char* idle : {"NDelay300", "NDelay400", "NDelay500"}) {
            f->action(idle)->trigger();
            QCOMPARE(f->panel->loader().requestSpacingMs, 200);
        }
        f->action("NDelay0")->trigger();
        QCOMPARE(f->panel->loader().requestSpacingMs, 0);
        f->action("NDelay100")->trigger();
        QCOMPARE(f->panel->loader().requestSpacingMs, 100);
    }

    // An interface that cannot be reached: the warning carries the cause in
    // words and the address; the network library's own text is only in the
    // composer's debug pane.
    void unreachableInterfaceWarnsWithTheCause()
    {
        QString base;
        {
            // Starting a simulator and letting it go out of scope yields an address whose port was
            // free a moment ago. The address must be copied out before the closing brace ends the
            // object.
            wecomsim::WeComSimulator gone;   // a port where nothing listens any more
            gone.start();
            base = gone.baseUrl();
        }
        Fixture f([&](QSqlDatabase db) {
            SetParaValue(db, ParaNo::Channel, QStringLiteral("1"));
            SetParaValue(db, ParaNo::CorpId, QStringLiteral("wwcorp"));
            SetParaValue(db, ParaNo::CorpSecret, QStringLiteral("secret"));
            SetParaValue(db, ParaNo::OfflineDirectory, QStringLiteral("0"));
        });
        App().settings.set(QStringLiteral("wecom/api_base"), base);
        WeCom().ApiBaseUrl = base;
        // A fixed, recognisable token, so that the last check can search the debug pane for it. In
        // the warning and in the pane the address must show *** in its place.
        WeCom().AccessToken = QStringLiteral("TOKEN123");
        f.h.prompter.clear();
        auto* refresh = f.find<QToolButton>("_refreshwxuser");
        QVERIFY(refresh->isVisible() && refresh->isEnabled());
        CLICK_AS_PERSON(refresh);
        // Waits for the warning, since the request runs in the background, and requires that it is
        // the only one.
        QTRY_COMPARE_WITH_TIMEOUT(f.h.prompter.texts().size(), 1, 15000);
        const QString shown = base + QStringLiteral("/cgi-bin/department/list?access_token=***");
        QCOMPARE(f.h.prompter.texts().first(),
                 QStringLiteral("无权限访问或微信授权失效，请检查企业微信配置或网络.(40014).\r\n"
                                "无法连接到服务器(连接被拒绝或不可达)，地址:")
                     + shown);
        auto* errDebug = test::find<QPlainTextEdit>(f.composer, "_errDebug");
        // The text is matched only up to the colon, because what follows is the network library's
        // wording and can differ between systems. QTRY allows for the pane being filled later than
        // the prompt.
        QTRY_VERIFY(errDebug->toPlainText().contains(QStringLiteral("GET ") + shown + QStringLiteral(": ")));
        QVERIFY(!errDebug->toPlainText().contains(QStringLiteral("TOKEN123")));
        // Puts the shared values back to their defaults so that the dead address and the made-up
        // token do not reach the next test.
        WeCom() = WeComValues();
    }

    // External customers: refused without chosen follow users; with them, one
    // group per follow user with its customers.
    void externalCustomers()
    {
        OnlineFixture online(4, 2);
        Fixture& f = *online.page;
        WeCom().CustomerContactOn = true;
        f.h.prompter.clear();
        // Contact access is on but no follow user is chosen, so the panel refuses at once, without
        // its usual question. The list of texts would hold two entries if it asked first.
        f.action("N_GetCustomers")->trigger();
        QCOMPARE(f.h.prompter.texts(), QStringList{"［客户联系配置］中，未找到已选定的配置了客户联系功能的成员."});

        ChooseFollowUsers(f.h.db(), WeCom().CorpId, {"user0002"});
        // The spy has to exist before the action starts the load, as it records only signals
        // emitted after its creation.
        QSignalSpy loaded(f.panel, &ui::TMemberTreePanel::treeLoaded);
        f.h.prompter.clear();
        f.h.prompter.script({PromptAnswer::Yes});
        f.action("N_GetCustomers")->trigger();
        QVERIFY(loaded.wait(15000));
        QCOMPARE(f.h.prompter.texts(), QStringList{"是否要［获取外部客户列表］?"});
        // The group caption counts the customers below it, here two. One chosen follow user also
        // means exactly one call to the customer list.
        QCOMPARE(f.captions(), (QStringList{"user0002(2)", "客户乙", "客户丙"}));
        QCOMPARE(online.sim.callsTo("/cgi-bin/externalcontact/list").size(), 1);
        MainWindowHarness::shot(&f.h.window(), QStringLiteral("member_page_customers"));
        WeCom().CustomerContactOn = false;
    }

    void onlineTreeFromSimulator()
    {
        OnlineFixture online(20, 5);
        Fixture& f = *online.page;
        wecomsim::WeComSimulator& sim = online.sim;
        QSignalSpy loaded(f.panel, &ui::TMemberTreePanel::treeLoaded);
        // the drop-down asks first; while the load runs, the refresh button waits for it
        f.h.prompter.script({PromptAnswer::Yes});
        // A trigger returns while the load is still running, so the next lines can check the busy
        // state: button and tree disabled, label shown in its colour. Processing events before
        // them could let the load finish first.
        f.action("N_GetCorpMembers")->trigger();
        QVERIFY(!f.find<QToolButton>("_refreshwxuser")->isEnabled());
        auto* busy = f.find<QLabel>("_showprocess");
        QVERIFY(busy->isVisible());
        QCOMPARE(busy->text(), QStringLiteral("  正在获取中,请稍等..."));
        QCOMPARE(busy->palette().color(QPalette::Window), ui::ColorFromBGR(ui::look::BusyPanelColor));
        QVERIFY(!f.panel->view()->isEnabled());
        MainWindowHarness::shot(&f.h.window(), QStringLiteral("member_page_loading"));
        QVERIFY(loaded.wait(15000));
        QTest::qWait(300);   // a late reply of the replaced load must not land
        QCOMPARE(loaded.count(), 1);
        QVERIFY(loaded.at(0).at(0).toBool());
        QVERIFY(!busy->isVisible());
        QVERIFY(f.panel->view()->isEnabled());
        const QString first = f.panel->model()->index(0, 0).data().toString();
        // 20 members, of whom every fifth has a second department: 20 + 4 = 24 member nodes under
        // the first department.
        QVERIFY2(first.endsWith(QStringLiteral("(24)")), qPrintable(first));
        QCOMPARE(f.panel->view()->currentIndex(), f.panel->model()->index(0, 0));
        int copies = 0;
        const auto t = f.panel->tree();
        for (int n = 0; n < t->size(); ++n)
            if (t->node(n).data.UserId == QLatin1String("user0005")) {
                ++copies;
                // A valid parent means that neither copy has landed at the top level. user0005 is
                // the first member with two departments, hence the two copies below.
                QVERIFY(f.panel->model()->parent(f.panel->model()->indexOfNode(n)).isValid());
            }
        QCOMPARE(copies, 2);
        QVERIFY(!f.panel->isEmpty());
        // a send run of the composer resolves its recipients in this tree
        QVERIFY(f.composer->memberTree);
        // Compares the pointers, not the contents: the composer must work on the very tree the
        // panel shows, not on a copy that could fall behind.
        QCOMPARE(f.composer->memberTree().get(), t.get());
        f.panel->view()->expandAll();
        MainWindowHarness::shot(&f.h.window(), QStringLiteral("member_page_online"));

        // the debug pane gets every user-list address, and the replies only while it is shown
        auto* errDebug = test::find<QPlainTextEdit>(f.composer, "_errDebug");
        QVERIFY(errDebug->toPlainText().contains(QStringLiteral("/cgi-bin/user/list?access_token=***&department_id=")));
        QVERIFY(!errDebug->toPlainText().contains(QStringLiteral("<response>")));
        // Replies are written only while the pane is shown, so it is opened before the second
        // load. Clearing the spy separates that load's signal from the first one.
        f.composer->toggleDebug();
        loaded.clear();
        f.refresh();
        QVERIFY(loaded.wait(15000));
        QVERIFY(errDebug->toPlainText().contains(QStringLiteral("<response>{\"errcode\":0")));
        QVERIFY(!errDebug->toPlainText().contains(WeCom().AccessToken));
        CloseConnectionsOfThisThread();
        sim.stop();
    }

    // While a directory of 50,000 members in 500 departments loads, the window keeps
    // answering: a 10 ms timer on the window's thread gets its turn again before the thread
    // has worked 100 ms on anything else, from the click on the refresh button until the
    // arranged tree is drawn. The thread's own processor time between two turns is what is
    // held to the bound; the wall-clock wait is reported beside it, as it also counts the
    // time other programs on a busy machine take the processor away.
    void windowAnswersWhileFiftyThousandMembersLoad()
    {
        OnlineFixture online(50000, 500);
        Fixture& f = *online.page;
        wecomsim::WeComSimulator& sim = online.sim;
        QSignalSpy loaded(f.panel, &ui::TMemberTreePanel::treeLoaded);
        auto* refresh = f.find<QToolButton>("_refreshwxuser");
        QVERIFY(refresh->isVisible() && refresh->isEnabled());

        // Processor time used by the calling thread alone, in whole milliseconds. It stands still
        // while the thread sleeps or another program has the processor, so it measures work and
        // not waiting.
        auto threadMs = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
        };
        QElapsedTimer clock;
        qint64 lastWall = 0, lastWork = 0, worstWall = 0, worstWork = 0, ticks = 0;
        // Declared after the clock and the counters its callback refers to, so that it is
        // destroyed before them even if a check ends the test early. The precise type keeps Qt
        // from shifting the 10 ms ticks to group them with other timers.
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        beat.setInterval(10);
        // Each tick measures the distance to the one before. If the thread's work readings are
        // 500, 512 and 590 ms, the gaps are 12 and 78, the worst is 78 and the test passes; a
        // single gap of 100 fails it.
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 wall = clock.elapsed(), work = threadMs();
            worstWall = std::max(worstWall, wall - lastWall);
            worstWork = std::max(worstWork, work - lastWork);
            lastWall = wall;
            lastWork = work;
            ++ticks;
        });
        clock.start();
        // The thread's clock has been running since the thread began, so the first reading is
        // taken here. Starting from 0 would charge all earlier work, the building of the window
        // included, to the first gap.
        lastWork = threadMs();
        beat.start();
        // Clicked after the timer has started, so the work done by the click handler itself falls
        // into a measured gap.
        QTest::mouseClick(refresh, Qt::LeftButton);
        QVERIFY(loaded.wait(120000));
        QTest::qWait(300);   // the arranged tree is laid out and drawn
        beat.stop();
        const qint64 loadMs = clock.elapsed();

        QVERIFY(loaded.at(0).at(0).toBool());
        const QString first = f.panel->model()->index(0, 0).data().toString();
        QVERIFY2(first.endsWith(QStringLiteral("(60000)")), qPrintable(first));   // every fifth member twice
        QVERIFY(f.panel->view()->isEnabled());
        // Without a single tick the worst gap would still be 0 and look perfect, so the count of
        // ticks is part of the condition.
        QVERIFY2(ticks > 0 && worstWork < 100,
                 qPrintable(QStringLiteral("the window's thread worked %1 ms without answering its timer").arg(worstWork)));
        qInfo("50,000 members loaded in %lld ms; the timer waited at most %lld ms (%lld ms of the window's own work)",
              loadMs, worstWall, worstWork);
        CloseConnectionsOfThisThread();
        sim.stop();
    }

    // The company is changed in the WeCom settings opened from the composer;
    // "Yes" to the member question brings the member page to the front of the
    // left panel, where the new company's members load.
    void configChangeShowsMemberPage()
    {
        wecomsim::SimulatorOptions opt;
        opt.directory = wecomsim::Directory::generate(6, 2);
        test::SimulatorFixture sim(opt);
        Fixture f([](QSqlDatabase db) {
            SetParaValue(db, ParaNo::Channel, QStringLiteral("1"));
            SetParaValue(db, ParaNo::OfflineDirectory, QStringLiteral("0"));
        });
        sim.pointSettings(App().settings);
        WeCom().ApiBaseUrl = sim.baseUrl();
        WeCom().ApiBaseList = {sim.baseUrl()};
        // A company other than the simulator's, so that entering the new id is a real change and
        // leads to the question about reloading.
        WeCom().CorpId = QStringLiteral("wwformer");
        auto* tabs = f.h.find<QTabWidget>(QStringLiteral("PageControlLeft"));
        // The fixture has left the member page open; going back to the first tab makes the later
        // switch to the member page observable.
        tabs->setCurrentIndex(0);   // the operator is on the main page
        QVERIFY(tabs->currentWidget() != f.h.window().memberPage());

        CLICK_AS_PERSON(test::find<QToolButton>(f.composer, "_login"));
        QWidget* config = nullptr;
        // The assignment is part of the condition, so each retry looks for the window again and
        // the found pointer is kept. The extra parentheses mark it as intended.
        QTRY_VERIFY((config = MainWindowHarness::topLevel<QWidget>(QStringLiteral("frmWXConfig"))));
        // The settings window can still be busy when it appears. Typing begins only after its busy
        // panel has gone.
        QTRY_VERIFY(!test::find<QWidget>(config, "PanelBusy")->isVisible());
        for (const auto& [name, text] : {std::pair{"_corpid", opt.corpId}, std::pair{"_corpsecret", opt.secret}}) {
            auto* e = test::find<QLineEdit>(config, QLatin1String(name));
            CLICK_AS_PERSON(e);
            QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);   // what the field held goes
            QTest::keyClick(e, Qt::Key_Backspace);
            TYPE_AS_PERSON(e, text);
        }
        f.h.prompter.clear();
        // Both answers are queued in advance, in the order the questions come: the first while the
        // token is fetched, the second after the settings window is left.
        f.h.prompter.script({PromptAnswer::Yes, PromptAnswer::Yes});   // fetch, then reload the members
        QSignalSpy loaded(f.panel, &ui::TMemberTreePanel::treeLoaded);
        CLICK_AS_PERSON(test::find<QPushButton>(config, "_GetAccessToken"));
        // The new id reaches the shared values some time after the click, so it is polled. Leaving
        // the window before that would end the test without a changed company.
        QTRY_COMPARE_WITH_TIMEOUT(WeCom().CorpId, opt.corpId, 10000);
        auto* exit = test::find<QPushButton>(config, "_Cancel");
        QTRY_VERIFY(exit->isEnabled());
        CLICK_AS_PERSON(exit);
        QTRY_VERIFY(f.h.prompter.texts().contains(QStringLiteral("企业微信配置变更，是否重新获取成员列表?")));
        QCOMPARE(tabs->currentWidget(), f.h.window().memberPage());
        QVERIFY(f.panel->isVisible());
        // The spy was created before the settings were applied, yet wait() counts only a signal
        // that arrives from now on. It therefore follows directly after checks that do not run the
        // event loop.
        QVERIFY(loaded.wait(15000));
        QVERIFY(!f.panel->isEmpty());
        MainWindowHarness::shot(&f.h.window(), QStringLiteral("member_page_after_config_change"));
    }
};

// Provides main() for the test program. The class with Q_OBJECT is defined in a source file and
// not in a header, so the generated moc code has to be included after it; without it the program
// would not link.
QTEST_MAIN(TestMembers)
#include "tst_ui_members.moc"
