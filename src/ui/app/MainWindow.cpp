/*
 * Runs the main window: it builds menus, tool bar, left panel and tray icon, and passes the user's
 * choices to the composer, openers and tool functions plugged in through setters. The actions made
 * by buildMenus() are shared by the tool bar, panel and tray, which look them up by object name.
 * The first show loads tree, settings and schemes from the local database, then a timer leads to
 * sign-in and tips. Tree items carry their node data with them, and code that refills them raises
 * building_ so that its changes are not taken for renames.
 */
#include "ui/app/MainWindow.h"

#include "app/LoginPassword.h"
#include "app/Shell.h"
#include "common/AppContext.h"
#include "common/Error.h"
#include "compose/Schemes.h"
#include "store/Database.h"
#include "send/SendChannel.h"
#include "store/ParameterStore.h"
#include "ui/app/About.h"
#include "ui/app/ComposerHooks.h"
#include "ui/app/InputBox.h"
#include "ui/app/Login.h"
#include "ui/app/Look.h"
#include "ui/app/Marquee.h"
#include "ui/app/Password.h"
#include "ui/app/PromptGuard.h"
#include "ui/app/RunShowingError.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QApplication>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

// The slot in column 0 where a tree item keeps its STRUMENU_NODE_DATA; nodeData() reads it back.
constexpr int kDataRole = Qt::UserRole;

// Reads a text setting. The fallback is decoded as UTF-8 because some callers pass Chinese text,
// while keys are plain Latin letters.
QString setting(const char* key, const char* fallback)
{
    return App().settings.text(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// Visits the items depth first, a parent before its children. As soon as visit returns false the
// whole walk ends, not just the current branch, which is how the searches below stop at the first
// match. The visitor must not add or remove items, since the loops count by index.
void forEachItem(QTreeWidget* tree, const std::function<bool(QTreeWidgetItem*)>& visit)
{
    std::function<bool(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        if (!visit(item))
            return false;
        for (int i = 0; i < item->childCount(); ++i)
            if (!walk(item->child(i)))
                return false;
        return true;
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (!walk(tree->topLevelItem(i)))
            return;
}

} // namespace

TfrmMain::TfrmMain(Prompter& prompter, QWidget* parent)
    : QMainWindow(parent), prompter_(prompter), mdi_(new QMdiArea(this))
{
    setObjectName(QStringLiteral("frmMain"));
    mdi_->setObjectName(QStringLiteral("_MDIClient"));

    // 1. colours, 2. folders, 3. build date, 4. captions, 5. first page.
    applyLook();
    // The name is appended directly, so ProgramFolder has to end with a separator. mkpath() also
    // creates missing parents and accepts a folder that already exists.
    for (const char* sub : {"TMP", "Log", "StoreData"})
        QDir().mkpath(App().ProgramFolder + QLatin1String(sub));
    App().BuildDate = BuildDateText();

    // The menus come first: the tool bar takes filePop_ and smsPop_ from them, the panel
    // schemePopup_, and both look up actions by name. A lookup that came too early would find null
    // and leave a button without a function; for the guide menu it would be a null dereference.
    buildMenus();
    buildToolBar();
    buildLeftPanel();
    buildStatusBar();
    buildTray();

    versionStatus_->setText(QStringLiteral("版本:") + App().VersionText);
    setWindowTitle(MainCaption(App().ProductTitle, App().VersionText));
    notice_->setText(setting("shell/notice", "Tulvex 企业微信消息群发 · 仅限发送给已授权的接收人"));
    leftPages_->setCurrentIndex(0);
    App().DefaultDaysBack = 7;

    // Ctrl+W closes the active child window; the main window sees keys before its children.
    qApp->installEventFilter(this);

    // Both timers fire once for each start: showEvent() starts this one, and RunStartTimer() then
    // starts the news timer, so the tips come about a second after the sign-in step.
    startTimer_.setSingleShot(true);
    startTimer_.setInterval(1000);
    connect(&startTimer_, &QTimer::timeout, this, AfterPrompts(this, [this] { RunStartTimer(); }));
    newsTimer_.setSingleShot(true);
    newsTimer_.setInterval(1000);
    connect(&newsTimer_, &QTimer::timeout, this, AfterPrompts(this, [this] { RunNewsTimer(); }));
    resize(1180, 720);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::applyLook()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorFromBGR(look::FormColor));
    setPalette(pal);
    setStyleSheet(ShellStyleSheet());
}

// Makes a named action. The window is its parent even when it sits in a menu, so findChild() on
// the window finds it by that name; the names are therefore part of how the builders fit together
// and cannot be changed in one place alone.
QAction* TfrmMain::action(const QString& name, const QString& caption, QMenu* menu)
{
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    if (menu)
        menu->addAction(a);
    return a;
}

QToolButton* TfrmMain::toolButton(const QString& name, const QString& caption, int image, QAction* act)
{
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setText(caption);
    b->setIcon(TreeIcon(image));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    // With an action, a click triggers it and the button follows its enabled state, now and on
    // each later change. Caption, icon and visibility are not followed, so a hidden action needs
    // its button hidden separately. The button is the receiver of the changed signal, so that
    // connection ends with it.
    if (act) {
        connect(b, &QToolButton::clicked, act, &QAction::trigger);
        b->setEnabled(act->isEnabled());
        connect(act, &QAction::changed, b, [b, act] { b->setEnabled(act->isEnabled()); });
    }
    return b;
}

void TfrmMain::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));

    // ---- scheme menu of the "消息方案" tool button, and the drop-down of "打开消息方案"
    filePop_ = new QMenu(this);
    filePop_->setObjectName(QStringLiteral("_FilePop_SMS"));
    QAction* newScheme = action(QStringLiteral("_NewProject_SMSItem"), QStringLiteral("新建消息方案(&N)"), filePop_);
    connect(newScheme, &QAction::triggered, this, [this] { runGuarded([this] { this->newScheme(); }); });
    schemeSubmenu_ = filePop_->addMenu(QStringLiteral("打开消息方案"));
    schemeSubmenu_->setObjectName(QStringLiteral("_OpenProject_SMSMenu"));
    filePop_->addSeparator();
    QAction* delScheme = action(QStringLiteral("_DeleteProject_SMSItem"), QStringLiteral("删除消息方案(&D)"), filePop_);
    connect(delScheme, &QAction::triggered, this, [this] { runGuarded([this] { deleteSelected(); }); });
    schemePopup_ = new QMenu(this);
    schemePopup_->setObjectName(QStringLiteral("_PopupMenuProject_SMS"));
    // menuAction() stands for a whole menu, so disabling it blocks the menu's entry at one stroke.
    // setEditingMode() does this to the four actions here while a message is being edited.
    schemeActions_ = {newScheme, schemeSubmenu_->menuAction(), delScheme, schemePopup_->menuAction()};

    // ---- message menu of the "消息" tool button; its actions belong to the composer
    smsPop_ = new QMenu(this);
    smsPop_->setObjectName(QStringLiteral("_SMSPop"));
    QMenu* compose = smsPop_->addMenu(QStringLiteral("撰写新消息"));
    compose->menuAction()->setObjectName(QStringLiteral("N24"));
    hiddenWhileEditing_ << compose->menuAction();
    const struct {
        const char* name;
        const char* caption;
        int kind;
        bool visible;
    } kinds[] = {{"_NewSMS", "新建文本消息", 0, true}, {"_NewsSMS", "新建图文消息", 1, false},
                 {"_NImageSMS", "新建图片消息", 3, false}};
    for (const auto& k : kinds) {
        QAction* a = action(QString::fromLatin1(k.name), QString::fromUtf8(k.caption), compose);
        // Only the text message is on show at the start. The kinds above 0 are also put in
        // corpKindActions_, through which setCorpMessageKindsVisible() shows or hides them
        // together.
        a->setVisible(k.visible);
        a->setEnabled(false);
        if (k.kind > 0)
            corpKindActions_ << a;
        composerActions_ << a;
        // Copied because the handler runs long after this loop's array is gone. The composer is
        // looked at when the action fires, since it is attached only after the window is built.
        const int kind = k.kind;
        connect(a, &QAction::triggered, this, [this, kind] {
            if (composer_)
                runGuarded([this, kind] { composer_->newMessage(kind); });
        });
    }
    // This menu gets no entries here. onTreeDoubleClick() expects each entry to carry its
    // message's id as data and searches by it.
    openSmsMenu_ = smsPop_->addMenu(QStringLiteral("打开消息"));
    openSmsMenu_->setObjectName(QStringLiteral("_OpenSMS"));
    openSmsMenu_->menuAction()->setObjectName(QStringLiteral("_OpenSMSItem"));
    QAction* edit = action(QStringLiteral("_EditSMS"), QStringLiteral("编辑消息"), smsPop_);
    QAction* del = action(QStringLiteral("_DeleteSMS"), QStringLiteral("删除消息"), smsPop_);
    editMessageAction_ = edit;
    composerActions_ << edit << del;
    // The edit action is left out of this list on purpose of use: during editing it stays in the
    // menu and turns into the save command, see setEditingMode().
    hiddenWhileEditing_ << openSmsMenu_->menuAction() << del;
    edit->setEnabled(false);
    del->setEnabled(false);
    connect(edit, &QAction::triggered, this, [this] {
        if (composer_)
            runGuarded([this] { composer_->editMessage(); });
    });
    connect(del, &QAction::triggered, this, [this] {
        if (composer_)
            runGuarded([this] { composer_->deleteMessage(); });
    });

    // ---- main menu
    QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
    file->setObjectName(QStringLiteral("MFile"));
    file->addAction(newScheme);
    // The same submenu hangs in the scheme menu too, so one refill by InitProject_SMS() serves
    // both places.
    file->addMenu(schemeSubmenu_);
    file->addAction(delScheme);
    file->addSeparator();
    connect(action(QStringLiteral("M2"), QStringLiteral("最小化到任务栏(&M)"), file), &QAction::triggered, this,
            &TfrmMain::minimizeToTray);
    file->addSeparator();
    connect(action(QStringLiteral("D2"), QStringLiteral("退出(&X)"), file), &QAction::triggered, this, &QWidget::close);

    QMenu* tools = bar->addMenu(QStringLiteral("工具(&T)"));
    tools->setObjectName(QStringLiteral("MTools"));
    QAction* book = action(QStringLiteral("B1"), QStringLiteral("本地通讯簿"), tools);
    // rowActions_ groups actions by navigation number. Whatever is put under a number is enabled
    // and disabled by refreshOpeners() together with the opener of that number, so a new entry for
    // an existing window only has to be added here.
    rowActions_[nav::AddressBook] << book;
    connect(book, &QAction::triggered, this, [this] { OnMenuProcess(nav::AddressBook, QStringLiteral("本地通讯簿")); });
    QAction* directory = action(QStringLiteral("NWXContactsLocal"), QStringLiteral("企业微信通讯录"), tools);
    // No handler is connected at this point; the loop at the end of this method connects what
    // toolActions_ holds by then.
    toolActions_[int(Tool::WeComDirectory)] << directory;
    QAction* directorySeparator = tools->addSeparator();
    directorySeparator->setObjectName(QStringLiteral("N40"));
    // The WeCom directory belongs to the WeCom channel; the window starts in the
    // personal channel's state, which has none (the composer shows them for WeCom).
    directory->setVisible(false);
    directorySeparator->setVisible(false);
    directoryActions_ << directory << directorySeparator;
    QMenu* guide = tools->addMenu(QStringLiteral("功能助手"));
    guide->menuAction()->setObjectName(QStringLiteral("NGuideFetion"));
    const struct {
        int nm;
        const char* caption;
        const char* name;
    } wizards[] = {{nav::ExcelWizard, "Excel-内容分配向导", "NGuideExcel"},
                   {nav::PayslipWizard, "Excel-工资条处理向导", "NGuidePay"},
                   {nav::CustomWizard, "Excel-自定义样式处理向导", "NGuideCustom"},
                   {nav::PictureFileWizard, "图片&&文件分配向导", "NGuideAttachment"}};
    for (const auto& w : wizards) {
        QAction* a = action(QString::fromLatin1(w.name), QString::fromUtf8(w.caption), guide);
        rowActions_[w.nm] << a;
        // Number and caption are copied into the handler, as the array lives only as long as this
        // method.
        const int nm = w.nm;
        const QString caption = QString::fromUtf8(w.caption);
        connect(a, &QAction::triggered, this, [this, nm, caption] { OnMenuProcess(nm, caption); });
    }
    QAction* history = action(QStringLiteral("N1"), QStringLiteral("历史发送记录(&L)..."), tools);
    rowActions_[nav::History] << history;
    connect(history, &QAction::triggered, this, [this] { OnMenuProcess(nav::History, QStringLiteral("历史发送记录")); });
    QAction* passwordSeparator = tools->addSeparator();
    passwordSeparator->setObjectName(QStringLiteral("N16"));
    QAction* password = action(QStringLiteral("N17"), QStringLiteral("设置登录密码"), tools);
    connect(password, &QAction::triggered, this, &TfrmMain::setLoginPassword);
    passwordActions_ << password << passwordSeparator;
    connect(action(QStringLiteral("N28"), QStringLiteral("清除图文图片链接缓存(&C)"), tools), &QAction::triggered, this,
            &TfrmMain::clearPictureCache);
    // Registering a database provider has no meaning with SQLite; the item stays hidden.
    action(QStringLiteral("N10"), QStringLiteral("安装 SQLCE 动态库(dll)"), tools)->setVisible(false);

    adminMenu_ = bar->addMenu(QStringLiteral("管理(&M)"));
    adminMenu_->setObjectName(QStringLiteral("mAdmin"));
    adminMenu_->menuAction()->setObjectName(QStringLiteral("mAdminItem"));
    toolActions_[int(Tool::ConnectionManager)] << action(QStringLiteral("N23"), QStringLiteral("连接管理..."), adminMenu_);
    toolActions_[int(Tool::ServerConfigManager)]
        << action(QStringLiteral("N13"), QStringLiteral("服务器配置管理器..."), adminMenu_);
    // Hidden until setChannelLook() or setAdminMenuVisible() shows it for the server channel.
    adminMenu_->menuAction()->setVisible(false);

    QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
    help->setObjectName(QStringLiteral("MHelp"));
    connect(action(QStringLiteral("H2"), QStringLiteral("联机帮助(&H)"), help), &QAction::triggered, this, [] {
        QDesktopServices::openUrl(QUrl(setting("shell/help_url", "https://www.tulvex.com/help/")));
    });
    connect(action(QStringLiteral("NWebSite"), QStringLiteral("官方网站(&K)"), help), &QAction::triggered, this, [] {
        QDesktopServices::openUrl(QUrl(setting("shell/website_url", "https://www.tulvex.com/")));
    });
    help->addSeparator();
    connect(action(QStringLiteral("U1"), QStringLiteral("在线升级(&U)"), help), &QAction::triggered, this,
            &TfrmMain::onlineUpgrade);
    help->addSeparator();
    connect(action(QStringLiteral("_About"), QStringLiteral("关于(&A)..."), help), &QAction::triggered, this,
            [this] { showAbout(true); });

    // Everything that needs a window or tool from outside starts disabled. setOpener() and
    // setToolAction() enable it once there is something to run.
    for (auto it = rowActions_.begin(); it != rowActions_.end(); ++it)
        for (QAction* a : it.value())
            a->setEnabled(false);
    for (auto it = toolActions_.begin(); it != toolActions_.end(); ++it) {
        for (QAction* a : it.value()) {
            a->setEnabled(false);
            const int tool = it.key();
            // The function is looked up at the moment of the click, so one set or replaced later
            // takes effect without a new connection. It is also a copy, which stays valid even if
            // the work replaces the entry in tools_.
            connect(a, &QAction::triggered, this, [this, tool] {
                if (auto f = tools_.value(tool))
                    runGuarded(f);
            });
        }
    }
}

void TfrmMain::buildToolBar()
{
    auto* bar = new QToolBar(QStringLiteral("工具栏"), this);
    bar->setObjectName(QStringLiteral("_ToolBarMain"));
    bar->setMovable(false);
    bar->setIconSize(QSize(20, 20));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addToolBar(Qt::TopToolBarArea, bar);
    auto menuButton = [&](const QString& name, const QString& caption, int image, QMenu* menu) {
        QToolButton* b = toolButton(name, caption, image);
        b->setMenu(menu);
        b->setPopupMode(QToolButton::InstantPopup);
        return b;
    };
    // addWidget() returns the action that stands for the button on the bar. That action goes in
    // the list, since hiding the button directly would not hold on a tool bar.
    hiddenWhileEditing_ << bar->addWidget(
        menuButton(QStringLiteral("_FileSMS"), QStringLiteral("消息方案"), 4, filePop_));
    bar->addWidget(menuButton(QStringLiteral("_ActionSMS"), QStringLiteral("消息"), 5, smsPop_));
    bar->addSeparator();
    bar->addWidget(toolButton(QStringLiteral("_Addressbook"), QStringLiteral("本地通讯簿"), 9,
                              findChild<QAction*>(QStringLiteral("B1"))));
    QAction* dirButton = bar->addWidget(toolButton(QStringLiteral("TBWXContactsLocal"), QStringLiteral("企业微信通讯录"), 46,
                                                   findChild<QAction*>(QStringLiteral("NWXContactsLocal"))));
    dirButton->setObjectName(QStringLiteral("TBWXContactsLocalItem"));
    // Hidden to match the menu's directory item; toolButton() carries over only the enabled state,
    // so the bar's own action has to join directoryActions_ to be shown with it.
    dirButton->setVisible(false);
    directoryActions_ << dirButton;
    QMenu* guide = findChild<QAction*>(QStringLiteral("NGuideFetion"))->menu();
    auto* wizardMenu = new QMenu(this);
    wizardMenu->setObjectName(QStringLiteral("_PopupMenuGuide"));
    // The menu shares the action objects of the guide menu, so their enabled state needs no second
    // bookkeeping.
    wizardMenu->addActions(guide->actions());
    QAction* pictureWizard = action(QStringLiteral("NGuidePicture"), QStringLiteral("图片&&文件分配向导"), wizardMenu);
    rowActions_[nav::PictureFileWizard] << pictureWizard;
    // Has to be disabled by hand: the loop in buildMenus() that disables the row actions has
    // already run.
    pictureWizard->setEnabled(false);
    connect(pictureWizard, &QAction::triggered, this,
            [this] { OnMenuProcess(nav::PictureFileWizard, QStringLiteral("图片&文件分配向导")); });
    bar->addWidget(menuButton(QStringLiteral("RzToolButton2"), QStringLiteral("功能助手"), 7, wizardMenu));
    auto* greetings = new QAction(QStringLiteral("祝福语"), this);
    greetings->setObjectName(QStringLiteral("RzToolButton3Action"));
    greetings->setEnabled(false);
    toolActions_[int(Tool::Greetings)] << greetings;
    // Connected here for the same reason: this action joins toolActions_ after buildMenus() has
    // connected the others, and without this line it would do nothing.
    connect(greetings, &QAction::triggered, this, [this] {
        if (auto f = tools_.value(int(Tool::Greetings)))
            runGuarded(f);
    });
    bar->addWidget(toolButton(QStringLiteral("RzToolButton3"), QStringLiteral("祝福语"), 81, greetings));
    bar->addWidget(toolButton(QStringLiteral("_History"), QStringLiteral("历史记录(本地)"), 10,
                              findChild<QAction*>(QStringLiteral("N1"))));
    bar->addSeparator();
    QAction* pw = bar->addWidget(toolButton(QStringLiteral("RzToolButton1"), QStringLiteral("设置登录密码"), 0,
                                            findChild<QAction*>(QStringLiteral("N17"))));
    pw->setObjectName(QStringLiteral("RzToolButton1Item"));
    passwordActions_ << pw;
    bar->addWidget(toolButton(QStringLiteral("RzToolButton10"), QStringLiteral("在线升级(&U)"), 47,
                              findChild<QAction*>(QStringLiteral("U1"))));
    bar->addWidget(toolButton(QStringLiteral("RzToolButton12"), QStringLiteral("退出"), 0,
                              findChild<QAction*>(QStringLiteral("D2"))));
    // Replaces the icon that toolButton() took from TreeIcon() with one from the style. Image 0,
    // for example, would put the same computer icon on both the password and the exit button. A
    // name that is not found is passed over.
    auto icon = [this](const char* name, QStyle::StandardPixmap px) {
        if (auto* b = findChild<QToolButton*>(QLatin1String(name)))
            b->setIcon(style()->standardIcon(px));
    };
    icon("RzToolButton1", QStyle::SP_DialogResetButton);
    icon("RzToolButton10", QStyle::SP_BrowserReload);
    icon("RzToolButton12", QStyle::SP_DialogCloseButton);
    icon("_ActionSMS", QStyle::SP_FileDialogNewFolder);
    icon("RzToolButton3", QStyle::SP_MessageBoxInformation);
}

void TfrmMain::buildLeftPanel()
{
    leftPages_ = new QTabWidget(this);
    leftPages_->setObjectName(QStringLiteral("PageControlLeft"));

    auto* mainPage = new QWidget(leftPages_);
    mainPage->setObjectName(QStringLiteral("TabSheetMain"));
    auto* pageBar = new QWidget(mainPage);
    pageBar->setObjectName(QStringLiteral("PageToolBar"));
    auto* barLay = new QHBoxLayout(pageBar);
    barLay->setContentsMargins(2, 2, 2, 2);
    barLay->setSpacing(1);
    QToolButton* newButton = toolButton(QStringLiteral("_NewProject_SMS"), QStringLiteral("新建消息方案"), 4,
                                        findChild<QAction*>(QStringLiteral("_NewProject_SMSItem")));
    newButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    newButton->setToolTip(QStringLiteral("新建消息方案"));
    newButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    // Has no action of its own: a click opens schemePopup_, which InitProject_SMS() fills.
    QToolButton* openButton = toolButton(QStringLiteral("_OpenProject_SMS"), QStringLiteral("打开消息方案"), 4);
    openButton->setMenu(schemePopup_);
    openButton->setPopupMode(QToolButton::InstantPopup);
    openButton->setToolTip(QStringLiteral("打开消息方案"));
    openButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    openButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    deleteButton_ = toolButton(QStringLiteral("_DeleteProject"), QStringLiteral("删除方案或消息"), 0);
    deleteButton_->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    deleteButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    deleteButton_->setToolTip(QStringLiteral("删除消息方案或消息"));
    // onTreeSelection() turns the button on when a scheme or a message is selected.
    deleteButton_->setEnabled(false);
    connect(deleteButton_, &QToolButton::clicked, this, [this] { runGuarded([this] { deleteSelected(); }); });
    barLay->addWidget(newButton);
    barLay->addWidget(openButton);
    barLay->addWidget(deleteButton_);
    // These buttons sit in an ordinary layout, not on a tool bar, so setEditingMode() hides the
    // widgets themselves.
    schemeButtons_ = {newButton, openButton, deleteButton_};
    barLay->addStretch();

    tree_ = new QTreeWidget(mainPage);
    tree_->setObjectName(QStringLiteral("_TreeViewSMS"));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    // The triggers hold for the whole tree, but only items flagged as editable react.
    // InitProject_SMS() sets that flag on schemes; the other items have it removed.
    tree_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    tree_->setExpandsOnDoubleClick(true);
    tree_->installEventFilter(this);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { onTreeDoubleClick(item); });
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, &TfrmMain::onTreeSelection);
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { onTreeItemChanged(item); });

    auto* lay = new QVBoxLayout(mainPage);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(pageBar);
    lay->addWidget(tree_);

    memberPage_ = new QWidget(leftPages_);
    memberPage_->setObjectName(QStringLiteral("TabSheet1"));
    auto* memberLay = new QVBoxLayout(memberPage_);
    memberLay->setContentsMargins(0, 0, 0, 0);

    leftPages_->addTab(mainPage, QStringLiteral("主功能"));
    leftPages_->addTab(memberPage_, QStringLiteral("个人微信号"));

    auto* split = new QSplitter(this);
    split->setObjectName(QStringLiteral("SplitterMain"));
    split->addWidget(leftPages_);
    split->addWidget(mdi_);
    // Extra width goes to the child window area; the left panel keeps its size when the window
    // grows.
    split->setStretchFactor(1, 1);
    split->setSizes({250, 850});
    mdi_->setBackground(ColorFromBGR(look::FormColor).darker(115));
    setCentralWidget(split);
}

void TfrmMain::buildStatusBar()
{
    versionStatus_ = new QLabel(this);
    versionStatus_->setObjectName(QStringLiteral("_VersionStatus"));
    tips_ = new Marquee(this, 20);
    tips_->setObjectName(QStringLiteral("_Status_TBATips"));
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("_Status_Notice"));
    notice_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusBar()->addWidget(versionStatus_);
    statusBar()->addWidget(tips_, 1);
    statusBar()->addPermanentWidget(notice_);
}

void TfrmMain::buildTray()
{
    tray_ = new QSystemTrayIcon(this);
    tray_->setObjectName(QStringLiteral("_TrayIcon"));
    tray_->setIcon(AppIcon());
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("_TrayMenu"));
    connect(action(QStringLiteral("N4"), QStringLiteral("在线升级(&U)"), trayMenu_), &QAction::triggered, this,
            &TfrmMain::onlineUpgrade);
    trayMenu_->addSeparator();
    // The tray entry triggers the help menu's action instead of repeating its work, so the address
    // is read in one place. The lookup needs buildMenus() to have run.
    connect(action(QStringLiteral("MenuItem7"), QStringLiteral("联机帮助(&H)"), trayMenu_), &QAction::triggered,
            findChild<QAction*>(QStringLiteral("H2")), &QAction::trigger);
    connect(action(QStringLiteral("NTrayWebSite"), QStringLiteral("官方网站"), trayMenu_), &QAction::triggered,
            findChild<QAction*>(QStringLiteral("NWebSite")), &QAction::trigger);
    connect(action(QStringLiteral("N6"), QStringLiteral("意见反馈"), trayMenu_), &QAction::triggered, this, [] {
        QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + setting("shell/feedback_mail", "support@tulvex.com")));
    });
    connect(action(QStringLiteral("A1"), QStringLiteral("关于软件"), trayMenu_), &QAction::triggered, this,
            [this] { showAbout(false); });
    trayMenu_->addSeparator();
    connect(action(QStringLiteral("X1"), QStringLiteral("退出软件"), trayMenu_), &QAction::triggered, this, [this] {
        // The window comes back before it closes, so that a question from closeEvent() is asked
        // with the window in view.
        restoreFromTray();
        close();
    });
    tray_->setContextMenu(trayMenu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
            restoreFromTray();
    });
}

// ---------------------------------------------------------------- hooks

void TfrmMain::refreshOpeners()
{
    // An action is enabled exactly when something is registered under its key. Tool buttons made
    // from these actions follow through their changed signal.
    for (auto it = rowActions_.begin(); it != rowActions_.end(); ++it)
        for (QAction* a : it.value())
            a->setEnabled(openers_.contains(it.key()));
    for (auto it = toolActions_.begin(); it != toolActions_.end(); ++it)
        for (QAction* a : it.value())
            a->setEnabled(tools_.contains(it.key()));
}

void TfrmMain::setOpener(int nm, Opener opener)
{
    // An empty function takes the entry out again, which also disables its menu items and buttons.
    if (opener)
        openers_.insert(nm, std::move(opener));
    else
        openers_.remove(nm);
    refreshOpeners();
}

void TfrmMain::setToolAction(Tool tool, std::function<void()> action)
{
    if (action)
        tools_.insert(int(tool), std::move(action));
    else
        tools_.remove(int(tool));
    refreshOpeners();
}

void TfrmMain::setServerSignIn(std::function<void()> signIn)
{
    serverSignIn_ = std::move(signIn);
}

void TfrmMain::setComposer(ComposerHooks* composer)
{
    // The pointer is only borrowed: nothing here deletes it, and the handlers test it for null and
    // nothing more. Whoever destroys the composer has to pass null first. as_const keeps the loop
    // from detaching the Qt list.
    composer_ = composer;
    for (QAction* a : std::as_const(composerActions_))
        a->setEnabled(composer_ != nullptr);
}

void TfrmMain::setMemberTreeEmptyQuery(std::function<bool()> query)
{
    memberTreeEmpty_ = std::move(query);
}

void TfrmMain::setAdminMenuVisible(bool visible)
{
    adminMenu_->menuAction()->setVisible(visible);
}

void TfrmMain::setEditingMode(bool editing)
{
    // Scheme commands are greyed and message commands vanish while a message is being edited, so
    // the user cannot move to another scheme or message from the menus. The edit action remains
    // and only changes its text to the save command. Calling this with false brings it all back.
    for (QAction* a : std::as_const(schemeActions_))
        a->setEnabled(!editing);
    for (QAction* a : std::as_const(hiddenWhileEditing_))
        a->setVisible(!editing);
    for (QWidget* w : std::as_const(schemeButtons_))
        w->setVisible(!editing);
    editMessageAction_->setText(editing ? QStringLiteral("保存消息内容") : QStringLiteral("编辑消息"));
}

void TfrmMain::setChannelLook(SendChannel channel, const QString& memberTab, const QIcon& icon)
{
    // Three groups follow from the channel. WeCom shows the directory and password entries but no
    // admin menu; Server shows the admin menu alone; another channel shows only the password
    // entries. The lists hold menu items and tool bar actions together, so both change at once.
    const bool server = channel == SendChannel::Server;
    for (QAction* a : std::as_const(directoryActions_))
        a->setVisible(channel == SendChannel::WeCom);
    for (QAction* a : std::as_const(passwordActions_))
        a->setVisible(!server);
    setAdminMenuVisible(server);
    if (memberPage_) {
        // The page is looked up rather than assumed to be second, so the tab order may change.
        const int i = leftPages_->indexOf(memberPage_);
        leftPages_->setTabText(i, memberTab);
        leftPages_->setTabIcon(i, icon);
    }
    setWindowTitle(
        server ? ServerModeCaption(App().ProductTitle, App().VersionText, setting("shell/server_suffix", " 企业版"))
               : MainCaption(App().ProductTitle, App().VersionText));
}

void TfrmMain::setStatusNotice(const QString& text)
{
    notice_->setText(text);
}

void TfrmMain::setMainPageIcon(const QIcon& icon)
{
    // Index 0 is the main page, which buildLeftPanel() adds first.
    leftPages_->setTabIcon(0, icon);
}

void TfrmMain::setCorpMessageKindsVisible(bool visible)
{
    for (QAction* a : std::as_const(corpKindActions_))
        a->setVisible(visible);
}

void TfrmMain::runGuarded(const std::function<void()>& work)
{
    RunShowingError(prompter_, work);
}

// ---------------------------------------------------------------- show, timers, close

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window also gets show events when it returns from the tray; the flag limits the loading to
    // the first one. It is set before the work, so a show event that arrives during the loading or
    // after a failure does not start it again.
    if (shown_)
        return;
    shown_ = true;
    try {
        LocalParameterStore store;
        App().ServerMode = ChannelInUse(store) == SendChannel::Server;
        versionStatus_->setText(QStringLiteral("版本 V:") + App().VersionText);
        tray_->setToolTip(App().ProductTitle + QLatin1Char(' ') + App().VersionText);
        // The order counts: InitProject_SMS() uses the loaded configuration and hangs the schemes
        // under a node made by ReloadInterFace_SMS(). Reloading the tree afterwards would throw
        // the scheme nodes away.
        ReloadInterFace_SMS();
        LoadSMSConfig();
        InitProject_SMS();
        if (App().ServerMode)
            setWindowTitle(ServerModeCaption(App().ProductTitle, App().VersionText, setting("shell/server_suffix", " 企业版")));
        fitToContent();
    } catch (const Error& e) {
        prompter_.fatal(e.text());
        // The return that follows leaves the start timer off, so neither the sign-in nor the tips
        // begin once the program is about to end.
        emit programEndRequested();
        return;
    }
    startTimer_.start();
}

void TfrmMain::RunStartTimer()
{
    startTimer_.stop();
    // Started before the branches below, so the tips are loaded in either mode and whether or not
    // a login is needed.
    newsTimer_.start();
    // In server mode the sign-in function takes the place of the local password, which is not
    // asked for.
    if (App().ServerMode) {
        if (serverSignIn_)
            runGuarded(serverSignIn_);
        return;
    }
    bool required = false;
    try {
        required = LoginRequired(LocalDb());
    } catch (const Error& e) {
        prompter_.error(e.text());
        return;
    }
    if (!required)
        return;
    // Created once, and connected at the same time: connecting on each use would emit
    // programEndRequested several times for one rejection.
    if (!login_) {
        login_ = new TfrmLogin(prompter_, this);
        connect(login_, &QDialog::rejected, this, &TfrmMain::programEndRequested);
    }
    // show() returns at once, so timers and events go on running; the modality is what keeps the
    // user out of the other windows. It has to be set before showing, as a change on a visible
    // window has no effect until it is shown again.
    login_->setWindowModality(Qt::ApplicationModal);
    login_->show();
}

void TfrmMain::RunNewsTimer()
{
    newsTimer_.stop();
    const QString file = App().ProgramFolder + QStringLiteral("Tips.txt");
    // Kept in a member so that the fetch object outlives this call. The file is read straight
    // after it; when no tips are found, the marquee keeps the text it has.
    if (!tipsFetch_)
        tipsFetch_ = std::make_unique<TipsFetch>(TipsUrl() + QStringLiteral("Tips.asp"), file);
    const TipsText tips = ReadTipsFile(file);
    if (tips.found) {
        tips_->setScrollText(tips.text);
        tips_->setToolTip(tips.hint);
    }
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    bool mayClose = true;
    try {
        // CloseQuery() gets the state of the message, the prompter and a way to save, and its
        // answer decides whether the window may go. Without a composer the message counts as not
        // being edited and the save step does nothing.
        mayClose = CloseQuery(SmsConfig().IsContentModified, composer_ && composer_->isEditing(), prompter_,
                              [this] {
                                  if (composer_)
                                      composer_->saveMessage();
                              });
    } catch (const Error&) {
        mayClose = true;
    }
    if (!mayClose) {
        event->ignore();
        return;
    }
    // Reached only when the window really closes, so a refused close leaves the tray icon as it
    // was.
    tray_->hide();
    event->accept();
}

// ---------------------------------------------------------------- navigation tree

STRUMENU_NODE_DATA TfrmMain::nodeData(const QTreeWidgetItem* item)
{
    // A null item, or one that carries no data, yields a default node, so callers can compare its
    // fields without a check of their own.
    return item ? item->data(0, kDataRole).value<STRUMENU_NODE_DATA>() : STRUMENU_NODE_DATA{};
}

// Adds the nodes and, by recursion, all their children; a null parent means the top level. The
// items are already in the tree when their text and data are set, which sends itemChanged, so the
// caller has to hold building_ true.
void TfrmMain::addNodes(QTreeWidgetItem* parent, const QList<NavNode>& nodes)
{
    for (const NavNode& n : nodes) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
        item->setText(0, n.data.Caption);
        item->setIcon(0, TreeIcon(n.data.ImageIndex));
        item->setData(0, kDataRole, QVariant::fromValue(n.data));
        item->setToolTip(0, n.data.Remark);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        addNodes(item, n.children);
    }
}

void TfrmMain::showMemberPage()
{
    leftPages_->setCurrentWidget(memberPage_);
}

void TfrmMain::ReloadInterFace_SMS()
{
    const QList<MenuRow> rows = LoadMenuRows(LocalDb());
    // With no menu rows the present tree stays as it is, rather than being emptied.
    if (rows.isEmpty())
        return;
    building_ = true;
    // This also deletes the scheme and message items; InitProject_SMS() has to run again to bring
    // the schemes back.
    tree_->clear();
    addNodes(nullptr, BuildNavTree(rows, App().ProductTitle + QLatin1Char(' ') + App().VersionText));
    tree_->expandAll();
    building_ = false;
}

QTreeWidgetItem* TfrmMain::schemeParentNode() const
{
    QTreeWidgetItem* found = nullptr;
    forEachItem(tree_, [&](QTreeWidgetItem* item) {
        // Scheme items keep their database id in the same NM field, so a scheme could carry this
        // number as well. The walk meets a parent before its children, so the parent wins over its
        // own schemes. Null is returned when the menu has no such node.
        if (nodeData(item).NM == nav::Schemes) {
            found = item;
            return false;
        }
        return true;
    });
    return found;
}

QTreeWidgetItem* TfrmMain::messagesNode() const
{
    QTreeWidgetItem* found = nullptr;
    forEachItem(tree_, [&](QTreeWidgetItem* item) {
        const STRUMENU_NODE_DATA d = nodeData(item);
        // The node is recognised by its image, its shown text and a number other than 0, not by
        // nav::Messages. Changing the text in the menu rows would make it unfindable, and callers
        // then get null.
        if (d.ImageIndex == nav::SchemeImage && item->text(0) == QStringLiteral("消息") && d.NM != 0) {
            found = item;
            return false;
        }
        return true;
    });
    return found;
}

int TfrmMain::GetTreeIndex() const
{
    int index = 0;
    int result = -1;
    forEachItem(tree_, [&](QTreeWidgetItem* item) {
        const int image = nodeData(item).ImageIndex;
        // The result is the item's position in the depth-first walk, counted from 0. If the root
        // has image 9, its first child image 4 and that child's child image 46, the answer is 2.
        // Without a match it stays -1.
        if (image == 46 || image == 47) {
            result = index;
            return false;
        }
        ++index;
        return true;
    });
    return result;
}

void TfrmMain::FreeMDIChild()
{
    mdi_->closeAllSubWindows();
}

void TfrmMain::fitToContent()
{
    // The bars come first, because their new minimum widths go into the size hints that
    // fitChildArea() reads.
    FitToolBars(this);
    fitChildArea();
}

void TfrmMain::fitChildArea()
{
    // Only maximised children count, and width and height are taken separately: hints of 900 x 400
    // and 700 x 600 make 900 x 600. With none maximised the result is 0 x 0, which lifts the
    // limit.
    QSize need(0, 0);
    for (QMdiSubWindow* sub : mdi_->subWindowList())
        if (sub->isMaximized() && sub->widget())
            need = need.expandedTo(sub->widget()->minimumSizeHint());
    // An unchanged size is not set again, so it starts no further round of layout, which could
    // lead back here through eventFilter().
    if (need != mdi_->minimumSize())
        mdi_->setMinimumSize(need);
}

void TfrmMain::ShowMessageNodes(const QList<MessageNode>& nodes)
{
    QTreeWidgetItem* parent = messagesNode();
    if (!parent)
        return;
    building_ = true;
    // takeChildren() empties the node first and hands over the items, which then have to be
    // deleted here.
    qDeleteAll(parent->takeChildren());
    for (const MessageNode& m : nodes) {
        STRUMENU_NODE_DATA d;
        d.NM = int(m.id);
        d.UpperNM = nav::Messages;
        d.Caption = m.caption;
        // The open message gets its own image; both images are accepted by the double click and
        // delete code, so the mark does not change what can be done with the item.
        d.ImageIndex = m.current ? nav::OpenSchemeImage : nav::SchemeImage;
        d.StateImageIndex = d.ImageIndex;
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, m.caption);
        item->setIcon(0, TreeIcon(d.ImageIndex));
        item->setData(0, kDataRole, QVariant::fromValue(d));
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    }
    parent->setExpanded(true);
    building_ = false;
}

void TfrmMain::OnMenuProcess(int nm, const QString& caption)
{
    // Opens the window that belongs to a navigation number, for the menus and the tree alike. The
    // number decides which caption is handed over: the history number with "历史发送记录" gives
    // "历史发送记录(本地)", and the payslip wizard gets a fixed text whatever the caller passed. An empty
    // caption or a number without a case opens nothing.
    if (caption.isEmpty())
        return;
    QString given;   // empty: the window keeps its own caption
    switch (nm) {
    case nav::ExcelWizard:
        given = caption;
        break;
    case nav::PayslipWizard:
        given = QStringLiteral("Excel-工资条处理向导");
        break;
    case nav::CustomWizard:
    case nav::AddressBook:
        break;
    case nav::PictureFileWizard: {
        PictureWizardState state;
        if (composer_)
            state = composer_->wizardState();
        // Without a query the member tree counts as empty. The check returns a text when something
        // stands in the way; it is shown as a warning and the window is not opened.
        state.memberTreeEmpty = memberTreeEmpty_ ? memberTreeEmpty_() : true;
        const QString problem = PictureWizardCheck(state);
        if (!problem.isEmpty()) {
            prompter_.warn(problem);
            return;
        }
        break;
    }
    case nav::History:
        given = caption + QStringLiteral("(本地)");
        break;
    case 8810: case 8830: case 8840: case 8850: case 8855:
    case 8856: case 8860: case 8870: case 8880: case 8890:
        given = caption;
        break;
    default:
        return;
    }
    // A number without a registered opener ends here silently. The opener is copied first, so it
    // stays valid even if the work registers another one.
    if (const Opener open = openers_.value(nm))
        runGuarded([&] { open(given); });
}

void TfrmMain::onTreeDoubleClick(QTreeWidgetItem* item)
{
    if (!item || !item->data(0, kDataRole).isValid())
        return;
    const STRUMENU_NODE_DATA d = nodeData(item);
    // Scheme and message nodes share these images with other menu nodes, so the parent's number
    // settles which kind it is. A node with such an image under another parent falls through to
    // the cases below.
    if (d.ImageIndex == nav::SchemeImage || d.ImageIndex == nav::OpenSchemeImage) {
        const int parentNm = item->parent() ? nodeData(item->parent()).NM : -1;
        // While the composer is editing, the scheme menus are disabled and the
        // message menu hidden; their nodes follow them, so the draft stays.
        if ((parentNm == nav::Schemes || parentNm == nav::Messages) && composer_ && composer_->isEditing())
            return;
        if (parentNm == nav::Schemes) {
            // Triggering the menu's action sends the tree down the same path as the menu. The
            // action is checkable and flips its tick on triggering; openScheme() then sets the
            // ticks from the id.
            if (QAction* a = schemeAction(schemeSubmenu_, d.NM))
                a->trigger();
            return;
        }
        if (parentNm == nav::Messages) {
            for (QAction* a : openSmsMenu_->actions())
                if (a->data().toLongLong() == d.NM)
                    a->trigger();
            return;
        }
    }
    // Only a server node without children leads to the sign-in; once it has children, the double
    // click is handled like that of an ordinary menu node.
    if (d.NM == nav::ServerNode && item->childCount() == 0) {
        if (!serverSignIn_)
            return;   // the server sign-in is not part of this build yet
        if (!App().ServerMode) {
            // Declining leaves the channel unchanged and skips the sign-in. On consent the
            // composer switches first, so the sign-in runs after the change of channel.
            if (!prompter_.ask(QStringLiteral("是否切换到企业自建服务器模式?")))
                return;
            if (composer_)
                composer_->switchToServerChannel();
        }
        runGuarded(serverSignIn_);
        return;
    }
    OnMenuProcess(d.NM, item->text(0));
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // A child window's layout has settled on new sizes (its tool bars grew):
    // the area keeps room for all of it.
    if (event->type() == QEvent::LayoutRequest)
        if (auto* sub = qobject_cast<QMdiSubWindow*>(watched); sub && sub->mdiArea() == mdi_)
            fitChildArea();
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The filter sits on the whole application, so the test on window() keeps Ctrl+W in
        // dialogs out of this. Child windows live inside the main window and pass it.
        if (key->key() == Qt::Key_W && key->modifiers() == Qt::ControlModifier
            && static_cast<QWidget*>(watched)->window() == this) {
            // There may be no current child although some are open; the topmost is then taken,
            // which is the last one in stacking order.
            QMdiSubWindow* w = mdi_->currentSubWindow();
            if (!w && !mdi_->subWindowList().isEmpty())
                w = mdi_->subWindowList(QMdiArea::StackingOrder).last();
            if (w)
                w->close();
            // The key is consumed even when there is nothing to close.
            return true;
        }
    }
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            QTreeWidgetItem* item = tree_->currentItem();
            const int parentNm = item && item->parent() ? nodeData(item->parent()).NM : -1;
            // Return opens a scheme as a double click does. Any other node gets the tree's normal
            // key handling.
            if (parentNm == nav::Schemes) {
                onTreeDoubleClick(item);
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::onTreeSelection()
{
    QTreeWidgetItem* item = tree_->currentItem();
    // Works out what the delete button would remove. The mode starts at None and changes only for
    // an item with a scheme image whose parent is the scheme or the message node, so headings and
    // top-level items cannot be deleted. deleteSelected() relies on this result, so it has to be
    // refreshed after the tree is rebuilt.
    deleteMode_ = DeleteMode::None;
    if (item && item->parent()) {
        const STRUMENU_NODE_DATA d = nodeData(item);
        const int parentNm = nodeData(item->parent()).NM;
        if (d.ImageIndex == nav::SchemeImage || d.ImageIndex == nav::OpenSchemeImage) {
            if (parentNm == nav::Schemes)
                deleteMode_ = DeleteMode::Scheme;
            else if (item->parent() == messagesNode())
                deleteMode_ = DeleteMode::Message;
        }
    }
    deleteButton_->setEnabled(deleteMode_ != DeleteMode::None);
    deleteButton_->setToolTip(deleteMode_ == DeleteMode::Scheme    ? QStringLiteral("删除消息方案")
                              : deleteMode_ == DeleteMode::Message ? QStringLiteral("删除消息")
                                                                   : QStringLiteral("删除消息方案或消息"));
}

void TfrmMain::onTreeItemChanged(QTreeWidgetItem* item)
{
    // Lets through only changes the user made to a scheme item. itemChanged is sent for icons and
    // data as well, so the comparison with the stored caption below picks out real renames.
    if (building_ || !item || !item->parent() || item->parent() != schemeParentNode())
        return;
    STRUMENU_NODE_DATA d = nodeData(item);
    const QString name = item->text(0);
    if (name == d.Caption)
        return;
    runGuarded([&] {
        // The database goes first: if it raises an Error, the stored caption, the menus and the
        // configuration keep the old name.
        RenameScheme(LocalDb(), d.NM, name);
        d.Caption = name;
        // Storing the data sends itemChanged again; the flag ends that nested call at once.
        building_ = true;
        item->setData(0, kDataRole, QVariant::fromValue(d));
        building_ = false;
        for (QMenu* m : {schemePopup_, schemeSubmenu_})
            if (QAction* a = schemeAction(m, d.NM))
                a->setText(name);
        // Renaming the open scheme also has to reach the configuration and the composer, which
        // hold the name separately.
        if (d.NM == SmsConfig().uCurrentProject) {
            SmsConfig().ProjectName = name;
            if (composer_)
                composer_->setSchemeCaption(name);
        }
    });
}

// ---------------------------------------------------------------- schemes

QAction* TfrmMain::schemeAction(QMenu* menu, qint64 id) const
{
    for (QAction* a : menu->actions())
        if (a->data().toLongLong() == id)
            return a;
    // Null tells the caller that this menu has no entry with the id.
    return nullptr;
}

void TfrmMain::LoadSMSConfig()
{
    // The namespace is needed: the plain name would find this method and call it without the
    // arguments.
    tulvex::LoadSMSConfig(LocalDb(), SmsConfig());
}

void TfrmMain::InitProject_SMS()
{
    const QList<SchemeRow> rows = tulvex::InitProject_SMS(LocalDb(), SmsConfig());
    // clear() deletes the old actions, since each menu owns those it created. For that reason this
    // method must not run from a handler of one of these scheme actions.
    schemePopup_->clear();
    schemeSubmenu_->clear();
    building_ = true;
    QTreeWidgetItem* parent = schemeParentNode();
    if (parent)
        qDeleteAll(parent->takeChildren());
    // The message items go too; ShowMessageNodes() is what fills this node.
    if (QTreeWidgetItem* messages = messagesNode())
        qDeleteAll(messages->takeChildren());
    // Read only now, as the call above works on the same configuration object.
    const qint64 current = SmsConfig().uCurrentProject;
    for (const SchemeRow& r : rows) {
        for (QMenu* m : {schemePopup_, schemeSubmenu_}) {
            QAction* a = m->addAction(r.name);
            a->setCheckable(true);
            a->setChecked(r.id == current);
            a->setData(r.id);
            const qint64 id = r.id;
            // The text is read when the action fires, so a scheme renamed in the tree opens under
            // its new name. Each menu has its own action for a scheme, tied together by the id in
            // the data.
            connect(a, &QAction::triggered, this, [this, id, a] { runGuarded([this, id, a] { openScheme(id, a->text()); }); });
        }
        if (parent) {
            STRUMENU_NODE_DATA d;
            // NM is an int, so the 64-bit id has to fit in it: opening, renaming and deleting from
            // the tree all go by this value.
            d.NM = int(r.id);
            d.UpperNM = nav::Schemes;
            d.Caption = r.name;
            d.ImageIndex = r.id == current ? nav::OpenSchemeImage : nav::SchemeImage;
            d.StateImageIndex = d.ImageIndex;
            auto* item = new QTreeWidgetItem(parent);
            item->setText(0, r.name);
            item->setIcon(0, TreeIcon(d.ImageIndex));
            item->setData(0, kDataRole, QVariant::fromValue(d));
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            parent->setExpanded(true);
        }
    }
    building_ = false;
    // The items were replaced, so the delete mode and button are worked out again for whatever is
    // current now.
    onTreeSelection();
    if (composer_)
        composer_->setSchemeCaption(QStringLiteral("消息_") + SmsConfig().ProjectName);
}

void TfrmMain::openScheme(qint64 id, const QString& name)
{
    tulvex::OpenScheme(LocalDb(), SmsConfig(), id, name);
    // Ticks, data and icons are updated in place instead of rebuilding the lists. This method runs
    // inside the triggered signal of one of these actions, and a rebuild would delete it while it
    // is still in use.
    for (QMenu* m : {schemePopup_, schemeSubmenu_})
        for (QAction* a : m->actions())
            a->setChecked(a->data().toLongLong() == id);
    if (QTreeWidgetItem* parent = schemeParentNode()) {
        for (int i = 0; i < parent->childCount(); ++i) {
            QTreeWidgetItem* item = parent->child(i);
            STRUMENU_NODE_DATA d = nodeData(item);
            d.ImageIndex = d.NM == id ? nav::OpenSchemeImage : nav::SchemeImage;
            d.StateImageIndex = d.ImageIndex;
            building_ = true;
            item->setData(0, kDataRole, QVariant::fromValue(d));
            item->setIcon(0, TreeIcon(d.ImageIndex));
            building_ = false;
        }
    }
    // Comes last, so the composer loads its content after the configuration already points to the
    // opened scheme.
    if (composer_) {
        composer_->setSchemeCaption(name);
        composer_->showScheme();
    }
}

void TfrmMain::newScheme()
{
    if (!inputBox_) {
        inputBox_ = new TfrmInputBox(prompter_, this);
        inputBox_->setWindowModality(Qt::ApplicationModal);
        // Connected once, when the dialog is made; a connection on each call would create several
        // schemes for one answer. newScheme() itself returns as soon as the dialog is shown, and
        // the scheme is created here after acceptance.
        connect(inputBox_, &QDialog::accepted, this, [this] {
            runGuarded([this] {
                NewScheme(LocalDb(), SmsConfig(), inputBox_->text());
                // Rebuilds menus and tree so that the new scheme appears. The composer is then
                // emptied of text and recipients before it shows the scheme, so nothing of the
                // previous one is carried over.
                InitProject_SMS();
                if (composer_) {
                    composer_->clearMessageText();
                    composer_->clearRecipientLists();
                    composer_->showScheme();
                }
            });
        });
    }
    // Run on each call, so the suggested name is back even if the user typed another one last
    // time.
    inputBox_->prepare(QStringLiteral("新建消息方案"), QStringLiteral("新消息方案名"), QStringLiteral("我的消息方案"));
    inputBox_->show();
}

void TfrmMain::deleteSelected()
{
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item || deleteMode_ == DeleteMode::None) {
        prompter_.warn(QStringLiteral("请选择要删除的消息方案."));
        return;
    }
    const STRUMENU_NODE_DATA d = nodeData(item);
    if (deleteMode_ == DeleteMode::Scheme) {
        const DeleteResult r = DeleteScheme(LocalDb(), SmsConfig(), d.NM, item->text(0), prompter_);
        // Not deleted means that tree, menus and composer have to stay as they are.
        if (!r.deleted)
            return;
        // From here on item points to a deleted object, because the scheme nodes are built anew.
        // The result r says what the composer still has to do.
        InitProject_SMS();
        if (composer_) {
            if (r.clearMessageText)
                composer_->clearMessageText();
            if (r.reloadComposer)
                composer_->showScheme();
        }
        return;
    }
    const DeleteResult r = DeleteMessage(LocalDb(), SmsConfig(), d.NM, prompter_);
    if (!r.deleted)
        return;
    // Deleting the item also takes it out of the tree. One message needs no rebuild of the lists,
    // but the delete mode has to be worked out again for the item that becomes current.
    delete item;
    onTreeSelection();
    if (composer_) {
        if (r.clearMessageText)
            composer_->clearMessageText();
        composer_->showScheme();
    }
}

// ---------------------------------------------------------------- other commands

void TfrmMain::minimizeToTray()
{
    // Without a system tray a hidden window could never come back: minimise instead.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    // The icon appears before the window goes, so there is a way back at every moment.
    tray_->show();
    hide();
}

void TfrmMain::restoreFromTray()
{
    tray_->hide();
    // Showing alone may leave the window behind others; raising and activating it brings it to the
    // front with the keyboard.
    showNormal();
    raise();
    activateWindow();
}

void TfrmMain::showAbout(bool withSplashPicture)
{
    // The box is created on first use and kept. The picture is drawn only when asked for, as the
    // help menu does and the tray does not.
    if (!about_)
        about_ = new TfrmAbout(this);
    if (withSplashPicture)
        about_->setPicture(SplashPicture(QSize(467, 220)));
    about_->setWindowModality(Qt::ApplicationModal);
    about_->show();
    about_->raise();
}

void TfrmMain::onlineUpgrade()
{
    if (!prompter_.ask(QStringLiteral("是否要执行在线升级?")))
        return;
    QString problem;
    const QString program =
        UpgradeProgram(App().settings.text(QStringLiteral("shell/upgrade_program")), App().ProgramFolder, &problem);
    if (program.isEmpty()) {
        prompter_.warn(problem);
        return;
    }
    bool mayClose = true;
    try {
        // Unsaved work is dealt with before the upgrade program starts, because this program ends
        // right after. A refusal stops the upgrade with nothing started.
        mayClose = CloseQuery(SmsConfig().IsContentModified, composer_ && composer_->isEditing(), prompter_, [this] {
            if (composer_)
                composer_->saveMessage();
        });
    } catch (const Error&) {
    }
    if (!mayClose)
        return;
    // Started detached, so it goes on running when this program ends. If it cannot be started, the
    // error is shown and the program stays open.
    if (!QProcess::startDetached(program, {}, App().ProgramFolder)) {
        prompter_.error(QStringLiteral("无法启动在线升级程序: ") + program);
        return;
    }
    emit programEndRequested();
}

void TfrmMain::clearPictureCache()
{
    runGuarded([this] { ClearPictureLinkCache(LocalDb(), prompter_); });
}

void TfrmMain::setLoginPassword()
{
    if (!password_) {
        password_ = new TfrmPassword(prompter_, this);
        password_->setWindowModality(Qt::ApplicationModal);
    }
    password_->show();
}

void TfrmMain::setMemberTabCaption(const QString& caption)
{
    // The tab is found through its page, as in setChannelLook(), so the caption reaches the right
    // tab whatever its position.
    leftPages_->setTabText(leftPages_->indexOf(memberPage_), caption);
}

QString TfrmMain::memberTabCaption() const
{
    return leftPages_->tabText(leftPages_->indexOf(memberPage_));
}

} // namespace tulvex::ui
