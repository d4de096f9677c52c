/*
 * Keeps the pending and the sent recipients of the current scheme in two tables and carries out
 * the operator's work on them. Most commands write to the local database first and then change the
 * list models, so the tables follow what is stored; a timer rereads them when the stored version
 * moves. Row commands act on currentList_, the view whose selection changed last or that was last
 * right-clicked, and rowChanged passes the selection on to the form. Most slots run through
 * guarded, so an exception is handled there and not in the slot.
 */
#include "ui/compose/RecipientListsPanel.h"

#include "common/Error.h"
#include "compose/SmsConfig.h"
#include "store/Database.h"
#include "store/Sql.h"
#include "ui/app/Look.h"
#include "ui/app/PromptGuard.h"
#include "ui/app/RunShowingError.h"
#include "ui/compose/Choosers.h"
#include "ui/compose/ComposerForm.h"
#include "ui/compose/ShowContentSMS.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

QString counterText(int n)
{
    return QStringLiteral("共 ") + QString::number(n) + QStringLiteral(" 位收信人");
}

} // namespace

RecipientListsPanel::RecipientListsPanel(ComposerForm& form, Prompter& prompter, QWidget* parent)
    : QWidget(parent),
      form_(form),
      prompter_(prompter)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);

    // search box and lookup list
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("_Search"));
    search_->setPlaceholderText(QStringLiteral("搜索/添加收信人"));
    search_->installEventFilter(this);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(search_, 1);
    auto* searchButton = new QToolButton(this);
    searchButton->setObjectName(QStringLiteral("_SearchButton"));
    searchButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    searchButton->setToolTip(QStringLiteral("添加收信人"));
    searchRow->addWidget(searchButton);
    lay->addLayout(searchRow);
    lookup_ = new QListWidget(this);
    lookup_->setObjectName(QStringLiteral("_ListBoxLookup"));
    lookup_->setMaximumHeight(120);
    // itemEntered is sent for plain hovering only with mouse tracking on; the connection below
    // uses it to keep the current row under the pointer.
    lookup_->setMouseTracking(true);
    lookup_->installEventFilter(this);
    lookup_->hide();
    lay->addWidget(lookup_);
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& t) { guarded([&] { searchChanged(t); }); });
    connect(search_, &QLineEdit::returnPressed, this, [this] { guarded([this] { searchEnter(); }); });
    connect(lookup_, &QListWidget::itemClicked, this, [this] { guarded([this] { lookupChosen(); }); });
    connect(lookup_, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) { lookup_->setCurrentItem(item); });
    connect(searchButton, &QToolButton::clicked, this, &RecipientListsPanel::chooseRecipients);

    // list tool bar
    auto* listBar = new QToolBar(this);
    listBar->setObjectName(QStringLiteral("_RzToolbar2"));
    listBar->setStyleSheet(SplitButtonStyle());
    listBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    listBar->setIconSize(QSize(16, 16));
    select_ = new QCheckBox(listBar);
    select_->setObjectName(QStringLiteral("_Select"));
    select_->setToolTip(QStringLiteral("全部勾选/全部不勾选"));
    select_->setChecked(true);
    listBar->addWidget(select_);
    // clicked, unlike toggled, is not sent when code calls setChecked, so only the operator's own
    // press rewrites the ticks of the whole pending list.
    connect(select_, &QCheckBox::clicked, this, [this](bool on) { guarded([&] { tickAll(on); }); });

    // Has to come before the buttons: they are handed popupDelete_, popupExtra_ and popupStatus_,
    // and barButton would take a null menu to mean a plain button.
    buildListMenus();
    auto barButton = [&](const char* name, const QString& text, QStyle::StandardPixmap icon, QMenu* menu) {
        QToolButton* b = AddBarButton(listBar, name, text, icon);
        if (menu) {
            b->setMenu(menu);
            b->setPopupMode(QToolButton::MenuButtonPopup);
        }
        return b;
    };
    QToolButton* addUser = barButton("_AddUser", QStringLiteral("添加收信人"), QStyle::SP_FileDialogNewFolder, nullptr);
    connect(addUser, &QToolButton::clicked, this, &RecipientListsPanel::chooseRecipients);
    chooserControls_ << addUser << searchButton;
    QToolButton* del = barButton("_DeleteSender", QStringLiteral("移除"), QStyle::SP_TrashIcon, popupDelete_);
    connect(del, &QToolButton::clicked, this, [this] { guarded([this] { deleteSelected(); }); });
    QToolButton* extra =
        barButton("_BShowConent", QStringLiteral("附加内容"), QStyle::SP_FileDialogDetailedView, popupExtra_);
    connect(extra, &QToolButton::clicked, this, [this] { guarded([this] { editExtra(); }); });
    QToolButton* status = barButton("_ShowContent", QStringLiteral("状态"), QStyle::SP_DialogApplyButton, nullptr);
    status->setToolTip(QStringLiteral("改变收信人状态"));
    // This button has no click action of its own, so the whole of it opens the menu. The buttons
    // made with a menu above act on a press and open theirs from the arrow.
    status->setMenu(popupStatus_);
    status->setPopupMode(QToolButton::InstantPopup);
    QToolButton* rename = barButton("_EditName", QStringLiteral("改名"), QStyle::SP_FileDialogInfoView, nullptr);
    rename->setToolTip(QStringLiteral("修改收信人名称"));
    connect(rename, &QToolButton::clicked, this, [this] { guarded([this] { renameRecipient(); }); });
    QToolButton* refresh = barButton("_RefreshSMS", QStringLiteral("刷新"), QStyle::SP_BrowserReload, nullptr);
    connect(refresh, &QToolButton::clicked, this, [this] { guarded([this] { form_.RefreshSMSClick(); }); });
    for (QToolButton* b : {status, rename, refresh}) {
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        if (b->toolTip().isEmpty())
            b->setToolTip(b->text());
    }
    // These four work on a selected row, so rowChanged enables them with the selection and
    // disables them without one. Adding and refreshing need no row and stay out of the list.
    rowButtons_ = {del, extra, status, rename};
    lay->addWidget(listBar);

    // the two lists
    listPages_ = new QTabWidget(this);
    listPages_->setObjectName(QStringLiteral("_ListPages"));
    pending_ = new RecipientListModel(true, this);
    sent_ = new RecipientListModel(false, this);
    // A single tick goes straight to the database under the recipient's id. Only the pending model
    // gets this callback; tickAll stores the ticks of the whole list by itself.
    pending_->onTick = [this](qint64 id, bool ticked) { guarded([&] { SetTicks(LocalDb(), {id}, ticked); }); };
    // counter is a reference to the member pointer, so a call fills lblRecipient_ or
    // lblRecipientFinished_ besides returning the view. updateCounters writes to both labels and
    // therefore can't be called before the second makeView.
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
        // The columns are hidden, not removed, so the model's column constants stay valid for both
        // views.
        for (int c :
             {int(RecipientListModel::ColEmpty1), int(RecipientListModel::ColAddress),
              int(RecipientListModel::ColEmpty4), int(RecipientListModel::ColKey), int(RecipientListModel::ColKey2)})
            v->setColumnHidden(c, true);
        v->setColumnWidth(RecipientListModel::ColStatus, 90);
        v->setColumnWidth(RecipientListModel::ColName, 110);
        v->horizontalHeader()->setStretchLastSection(true);
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& pos) {
            // The menu commands read currentList_, and a right click doesn't always change the
            // selection. Without this line the menu could act on the other table.
            setCurrentList(v);
            popup_->popup(v->viewport()->mapToGlobal(pos));
        });
        // Must follow setModel, which gives the view a new selection model; a connection made
        // earlier would stay with the old one.
        connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this, v] { guarded([&] { rowChanged(v); }); });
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
    updateCounters();
    // An empty chooser disables the add button, the search button and the menu entry until the
    // owner of the panel supplies a real one.
    setRecipientChooser({});
}

// The second callback hides the form's busy notice. Work such as tickAll shows that notice and
// reaches its own hideBusy only if nothing throws in between, so without the callback a failed
// database write could leave it standing.
void RecipientListsPanel::guarded(const std::function<void()>& work)
{
    RunShowingError(prompter_, work, [this] { form_.hideBusy(); });
}

// Gives the search box and the lookup list their shared keyboard handling. Down moves from the box
// into a visible list, starting at row 0 if no row is current, and Enter in the list takes the
// current row. Both return true, so the widget itself doesn't handle the key again.
bool RecipientListsPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == search_ && key->key() == Qt::Key_Down && lookup_->isVisible()) {
            lookup_->setFocus();
            if (!lookup_->currentItem() && lookup_->count())
                lookup_->setCurrentRow(0);
            return true;
        }
        if (watched == lookup_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            guarded([this] { lookupChosen(); });
            return true;
        }
    }
    if (event->type() == QEvent::FocusOut && watched == lookup_)
        lookup_->hide();
    // An empty box closes the list unless the focus has just moved into it. With text still in the
    // box the list stays open, so that a click can reach it.
    if (event->type() == QEvent::FocusOut && watched == search_ && search_->text().isEmpty()
        && QApplication::focusWidget() != lookup_)
        lookup_->hide();
    return QWidget::eventFilter(watched, event);
}

// Takes an id because row numbers shift as rows are moved and removed. An id that is not in the
// pending list is ignored, and a single row has nowhere to go.
void RecipientListsPanel::moveRowToEnd(qint64 id)
{
    const int row = pending_->indexOfId(id);
    if (row >= 0 && pending_->rowCount() > 1)
        pending_->moveRowTo(row, pending_->rowCount() - 1);
}

// Moves a recipient to the sent table after sending. The record is copied before its row is
// removed, since it can't be read from the model afterwards. Only the models change here; nothing
// is written to the database.
void RecipientListsPanel::rowSent(qint64 id)
{
    const int row = pending_->indexOfId(id);
    if (row < 0)
        return;
    Recipient r = pending_->at(row);
    r.sending = false;
    r.status = StatusSent;
    pending_->removeRowsById({id});
    sent_->appendRow(r);
    updateCounters();
    // Has to follow updateCounters, which sets this same label in a slightly different wording and
    // would overwrite it.
    lblRecipient_->setText(QStringLiteral(" 共有 ") + QString::number(pending_->rowCount())
                           + QStringLiteral(" 位收信人"));
}

// Settles a row that was not sent, depending on its claim. AlreadySent puts it in the sent list,
// ClaimedElsewhere appends it to the pending list again with the claimed status, and with another
// claim value it disappears from both tables. Only the models are touched.
void RecipientListsPanel::rowSkipped(qint64 id, Claim claim)
{
    const int row = pending_->indexOfId(id);
    if (row < 0)
        return;
    Recipient r = pending_->at(row);
    pending_->removeRowsById({id});
    if (claim == Claim::AlreadySent) {
        r.status = StatusSent;
        sent_->appendRow(r);
    } else if (claim == Claim::ClaimedElsewhere) {
        r.status = StatusClaimed;
        pending_->appendRow(r);
    }
    updateCounters();
}

// change works on a copy, and updateRow then hands the copy back to the model. If the id has left
// the pending list, change is not called at all.
void RecipientListsPanel::markRow(qint64 id, const std::function<void(Recipient&)>& change)
{
    const int row = pending_->indexOfId(id);
    if (row < 0)
        return;
    Recipient r = pending_->at(row);
    change(r);
    pending_->updateRow(row, r);
}

void RecipientListsPanel::buildListMenus()
{
    // slot is a member function without arguments. Commands that need one, such as clearList with
    // its list flag, are connected by hand with a lambda instead.
    auto act = [this](QMenu* menu, const char* name, const QString& text, auto slot) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, [this, slot] { guarded([&] { (this->*slot)(); }); });
        return a;
    };
    popupStatus_ = new QMenu(QStringLiteral("改变收信人状态"), this);
    popupStatus_->setObjectName(QStringLiteral("_PopupMenuStatus"));
    auto statusAct = [this](const char* name, const QString& text, std::function<void()> work) {
        QAction* a = popupStatus_->addAction(text);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, [this, work] { guarded(work); });
    };
    statusAct("NStatusAllPending", QStringLiteral("全部设为未发送"), [this] { setStatusAll(StatusPending); });
    statusAct("NStatusSelPending", QStringLiteral("选中设为未发送"), [this] { setStatusSelected(StatusPending); });
    popupStatus_->addSeparator();
    statusAct("NStatusAllSent", QStringLiteral("全部设为已发送"), [this] { setStatusAll(StatusSent); });
    statusAct("NStatusSelSent", QStringLiteral("选中设为已发送"), [this] { setStatusSelected(StatusSent); });

    popupDelete_ = new QMenu(this);
    popupDelete_->setObjectName(QStringLiteral("PopupMenu3"));
    act(popupDelete_, "NDeleteSender", QStringLiteral("删除收信人(&D)"), &RecipientListsPanel::deleteSelected);
    popupDelete_->addSeparator();
    QAction* clearPending = popupDelete_->addAction(QStringLiteral("清空待发消息列表"));
    clearPending->setObjectName(QStringLiteral("NClearPending"));
    connect(clearPending, &QAction::triggered, this, [this] { guarded([this] { clearList(false); }); });
    QAction* clearSent = popupDelete_->addAction(QStringLiteral("清空已发消息列表"));
    clearSent->setObjectName(QStringLiteral("NClearSent"));
    connect(clearSent, &QAction::triggered, this, [this] { guarded([this] { clearList(true); }); });

    popupExtra_ = new QMenu(this);
    popupExtra_->setObjectName(QStringLiteral("PopupMenu2"));
    act(popupExtra_, "NEditExtra", QStringLiteral("查看/编辑附加消息内容(&C)"), &RecipientListsPanel::editExtra);
    popupExtra_->addSeparator();
    QAction* ce0 = popupExtra_->addAction(QStringLiteral("删除<待发消息列表>所有附加消息内容"));
    ce0->setObjectName(QStringLiteral("NClearExtraPending"));
    connect(ce0, &QAction::triggered, this, [this] { guarded([this] { clearExtra(false); }); });
    QAction* ce1 = popupExtra_->addAction(QStringLiteral("删除<已发消息列表>所有附加消息内容"));
    ce1->setObjectName(QStringLiteral("NClearExtraSent"));
    connect(ce1, &QAction::triggered, this, [this] { guarded([this] { clearExtra(true); }); });

    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("_PopupMenu"));
    QAction* add = popup_->addAction(QStringLiteral("添加收信人(&N)"));
    add->setObjectName(QStringLiteral("NAddUser"));
    connect(add, &QAction::triggered, this, &RecipientListsPanel::chooseRecipients);
    chooserControls_ << add;
    act(popup_, "NEditName", QStringLiteral("修改收信人名称(&E)..."), &RecipientListsPanel::renameRecipient);
    // The same QAction is put into both menus, so its text, enabled state and connection are
    // shared. It is found by position: an entry placed ahead of NEditExtra in popupExtra_ would
    // end up here in its place. The delete entry further down is taken from popupDelete_ in the
    // same way.
    popup_->addAction(popupExtra_->actions().first());
    popup_->addSeparator();
    QAction* tickAllAct = popup_->addAction(QStringLiteral("全部勾选(&Q)"));
    tickAllAct->setObjectName(QStringLiteral("NTickAll"));
    connect(tickAllAct, &QAction::triggered, this, [this] { pending_->setAllTicked(true); });
    QAction* selAll = popup_->addAction(QStringLiteral("全选(&A)"));
    selAll->setObjectName(QStringLiteral("NSelectAll"));
    connect(selAll, &QAction::triggered, this, [this] {
        // There may be no current list yet, when neither table has been used.
        if (currentList_)
            currentList_->selectAll();
    });
    QAction* top = popup_->addAction(QStringLiteral("选中收信人置前(&G)"));
    top->setObjectName(QStringLiteral("NMoveTop"));
    connect(top, &QAction::triggered, this, [this] { guarded([this] { moveSelected(true); }); });
    QAction* bottom = popup_->addAction(QStringLiteral("选中收信人置后(&H)"));
    bottom->setObjectName(QStringLiteral("NMoveBottom"));
    connect(bottom, &QAction::triggered, this, [this] { guarded([this] { moveSelected(false); }); });
    popup_->addSeparator();
    popup_->addMenu(popupStatus_);
    popup_->addSeparator();
    popup_->addAction(popupDelete_->actions().first());
    QAction* cp = popup_->addAction(QStringLiteral("清空待发消息列表(&D)"));
    cp->setObjectName(QStringLiteral("NClearPending2"));
    connect(cp, &QAction::triggered, this, [this] { guarded([this] { clearList(false); }); });
    QAction* cs = popup_->addAction(QStringLiteral("清空已发消息列表(&L)"));
    cs->setObjectName(QStringLiteral("NClearSent2"));
    connect(cs, &QAction::triggered, this, [this] { guarded([this] { clearList(true); }); });
    popup_->addSeparator();
    popup_->addAction(ce0);
    popup_->addAction(ce1);
    popup_->addSeparator();
    QAction* ep = popup_->addAction(QStringLiteral("导出待发消息列表..."));
    ep->setObjectName(QStringLiteral("NExportPending"));
    connect(ep, &QAction::triggered, this, [this] { guarded([this] { exportList(false); }); });
    QAction* es = popup_->addAction(QStringLiteral("导出已发消息列表.."));
    es->setObjectName(QStringLiteral("NExportSent"));
    connect(es, &QAction::triggered, this, [this] { guarded([this] { exportList(true); }); });
    popup_->addSeparator();
    QAction* refresh = popup_->addAction(QStringLiteral("刷新(&F)"));
    refresh->setObjectName(QStringLiteral("NRefresh"));
    connect(refresh, &QAction::triggered, this, [this] { guarded([this] { form_.RefreshSMSClick(); }); });
}

// Empties the tables only; the stored recipients stay and come back with the next GetSendSMSList.
void RecipientListsPanel::clearLists()
{
    pending_->setRows({});
    sent_->setRows({});
    updateCounters();
}

// Gives null for a view that is neither table, a null view included. Callers use the result only
// after selectedRows has returned at least one row, which rules that out.
RecipientListModel* RecipientListsPanel::modelOf(const QTableView* view) const
{
    return view == sentView_ ? sent_ : view == pendingView_ ? pending_ : nullptr;
}

// Gives the selected rows in ascending order, whatever order they were selected in. Callers count
// on that: with rows 7, 2 and 5 selected, rows.first() is 2, the topmost one. A null view gives an
// empty list, so the callers' warning about a missing selection covers that case too.
QList<int> RecipientListsPanel::selectedRows(const QTableView* view) const
{
    QList<int> rows;
    if (!view)
        return rows;
    for (const QModelIndex& i : view->selectionModel()->selectedRows())
        rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void RecipientListsPanel::updateCounters()
{
    lblRecipient_->setText(counterText(pending_->rowCount()));
    lblRecipientFinished_->setText(counterText(sent_->rowCount()));
}

// Loads both lists of the current scheme without comparing them to what is shown. While the busy
// notice is up rowChanged returns at once, so a selection change during the load doesn't reach the
// form.
void RecipientListsPanel::GetSendSMSList()
{
    form_.setBusy(QStringLiteral("正在读取中,请稍候..."));
    const RecipientLists lists = LoadRecipients(LocalDb(), SmsConfig().uCurrentProject);
    pending_->setRows(lists.pending);
    sent_->setRows(lists.sent);
    form_.hideBusy();
    updateCounters();
}

// Reads the stored lists and replaces the tables only if they differ, returning true when it did.
// With equal lists the models are left alone, and so are the operator's selection and scroll
// position.
bool RecipientListsPanel::RefreshListsIfChanged()
{
    const RecipientLists stored = LoadRecipients(LocalDb(), SmsConfig().uCurrentProject);
    if (!RecipientListsDiffer({pending_->rows(), sent_->rows()}, stored))
        return false;
    pending_->setRows(stored.pending);
    sent_->setRows(stored.sent);
    updateCounters();
    return true;
}

// Looks for changes to the stored lists every 2000 ms. The timer is a child of the panel and ends
// with it. idle is asked at each tick, so it must stay callable for as long as the panel lives.
void RecipientListsPanel::followDatabase(std::function<bool()> idle)
{
    auto* watch = new QTimer(this);
    watch->setInterval(2000);
    connect(watch, &QTimer::timeout, this, [this, idle = std::move(idle)] {
        // a prompt of this window is waiting for its answer: look again at the next tick
        if (!idle() || PromptGuard::promptOpen())
            return;
        // The version is read only on an idle tick, so a change made during a run is not lost. If
        // dataVersion_ is 5 and the store moves to 7 meanwhile, the first idle tick still finds 7
        // against 5 and compares the lists.
        const qint64 version = StoredListsVersion(LocalDb());
        if (version == dataVersion_)
            return;
        // Noted before the reload, so a reload that throws is not repeated every two seconds but
        // waits until the version moves again.
        dataVersion_ = version;
        guarded([this] { RefreshListsIfChanged(); });
    });
    watch->start();
}

// The tulvex:: prefix is needed, because inside the class the plain name means this method and not
// the free function. That function gets the database and the line and returns the recipient, which
// is then shown as pending.
void RecipientListsPanel::AddListItem(const QString& line)
{
    const Recipient r = tulvex::AddListItem(LocalDb(), SmsConfig(), line);
    pending_->appendRow(r);
    updateCounters();
}

int RecipientListsPanel::GetCheckCount() const
{
    return pending_->tickedCount();
}

// Sends the first pending row to the end, so A, B, C becomes B, C, A. The new order is not stored
// here, and a list of fewer than two rows is left alone.
void RecipientListsPanel::SetListViewTo()
{
    if (pending_->rowCount() > 1)
        pending_->moveRowTo(0, pending_->rowCount() - 1);
}

// Runs when the selection of either table changes. The view that reports the change becomes the
// current list even if its selection has just become empty, and the form and the row buttons then
// follow that list alone.
void RecipientListsPanel::rowChanged(QTableView* view)
{
    if (form_.busyShown())
        return;
    if (view)
        currentList_ = view;
    const QList<int> rows = selectedRows(currentList_);
    const bool any = !rows.isEmpty();
    form_.rowsSelected(any);
    for (QWidget* w : rowButtons_)
        w->setEnabled(any);
    if (!any) {
        // Zero stands for no selected recipient.
        SmsConfig().uLastSendSMS = 0;
        return;
    }
    // Only a single row sets the remembered id and refreshes the preview. If row with id 12 is
    // selected and the selection then grows to three rows, uLastSendSMS stays 12 and the preview
    // keeps its recipient.
    if (rows.size() == 1) {
        SmsConfig().uLastSendSMS = modelOf(currentList_)->at(rows.first()).id;
        if (form_.previewOn())
            form_.personaliseForRow(currentList_, rows.first());
    }
}

// The list holds tool buttons and a menu action. QWidget and QAction have no common base with
// setEnabled, so each entry is cast to find out which it is. Passing an empty function disables
// them all.
void RecipientListsPanel::setRecipientChooser(std::function<void()> chooser)
{
    recipientChooser_ = std::move(chooser);
    for (QObject* o : chooserControls_) {
        if (auto* w = qobject_cast<QWidget*>(o))
            w->setEnabled(bool(recipientChooser_));
        else if (auto* a = qobject_cast<QAction*>(o))
            a->setEnabled(bool(recipientChooser_));
    }
}

void RecipientListsPanel::chooseRecipients()
{
    // Not while a run or its countdown is showing.
    if (!recipientChooser_ || (chooserBlocked_ && chooserBlocked_()))
        return;
    guarded(recipientChooser_);
}

// Looks up address book entries whose name or address begins with the typed text: "li" is bound as
// "li%" for both columns. Binding the text keeps a quote in it from breaking the statement.
void RecipientListsPanel::searchChanged(const QString& text)
{
    if (text.isEmpty()) {
        lookup_->hide();
        return;
    }
    QSqlQuery q = RunQuery(
        LocalDb(), QStringLiteral("Select Name,EmailAddress from AddressBook Where Name like ? or EmailAddress like ?"),
        {text + QLatin1Char('%'), text + QLatin1Char('%')});
    lookup_->clear();
    // Name and address are joined by a tab, and lookupChosen passes this line on unchanged to
    // AddListItem. A new layout here has to suit the parsing there.
    while (q.next())
        lookup_->addItem(q.value(0).toString() + QLatin1Char('\t') + q.value(1).toString());
    lookup_->setVisible(lookup_->count() > 0);
}

// Adds the typed text as a recipient when Enter is pressed. Unlike the lookup, it wants the whole
// address to match. On a match the name and address come from the address book; otherwise the
// operator is asked first, and the text then serves as both, so "1234" gives name 1234 and address
// 1234.
void RecipientListsPanel::searchEnter()
{
    const QString text = search_->text();
    if (text.isEmpty())
        return;
    const qint64 scheme = SmsConfig().uCurrentProject;
    QSqlQuery q = RunQuery(
        LocalDb(), QStringLiteral("Select Name,EmailAddress,Uniqid From AddressBook where EmailAddress=?"), {text});
    Recipient r;
    if (q.next()) {
        r = AddRecipient(LocalDb(), scheme, q.value(0).toString(), q.value(1).toString());
    } else {
        if (!prompter_.ask(QStringLiteral("名称: ") + text + QStringLiteral(" 不在通讯簿中,是否要添加至待发列表?")))
            return;
        r = AddRecipient(LocalDb(), scheme, text, text);
        search_->clear();
    }
    // The same setting that rowChanged fills from a single selected row; here it is set directly,
    // as the new row isn't selected.
    SmsConfig().uLastSendSMS = r.id;
    pending_->appendRow(r);
    updateCounters();
}

// Serves both the mouse click and the Enter key caught in eventFilter, which is why it reads the
// current item and not a clicked one. The focus goes back to the box for the next search.
void RecipientListsPanel::lookupChosen()
{
    QListWidgetItem* item = lookup_->currentItem();
    if (!item)
        return;
    AddListItem(item->text());
    lookup_->hide();
    search_->setFocus();
}

void RecipientListsPanel::renameRecipient()
{
    const QList<int> rows = selectedRows(currentList_);
    if (rows.isEmpty()) {
        prompter_.warn(QStringLiteral("请选择收信人."));
        return;
    }
    RecipientListModel* m = modelOf(currentList_);
    Recipient r = m->at(rows.first());
    const std::optional<QString> name = Choosers().text(this, QStringLiteral("修改收信人名称"),
                                                        QStringLiteral("收信人名称:             "), r.name.trimmed());
    if (!name || name->trimmed().isEmpty())
        return;
    // The database comes first: if this throws, the table keeps the old name. With several rows
    // selected only the topmost is renamed.
    RenameRecipient(LocalDb(), r.id, name->trimmed());
    r.name = name->trimmed();
    m->updateRow(rows.first(), r);
}

// The model is changed first and then asked for its ids by tick state, and both groups are stored.
// The database so follows what the model really holds and not just the requested value.
void RecipientListsPanel::tickAll(bool ticked)
{
    form_.setBusy(QStringLiteral("正在处理中,请稍候..."));
    pending_->setAllTicked(ticked);
    SetTicks(LocalDb(), pending_->tickedIds(false), false);
    SetTicks(LocalDb(), pending_->tickedIds(true), true);
    form_.hideBusy();
}

// Moves rows between the lists with their new status; the database first.
static void moveRows(RecipientListModel* from, RecipientListModel* to, const QList<int>& rows, int status)
{
    // Copies and ids are gathered before anything is removed, because the numbers in rows fit only
    // the untouched list. The removal further down goes by id for the same reason.
    QList<Recipient> moving;
    QList<qint64> ids;
    for (int row : rows) {
        Recipient r = from->at(row);
        r.status = status;
        r.sending = false;
        // A recipient put back to pending is ticked again, here in the copy and below in the
        // database, whatever its tick was before. Rows set to sent keep theirs.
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

// Only the opposite list is affected: StatusPending takes all rows of the sent list and StatusSent
// all rows of the pending one. An empty source list ends in a warning before the operator is
// asked.
void RecipientListsPanel::setStatusAll(int status)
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
    form_.setBusy(QStringLiteral("正在处理中,请稍候..."));
    QList<int> rows;
    for (int i = 0; i < from->rowCount(); ++i)
        rows << i;
    moveRows(from, toPending ? pending_ : sent_, rows, status);
    form_.hideBusy();
    updateCounters();
    // Selects the first row of the list that received the rows. This has to come after hideBusy,
    // since rowChanged ignores selections made while the form is busy.
    QTableView* target = toPending ? pendingView_ : sentView_;
    if (target->model()->rowCount() > 0)
        target->selectRow(0);
}

// A selection counts only in the list that the rows would leave, and only while that list is the
// current one. Rows selected in the other table lead to the warning, which also moves the focus to
// the right table.
void RecipientListsPanel::setStatusSelected(int status)
{
    const bool toPending = status == StatusPending;
    QTableView* fromView = toPending ? sentView_ : pendingView_;
    const QList<int> rows = currentList_ == fromView ? selectedRows(fromView) : QList<int>();
    if (rows.isEmpty()) {
        prompter_.warn(toPending ? QStringLiteral("请选择<已发短列表>的收信人.")
                                 : QStringLiteral("请选择<待发列表>的收信人."));
        fromView->setFocus();
        return;
    }
    form_.setBusy(QStringLiteral("正在处理中,请稍候..."));
    moveRows(modelOf(fromView), toPending ? pending_ : sent_, rows, status);
    form_.hideBusy();
    updateCounters();
    form_.CancelPrev();
}

// Moves the topmost selected row of the pending list to one end. In a list of five the target is
// row 0 or row 4, and that row is selected afterwards so the selection follows the recipient. The
// database is not written here.
void RecipientListsPanel::moveSelected(bool toTop)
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

void RecipientListsPanel::deleteSelected()
{
    const QList<int> rows = selectedRows(currentList_);
    if (rows.isEmpty()) {
        prompter_.warn(QStringLiteral("请选择收信人."));
        return;
    }
    const bool sentList = currentList_ == sentView_;
    if (!prompter_.ask(QStringLiteral("是否要删除<")
                       + (sentList ? QStringLiteral("已发列表") : QStringLiteral("待发列表"))
                       + QStringLiteral(">当前选中的收信人?")))
        return;
    RecipientListModel* m = modelOf(currentList_);
    QList<qint64> ids;
    for (int row : rows)
        ids << m->at(row).id;
    // Handled here and not in guarded, so that the failure is also logged. Returning early leaves
    // the rows in the table, as they were not deleted from the database.
    try {
        DeleteRecipients(LocalDb(), ids);
    } catch (const Error& e) {
        form_.debugLog(QStringLiteral("Delete SendSMS ") + e.text());
        prompter_.error(QStringLiteral("数据出现异常，错误代码:\r\n") + e.text());
        return;
    }
    m->removeRowsById(ids);
    // Selects the row above the topmost deleted one. With rows 3 and 4 of ten deleted, eight
    // remain and row 2 is selected; with row 0 deleted, -1 is raised to 0.
    if (m->rowCount() > 0)
        currentList_->selectRow(qBound(0, rows.first() - 1, m->rowCount() - 1));
    updateCounters();
    form_.CancelPrev();
}

void RecipientListsPanel::clearList(bool sentList)
{
    if (!prompter_.ask(sentList ? QStringLiteral("是否要清空已发列表?") : QStringLiteral("是否要清空待发列表?")))
        return;
    ClearRecipients(LocalDb(), SmsConfig().uCurrentProject, sentList);
    (sentList ? sent_ : pending_)->setRows({});
    updateCounters();
    // Clearing the sent list leaves the preview alone as long as pending rows remain. Clearing the
    // pending list cancels it without such a check.
    if (sentList) {
        if (pending_->rowCount() == 0 && form_.previewOn())
            form_.PrevClick();
    } else {
        form_.CancelPrev();
    }
}

// Works on the ids now in the table, whereas clearList goes by scheme. The database is cleared
// first, then each row is copied, emptied and put back through updateRow.
void RecipientListsPanel::clearExtra(bool sentList)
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

// Opens the extra content of the topmost selected row in the form's viewer. The method returns
// while the viewer is still open; what follows from the operator's answer happens in the handler
// for finished.
void RecipientListsPanel::editExtra()
{
    const QList<int> rows = selectedRows(currentList_);
    if (!currentList_ || rows.isEmpty()) {
        prompter_.warn(QStringLiteral("请选择收信人"));
        return;
    }
    RecipientListModel* m = modelOf(currentList_);
    const Recipient r = m->at(rows.first());
    TfrmShowContentSMS* v = form_.contentViewer();
    v->setAttachmentButtonsVisible(true);
    // The text is read from the database and not from the row, so the operator edits what is
    // stored now.
    v->setText(ExtraOf(LocalDb(), r.id));
    v->setTag(r.id);
    v->setWindowTitle(QStringLiteral("查看/编辑附加消息内容-") + r.name.trimmed());
    QTableView* view = currentList_;
    const qint64 id = r.id;
    // Without the single-shot connection a viewer used again would also run the handlers of
    // earlier openings, with their old ids. The view and the id are captured because the current
    // list and the row numbers may change while the viewer is open.
    connect(
        v, &QDialog::finished, this,
        [this, v, m, view, id](int result) {
            // Buttons and title are put back on cancelling as well, so the next use of the viewer
            // doesn't start with this recipient's name.
            v->setAttachmentButtonsVisible(false);
            v->setWindowTitle(QStringLiteral("查看/编辑附加消息内容"));
            if (result != QDialog::Accepted)
                return;
            guarded([&] {
                const int row = m->indexOfId(id);
                if (row < 0)
                    return;
                Recipient changed = m->at(row);
                // The handler takes the new text from the database and writes nothing itself, so
                // an accepted edit must have been stored before finished is sent.
                changed.extra = ExtraOf(LocalDb(), id);
                m->updateRow(row, changed);
                if (form_.previewOn())
                    form_.personaliseForRow(view, row);
            });
        },
        Qt::SingleShotConnection);
    v->open();
}

// Writes the whole list to a text file, whatever is selected or ticked. An empty path from the
// chooser ends it without a message.
void RecipientListsPanel::exportList(bool sentList)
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
    // If opening fails, the write is not tried, and a failed write returns -1. Either way the
    // file's own error text is thrown and reaches the guarded call around the menu action.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(ExportRecipientLines(m->rows())) < 0)
        throw Error(f.errorString());
    // Closing flushes what is still buffered, so the file is written out before the operator is
    // offered its folder.
    f.close();
    if (prompter_.ask(QStringLiteral("导出“") + list + QStringLiteral("”完成,是否现在打开文件存放的目录?")))
        Choosers().openWithDesktop(QFileInfo(path).absolutePath());
}

} // namespace tulvex::ui
