/*
 * Shows the server's services with their states and lets the user install, start, stop, restart
 * and configure them. Rows are created in the order of ServerServices(), so a row number is also
 * the index of its service; sorting the list would break that. Actions work on the selected row,
 * and the state text in column 1, queried from the service controller, decides which are enabled.
 * Start, stop and restart run as one ServiceOperation held in operation_; while it is set, busy()
 * holds back the service actions and the settings dialog.
 */
#include "ui/server/TLConfig.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "server/Services.h"
#include "ui/app/PromptGuard.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace tulvex::ui {

using namespace tulvex::server;

TfrmTLConfig::TfrmTLConfig(ServiceController& services, Prompter& prompter, QWidget* parent)
    : QDialog(parent), services_(services), prompter_(prompter)
{
    setObjectName(QStringLiteral("frmTLConfig"));
    setWindowTitle(QStringLiteral("服务器配置管理器"));
    openFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    auto* bar = new QMenuBar(this);
    QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
    QAction* exit = file->addAction(QStringLiteral("退出(&X)"));
    exit->setObjectName(QStringLiteral("mExit"));
    connect(exit, &QAction::triggered, this, &QDialog::close);
    QMenu* ops = bar->addMenu(QStringLiteral("操作(&T)"));
    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("PopupMenu"));
    // Each action goes into both the pop-up and the menu bar, so one setEnabled call in
    // EnabledCtrl changes both places.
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
    lay->setMenuBar(bar);
    lay->addWidget(list_, 1);
    lay->addWidget(status_);
    resize(580, 260);

    InitListItem();
    InitConfigFile();
    EnabledCtrl();
}

TfrmTLConfig::~TfrmTLConfig() = default;

void TfrmTLConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    RefreshStatus();
}

// Every row starts as stopped until RefreshStatus writes the queried state. Passing list_ to the
// item's constructor adds it to the list, which owns it and deletes it on clear().
void TfrmTLConfig::InitListItem()
{
    list_->clear();
    for (const ServiceInfo& s : ServerServices())
        new QTreeWidgetItem(list_, {s.caption, QStringLiteral("已停止"), QString()});
}

void TfrmTLConfig::InitConfigFile()
{
    ini_ = IniFile::open(QDir(App().ProgramFolder).filePath(QStringLiteral("Config.ini")));
    // An existing file is left as it is. A failed save is reported and the window still opens with
    // ini_ in memory.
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
    for (int i = 0; i < list_->topLevelItemCount() && i < s.size(); ++i)
        list_->topLevelItem(i)->setText(1, ServiceStatusText(services_.query(s[i].name)));
}

int TfrmTLConfig::selectedRow() const
{
    // The current item can remain after its selection is removed, for instance by a Ctrl click, so
    // both are checked; -1 means no service is chosen.
    QTreeWidgetItem* item = list_->currentItem();
    return item && item->isSelected() ? list_->indexOfTopLevelItem(item) : -1;
}

// Refreshes first because the decision is taken from the state text shown in column 1. An
// operation in progress disables everything set here; the log folder action is not touched and
// stays available.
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
    // Checked before the service manager is asked, so a missing program gives its own message with
    // the full path.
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

void TfrmTLConfig::runOperation(int kindNumber)
{
    const int row = selectedRow();
    if (busy())
        return;
    // The header only forward-declares ServiceOperation, so its nested Kind cannot be named there
    // and the value travels as an int.
    const auto kind = ServiceOperation::Kind(kindNumber);
    if (row < 0) {
        // Without a selection a restart still refreshes the states and reports completion, while
        // start and stop do nothing.
        if (kind == ServiceOperation::Kind::Restart) {
            RefreshStatus();
            setStatus(QStringLiteral("完成"));
        }
        return;
    }
    // Settings supply the base times; the members then replace the poll and settle times, and the
    // timeout only when positive. With the default waitTimeoutMs of -1 the timeout from the
    // settings stays.
    ServiceOperation::Times t = ServiceOperation::Times::fromSettings();
    t.startPollMs = pollMs;
    t.startSettleMs = startSettleMs;
    t.stopSettleMs = stopSettleMs;
    if (waitTimeoutMs > 0)
        t.timeoutMs = waitTimeoutMs;
    operation_ = new ServiceOperation(services_, kind, ServerServices()[row].name, t, this);
    setStatus(kind == ServiceOperation::Kind::Start  ? QStringLiteral("启动中...")
              : kind == ServiceOperation::Kind::Stop ? QStringLiteral("停止中...")
                                                     : QStringLiteral("正在停止中..."));
    // No second operation (and no other window action) until this one settles.
    list_->setEnabled(false);
    // operation_ is already set, so busy() is true and this call disables the service actions.
    EnabledCtrl();
    connect(operation_, &ServiceOperation::stopped, this, AfterPrompts(this, [this] { setStatus(QStringLiteral("启动中...")); }));
    connect(operation_, &ServiceOperation::finished, this, AfterPrompts(this, [this, kind](bool ok, bool refused, bool) {
        // This can run inside a signal of the operation itself, so deletion waits for the event
        // loop. Clearing operation_ ends busy(), which EnabledCtrl below needs to enable anything
        // again.
        operation_->deleteLater();
        operation_ = nullptr;
        list_->setEnabled(true);
        const bool startPart = kind != ServiceOperation::Kind::Stop;
        // A restart counts as a start here. A stop that fails gives no message; the refreshed
        // state column shows the outcome.
        if (startPart && !ok)
            prompter_.warn(QStringLiteral("启动失败,服务已停止."));
        Q_UNUSED(refused);
        RefreshStatus();
        setStatus(QStringLiteral("完成"));
        EnabledCtrl();
    }));
    // Begins only after both signals are connected, so an early stopped or finished is not missed.
    operation_->begin();
}

void TfrmTLConfig::configure()
{
    const int row = selectedRow();
    if (row < 0 || busy())
        return;
    if (!config_)
        config_ = new TfrmConfig(ini_, prompter_, this);
    const ServiceInfo& s = ServerServices()[row];
    config_->setService(row, s.section, s.caption);
    config_->open();
}

void TfrmTLConfig::openLogFolder()
{
    const QString folder = QDir(App().ProgramFolder).filePath(QStringLiteral("Log/"));
    // Calling an empty std::function throws, so a cleared openFolder makes this do nothing.
    if (openFolder)
        openFolder(folder);
}

} // namespace tulvex::ui
