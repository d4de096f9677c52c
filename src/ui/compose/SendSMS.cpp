/*
 * Builds the composer window and connects its panels to the message commands, the channel switch,
 * the preview and the send run. The bar's message commands, the channel choice and the start,
 * preview and login buttons reach the handlers through runGuarded. The handlers share SmsConfig(),
 * which holds the current scheme and message ids: a command changes the ids there first, and
 * ShowSMS and ShowOpenSMS then redraw the fields, menus and main window tree from those ids and
 * the local database. The constructor only builds the widgets. The first show restores the stored
 * settings and, half a second later, RunInitTimer loads the message and the lists.
 */
#include "ui/compose/SendSMS.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "common/OffThread.h"
#include "compose/Schemes.h"
#include "compose/SmsConfig.h"
#include "send/SendEngine.h"
#include "store/Database.h"
#include "store/NamedParameters.h"
#include "ui/app/Look.h"
#include "ui/app/MainWindow.h"
#include "ui/app/PromptGuard.h"
#include "ui/app/RunShowingError.h"
#include "ui/compose/BusyPanel.h"
#include "ui/compose/Choosers.h"
#include "ui/compose/DebugPane.h"
#include "ui/compose/KeywordBar.h"
#include "ui/compose/LoginArea.h"
#include "ui/compose/MessageBar.h"
#include "ui/compose/MessagePage.h"
#include "ui/compose/MessageSide.h"
#include "ui/compose/PicturePage.h"
#include "ui/compose/PictureView.h"
#include "ui/compose/RecipientListsPanel.h"
#include "ui/compose/SendBar.h"
#include "ui/compose/SendOptionsPanel.h"
#include "ui/compose/SendRunPanel.h"
#include "ui/compose/ShowContentSMS.h"
#include "ui/wecom/WXConfig.h"
#include "wecom/Tokens.h"
#include "wecom/WeComValues.h"

#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

namespace tulvex::ui {

// ================================================================ construction

TfrmSendSMS::TfrmSendSMS(TfrmMain& main, Prompter& prompter, QWidget* parent)
    : QWidget(parent), main_(main), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmSendSMS"));
    setWindowTitle(QStringLiteral("发送消息"));

    // Page order matters: index 0 is the send page and index 1 the login page, and showLoginPage
    // and the debug button select them by number.
    outerPages_ = new QStackedWidget(this);
    outerPages_->setObjectName(QStringLiteral("_RzPageControl"));
    auto* page0 = new QWidget(outerPages_);
    page0->setObjectName(QStringLiteral("TabSheet3"));
    page0->setWindowTitle(QStringLiteral("发送消息"));
    auto* split = new QSplitter(Qt::Horizontal, page0);
    split->setObjectName(QStringLiteral("_Splitter"));
    // Has to run before MessageSide is built, because it creates lists_, which the next line
    // dereferences.
    sendPanel_ = buildSendPanel();
    rightPanel_ = new MessageSide(prompter_, *lists_, this);
    MessageBar* bar = rightPanel_->bar();
    connect(bar, &MessageBar::newRequested, this, [this](int kind) { runGuarded([&] { NewSMS(kind); }); });
    connect(bar, &MessageBar::openRequested, this, [this](qint64 id) { runGuarded([&] { OpenSMSOnClick(id); }); });
    connect(bar, &MessageBar::editRequested, this, [this] { runGuarded([this] { EditSMSClick(); }); });
    connect(bar, &MessageBar::deleteRequested, this, [this] { runGuarded([this] { DeleteSMSClick(); }); });
    connect(bar, &MessageBar::cancelRequested, this, [this] { runGuarded([this] { CancelClick(); }); });
    connect(rightPanel_, &MessageSide::pictureOpened, this, [this](const QPixmap& picture) {
        pictureViewer()->setPicture(picture);
        pictureViewer()->open();
    });
    split->addWidget(sendPanel_);
    split->addWidget(rightPanel_);
    // Extra width goes to the message side; the recipient side keeps its width when the window
    // grows.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({400, 640});
    auto* p0 = new QVBoxLayout(page0);
    p0->setContentsMargins(0, 0, 0, 0);
    p0->addWidget(split);
    outerPages_->addWidget(page0);
    loginPage_ = new LoginArea(outerPages_);
    connect(loginPage_, &LoginArea::backClicked, this, [this] { showLoginPage(false); });
    outerPages_->addWidget(loginPage_);

    panelDebug_ = new DebugPane(this);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    // Stretch 1 here and none for the debug pane: the pages take the height that the pane leaves,
    // and all of it while the pane is hidden.
    lay->addWidget(outerPages_, 1);
    lay->addWidget(panelDebug_);

    // The busy panel floats over the lists.
    processPanel_ = new BusyPanel(this);
    // Comes after lists_ and processPanel_ exist, since the run panel takes the lists and the
    // database-follow condition looks at the busy panel.
    buildRunPanels();

    for (auto seq : {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_I)}) {
        auto* sc = new QShortcut(seq, this);
        // The shortcut works while the focus is on the composer or one of its children, so other
        // windows of the program do not trigger it.
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, this, &TfrmSendSMS::toggleDebug);
    }

    // Design-time state: showing, personal channel, no row selected.
    lists_->rowChanged(nullptr);
}

// apiBaseThread_ is a QPointer, so it reads as null once the thread object has been deleted and
// the wait is skipped.
TfrmSendSMS::~TfrmSendSMS()
{
    // the check reads the settings, which may go with the program
    if (apiBaseThread_)
        apiBaseThread_->wait();
}

TfrmSendSMS* TfrmSendSMS::createIn(TfrmMain& main, Prompter& prompter)
{
    auto* composer = new TfrmSendSMS(main, prompter);
    // Qt wraps the composer in a new subwindow and makes that its parent. eventFilter relies on
    // this when it compares the watched object with parentWidget().
    QMdiSubWindow* sub = main.mdiArea()->addSubWindow(composer);
    sub->setObjectName(QStringLiteral("TfrmSendSMSWindow"));
    // Qt marks a subwindow it creates itself as delete-on-close; clearing that keeps a close from
    // destroying the composer along with it.
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    sub->installEventFilter(composer);
    sub->showMaximized();
    main.setComposer(composer);
    main.fitToContent();
    return composer;
}

void TfrmSendSMS::showLoginPage(bool show)
{
    outerPages_->setCurrentIndex(show ? 1 : 0);
}

void TfrmSendSMS::setLoginPart(QWidget* part)
{
    loginPage_->setPart(part);
}

QWidget* TfrmSendSMS::loginPart() const
{
    return loginPage_->part();
}

// The content replaces an earlier login part, while the memos are optional: with null the debug
// pane stays as it is.
void TfrmSendSMS::setPersonalLoginParts(QWidget* content, QWidget* memos)
{
    setLoginPart(content);
    if (memos)
        panelDebug_->addPart(memos);
}

void TfrmSendSMS::setPersonalLoginCaption(const QString& caption)
{
    // The login button is shared by all channels, so a caption from the personal session is
    // dropped while another channel is chosen.
    if (channel() == SendChannel::Personal)
        sendBar_->setLoginCaption(caption);
}

void TfrmSendSMS::setChannelLocked(bool locked)
{
    sendBar_->setChannelLocked(locked);
}

void TfrmSendSMS::showOuterPage(int page)
{
    outerPages_->setCurrentIndex(page);
}

// Besides returning the panel, this sets panelAdv_, sendBar_ and lists_, which the constructor and
// the later handlers use without a null check.
QWidget* TfrmSendSMS::buildSendPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("_SendPanel"));
    auto* lay = new QVBoxLayout(panel);
    lay->setContentsMargins(4, 4, 4, 4);
    lay->setSpacing(4);

    // channel and send tool bar, advanced send options
    panelAdv_ = new SendOptionsPanel(prompter_, panel);
    panelAdv_->hide();
    sendBar_ = new SendBar(panelAdv_, panel);
    connect(sendBar_, &SendBar::channelChosen, this,
            [this](SendChannel channel) { runGuarded([&] { applyChannel(channel); }); });
    connect(sendBar_, &SendBar::startClicked, this, [this] { runGuarded([this] { StartClick(); }); });
    connect(sendBar_, &SendBar::previewClicked, this, [this] { runGuarded([this] { PrevClick(); }); });
    connect(sendBar_, &SendBar::loginClicked, this, [this] { runGuarded([this] { loginClick(); }); });
    connect(sendBar_, &SendBar::debugClicked, this, [this] { outerPages_->setCurrentIndex(1); });
    lay->addWidget(sendBar_);
    lay->addWidget(panelAdv_);

    lists_ = new RecipientListsPanel(*this, prompter_, panel);
    lay->addWidget(lists_, 1);
    return panel;
}

// ================================================================ helpers

void TfrmSendSMS::runGuarded(const std::function<void()>& work)
{
    RunShowingError(prompter_, work, [this] { hideBusy(); });
}

void TfrmSendSMS::debugLog(const QString& line)
{
    panelDebug_->log(line);
}

void TfrmSendSMS::toggleDebug()
{
    const bool show = !panelDebug_->isVisible();
    panelDebug_->setVisible(show);
    sendBar_->setDebugShown(show);
}

void TfrmSendSMS::setBusy(const QString& text)
{
    processPanel_->showOver(lists_->pendingView(), text);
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
    // isVisibleTo ignores whether the composer itself is on screen, so the answer stays true for
    // an opened pane in a hidden window. toggleDebug uses isVisible instead.
    return panelDebug_->isVisibleTo(this);
}

int TfrmSendSMS::activeKind() const
{
    return rightPanel_->activeKind();
}

bool TfrmSendSMS::editing() const
{
    return rightPanel_->editing();
}

bool TfrmSendSMS::previewOn() const
{
    return rightPanel_->previewOn();
}

const HeldTexts& TfrmSendSMS::heldTexts() const
{
    return rightPanel_->held();
}

SendChannel TfrmSendSMS::channel() const
{
    return sendBar_->channel();
}

bool TfrmSendSMS::eventFilter(QObject* watched, QEvent* event)
{
    // The composer stays for the whole run of the program.
    if (event->type() == QEvent::Close && watched == parentWidget()) {
        // A close event starts out accepted, so stopping its delivery is not enough: it must also
        // be ignored for QWidget::close() to see the refusal.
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
    // Set before the work below, so another show event that arrives while a warning is open does
    // not start it a second time.
    shown_ = true;
    // The panel stays up after this method returns; the first RunInitTimer hides it when the lists
    // are loaded.
    setBusy(QStringLiteral("正在读取中,请稍候..."));
    try {
        LocalParameterStore local;
        panelAdv_->readParameters(local);
        rightPanel_->readParameters(local);
        if (const std::optional<SendChannel> stored = StoredChannel(local)) {
            // The constructor leaves the window in its personal-channel state, so a stored
            // personal channel needs no applyChannel, whereas the other two must switch the
            // controls and the main window.
            sendBar_->showChannel(*stored);
            if (*stored != SendChannel::Personal)
                applyChannel(*stored);
        }
    } catch (const Error& e) {
        // A failed read is reported and start-up goes on: the API base is still decided and the
        // first load is still scheduled.
        prompter_.warn(QStringLiteral("初始化出现异常，错误代码:\r\n") + e.text());
    }
    // The API base may come from a configuration document: fetched off this thread.
    if (!App().settings.text(QStringLiteral("wecom/config_endpoint")).isEmpty()) {
        struct Decided {
            WeComValues values;
            QStringList notes;
        };
        // The worker gets its own copy of the WeCom values, taken here when the lambda is created,
        // so it does not touch the shared ones. Afterwards just the two API base fields are copied
        // back; other WeCom settings changed in the meantime keep their new values.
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
        // Without a configuration endpoint the decision is made directly on the shared values, and
        // no notes are collected for the debug pane.
        DecideApiBase(WeCom());
    }
    // The delay returns control to the event loop, so the window and its busy panel can be painted
    // before the database reads occupy this thread.
    QTimer::singleShot(500, this, AfterPrompts(this, [this] { runGuarded([this] { RunInitTimer(); }); }));
}

void TfrmSendSMS::RunInitTimer()
{
    if (initDone_)
        return;
    // Set before the loads, so the delayed call does nothing if this was already called directly.
    // It also means that a load that throws is not repeated by a later call.
    initDone_ = true;
    ShowSMS();
    ShowOpenSMS();
    GetSendSMSList();
    hideBusy();
}

// ================================================================ messages

void TfrmSendSMS::leavePreview()
{
    // PrevClick is a toggle; without this test a command issued outside preview would switch
    // preview on.
    if (previewOn())
        PrevClick();
}

// Which message appears follows from the ids in SmsConfig(), so callers set those before calling
// this.
void TfrmSendSMS::ShowSMS()
{
    // The held texts belong to the message shown now; another one must not
    // inherit them (leaving preview would write them into its fields).
    leavePreview();
    const TSMSCONFIG& cfg = SmsConfig();
    rightPanel_->showMessage(LoadMessage(LocalDb(), cfg.uCurrentProject, cfg.uCurrentSendSMS_Content));
}

// One query feeds the message bar, the main window's menu and its tree, which keeps the three in
// step. The entries depend on the channel, so a channel change has to call this again.
void TfrmSendSMS::ShowOpenSMS()
{
    const TSMSCONFIG& cfg = SmsConfig();
    const qint64 current = cfg.uCurrentSendSMS_Content;
    const QList<MessageEntry> entries =
        MessageEntries(LocalDb(), cfg.uCurrentProject, channel() == SendChannel::Personal);
    rightPanel_->bar()->showMessages(entries, current);
    FillMessageMenu(main_.openMessageMenu(), entries, current,
                    [this](qint64 id) { runGuarded([&] { OpenSMSOnClick(id); }); });
    QList<TfrmMain::MessageNode> nodes;
    for (const MessageEntry& e : entries)
        nodes << TfrmMain::MessageNode{e.id, e.caption, e.id == current};
    main_.ShowMessageNodes(nodes);
}

// Moves the current mark without querying the entries again. With messages 3, 5 and 8 in the tree
// and id 5 opened, the nodes are rebuilt from the tree itself and 5 alone is marked current.
void TfrmSendSMS::OpenSMSOnClick(qint64 id)
{
    TSMSCONFIG& cfg = SmsConfig();
    // Must precede ShowSMS at the end, which loads whatever id stands here.
    cfg.uCurrentSendSMS_Content = id;
    RecordCurrent(LocalDb(), cfg.uCurrentProject, id);
    for (QMenu* menu : {rightPanel_->bar()->openMenu(), main_.openMessageMenu()})
        CheckMessageInMenu(menu, id);
    QList<TfrmMain::MessageNode> nodes;
    // Without a messages node the list stays empty, and ShowMessageNodes is still called with it.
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

// Hiding the send panel takes the channel selector, the start button and the recipient lists out
// of reach while a message is edited. CancelClick undoes each of these steps.
void TfrmSendSMS::enterEditing()
{
    setMainWindowEditing(true);
    rightPanel_->setEditing(true);
    sendPanel_->hide();
    main_.fitToContent();
}

void TfrmSendSMS::NewSMS(int kind)
{
    leavePreview();
    TSMSCONFIG& cfg = SmsConfig();
    // Id 0 stands for a message not stored yet. If message 7 is open, previous becomes 7 and
    // current 0, and CancelClick later copies 7 back from previous.
    cfg.uPreviousSendSMS_Content = cfg.uCurrentSendSMS_Content;
    cfg.uCurrentSendSMS_Content = 0;
    newKind_ = kind;
    rightPanel_->selectKind(kind);
    enterEditing();
    MessagePage* page = rightPanel_->currentPage();
    page->clearForNew();
    if (QWidget* first = page->firstField())
        first->setFocus();
    // A new message counts as modified from the start, so cancelling asks about saving even if
    // nothing was typed.
    cfg.IsContentModified = true;
    rightPanel_->showKindCaption(kind);
}

// One command with two meanings: outside editing it opens the editor, and during editing it saves.
// That is why both the editMessage and saveMessage hooks lead here.
void TfrmSendSMS::EditSMSClick()
{
    // Editing works on the texts as written, never on a recipient's preview.
    leavePreview();
    TSMSCONFIG& cfg = SmsConfig();
    // The field is used without a null check, so this is limited to the text and news kinds;
    // NewSMS, which handles every kind, tests firstField() first.
    if (activeKind() == KindText || activeKind() == KindNews)
        rightPanel_->currentPage()->firstField()->setFocus();
    if (editing()) {
        SaveSMSContent();
        ShowOpenSMS();
        cfg.IsContentModified = false;
        // Saving does not close the editor; CancelClick is what leaves editing mode.
        return;
    }
    // With id 0 the controls hold a message that has not been stored, so it is saved and listed
    // before editing begins.
    if (cfg.uCurrentSendSMS_Content == 0) {
        SaveSMSContent();
        ShowOpenSMS();
    }
    cfg.IsContentModified = false;
    // Previous and current are now the same id, so cancelling the edit reloads this very message.
    cfg.uPreviousSendSMS_Content = cfg.uCurrentSendSMS_Content;
    enterEditing();
}

// Scheme and id come from SmsConfig(), the content from the message side. StartClick uses this as
// well as saving, so a run is given what the controls hold rather than a fresh read from the
// database.
SmsMessage TfrmSendSMS::messageFromControls() const
{
    SmsMessage m;
    m.scheme = SmsConfig().uCurrentProject;
    m.id = SmsConfig().uCurrentSendSMS_Content;
    // Saving works from the texts as written, not from the personalised ones.
    rightPanel_->store(m);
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
        // Answering Cancel returns before anything has changed, so editing continues with the
        // fields and the modified flag intact.
        const PromptAnswer a = prompter_.askYesNoCancel(QStringLiteral("当前消息内容已修改，是否保存？"));
        if (a == PromptAnswer::Cancel)
            return;
        // The editor is still open at this point, so EditSMSClick takes its saving branch. After
        // setEditing(false) the same call would open the editor again.
        if (a == PromptAnswer::Yes)
            EditSMSClick();
        else
            cfg.IsContentModified = false;
    }
    setMainWindowEditing(false);
    rightPanel_->setEditing(false);
    sendPanel_->show();
    cfg.IsContentModified = false;
    // Restored before ShowSMS, which loads the message named here and so replaces the abandoned
    // texts.
    cfg.uCurrentSendSMS_Content = cfg.uPreviousSendSMS_Content;
    ShowSMS();
    main_.fitToContent();
}

void TfrmSendSMS::DeleteSMSClick()
{
    TSMSCONFIG& cfg = SmsConfig();
    // Id 0 means there is no stored message to delete, so the user is not asked.
    if (cfg.uCurrentSendSMS_Content == 0)
        return;
    if (!prompter_.ask(QStringLiteral("是否删除当前消息内容?")))
        return;
    DeleteCurrentMessage(LocalDb(), cfg);
    // Both redraws take the current id from the configuration that DeleteCurrentMessage was given,
    // so they have to follow it.
    ShowOpenSMS();
    ShowSMS();
}

void TfrmSendSMS::RefreshSMSClick()
{
    ShowSMS();
    ShowOpenSMS();
    GetSendSMSList();
}

// ================================================================ channel

void TfrmSendSMS::setChannel(SendChannel channel)
{
    // A choice made in the selector arrives at applyChannel with the bar already showing it; a
    // call from code has to set the bar first, because channel() reads from it.
    sendBar_->showChannel(channel);
    applyChannel(channel);
}

// The process-wide channel is set first, then the window follows. The bar must already show the
// same channel, as ShowOpenSMS asks channel() and not this argument.
void TfrmSendSMS::applyChannel(SendChannel channel)
{
    SetChannel(channel);
    // Indexed by the numeric value of SendChannel, so the order here must match the enum, and a
    // channel added there needs a label here to keep the lookup inside the array.
    static const char* const memberTabs[] = {"个人微信号", "企业微信", "企业微信-企业自建服务器"};
    panelAdv_->setConfidentialShown(channel != SendChannel::Personal);
    sendBar_->showChannelLogin(channel);
    EnabledCorpControl(channel);
    main_.setChannelLook(channel, QString::fromUtf8(memberTabs[static_cast<int>(channel)]), sendBar_->loginIcon());
    ShowOpenSMS();
    main_.fitToContent();
}

// The company message kinds are hidden in both the message bar and the main window on the personal
// channel, so neither offers what the other withholds.
void TfrmSendSMS::EnabledCorpControl(SendChannel channel)
{
    const bool personal = channel == SendChannel::Personal;
    rightPanel_->bar()->setCorpKindsVisible(!personal);
    main_.setCorpMessageKindsVisible(!personal);
    // The member tree's own controls belong to the member tree.
    if (onCorpControl)
        onCorpControl(channel);
}

void TfrmSendSMS::loginClick()
{
    switch (channel()) {
    case SendChannel::Personal:
        showLoginPage(true);
        if (onPersonalLogin)
            onPersonalLogin();
        break;
    case SendChannel::WeCom: {
        // The settings window is created once and kept. Its finished handler is connected in the
        // same branch, so reopening the window does not add a second handler and ask twice.
        if (!wxConfig_) {
            wxConfig_ = new TfrmWXConfig(paramStore_, appCache_, prompter_, false, this);
            wxConfig_->setWindowFlag(Qt::Window);
            // finished is emitted whether the dialog was accepted or rejected, so the reload
            // question follows either way, and its answer is passed on as the flag.
            connect(wxConfig_, &QDialog::finished, this, [this] {
                wxConfig_->askMemberReload([this](bool reload) {
                    if (onMemberReload)
                        onMemberReload(reload);
                });
            });
        }
        // open() returns at once instead of waiting for the dialog, which is why the follow-up
        // work hangs on the finished signal.
        wxConfig_->open();
        break;
    }
    case SendChannel::Server:
        if (onServerSignIn)
            onServerSignIn();
        break;
    }
}

void TfrmSendSMS::setServerConnectedLook(bool connected, const QIcon& icon)
{
    sendBar_->setChannelLocked(connected);
    sendBar_->setLoginLook(connected ? QStringLiteral("断开与服务器连接") : QStringLiteral("连接到服务器..."), icon);
}

PictureWizardState TfrmSendSMS::wizardState() const
{
    PictureWizardState s;
    s.channel = channel();
    s.messageKind = activeKind();
    s.imageType = rightPanel_->pictureType();
    // Counts the pending list alone: recipients already in the sent list do not make this false.
    s.recipientsEmpty = lists_->pendingModel()->rowCount() == 0;
    return s;
}

void TfrmSendSMS::setSchemeCaption(const QString& caption)
{
    setWindowTitle(caption);
    // The visible title belongs to the MDI subwindow. The class is checked because a composer
    // built without createIn may have another parent or none.
    if (QWidget* sub = parentWidget(); sub && sub->inherits("QMdiSubWindow"))
        sub->setWindowTitle(caption);
}

// The scheme id is read from SmsConfig(), so the caller must have switched it before calling this.
void TfrmSendSMS::showScheme()
{
    ShowSMS();
    ShowOpenSMS();
    GetSendSMSList();
}

void TfrmSendSMS::clearMessageText()
{
    rightPanel_->clearText();
}

// ================================================================ recipients

void TfrmSendSMS::rowsSelected(bool any)
{
    // The button stays enabled during preview even with no row selected; otherwise preview could
    // not be switched off with it.
    sendBar_->setPreviewEnabled(any || previewOn());
}

// ================================================================ keywords

void TfrmSendSMS::insertNameKeyword()
{
    rightPanel_->keywords()->insertNameKeyword();
}

void TfrmSendSMS::insertExtraKeyword()
{
    rightPanel_->keywords()->insertExtraKeyword();
}

void TfrmSendSMS::insertCustomKeyword()
{
    rightPanel_->keywords()->insertCustomKeyword();
}

// ================================================================ preview

void TfrmSendSMS::PrevClick()
{
    if (!previewOn()) {
        sendBar_->setPreviewLook(true, look::Highlight().name());
        rightPanel_->setPreview(true);
        // Several rows may be selected, but one recipient is previewed: the first row returned.
        // With none selected, preview mode is on and the texts are not personalised yet.
        const QList<int> rows = lists_->selectedRows(lists_->currentList());
        if (!rows.isEmpty())
            personaliseForRow(lists_->currentList(), rows.first());
        return;
    }
    sendBar_->setPreviewLook(false, {});
    rightPanel_->setPreview(false);
    // Comes last, so anything that reacts to the cleared row finds previewOn() already false and
    // the button can be disabled.
    lists_->rowChanged(nullptr);
}

// Ends preview when the current list has run empty, as there is no recipient left to preview. The
// list can be null as long as none has been used.
void TfrmSendSMS::CancelPrev()
{
    QTableView* list = lists_->currentList();
    if (list && list->model()->rowCount() == 0 && previewOn())
        PrevClick();
}

void TfrmSendSMS::personaliseForRow(QTableView* view, int row)
{
    RecipientListModel* m = lists_->modelOf(view);
    // Covers a view without a model, Qt's -1 for no row, and a row index that has become stale:
    // with 3 rows, 0 to 2 pass and 3 is turned away.
    if (!m || row < 0 || row >= m->rowCount())
        return;
    const Recipient& r = m->at(row);
    // Read from the local database on each call rather than taken from the list row, so the
    // preview uses the stored value of that moment.
    const QString extra = ExtraOf(LocalDb(), r.id);
    rightPanel_->showForRecipient(r.name.trimmed(), extra);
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

// ================================================================ send run

void TfrmSendSMS::buildRunPanels()
{
    run_ = new SendRunPanel(*this, *this, *lists_, prompter_);
    run_->setTrayIcon(main_.trayIcon());
    connect(run_, &SendRunPanel::runStarting, this, &TfrmSendSMS::runStarting);
    // The condition is evaluated whenever the lists ask, so adding recipients is blocked exactly
    // while the run panel is shown.
    lists_->setChooserBlocked([this] { return run_->shown(); });

    // Another run (a second window, `tulvex send`) may send from this scheme:
    // while idle the lists follow the database.
    lists_->followDatabase([this] { return isVisible() && !run_->active() && !processPanel_->isVisible(); });
}

void TfrmSendSMS::StartClick()
{
    // Handed over at each start because the hook is a public member assigned after construction;
    // buildRunPanels runs in the constructor, when it is still empty.
    run_->personalSender = personalSender;
    // Passed as a function, so the run panel can ask for the channel selected at that moment and
    // compare it with the one given at the start.
    run_->currentChannel = [this] { return channel(); };
    run_->StartClick(channel(), messageFromControls(), memberTree);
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
