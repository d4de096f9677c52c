/*
 * Shows stored WeCom messages in two tabs: a paged list of members with a chat view for reading
 * and answering, and a log browser. Queries and sends run off the GUI thread through start,
 * sendReply and showWindow, and chat answers come back to take, which routes them by tag. A list
 * load is a count followed by a page, and both are matched against listLoad_; conversation answers
 * are matched against the serial of conversation_. Answers that no longer match are not displayed,
 * so a new kind of load needs a number of its own. The timer reloads the open conversation between
 * answers.
 */
#include "ui/server/WXMessages.h"

#include "common/Error.h"
#include "common/OffThread.h"
#include "server/DataCentre.h"
#include "server/remote/Remote.h"
#include "store/Text.h"
#include "ui/app/Look.h"
#include "ui/app/PromptGuard.h"
#include "ui/compose/Choosers.h"
#include "wecom/WeComValues.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {

// The order has to match the captions and widths given to setColumns, because makeRow fills cells
// by these numbers. LTag, LRaw and LKey fall on the columns given width 0.
enum LogCol { LCreated, LTag, LKind, LAgent, LAgentName, LType, LFrom, LFromName, LTo, LToName, LRaw, LContent, LKey };
// Same order as the header labels of list_ and the texts in fillList. openChat reads CUser, CName
// and CAgent back from the row, so these cells are data as well as display.
enum ChatCol { CUser, CName, CContent, CAgent, CDate };

// Marks the loading row in list_, so that openChat can tell it from a member's row whatever its
// text says.
constexpr int PlaceholderRole = Qt::UserRole + 7;
const QString Loading = QStringLiteral("读取中...");
const QString NetworkFailure = QStringLiteral("网络异常，无法获取数据.");

// Splits at the first dot only: "12.Sales" gives "12" and "3.A.B" gives "3". Text without a dot
// comes back whole.
QString beforeDot(const QString& text)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

// Counterpart of beforeDot: "12.Sales" gives "Sales" and "3.A.B" gives "A.B". Without a dot the
// result is empty, and openChat then hides the application label.
QString afterDot(const QString& text)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : text.mid(dot + 1);
}

// Six pale colours repeat down the list, so index 6 has the colour of index 0. The index must not
// be negative, since the remainder would then point before the array.
QColor rowShade(int index)
{
    static const QColor shades[] = {QColor(240, 255, 240), QColor(255, 255, 240), QColor(255, 240, 240),
                                    QColor(240, 255, 255), QColor(240, 240, 255), QColor(255, 240, 255)};
    return shades[index % 6];
}

} // namespace

// ---- the message log page

TChatLogBrowser::TChatLogBrowser(Prompter& prompter, QWidget* parent)
    : TBrowserWindow(ChatLogBrowser(), prompter, parent)
{
    setObjectName(QStringLiteral("TChatLogBrowser"));
    // With Qt::Widget the browser is a plain child rather than a window of its own, so it can be a
    // tab page.
    setWindowFlags(Qt::Widget);
    setColumns({QStringLiteral("创建时间"), QStringLiteral("DataTag"), QStringLiteral("数据类型"), QStringLiteral("应用ID"),
                QStringLiteral("应用名称"), QStringLiteral("消息类型"), QStringLiteral("发方ID"), QStringLiteral("发方名称"),
                QStringLiteral("收方ID"), QStringLiteral("收方名称"), QStringLiteral("原始数据"), QStringLiteral("消息内容"),
                QStringLiteral("uniqid")},
               {140, 0, 60, 48, 120, 60, 65, 100, 65, 100, 0, 504, 0});
    // the message centre carries the bars, the status line and the keys
    toolBar()->hide();
    menuBar()->hide();
    // The base constructor has already run, so the children it made can be found here. The pointer
    // is checked because findChild returns null when no label has that name.
    if (auto* status = findChild<QLabel*>(QStringLiteral("_Status")))
        status->hide();
    // Two enabled shortcuts with the same key in one window are ambiguous to Qt, and then neither
    // emits activated. The log page shares its window with the keys of the message centre.
    for (QShortcut* s : findChildren<QShortcut*>())
        s->setEnabled(false);
}

QString TChatLogBrowser::statusText() const
{
    return QStringLiteral("消息日志 -") + paging().statusText();
}

// The order is a contract with takeLookups, which takes the first answer as members and the second
// as applications.
QStringList TChatLogBrowser::lookupSqls() const
{
    return {MemberLookupSql(WeCom().CorpId), AgentLookupSql(WeCom().CorpId)};
}

// Rebuilds both name tables from the answers, pairing them by position. A missing answer yields an
// empty dataset through value(), so its table ends up empty instead of keeping old names. Column 0
// is the key and column 1 the name; for a repeated key the last row wins.
void TChatLogBrowser::takeLookups(const QList<Dataset>& answers)
{
    QHash<QString, QString>* lists[] = {&members_, &agents_};
    for (int i = 0; i < 2; ++i) {
        lists[i]->clear();
        Dataset d = answers.value(i);
        for (d.first(); !d.eof(); d.next())
            lists[i]->insert(d.asText(0), d.asText(1));
    }
}

// Turns one log row into a tree item, looking names up in the tables filled by takeLookups. An ID
// that is not in a table leaves the name cell empty while the ID cell still shows it.
QTreeWidgetItem* TChatLogBrowser::makeRow(const Dataset& d, int rowNo)
{
    Q_UNUSED(rowNo);
    auto* item = new QTreeWidgetItem(static_cast<int>(LKey) + 1);
    const auto text = [&](const char* name) { return d.asText(QLatin1String(name)); };
    item->setText(LCreated, UnixToText(d.asInteger(QStringLiteral("CreateTime"))));
    item->setText(LTag, text("DataTag"));
    item->setText(LKind, DataTagName(text("DataTag").toInt()));
    item->setText(LAgent, text("AgentID"));
    item->setText(LAgentName, agents_.value(text("AgentID")));
    item->setText(LType, text("MsgType"));
    item->setText(LFrom, text("FromUserName"));
    item->setText(LFromName, members_.value(text("FromUserName")));
    item->setText(LTo, text("ToUserName"));
    item->setText(LToName, members_.value(text("ToUserName")));
    item->setText(LRaw, text("XMLData"));
    item->setText(LContent, text("Content"));
    item->setText(LKey, text("uniqid"));
    return item;
}

QString TChatLogBrowser::detailsCaption(QTreeWidgetItem* item) const
{
    return item->text(LCreated) + QStringLiteral(" - 详细信息");
}

// ---- the message centre

TfrmWXMessages::TfrmWXMessages(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmWXMessages"));
    setWindowTitle(QStringLiteral("企业微信-消息中心"));
    setWindowModality(Qt::WindowModal);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(1180, 720);
    build();
}

// Builds the widgets first and connects most signals at the end. The handlers use members such as
// pages_, log_ and conversation_, so a signal connected earlier could run against widgets that do
// not exist yet.
void TfrmWXMessages::build()
{
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);

    auto* menus = new QMenuBar(this);
    QMenu* file = menus->addMenu(QStringLiteral("文件(&F)"));
    // One menu entry serves both tabs: on page 0 it recounts the chat list, otherwise it repeats
    // the search of the log.
    file->addAction(QStringLiteral("刷新数据(&R)"), this, [this] {
        if (pages_->currentIndex() == 0)
            RefreshData_ChatListRows();
        else
            log_->searchClick();
    });
    file->addAction(QStringLiteral("退出(&X)"), this, &TfrmWXMessages::reject);
    QMenu* view = menus->addMenu(QStringLiteral("视图(&V)"));
    QMenu* sizes = view->addMenu(QStringLiteral("分页显示"));
    for (const PageSizeItem& item : PageSizeItems()) {
        QAction* a = sizes->addAction(item.caption);
        a->setCheckable(true);
        a->setChecked(item.size == 100);
        // The entries behave like radio buttons. Qt has already toggled the clicked entry when
        // this runs, so clicking the checked one would leave nothing checked; the loop sets it
        // again. The size goes to the log only, while the chat list takes its paging from the
        // count answer.
        connect(a, &QAction::triggered, this, [this, sizes, a, size = item.size] {
            for (QAction* other : sizes->actions())
                other->setChecked(other == a);
            log_->choosePageSize(size);
        });
    }
    top->setMenuBar(menus);

    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    bar->setStyleSheet(SplitButtonStyle());
    refresh_ = new QToolButton(bar);
    refresh_->setObjectName(QStringLiteral("_Refresh"));
    refresh_->setText(QStringLiteral("刷新数据"));
    refresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refresh_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    refresh_->setAutoRaise(true);
    refresh_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* refreshMenu = new QMenu(refresh_);
    refreshMenu->addAction(QStringLiteral("刷新数据"), this, [this] { log_->searchClick(); });
    refreshMenu->addAction(QStringLiteral("刷新所有数据"), this, [this] {
        // busy() is tested first, so the question is not asked while the log is still loading.
        if (!log_->busy() && prompter_.ask(QStringLiteral("是否要刷新所有数据?")))
            log_->RefreshDataAll();
    });
    refresh_->setMenu(refreshMenu);
    connect(refresh_, &QToolButton::clicked, this, [this] { log_->searchClick(); });
    // The action is kept because a widget in a toolbar is shown and hidden through the action
    // addWidget returns, not through the widget itself. It starts hidden, as the chat tab comes
    // first, and is shown on page 1 only.
    QAction* refreshAction = bar->addWidget(refresh_);
    auto* quit = new QToolButton(bar);
    quit->setObjectName(QStringLiteral("_Exit"));
    quit->setText(QStringLiteral("退出"));
    quit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    quit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    quit->setAutoRaise(true);
    connect(quit, &QToolButton::clicked, this, &TfrmWXMessages::reject);
    bar->addWidget(quit);
    top->addWidget(bar);

    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("_PageControl"));
    top->addWidget(pages_, 1);

    // "成员消息"
    auto* chat = new QSplitter(Qt::Horizontal, pages_);
    chat->setObjectName(QStringLiteral("_TabChat"));
    auto* left = new QWidget(chat);
    auto* ll = new QVBoxLayout(left);
    ll->setContentsMargins(4, 4, 4, 4);
    auto* leftBar = new QHBoxLayout;
    days_ = new QComboBox(left);
    days_->setObjectName(QStringLiteral("cmbChatDays"));
    // The caption is what the user sees; the number of days travels as item data, which days()
    // reads back.
    for (const ChatPeriod& p : ChatPeriods())
        days_->addItem(p.caption, p.days);
    auto* again = new QPushButton(QStringLiteral("刷新"), left);
    again->setObjectName(QStringLiteral("_RefreshChat"));
    auto* prev = new QPushButton(QStringLiteral("上一页"), left);
    prev->setObjectName(QStringLiteral("_PrevChat"));
    auto* next = new QPushButton(QStringLiteral("下一页"), left);
    next->setObjectName(QStringLiteral("_NextChat"));
    leftBar->addWidget(days_, 1);
    leftBar->addWidget(again);
    leftBar->addWidget(prev);
    leftBar->addWidget(next);
    ll->addLayout(leftBar);
    agentList_ = new QComboBox(left);
    agentList_->setObjectName(QStringLiteral("_Chat_COMBOBOX_AGENTID"));
    agentList_->hide();
    list_ = new QTreeWidget(left);
    list_->setObjectName(QStringLiteral("_ListViewChat"));
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHeaderLabels({QStringLiteral("成员ID"), QStringLiteral("姓名"), QStringLiteral("内容"),
                            QStringLiteral("应用"), QStringLiteral("日期")});
    list_->setColumnWidth(CUser, 110);
    list_->setColumnWidth(CName, 80);
    list_->setColumnWidth(CContent, 280);
    list_->header()->setSectionResizeMode(CAgent, QHeaderView::ResizeToContents);
    list_->header()->setSectionResizeMode(CDate, QHeaderView::ResizeToContents);
    ll->addWidget(list_, 1);

    auto* right = new QWidget(chat);
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(4, 4, 4, 4);
    auto* head = new QHBoxLayout;
    header_ = new QLabel(right);
    header_->setObjectName(QStringLiteral("lblChat_Header"));
    picture_ = new QLabel(right);
    picture_->setObjectName(QStringLiteral("_ChatPicture"));
    picture_->setPixmap(TreeIcon(48).pixmap(24, 24));
    nick_ = new QLabel(right);
    nick_->setObjectName(QStringLiteral("lblChat_Header_Nick"));
    agent_ = new QLabel(right);
    agent_->setObjectName(QStringLiteral("lblChat_Header_Agent"));
    closeChat_ = new QToolButton(right);
    closeChat_->setObjectName(QStringLiteral("_closeChat"));
    closeChat_->setText(QStringLiteral("×"));
    closeChat_->setAutoRaise(true);
    head->addWidget(picture_);
    head->addWidget(header_);
    head->addWidget(nick_);
    head->addWidget(agent_);
    head->addStretch(1);
    head->addWidget(closeChat_);
    rl->addLayout(head);
    loading_ = new QLabel(QStringLiteral(" 读取中..."), right);
    loading_->setObjectName(QStringLiteral("_ChatLoading"));
    loading_->hide();
    rl->addWidget(loading_);
    history_ = new QTextEdit(right);
    history_->setObjectName(QStringLiteral("_ChatHistory"));
    history_->setReadOnly(true);
    history_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rl->addWidget(history_, 3);
    auto* tools = new QHBoxLayout;
    auto* sendFile = new QPushButton(QStringLiteral("发送文件"), right);
    sendFile->setObjectName(QStringLiteral("_SendFile"));
    auto* sendImage = new QPushButton(QStringLiteral("发送图片"), right);
    sendImage->setObjectName(QStringLiteral("_SendImage"));
    tools->addWidget(sendFile);
    tools->addWidget(sendImage);
    tools->addStretch(1);
    rl->addLayout(tools);
    message_ = new QTextEdit(right);
    message_->setObjectName(QStringLiteral("_ChatMessage"));
    // sendText reads plain text only, so pasted formatting is dropped on entry instead of being
    // shown and then lost when sent.
    message_->setAcceptRichText(false);
    rl->addWidget(message_, 1);
    auto* sendRow = new QHBoxLayout;
    sendRow->addStretch(1);
    send_ = new QPushButton(QStringLiteral("发送(&S)"), right);
    send_->setObjectName(QStringLiteral("_Send"));
    sendRow->addWidget(send_);
    rl->addLayout(sendRow);
    chat->setStretchFactor(0, 1);
    chat->setStretchFactor(1, 1);
    chat->setSizes({680, 500});
    pages_->addTab(chat, QStringLiteral("成员消息"));

    // "消息日志"
    log_ = new TChatLogBrowser(prompter_, pages_);
    // The order in which the tabs are added fixes their indexes: 0 is the chat and 1 is the log.
    // The refresh menu, the debug shortcut, pageChanged and setStatus all test these numbers, so
    // moving a tab means changing them too.
    pages_->addTab(log_, QStringLiteral("消息日志"));

    debug_ = new QPlainTextEdit(this);
    debug_->setObjectName(QStringLiteral("_debug"));
    debug_->setReadOnly(true);
    debug_->setMaximumHeight(140);
    debug_->hide();
    top->addWidget(debug_);
    status_ = new QLabel(QStringLiteral("就绪"), this);
    status_->setObjectName(QStringLiteral("_StatusBar"));
    status_->setFrameShape(QFrame::StyledPanel);
    top->addWidget(status_);

    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, AfterPrompts(this, [this] { tick(); }));

    // Connected after the box was filled, because adding the first item changes the current index
    // and would otherwise start a load during construction.
    connect(days_, &QComboBox::currentIndexChanged, this, [this] { RefreshData_ChatListRows(); });
    connect(again, &QPushButton::clicked, this, [this] { RefreshData_ChatListRows(); });
    // The paging state moves first and a page is requested only when it reports a move, so no
    // query is sent at either end of the list.
    connect(prev, &QPushButton::clicked, this, [this] {
        if (paging_.previous())
            RefreshData_ChatList();
    });
    connect(next, &QPushButton::clicked, this, [this] {
        if (paging_.next())
            RefreshData_ChatList();
    });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> chosen = list_->selectedItems();
        if (chosen.isEmpty()) {
            // empty list space: the conversation closes, the message stays
            const QString kept = message_->toPlainText();
            // closeChat also empties the message box, which is why its text was read beforehand
            // and is put back afterwards. The close button calls closeChat directly and so
            // discards the draft.
            closeChat();
            message_->setPlainText(kept);
            return;
        }
        openChat(chosen.first());
    });
    connect(closeChat_, &QToolButton::clicked, this, &TfrmWXMessages::closeChat);
    connect(send_, &QPushButton::clicked, this, &TfrmWXMessages::sendText);
    connect(sendImage, &QPushButton::clicked, this, [this] { sendMedia(QStringLiteral("image")); });
    connect(sendFile, &QPushButton::clicked, this, [this] { sendMedia(QStringLiteral("file")); });
    connect(pages_, &QTabWidget::currentChanged, this, &TfrmWXMessages::pageChanged);
    connect(log_, &TBrowserWindow::pageShown, this, [this] { setStatus(); });
    refreshAction->setVisible(false);
    // A second handler on the same signal; pageChanged deals with the log and the status line,
    // this one only with the refresh button.
    connect(pages_, &QTabWidget::currentChanged, this, [refreshAction](int page) { refreshAction->setVisible(page == 1); });

    // Qt reports the main Return key and the keypad Enter key as different keys, so each needs its
    // own shortcut.
    for (const QKeySequence& seq : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* sc = new QShortcut(seq, this);
        connect(sc, &QShortcut::activated, this, &TfrmWXMessages::sendText);
    }
    auto* dbg = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I), this);
    connect(dbg, &QShortcut::activated, this, [this] {
        if (pages_->currentIndex() == 1)
            log_->toggleDebug();
        else
            debug_->setVisible(!debug_->isVisible());
    });
}

int TfrmWXMessages::days() const
{
    return days_->currentData().toInt();
}

QString TfrmWXMessages::statusText() const
{
    return status_->text();
}

// Resets the window, shows it and then loads the lookups, so the user sees it before the network
// answers. The object can be shown repeatedly, hence the clearing of list, conversation and
// paging. The names must be in place before the first list load, because fillList resolves them
// while building rows; if the lookups fail, no list is requested.
void TfrmWXMessages::showWindow(const QString& caption)
{
    if (!caption.isEmpty())
        setWindowTitle(caption);
    corpId_ = WeCom().CorpId;
    pages_->setCurrentIndex(0);
    list_->clear();
    closeChat();
    paging_ = ChatPaging();
    status_->setText(QStringLiteral("就绪"));
    open();
    // the applications and the members, then the count and the first page
    const quint64 load = ++listLoad_;
    tulvex::RunOffThread(
        this,
        [sqls = QStringList{AgentLookupSql(corpId_), ChatMemberLookupSql()}, host = CurrentServerHost(),
         port = CurrentServerPort()]() -> std::pair<QList<Dataset>, QString> {
            QList<Dataset> answers;
            try {
                for (const QString& sql : sqls)
                    answers << RemoteQuery(sql, host, port);
            } catch (const Error& e) {
                // The error is returned as text, because the prompt has to be raised on the GUI
                // side. The answers may be incomplete then, so the receiver checks the text before
                // using them.
                return {answers, e.text()};
            }
            return {answers, QString()};
        },
        AfterPrompts(this, [this, load](std::pair<QList<Dataset>, QString> got) {
            // If a refresh or a change of period has started a newer load meanwhile, these lookups
            // are dropped as well.
            if (load != listLoad_)
                return;
            if (!got.second.isEmpty()) {
                prompter_.error(NetworkFailure + QStringLiteral("\r\n") + got.second);
                return;
            }
            agents_.clear();
            agentList_->clear();
            Dataset a = got.first.value(0);
            for (a.first(); !a.eof(); a.next()) {
                // The ID is trimmed here and fillList trims the one from the message row, so
                // padding on either side does not spoil the comparison.
                agents_.append({a.asText(0).trimmed(), a.asText(1)});
                agentList_->addItem(a.asText(1), a.asText(0));
            }
            agentList_->setCurrentIndex(0);
            memberNames_.clear();
            Dataset m = got.first.value(1);
            for (m.first(); !m.eof(); m.next())
                memberNames_.insert(m.asText(0), m.asText(1));
            RefreshData_ChatListRows();
        }));
}

// Closing is refused while the log is loading. Escape and the title bar's close button also reach
// this method through QDialog. The timer is stopped so that a hidden window does not go on
// polling.
void TfrmWXMessages::reject()
{
    if (log_->busy())
        return;
    timer_->stop();
    QDialog::reject();
}

// Common way out for chat requests. It works on a copy and fills in the current server at the
// moment of sending, so callers leave host and port alone; the answer comes back in take.
void TfrmWXMessages::start(const ChatRequest& request)
{
    ChatRequest r = request;
    r.host = CurrentServerHost();
    r.port = CurrentServerPort();
    tulvex::RunOffThread(this, [r] { return RunChatRequest(r); },
                 AfterPrompts(this, [this](const ChatAnswer& a) { take(a); }));
}

// First half of a list load: asks for the count, from which take gets the paging before it calls
// RefreshData_ChatList for the rows. Use this when the period or the total may have changed;
// moving between pages needs only the second half.
void TfrmWXMessages::RefreshData_ChatListRows()
{
    list_->clear();
    auto* placeholder = new QTreeWidgetItem(list_, {Loading});
    placeholder->setData(0, PlaceholderRole, true);
    ChatRequest r;
    r.tag = ChatTag::Count;
    r.corpId = corpId_;
    r.days = days();
    // For list requests the conversation field carries the load number, which take compares with
    // listLoad_. It has nothing to do with the serial of the open conversation.
    r.conversation = ++listLoad_;
    start(r);
}

// Second half of a list load: fetches the rows of the current page, whose bounds come from
// paging_. It takes a fresh load number, so with quick clicks on the paging buttons only the last
// page asked for is shown.
void TfrmWXMessages::RefreshData_ChatList()
{
    ChatRequest r;
    r.tag = ChatTag::Page;
    r.corpId = corpId_;
    r.days = days();
    paging_.range(&r.first, &r.last);
    r.conversation = ++listLoad_;
    start(r);
}

// Asks for the messages of the open conversation, for its first display and for each timed reload
// alike. The answer is appended by take, so the history is not cleared here.
void TfrmWXMessages::RefreshData_ChatList_History()
{
    if (!conversation_.isOpen()) {
        closeChat_->hide();
        return;
    }
    history_->setEnabled(true);
    start(conversation_.request(ChatTag::Conversation, corpId_));
}

// Receives the answer to each request made by start. Count and Page answers drive the list; Record
// and Conversation answers feed the history. A count is not shown itself but leads to the page
// request, which gets a newer number: if the count was load 7, its page is load 8.
void TfrmWXMessages::take(const ChatAnswer& a)
{
    if (debug_->isVisible())
        debugLog(a.resultText);
    switch (a.tag) {
    case ChatTag::Count:
    case ChatTag::Page:
        if (a.conversation != listLoad_)
            return;   // a newer list load is on its way
        if (!a.error.isEmpty()) {
            prompter_.error(NetworkFailure + QStringLiteral("\r\n") + a.error);
            return;
        }
        if (a.tag == ChatTag::Count) {
            paging_ = a.paging;
            list_->clear();
            auto* placeholder = new QTreeWidgetItem(list_, {Loading});
            placeholder->setData(0, PlaceholderRole, true);
            setStatus();
            RefreshData_ChatList();
            return;
        }
        fillList(a.rows);
        setStatus();
        emit chatListShown();
        return;
    case ChatTag::Record:
        // the reply went out: the operator learns when it could not be archived,
        // whichever conversation is on screen by now
        if (!a.recordError.isEmpty())
            prompter_.error(QStringLiteral("消息已发送, 但没有存入消息记录:\r\n") + a.recordError);
        // The answer to an archive request also brings rows, so a sent reply appears through the
        // same path as received messages.
        [[fallthrough]];
    case ChatTag::Conversation:
        // Leaving before the timer and list_ are touched matters: an old answer must not unlock
        // the list while the newly opened conversation is still loading.
        if (a.conversation != conversation_.serial() || !conversation_.isOpen())
            return;   // for a conversation no longer on screen
        // This path repeats with the timer, so a failure goes to the debug pane; a prompt would
        // come up again every few seconds while the network is down.
        if (!a.error.isEmpty())
            debugLog(NetworkFailure + QStringLiteral("\r\n") + a.error);
        else
            showLines(conversation_.take(a.rows, corpId_));
        history_->setEnabled(true);
        loading_->hide();
        // openChat locked the list. It is unlocked after a failure too, otherwise no other
        // conversation could be chosen.
        list_->setEnabled(true);
        ticks_ = 0;
        // The next reload is timed from the arrival of this answer, so a slow server stretches the
        // interval. Failed loads restart the timer as well, which makes them retry.
        timer_->start();
        history_->verticalScrollBar()->setValue(history_->verticalScrollBar()->maximum());
        setStatus();
        emit conversationShown();
        return;
    }
}

// Replaces the rows of list_ with one page. The dataset is taken by value because walking through
// it moves its position.
void TfrmWXMessages::fillList(Dataset rows)
{
    list_->setUpdatesEnabled(false);
    // Clearing the list drops the selection. Without the blocker that would look like a click on
    // empty space and close the open conversation.
    const QSignalBlocker quiet(list_);
    list_->clear();
    int index = 0;
    for (rows.first(); !rows.eof(); rows.next(), ++index) {
        const QString user = rows.asText(QStringLiteral("FromUserName"));
        const QString agentId = rows.asText(QStringLiteral("AgentID")).trimmed();
        // An unknown application leaves this cell empty. openChat then opens the conversation
        // without an application ID, and sendReply falls back to the configured one.
        QString agentText;
        for (const auto& [id, text] : agents_)
            if (id == agentId)
                agentText = text;
        auto* item = new QTreeWidgetItem(
            list_, {user, memberNames_.value(user),
                    ChatTypeText(rows.asText(QStringLiteral("msgtype")), rows.asText(QStringLiteral("Content"))),
                    agentText, UnixToText(rows.asInteger(QStringLiteral("CreateTime")))});
        item->setIcon(0, TreeIcon(48));
        for (int c = 0; c < 5; ++c)
            item->setBackground(c, rowShade(index));
    }
    list_->setUpdatesEnabled(true);
}

// Appends lines to the history and never removes any, so openChat has to clear it for a new
// conversation. An empty answer returns at once and leaves the view and its cursor untouched.
void TfrmWXMessages::showLines(const QList<ChatLine>& lines)
{
    if (lines.isEmpty())
        return;
    history_->setUpdatesEnabled(false);
    QTextCursor c(history_->document());
    c.movePosition(QTextCursor::End);
    for (const ChatLine& l : lines) {
        QTextCharFormat who;
        who.setForeground(l.fromApplication ? QColor(0x00, 0x80, 0x00) : QColor(0x00, 0x00, 0xFF));
        QTextCharFormat when;
        when.setForeground(QColor(0x80, 0x80, 0x80));
        QTextCharFormat plain;
        plain.setForeground(Qt::black);
        // Each message ends with a new block, and this adds another before the next sender, which
        // gives one blank line between messages. The first message skips it, so the history does
        // not begin with a blank line.
        if (!history_->document()->isEmpty())
            c.insertBlock();
        c.insertText(l.sender + QLatin1Char('(') + l.fromUser + QStringLiteral(")  "), who);
        c.insertText(l.time, when);
        c.insertBlock();
        c.insertText(l.text, plain);
        c.insertBlock();
    }
    history_->setTextCursor(c);
    history_->setUpdatesEnabled(true);
}

// Opens the conversation of a list row and requests its history. The timer is stopped first so
// that a tick meant for the previous conversation cannot fall into the load of this one.
void TfrmWXMessages::openChat(QTreeWidgetItem* item)
{
    timer_->stop();
    ticks_ = 0;
    if (item->data(0, PlaceholderRole).toBool())
        return;
    header_->setText(item->text(CUser));
    nick_->setText(item->text(CName));
    const QString agentText = item->text(CAgent);
    agent_->setText(afterDot(agentText));
    agent_->setToolTip(agentText);
    agent_->setVisible(!agent_->text().isEmpty());
    // The application ID is taken from the displayed cell: for "12.Sales" the conversation gets
    // "12" while the label shows "Sales". Changing how that cell is written changes whom replies
    // are sent through.
    conversation_.open(item->text(CUser), item->text(CName), beforeDot(agentText));
    picture_->show();
    nick_->show();
    closeChat_->show();
    history_->clear();
    loading_->show();
    // Only one conversation loads at a time; take unlocks the list when the answer for this one
    // arrives.
    list_->setEnabled(false);
    RefreshData_ChatList_History();
}

void TfrmWXMessages::closeChat()
{
    timer_->stop();
    ticks_ = 0;
    // From here on isOpen() is false, so take drops history answers still on their way instead of
    // writing them into the cleared view.
    conversation_.close();
    picture_->hide();
    nick_->hide();
    agent_->hide();
    agent_->clear();
    agent_->setToolTip(QString());
    header_->clear();
    nick_->clear();
    history_->clear();
    message_->clear();
    closeChat_->hide();
    loading_->hide();
    // The conversation may be closed while its history is loading, and since take then ignores the
    // answer, the list has to be unlocked here.
    list_->setEnabled(true);
    // clearSelection would otherwise fire the selection handler, which calls closeChat again.
    const QSignalBlocker quiet(list_);
    list_->clearSelection();
}

// Runs once a second. Ticks 1 to 5 only count and the sixth reloads, about six seconds after the
// last start. The timer stays stopped until take has the answer, so reloads do not pile up.
void TfrmWXMessages::tick()
{
    ++ticks_;
    if (ticks_ <= 5)
        return;
    timer_->stop();
    ticks_ = 0;
    RefreshData_ChatList_History();
}

// Reached by the button and by the shortcuts. Disabling send_ does not stop the shortcuts, so
// sending_ is tested here as well. Nothing is sent while the first history load is still showing
// its loading label.
void TfrmWXMessages::sendText()
{
    const QString text = message_->toPlainText();
    if (loading_->isVisible() || text.isEmpty() || !conversation_.isOpen() || sending_ > 0)
        return;
    sendReply(QStringLiteral("text"), text);
}

void TfrmWXMessages::sendMedia(const QString& kind)
{
    if (!conversation_.isOpen() || sending_ > 0)
        return;
    const QString filter = kind == QLatin1String("image") ? QStringLiteral("图片文件(*.jpg,*.png)|*.jpg;*.png")
                                                          : QStringLiteral("所有文件(*.*)|*.*");
    // A cancelled chooser gives an empty list, and value(0) turns that into an empty path. The
    // isFile test also turns away folders and names that do not exist.
    const QString path = Choosers().openFiles(this, filter, false).value(0);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    sendReply(kind, path);
}

// Sends a text or a file in the background. The archive request is built before sending, so
// application, member and serial stay those of this conversation even if the user opens another
// one before the result arrives.
void TfrmWXMessages::sendReply(const QString& kind, const QString& payload)
{
    timer_->stop();
    // the reply belongs to the conversation on screen now, whatever is opened meanwhile
    ChatRequest record = conversation_.request(ChatTag::Record, corpId_);
    if (record.application.trimmed().isEmpty())
        record.application = WeCom().AgentId;
    const ChatSendTarget target{WeCom().ApiBaseUrl, WeCom().AccessToken, WeCom().AgentId};
    // Paired with the decrement in afterSend, which is the only place that allows the next send.
    ++sending_;
    send_->setEnabled(false);
    tulvex::RunOffThread(
        this, [=] { return SendChatReply(target, record.application, record.member, kind, payload); },
        AfterPrompts(this, [this, kind, payload, record](const QString& result) {
            // For pictures and files the payload is a local path, so the archive gets empty
            // content instead of that path.
            afterSend(kind, kind == QLatin1String("text") ? payload : QString(), result, record);
        }));
}

// Completes a send: reports a failure, or archives the reply and lets take show it from the
// answer. The draft is cleared only on success, so a failed text can be sent again.
void TfrmWXMessages::afterSend(const QString& kind, const QString& content, const QString& result, ChatRequest record)
{
    --sending_;
    send_->setEnabled(true);
    if (!result.isEmpty() && !result.contains(QStringLiteral("<post_success>"))) {
        prompter_.warn(ChatSendFailureText(kind, result));
    } else {
        // archive it, then show it from the archive
        const QString body = result.mid(result.indexOf(QStringLiteral("<post_success>")) + 14);
        try {
            record.recordSql =
                ChatRecordSql(corpId_, record.application, record.member, content, kind, QString(), body);
            // If another conversation has been opened meanwhile, its draft and focus are left
            // alone. The reply is still archived, but take will not show it there.
            if (record.conversation == conversation_.serial()) {
                message_->clear();
                message_->setFocus();
                // History answers may have been taken since the request was built in sendReply, so
                // the marker is asked for again.
                record.marker = conversation_.requestMarker();
            }
            start(record);
        } catch (const Error& e) {
            // By now the message has reached the recipient, so the text speaks of the missing
            // record only and does not suggest sending again.
            prompter_.error(QStringLiteral("消息已发送, 但没有存入消息记录:\r\n") + e.text());
        }
    }
    ticks_ = 0;
    if (conversation_.isOpen())
        timer_->start();
}

// The log is loaded on the first visit to its tab, so opening the window costs no log query. Later
// visits keep what it shows until it is refreshed.
void TfrmWXMessages::pageChanged(int index)
{
    if (index == 1 && !logPrepared_) {
        logPrepared_ = true;
        log_->showBrowser();
    }
    setStatus();
}

// Both tabs share one status line. While paging_ has no page size the chat tab leaves the present
// text standing.
void TfrmWXMessages::setStatus()
{
    if (pages_->currentIndex() == 1)
        status_->setText(log_->statusText());
    else if (paging_.pageSize > 0)
        status_->setText(paging_.statusText());
}

void TfrmWXMessages::debugLog(const QString& line)
{
    debug_->appendPlainText(line);
}

} // namespace tulvex::ui
