/*
 * Shows the contacts of the active send channel as a tree and runs the searches, remarks and
 * exports that work on it. A refresh picks its source from the channel and the offline box. The
 * stored directory and the server answer at once, the online loader answers by signals, and the
 * external customers come from a worker thread. Results are held by the model as a shared
 * read-only tree, which the other operations read through tree() and the current index. A new load
 * first cancels or outdates the one before, and busy_ pairs the disabled controls with one
 * application-wide wait cursor.
 */
#include "ui/contacts/MemberTreePanel.h"

#include "codecs/Gbk.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "compose/Recipients.h"
#include "compose/SmsConfig.h"
#include "contacts/ExternalCustomers.h"
#include "net/HttpTransport.h"
#include "store/Database.h"
#include "send/SendChannel.h"
#include "send/SendSetup.h"
#include "store/NamedParameters.h"
#include "ui/app/InputBox.h"
#include "ui/app/Look.h"
#include "ui/app/PromptGuard.h"
#include "ui/app/RunShowingError.h"
#include "ui/app/MainWindow.h"
#include "ui/compose/Choosers.h"
#include "ui/compose/SendSMS.h"
#include "ui/contacts/DetailsView.h"
#include "ui/contacts/MemberTreeModel.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

// The position in this array is the naming mode handed to the loads and the address book export.
// The menu loop builds five items and setShowNameMode accepts 0 to 4, so a new entry needs both
// changed too.
const char* const kModeItems[] = {"显示姓名", "显示帐号", "显示帐号姓名", "显示手机号", "显示别名"};

QString loadingText()
{
    return QStringLiteral("正在加载中...");
}

} // namespace

// loader_ is built from paramStore_, so the header must keep paramStore_ declared before it. The
// controls are built before the loader's signals are connected, because the handlers use the model
// and the view.
TMemberTreePanel::TMemberTreePanel(TfrmMain& main, Prompter& prompter, QWidget* parent)
    : QWidget(parent), main_(main), prompter_(prompter),
      loader_(std::make_unique<MemberLoader>(WeCom(), paramStore_))
{
    setObjectName(QStringLiteral("TMemberTreePanel"));
    buildControls();
    // The default answer for exportContacts. Cancelling gives an empty string, which the export
    // takes as "do nothing"; replacing this function swaps the dialog without touching the export.
    chooseSaveFile = [](QWidget* parent, const QString& title, const QString& filter, const QString& fileName,
                        const QString& defaultSuffix) {
        const QString start = ExportStartPath(fileName);
        QFileDialog dialog(parent, title, QFileInfo(start).absolutePath(), QtFilter(filter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);   // asks before overwriting
        dialog.setDefaultSuffix(defaultSuffix);
        dialog.selectFile(start);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };

    connect(loader_.get(), &MemberLoader::finished, this, AfterPrompts(this,
            [this](int id, std::shared_ptr<MemberTree> tree, bool complete) {
                // A load that was cancelled or overtaken can still have a signal on its way. Its
                // id no longer matches the current load, so it may neither replace the newer tree
                // nor lift the newer load's busy state.
                if (id != loader_->currentLoad())
                    return;
                setTree(std::move(tree), complete);
                enabledTreeViewUser(false);
            }));
    connect(loader_.get(), &MemberLoader::warning, this, AfterPrompts(this, [this](int id, const QString& text) {
        if (id != loader_->currentLoad())
            return;
        // The busy state ends before the message opens, so the prompt does not appear under the
        // wait cursor with the panel disabled.
        enabledTreeViewUser(false);
        prompter_.warn(text);
    }));
    connect(loader_.get(), &MemberLoader::failed, this, AfterPrompts(this, [this](int id, const QString& text) {
        if (id != loader_->currentLoad())
            return;
        enabledTreeViewUser(false);
        // Only the loading line is removed. If a tree is already in place when the failure
        // arrives, it stays.
        if (model_->hasPlaceholder())
            model_->clear();
        prompter_.warn(text);
    }));
    connect(loader_.get(), &MemberLoader::debug, this, &TMemberTreePanel::debugLog);
    // Replies are logged only while the composer's debug pane is shown.
    loader_->logReplies = [this] { return composer_ && composer_->debugPaneShown(); };

    // The channel as stored until the composer tells otherwise.
    channel_ = ChannelInUse(paramStore_);
}

// Waits for a customer fetch still running, since its thread does not end with the panel by
// itself; closing can therefore take as long as the fetch. The override cursor belongs to the
// whole application and would outlast the panel if it were not taken back here.
TMemberTreePanel::~TMemberTreePanel()
{
    if (customers_)
        customers_->wait();
    if (busy_)
        QApplication::restoreOverrideCursor();
}

// The page owns the panel through Qt's parent link, so the returned pointer must not be deleted by
// the caller. composer_ is set only after construction, which is why code using it tests it at the
// time of the call.
TMemberTreePanel* TMemberTreePanel::install(TfrmMain& main, TfrmSendSMS* composer, Prompter& prompter)
{
    QWidget* page = main.memberPage();
    auto* panel = new TMemberTreePanel(main, prompter, page);
    page->layout()->addWidget(panel);
    panel->composer_ = composer;
    main.setMemberTreeEmptyQuery([panel] { return panel->isEmpty(); });
    if (composer) {
        composer->onMemberReload = [panel](bool reload) { panel->onMemberReload(reload); };
        composer->onCorpControl = [panel](SendChannel channel) { panel->onCorpControl(channel); };
        // A send run resolves its recipients in the tree shown here.
        composer->memberTree = [panel] { return panel->tree(); };
        // The composer set its channel while it was built, before the hook existed.
        panel->onCorpControl(composer->channel());
    }
    return panel;
}

// Creates the controls once and ties them to the operations. Actions that can throw are connected
// through guarded(); refresh() is connected directly because it guards itself. Object names matter
// beyond styling: onCorpControl finds two of the menu items by name.
void TMemberTreePanel::buildControls()
{
    // The page's tool bar: a plain row (the buttons shown depend on the channel)
    // in the look of the main window's page bars.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("PageToolBar"));
    bar->setStyleSheet(QStringLiteral("QToolButton[popupMode=\"1\"] { padding-right: 14px; }"
                                      "QToolButton::menu-button { border: none; border-left: 1px solid #c8c8c8;"
                                      " background: transparent; width: 13px; }"
                                      "QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* barLay = new QHBoxLayout(bar);
    barLay->setContentsMargins(2, 2, 2, 2);
    barLay->setSpacing(2);
    // Each call appends to the bar's layout, so the order of the calls below is the order of the
    // buttons from left to right.
    auto button = [&](const char* name, const QString& text, const QString& hint, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(bar);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setToolTip(hint);
        b->setIcon(style()->standardIcon(icon));
        b->setIconSize(QSize(16, 16));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        barLay->addWidget(b);
        return b;
    };
    refresh_ = button("_refreshwxuser", QStringLiteral("获取成员列表"), QStringLiteral("刷新列表"),
                      QStyle::SP_BrowserReload);
    popupUsers_ = new QMenu(this);
    popupUsers_->setObjectName(QStringLiteral("_PopupMenuUsers"));
    QAction* fetchMembers = popupUsers_->addAction(QStringLiteral("获取企业成员列表"));
    fetchMembers->setObjectName(QStringLiteral("N_GetCorpMembers"));
    connect(fetchMembers, &QAction::triggered, this, [this] {
        // Only the menu entry asks first; a click on the button itself refreshes at once. The
        // customers entry below has no question here because fetchCustomers asks after its own
        // checks.
        if (prompter_.ask(QStringLiteral("是否要［获取企业成员列表］?")))
            refresh();
    });
    QAction* customers = popupUsers_->addAction(QStringLiteral("获取外部客户列表"));
    customers->setObjectName(QStringLiteral("N_GetCustomers"));
    connect(customers, &QAction::triggered, this, [this] { guarded([this] { fetchCustomers(); }); });
    connect(refresh_, &QToolButton::clicked, this, &TMemberTreePanel::refresh);

    showName_ = button("_ShowName", QStringLiteral("列表:显示姓名"), QStringLiteral("列表:显示姓名"),
                       QStyle::SP_FileDialogListView);
    showName_->setPopupMode(QToolButton::InstantPopup);
    showNameMenu_ = new QMenu(this);
    showNameMenu_->setObjectName(QStringLiteral("_PopupMenuShowName"));
    auto* modes = new QActionGroup(this);
    for (int m = 0; m < 5; ++m) {
        QAction* a = showNameMenu_->addAction(QString::fromUtf8(kModeItems[m]));
        a->setObjectName(QStringLiteral("NShowName%1").arg(m));
        a->setCheckable(true);
        a->setChecked(m == 0);
        a->setData(m);
        modes->addAction(a);
        // Uses triggered, which setChecked() does not emit. setShowNameMode can therefore tick the
        // items itself without being called again.
        connect(a, &QAction::triggered, this, [this, m] { setShowNameMode(m); });
    }
    showName_->setMenu(showNameMenu_);

    editMemo_ = button("_EditMemo", QStringLiteral("设置备注"), QStringLiteral("设置备注"), QStyle::SP_FileDialogInfoView);
    connect(editMemo_, &QToolButton::clicked, this, [this] { guarded([this] { editRemark(); }); });
    export_ = button("_export", QStringLiteral("导出联系人"), QStringLiteral("导出联系人"), QStyle::SP_DialogSaveButton);
    connect(export_, &QToolButton::clicked, this, [this] { guarded([this] { exportContacts(); }); });
    barLay->addStretch(1);

    auto* searchRow = new QWidget(this);
    searchRow->setObjectName(QStringLiteral("_PanelSearch"));
    auto* sl = new QHBoxLayout(searchRow);
    sl->setContentsMargins(2, 2, 2, 2);
    sl->setSpacing(2);
    keyword_ = new QLineEdit(searchRow);
    keyword_->setObjectName(QStringLiteral("_Keyword"));
    keyword_->setToolTip(QStringLiteral("输入关键字,查找定位."));
    keyword_->setPlaceholderText(QStringLiteral("输入关键字,查找定位."));
    searchButton_ = new QToolButton(searchRow);
    searchButton_->setObjectName(QStringLiteral("_search"));
    searchButton_->setText(QStringLiteral("查找"));
    searchButton_->setToolTip(QStringLiteral("输入关键字,查找定位."));
    searchButton_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    searchButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    searchButton_->setAutoRaise(true);
    sl->addWidget(keyword_, 1);
    sl->addWidget(searchButton_);
    connect(searchButton_, &QToolButton::clicked, this, &TMemberTreePanel::search);
    connect(keyword_, &QLineEdit::returnPressed, this, &TMemberTreePanel::search);

    panelModel_ = new QWidget(this);
    panelModel_->setObjectName(QStringLiteral("_PanelModel"));
    auto* ml = new QHBoxLayout(panelModel_);
    ml->setContentsMargins(4, 2, 4, 2);
    localModel_ = new QCheckBox(QStringLiteral("企业微信通讯录离线模式"), panelModel_);
    localModel_->setObjectName(QStringLiteral("_LocalModel"));
    ml->addWidget(localModel_);
    ml->addStretch(1);
    // toggled also fires when the box is changed by code, so setting it without the question needs
    // a signal blocker, as in onCorpControl.
    connect(localModel_, &QCheckBox::toggled, this, &TMemberTreePanel::offlineToggled);

    showProcess_ = new QLabel(this);
    showProcess_->setObjectName(QStringLiteral("_showprocess"));
    showProcess_->setAutoFillBackground(true);
    QPalette pal = showProcess_->palette();
    pal.setColor(QPalette::Window, ColorFromBGR(look::BusyPanelColor));
    showProcess_->setPalette(pal);
    showProcess_->setMinimumHeight(24);
    showProcess_->hide();

    model_ = new MemberTreeModel(this);
    view_ = new QTreeView(this);
    view_->setObjectName(QStringLiteral("_TreeViewUser"));
    view_->setModel(model_);
    view_->setHeaderHidden(true);
    view_->setUniformRowHeights(true);   // keeps large directories quick to lay out
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setExpandsOnDoubleClick(true);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Key presses reach the panel's eventFilter first, where the copy shortcut is taken over.
    view_->installEventFilter(this);
    connect(view_, &QTreeView::doubleClicked, this, [this] { guarded([this] { quickAdd(); }); });

    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("_PopupMenuUser"));
    auto item = [this](const char* name, const QString& text) {
        QAction* a = popup_->addAction(text);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    // Double clicks always reach quickAdd, which does nothing while this item is unticked, as it
    // is at the start.
    quickD_ = item("NQuickD", QStringLiteral("启用双击快速添加(&Q)"));
    quickD_->setCheckable(true);
    quickD_->setChecked(false);
    popup_->addSeparator();
    QAction* memo = item("NEditMemo", QStringLiteral("设置备注(&E)..."));
    // Hidden until onCorpControl reports the personal channel, the only one in which editRemark
    // acts.
    memo->setVisible(false);
    connect(memo, &QAction::triggered, this, [this] { guarded([this] { editRemark(); }); });
    connect(item("NExport", QStringLiteral("导出联系人(&O)...")), &QAction::triggered, this,
            [this] { guarded([this] { exportContacts(); }); });
    connect(item("NExport2LocalBook", QStringLiteral("将成员列表导出到本地通讯簿(&O)...")), &QAction::triggered, this,
            [this] { guarded([this] { exportToLocalBook(); }); });
    popup_->addSeparator();
    connect(item("N11", QStringLiteral("复制文本(&C)")), &QAction::triggered, this, [this] {
        const QModelIndex i = view_->currentIndex();
        if (i.isValid())
            QApplication::clipboard()->setText(i.data().toString());
    });
    connect(item("N26", QStringLiteral("展开全部(&Z)")), &QAction::triggered, view_, &QTreeView::expandAll);
    connect(item("N27", QStringLiteral("收缩全部(&T)")), &QAction::triggered, view_, &QTreeView::collapseAll);
    popup_->addSeparator();
    connect(item("N18", QStringLiteral("详细信息(&R)...")), &QAction::triggered, this, &TMemberTreePanel::showDetails);
    popup_->addSeparator();
    QMenu* delay = popup_->addMenu(QStringLiteral("设置请求延迟"));
    delay->setObjectName(QStringLiteral("NRequestDelay"));
    auto* delays = new QActionGroup(this);
    const struct {
        const char* name;
        const char* text;
        int ms;   // -1: the item is there but does nothing
    } delayItems[] = {{"NDelay0", "不延迟", 0},       {"NDelay100", "100ms", 100}, {"NDelay200", "200ms", 200},
                      {"NDelay300", "300ms", -1},     {"NDelay400", "400ms", -1},  {"NDelay500", "500ms", -1}};
    for (const auto& d : delayItems) {
        QAction* a = delay->addAction(QString::fromUtf8(d.text));
        a->setObjectName(QLatin1String(d.name));
        a->setCheckable(true);
        a->setChecked(d.ms == 0);
        delays->addAction(a);
        // Copied out of the loop variable because the handler runs long after delayItems is gone.
        const int ms = d.ms;
        if (ms >= 0)
            connect(a, &QAction::triggered, this, [this, ms] { loader_->requestSpacingMs = ms; });
    }
    connect(view_, &QTreeView::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex i = view_->indexAt(pos);
        // The menu's actions work on the current index, so the node under the pointer becomes
        // current before the menu opens. A click on the empty area leaves the earlier selection as
        // the target.
        if (i.isValid())
            view_->setCurrentIndex(i);
        popup_->popup(view_->viewport()->mapToGlobal(pos));
    });

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(searchRow);
    lay->addWidget(panelModel_);
    lay->addWidget(showProcess_);
    lay->addWidget(view_, 1);
    // Gives the refresh button its first texts and its drop-down menu; refresh_ and popupUsers_
    // must exist by now.
    applyOfflineTexts(false);
}

// Copies the caption of the current node on the copy shortcut. The event is consumed even with no
// node selected, so the view's own key handling never sees this shortcut; other events pass on
// unchanged.
bool TMemberTreePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->matches(QKeySequence::Copy)) {
            const QModelIndex i = view_->currentIndex();
            if (i.isValid())
                QApplication::clipboard()->setText(i.data().toString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The common wrapper for work started by a control: what the work throws is meant to end as a
// message through the prompter instead of escaping into Qt's event loop.
void TMemberTreePanel::guarded(const std::function<void()>& work)
{
    RunShowingError(prompter_, work);
}

std::shared_ptr<const MemberTree> TMemberTreePanel::tree() const
{
    return model_->tree();
}

// True also when there is no tree at all, as during a load. Callers that return on true may
// dereference tree() afterwards.
bool TMemberTreePanel::isEmpty() const
{
    return !model_->tree() || model_->tree()->isEmpty();
}

void TMemberTreePanel::debugLog(const QString& line)
{
    if (composer_)
        composer_->debugLog(line);
}

// ---------------------------------------------------------------- loads

void TMemberTreePanel::showLoading()
{
    // The placeholder takes the tree's place, so until a result arrives nodeOf gives -1 and the
    // operations on a node do nothing.
    model_->setPlaceholder(loadingText());
}

// Rebuilds the tree from a full set of contacts and puts the selection back. Contacts arriving
// while another channel is active are ignored, since the tree then belongs to that channel.
void TMemberTreePanel::showPersonalContacts(const WebContactTree& contacts)
{
    if (channel() != SendChannel::Personal)
        return;
    // Kept beside the tree because the CSV export writes its lines from this copy, not from the
    // nodes.
    personal_ = contacts;
    if (contacts.isEmpty()) {
        model_->clear();
        return;
    }
    // the contact in hand stays selected when the tree is rebuilt (a remark changed its caption)
    const int before = model_->nodeOf(view_->currentIndex());
    // Node numbers may differ in the rebuilt tree, so the contact is remembered by its key. An
    // empty key means nothing usable was selected, and the first node chosen by setTree stays
    // current.
    const QString key = before >= 0 ? tree()->node(before).data.Key : QString();
    setTree(PersonalMemberTree(contacts), true, false);
    if (key.isEmpty())
        return;
    const std::shared_ptr<const MemberTree> now = tree();
    // If the contact is no longer in the list, the loop ends without a match and the first node
    // stays selected.
    for (int n = 0; n < now->size(); ++n)
        if (now->node(n).data.Key == key) {
            const QModelIndex i = model_->indexOfNode(n);
            view_->expand(i.parent());
            view_->setCurrentIndex(i);
            view_->scrollTo(i);
            break;
        }
}

// Opens the remark box for the selected contact and returns at once; the answer is handled later
// by the accepted signal.
void TMemberTreePanel::editRemark()
{
    if (channel() != SendChannel::Personal || !onPersonalRemark)
        return;
    const int n = model_->nodeOf(view_->currentIndex());
    if (n < 0)
        return;
    const MemberTree::Node& node = tree()->node(n);
    // only a contact: a node under a group, not a group node itself
    if (node.parent < 0 || node.data.ParentKey == QLatin1String("-1"))
        return;
    // The box is created once and reused, so accepted is connected a single time. A new connection
    // at each call would hand the same remark on several times.
    if (!remarkBox_) {
        remarkBox_ = new TfrmInputBox(prompter_, this);
        remarkBox_->setWindowModality(Qt::ApplicationModal);
        connect(remarkBox_, &QDialog::accepted, this, [this] {
            if (onPersonalRemark)
                onPersonalRemark(remarkUser_, remarkBox_->text());
        });
    }
    // Stored in a member because the handler runs after this method has returned, when the node
    // reference is gone and the tree may have been replaced.
    remarkUser_ = node.data.UserId;
    TfrmInputBox::Options o;
    o.allowEmpty = true; // an empty remark restores the nickname
    o.maxLength = 64;
    o.isName = false;
    remarkBox_->prepare(QStringLiteral("昵称: ") + node.data.Name, QStringLiteral("设置备注:     "), node.data.Alias, o);
    remarkBox_->show();
}

// The old contacts are dropped together with the tree, so nothing from before the reload can be
// exported while it runs.
void TMemberTreePanel::showPersonalLoading()
{
    if (channel() != SendChannel::Personal)
        return;
    personal_.clear();
    showLoading();
}

// Stops the online load, ends the busy state and empties the view. The busy state is lifted here
// because the handlers ignore signals of a load that is no longer current.
void TMemberTreePanel::clearTree()
{
    loader_->cancel();   // a load still running: its replies are dropped
    enabledTreeViewUser(false);
    model_->clear();
}

// Puts a tree into the model, closes all branches and makes the first node current, so node
// operations have a target at once. treeLoaded goes out last, when tree() already returns the new
// tree, and also for an empty one.
void TMemberTreePanel::setTree(std::shared_ptr<const MemberTree> tree, bool complete, bool expandFirst)
{
    model_->setTree(std::move(tree));
    if (model_->rowCount() > 0) {
        const QModelIndex first = model_->index(0, 0);
        view_->collapseAll();
        if (expandFirst)
            view_->expand(first);
        view_->setCurrentIndex(first);
    }
    emit treeLoaded(complete);
}

// Starts a load from the source that fits the channel and the offline box. The stored directory
// and the server are read before this returns; an online load only starts here and ends in the
// handlers connected in the constructor. Each return inside leaves just the guarded function.
void TMemberTreePanel::refresh()
{
    guarded([this] {
        switch (ChooseMemberSource(channel(), localModel_->isChecked())) {
        case MemberSource::PersonalContacts:
            // Personal contacts are filled by the personal session.
            if (onPersonalRefresh)
                onPersonalRefresh();
            break;
        case MemberSource::StoredDirectory:
            showLoading();
            Load_Users_List_Local();
            break;
        case MemberSource::OnlineLoad:
            showLoading();
            enabledTreeViewUser(true);
            // The mode is handed over before the start, so the captions of this load follow the
            // mode chosen now.
            loader_->captionMode = showNameMode_;
            loader_->start();
            break;
        case MemberSource::ServerLoad:
            // Checked before anything is cancelled or cleared, so without a connection the tree on
            // screen stays as it was.
            if (!serverLoad) {
                prompter_.warn(QStringLiteral("请先连接服务器."));
                return;
            }
            loader_->cancel();
            showLoading();
            try {
                model_->setTree(serverLoad(showNameMode_));
            } catch (...) {
                // Takes the loading line away again, which would otherwise stay for good after a
                // failure. The exception goes on to guarded(), which reports it.
                model_->clear();
                throw;
            }
            emit treeLoaded(true);
            break;
        }
    });
}

// Reads the stored directory in one blocking call. On failure the loading line is removed and the
// exception is passed on, so a caller other than refresh() must catch it. A warning does not stop
// the load: it is shown first and the tree follows.
void TMemberTreePanel::Load_Users_List_Local()
{
    loader_->cancel();   // an online load still running must not replace this tree
    QString warning;
    std::shared_ptr<MemberTree> tree;
    try {
        tree = LoadMembersLocal(LocalDb(), WeCom().CorpId, showNameMode_, &warning);
    } catch (...) {
        model_->clear();
        throw;
    }
    if (!warning.isEmpty())
        prompter_.warn(warning);
    setTree(std::move(tree), true);
}

// Switches the panel between busy and usable; it may be called repeatedly with the same value to
// update the text. With progress "3/10" the label ends in "(3/10)". Disabling panelModel_ also
// blocks the offline box inside it, so the source cannot be changed during a load.
void TMemberTreePanel::enabledTreeViewUser(bool busy, const QString& progress)
{
    QString text = QStringLiteral("  正在获取中,请稍等...");
    if (!progress.isEmpty())
        text += QLatin1Char('(') + progress + QLatin1Char(')');
    showProcess_->setText(text);
    showProcess_->setVisible(busy);
    view_->setEnabled(!busy);
    for (QWidget* w : {static_cast<QWidget*>(refresh_), static_cast<QWidget*>(showName_),
                       static_cast<QWidget*>(panelModel_), static_cast<QWidget*>(keyword_),
                       static_cast<QWidget*>(searchButton_)})
        w->setEnabled(!busy);
    // Override cursors form a stack, so one is pushed or popped only when the state really
    // changes. Three progress calls with busy true push one cursor, and the single call with false
    // removes it.
    if (busy != busy_) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
        busy_ = busy;
    }
}

// Takes modes 0 to 4 and ignores others. Captions are made during loading, so a new mode reloads
// the tree instead of renaming nodes in place; mode 3, for example, sets the button to "列表:显示手机号"
// and refreshes.
void TMemberTreePanel::setShowNameMode(int mode)
{
    if (mode < 0 || mode > 4)
        return;
    showNameMode_ = mode;
    for (QAction* a : showNameMenu_->actions())
        a->setChecked(a->data().toInt() == mode);
    const QString text = QStringLiteral("列表:") + QString::fromUtf8(kModeItems[mode]);
    showName_->setText(text);
    showName_->setToolTip(text);
    refresh();
}

// ---------------------------------------------------------------- offline mode, channel

void TMemberTreePanel::applyOfflineTexts(bool offline)
{
    if (offline) {
        refresh_->setText(QStringLiteral("刷新成员列表"));
        refresh_->setToolTip(QStringLiteral("从本地企业微信通讯录刷新成员列表"));
        refresh_->setMenu(nullptr);
        refresh_->setPopupMode(QToolButton::DelayedPopup);
    } else {
        refresh_->setText(QStringLiteral("获取成员列表"));
        refresh_->setToolTip(QStringLiteral("从企业微信接口获取当前成员列表"));
        refresh_->setMenu(popupUsers_);
        refresh_->setPopupMode(QToolButton::MenuButtonPopup);
    }
}

// The choice is stored before the question, so it holds whatever the answer is. Declining the
// refresh empties the tree, because what is shown came from the other source.
void TMemberTreePanel::offlineToggled(bool on)
{
    guarded([&] {
        WriteParaFlag(paramStore_, ParaNo::OfflineDirectory, on);
        applyOfflineTexts(on);
        const QString question = on ? QStringLiteral("切换模式为［企业微信通讯录离线模式］，是否马上重新刷新成员列表?")
                                    : QStringLiteral("切换模式为［获取接口模式］，是否马上重新刷新成员列表?");
        if (prompter_.ask(question))
            refresh();
        else
            clearTree();
    });
}

// Fits the controls to the channel without loading or clearing the tree. The offline box belongs
// to the WeCom channel alone, while the naming modes stay for each channel except the personal
// one. Remarks and the contact export entries appear only for the personal channel.
void TMemberTreePanel::onCorpControl(SendChannel channel)
{
    channel_ = channel;
    const bool personal = channel == SendChannel::Personal;
    const bool wecom = !personal;
    editMemo_->setVisible(personal);
    export_->setVisible(personal);
    // These names must match the ones given in buildControls; an item that is not found is skipped
    // silently.
    for (const char* n : {"NEditMemo", "NExport"})
        if (auto* a = popup_->findChild<QAction*>(QLatin1String(n)))
            a->setVisible(personal);
    showName_->setVisible(wecom);
    panelModel_->setVisible(channel == SendChannel::WeCom);
    if (channel == SendChannel::WeCom) {
        // Read from the store only the first time the WeCom channel comes up. Later the box itself
        // holds the state and is left alone when channels change.
        if (!offlineSetUp_) {
            // The channel set-up ticks the box from the stored setting without asking.
            offlineSetUp_ = true;
            const bool offline = ReadParaFlag(paramStore_, ParaNo::OfflineDirectory);
            // Without the blocker, ticking the box would run offlineToggled, which writes the
            // setting back and asks about a refresh. The button texts are therefore set by the
            // direct call below.
            const QSignalBlocker block(localModel_);
            localModel_->setChecked(offline);
        }
        applyOfflineTexts(localModel_->isChecked());
    } else {
        refresh_->setMenu(nullptr);
        refresh_->setPopupMode(QToolButton::DelayedPopup);
        refresh_->setText(QStringLiteral("刷新列表"));
        refresh_->setToolTip(QStringLiteral("刷新列表"));
    }
}

void TMemberTreePanel::onMemberReload(bool reload)
{
    if (reload) {
        // the reload is watched where it happens
        main_.showMemberPage();
        refresh();
    } else {
        clearTree();
    }
}

// ---------------------------------------------------------------- search, quick add, details

void TMemberTreePanel::search()
{
    view_->setFocus();
    const auto t = tree();
    if (!t)
        return;
    const int n = search_.next(*t, keyword_->text());
    if (n < 0)
        return;
    const QModelIndex i = model_->indexOfNode(n);
    view_->setCurrentIndex(i);
    view_->scrollTo(i);
}

// Hands the trimmed caption of the current node to the recipient list, so the text added depends
// on the naming mode of the last load.
void TMemberTreePanel::quickAdd()
{
    if (!quickD_->isChecked())
        return;
    const QModelIndex i = view_->currentIndex();
    const int n = model_->nodeOf(i);
    if (n < 0)
        return;
    const QString name = tree()->node(n).data.Caption.trimmed();
    if (composer_)
        composer_->AddListItem(name);
    else
        AddListItem(LocalDb(), SmsConfig(), name);
}

void TMemberTreePanel::showDetails()
{
    const int n = model_->nodeOf(view_->currentIndex());
    if (n < 0)
        return;
    // Created at first use and kept, so later calls show new text in the same window.
    if (!details_)
        details_ = new TfrmDetailsView(this);
    details_->showText(MemberDetailCaption(*tree(), n), MemberDetailText(*tree(), n));
}

// ---------------------------------------------------------------- exports

void TMemberTreePanel::exportContacts()
{
    if (isEmpty()) {
        prompter_.warn(QStringLiteral("列表中没有联系人信息."));
        return;
    }
    const QString path = chooseSaveFile(this, QStringLiteral("导出联系人"), QStringLiteral("文本文件|*.txt"),
                                        QStringLiteral("微信联系人.csv"), QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(f.errorString());
    // The personal contacts: nickname and remark of each of the "联系人" group.
    // The WeCom channels have no nicknames or remarks to write: the header only.
    const QStringList lines = channel() == SendChannel::Personal ? personal_.csvLines() : QStringList();
    f.write(channel() == SendChannel::Personal ? ToGbk(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))
                                               : MemberCsvWeCom());
    f.close();
    // The first line is the header and is not counted: 4 lines report 3 contacts. Outside the
    // personal channel the list is empty, and qMax turns the resulting -1 into 0.
    prompter_.inform(QStringLiteral("成功导出，请确认.共 ") + QString::number(qMax(0, int(lines.size()) - 1))
                     + QStringLiteral(" 个联系人."));
}

void TMemberTreePanel::exportToLocalBook()
{
    if (isEmpty()) {
        prompter_.warn(QStringLiteral("没有任何成员"));
        return;
    }
    if (!prompter_.ask(QStringLiteral("是否将成员列表中所有成员导到本地通讯簿中?")))
        return;
    // The export blocks the window, hence the wait cursor, which is removed before either message
    // is shown.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const MemberExportResult r = ExportMembersToAddressBook(LocalDb(), *tree(), showNameMode_);
    QApplication::restoreOverrideCursor();
    // The export returns its failure in the result. The statement that failed goes to the debug
    // pane, and the user sees only the error text.
    if (!r.error.isEmpty()) {
        debugLog(r.failedStatement);
        prompter_.error(QStringLiteral("导出失败错误:") + r.error);
        return;
    }
    prompter_.inform(QStringLiteral("导入完成，共 ") + QString::number(r.count) + QStringLiteral(" 个成员"));
}

// Returns the error to the caller instead of prompting, and logs the failed statement.
QString TMemberTreePanel::StoreMember2Temp_SendSMS()
{
    QString statement;
    const auto t = tree();
    // The namespace is needed because this method has the same name and would hide the free
    // function. t keeps the tree alive while its raw pointer is in use; it is null when no tree is
    // loaded.
    const QString error = tulvex::StoreMember2Temp_SendSMS(LocalDb(), t.get(), &statement);
    if (!error.isEmpty())
        debugLog(statement);
    return error;
}

// Checks the settings, asks, then fetches on a worker thread while the panel is busy. The worker
// touches no widget: it leaves its result in a shared Outcome, which the finished handler reads on
// the panel's thread.
void TMemberTreePanel::fetchCustomers()
{
    // One fetch at a time, and none during another load, since both would use the same tree and
    // busy state.
    if (customers_ || busy_)
        return;
    const QString corp = WeCom().CorpId;
    const QStringList chosen = ChosenFollowUsers(LocalDb(), corp);
    const QString problem = ExternalCustomersCheck(WeCom().CustomerContactOn, chosen);
    if (!problem.isEmpty()) {
        prompter_.warn(problem);
        return;
    }
    if (!prompter_.ask(QStringLiteral("是否要［获取外部客户列表］?")))
        return;
    // This order matters: clearTree ends the busy state, so it has to come before busy is switched
    // on.
    clearTree();
    enabledTreeViewUser(true);
    struct Outcome {
        std::shared_ptr<MemberTree> tree;
        QString error;
    };
    // Shared by the worker and the finished handler. The worker writes it before its thread ends
    // and the handler reads it after that, so it needs no lock.
    auto outcome = std::make_shared<Outcome>();
    // The values are read here and copied into the worker, so it does not reach into the shared
    // settings from its own thread.
    const QString apiBase = WeCom().ApiBaseUrl;
    const QString token = WeCom().AccessToken;
    QPointer<TMemberTreePanel> self(this);
    customers_ = QThread::create([self, apiBase, token, chosen, outcome] {
        ExternalCustomersHooks hooks;
        hooks.progress = [self](int done, int total) {
            QMetaObject::invokeMethod(self, [self, done, total] {
                // busy_ is tested when the posted call runs, not when it is sent. A late progress
                // report would otherwise switch the busy state back on after clearTree had ended
                // it.
                if (self && self->busy_)
                    self->enabledTreeViewUser(true, QStringLiteral("%1/%2").arg(done).arg(total));
            }, Qt::QueuedConnection);
        };
        hooks.log = [self](const QString& line) {
            QMetaObject::invokeMethod(self, [self, line] {
                if (self)
                    self->debugLog(line);
            }, Qt::QueuedConnection);
        };
        try {
            outcome->tree = FetchExternalCustomers(apiBase, token, chosen, hooks);
        } catch (const Error& e) {
            // An exception must not leave the thread's function, so the error travels as text; an
            // empty text means success to the finished handler.
            outcome->error = e.text();
        }
        // Runs on the worker after success and after a caught Error alike, as the last thing
        // before this thread ends.
        CloseConnectionsOfThisThread();
    });
    connect(customers_, &QThread::finished, this, AfterPrompts(this, [this, outcome] {
        // Resetting the pointer allows the next fetch to start. The thread object is deleted
        // later, by the event loop, because this code runs in answer to its own signal.
        customers_->deleteLater();
        customers_ = nullptr;
        enabledTreeViewUser(false);
        if (!outcome->error.isEmpty()) {
            prompter_.warn(outcome->error);
            return;
        }
        setTree(outcome->tree, true);
    }));
    customers_->start();
}

} // namespace tulvex::ui
