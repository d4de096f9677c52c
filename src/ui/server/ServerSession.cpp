/*
 * Ties the main window to the company server: it registers what the server rows and tools open,
 * and switches the window between its connected and disconnected states. Windows are made on first
 * use and then reused. A sign-in runs from startSignIn() through the dialog's accepted signal to
 * LoginCorpSuccess(), which loads the menu and, in server mode, the company values and the member
 * tree's loader. An Error on that path ends in LoginCorpDisconect(), which the user's own
 * disconnect also uses. Whether a connection exists is held in the shared SignIn() state, not in
 * this class.
 */
#include "ui/server/ServerSession.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "contacts/Members.h"
#include "server/Services.h"
#include "server/SignIn.h"
#include "server/remote/Remote.h"
#include "ui/app/Look.h"
#include "ui/app/MainWindow.h"
#include "ui/compose/SendSMS.h"
#include "ui/contacts/MemberTreePanel.h"
#include "ui/server/AccountAdmin.h"
#include "ui/server/DataCentre.h"
#include "ui/server/JobSchedule.h"
#include "ui/server/LoginCROP.h"
#include "ui/server/ReportAuth.h"
#include "ui/server/SysConfig.h"
#include "ui/server/SystemLog.h"
#include "ui/contacts/WXContacts.h"
#include "ui/server/UserPrivileges.h"
#include "ui/server/WXMessages.h"
#include "ui/server/ZIZeviReport.h"
#include "ui/server/TLConfig.h"
#include "ui/wecom/WXConfig.h"
#include "wecom/WeComValues.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {
constexpr int DisconnectedImage = 46;
constexpr int ConnectedImage = 47;
// The server node's plain caption. Signing in appends the connection name in brackets and
// disconnecting puts this text back.
const QString ServerCaption = QStringLiteral("企业自建服务器");

// Searches the tree anew on each call and returns null if there is no such node, so callers have
// to check. The isValid() test comes first because placeholder rows, such as the loading one,
// carry no node data.
QTreeWidgetItem* serverNode(TfrmMain& main)
{
    for (QTreeWidgetItemIterator it(main.tree()); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).isValid() && TfrmMain::nodeData(*it).NM == nav::ServerNode)
            return *it;
    return nullptr;
}

// Turns a menu node and, by recursion, its children into tree items. The node data goes under the
// role that serverNode() reads. The returned item has no owner until the caller adds it to the
// tree.
QTreeWidgetItem* menuItem(const MenuNode& n)
{
    auto* item = new QTreeWidgetItem({n.row.caption});
    STRUMENU_NODE_DATA d;
    d.NM = n.row.nm;
    d.UpperNM = n.row.upperNm;
    d.Caption = n.row.caption;
    d.ImageIndex = n.row.imageIndex;
    d.StateImageIndex = n.row.stateImageIndex;
    item->setData(0, Qt::UserRole, QVariant::fromValue(d));
    item->setIcon(0, TreeIcon(n.row.imageIndex));
    for (const MenuNode& c : n.children)
        item->addChild(menuItem(c));
    return item;
}
} // namespace

// Takes the program of the first entry in ServerServices(), so that list must not be empty and its
// order matters.
QString ServerProgramFile()
{
    return QDir(App().ProgramFolder).filePath(ServerServices().first().program);
}

// Being a child of the main window, the session lives as long as that window, which holds the
// callbacks below that capture this.
ServerSession::ServerSession(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer,
                             std::shared_ptr<ServiceController> services)
    : QObject(&main),
      main_(main),
      prompter_(prompter),
      composer_(composer),
      controller_(std::move(services))
{
    // From here on controller_ is not null, which openServiceManager() relies on when it
    // dereferences it.
    if (!controller_)
        controller_ = std::make_shared<SystemdServiceController>();
    main_.setServerSignIn([this] { startSignIn(); });
    main_.setToolAction(TfrmMain::Tool::ConnectionManager, [this] { openAccounts(); });
    main_.setToolAction(TfrmMain::Tool::ServerConfigManager, [this] { openServiceManager(); });
    main_.setOpener(8850, [this](const QString&) {
        if (!wxConfig_) {
            wxConfig_ = new TfrmWXConfig(paramStore_, appCache_, prompter_, true, &main_);
            // Set once, before the first open(), because changing window flags hides a widget that
            // is already showing.
            wxConfig_->setWindowFlag(Qt::Window);
        }
        wxConfig_->open();
    });
    main_.setOpener(8860, [this](const QString& caption) {
        if (!sysConfig_)
            sysConfig_ = new TfrmSysConfig(&main_);
        // An empty caption keeps the title the window already has.
        if (!caption.isEmpty())
            sysConfig_->setWindowTitle(caption);
        sysConfig_->open();
    });
    // the browsers: created on first use and kept; the caption is the row's
    main_.setOpener(8810, [this](const QString& caption) {
        if (!data_)
            data_ = new TfrmZIZeviCentre(prompter_, &main_);
        data_->showBrowser(caption);
    });
    main_.setOpener(8830, [this](const QString& caption) {
        if (!messages_)
            messages_ = new TfrmWXMessages(prompter_, &main_);
        messages_->showWindow(caption);
    });
    // The first opening hands the caption to the factory; later ones rewrite the title, since the
    // row's caption may differ from the one used at creation.
    main_.setOpener(8840, [this](const QString& caption) {
        if (!contacts_)
            contacts_ = NewWXContactsServer(prompter_, caption, &main_);
        else
            contacts_->setWindowTitle(caption + QStringLiteral("(服务器)"));
        contacts_->showDirectory();
    });
    main_.setOpener(8855, [this](const QString& caption) {
        if (!reports_)
            reports_ = new TfrmZIZeviReport(prompter_, &main_);
        reports_->showBrowser(caption);
    });
    main_.setOpener(8856, [this](const QString& caption) { openReportAuth(caption); });
    main_.setOpener(8870, [this](const QString& caption) {
        if (!users_)
            users_ = new TfrmUserPrivileges(prompter_, &main_);
        users_->showBrowser(caption);
    });
    main_.setOpener(8880, [this](const QString& caption) {
        if (!jobs_) {
            jobs_ = new TfrmJobSchedule(prompter_, &main_);
            // Gives the job window a way to the service manager without knowing this class, whose
            // own method for it is private.
            jobs_->openServiceManager = [this] { openServiceManager(); };
        }
        jobs_->showBrowser(caption);
    });
    main_.setOpener(8890, [this](const QString& caption) {
        if (!log_)
            log_ = new TfrmSystemLog(prompter_, &main_);
        log_->showBrowser(caption);
    });
    // The composer may be null, and qobject_cast then yields null as well, so the hook is skipped.
    if (auto* c = qobject_cast<TfrmSendSMS*>(composer_))
        c->onServerSignIn = [this] { serverButton(); };
}

ServerSession::~ServerSession() = default;

bool ServerSession::connected() const
{
    return SignIn().connected;
}

// One button serves both directions: it signs in when disconnected and otherwise disconnects, but
// not before the user agrees.
void ServerSession::serverButton()
{
    if (!connected()) {
        startSignIn();
        return;
    }
    if (prompter_.ask(QStringLiteral("是否断开与服务器连接?")))
        LoginCorpDisconect();
}

void ServerSession::startSignIn()
{
    if (!login_) {
        login_ = new TfrmLoginCROP(prompter_, &main_);
        // Connected together with the creation of the dialog. Connecting on each call would run
        // LoginCorpSuccess() several times after one sign-in.
        connect(login_, &QDialog::accepted, this, &ServerSession::LoginCorpSuccess);
    }
    login_->open();
}

void ServerSession::setMemberPanel(TMemberTreePanel* members)
{
    members_ = members;
}

// Changes appearance alone and leaves SignIn() untouched, so callers set the connected flag
// themselves. The composer and the server node may each be missing.
void ServerSession::setConnectedLook(bool on)
{
    const QIcon icon = TreeIcon(on ? ConnectedImage : DisconnectedImage);
    if (composer_)
        composer_->setServerConnectedLook(on, icon);
    main_.setMainPageIcon(icon);
    if (QTreeWidgetItem* node = serverNode(main_))
        node->setIcon(0, icon);
}

// Shows the connected state first and loads afterwards, so the user sees progress. A failed load
// is undone by the disconnect in the catch block.
void ServerSession::LoginCorpSuccess()
{
    const SignedInUser& u = SignIn().user;
    SignIn().connected = true;
    setConnectedLook(true);
    QTreeWidgetItem* node = serverNode(main_);
    if (node) {
        node->setText(0, ServerCaption + QLatin1Char('(') + u.connectionName + QLatin1Char(')'));
        qDeleteAll(node->takeChildren());
        node->addChild(new QTreeWidgetItem({QStringLiteral("正在加载中...")}));
        node->setExpanded(true);
        // The menu is loaded by a direct call on this thread, so the event loop cannot paint the
        // loading row in the meantime; repaint() draws it at once.
        main_.tree()->repaint();
    }
    main_.setStatusNotice(QStringLiteral("服务器:") + u.connectionName + QStringLiteral(" 用户:[") + u.userId
                          + QLatin1Char(']') + u.userName);
    try {
        ReloadInterFace_SELF();
        if (App().ServerMode) {
            // The order matters: the company values come first because the loader below uses
            // CorpId, and the loader is in place before onMemberTree(true) asks for the tree.
            LoadServerWeComValues(WeCom());
            // CorpId is read when the loader is called, not captured here, so a later change of
            // the value is followed.
            if (members_)
                members_->serverLoad = [](int captionMode) { return LoadMembersServer(WeCom().CorpId, captionMode); };
            if (onMemberTree)
                onMemberTree(true);
        }
    } catch (const Error& e) {
        // The warning is shown before the disconnect, which then resets the flag, icons, caption,
        // notice and company values.
        prompter_.warn(e.text());
        LoginCorpDisconect();
    }
}

// Also runs after a partly finished sign-in, so each step has to work when its counterpart was not
// reached: clearing an unset loader, for example, changes nothing.
void ServerSession::LoginCorpDisconect()
{
    SignIn().connected = false;
    setConnectedLook(false);
    if (QTreeWidgetItem* node = serverNode(main_)) {
        qDeleteAll(node->takeChildren());
        node->setText(0, ServerCaption);
    }
    main_.setStatusNotice(QString());
    ClearServerWeComValues(WeCom());
    // The loader goes before onMemberTree(false) is called, so the member page no longer has a way
    // to the server when it is told to empty itself.
    if (members_)
        members_->serverLoad = nullptr;
    if (onMemberTree)
        onMemberTree(false);
}

// Replaces the children of the server node with the rows the signed-in user may see. The rows are
// fetched before the tree is touched, so an exception from the load leaves the loading row for
// LoginCorpSuccess() to clear up.
void ServerSession::ReloadInterFace_SELF()
{
    const QList<ServerMenuRow> rows = LoadServerMenu(SignIn().user.uniqid);
    QTreeWidget* tree = main_.tree();
    QTreeWidgetItem* node = serverNode(main_);
    if (!node)
        return;
    // Painting is held back until the new rows are in, which avoids flicker and a repaint per row.
    tree->setUpdatesEnabled(false);
    qDeleteAll(node->takeChildren());
    if (rows.isEmpty()) {
        // A user without rows gets a notice in place of the menu, so the node does not look as if
        // it were still loading.
        node->addChild(new QTreeWidgetItem({QStringLiteral("没有权限访问.")}));
    } else {
        const MenuTree t = BuildMenuTree(rows);
        // The menu has two destinations: underServer rows go below the server node, topLevel rows
        // stand beside it in the main tree.
        for (const MenuNode& n : t.underServer)
            node->addChild(menuItem(n));
        for (const MenuNode& n : t.topLevel)
            tree->addTopLevelItem(menuItem(n));
    }
    node->setExpanded(true);
    tree->setUpdatesEnabled(true);
}

void ServerSession::openReportAuth(const QString& caption)
{
    if (!reportAuth_)
        reportAuth_ = new TfrmReportAuth(prompter_, &main_);
    reportAuth_->showAuth(caption);
}

void ServerSession::openAccounts()
{
    if (!accounts_)
        accounts_ = new TfrmAccountAdmin(prompter_, &main_);
    accounts_->open();
}

// The program file is looked for on each call, even if the window already exists, so the answer
// follows an installation or removal while the client is running.
void ServerSession::openServiceManager()
{
    if (!QFileInfo::exists(ServerProgramFile())) {
        prompter_.warn(QStringLiteral(
            "服务器配置管理器需要安装Tulvex 企业自建服务器版才可使用,如要使用该功能,请安装 Tulvex 企业自建服务器版.\r\n"
            "说明:\r\n  服务器版主要安装在服务器上，如果本机不作为服务器，无需安装。\r\n  客户端直接配置 [连接服务器] 后，登录即可."));
        return;
    }
    if (!services_win_)
        services_win_ = new TfrmTLConfig(*controller_, prompter_, &main_);
    services_win_->open();
}

} // namespace tulvex::ui
