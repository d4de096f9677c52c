#include "ui/compose/SendSMS.h"

#include "app/Shell.h"
#include "common/AppContext.h"
#include "common/Error.h"
#include "compose/Keywords.h"
#include "compose/Schemes.h"
#include "compose/SmsConfig.h"
#include "compose/TextPicture.h"
#include "contacts/Members.h"
#include "net/HttpTransport.h"
#include "send/RunLog.h"
#include "send/SendEngine.h"
#include "send/ServerRecorder.h"
#include "server/SignIn.h"
#include "store/Database.h"
#include "store/ParameterStore.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "ui/app/Look.h"
#include "ui/app/MainWindow.h"
#include "ui/app/PromptGuard.h"
#include "ui/app/RunShowingError.h"
#include "ui/compose/Choosers.h"
#include "ui/compose/FilePage.h"
#include "ui/compose/HtmlNewsPage.h"
#include "ui/compose/NewsPage.h"
#include "ui/compose/PicturePage.h"
#include "ui/compose/TextPage.h"
#include "ui/compose/InsertKeyword.h"
#include "ui/compose/PictureView.h"
#include "ui/compose/ShowContentSMS.h"
#include "ui/compose/TextEdits.h"
#include "ui/wecom/WXConfig.h"
#include "wecom/Tokens.h"
#include "wecom/WeComValues.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

QString previewCaption(int kind)
{
    static const char* const captions[] = {"消息内容(文本消息)", "消息内容(图文消息)", "消息内容(图文消息(HTML))",
                                           "消息内容(图片消息)", "消息内容(文件消息)"};
    return QString::fromUtf8(captions[qBound(0, kind, 4)]);
}

QString counterText(int n)
{
    return QStringLiteral("共 ") + QString::number(n) + QStringLiteral(" 位收信人");
}

// Sets the visibility of a widget placed on a tool bar (through its action).
void setBarWidgetVisible(QWidget* w, bool visible)
{
    if (auto* bar = qobject_cast<QToolBar*>(w->parentWidget())) {
        for (QAction* a : bar->actions())
            if (bar->widgetForAction(a) == w) {
                a->setVisible(visible);
                return;
            }
    }
    w->setVisible(visible);
}

QIcon menuImage(int image)
{
    QStyle* s = QApplication::style();
    if (image == 83)
        return s->standardIcon(QStyle::SP_FileIcon);
    if (image == 89)
        return s->standardIcon(QStyle::SP_FileLinkIcon);
    return {};
}

} // namespace

// ================================================================ construction

TfrmSendSMS::TfrmSendSMS(TfrmMain& main, Prompter& prompter, QWidget* parent)
    : QWidget(parent), main_(main), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmSendSMS"));
    setWindowTitle(QStringLiteral("发送消息"));

    outerPages_ = new QStackedWidget(this);
    outerPages_->setObjectName(QStringLiteral("_RzPageControl"));
    auto* page0 = new QWidget(outerPages_);
    page0->setObjectName(QStringLiteral("TabSheet3"));
    page0->setWindowTitle(QStringLiteral("发送消息"));
    auto* split = new QSplitter(Qt::Horizontal, page0);
    split->setObjectName(QStringLiteral("_Splitter"));
    sendPanel_ = buildSendPanel();
    rightPanel_ = buildRightPanel();
    split->addWidget(sendPanel_);
    split->addWidget(rightPanel_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({400, 640});
    auto* p0 = new QVBoxLayout(page0);
    p0->setContentsMargins(0, 0, 0, 0);
    p0->addWidget(split);
    outerPages_->addWidget(page0);
    outerPages_->addWidget(buildLoginPage());

    panelDebug_ = new QWidget(this);
    panelDebug_->setObjectName(QStringLiteral("_PanelDebug"));
    errDebug_ = new QPlainTextEdit(panelDebug_);
    errDebug_->setObjectName(QStringLiteral("_errDebug"));
    errDebug_->setReadOnly(true);
    errDebug_->setPlainText(QStringLiteral("[调试窗口]:"));
    auto* dl = new QVBoxLayout(panelDebug_);
    dl->setContentsMargins(0, 0, 0, 0);
    dl->addWidget(errDebug_);
    panelDebug_->setFixedHeight(140);
    panelDebug_->hide();
    // The network library's own words for failed requests: the texts shown to
    // the operator carry a cause in Chinese instead.
    connect(&TransportDiagnostics::instance(), &TransportDiagnostics::detail, this, &TfrmSendSMS::debugLog);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(outerPages_, 1);
    lay->addWidget(panelDebug_);

    // The busy panel floats over the lists.
    processPanel_ = new QFrame(this);
    processPanel_->setObjectName(QStringLiteral("_ProcessPanel"));
    processPanel_->setStyleSheet(QStringLiteral("#_ProcessPanel { background: %1; border: 1px solid #8a8a8a; }")
                                     .arg(ColorFromBGR(look::BusyPanelColor).name()));
    processCaption_ = new QLabel(processPanel_);
    processCaption_->setObjectName(QStringLiteral("_lblCaption"));
    auto* pl = new QHBoxLayout(processPanel_);
    pl->addWidget(processCaption_);
    processPanel_->resize(220, 44);
    processPanel_->hide();
    buildRunPanels();

    for (auto seq : {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_I)}) {
        auto* sc = new QShortcut(seq, this);
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, this, &TfrmSendSMS::toggleDebug);
    }


    // Design-time state: showing, personal channel, fields read-only.
    setPagesEditable(false);
    ShowHide_RzToolbarSMS(false);
    selectPage(0);
    setCaptionForPage(0);
    updateCounters();
    rowChanged(nullptr);
    setRecipientChooser({});
}

TfrmSendSMS::~TfrmSendSMS()
{
    if (engine_) {
        engine_->stop();
        engine_->wait();
    }
    if (apiBaseThread_) {
        apiBaseThread_->wait();
        delete apiBaseThread_;
    }
}

TfrmSendSMS* TfrmSendSMS::createIn(TfrmMain& main, Prompter& prompter)
{
    auto* composer = new TfrmSendSMS(main, prompter);
    QMdiSubWindow* sub = main.mdiArea()->addSubWindow(composer);
    sub->setObjectName(QStringLiteral("TfrmSendSMSWindow"));
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    sub->installEventFilter(composer);
    sub->showMaximized();
    main.setComposer(composer);
    main.fitToContent();
    return composer;
}

QWidget* TfrmSendSMS::buildLoginPage()
{
    // The personal account's login page; its content comes with the personal channel.
    auto* page = new QWidget(outerPages_);
    page->setObjectName(QStringLiteral("TabSheet4"));
    auto* bar = new QToolBar(page);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("RzToolButton21"));
    back->setText(QStringLiteral("返回"));
    back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addWidget(back);
    connect(back, &QToolButton::clicked, this, [this] { outerPages_->setCurrentIndex(0); });
    loginArea_ = new QWidget(page);
    loginArea_->setObjectName(QStringLiteral("_LoginArea"));
    (new QVBoxLayout(loginArea_))->setContentsMargins(0, 0, 0, 0);
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(bar);
    lay->addWidget(loginArea_, 1);
    return page;
}

void TfrmSendSMS::setPersonalLoginParts(QWidget* content, QWidget* memos)
{
    loginArea_->layout()->addWidget(content);
    content->show();
    if (memos) {
        panelDebug_->layout()->addWidget(memos);
        memos->show();
    }
}

void TfrmSendSMS::setPersonalLoginCaption(const QString& caption)
{
    if (channel() == 0)
        login_->setText(caption);
}

void TfrmSendSMS::setChannelLocked(bool locked)
{
    wxType_->setEnabled(!locked);
}

void TfrmSendSMS::showOuterPage(int page)
{
    outerPages_->setCurrentIndex(page);
}

QWidget* TfrmSendSMS::buildSendPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("_SendPanel"));
    auto* lay = new QVBoxLayout(panel);
    lay->setContentsMargins(4, 4, 4, 4);
    lay->setSpacing(4);

    // channel and send tool bar
    auto* channelRow = new QHBoxLayout;
    channelRow->addWidget(new QLabel(QStringLiteral("发送方式:"), panel));
    wxType_ = new QComboBox(panel);
    wxType_->setObjectName(QStringLiteral("_WXType"));
    wxType_->addItems({QStringLiteral("个人微信"), QStringLiteral("企业微信"), QStringLiteral("企业自建服务器")});
    channelRow->addWidget(wxType_, 1);
    lay->addLayout(channelRow);
    connect(wxType_, &QComboBox::activated, this, [this](int index) { runGuarded([&] { applyChannel(index); }); });

    auto* bar = new QToolBar(panel);
    bar->setObjectName(QStringLiteral("_RzToolbar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    auto tool = [&](QToolButton*& b, const char* name, const QString& text, QStyle::StandardPixmap icon) {
        b = new QToolButton(bar);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        bar->addWidget(b);
    };
    tool(start_, "_Start", QStringLiteral("开始发送"), QStyle::SP_MediaPlay);
    tool(prev_, "_Prev", QStringLiteral("预览模式"), QStyle::SP_FileDialogContentsView);
    prev_->setToolTip(QStringLiteral("消息显示模式切换"));
    tool(btnAdv_, "btnADV", QStringLiteral("高级选项"), QStyle::SP_ArrowDown);
    tool(login_, "_login", QStringLiteral("登录个人微信"), QStyle::SP_DialogOkButton);
    tool(debug_, "_debug", QStringLiteral("调试"), QStyle::SP_MessageBoxInformation);
    setBarWidgetVisible(debug_, false);
    lay->addWidget(bar);
    connect(start_, &QToolButton::clicked, this, [this] { runGuarded([this] { StartClick(); }); });
    connect(prev_, &QToolButton::clicked, this, [this] { runGuarded([this] { PrevClick(); }); });
    connect(btnAdv_, &QToolButton::clicked, this, [this] {
        panelAdv_->setVisible(!panelAdv_->isVisible());
        btnAdv_->setIcon(style()->standardIcon(panelAdv_->isVisible() ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));
    });
    connect(login_, &QToolButton::clicked, this, [this] { runGuarded([this] { loginClick(); }); });
    connect(debug_, &QToolButton::clicked, this, [this] { outerPages_->setCurrentIndex(1); });

    // advanced send options
    panelAdv_ = new QGroupBox(panel);
    panelAdv_->setObjectName(QStringLiteral("_PanelADV"));
    auto* adv = new QGridLayout(panelAdv_);
    auto spin = [&](const char* name, int lo, int hi, int def) {
        auto* s = new QSpinBox(panelAdv_);
        s->setObjectName(QLatin1String(name));
        s->setRange(lo, hi);
        s->setValue(def);
        return s;
    };
    nSleep_ = spin("_nSleep", 0, 3600, 0);
    chkAutoReSend_ = new QCheckBox(QStringLiteral("出错跳过-等待(秒):"), panelAdv_);
    chkAutoReSend_->setObjectName(QStringLiteral("_chkAutoReSend"));
    autoReSendSec_ = spin("_AutoReSend_sec", 1, 9999, 10);
    autoReSendSec_->setEnabled(false);
    chkSplit_ = new QCheckBox(QStringLiteral("消息自动分拆(字):"), panelAdv_);
    chkSplit_->setObjectName(QStringLiteral("_chkSplit"));
    splitSec_ = spin("_split_sec", 50, 9999, 400);
    splitSec_->setEnabled(false);
    chkSafe_ = new QCheckBox(QStringLiteral("保密消息"), panelAdv_);
    chkSafe_->setObjectName(QStringLiteral("_chksafe"));
    chkSafe_->hide();
    adv->addWidget(new QLabel(QStringLiteral("间隔发送时间(秒):"), panelAdv_), 0, 0);
    adv->addWidget(nSleep_, 0, 1);
    adv->addWidget(chkAutoReSend_, 1, 0);
    adv->addWidget(autoReSendSec_, 1, 1);
    adv->addWidget(chkSplit_, 2, 0);
    adv->addWidget(splitSec_, 2, 1);
    adv->addWidget(chkSafe_, 3, 0, 1, 2);
    panelAdv_->hide();
    lay->addWidget(panelAdv_);
    auto store = [this](int nm, const QString& value) {
        if (!loading_)
            runGuarded([&] { SetParaValue(LocalDb(), nm, value); });
    };
    connect(nSleep_, &QSpinBox::valueChanged, this, [store](int v) { store(61, QString::number(v)); });
    connect(chkAutoReSend_, &QCheckBox::toggled, this, [this, store](bool on) {
        autoReSendSec_->setEnabled(on);
        store(62, on ? QStringLiteral("1") : QStringLiteral("0"));
    });
    connect(autoReSendSec_, &QSpinBox::valueChanged, this, [store](int v) { store(63, QString::number(v)); });
    connect(chkSafe_, &QCheckBox::toggled, this,
            [store](bool on) { store(85, on ? QStringLiteral("1") : QStringLiteral("0")); });
    connect(chkSplit_, &QCheckBox::toggled, this, [this, store](bool on) {
        splitSec_->setEnabled(on);
        store(86, on ? QStringLiteral("1") : QStringLiteral("0"));
    });
    connect(splitSec_, &QSpinBox::valueChanged, this, [store](int v) { store(87, QString::number(v)); });

    // search box and lookup list
    search_ = new QLineEdit(panel);
    search_->setObjectName(QStringLiteral("_Search"));
    search_->setPlaceholderText(QStringLiteral("搜索/添加收信人"));
    search_->installEventFilter(this);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(search_, 1);
    auto* searchButton = new QToolButton(panel);
    searchButton->setObjectName(QStringLiteral("_SearchButton"));
    searchButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    searchButton->setToolTip(QStringLiteral("添加收信人"));
    searchRow->addWidget(searchButton);
    lay->addLayout(searchRow);
    lookup_ = new QListWidget(panel);
    lookup_->setObjectName(QStringLiteral("_ListBoxLookup"));
    lookup_->setMaximumHeight(120);
    lookup_->setMouseTracking(true);
    lookup_->installEventFilter(this);
    lookup_->hide();
    lay->addWidget(lookup_);
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& t) { runGuarded([&] { searchChanged(t); }); });
    connect(search_, &QLineEdit::returnPressed, this, [this] { runGuarded([this] { searchEnter(); }); });
    connect(lookup_, &QListWidget::itemClicked, this, [this] { runGuarded([this] { lookupChosen(); }); });
    connect(lookup_, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) { lookup_->setCurrentItem(item); });
    connect(searchButton, &QToolButton::clicked, this, &TfrmSendSMS::chooseRecipients);

    // list tool bar
    auto* listBar = new QToolBar(panel);
    listBar->setObjectName(QStringLiteral("_RzToolbar2"));
    listBar->setStyleSheet(SplitButtonStyle());
    listBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    listBar->setIconSize(QSize(16, 16));
    select_ = new QCheckBox(listBar);
    select_->setObjectName(QStringLiteral("_Select"));
    select_->setToolTip(QStringLiteral("全部勾选/全部不勾选"));
    select_->setChecked(true);
    listBar->addWidget(select_);
    connect(select_, &QCheckBox::clicked, this, [this](bool on) { runGuarded([&] { tickAll(on); }); });

    buildListMenus();
    auto barButton = [&](const char* name, const QString& text, QStyle::StandardPixmap icon, QMenu* menu) {
        auto* b = new QToolButton(listBar);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        if (menu) {
            b->setMenu(menu);
            b->setPopupMode(QToolButton::MenuButtonPopup);
        }
        listBar->addWidget(b);
        return b;
    };
    QToolButton* addUser = barButton("_AddUser", QStringLiteral("添加收信人"), QStyle::SP_FileDialogNewFolder, nullptr);
    connect(addUser, &QToolButton::clicked, this, &TfrmSendSMS::chooseRecipients);
    chooserControls_ << addUser << searchButton;
    QToolButton* del = barButton("_DeleteSender", QStringLiteral("移除"), QStyle::SP_TrashIcon, popupDelete_);
    connect(del, &QToolButton::clicked, this, [this] { runGuarded([this] { deleteSelected(); }); });
    QToolButton* extra = barButton("_BShowConent", QStringLiteral("附加内容"), QStyle::SP_FileDialogDetailedView, popupExtra_);
    connect(extra, &QToolButton::clicked, this, [this] { runGuarded([this] { editExtra(); }); });
    QToolButton* status = barButton("_ShowContent", QStringLiteral("状态"), QStyle::SP_DialogApplyButton, nullptr);
    status->setToolTip(QStringLiteral("改变收信人状态"));
    status->setMenu(popupStatus_);
    status->setPopupMode(QToolButton::InstantPopup);
    QToolButton* rename = barButton("_EditName", QStringLiteral("改名"), QStyle::SP_FileDialogInfoView, nullptr);
    rename->setToolTip(QStringLiteral("修改收信人名称"));
    connect(rename, &QToolButton::clicked, this, [this] { runGuarded([this] { renameRecipient(); }); });
    QToolButton* refresh = barButton("_RefreshSMS", QStringLiteral("刷新"), QStyle::SP_BrowserReload, nullptr);
    connect(refresh, &QToolButton::clicked, this, [this] { runGuarded([this] { RefreshSMSClick(); }); });
    for (QToolButton* b : {status, rename, refresh}) {
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        if (b->toolTip().isEmpty())
            b->setToolTip(b->text());
    }
    rowButtons_ = {del, extra, status, rename};
    lay->addWidget(listBar);

    // the two lists
    listPages_ = new QTabWidget(panel);
    listPages_->setObjectName(QStringLiteral("_ListPages"));
    pending_ = new RecipientListModel(true, this);
    sent_ = new RecipientListModel(false, this);
    pending_->onTick = [this](qint64 id, bool ticked) {
        runGuarded([&] { SetTicks(LocalDb(), {id}, ticked); });
    };
    auto makeView = [&](const char* name, RecipientListModel* model, QLabel*& counter, const char* counterName,
                        const QString& title) {
        auto* page = new QWidget(listPages_);
        auto* v = new QTableView(page);
        v->setObjectName(QLatin1String(name));
        v->setModel(model);
        v->setSelectionBehavior(QAbstractItemView::SelectRows);
        v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->verticalHeader()->hide();
        v->verticalHeader()->setDefaultSectionSize(22);
        v->setAlternatingRowColors(true);
        v->setShowGrid(false);
        v->setWordWrap(false);
        for (int c : {int(RecipientListModel::ColEmpty1), int(RecipientListModel::ColAddress),
                      int(RecipientListModel::ColEmpty4), int(RecipientListModel::ColKey),
                      int(RecipientListModel::ColKey2)})
            v->setColumnHidden(c, true);
        v->setColumnWidth(RecipientListModel::ColStatus, 90);
        v->setColumnWidth(RecipientListModel::ColName, 110);
        v->horizontalHeader()->setStretchLastSection(true);
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& pos) {
            setCurrentList(v);
            popup_->popup(v->viewport()->mapToGlobal(pos));
        });
        connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this, v] { runGuarded([&] { rowChanged(v); }); });
        counter = new QLabel(counterText(0), page);
        counter->setObjectName(QLatin1String(counterName));
        auto* pl = new QVBoxLayout(page);
        pl->setContentsMargins(0, 0, 0, 0);
        pl->setSpacing(2);
        pl->addWidget(v, 1);
        pl->addWidget(counter);
        listPages_->addTab(page, title);
        return v;
    };
    pendingView_ = makeView("_RzListView", pending_, lblRecipient_, "_lblRecipient", QStringLiteral("待发列表"));
    sentView_ = makeView("_RzListViewFinished", sent_, lblRecipientFinished_, "_lblRecipientFinished",
                         QStringLiteral("已发列表"));
    // The pending list sorts by the clicked column, each click turning the order.
    pendingView_->setSortingEnabled(true);
    pendingView_->horizontalHeader()->setSortIndicatorShown(false);
    lay->addWidget(listPages_, 1);
    return panel;
}

void TfrmSendSMS::buildListMenus()
{
    auto act = [this](QMenu* menu, const char* name, const QString& text, auto slot) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, [this, slot] { runGuarded([&] { (this->*slot)(); }); });
        return a;
    };
    popupStatus_ = new QMenu(QStringLiteral("改变收信人状态"), this);
    popupStatus_->setObjectName(QStringLiteral("_PopupMenuStatus"));
    auto statusAct = [this](const char* name, const QString& text, std::function<void()> work) {
        QAction* a = popupStatus_->addAction(text);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, [this, work] { runGuarded(work); });
    };
    statusAct("NStatusAllPending", QStringLiteral("全部设为未发送"), [this] { setStatusAll(StatusPending); });
    statusAct("NStatusSelPending", QStringLiteral("选中设为未发送"), [this] { setStatusSelected(StatusPending); });
    popupStatus_->addSeparator();
    statusAct("NStatusAllSent", QStringLiteral("全部设为已发送"), [this] { setStatusAll(StatusSent); });
    statusAct("NStatusSelSent", QStringLiteral("选中设为已发送"), [this] { setStatusSelected(StatusSent); });

    popupDelete_ = new QMenu(this);
    popupDelete_->setObjectName(QStringLiteral("PopupMenu3"));
    act(popupDelete_, "NDeleteSender", QStringLiteral("删除收信人(&D)"), &TfrmSendSMS::deleteSelected);
    popupDelete_->addSeparator();
    QAction* clearPending = popupDelete_->addAction(QStringLiteral("清空待发消息列表"));
    clearPending->setObjectName(QStringLiteral("NClearPending"));
    connect(clearPending, &QAction::triggered, this, [this] { runGuarded([this] { clearList(false); }); });
    QAction* clearSent = popupDelete_->addAction(QStringLiteral("清空已发消息列表"));
    clearSent->setObjectName(QStringLiteral("NClearSent"));
    connect(clearSent, &QAction::triggered, this, [this] { runGuarded([this] { clearList(true); }); });

    popupExtra_ = new QMenu(this);
    popupExtra_->setObjectName(QStringLiteral("PopupMenu2"));
    act(popupExtra_, "NEditExtra", QStringLiteral("查看/编辑附加消息内容(&C)"), &TfrmSendSMS::editExtra);
    popupExtra_->addSeparator();
    QAction* ce0 = popupExtra_->addAction(QStringLiteral("删除<待发消息列表>所有附加消息内容"));
    ce0->setObjectName(QStringLiteral("NClearExtraPending"));
    connect(ce0, &QAction::triggered, this, [this] { runGuarded([this] { clearExtra(false); }); });
    QAction* ce1 = popupExtra_->addAction(QStringLiteral("删除<已发消息列表>所有附加消息内容"));
    ce1->setObjectName(QStringLiteral("NClearExtraSent"));
    connect(ce1, &QAction::triggered, this, [this] { runGuarded([this] { clearExtra(true); }); });

    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("_PopupMenu"));
    QAction* add = popup_->addAction(QStringLiteral("添加收信人(&N)"));
    add->setObjectName(QStringLiteral("NAddUser"));
    connect(add, &QAction::triggered, this, &TfrmSendSMS::chooseRecipients);
    chooserControls_ << add;
    act(popup_, "NEditName", QStringLiteral("修改收信人名称(&E)..."), &TfrmSendSMS::renameRecipient);
    popup_->addAction(popupExtra_->actions().first());
    popup_->addSeparator();
    QAction* tickAllAct = popup_->addAction(QStringLiteral("全部勾选(&Q)"));
    tickAllAct->setObjectName(QStringLiteral("NTickAll"));
    connect(tickAllAct, &QAction::triggered, this, [this] { pending_->setAllTicked(true); });
    QAction* selAll = popup_->addAction(QStringLiteral("全选(&A)"));
    selAll->setObjectName(QStringLiteral("NSelectAll"));
    connect(selAll, &QAction::triggered, this, [this] {
        if (currentList_)
            currentList_->selectAll();
    });
    QAction* top = popup_->addAction(QStringLiteral("选中收信人置前(&G)"));
    top->setObjectName(QStringLiteral("NMoveTop"));
    connect(top, &QAction::triggered, this, [this] { runGuarded([this] { moveSelected(true); }); });
    QAction* bottom = popup_->addAction(QStringLiteral("选中收信人置后(&H)"));
    bottom->setObjectName(QStringLiteral("NMoveBottom"));
    connect(bottom, &QAction::triggered, this, [this] { runGuarded([this] { moveSelected(false); }); });
    popup_->addSeparator();
    popup_->addMenu(popupStatus_);
    popup_->addSeparator();
    popup_->addAction(popupDelete_->actions().first());
    QAction* cp = popup_->addAction(QStringLiteral("清空待发消息列表(&D)"));
    cp->setObjectName(QStringLiteral("NClearPending2"));
    connect(cp, &QAction::triggered, this, [this] { runGuarded([this] { clearList(false); }); });
    QAction* cs = popup_->addAction(QStringLiteral("清空已发消息列表(&L)"));
    cs->setObjectName(QStringLiteral("NClearSent2"));
    connect(cs, &QAction::triggered, this, [this] { runGuarded([this] { clearList(true); }); });
    popup_->addSeparator();
    popup_->addAction(ce0);
    popup_->addAction(ce1);
    popup_->addSeparator();
    QAction* ep = popup_->addAction(QStringLiteral("导出待发消息列表..."));
    ep->setObjectName(QStringLiteral("NExportPending"));
    connect(ep, &QAction::triggered, this, [this] { runGuarded([this] { exportList(false); }); });
    QAction* es = popup_->addAction(QStringLiteral("导出已发消息列表.."));
    es->setObjectName(QStringLiteral("NExportSent"));
    connect(es, &QAction::triggered, this, [this] { runGuarded([this] { exportList(true); }); });
    popup_->addSeparator();
    act(popup_, "NRefresh", QStringLiteral("刷新(&F)"), &TfrmSendSMS::RefreshSMSClick);
}

QWidget* TfrmSendSMS::buildRightPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("_PanelRight"));
    auto* lay = new QVBoxLayout(panel);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    toolBar_ = new QToolBar(panel);
    toolBar_->setObjectName(QStringLiteral("_ToolBar"));
    toolBar_->setStyleSheet(SplitButtonStyle());
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBar_->setIconSize(QSize(16, 16));
    auto tool = [&](const char* name, const QString& text, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(toolBar_);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        toolBar_->addWidget(b);
        return b;
    };
    popupNews_ = new QMenu(this);
    popupNews_->setObjectName(QStringLiteral("_PopupMenuNews"));
    const struct {
        const char* name;
        const char* caption;
        int tag;
    } kinds[] = {{"_Text", "新建文本消息", 0}, {"_News", "新建图文消息         ", 1}, {"_MPNews", "新建图文消息(HTML)", 2},
                 {"_NImage", "新建图片消息", 3}, {"_NFile", "新建文件消息", 4}};
    for (const auto& k : kinds) {
        if (k.tag == 1)
            popupNews_->addSeparator()->setObjectName(QStringLiteral("NNews"));
        QAction* a = popupNews_->addAction(QString::fromUtf8(k.caption));
        a->setObjectName(QLatin1String(k.name));
        a->setData(k.tag);
        // The personal channel (the design-time state) composes text alone.
        a->setVisible(k.tag == 0);
        const int tag = k.tag;
        connect(a, &QAction::triggered, this, [this, tag] { runGuarded([&] { NewSMS(tag); }); });
    }
    popupNews_->actions().at(1)->setVisible(false);
    newSms_ = tool("_NewSMS", QStringLiteral("撰写新消息"), QStyle::SP_FileDialogNewFolder);
    newSms_->setMenu(popupNews_);
    newSms_->setPopupMode(QToolButton::MenuButtonPopup);
    connect(newSms_, &QToolButton::clicked, this, [this] { runGuarded([this] { NewSMS(0); }); });
    popupOpen_ = new QMenu(this);
    popupOpen_->setObjectName(QStringLiteral("_PopupMenuOpen_SMS"));
    openSms_ = tool("_OpenSMS", QStringLiteral("打开消息"), QStyle::SP_DialogOpenButton);
    openSms_->setMenu(popupOpen_);
    openSms_->setPopupMode(QToolButton::InstantPopup);
    editSms_ = tool("_EditSMS", QStringLiteral("编辑消息"), QStyle::SP_FileDialogDetailedView);
    connect(editSms_, &QToolButton::clicked, this, [this] { runGuarded([this] { EditSMSClick(); }); });
    deleteSms_ = tool("_DeleteSMS", QStringLiteral("删除消息"), QStyle::SP_TrashIcon);
    connect(deleteSms_, &QToolButton::clicked, this, [this] { runGuarded([this] { DeleteSMSClick(); }); });
    auto* sp = new QWidget(toolBar_);
    sp->setObjectName(QStringLiteral("RzSpacer2"));
    sp->setFixedWidth(12);
    spacer2_ = toolBar_->addWidget(sp);
    spacer2_->setVisible(false);
    QToolButton* cancel = tool("_Cancel", QStringLiteral("返回"), QStyle::SP_ArrowBack);
    connect(cancel, &QToolButton::clicked, this, [this] { runGuarded([this] { CancelClick(); }); });
    for (QAction* a : toolBar_->actions())
        if (toolBar_->widgetForAction(a) == cancel)
            cancel_ = a;
    cancel_->setVisible(false);
    lay->addWidget(toolBar_);

    panelSmsT_ = new QFrame(panel);
    panelSmsT_->setObjectName(QStringLiteral("PanelSMS_T"));
    lblSmsTitle_ = new QLabel(panelSmsT_);
    lblSmsTitle_->setObjectName(QStringLiteral("lblSMSTitle"));
    QFont f = lblSmsTitle_->font();
    f.setBold(true);
    lblSmsTitle_->setFont(f);
    auto* tl = new QHBoxLayout(panelSmsT_);
    tl->setContentsMargins(8, 4, 8, 4);
    tl->addWidget(lblSmsTitle_);
    lay->addWidget(panelSmsT_);

    toolbarSms_ = new QToolBar(panel);
    toolbarSms_->setObjectName(QStringLiteral("_RzToolbarSMS"));
    toolbarSms_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto kw = [&](const char* name, const QString& text, const QString& hint) {
        QAction* a = toolbarSms_->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(hint);
        return a;
    };
    connect(kw("RzToolButton10", QStringLiteral("收信人名称"), QStringLiteral("插入{收信人名称}")), &QAction::triggered, this,
            [this] { runGuarded([this] { insertNameKeyword(); }); });
    connect(kw("RzToolButton9", QStringLiteral("附加消息内容"), QStringLiteral("插入{附加消息内容}")), &QAction::triggered,
            this, [this] { runGuarded([this] { insertExtraKeyword(); }); });
    connect(kw("_CustomKeyword", QStringLiteral("自定义关键字"), QStringLiteral("插入自定义关键字")), &QAction::triggered,
            this, [this] { runGuarded([this] { insertCustomKeyword(); }); });
    toolbarSms_->addSeparator();
    clearAction_ = kw("RzToolButton_Clear", QStringLiteral("清空"), QStringLiteral("清空消息内容"));
    clearAction_->setIcon(style()->standardIcon(QStyle::SP_DialogResetButton));
    connect(clearAction_, &QAction::triggered, this, [this] { runGuarded([this] { clearContent(); }); });
    // Keyword buttons keep the focus where the operator typed.
    for (QAction* a : toolbarSms_->actions())
        if (QWidget* w = toolbarSms_->widgetForAction(a))
            w->setFocusPolicy(Qt::NoFocus);
    lay->addWidget(toolbarSms_);

    pages_ = new QStackedWidget(panel);
    pages_->setObjectName(QStringLiteral("_PageControl"));
    textPage_ = new TextPage(prompter_, pages_);
    picturePage_ = new PicturePage(prompter_, pages_);
    pageList_ = {textPage_, new NewsPage(prompter_, pages_), new HtmlNewsPage(prompter_, pages_), picturePage_,
                 new FilePage(prompter_, pages_)};
    for (MessagePage* page : pageList_) {
        pages_->addWidget(page);
        connect(page, &MessagePage::modified, this, [] { SmsConfig().IsContentModified = true; });
        connect(page, &MessagePage::fieldEntered, this, [this](QWidget* field) { lastEntered_ = field; });
        connect(page, &MessagePage::keywordBarChanged, this, [this] {
            if (editing())
                ShowHide_RzToolbarSMS(true);
        });
    }
    connect(picturePage_, &PicturePage::pictureOpened, this, [this](const QPixmap& picture) {
        pictureViewer()->setPicture(picture);
        pictureViewer()->open();
    });
    lay->addWidget(pages_, 1);
    return panel;
}

// ================================================================ helpers

void TfrmSendSMS::runGuarded(const std::function<void()>& work)
{
    RunShowingError(prompter_, work, [this] { hideBusy(); });
}

void TfrmSendSMS::debugLog(const QString& line)
{
    errDebug_->appendPlainText(line);
}

void TfrmSendSMS::toggleDebug()
{
    const bool show = !panelDebug_->isVisible();
    panelDebug_->setVisible(show);
    setBarWidgetVisible(debug_, show);
}

void TfrmSendSMS::setBusy(const QString& text)
{
    processCaption_->setText(text);
    const int left = pendingView_->width() / 2 - processPanel_->width() / 2 + 15;
    const int top = height() / 2 - processPanel_->height() / 2 - 40;
    processPanel_->move(qMax(0, left), qMax(0, top));
    processPanel_->show();
    processPanel_->raise();
}

void TfrmSendSMS::hideBusy()
{
    processPanel_->hide();
}

MessagePage* TfrmSendSMS::currentPage() const
{
    return pageList_.at(pages_->currentIndex());
}

void TfrmSendSMS::setPagesEditable(bool editable)
{
    for (MessagePage* page : pageList_)
        page->setEditable(editable);
}

int TfrmSendSMS::activeKind() const
{
    return pages_->currentIndex();
}

int TfrmSendSMS::channel() const
{
    return wxType_->currentIndex();
}

void TfrmSendSMS::selectPage(int kind)
{
    pages_->setCurrentIndex(qBound(0, kind, 4));
}

void TfrmSendSMS::setCaptionForPage(int kind)
{
    lblSmsTitle_->setText(MessageKindCaption(kind));
}

bool TfrmSendSMS::eventFilter(QObject* watched, QEvent* event)
{
    if (showProgass_ && watched->objectName() == QLatin1String("RzPanel2")) {
        // The title of the progress panel moves the panel with the mouse.
        static QPoint grab;
        if (event->type() == QEvent::MouseButtonPress) {
            grab = static_cast<QMouseEvent*>(event)->position().toPoint();
            return true;
        }
        if (event->type() == QEvent::MouseMove) {
            const QPoint to = showProgass_->mapToParent(showProgass_->mapFromGlobal(
                static_cast<QMouseEvent*>(event)->globalPosition().toPoint())) - grab;
            showProgass_->move(to);
            return true;
        }
    }
    if (event->type() == QEvent::Close && watched == parentWidget()) {
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == search_ && key->key() == Qt::Key_Down && lookup_->isVisible()) {
            lookup_->setFocus();
            if (!lookup_->currentItem() && lookup_->count())
                lookup_->setCurrentRow(0);
            return true;
        }
        if (watched == lookup_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            runGuarded([this] { lookupChosen(); });
            return true;
        }
    }
    if (event->type() == QEvent::FocusOut && watched == lookup_)
        lookup_->hide();
    if (event->type() == QEvent::FocusOut && watched == search_ && search_->text().isEmpty()
        && QApplication::focusWidget() != lookup_)
        lookup_->hide();
    return QWidget::eventFilter(watched, event);
}

// ================================================================ first show

void TfrmSendSMS::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    setBusy(QStringLiteral("正在读取中,请稍候..."));
    try {
        const QSqlDatabase db = LocalDb();
        loading_ = true;
        auto number = [&](int nm, QSpinBox* box) {
            const QString v = GetParaValue(db, nm).trimmed();
            bool ok = false;
            const int n = v.toInt(&ok);
            if (!v.isEmpty() && ok)
                box->setValue(n);
        };
        number(61, nSleep_);
        if (GetParaValue(db, 62) == QLatin1String("1"))
            chkAutoReSend_->setChecked(true);
        number(63, autoReSendSec_);
        if (GetParaValue(db, 85) == QLatin1String("1"))
            chkSafe_->setChecked(true);
        if (GetParaValue(db, 86) == QLatin1String("1"))
            chkSplit_->setChecked(true);
        number(87, splitSec_);
        loading_ = false;
        for (MessagePage* page : pageList_)
            page->readParameters(db);
        const QString ch = GetParaValue(db, 71).trimmed();
        bool ok = false;
        const int index = ch.toInt(&ok);
        if (!ch.isEmpty() && ok && index >= 0 && index <= 2) {
            wxType_->setCurrentIndex(index);
            if (index == 1 || index == 2)
                applyChannel(index);
        }
    } catch (const Error& e) {
        loading_ = false;
        prompter_.warn(QStringLiteral("初始化出现异常，错误代码:\r\n") + e.text());
    }
    // The API base may come from a configuration document: fetched off this thread.
    if (!App().settings.text(QStringLiteral("wecom/config_endpoint")).isEmpty()) {
        WeComValues copy = WeCom();
        apiBaseThread_ = QThread::create([this, copy]() mutable {
            QStringList notes;
            DecideApiBase(copy, &notes);
            QMetaObject::invokeMethod(this, AfterPrompts(this, [this, copy, notes] {
                WeCom().ApiBaseUrl = copy.ApiBaseUrl;
                WeCom().ApiBaseList = copy.ApiBaseList;
                for (const QString& note : notes)
                    debugLog(note);
            }), Qt::QueuedConnection);
        });
        apiBaseThread_->start();
    } else {
        DecideApiBase(WeCom());
    }
    QTimer::singleShot(500, this, AfterPrompts(this, [this] { runGuarded([this] { RunInitTimer(); }); }));
}

void TfrmSendSMS::RunInitTimer()
{
    if (initDone_)
        return;
    initDone_ = true;
    ShowSMS();
    ShowOpenSMS();
    GetSendSMSList();
    hideBusy();
}

// ================================================================ messages

void TfrmSendSMS::leavePreview()
{
    if (previewOn())
        PrevClick();
}

void TfrmSendSMS::ShowSMS()
{
    // The held texts belong to the message shown now; another one must not
    // inherit them (leaving preview would write them into its fields).
    leavePreview();
    const TSMSCONFIG& cfg = SmsConfig();
    const std::optional<SmsMessage> m = LoadMessage(LocalDb(), cfg.uCurrentProject, cfg.uCurrentSendSMS_Content);
    if (!m) {
        textPage_->load(SmsMessage());
        selectPage(0);
        setCaptionForPage(0);
        return;
    }
    selectPage(m->kind);
    currentPage()->load(*m);
    setCaptionForPage(m->kind);
}

void TfrmSendSMS::ShowOpenSMS()
{
    const TSMSCONFIG& cfg = SmsConfig();
    QMenu* mainMenu = main_.openMessageMenu();
    popupOpen_->clear();
    mainMenu->clear();
    const QList<MessageEntry> entries = MessageEntries(LocalDb(), cfg.uCurrentProject, channel() == 0);
    QList<TfrmMain::MessageNode> nodes;
    for (const MessageEntry& e : entries) {
        const bool current = e.id == cfg.uCurrentSendSMS_Content;
        for (QMenu* menu : {popupOpen_, mainMenu}) {
            QAction* a = menu->addAction(menuImage(e.menuImage), e.caption);
            a->setData(e.id);
            a->setCheckable(true);
            a->setChecked(current);
            const qint64 id = e.id;
            connect(a, &QAction::triggered, this, [this, id] { runGuarded([&] { OpenSMSOnClick(id); }); });
        }
        nodes << TfrmMain::MessageNode{e.id, e.caption, current};
    }
    main_.ShowMessageNodes(nodes);
}

void TfrmSendSMS::OpenSMSOnClick(qint64 id)
{
    TSMSCONFIG& cfg = SmsConfig();
    cfg.uCurrentSendSMS_Content = id;
    RecordCurrent(LocalDb(), cfg.uCurrentProject, id);
    for (QMenu* menu : {popupOpen_, main_.openMessageMenu()})
        for (QAction* a : menu->actions())
            a->setChecked(a->data().toLongLong() == id);
    QList<TfrmMain::MessageNode> nodes;
    if (QTreeWidgetItem* parent = main_.messagesNode())
        for (int i = 0; i < parent->childCount(); ++i) {
            const STRUMENU_NODE_DATA d = TfrmMain::nodeData(parent->child(i));
            nodes << TfrmMain::MessageNode{d.NM, d.Caption, d.NM == id};
        }
    main_.ShowMessageNodes(nodes);
    ShowSMS();
}

void TfrmSendSMS::setMainWindowEditing(bool on)
{
    auto visible = [this](const char* name, bool v) {
        if (QObject* o = main_.findChild<QObject*>(QLatin1String(name))) {
            if (auto* a = qobject_cast<QAction*>(o))
                a->setVisible(v);
            else if (auto* m = qobject_cast<QMenu*>(o))
                m->menuAction()->setVisible(v);
            else if (auto* w = qobject_cast<QWidget*>(o))
                setBarWidgetVisible(w, v);
        }
    };
    auto enabled = [this](const char* name, bool v) {
        if (QObject* o = main_.findChild<QObject*>(QLatin1String(name))) {
            if (auto* a = qobject_cast<QAction*>(o))
                a->setEnabled(v);
            else if (auto* m = qobject_cast<QMenu*>(o))
                m->menuAction()->setEnabled(v);
            else if (auto* w = qobject_cast<QWidget*>(o))
                w->setEnabled(v);
        }
    };
    for (const char* n : {"_NewProject_SMSItem", "_OpenProject_SMSMenu", "_DeleteProject_SMSItem", "_PopupMenuProject_SMS"})
        enabled(n, !on);
    for (const char* n : {"_FileSMS", "_NewProject_SMS", "_OpenProject_SMS", "_DeleteProject"})
        visible(n, !on);
    for (const char* n : {"N24", "_OpenSMSItem", "_DeleteSMS"})
        visible(n, !on);
    if (auto* edit = main_.findChild<QAction*>(QStringLiteral("_EditSMS")))
        edit->setText(on ? QStringLiteral("保存消息内容") : QStringLiteral("编辑消息"));
}

void TfrmSendSMS::ShowHide_RzToolbarSMS(bool show)
{
    toolbarSms_->setVisible(currentPage()->showsKeywordBar(show));
    clearAction_->setVisible(currentPage()->offersClear());
}

void TfrmSendSMS::enterEditing()
{
    setMainWindowEditing(true);
    setBarWidgetVisible(newSms_, false);
    setBarWidgetVisible(openSms_, false);
    setBarWidgetVisible(deleteSms_, false);
    editSms_->setText(QStringLiteral("保存消息内容"));
    editSms_->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    editTag_ = 1;
    cancel_->setVisible(true);
    spacer2_->setVisible(true);
    sendPanel_->hide();
    ShowHide_RzToolbarSMS(true);
    setPagesEditable(true);
    main_.fitToContent();
}

void TfrmSendSMS::NewSMS(int kind)
{
    leavePreview();
    TSMSCONFIG& cfg = SmsConfig();
    cfg.uPreviousSendSMS_Content = cfg.uCurrentSendSMS_Content;
    cfg.uCurrentSendSMS_Content = 0;
    newKind_ = kind;
    selectPage(kind);
    enterEditing();
    currentPage()->clearForNew();
    if (QWidget* first = currentPage()->firstField())
        first->setFocus();
    cfg.IsContentModified = true;
    setCaptionForPage(kind);
}

void TfrmSendSMS::EditSMSClick()
{
    // Editing works on the texts as written, never on a recipient's preview.
    leavePreview();
    TSMSCONFIG& cfg = SmsConfig();
    if (activeKind() == KindText || activeKind() == KindNews)
        currentPage()->firstField()->setFocus();
    if (editTag_ == 1) {
        SaveSMSContent();
        ShowOpenSMS();
        cfg.IsContentModified = false;
        return;
    }
    if (cfg.uCurrentSendSMS_Content == 0) {
        SaveSMSContent();
        ShowOpenSMS();
    }
    cfg.IsContentModified = false;
    cfg.uPreviousSendSMS_Content = cfg.uCurrentSendSMS_Content;
    enterEditing();
}

SmsMessage TfrmSendSMS::messageFromControls() const
{
    SmsMessage m;
    m.scheme = SmsConfig().uCurrentProject;
    m.id = SmsConfig().uCurrentSendSMS_Content;
    m.kind = activeKind();
    currentPage()->store(m);
    // Saving works from the texts as written, not from the personalised ones.
    if (previewOn())
        currentPage()->storeHeld(held_, m);
    return m;
}

void TfrmSendSMS::SaveSMSContent()
{
    SaveMessage(LocalDb(), SmsConfig(), messageFromControls());
}

void TfrmSendSMS::CancelClick()
{
    TSMSCONFIG& cfg = SmsConfig();
    if (cfg.IsContentModified) {
        const PromptAnswer a = prompter_.askYesNoCancel(QStringLiteral("当前消息内容已修改，是否保存？"));
        if (a == PromptAnswer::Cancel)
            return;
        if (a == PromptAnswer::Yes)
            EditSMSClick();
        else
            cfg.IsContentModified = false;
    }
    setMainWindowEditing(false);
    setBarWidgetVisible(newSms_, true);
    setBarWidgetVisible(openSms_, true);
    setBarWidgetVisible(deleteSms_, true);
    editSms_->setText(QStringLiteral("编辑消息"));
    editSms_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    editTag_ = 0;
    cancel_->setVisible(false);
    spacer2_->setVisible(false);
    sendPanel_->show();
    ShowHide_RzToolbarSMS(false);
    setPagesEditable(false);
    cfg.IsContentModified = false;
    cfg.uCurrentSendSMS_Content = cfg.uPreviousSendSMS_Content;
    ShowSMS();
    main_.fitToContent();
}

void TfrmSendSMS::DeleteSMSClick()
{
    TSMSCONFIG& cfg = SmsConfig();
    if (cfg.uCurrentSendSMS_Content == 0)
        return;
    if (!prompter_.ask(QStringLiteral("是否删除当前消息内容?")))
        return;
    DeleteCurrentMessage(LocalDb(), cfg);
    ShowOpenSMS();
    ShowSMS();
}

void TfrmSendSMS::RefreshSMSClick()
{
    ShowSMS();
    ShowOpenSMS();
    GetSendSMSList();
}

void TfrmSendSMS::clearContent()
{
    if (!prompter_.ask(QStringLiteral("是否清空消息内容?")))
        return;
    currentPage()->clearContent();
    SmsConfig().IsContentModified = true;
}

// ================================================================ channel

void TfrmSendSMS::setChannel(int index)
{
    wxType_->setCurrentIndex(index);
    applyChannel(index);
}

void TfrmSendSMS::applyChannel(int index)
{
    auto setVisible = [this](const char* name, bool v) {
        if (QObject* o = main_.findChild<QObject*>(QLatin1String(name))) {
            if (auto* a = qobject_cast<QAction*>(o))
                a->setVisible(v);
            else if (auto* w = qobject_cast<QWidget*>(o))
                setBarWidgetVisible(w, v);
        }
    };
    chkSafe_->hide();
    QString tab;
    QStyle::StandardPixmap icon = QStyle::SP_DialogOkButton;
    const bool dir = index == 1;
    const bool password = index != 2;
    switch (index) {
    case 0:
        App().ServerMode = false;
        login_->setText(QStringLiteral("登录个人微信"));
        tab = QStringLiteral("个人微信号");
        EnabledCorpControl(true);
        ClearWeComCredentials(WeCom());
        break;
    case 1: {
        App().ServerMode = false;
        chkSafe_->show();
        login_->setText(QStringLiteral("企业微信配置"));
        icon = QStyle::SP_ComputerIcon;
        tab = QStringLiteral("企业微信");
        EnabledCorpControl(false);
        LocalParameterStore store;
        LoadWeComValues(store, WeCom());
        break;
    }
    default:
        App().ServerMode = true;
        chkSafe_->show();
        login_->setText(QStringLiteral("连接到服务器..."));
        icon = QStyle::SP_DriveNetIcon;
        tab = QStringLiteral("企业微信-企业自建服务器");
        EnabledCorpControl(false);
        ClearWeComCredentials(WeCom());
        break;
    }
    login_->setIcon(style()->standardIcon(icon));
    for (const char* n : {"NWXContactsLocal", "N40", "TBWXContactsLocalItem", "_PanelModel"})
        setVisible(n, dir);
    for (const char* n : {"RzToolButton1Item", "N17", "N16"})
        setVisible(n, password);
    main_.setAdminMenuVisible(index == 2);
    if (QWidget* page = main_.memberPage())
        if (auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget() ? page->parentWidget()->parentWidget() : nullptr)) {
            const int i = tabs->indexOf(page);
            tabs->setTabText(i, tab);
            tabs->setTabIcon(i, login_->icon());
        }
    main_.setWindowTitle(index == 2 ? ServerModeCaption(App().ProductTitle, App().VersionText,
                                                        App().settings.text(QStringLiteral("shell/server_suffix"),
                                                                            QStringLiteral(" 企业版")))
                                    : MainCaption(App().ProductTitle, App().VersionText));
    SetParaValue(LocalDb(), 71, QString::number(index));
    ShowOpenSMS();
    main_.fitToContent();
}

void TfrmSendSMS::EnabledCorpControl(bool personal)
{
    for (const char* n : {"NNews", "_News", "_MPNews", "_NImage", "_NFile"})
        if (auto* a = popupNews_->findChild<QAction*>(QLatin1String(n)))
            a->setVisible(!personal);
    for (QAction* a : popupNews_->actions())
        if (a->objectName() == QLatin1String("NNews") || a->data().toInt() > 0)
            a->setVisible(!personal);
    for (const char* n : {"_NewsSMS", "_NImageSMS"})
        if (auto* a = main_.findChild<QAction*>(QLatin1String(n)))
            a->setVisible(!personal);
    // The member tree's own controls belong to the member tree.
    if (onCorpControl)
        onCorpControl(personal, channel());
}

void TfrmSendSMS::loginClick()
{
    switch (channel()) {
    case 0:
        outerPages_->setCurrentIndex(1);
        if (onPersonalLogin)
            onPersonalLogin();
        break;
    case 1: {
        if (!wxConfig_) {
            wxConfig_ = new TfrmWXConfig(paramStore_, appCache_, prompter_, false, this);
            wxConfig_->setWindowFlag(Qt::Window);
            connect(wxConfig_, &QDialog::finished, this, [this] {
                wxConfig_->askMemberReload([this](bool reload) {
                    if (onMemberReload)
                        onMemberReload(reload);
                });
            });
        }
        wxConfig_->open();
        break;
    }
    default:
        if (onServerSignIn)
            onServerSignIn();
        break;
    }
}

PictureWizardState TfrmSendSMS::wizardState() const
{
    PictureWizardState s;
    s.channel = channel();
    s.messageKind = activeKind();
    s.imageType = picturePage_->imageType();
    s.recipientsEmpty = pending_->rowCount() == 0;
    return s;
}

void TfrmSendSMS::setSchemeCaption(const QString& caption)
{
    setWindowTitle(caption);
    if (QWidget* sub = parentWidget(); sub && sub->inherits("QMdiSubWindow"))
        sub->setWindowTitle(caption);
}

void TfrmSendSMS::showScheme()
{
    ShowSMS();
    ShowOpenSMS();
    GetSendSMSList();
}

void TfrmSendSMS::showMessageList()
{
    ShowOpenSMS();
}

void TfrmSendSMS::clearMessageText()
{
    textPage_->load(SmsMessage());
}

void TfrmSendSMS::clearRecipientLists()
{
    pending_->setRows({});
    sent_->setRows({});
    updateCounters();
}

// ================================================================ recipients

RecipientListModel* TfrmSendSMS::modelOf(const QTableView* view) const
{
    return view == sentView_ ? sent_ : view == pendingView_ ? pending_ : nullptr;
}

QList<int> TfrmSendSMS::selectedRows(const QTableView* view) const
{
    QList<int> rows;
    if (!view)
        return rows;
    for (const QModelIndex& i : view->selectionModel()->selectedRows())
        rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TfrmSendSMS::setCurrentList(QTableView* view)
{
    currentList_ = view;
}

void TfrmSendSMS::updateCounters()
{
    lblRecipient_->setText(counterText(pending_->rowCount()));
    lblRecipientFinished_->setText(counterText(sent_->rowCount()));
}

void TfrmSendSMS::GetSendSMSList()
{
    setBusy(QStringLiteral("正在读取中,请稍候..."));
    const RecipientLists lists = LoadRecipients(LocalDb(), SmsConfig().uCurrentProject);
    pending_->setRows(lists.pending);
    sent_->setRows(lists.sent);
    hideBusy();
    updateCounters();
}

bool TfrmSendSMS::RefreshListsIfChanged()
{
    const RecipientLists stored = LoadRecipients(LocalDb(), SmsConfig().uCurrentProject);
    if (!RecipientListsDiffer({pending_->rows(), sent_->rows()}, stored))
        return false;
    pending_->setRows(stored.pending);
    sent_->setRows(stored.sent);
    updateCounters();
    return true;
}

void TfrmSendSMS::AddListItem(const QString& line)
{
    const Recipient r = tulvex::AddListItem(LocalDb(), SmsConfig(), line);
    pending_->appendRow(r);
    updateCounters();
}

int TfrmSendSMS::GetCheckCount() const
{
    return pending_->tickedCount();
}

void TfrmSendSMS::SetListViewTo()
{
    if (pending_->rowCount() > 1)
        pending_->moveRowTo(0, pending_->rowCount() - 1);
}

void TfrmSendSMS::rowChanged(QTableView* view)
{
    if (processPanel_->isVisible())
        return;
    if (view)
        currentList_ = view;
    const QList<int> rows = selectedRows(currentList_);
    const bool any = !rows.isEmpty();
    prev_->setEnabled(any || previewOn());
    for (QWidget* w : rowButtons_)
        w->setEnabled(any);
    if (!any) {
        SmsConfig().uLastSendSMS = 0;
        return;
    }
    if (rows.size() == 1) {
        SmsConfig().uLastSendSMS = modelOf(currentList_)->at(rows.first()).id;
        if (previewOn())
            personaliseForRow(currentList_, rows.first());
    }
}

void TfrmSendSMS::setRecipientChooser(std::function<void()> chooser)
{
    recipientChooser_ = std::move(chooser);
    for (QObject* o : chooserControls_) {
        if (auto* w = qobject_cast<QWidget*>(o))
            w->setEnabled(bool(recipientChooser_));
        else if (auto* a = qobject_cast<QAction*>(o))
            a->setEnabled(bool(recipientChooser_));
    }
}

void TfrmSendSMS::chooseRecipients()
{
    // Not while a run or its countdown is showing.
    if (!recipientChooser_ || (showProgass_ && showProgass_->isVisible()) || (autoReSend_ && autoReSend_->isVisible()))
        return;
    runGuarded(recipientChooser_);
}

void TfrmSendSMS::searchChanged(const QString& text)
{
    if (text.isEmpty()) {
        lookup_->hide();
        return;
    }
    QSqlQuery q = RunQuery(LocalDb(),
                           QStringLiteral("Select Name,EmailAddress from AddressBook Where Name like ? or EmailAddress like ?"),
                           {text + QLatin1Char('%'), text + QLatin1Char('%')});
    lookup_->clear();
    while (q.next())
        lookup_->addItem(q.value(0).toString() + QLatin1Char('\t') + q.value(1).toString());
    lookup_->setVisible(lookup_->count() > 0);
}

void TfrmSendSMS::searchEnter()
{
    const QString text = search_->text();
    if (text.isEmpty())
        return;
    const qint64 scheme = SmsConfig().uCurrentProject;
    QSqlQuery q = RunQuery(LocalDb(), QStringLiteral("Select Name,EmailAddress,Uniqid From AddressBook where EmailAddress=?"),
                           {text});
    Recipient r;
    if (q.next()) {
        r = AddRecipient(LocalDb(), scheme, q.value(0).toString(), q.value(1).toString());
    } else {
        if (!prompter_.ask(QStringLiteral("名称: ") + text + QStringLiteral(" 不在通讯簿中,是否要添加至待发列表?")))
            return;
        r = AddRecipient(LocalDb(), scheme, text, text);
        search_->clear();
    }
    SmsConfig().uLastSendSMS = r.id;
    pending_->appendRow(r);
    updateCounters();
}

void TfrmSendSMS::lookupChosen()
{
    QListWidgetItem* item = lookup_->currentItem();
    if (!item)
        return;
    AddListItem(item->text());
    lookup_->hide();
    search_->setFocus();
}

void TfrmSendSMS::renameRecipient()
{
    const QList<int> rows = selectedRows(currentList_);
    if (rows.isEmpty()) {
        prompter_.warn(QStringLiteral("请选择收信人."));
        return;
    }
    RecipientListModel* m = modelOf(currentList_);
    Recipient r = m->at(rows.first());
    const std::optional<QString> name =
        Choosers().text(this, QStringLiteral("修改收信人名称"), QStringLiteral("收信人名称:             "), r.name.trimmed());
    if (!name || name->trimmed().isEmpty())
        return;
    RenameRecipient(LocalDb(), r.id, name->trimmed());
    r.name = name->trimmed();
    m->updateRow(rows.first(), r);
}

void TfrmSendSMS::tickAll(bool ticked)
{
    setBusy(QStringLiteral("正在处理中,请稍候..."));
    pending_->setAllTicked(ticked);
    SetTicks(LocalDb(), pending_->tickedIds(false), false);
    SetTicks(LocalDb(), pending_->tickedIds(true), true);
    hideBusy();
}

// Moves rows between the lists with their new status; the database first.
static void moveRows(RecipientListModel* from, RecipientListModel* to, const QList<int>& rows, int status)
{
    QList<Recipient> moving;
    QList<qint64> ids;
    for (int row : rows) {
        Recipient r = from->at(row);
        r.status = status;
        r.sending = false;
        if (status == StatusPending)
            r.ticked = true;
        moving << r;
        ids << r.id;
    }
    const QSqlDatabase db = LocalDb();
    SetStatus(db, ids, status);
    if (status == StatusPending)
        SetTicks(db, ids, true);
    from->removeRowsById(ids);
    for (const Recipient& r : moving)
        to->appendRow(r);
}

void TfrmSendSMS::setStatusAll(int status)
{
    const bool toPending = status == StatusPending;
    RecipientListModel* from = toPending ? sent_ : pending_;
    if (from->rowCount() == 0) {
        prompter_.warn(toPending ? QStringLiteral("<已发列表>中没有已发送的收信人.")
                                 : QStringLiteral("<待发列表>中没有未发送的收信人."));
        return;
    }
    if (!prompter_.ask(toPending ? QStringLiteral("是否将<已发列表>所有收信人状态设为 \"未发送\"?")
                                 : QStringLiteral("是否将<待发列表>所有收信人状态设为 \"已发送\"?")))
        return;
    setBusy(QStringLiteral("正在处理中,请稍候..."));
    QList<int> rows;
    for (int i = 0; i < from->rowCount(); ++i)
        rows << i;
    moveRows(from, toPending ? pending_ : sent_, rows, status);
    hideBusy();
    updateCounters();
    QTableView* target = toPending ? pendingView_ : sentView_;
    if (target->model()->rowCount() > 0)
        target->selectRow(0);
}

void TfrmSendSMS::setStatusSelected(int status)
{
    const bool toPending = status == StatusPending;
    QTableView* fromView = toPending ? sentView_ : pendingView_;
    const QList<int> rows = currentList_ == fromView ? selectedRows(fromView) : QList<int>();
    if (rows.isEmpty()) {
        prompter_.warn(toPending ? QStringLiteral("请选择<已发短列表>的收信人.") : QStringLiteral("请选择<待发列表>的收信人."));
        fromView->setFocus();
        return;
    }
    setBusy(QStringLiteral("正在处理中,请稍候..."));
    moveRows(modelOf(fromView), toPending ? pending_ : sent_, rows, status);
    hideBusy();
    updateCounters();
    CancelPrev();
}

void TfrmSendSMS::moveSelected(bool toTop)
{
    const QList<int> rows = currentList_ == pendingView_ ? selectedRows(pendingView_) : QList<int>();
    if (rows.isEmpty()) {
        prompter_.warn(QStringLiteral("请选择\"待发列表\"中的收信人."));
        pendingView_->setFocus();
        return;
    }
    const int target = toTop ? 0 : pending_->rowCount() - 1;
    pending_->moveRowTo(rows.first(), target);
    pendingView_->selectRow(target);
}

void TfrmSendSMS::deleteSelected()
{
    const QList<int> rows = selectedRows(currentList_);
    if (rows.isEmpty()) {
        prompter_.warn(QStringLiteral("请选择收信人."));
        return;
    }
    const bool sentList = currentList_ == sentView_;
    if (!prompter_.ask(QStringLiteral("是否要删除<") + (sentList ? QStringLiteral("已发列表") : QStringLiteral("待发列表"))
                       + QStringLiteral(">当前选中的收信人?")))
        return;
    RecipientListModel* m = modelOf(currentList_);
    QList<qint64> ids;
    for (int row : rows)
        ids << m->at(row).id;
    try {
        DeleteRecipients(LocalDb(), ids);
    } catch (const Error& e) {
        debugLog(QStringLiteral("Delete SendSMS ") + e.text());
        prompter_.error(QStringLiteral("数据出现异常，错误代码:\r\n") + e.text());
        return;
    }
    m->removeRowsById(ids);
    if (m->rowCount() > 0)
        currentList_->selectRow(qBound(0, rows.first() - 1, m->rowCount() - 1));
    updateCounters();
    CancelPrev();
}

void TfrmSendSMS::clearList(bool sentList)
{
    if (!prompter_.ask(sentList ? QStringLiteral("是否要清空已发列表?") : QStringLiteral("是否要清空待发列表?")))
        return;
    ClearRecipients(LocalDb(), SmsConfig().uCurrentProject, sentList);
    (sentList ? sent_ : pending_)->setRows({});
    updateCounters();
    if (sentList) {
        if (pending_->rowCount() == 0 && previewOn())
            PrevClick();
    } else {
        CancelPrev();
    }
}

void TfrmSendSMS::clearExtra(bool sentList)
{
    if (!prompter_.askWarning(sentList ? QStringLiteral("是否清除<已发列表>中所有收信人的'附加消息内容'？")
                                       : QStringLiteral("是否清除<待发列表>中所有收信人的'附加消息内容'？")))
        return;
    RecipientListModel* m = sentList ? sent_ : pending_;
    ClearExtra(LocalDb(), m->ids());
    for (int i = 0; i < m->rowCount(); ++i) {
        Recipient r = m->at(i);
        r.extra.clear();
        m->updateRow(i, r);
    }
}

void TfrmSendSMS::editExtra()
{
    const QList<int> rows = selectedRows(currentList_);
    if (!currentList_ || rows.isEmpty()) {
        prompter_.warn(QStringLiteral("请选择收信人"));
        return;
    }
    RecipientListModel* m = modelOf(currentList_);
    const Recipient r = m->at(rows.first());
    TfrmShowContentSMS* v = contentViewer();
    v->setAttachmentButtonsVisible(true);
    v->setText(ExtraOf(LocalDb(), r.id));
    v->setTag(r.id);
    v->setWindowTitle(QStringLiteral("查看/编辑附加消息内容-") + r.name.trimmed());
    QTableView* view = currentList_;
    const qint64 id = r.id;
    connect(v, &QDialog::finished, this, [this, v, m, view, id](int result) {
        v->setAttachmentButtonsVisible(false);
        v->setWindowTitle(QStringLiteral("查看/编辑附加消息内容"));
        if (result != QDialog::Accepted)
            return;
        runGuarded([&] {
            const int row = m->indexOfId(id);
            if (row < 0)
                return;
            Recipient changed = m->at(row);
            changed.extra = ExtraOf(LocalDb(), id);
            m->updateRow(row, changed);
            if (previewOn())
                personaliseForRow(view, row);
        });
    }, Qt::SingleShotConnection);
    v->open();
}

void TfrmSendSMS::exportList(bool sentList)
{
    RecipientListModel* m = sentList ? sent_ : pending_;
    const QString list = sentList ? QStringLiteral("已发列表") : QStringLiteral("待发列表");
    if (m->rowCount() == 0) {
        prompter_.warn(QStringLiteral("”") + list + QStringLiteral("“中无任何内容可导出"));
        return;
    }
    const QString path = Choosers().saveFile(this, QStringLiteral("文本文件|*.txt"), list + QStringLiteral("清单.txt"));
    if (path.isEmpty())
        return;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(ExportRecipientLines(m->rows())) < 0)
        throw Error(f.errorString());
    f.close();
    if (prompter_.ask(QStringLiteral("导出“") + list + QStringLiteral("”完成,是否现在打开文件存放的目录?")))
        Choosers().openWithDesktop(QFileInfo(path).absolutePath());
}

// ================================================================ keywords

QWidget* TfrmSendSMS::keywordTarget(bool nameKeyword) const
{
    QWidget* last = lastEntered_.data();
    return nameKeyword ? last : currentPage()->extraKeywordTarget(last);
}

// A keyword goes in whole or not at all: half of one at the limit would be sent as text.
static void insertInto(QWidget* target, const QString& keyword)
{
    if (auto* e = qobject_cast<LimitedTextEdit*>(target))
        e->insertAtCaret(keyword);
    else if (auto* l = qobject_cast<QLineEdit*>(target);
             l && l->text().size() - l->selectedText().size() + keyword.size() <= l->maxLength())
        l->insert(keyword);
    target->setFocus();
}

void TfrmSendSMS::insertKeyword(const QString& keyword, bool nameKeyword)
{
    QWidget* target = keywordTarget(nameKeyword);
    if (!target)
        return;
    insertInto(target, keyword);
    SmsConfig().IsContentModified = true;
}

void TfrmSendSMS::insertNameKeyword()
{
    insertKeyword(KeywordName, true);
}

void TfrmSendSMS::insertExtraKeyword()
{
    insertKeyword(KeywordExtra, false);
}

void TfrmSendSMS::insertCustomKeyword()
{
    int row = -1;
    const QList<int> sel = selectedRows(pendingView_);
    if (!sel.isEmpty())
        row = sel.first();
    else if (pending_->rowCount() > 0)
        row = 0;
    const QString extra = row < 0 ? QString() : ExtraOf(LocalDb(), pending_->at(row).id, true);
    if (!extra.contains(QStringLiteral("{/}"))) {
        prompter_.warn(QStringLiteral("插入自定义关键字,请先选中<待发列表>中有关键字内容的项\r\n\r\n(说明:带有自定义关键字是由Excel-自定义样式向导 产生)"));
        return;
    }
    const QStringList keywords = CustomKeywords(extra);
    if (keywords.isEmpty()) {
        prompter_.warn(QStringLiteral("未找到可插入的自定义关键字"));
        return;
    }
    // The target is fixed now: the dialog takes the focus while it is open.
    QPointer<QWidget> target = keywordTarget(false);
    TfrmInsertKeword* d = keywordDialog();
    d->setKeywords(keywords);
    connect(d, &QDialog::finished, this, [this, d, target](int result) {
        if (result != QDialog::Accepted || !target)
            return;
        insertInto(target, d->chosen());
        SmsConfig().IsContentModified = true;
    }, Qt::SingleShotConnection);
    d->open();
}

// ================================================================ preview

void TfrmSendSMS::fillHeldIntoFields(const HeldTexts& h)
{
    currentPage()->showHeld(h);
}

void TfrmSendSMS::PrevClick()
{
    const int kind = activeKind();
    if (prevTag_ == 0) {
        panelSmsT_->setStyleSheet(QStringLiteral("#PanelSMS_T { background: %1; border: 1px solid %2; }")
                                      .arg(look::Highlight().name(), look::HighlightFrame().name()));
        prev_->setStyleSheet(QStringLiteral("background: %1;").arg(look::Highlight().name()));
        prevTag_ = 1;
        prev_->setText(QStringLiteral("普通模式"));
        toolBar_->hide();
        held_ = currentPage()->hold();
        currentPage()->enterPreview();
        lblSmsTitle_->setText(QStringLiteral("预览 - ") + previewCaption(kind));
        const QList<int> rows = selectedRows(currentList_);
        if (!rows.isEmpty())
            personaliseForRow(currentList_, rows.first());
        return;
    }
    prevTag_ = 0;
    prev_->setText(QStringLiteral("预览模式"));
    toolBar_->show();
    fillHeldIntoFields(held_);
    currentPage()->leavePreview();
    panelSmsT_->setStyleSheet(QStringLiteral("#PanelSMS_T { background: %1; border: 1px solid %2; }")
                                  .arg(ColorFromBGR(15921906).name(), ColorFromBGR(12632256).name()));
    prev_->setStyleSheet(QString());
    lblSmsTitle_->setText(previewCaption(kind));
    rowChanged(nullptr);
}

void TfrmSendSMS::CancelPrev()
{
    if (currentList_ && currentList_->model()->rowCount() == 0 && previewOn())
        PrevClick();
}

void TfrmSendSMS::personaliseForRow(QTableView* view, int row)
{
    RecipientListModel* m = modelOf(view);
    if (!m || row < 0 || row >= m->rowCount())
        return;
    const Recipient& r = m->at(row);
    const QString extra = ExtraOf(LocalDb(), r.id);
    fillHeldIntoFields(PersonaliseHeld(held_, r.name.trimmed(), extra));
    currentPage()->showRecipient(extra);
}

// ================================================================ windows it opens

TfrmShowContentSMS* TfrmSendSMS::contentViewer()
{
    if (!contentViewer_)
        contentViewer_ = new TfrmShowContentSMS(prompter_, this);
    return contentViewer_;
}

TfrmPictureView* TfrmSendSMS::pictureViewer()
{
    if (!pictureViewer_)
        pictureViewer_ = new TfrmPictureView(this);
    return pictureViewer_;
}

TfrmInsertKeword* TfrmSendSMS::keywordDialog()
{
    if (!keywordDialog_)
        keywordDialog_ = new TfrmInsertKeword(prompter_, this);
    return keywordDialog_;
}

} // namespace tulvex::ui

// ================================================================ send run

namespace tulvex::ui {

QWidget* TfrmSendSMS::buildRunPanels()
{
    const QString frameStyle = QStringLiteral("#%1 { background: %2; border: 1px solid #8a8a8a; }");

    // Progress panel: title (drags the panel), the recipient being sent, "取消".
    showProgass_ = new QFrame(this);
    showProgass_->setObjectName(QStringLiteral("_ShowProgass"));
    showProgass_->setStyleSheet(frameStyle.arg(showProgass_->objectName(), ColorFromBGR(look::BusyPanelColor).name()));
    auto* title = new QLabel(QStringLiteral("正在发送中..."), showProgass_);
    title->setObjectName(QStringLiteral("RzPanel2"));
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    title->setCursor(Qt::SizeAllCursor);
    title->installEventFilter(this);
    sendShowCaption_ = new QLabel(showProgass_);
    sendShowCaption_->setObjectName(QStringLiteral("_SendShowCaption"));
    sendShowCaption_->setMinimumWidth(200);
    break_ = new QPushButton(QStringLiteral("取消"), showProgass_);
    break_->setObjectName(QStringLiteral("_Break"));
    auto* pl = new QVBoxLayout(showProgass_);
    pl->addWidget(title);
    auto* row = new QHBoxLayout;
    row->addWidget(sendShowCaption_, 1);
    row->addWidget(break_);
    pl->addLayout(row);
    showProgass_->resize(300, 72);
    showProgass_->hide();
    connect(break_, &QPushButton::clicked, this, [this] { BreakClick(); });

    // Automatic-resend panel: the reason, the countdown, "取消".
    autoReSend_ = new QFrame(this);
    autoReSend_->setObjectName(QStringLiteral("_AutoReSend"));
    autoReSend_->setStyleSheet(frameStyle.arg(autoReSend_->objectName(), ColorFromBGR(look::BusyPanelColor).name()));
    errMessage_ = new QLabel(autoReSend_);
    errMessage_->setObjectName(QStringLiteral("_ErrMessage"));
    errMessage_->setWordWrap(true);
    errMessage_->setMinimumWidth(260);
    autoReSendCount_ = new QLabel(autoReSend_);
    autoReSendCount_->setObjectName(QStringLiteral("_AutoReSendCount"));
    autoReSendCount_->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: #c00000;"));
    break1_ = new QPushButton(QStringLiteral("取消"), autoReSend_);
    break1_->setObjectName(QStringLiteral("_Break1"));
    auto* al = new QVBoxLayout(autoReSend_);
    al->addWidget(errMessage_, 1);
    auto* arow = new QHBoxLayout;
    arow->addWidget(new QLabel(QStringLiteral("等待重新发送(秒):"), autoReSend_));
    arow->addWidget(autoReSendCount_);
    arow->addStretch(1);
    arow->addWidget(break1_);
    al->addLayout(arow);
    autoReSend_->resize(320, 140);
    autoReSend_->hide();
    connect(break1_, &QPushButton::clicked, this, [this] { Break1Click(); });

    // Another run (a second window, `tulvex send`) may send from this scheme:
    // while idle the lists follow the database.
    listWatch_ = new QTimer(this);
    listWatch_->setInterval(2000);
    connect(listWatch_, &QTimer::timeout, this, [this] {
        // a prompt of this window is waiting for its answer: look again at the next tick
        if (!isVisible() || engine_ || memberLoader_ || processPanel_->isVisible() || PromptGuard::promptOpen())
            return;
        const qint64 version = StoredListsVersion(LocalDb());
        if (version == dataVersion_)
            return;
        dataVersion_ = version;
        runGuarded([this] { RefreshListsIfChanged(); });
    });
    listWatch_->start();

    trayTimer_ = new QTimer(this);
    trayTimer_->setInterval(500);
    connect(trayTimer_, &QTimer::timeout, this, [this] {
        auto* tray = main_.findChild<QSystemTrayIcon*>(QStringLiteral("_TrayIcon"));
        if (!tray)
            return;
        trayFrame_ = (trayFrame_ + 1) % 2;
        tray->setIcon(trayFrame_ ? style()->standardIcon(QStyle::SP_MediaPlay) : trayIdleIcon_);
    });
    return showProgass_;
}

void TfrmSendSMS::placeOverList(QWidget* panel, int up)
{
    const int left = pendingView_->width() / 2 - panel->width() / 2 + 15;
    const int top = height() / 2 - panel->height() / 2 - up;
    panel->move(qMax(0, left), qMax(0, top));
    panel->raise();
}

void TfrmSendSMS::setTrayAnimation(bool on)
{
    auto* tray = main_.findChild<QSystemTrayIcon*>(QStringLiteral("_TrayIcon"));
    if (!tray)
        return;
    if (on) {
        if (!trayTimer_->isActive())
            trayIdleIcon_ = tray->icon();
        trayTimer_->start();
    } else if (trayTimer_->isActive()) {
        trayTimer_->stop();
        trayFrame_ = 0;
        tray->setIcon(trayIdleIcon_);
    }
}

void TfrmSendSMS::StartClick()
{
    // A run (sending or counting down) or a busy list: nothing to start.
    if (engine_ || memberLoader_ || processPanel_->isVisible() || showProgass_->isVisible())
        return;
    // the run starts from what the database holds now
    RefreshListsIfChanged();
    const int kind = activeKind();
    if (channel() == 0) {
        static const char* const refusals[] = {nullptr, "仅企业号支持图文消息，[个人微信号]请切换成文本消息", nullptr,
                                               "仅企业号支持图片消息，[个人微信号]请切换成文本消息",
                                               "仅企业号支持文件消息，[个人微信号]请切换成文本消息"};
        if (kind != KindText && kind != KindHtmlNews) {
            prompter_.warn(QString::fromUtf8(refusals[kind]));
            return;
        }
    }
    const QString invalid = ValidateSendMessage(SendMessage::FromStored(messageFromControls()));
    if (!invalid.isEmpty()) {
        prompter_.warn(invalid);
        return;
    }
    if (channel() == 0 || memberTree) {
        startRun(memberTree ? memberTree() : nullptr);
        return;
    }
    if (channel() == 2) {
        // No member page to borrow from: the tree of the signed-in server.
        if (!server::SignIn().connected) {
            prompter_.warn(QStringLiteral("请先连接服务器."));
            return;
        }
        startRun(LoadMembersServer(WeCom().CorpId, 0));
        return;
    }
    // No member tree in the main window to borrow: load one as the window would.
    const QSqlDatabase db = LocalDb();
    WeComValues& values = WeCom();
    if (values.CorpId.isEmpty() || values.CorpSecret.isEmpty() || values.AccessToken.isEmpty()) {
        prompter_.warn(QStringLiteral("企业微信尚未配置."));
        return;
    }
    if (GetParaValue(db, 193).trimmed() == QLatin1String("1")) {
        QString warning;
        std::shared_ptr<const MemberTree> tree = LoadMembersLocal(db, values.CorpId, 0, &warning);
        if (!warning.isEmpty())
            debugLog(warning);
        startRun(tree);
        return;
    }
    memberLoader_ = std::make_unique<MemberLoader>(values, paramStore_);
    // reply texts of a large directory are megabytes: only for a shown debug pane
    memberLoader_->logReplies = [this] { return panelDebug_->isVisibleTo(this); };
    setBusy(QStringLiteral("正在读取中,请稍候..."));
    auto done = [this](std::shared_ptr<const MemberTree> tree, const QString& failure) {
        hideBusy();
        memberLoader_.release()->deleteLater();
        if (!failure.isEmpty()) {
            prompter_.warn(failure);
            return;
        }
        runGuarded([&] { startRun(tree); });
    };
    connect(memberLoader_.get(), &MemberLoader::finished, this,
            AfterPrompts(this, [done](int, std::shared_ptr<MemberTree> tree, bool) { done(tree, QString()); }));
    connect(memberLoader_.get(), &MemberLoader::failed, this,
            AfterPrompts(this, [done](int, const QString& text) { done(nullptr, text); }));
    connect(memberLoader_.get(), &MemberLoader::debug, this, &TfrmSendSMS::debugLog);
    memberLoader_->start();
}

void TfrmSendSMS::startRun(std::shared_ptr<const MemberTree> members)
{
    SendSetup setup;
    setup.channel = ChannelFromParameter(QString::number(channel()));
    setup.wecom = WeCom();
    setup.members = std::move(members);
    setup.scheme = SmsConfig().uCurrentProject;
    setup.message = SendMessage::FromStored(messageFromControls());
    setup.options = SendOptions::FromParameters(paramStore_);
    if (App().settings.flag(QStringLiteral("send/skip_fixed_waits"), false))
        setup.options.fixedWaits = false;
    setup.pending = pending_->rows();
    setup.dataFolder = App().ProgramFolder;
    if (setup.channel == SendChannel::Server)
        setup.recorder = std::make_shared<ServerSentRecorder>(setup.wecom.CorpId, setup.wecom.AgentId);
    if (setup.channel == SendChannel::Personal && personalSender)
        setup.personal = personalSender();
    auto engine = std::make_unique<SendEngine>(std::move(setup));
    if (!engine->prepare(prompter_))
        return;
    engine_ = std::move(engine);
    // logged first: the window's own end of run lets the engine go
    LogSendRun(*engine_, QStringLiteral("composer window"), SmsConfig().uCurrentProject,
               ChannelFromParameter(QString::number(channel())));
    connectEngine(engine_.get());
    placeOverList(showProgass_, 80);
    sendShowCaption_->clear();
    showProgass_->show();
    setTrayAnimation(true);
    emit runStarting(engine_.get());
    engine_->start();
}

void TfrmSendSMS::markRow(qint64 id, const std::function<void(Recipient&)>& change)
{
    const int row = pending_->indexOfId(id);
    if (row < 0)
        return;
    Recipient r = pending_->at(row);
    change(r);
    pending_->updateRow(row, r);
}

void TfrmSendSMS::connectEngine(SendEngine* e)
{
    // Every signal arrives queued from the run's thread, and waits while a prompt is open.
    const auto on = [this, e](auto signal, auto handler) { connect(e, signal, this, AfterPrompts(this, std::move(handler))); };
    on(&SendEngine::progressVisible, [this](bool visible) {
        if (visible)
            placeOverList(showProgass_, 80);
        showProgass_->setVisible(visible);
    });
    on(&SendEngine::busyText, [this](const QString& text) {
        if (text.isEmpty())
            hideBusy();
        else
            setBusy(text);
    });
    on(&SendEngine::recipientStarted, [this](qint64 id, const QString& caption) {
        sendShowCaption_->setText(caption);
        markRow(id, [](Recipient& r) { r.sending = true; });
    });
    on(&SendEngine::rowMovedToEnd, [this](qint64 id) {
        const int row = pending_->indexOfId(id);
        if (row >= 0 && pending_->rowCount() > 1)
            pending_->moveRowTo(row, pending_->rowCount() - 1);
    });
    on(&SendEngine::recipientSent, [this](qint64 id, const QString&, const QString&) {
        const int row = pending_->indexOfId(id);
        if (row < 0)
            return;
        Recipient r = pending_->at(row);
        r.sending = false;
        r.status = StatusSent;
        pending_->removeRowsById({id});
        sent_->appendRow(r);
        updateCounters();
        lblRecipient_->setText(QStringLiteral(" 共有 ") + QString::number(pending_->rowCount()) + QStringLiteral(" 位收信人"));
    });
    on(&SendEngine::recipientSkipped, [this](qint64 id, const QString&, const QString& reason, int claim) {
        debugLog(reason);
        const int row = pending_->indexOfId(id);
        if (row < 0)
            return;
        Recipient r = pending_->at(row);
        pending_->removeRowsById({id});
        if (Claim(claim) == Claim::AlreadySent) {
            r.status = StatusSent;
            sent_->appendRow(r);
        } else if (Claim(claim) == Claim::ClaimedElsewhere) {
            r.status = StatusClaimed;
            pending_->appendRow(r);
        }
        updateCounters();
    });
    on(&SendEngine::recipientFailed, [this](qint64 id, const QString&, const QString&) {
        // On screen only: the stored status stays 0.
        markRow(id, [](Recipient& r) {
            r.sending = false;
            r.status = StatusFailed;
        });
    });
    on(&SendEngine::recipientUnticked,
            [this](qint64 id) { markRow(id, [](Recipient& r) { r.ticked = false; }); });
    on(&SendEngine::countdownStarted, [this](int seconds, const QString& message) {
        autoReSendCount_->setText(QString::number(seconds));
        errMessage_->setText(message);
        placeOverList(autoReSend_, 80);
        autoReSend_->show();
    });
    on(&SendEngine::countdownTick,
            [this](int remaining) { autoReSendCount_->setText(QString::number(remaining)); });
    on(&SendEngine::countdownEnded, [this](bool) { autoReSend_->hide(); });
    connect(e, &SendEngine::debug, this, &TfrmSendSMS::debugLog);
    on(&SendEngine::finished, [this](const SendOutcome& o) { runFinished(o); });
}

void TfrmSendSMS::runFinished(const SendOutcome& outcome)
{
    // The run's thread ends right after this signal.
    engine_->wait();
    engine_.reset();
    showProgass_->hide();
    autoReSend_->hide();
    hideBusy();
    setTrayAnimation(false);
    if (!outcome.message.isEmpty())
        prompter_.show({outcome.kind, outcome.message, {}, false});
    if (outcome.message == SendEngine::FinalText())
        CancelPrev();
}

void TfrmSendSMS::BreakClick()
{
    if (engine_)
        engine_->stop();
    showProgass_->hide();
}

void TfrmSendSMS::Break1Click()
{
    if (engine_)
        engine_->stop();
    autoReSend_->hide();
    if (pending_->rowCount() > 0 && pending_->at(0).ticked)
        markRow(pending_->at(0).id, [](Recipient& r) {
            r.sending = false;
            r.status = StatusFailed;
        });
}

} // namespace tulvex::ui
