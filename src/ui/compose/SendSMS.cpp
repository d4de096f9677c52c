#include "ui/compose/SendSMS.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "common/OffThread.h"
#include "compose/Keywords.h"
#include "compose/Schemes.h"
#include "compose/SmsConfig.h"
#include "net/HttpTransport.h"
#include "send/SendEngine.h"
#include "store/Database.h"
#include "store/ParameterStore.h"
#include "store/Parameters.h"
#include "ui/app/Look.h"
#include "ui/app/MainWindow.h"
#include "ui/app/PromptGuard.h"
#include "ui/app/RunShowingError.h"
#include "ui/compose/Choosers.h"
#include "ui/compose/FilePage.h"
#include "ui/compose/HtmlNewsPage.h"
#include "ui/compose/NewsPage.h"
#include "ui/compose/PicturePage.h"
#include "ui/compose/RecipientListsPanel.h"
#include "ui/compose/SendOptionsPanel.h"
#include "ui/compose/SendRunPanel.h"
#include "ui/compose/TextPage.h"
#include "ui/compose/InsertKeyword.h"
#include "ui/compose/PictureView.h"
#include "ui/compose/ShowContentSMS.h"
#include "ui/compose/TextEdits.h"
#include "ui/wecom/WXConfig.h"
#include "wecom/Tokens.h"
#include "wecom/WeComValues.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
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
    lists_->rowChanged(nullptr);
}

TfrmSendSMS::~TfrmSendSMS()
{
    // the check reads the settings, which may go with the program
    if (apiBaseThread_)
        apiBaseThread_->wait();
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
    // The personal account's login page: a bar with "返回" over the area that
    // takes the login part of the personal channel (setLoginPart).
    auto* page = new QWidget(outerPages_);
    page->setObjectName(QStringLiteral("TabSheet4"));
    auto* bar = new QToolBar(page);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("RzToolButton21"));
    back->setText(QStringLiteral("返回"));
    back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addWidget(back);
    connect(back, &QToolButton::clicked, this, [this] { showLoginPage(false); });
    loginArea_ = new QWidget(page);
    loginArea_->setObjectName(QStringLiteral("_LoginArea"));
    auto* area = new QVBoxLayout(loginArea_);
    area->setContentsMargins(0, 0, 0, 0);
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(bar);
    lay->addWidget(loginArea_, 1);
    return page;
}

void TfrmSendSMS::showLoginPage(bool show)
{
    outerPages_->setCurrentIndex(show ? 1 : 0);
}

void TfrmSendSMS::setLoginPart(QWidget* part)
{
    if (loginPart_ == part)
        return;
    if (loginPart_)
        loginPart_->deleteLater();
    loginPart_ = part;
    if (part) {
        part->setParent(loginArea_);
        loginArea_->layout()->addWidget(part);
        part->show();
    }
}

void TfrmSendSMS::setPersonalLoginParts(QWidget* content, QWidget* memos)
{
    setLoginPart(content);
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
        b = AddBarButton(bar, name, text, icon);
    };
    tool(start_, "_Start", QStringLiteral("开始发送"), QStyle::SP_MediaPlay);
    tool(prev_, "_Prev", QStringLiteral("预览模式"), QStyle::SP_FileDialogContentsView);
    prev_->setToolTip(QStringLiteral("消息显示模式切换"));
    tool(btnAdv_, "btnADV", QStringLiteral("高级选项"), QStyle::SP_ArrowDown);
    tool(login_, "_login", QStringLiteral("登录个人微信"), QStyle::SP_DialogOkButton);
    // "调试" beside the channel selector: in the full bar it would push `_login` out of sight
    debug_ = new QToolButton(panel);
    debug_->setObjectName(QStringLiteral("_debug"));
    debug_->setText(QStringLiteral("调试"));
    debug_->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    debug_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    debug_->setAutoRaise(true);
    debug_->hide();
    channelRow->addWidget(debug_);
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
    panelAdv_ = new SendOptionsPanel(prompter_, panel);
    panelAdv_->hide();
    lay->addWidget(panelAdv_);

    lists_ = new RecipientListsPanel(*this, prompter_, panel);
    lay->addWidget(lists_, 1);
    return panel;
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
        return AddBarButton(toolBar_, name, text, icon);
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
    const int left = lists_->pendingView()->width() / 2 - processPanel_->width() / 2 + 15;
    const int top = height() / 2 - processPanel_->height() / 2 - 40;
    processPanel_->move(qMax(0, left), qMax(0, top));
    processPanel_->show();
    processPanel_->raise();
}

void TfrmSendSMS::hideBusy()
{
    processPanel_->hide();
}

bool TfrmSendSMS::busyShown() const
{
    return processPanel_->isVisible();
}

bool TfrmSendSMS::debugShown() const
{
    return panelDebug_->isVisibleTo(this);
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
    // The composer stays for the whole run of the program.
    if (event->type() == QEvent::Close && watched == parentWidget()) {
        event->ignore();
        return true;
    }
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
        panelAdv_->readParameters(db);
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
        prompter_.warn(QStringLiteral("初始化出现异常，错误代码:\r\n") + e.text());
    }
    // The API base may come from a configuration document: fetched off this thread.
    if (!App().settings.text(QStringLiteral("wecom/config_endpoint")).isEmpty()) {
        struct Decided {
            WeComValues values;
            QStringList notes;
        };
        apiBaseThread_ = RunOffThread(
            this,
            [values = WeCom()] {
                Decided d{values, {}};
                DecideApiBase(d.values, &d.notes);
                return d;
            },
            AfterPrompts(this, [this](const Decided& d) {
                WeCom().ApiBaseUrl = d.values.ApiBaseUrl;
                WeCom().ApiBaseList = d.values.ApiBaseList;
                for (const QString& note : d.notes)
                    debugLog(note);
            }));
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
    main_.setEditingMode(on);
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
    panelAdv_->setConfidentialShown(index != 0);
    QString tab;
    QStyle::StandardPixmap icon = QStyle::SP_DialogOkButton;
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
        login_->setText(QStringLiteral("连接到服务器..."));
        icon = QStyle::SP_DriveNetIcon;
        tab = QStringLiteral("企业微信-企业自建服务器");
        EnabledCorpControl(false);
        ClearWeComCredentials(WeCom());
        break;
    }
    login_->setIcon(style()->standardIcon(icon));
    main_.setChannelLook(index, tab, login_->icon());
    SetParaValue(LocalDb(), 71, QString::number(index));
    ShowOpenSMS();
    main_.fitToContent();
}

void TfrmSendSMS::EnabledCorpControl(bool personal)
{
    for (QAction* a : popupNews_->actions())
        if (a->objectName() == QLatin1String("NNews") || a->data().toInt() > 0)
            a->setVisible(!personal);
    main_.setCorpMessageKindsVisible(!personal);
    // The member tree's own controls belong to the member tree.
    if (onCorpControl)
        onCorpControl(personal, channel());
}

void TfrmSendSMS::loginClick()
{
    switch (channel()) {
    case 0:
        showLoginPage(true);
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

void TfrmSendSMS::setServerConnectedLook(bool connected, const QIcon& icon)
{
    wxType_->setEnabled(!connected);
    login_->setText(connected ? QStringLiteral("断开与服务器连接") : QStringLiteral("连接到服务器..."));
    login_->setIcon(icon);
}

PictureWizardState TfrmSendSMS::wizardState() const
{
    PictureWizardState s;
    s.channel = channel();
    s.messageKind = activeKind();
    s.imageType = picturePage_->imageType();
    s.recipientsEmpty = lists_->pendingModel()->rowCount() == 0;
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
    lists_->clearLists();
}

// ================================================================ recipients

void TfrmSendSMS::GetSendSMSList()
{
    lists_->GetSendSMSList();
}

bool TfrmSendSMS::RefreshListsIfChanged()
{
    return lists_->RefreshListsIfChanged();
}

void TfrmSendSMS::AddListItem(const QString& line)
{
    lists_->AddListItem(line);
}

int TfrmSendSMS::GetCheckCount() const
{
    return lists_->GetCheckCount();
}

void TfrmSendSMS::SetListViewTo()
{
    lists_->SetListViewTo();
}

RecipientListModel* TfrmSendSMS::pendingModel() const
{
    return lists_->pendingModel();
}

RecipientListModel* TfrmSendSMS::sentModel() const
{
    return lists_->sentModel();
}

QTableView* TfrmSendSMS::pendingView() const
{
    return lists_->pendingView();
}

QTableView* TfrmSendSMS::sentView() const
{
    return lists_->sentView();
}

QTableView* TfrmSendSMS::currentList() const
{
    return lists_->currentList();
}

void TfrmSendSMS::setCurrentList(QTableView* view)
{
    lists_->setCurrentList(view);
}

void TfrmSendSMS::setRecipientChooser(std::function<void()> chooser)
{
    lists_->setRecipientChooser(std::move(chooser));
}

void TfrmSendSMS::rowsSelected(bool any)
{
    prev_->setEnabled(any || previewOn());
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
    RecipientListModel* pending = lists_->pendingModel();
    const QList<int> sel = lists_->selectedRows(lists_->pendingView());
    if (!sel.isEmpty())
        row = sel.first();
    else if (pending->rowCount() > 0)
        row = 0;
    const QString extra = row < 0 ? QString() : ExtraOf(LocalDb(), pending->at(row).id, true);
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
        const QList<int> rows = lists_->selectedRows(lists_->currentList());
        if (!rows.isEmpty())
            personaliseForRow(lists_->currentList(), rows.first());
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
    lists_->rowChanged(nullptr);
}

void TfrmSendSMS::CancelPrev()
{
    QTableView* list = lists_->currentList();
    if (list && list->model()->rowCount() == 0 && previewOn())
        PrevClick();
}

void TfrmSendSMS::personaliseForRow(QTableView* view, int row)
{
    RecipientListModel* m = lists_->modelOf(view);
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

// ================================================================ send run

void TfrmSendSMS::buildRunPanels()
{
    run_ = new SendRunPanel(*this, *this, *lists_, prompter_);
    run_->setTrayIcon(main_.trayIcon());
    connect(run_, &SendRunPanel::runStarting, this, &TfrmSendSMS::runStarting);
    lists_->setChooserBlocked([this] { return run_->shown(); });

    // Another run (a second window, `tulvex send`) may send from this scheme:
    // while idle the lists follow the database.
    listWatch_ = new QTimer(this);
    listWatch_->setInterval(2000);
    connect(listWatch_, &QTimer::timeout, this, [this] {
        // a prompt of this window is waiting for its answer: look again at the next tick
        if (!isVisible() || run_->active() || processPanel_->isVisible() || PromptGuard::promptOpen())
            return;
        const qint64 version = StoredListsVersion(LocalDb());
        if (version == dataVersion_)
            return;
        dataVersion_ = version;
        runGuarded([this] { RefreshListsIfChanged(); });
    });
    listWatch_->start();
}

void TfrmSendSMS::StartClick()
{
    run_->personalSender = personalSender;
    run_->currentChannel = [this] { return channel(); };
    run_->StartClick(
        channel(), [this] { return messageFromControls(); }, memberTree);
}

void TfrmSendSMS::BreakClick()
{
    run_->BreakClick();
}

void TfrmSendSMS::Break1Click()
{
    run_->Break1Click();
}

SendEngine* TfrmSendSMS::engine() const
{
    return run_->engine();
}

} // namespace tulvex::ui
