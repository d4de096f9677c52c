// The company server windows on the real main window: sign-in against
// tulvex-peer and the server node, disconnect, the row-10 question, the
// connection list and editor, the service configuration manager over the
// in-memory service manager and the Config.ini dialog.
#include "FakeServiceController.h"
#include "PeerFixture.h"
#include "UiHarness.h"
#include "SimulatorFixture.h"

#include "common/AppContext.h"
#include "contacts/Members.h"
#include "wecom/Tokens.h"
#include "server/ConfigIni.h"
#include "server/remote/Remote.h"
#include "server/Services.h"
#include "server/SignIn.h"
#include "store/NamedParameters.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "ui/compose/SendSMS.h"
#include "ui/contacts/MemberTreePanel.h"
#include "ui/server/AccountAdmin.h"
#include "ui/server/AccountModi.h"
#include "ui/server/LoginCROP.h"
#include "ui/server/ServerSession.h"
#include "ui/server/Config.h"
#include "ui/server/SysConfig.h"
#include "ui/server/TLConfig.h"
#include "wecom/WeComValues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QPushButton>
#include <QToolButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;
using namespace tulvex::test;
using namespace tulvex::ui;

namespace {
// The password mixes Latin letters with Chinese characters, so the stored cipher, the sign-in
// request and the server's check all have to carry non-ASCII text unchanged for a sign-in to
// succeed.
const QString AdminPassword = QStringLiteral("Adm1n密码");
} // namespace

// The slots share one peer and the process-wide App(), WeCom() and current-server state, while
// each builds its own main window and local database. Qt Test runs slots in declaration order, and
// the order matters: signInFillsTheServerNode expects the remote parameters written by
// initTestCase, and serverModeSendFromTheWindow later overwrites them on the same peer.
class TestUiServer : public QObject {
    Q_OBJECT

    std::unique_ptr<PeerFixture> peer_;

    // Adds a connection that points at the running peer, so peer_ must exist first. The user name
    // is an input of the cipher, which is why the same "admin" goes into the row and into
    // EncipherAccountPassword. With savePwd false the password argument is ignored and an empty
    // string is stored with the flag 0.
    void addConnection(QSqlDatabase db, const QString& name, bool savePwd, const QString& password)
    {
        // The values are bound by position and must stay in the order of the column list.
        ExecSQL(db, "insert into _account(name,addr,username,password,issavepwd) values (?,?,?,?,?)",
                {name, QString("127.0.0.1:%1").arg(peer_->port()), "admin",
                 savePwd ? EncipherAccountPassword("admin", password) : QString(), savePwd ? 1 : 0});
    }

private slots:
    void initTestCase()
    {
        // The peer comes first because the remote parameters below, and the connections added by
        // the slots, need the port it listens on.
        peer_ = std::make_unique<PeerFixture>(AdminPassword);
        // Limits on waiting, in milliseconds. They are in place before a slot connects, so the
        // unreachable server in signInFailures cannot hold up the run for long.
        App().settings.set("server/connect_timeout_ms", "2000");
        App().settings.set("server/receive_timeout_ms", "5000");
        // Parameters 81 and 82 live on the server, not in the local database. After a sign-in they
        // come back as WeCom().CorpId and WeCom().CorpSecret, which is how the first slot proves
        // that the values were loaded from the peer.
        RemoteSetParameter(81, "corp-srv", "127.0.0.1", peer_->port());
        RemoteSetParameter(82, "secret-srv", "127.0.0.1", peer_->port());
    }

    // From here on peer_ is null, so nothing that runs after the last slot may ask it for a port.
    void cleanupTestCase() { peer_.reset(); }

    // Walks one connection through its whole life: preselected, signed in with the stored
    // password, shown in the tree, used to open a window, disconnected and offered again. The
    // later steps lean on the earlier ones, for example the empty password field at the end on the
    // box unticked before connecting.
    void signInFillsTheServerNode()
    {
        MainWindowHarness h([&](QSqlDatabase db) {
            // The connection that is not wanted is inserted first and has no password. A dialog
            // that simply took the first row would therefore fail the checks on the server name
            // and on the password field below.
            addConnection(db, "其他", false, {});
            addConnection(db, "总部", true, AdminPassword);
            SetParaValue(db, ParaNo::Channel, "2");
        });
        h.window().tree()->expandAll();
        // the shell knows server mode from parameter 71 once shown
        QVERIFY(App().ServerMode);
        auto fake = std::make_shared<FakeServiceController>();
        // The null stands where serverModeSendFromTheWindow passes its composer; signing in and
        // out has to work without one.
        auto* session = new ServerSession(h.window(), h.prompter, nullptr, fake);
        QList<bool> memberCalls;
        // Records the argument of every call: true asks for the member tree to be loaded, false
        // for it to be cleared. The list should hold one true after the sign-in and end with false
        // after the disconnect.
        session->onMemberTree = [&](bool load) { memberCalls << load; };
        // The key is generated by the database, so it is looked up by name. It has to be stored as
        // the last connection before the start timer runs, because the dialog chooses its entry
        // when it opens.
        const int connKey = Scalar(h.db(), "select uniqid from _account where name='总部'").toInt();
        SetParaValue(h.db(), ParaNo::LastConnection, QString::number(connKey));

        h.window().RunStartTimer();   // server mode: the sign-in
        TfrmLoginCROP* login = session->loginDialog();
        QVERIFY(login && login->isVisible());
        QCOMPARE(login->windowTitle(), "连接企业自建服务器");
        QCOMPARE(test::find<QComboBox>(login, "cmbServerName")->currentText(), "总部");   // parameter 999
        // The field shows a fixed placeholder in place of the stored password. Connecting without
        // touching it must use the stored one, which the click below proves, since nothing is
        // typed.
        QCOMPARE(test::find<QLineEdit>(login, "edtPassword")->text(), StoredPasswordPlaceholder);
        QCOMPARE(test::find<QLabel>(login, "lblAddress")->text(), QString("连接地址:127.0.0.1:%1").arg(peer_->port()));
        // Choosing the entry already makes it the current server; no connection has been attempted
        // at this point.
        QCOMPARE(CurrentServerPort(), peer_->port());
        MainWindowHarness::shot(login, "server_login");
        // Unticking affects what is kept after the sign-in, not the sign-in itself: the stored
        // password is still used this once, then the row ends with an empty password and the flag
        // 0.
        test::find<QCheckBox>(login, "chkSavePwd")->setChecked(false);
        QTest::mouseClick(test::find<QPushButton>(login, "btnConnect"), Qt::LeftButton);
        // A failed sign-in reports itself through the prompter, so an empty list means success.
        // The joined texts are there to name the reason when the check fails.
        QVERIFY2(h.prompter.seen.isEmpty(), qPrintable(h.prompter.texts().join('|')));
        QVERIFY(!login->isVisible());

        QTreeWidgetItem* node = h.node("企业自建服务器(总部)");
        QVERIFY(node);
        const QStringList rows = MainWindowHarness::childCaptions(node);
        // The child rows come from the server and replace the loading row. Both halves are needed:
        // enough rows must have arrived, and the temporary one must be gone.
        QVERIFY2(rows.size() >= 5 && !rows.contains("正在加载中..."), qPrintable(rows.join('|')));
        QCOMPARE(test::find<QLabel>(&h.window(), "_Status_Notice")->text(), "服务器:总部 用户:[admin]系统管理员");
        QCOMPARE(WeCom().CorpId, "corp-srv");
        QCOMPARE(WeCom().CorpSecret, "secret-srv");
        QCOMPARE(memberCalls, QList<bool>{true});
        QVERIFY(session->connected());
        // unticked "保存密码": the password is no longer kept
        QCOMPARE(Scalar(h.db(), "select password from _account where uniqid=?", {connKey}).toString(), QString());
        QCOMPARE(Scalar(h.db(), "select issavepwd from _account where uniqid=?", {connKey}).toInt(), 0);
        MainWindowHarness::shot(&h.window(), "server_signed_in");

        // a server row opens its window with the row caption
        for (int i = 0; i < node->childCount(); ++i)
            if (TfrmMain::nodeData(node->child(i)).NM == 8860) {
                h.window().OnMenuProcess(8860, node->child(i)->text(0));
                auto* sys = h.window().findChild<TfrmSysConfig*>();
                QVERIFY(sys && sys->isVisible());
                QCOMPARE(sys->windowTitle(), node->child(i)->text(0));
                MainWindowHarness::shot(sys, "server_sysconfig");
                sys->close();
            }

        // the next showing has an empty password field
        session->serverButton();   // connected: asks first
        QCOMPARE(h.prompter.texts().last(), "是否断开与服务器连接?");
        h.prompter.clear();
        // The first press had no scripted answer and served to check the wording. This one is
        // answered with Yes and goes through with the disconnect.
        h.prompter.script({PromptAnswer::Yes});
        session->serverButton();
        QVERIFY(!session->connected());
        QVERIFY(h.node("企业自建服务器"));
        QCOMPARE(h.node("企业自建服务器")->childCount(), 0);
        // The WeCom values are process-wide, so disconnecting has to put them back: CorpId goes
        // from corp-srv to empty and the token lifetime reads 7200 again. Otherwise values of the
        // old server would still be in force without a connection.
        QCOMPARE(WeCom().CorpId, QString());
        QCOMPARE(WeCom().TokenExpiresIn, "7200");
        QCOMPARE(memberCalls.last(), false);
        session->startSignIn();
        // The same dialog object is shown again, so this also checks that no placeholder is left
        // over from its first showing.
        QCOMPARE(test::find<QLineEdit>(login, "edtPassword")->text(), QString());
        login->reject();
    }

    // The server-mode road in the window: the sign-in loads the WeCom values and
    // the member tree from the server, "开始发送" sends through WeCom and archives
    // every sent message on the server; the recipients are marked sent locally.
    void serverModeSendFromTheWindow()
    {
        using namespace tulvex::wecomsim;
        // The simulator's generated directory is the one source for names, user IDs and counts. It
        // is copied into the peer's tables below, so the tree read from the server can be compared
        // with it directly.
        SimulatorOptions simOptions;
        simOptions.directory = Directory::generate(6, 2);
        test::SimulatorFixture sim(simOptions);
        const QString host = QStringLiteral("127.0.0.1");
        // The token is fetched from the simulator and stored on the server as parameter 83, so the
        // token handed out at sign-in is one the simulator has really issued.
        const QString token = TokenOf(FetchToken(sim.baseUrl(), simOptions.corpId, simOptions.secret));
        // Replaces the values set in initTestCase on the shared peer. A slot that expects corp-srv
        // and secret-srv has to run before this one.
        RemoteSetParameter(81, simOptions.corpId, host, peer_->port());
        RemoteSetParameter(82, simOptions.secret, host, peer_->port());
        RemoteSetParameter(83, token, host, peer_->port());
        RemoteSetParameter(84, QString::number(simOptions.directory.agents.value(0).agentid), host, peer_->port());
        // RemoteExec receives a finished statement with no bound values, so every text has to be
        // turned into a quoted SQL literal first.
        auto q = [](const QString& t) { return "'" + SQLQuote(t) + "'"; };
        // One root department with id 1 and parent 0. The members below name it as '[1]', which
        // puts them all under this node and makes its caption carry their full number. The
        // brackets around order are needed because it is an SQL keyword.
        RemoteExec("Insert Into wx_department(corpid,id,name,parentid,[order]) select " + q(simOptions.corpId)
                       + ",1,'总部',0,1",
                   host, peer_->port());
        for (const auto& m : simOptions.directory.members)
            RemoteExec("Insert Into wx_userlist(corpid,userid,name,department,status) select " + q(simOptions.corpId)
                           + "," + q(m.userid) + "," + q(m.name) + ",'[1]',1",
                       host, peer_->port());
        // Used below as a lower bound for uniqid, which works as long as the table's ids run from
        // 1 without gaps. With 3 rows present, for instance, the two sent messages get 4 and 5 and
        // the query for ids above 3 finds exactly those.
        const qint64 before = RemoteCount("wx_messages", QString(), host, peer_->port());

        MainWindowHarness h([&](QSqlDatabase db) {
            addConnection(db, "总部", true, AdminPassword);
            SetParaValue(db, ParaNo::Channel, "2");
        });
        // The composer is built first because both the member panel and the session take it.
        auto* composer = TfrmSendSMS::createIn(h.window(), h.prompter);
        auto* members = TMemberTreePanel::install(h.window(), composer, h.prompter);
        sim.pointSettings(App().settings);
        App().settings.set("send/skip_fixed_waits", "1");
        composer->RunInitTimer();
        // Points the WeCom calls at the simulator, so that the send below does not go to the
        // public service.
        WeCom().ApiBaseUrl = sim.baseUrl();
        auto* session = new ServerSession(h.window(), h.prompter, composer, std::make_shared<FakeServiceController>());
        // the sign-in is process state: never leave it connected for the next test
        auto disconnect = qScopeGuard([session] {
            if (session->connected())
                session->LoginCorpDisconect();
        });
        session->setMemberPanel(members);
        // Connects the session with the panel: the tree is read after the sign-in and emptied
        // after the disconnect.
        session->onMemberTree = [members](bool load) { load ? members->refresh() : members->clearTree(); };
        // not signed in: the member page has no server to read from
        members->refresh();
        QCOMPARE(h.prompter.texts(), QStringList{"请先连接服务器."});
        // Drops the expected warning; the check after the sign-in requires that no prompt has been
        // seen.
        h.prompter.clear();

        h.window().RunStartTimer();
        TfrmLoginCROP* login = session->loginDialog();
        QVERIFY(login && login->isVisible());
        // There is one connection and its password is stored, so a single click is enough to sign
        // in.
        QTest::mouseClick(test::find<QPushButton>(login, "btnConnect"), Qt::LeftButton);
        QVERIFY2(h.prompter.seen.isEmpty(), qPrintable(h.prompter.texts().join('|')));
        QCOMPARE(WeCom().CorpId, simOptions.corpId);
        const auto tree = members->tree();
        QVERIFY(tree);
        // Status 1 in the server's user table appears as this text on the member's node.
        QCOMPARE(tree->findByCaption(simOptions.directory.members.at(0).name)->FollowState, "已关注");
        QCOMPARE(tree->memberCount(), simOptions.directory.members.size());
        QCOMPARE(tree->node(tree->absoluteOrder().first()).data.Caption,
                 QString("总部(%1)").arg(simOptions.directory.members.size()));

        composer->NewSMS(0);
        // The placeholder in braces is replaced for each recipient, so the archived content below
        // starts with the member's name, not with the template.
        test::find<QPlainTextEdit>(composer, "_SMSText")->setPlainText("{收信人名称}，明天开会");
        CLICK_AS_PERSON(test::find<QToolButton>(composer, "_EditSMS"));
        CLICK_AS_PERSON(test::find<QToolButton>(composer, "_Cancel"));
        const QString first = simOptions.directory.members.at(0).name;
        const QString second = simOptions.directory.members.at(1).name;
        // A recipient line is split by tabs, and here just the name is filled in. The server rows
        // below hold the user ID, so the name must have been matched to a member.
        composer->AddListItem(first + '\t');
        composer->AddListItem(second + '\t');
        h.prompter.clear();
        // Yes answers the question before sending. The closing message is the second prompt, which
        // is why the whole list is compared once the engine has finished.
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QToolButton>(composer, "_Start"));
        // Sending goes on after the click returns. engine() is null again when it is over; until
        // then the macro keeps the event loop running, for at most 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!composer->engine(), 20000);
        QCOMPARE(h.prompter.texts(), (QStringList{"是否开始发送消息?", "完成消息发送，请确认."}));
        QCOMPARE(Scalar(h.db(), "select count(*) from SendSMS where Status=1").toInt(), 2);
        // In server mode the local history stays empty because the archive is written on the
        // server. The local database keeps just the send status of the recipients.
        QCOMPARE(Scalar(h.db(), "select count(*) from history").toInt(), 0);
        Dataset rows = RemoteQuery("select ToUserName,Content,MsgType from wx_messages where uniqid>"
                                       + QString::number(before) + " order by uniqid",
                                   host, peer_->port());
        QCOMPARE(rows.recordCount(), 2);
        rows.first();
        QCOMPARE(rows.asText("ToUserName"), simOptions.directory.members.at(0).userid);
        QCOMPARE(rows.asText("Content"), first + "，明天开会");
        QCOMPARE(rows.asText("MsgType"), "text");
        rows.next();
        QCOMPARE(rows.asText("ToUserName"), simOptions.directory.members.at(1).userid);

        // disconnecting takes the server's tree away from the member page
        session->LoginCorpDisconect();
        QVERIFY(!members->serverLoad);
        QVERIFY(members->isEmpty());
    }

    // Each row fails at a later point than the one before: the two empty fields, then the server's
    // two refusals, then no server at all. The user ID of two blanks must count as empty. The
    // expected text is compared as a beginning, because the last row has a fixed prefix followed
    // by the connection error.
    void signInFailures_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("deadServer");
        QTest::addColumn<QString>("message");
        QTest::newRow("no user ID") << "  " << "x" << false << "请输入用户ID.";
        QTest::newRow("no password") << "admin" << "" << false << "请输入密码.";
        QTest::newRow("unknown user") << "nobody" << "x" << false << SignInFailedNoUser;
        QTest::newRow("wrong password") << "admin" << "wrong" << false << SignInFailedPassword;
        QTest::newRow("no server") << "admin" << "x" << true << SignInFailedPrefix;
    }
    void signInFailures()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, deadServer);
        QFETCH(QString, message);
        MainWindowHarness h([&](QSqlDatabase db) { addConnection(db, "A", false, {}); });
        // Nothing is expected to listen on loopback port 1, so the connection fails. The update
        // must come before startSignIn, which reads the connection.
        if (deadServer)
            ExecSQL(h.db(), "update _account set addr='127.0.0.1:1'");
        auto* session = new ServerSession(h.window(), h.prompter, nullptr, std::make_shared<FakeServiceController>());
        session->startSignIn();
        TfrmLoginCROP* login = session->loginDialog();
        // setText emits textChanged but not textEdited, so one real key press is needed to act
        // like a person typing. The password is entered after the user ID, because typing there
        // would empty it again.
        QTest::keyClicks(test::find<QLineEdit>(login, "edtUserID"), "x");   // typing clears the password
        test::find<QLineEdit>(login, "edtUserID")->setText(user);
        QTest::keyClicks(test::find<QLineEdit>(login, "edtPassword"), password);
        login->connectClick();
        QCOMPARE(h.prompter.seen.size(), 1);
        QVERIFY2(h.prompter.seen[0].text.startsWith(message), qPrintable(h.prompter.seen[0].text));
        QCOMPARE(h.prompter.seen[0].kind, PromptKind::Warning);
        QVERIFY(login->isVisible());   // the dialog stays open
        QVERIFY(!session->connected());
        login->reject();
    }

    // The row's double click asks before changing the channel. No must leave everything as it was,
    // so not even the dialog exists; Yes tells the composer to change channel and opens the
    // sign-in.
    void rowTenAsksToSwitch()
    {
        MainWindowHarness h;
        RecordingComposer composer;
        h.window().setComposer(&composer);
        auto* session = new ServerSession(h.window(), h.prompter, nullptr, std::make_shared<FakeServiceController>());
        QTreeWidgetItem* node = h.node("企业自建服务器");
        QVERIFY(node);
        h.prompter.script({PromptAnswer::No});
        emit h.window().tree()->itemDoubleClicked(node, 0);
        QCOMPARE(h.prompter.texts(), QStringList{"是否切换到企业自建服务器模式?"});
        QVERIFY(!session->loginDialog());
        h.prompter.script({PromptAnswer::Yes});
        emit h.window().tree()->itemDoubleClicked(node, 0);
        QVERIFY(composer.calls.contains("serverChannel"));
        QVERIFY(session->loginDialog() && session->loginDialog()->isVisible());
        session->loginDialog()->reject();
        // composer is destroyed before h, in reverse order of declaration, so the window has to
        // let go of the pointer first.
        h.window().setComposer(nullptr);
    }

    void connectionListAndEditor()
    {
        MainWindowHarness h([&](QSqlDatabase db) { addConnection(db, "总部", true, "old"); });
        auto* session = new ServerSession(h.window(), h.prompter, nullptr, std::make_shared<FakeServiceController>());
        h.window().setAdminMenuVisible(true);
        QVERIFY(h.trigger("N23"));
        TfrmAccountAdmin* admin = session->accountAdmin();
        QVERIFY(admin && admin->isVisible());
        auto* list = test::find<QTreeWidget>(admin, "lvAccounts");
        QCOMPARE(list->topLevelItemCount(), 1);
        // The mask has a fixed length: "old" has three characters and still shows eight asterisks,
        // so the list does not give away how long a password is.
        QCOMPARE(list->topLevelItem(0)->text(3), "********");
        QCOMPARE(list->topLevelItem(0)->text(4), "是");
        QCOMPARE(test::find<QLabel>(admin, "StatusBar")->text(), " 共 1 项");
        MainWindowHarness::shot(admin, "server_accounts");

        // a name already used (in another case) is refused
        admin->newConnection();
        // The editor object is reused. ed stays valid after it closes and is the one that
        // editConnection shows again further down.
        TfrmAccountModi* ed = admin->editor();
        QVERIFY(ed->isVisible());
        test::find<QLineEdit>(ed, "edtName")->setText("总部");
        test::find<QLineEdit>(ed, "edtAddr")->setText("10.1.1.1");
        test::find<QLineEdit>(ed, "edtUserName")->setText("u1");
        test::find<QLineEdit>(ed, "edtPassword")->setText("p1");
        ed->accept();
        QCOMPARE(h.prompter.texts().last(), "连接名:\"总部\" 已存在,请重新输入.");
        QVERIFY(ed->isVisible());
        // Corrects the refused entry in the open dialog. A password was typed, but with the box
        // unticked the new row must store an empty one.
        test::find<QLineEdit>(ed, "edtName")->setText("分部");
        test::find<QCheckBox>(ed, "chkSavePwd")->setChecked(false);
        MainWindowHarness::shot(ed, "server_account_edit");
        ed->accept();
        QVERIFY(!ed->isVisible());
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(Scalar(h.db(), "select password from _account where name='分部'").toString(), QString());

        // editing without touching the password keeps it
        list->setCurrentItem(list->topLevelItem(0));
        admin->editConnection();
        QCOMPARE(test::find<QLineEdit>(ed, "edtPassword")->text(), TfrmAccountModi::PasswordPlaceholder());
        // Changing the user name forces a new cipher although the password is untouched, because
        // the name is part of the cipher. The stored text has to be deciphered with admin and
        // enciphered with admin2; kept as it was, it would no longer yield "old".
        test::find<QLineEdit>(ed, "edtUserName")->setText("admin2");
        ed->accept();
        const QString saved = Scalar(h.db(), "select password from _account where name='总部'").toString();
        QCOMPARE(DecipherAccountPassword("admin2", saved), "old");

        // delete both after the question
        list->selectAll();
        h.prompter.script({PromptAnswer::Yes});
        admin->deleteConnections();
        QCOMPARE(h.prompter.texts().last(), "是否要删除选中的 2 个项?");
        QCOMPARE(list->topLevelItemCount(), 0);
        admin->close();
    }

    void serviceManager()
    {
        MainWindowHarness h;
        auto fake = std::make_shared<FakeServiceController>();
        auto* session = new ServerSession(h.window(), h.prompter, nullptr, fake);
        h.window().setAdminMenuVisible(true);
        QVERIFY(h.trigger("N13"));
        QVERIFY(h.prompter.texts().last().startsWith("服务器配置管理器需要安装Tulvex 企业自建服务器版才可使用"));
        QVERIFY(!session->serviceManager());

        // The manager opens once this program file exists in the program folder. Its content does
        // not matter.
        h.dir().writeFile("DUZidava.exe", "#!");
        QVERIFY(h.trigger("N13"));
        TfrmTLConfig* w = session->serviceManager();
        QVERIFY(w && w->isVisible());
        // Short waits keep the slot quick. They have to be set before start() is called, and the
        // 2000 ms limit leaves room for many polls of 5 ms.
        w->pollMs = w->startSettleMs = w->stopSettleMs = 5;
        w->waitTimeoutMs = 2000;
        // Config.ini written with its defaults
        QCOMPARE(ReadServerConfig(IniFile::open(h.dir().filePath("Config.ini"))).database, "ZIZevi");
        auto* list = test::find<QTreeWidget>(w, "lvServices");
        QCOMPARE(list->topLevelItem(0)->text(1), "未安装");
        list->setCurrentItem(list->topLevelItem(0));
        QCOMPARE(w->statusText(), "就绪");
        // Shows the four actions as digits in the order install, start, stop, restart. A service
        // that is not installed gives 1000, a stopped one 0100, a running one 0011, and 0000 means
        // that an operation is in progress.
        auto enabled = [&] {
            QString s;
            for (const char* n : {"mInstall", "mStart", "mStop", "mRestart"})
                s += test::find<QAction>(w, n)->isEnabled() ? '1' : '0';
            return s;
        };
        QCOMPARE(enabled(), "1000");
        w->install();
        QCOMPARE(h.prompter.texts().last(), "成功安装服务对象.");
        // The fake records its calls as text: the full program path, then the service name, then
        // the next argument. What may follow is left open by comparing the beginning.
        QVERIFY(fake->calls.last().startsWith("install:" + h.dir().filePath("DUZidava.exe") + "|TL_Server|DUZidava"));
        QCOMPARE(list->topLevelItem(0)->text(1), "已停止");
        QCOMPARE(enabled(), "0100");

        w->start();
        // start() returns at once and the waiting goes on in the event loop, so the busy state can
        // be seen here before QTRY_VERIFY lets it end.
        QVERIFY(w->busy());
        QCOMPARE(enabled(), "0000");   // nothing else while the wait runs
        QTRY_VERIFY(!w->busy());
        QCOMPARE(list->topLevelItem(0)->text(1), "已启动");
        QCOMPARE(w->statusText(), "完成");
        QCOMPARE(enabled(), "0011");
        MainWindowHarness::shot(w, "server_services");

        // a start that falls back to stopped
        fake->setState("TL_Server", ServiceState::Stopped);
        fake->scriptStart("TL_Server", {ServiceState::StartPending, ServiceState::Stopped});
        w->EnabledCtrl();
        w->start();
        QTRY_VERIFY(!w->busy());
        QCOMPARE(h.prompter.texts().last(), "启动失败,服务已停止.");
        QCOMPARE(list->topLevelItem(0)->text(1), "已停止");

        // a missing program names its full path
        list->setCurrentItem(list->topLevelItem(3));
        w->install();
        QCOMPARE(h.prompter.texts().last(), "安装失败,服务程序不存在.\r\n" + h.dir().filePath("TLAgent.exe"));
        QCOMPARE(w->statusText(), "安装失败:找不到服务程序.");

        QString opened;
        // Replaces the step that would open a folder on the desktop and keeps the path, including
        // its closing slash, for comparison.
        w->openFolder = [&](const QString& f) { opened = f; };
        w->openLogFolder();
        QCOMPARE(opened, h.dir().filePath("Log/"));
        w->close();
    }

    void configDialog()
    {
        MainWindowHarness h;
        h.dir().writeFile("DUZidava.exe", "#!");
        auto fake = std::make_shared<FakeServiceController>();
        auto* session = new ServerSession(h.window(), h.prompter, nullptr, fake);
        h.window().setAdminMenuVisible(true);
        QVERIFY(h.trigger("N13"));
        TfrmTLConfig* w = session->serviceManager();
        auto* list = test::find<QTreeWidget>(w, "lvServices");

        // the company server program: a typed password is enciphered, OK without touching keeps it
        list->setCurrentItem(list->topLevelItem(0));
        w->configure();
        // The dialog object is kept by the manager and shown again by each configure(), so c is
        // used through the whole slot for both kinds of service.
        TfrmConfig* c = w->configDialog();
        QVERIFY(c->isVisible());
        QCOMPARE(c->windowTitle(), "配置-企业自建服务器");
        QCOMPARE(test::find<QLineEdit>(c, "edtServiceName")->text(), "企业自建服务器-DUZidava");
        QVERIFY(!test::find<QLineEdit>(c, "edtPassword")->isEnabled());   // integrated security by default
        test::find<QComboBox>(c, "cmbValidMode")->setCurrentIndex(0);
        QVERIFY(test::find<QLineEdit>(c, "edtPassword")->isEnabled());
        test::find<QLineEdit>(c, "edtLoginID")->setText("sa");
        // Semicolon and apostrophe have a meaning in connection strings. The password must survive
        // enciphering as it is and appear inside double quotes in the connection string checked
        // below.
        test::find<QLineEdit>(c, "edtPassword")->setText("p;w'd");
        // Not a number: the saved port is 8181, not the 80 that a reading of the leading digits
        // would give.
        test::find<QLineEdit>(c, "edtServicePort")->setText("80a");
        MainWindowHarness::shot(c, "server_config_db");
        c->saveClick();
        QCOMPARE(h.prompter.texts().last(), "已对配置进行更改,生效请重新启动服务.");
        // The file is opened afresh, so the checks see what was written to disk and not what the
        // dialog still holds.
        IniFile ini = IniFile::open(h.dir().filePath("Config.ini"));
        const QString pwd = ini.read(ServerConfigSection, "ServerPWD");
        QCOMPARE(DecipherConfigPassword("sa", pwd), "p;w'd");
        QCOMPARE(ini.read(ServerConfigSection, "IOCPServerPort"), "8181");
        QCOMPARE(ini.read(ServerConfigSection, "ServerValidMode"), "0");
        w->configure();
        QCOMPARE(test::find<QLineEdit>(c, "edtPassword")->text(), StoredPasswordPlaceholder);
        // The field shows the placeholder, but a connection test has to use the real password,
        // deciphered from the file.
        QVERIFY(c->dbTestConnection().connectionString.contains("Password=\"p;w'd\""));
        c->saveClick();
        QCOMPARE(IniFile::open(h.dir().filePath("Config.ini")).read(ServerConfigSection, "ServerPWD"), pwd);
        // the database test cannot run here and says so
        w->configure();
        c->connTestClick();
        QVERIFY(h.prompter.texts().last().startsWith("无法连接到数据库服务器,请检查配置是否正确.\r\n\r\n"));
        c->reject();

        // a companion service: a real probe of the peer, its own section only
        const QByteArray before = IniFile::open(h.dir().filePath("Config.ini")).toBytes();
        list->setCurrentItem(list->topLevelItem(2));
        w->configure();
        QCOMPARE(c->windowTitle(), "配置-企业号通讯录数据同步服务");
        QCOMPARE(test::find<QStackedWidget>(c, "PageControl")->currentIndex(), 1);
        // The blanks have to be trimmed, or the probe would not reach the peer.
        test::find<QLineEdit>(c, "edtServerAddr")->setText(" 127.0.0.1 ");
        test::find<QLineEdit>(c, "edtClientPort")->setText(QString::number(peer_->port()));
        c->connTestClick();
        QCOMPARE(h.prompter.texts().last(), "连接成功.");
        test::find<QLineEdit>(c, "edtClientPort")->setText("1");
        c->connTestClick();
        QVERIFY(h.prompter.texts().last().startsWith("无法连接到数据库服务器,请检查配置是否正确.\r\n\r\n"));
        // The fixed text, with its two line breaks, is 26 characters long, so more than 30 means
        // that the cause of the error follows it.
        QVERIFY(h.prompter.texts().last().size() > 30);
        test::find<QLineEdit>(c, "edtServerAddr")->clear();
        c->connTestClick();
        QCOMPARE(h.prompter.texts().last(), "请输入服务器地址.");
        test::find<QLineEdit>(c, "edtServerAddr")->setText("10.0.0.9");
        test::find<QLineEdit>(c, "edtClientPort")->setText("9100");
        MainWindowHarness::shot(c, "server_config_companion");
        c->saveClick();
        const IniFile after = IniFile::open(h.dir().filePath("Config.ini"));
        QCOMPARE(after.read("TLSyncContact", "IOCPServerIP"), "10.0.0.9");
        QCOMPARE(after.read("TLSyncContact", "IOCPServerPort"), "9100");
        QVERIFY(after.toBytes().startsWith(before));

        // a ServerPWD that does not decode: the dialog opens with an empty password and says so
        IniFile broken = IniFile::open(h.dir().filePath("Config.ini"));
        broken.write(ServerConfigSection, "ServerPWD", "not-hex");
        broken.save();
        // The file was changed outside the window, so the manager goes through it again before the
        // dialog opens.
        w->InitConfigFile();
        list->setCurrentItem(list->topLevelItem(0));
        h.prompter.clear();
        w->configure();
        QVERIFY(c->isVisible());
        QCOMPARE(test::find<QLineEdit>(c, "edtPassword")->text(), QString());
        QCOMPARE(h.prompter.seen.size(), 1);
        QCOMPARE(h.prompter.seen[0].kind, PromptKind::Warning);
        c->reject();
        w->close();
    }
};

// Creates the main function with a QApplication, which widgets need. The moc file is included
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestUiServer)
#include "tst_ui_server.moc"
