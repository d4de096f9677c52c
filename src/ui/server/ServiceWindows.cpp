/*
 * Builds the dialogs an operator uses to control the server programs on this machine and to edit
 * their Config.ini. TfrmTLConfig owns the IniFile and lends it by reference to a single
 * TfrmConfig, created on first use and told its service through setService before it opens. A row
 * number in the service list doubles as the index into ServerServices() and as the choice of
 * settings page, so the two orders must stay equal. Start, stop and restart go through
 * runOperation, which keeps operation_ non-null until the finished signal; busy() reads that
 * pointer and blocks installing, configuring and a second operation meanwhile.
 */
#include "ui/server/ServiceWindows.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "server/Services.h"
#include "server/remote/Remote.h"
#include "ui/app/Keys.h"
#include "ui/app/PromptGuard.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {


QLineEdit* edit(QWidget* parent, const char* name, const QString& text = {})
{
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

QString currentAddress()
{
    QString found = QStringLiteral("127.0.0.1");
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so the null test must precede the
        // read of sa_family. The AF_INET test is what makes the sockaddr_in cast below valid.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && QLatin1String(text) != QLatin1String("127.0.0.1")) {
            found = QString::fromLatin1(text);
            // Leaves the loop instead of returning, so that the list is still freed below.
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

const QString TestFailed = QStringLiteral("无法连接到数据库服务器,请检查配置是否正确.\r\n\r\n");

} // namespace

// ================================================================ TfrmConfig

TfrmConfig::TfrmConfig(IniFile& ini, Prompter& prompter, QWidget* parent) : QDialog(parent), ini_(ini), prompter_(prompter)
{
    setObjectName(QStringLiteral("frmConfig"));
    auto* enter = new EnterAsTab(this);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl"));

    // ---- company server program
    auto* p0 = new QWidget(pages_);
    p0->setObjectName(QStringLiteral("TabSheetServer"));
    auto* db = new QGroupBox(QStringLiteral(" 连接数据库"), p0);
    auto* f0 = new QFormLayout(db);
    serviceName0_ = edit(db, "edtServiceName");
    serviceName0_->setReadOnly(true);
    connType_ = new QComboBox(db);
    connType_->setObjectName(QStringLiteral("cmbConnType"));
    connType_->addItems({QStringLiteral("SQL Server"), QStringLiteral("SQL Native Client")});
    validMode_ = new QComboBox(db);
    validMode_->setObjectName(QStringLiteral("cmbValidMode"));
    validMode_->addItems({QStringLiteral("SQL Server验证"), QStringLiteral("集成Windows 身份验证")});
    serverName_ = edit(db, "edtServerName");
    serverName_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[()\\.0-9:\\\\_A-Za-z]*")), serverName_));
    dynamicPort_ = new QCheckBox(QStringLiteral("动态决定端口"), db);
    dynamicPort_->setObjectName(QStringLiteral("chkDynamicPort"));
    // The toggled handler is connected further down and does not see this call, so the port field
    // and its label are disabled by hand to match the checked box.
    dynamicPort_->setChecked(true);
    port_ = edit(db, "edtPort", QStringLiteral("1433"));
    port_->setEnabled(false);
    loginId_ = edit(db, "edtLoginID");
    loginId_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9_A-Za-z]*")), loginId_));
    password_ = edit(db, "edtPassword");
    password_->setEchoMode(QLineEdit::Password);
    database_ = edit(db, "edtDatabase", QStringLiteral("ZIZevi"));
    picPath_ = edit(db, "edtPicStorePath");
    f0->addRow(QStringLiteral("服务名:"), serviceName0_);
    f0->addRow(QStringLiteral("连接类型:"), connType_);
    f0->addRow(QStringLiteral("验证方式:"), validMode_);
    f0->addRow(QStringLiteral("服务器:"), serverName_);
    f0->addRow(QString(), dynamicPort_);
    portLabel_ = new QLabel(QStringLiteral("端口号:"), db);
    portLabel_->setEnabled(false);
    f0->addRow(portLabel_, port_);
    loginLabel_ = new QLabel(QStringLiteral("登录 ID:"), db);
    f0->addRow(loginLabel_, loginId_);
    passwordLabel_ = new QLabel(QStringLiteral("密码:"), db);
    f0->addRow(passwordLabel_, password_);
    f0->addRow(QStringLiteral("数据库名:"), database_);
    f0->addRow(QStringLiteral("图片存储路径:"), picPath_);
    auto* info = new QGroupBox(QStringLiteral(" 服务器信息"), p0);
    auto* fi = new QFormLayout(info);
    localAddr_ = edit(info, "edtLocalAddr");
    localAddr_->setReadOnly(true);
    servicePort_ = edit(info, "edtServicePort", QStringLiteral("8181"));
    servicePort_->setAlignment(Qt::AlignRight);
    servicePort_->setMaxLength(9);
    fi->addRow(QStringLiteral("本机地址:"), localAddr_);
    fi->addRow(QStringLiteral("服务端口:"), servicePort_);
    auto* l0 = new QVBoxLayout(p0);
    l0->addWidget(db);
    l0->addWidget(info);

    // ---- companion services
    auto* p1 = new QWidget(pages_);
    p1->setObjectName(QStringLiteral("TabSheetClient"));
    auto* srv = new QGroupBox(QStringLiteral(" 连接服务器"), p1);
    auto* f1 = new QFormLayout(srv);
    serviceName1_ = edit(srv, "edtServiceName1");
    serviceName1_->setReadOnly(true);
    serverAddr_ = edit(srv, "edtServerAddr");
    clientPort_ = edit(srv, "edtClientPort", QStringLiteral("8181"));
    clientPort_->setAlignment(Qt::AlignRight);
    // Nine digits at most: even 999999999 fits a 32-bit int, so toInt in connTestClick cannot
    // overflow.
    clientPort_->setMaxLength(9);
    f1->addRow(QStringLiteral("服务名:"), serviceName1_);
    f1->addRow(QStringLiteral("服务器地址:"), serverAddr_);
    f1->addRow(QStringLiteral("端口:"), clientPort_);
    auto* l1 = new QVBoxLayout(p1);
    l1->addWidget(srv);
    l1->addStretch();
    pages_->addWidget(p0);
    pages_->addWidget(p1);

    // The search is recursive and must come after both pages are built; a line edit created later
    // would not get the Enter handling.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        e->installEventFilter(enter);

    auto* title = new QLabel(QStringLiteral("服务配置"), this);
    auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
    ok->setObjectName(QStringLiteral("_ok"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("_Cancel"));
    auto* test = new QPushButton(QStringLiteral("连接测试(&T)"), this);
    test->setObjectName(QStringLiteral("_ConnTest"));
    connect(ok, &QPushButton::clicked, this, &TfrmConfig::saveClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(test, &QPushButton::clicked, this, &TfrmConfig::connTestClick);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(test);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(title);
    lay->addWidget(pages_, 1);
    lay->addLayout(buttons);

    // Connected only now because filling the combo box already changes its index from -1 to 0, and
    // authChanged needs the login and password labels, which are created after that.
    connect(validMode_, &QComboBox::currentIndexChanged, this, &TfrmConfig::authChanged);
    connect(dynamicPort_, &QCheckBox::toggled, this, [this](bool on) {
        port_->setEnabled(!on);
        portLabel_->setEnabled(!on);
    });
    // The stored password is enciphered together with the login ID, so a changed ID calls for the
    // password again. textEdited fires for typing but not for setText, which lets loadValues fill
    // in the ID without wiping the password.
    connect(loginId_, &QLineEdit::textEdited, this, [this] { password_->clear(); });
    // textChanged, unlike textEdited, also fires for setText and clear, so hiddenPassword_ follows
    // each change of the field, even the placeholder. loadValues depends on its own order of steps
    // for this reason.
    connect(password_, &QLineEdit::textChanged, this, [this](const QString& t) { hiddenPassword_ = t; });
}

// Stores the target and sets captions only; the values are read when the dialog is shown. Caption
// A with section B gives the title 配置-A and the service name A-B.
void TfrmConfig::setService(int index, const QString& section, const QString& rowCaption)
{
    index_ = index;
    section_ = section;
    setWindowTitle(QStringLiteral("配置-") + rowCaption);
    (index == 0 ? serviceName0_ : serviceName1_)->setText(rowCaption + QLatin1Char('-') + section);
}

// Reading on show means that a reused dialog picks up the service set last and drops edits that
// were cancelled earlier.
void TfrmConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    loadValues();
}

// Only the SQL Server login, index 0, uses an ID and password. Disabling the fields leaves their
// text in place, so it reappears on switching back, and saveClick still reads it.
void TfrmConfig::authChanged()
{
    const bool sqlLogin = validMode_->currentIndex() == 0;
    for (QWidget* w : std::initializer_list<QWidget*>{loginId_, loginLabel_, password_, passwordLabel_})
        w->setEnabled(sqlLogin);
}

void TfrmConfig::loadValues()
{
    // Index 0 has a page of its own; all companion services share the second one and differ only
    // by section_.
    pages_->setCurrentIndex(index_ == 0 ? 0 : 1);
    if (index_ != 0) {
        const CompanionConfig c = ReadCompanionConfig(ini_, section_);
        serverAddr_->setText(c.serverIp);
        clientPort_->setText(QString::number(c.serverPort));
        return;
    }
    // kept_ holds the whole stored configuration, including the enciphered password. saveClick
    // changes this copy, so a password left alone goes back in its stored form.
    kept_ = ReadServerConfig(ini_);
    connType_->setCurrentIndex(kept_.providerIndex());
    validMode_->setCurrentIndex(kept_.authIndex());
    servicePort_->setText(QString::number(kept_.clientPort));
    localAddr_->setText(currentAddress());
    // Called directly because setCurrentIndex emits nothing when the index stays the same, for
    // instance 0 on a fresh dialog.
    authChanged();
    serverName_->setText(kept_.serverName);
    loginId_->setText(kept_.serverId);
    database_->setText(kept_.database);
    // Must run before hiddenPassword_ is assigned: the textChanged handler copies the placeholder
    // into hiddenPassword_, and the deciphered value then replaces it. In the other order the
    // placeholder would pass for the password.
    password_->setText(StoredPasswordPlaceholder);
    try {
        hiddenPassword_ = DecipherConfigPassword(kept_.serverId, kept_.serverPwd);
    } catch (const Error&) {
        // An unreadable value must not lock the operator out of the other settings.
        hiddenPassword_.clear();
        password_->clear();
        prompter_.warn(QStringLiteral("Config.ini 中保存的数据库密码无法解密,已清空,请重新输入密码."));
    }
    // The toggled handler enables or disables the port field. If the state does not change no
    // signal comes, but the field already matches it.
    dynamicPort_->setChecked(kept_.isDynamicPort());
    port_->setText(kept_.serverPort);
    picPath_->setText(kept_.picStorePath);
}

// Carries the visible page into the IniFile and then to disk. An Error from enciphering, writing
// or saving is reported and the dialog stays open with the typed text; only a completed save
// reaches accept().
void TfrmConfig::saveClick()
{
    try {
        if (index_ == 0) {
            // The choices are stored as combo box positions, "0" for SQL Server and "1" for SQL
            // Native Client, so reordering the items would change the meaning of existing files.
            kept_.connType = QString::number(connType_->currentIndex());
            kept_.validMode = QString::number(validMode_->currentIndex());
            kept_.serverName = serverName_->text().trimmed();
            // Has to be set before the password is enciphered below, since the ID goes into the
            // cipher. The ID is trimmed; the password is not, as blanks can belong to it.
            kept_.serverId = loginId_->text().trimmed();
            kept_.serverPort = port_->text().trimmed();
            kept_.database = database_->text().trimmed();
            kept_.picStorePath = picPath_->text().trimmed();
            kept_.dynamicPort = dynamicPort_->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
            kept_.clientPort = PortOr(servicePort_->text());
            // A field that still shows the placeholder means the password was not touched.
            // Otherwise hiddenPassword_ equals the field's text, is enciphered anew, and the flag
            // tells WriteServerConfig about it.
            const bool newPassword = password_->text() != StoredPasswordPlaceholder;
            if (newPassword)
                kept_.serverPwd = EncipherConfigPassword(kept_.serverId, hiddenPassword_);
            WriteServerConfig(ini_, kept_, newPassword);
        } else {
            WriteCompanionConfig(ini_, section_, {serverAddr_->text().trimmed(), PortOr(clientPort_->text())});
        }
        ini_.save();
    } catch (const Error& e) {
        prompter_.error(e.text());
        return;
    }
    prompter_.inform(QStringLiteral("已对配置进行更改,生效请重新启动服务."));
    accept();
}

// Yields the typed text, or the stored password deciphered when the field shows the placeholder. A
// value that cannot be deciphered gives an empty string without a message, because loadValues has
// already warned about it.
QString TfrmConfig::clearPasswordForUse() const
{
    if (password_->text() != StoredPasswordPlaceholder)
        return password_->text();
    try {
        return DecipherConfigPassword(kept_.serverId, kept_.serverPwd);
    } catch (const Error&) {
        return {};
    }
}

DbTestConnection TfrmConfig::dbTestConnection() const
{
    return BuildDbTestConnection(connType_->currentIndex(), validMode_->currentIndex(), dynamicPort_->isChecked(),
                                 kept_.serverName, kept_.serverId, clearPasswordForUse(), kept_.serverPort);
}

// For a companion service this sends a real request to the company server at the address now in
// the fields, saved or not. For the company server's own page no connection is opened and the
// operator is told why.
void TfrmConfig::connTestClick()
{
    if (index_ != 0) {
        const QString host = serverAddr_->text().trimmed();
        if (host.isEmpty()) {
            prompter_.warn(QStringLiteral("请输入服务器地址."));
            serverAddr_->setFocus();
            return;
        }
        // The replacement goes into the field itself, so the operator sees which port is tried,
        // and toInt below receives either text that IsPortText accepted or 8181.
        if (!IsPortText(clientPort_->text()))
            clientPort_->setText(QStringLiteral("8181"));
        try {
            QVariant data{QString()};
            // Failure arrives in two ways: false means the server answered but refused, while an
            // Error carries its own text. Both get the same opening sentence, so the operator can
            // tell them apart by what follows.
            if (!RunCommand(host, clientPort_->text().toInt(), 0, data)) {
                prompter_.warn(TestFailed + QStringLiteral("服务器拒绝了请求."));
                return;
            }
            prompter_.inform(QStringLiteral("连接成功."));
        } catch (const Error& e) {
            prompter_.warn(TestFailed + e.text());
        }
        return;
    }
    // The connection is built as the server program would open it; this platform
    // has no SQL Server provider to open it with.
    (void)dbTestConnection();
    prompter_.warn(TestFailed
                   + QStringLiteral("本机没有 SQL Server 的 OLE DB 驱动,无法在此测试数据库连接;请在服务器上检查数据库设置."));
}

// ================================================================ TfrmSysConfig

TfrmSysConfig::TfrmSysConfig(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSysConfig"));
    setWindowTitle(QStringLiteral("系统参数配置"));
    auto* rows = new QListWidget(this);
    rows->setObjectName(QStringLiteral("lbPages"));
    rows->addItems({QStringLiteral("常规"), QStringLiteral("微信企业号")});
    rows->setFixedWidth(120);
    auto* pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("PageControl"));
    auto* general = new QWidget(pages);
    general->setObjectName(QStringLiteral("TabSheetGeneral"));
    auto* wx = new QWidget(pages);
    wx->setObjectName(QStringLiteral("TabSheetWX"));
    auto* panel = new QLabel(QStringLiteral("同步设置"), wx);
    panel->setFrameShape(QFrame::StyledPanel);
    auto* modules = new QTreeWidget(wx);
    modules->setObjectName(QStringLiteral("lvModules"));
    // The modules form a flat table, so the space for expand arrows is dropped.
    modules->setRootIsDecorated(false);
    modules->setHeaderLabels({QStringLiteral("状态"), QStringLiteral("模块名称"), QStringLiteral("同步(秒)"),
                              QStringLiteral("方向")});
    auto* wl = new QVBoxLayout(wx);
    wl->addWidget(panel);
    // The stretch factor gives all spare height to the table and keeps the caption at its natural
    // size.
    wl->addWidget(modules, 1);
    pages->addWidget(general);
    pages->addWidget(wx);
    auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* body = new QHBoxLayout;
    body->addWidget(rows);
    body->addWidget(pages, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(body, 1);
    lay->addLayout(buttons);
    resize(560, 380);
}

// ================================================================ TfrmTLConfig

TfrmTLConfig::TfrmTLConfig(ServiceController& services, Prompter& prompter, QWidget* parent)
    : QDialog(parent), services_(services), prompter_(prompter)
{
    setObjectName(QStringLiteral("frmTLConfig"));
    setWindowTitle(QStringLiteral("服务器配置管理器"));
    // fromLocalFile builds a proper file URL, so blanks or a # in the path survive. This is only
    // the default and can be replaced once the window exists.
    openFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    auto* bar = new QMenuBar(this);
    QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
    QAction* exit = file->addAction(QStringLiteral("退出(&X)"));
    exit->setObjectName(QStringLiteral("mExit"));
    connect(exit, &QAction::triggered, this, &QDialog::close);
    QMenu* ops = bar->addMenu(QStringLiteral("操作(&T)"));
    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("PopupMenu"));
    // Creates one QAction and puts it in both menus, so enabling or disabling it in EnabledCtrl
    // affects both at once. The action member is passed by reference and has no value until its
    // add call, so every call must come before EnabledCtrl first runs.
    auto add = [&](QAction*& a, const char* name, const QString& caption, void (TfrmTLConfig::*slot)()) {
        a = new QAction(caption, this);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, slot);
        popup->addAction(a);
        ops->addAction(a);   // the main menu's entries follow the pop-up's
    };
    add(install_, "mInstall", QStringLiteral("安装(&I)"), &TfrmTLConfig::install);
    add(start_, "mStart", QStringLiteral("启动(&S)"), &TfrmTLConfig::start);
    add(stop_, "mStop", QStringLiteral("停止(&O)"), &TfrmTLConfig::stop);
    add(restart_, "mRestart", QStringLiteral("重新启动(&E)"), &TfrmTLConfig::restart);
    add(refresh_, "mRefresh", QStringLiteral("刷新(&F)"), &TfrmTLConfig::RefreshStatus);
    add(config_action_, "mConfig", QStringLiteral("配置(&C)..."), &TfrmTLConfig::configure);
    add(openLog_, "mOpenLog", QStringLiteral("打开日志所在位置(&T)..."), &TfrmTLConfig::openLogFolder);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("lvServices"));
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("状态"), QString()});
    list_->header()->resizeSection(0, 300);
    list_->header()->resizeSection(1, 60);
    list_->header()->resizeSection(2, 176);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The point arrives in viewport coordinates, hence the mapping through viewport(). States are
    // refreshed just before the menu opens, because a service may have changed since the row was
    // selected.
    connect(list_, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& p) {
        if (busy() || selectedRow() < 0)
            return;
        EnabledCtrl();
        popup->popup(list_->viewport()->mapToGlobal(p));
    });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        setStatus(QStringLiteral("就绪"));
        EnabledCtrl();
    });
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("StatusBar"));
    status_->setFrameShape(QFrame::StyledPanel);
    auto* lay = new QVBoxLayout(this);
    // A QDialog has no menu bar area of its own; handing the bar to the layout reserves the space
    // above the list.
    lay->setMenuBar(bar);
    lay->addWidget(list_, 1);
    lay->addWidget(status_);
    resize(580, 260);

    // Runs last because EnabledCtrl reads the list rows and all action members, and the selection
    // handler writes to status_.
    InitListItem();
    InitConfigFile();
    EnabledCtrl();
}

// Nothing to release by hand: the widgets, config_ and operation_ are given this window as parent,
// and Qt deletes them with it.
TfrmTLConfig::~TfrmTLConfig() = default;

void TfrmTLConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    RefreshStatus();
}

// Rows follow the order of ServerServices(), and every action later looks up its service by row
// number, so sorting or filtering this list would act on the wrong service. The stopped text only
// fills the column until RefreshStatus queries the real state.
void TfrmTLConfig::InitListItem()
{
    list_->clear();
    for (const ServiceInfo& s : ServerServices())
        new QTreeWidgetItem(list_, {s.caption, QStringLiteral("已停止"), QString()});
}

void TfrmTLConfig::InitConfigFile()
{
    // Assigning to the member keeps its address, so the reference held by TfrmConfig stays valid.
    ini_ = IniFile::open(QDir(App().ProgramFolder).filePath(QStringLiteral("Config.ini")));
    // Defaults are written only when there was no file, so existing settings are not overwritten.
    // If saving fails the error is shown and the window carries on with the defaults in memory.
    if (!ini_.existedOnOpen()) {
        WriteConfigDefaults(ini_);
        try {
            ini_.save();
        } catch (const Error& e) {
            prompter_.error(e.text());
        }
    }
}

void TfrmTLConfig::RefreshStatus()
{
    const auto& s = ServerServices();
    // Bounded by both lengths, so an empty list or a shorter one does no harm. Each call queries
    // every listed service again.
    for (int i = 0; i < list_->topLevelItemCount() && i < s.size(); ++i)
        list_->topLevelItem(i)->setText(1, ServiceStatusText(services_.query(s[i].name)));
}

// An item can remain current after it has been deselected, so both conditions are needed before a
// row counts. Returns -1 when there is none.
int TfrmTLConfig::selectedRow() const
{
    QTreeWidgetItem* item = list_->currentItem();
    return item && item->isSelected() ? list_->indexOfTopLevelItem(item) : -1;
}

// Derives the permitted actions from the status text in column 1, so the refresh has to come
// first. During an operation everything handled here is off; opening the log folder is left
// available.
void TfrmTLConfig::EnabledCtrl()
{
    RefreshStatus();
    const int row = selectedRow();
    const ServiceActions a = EnabledActions(row >= 0, row >= 0 ? list_->topLevelItem(row)->text(1) : QString());
    const bool idle = !busy();
    install_->setEnabled(idle && a.install);
    start_->setEnabled(idle && a.start);
    stop_->setEnabled(idle && a.stop);
    restart_->setEnabled(idle && a.restart);
    config_action_->setEnabled(idle && row >= 0);
    refresh_->setEnabled(idle);
}

void TfrmTLConfig::setStatus(const QString& text)
{
    status_->setText(text);
}

QString TfrmTLConfig::statusText() const
{
    return status_->text();
}

void TfrmTLConfig::install()
{
    const int row = selectedRow();
    if (row < 0 || busy())
        return;
    const ServiceInfo& s = ServerServices()[row];
    setStatus(QStringLiteral("正在安装服务中..."));
    const QString path = QDir(App().ProgramFolder).filePath(s.program);
    // Checked before the service manager is involved, so the message can name the path that was
    // looked for.
    if (!QFileInfo::exists(path)) {
        prompter_.warn(QStringLiteral("安装失败,服务程序不存在.\r\n") + QDir::toNativeSeparators(path));
        setStatus(QStringLiteral("安装失败:找不到服务程序."));
        return;
    }
    switch (services_.install(path, s.name, s.section)) {
    case InstallResult::Installed:
        prompter_.inform(QStringLiteral("成功安装服务对象."));
        setStatus(QStringLiteral("成功安装服务"));
        break;
    case InstallResult::ManagerUnavailable:
        prompter_.error(QStringLiteral("无法连接服务控制管理器."));
        setStatus(QStringLiteral("安装失败"));
        break;
    case InstallResult::Failed:
        prompter_.warn(QStringLiteral("无法建立指定的服务对象"));
        setStatus(QStringLiteral("安装失败"));
        break;
    }
    // Reached after success and failure alike, as a newly installed service permits other actions
    // than before.
    EnabledCtrl();
}

void TfrmTLConfig::start()
{
    runOperation(int(ServiceOperation::Kind::Start));
}

void TfrmTLConfig::stop()
{
    runOperation(int(ServiceOperation::Kind::Stop));
}

void TfrmTLConfig::restart()
{
    runOperation(int(ServiceOperation::Kind::Restart));
}

// Takes the kind as an int because the header only forward-declares ServiceOperation and cannot
// name its nested Kind.
void TfrmTLConfig::runOperation(int kindNumber)
{
    const int row = selectedRow();
    if (busy())
        return;
    const auto kind = ServiceOperation::Kind(kindNumber);
    if (row < 0) {
        // Without a selected row a restart still refreshes the list and reports completion, while
        // start and stop do nothing.
        if (kind == ServiceOperation::Kind::Restart) {
            RefreshStatus();
            setStatus(QStringLiteral("完成"));
        }
        return;
    }
    ServiceOperation::Times t = ServiceOperation::Times::fromSettings();
    t.startPollMs = pollMs;
    t.startSettleMs = startSettleMs;
    t.stopSettleMs = stopSettleMs;
    // The default of -1 keeps the timeout from the settings; a positive value such as 2000
    // replaces it.
    if (waitTimeoutMs > 0)
        t.timeoutMs = waitTimeoutMs;
    // Set before EnabledCtrl runs below, so that busy() is already true and the actions are
    // switched off.
    operation_ = new ServiceOperation(services_, kind, ServerServices()[row].name, t, this);
    setStatus(kind == ServiceOperation::Kind::Start  ? QStringLiteral("启动中...")
              : kind == ServiceOperation::Kind::Stop ? QStringLiteral("停止中...")
                                                     : QStringLiteral("正在停止中..."));
    // No second operation (and no other window action) until this one settles.
    list_->setEnabled(false);
    EnabledCtrl();
    connect(operation_, &ServiceOperation::stopped, this, AfterPrompts(this, [this] { setStatus(QStringLiteral("启动中...")); }));
    connect(operation_, &ServiceOperation::finished, this, AfterPrompts(this, [this, kind](bool ok, bool refused, bool) {
        // deleteLater, not delete, since this handler may still be running inside the operation's
        // own signal. Clearing the pointer at once makes busy() false, which the EnabledCtrl call
        // at the end needs to switch the actions on again.
        operation_->deleteLater();
        operation_ = nullptr;
        list_->setEnabled(true);
        // A restart ends with a start, so it shares the start warning; a plain stop skips it.
        const bool startPart = kind != ServiceOperation::Kind::Stop;
        if (startPart && !ok)
            prompter_.warn(QStringLiteral("启动失败,服务已停止."));
        Q_UNUSED(refused);
        RefreshStatus();
        setStatus(QStringLiteral("完成"));
        EnabledCtrl();
    }));
    // Started only after both signals are connected, so even an immediate finish is handled.
    operation_->begin();
}

void TfrmTLConfig::configure()
{
    const int row = selectedRow();
    if (row < 0 || busy())
        return;
    // One dialog is kept and reused for all services; setService retargets it each time.
    if (!config_)
        config_ = new TfrmConfig(ini_, prompter_, this);
    const ServiceInfo& s = ServerServices()[row];
    config_->setService(row, s.section, s.caption);
    // open() shows the dialog modally and returns at once, so the target must be set beforehand;
    // showing it then loads the values.
    config_->open();
}

void TfrmTLConfig::openLogFolder()
{
    const QString folder = QDir(App().ProgramFolder).filePath(QStringLiteral("Log/"));
    // Calling an empty std::function throws, so a cleared hook is skipped.
    if (openFolder)
        openFolder(folder);
}

} // namespace tulvex::ui
