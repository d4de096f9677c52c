/*
 * Shows a remote table page by page, with a tree of kinds, a date range and a keyword as filters.
 * Opening the window starts a chain in which each step begins after the one before has succeeded:
 * lookups, kinds, page of rows, display. The queries go through RunOffThread with copies of the
 * server address and conditions, and their callbacks fill the widgets. A busy counter blocks
 * closing and further searches meanwhile, and numbered tree and list loads let a late answer be
 * dropped. Page number, page size and total live in state_, which the paging buttons and the
 * status line share.
 */
#include "ui/server/Browser.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "common/OffThread.h"
#include "server/remote/Remote.h"
#include "ui/app/Look.h"
#include "ui/app/PromptGuard.h"
#include "ui/contacts/DetailsView.h"
#include "wecom/WeComValues.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {
// Role under which column 0 of a tree item keeps its kind number. fillTree() writes it, and
// checkItemChecked() and currentCondition() read it back.
constexpr int NmRole = Qt::UserRole + 1;
const QString Busy = QStringLiteral("读取数据中...");
const QString Ready = QStringLiteral(" 就绪");
} // namespace

TBrowserWindow::TBrowserWindow(const BrowserParams& params, Prompter& prompter, QWidget* parent)
    : QDialog(parent), params_(params), prompter_(prompter)
{
    setWindowModality(Qt::WindowModal);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(1180, 720);
    build();
}

TBrowserWindow::~TBrowserWindow() = default;

// Places a button right before or right after the refresh button. Two buttons added after it end
// up in reverse order: adding A and then B gives refresh, B, A. Those added before it keep their
// order.
QToolButton* TBrowserWindow::addTool(const char* name, const QString& text, int image, bool afterRefresh)
{
    auto* b = new QToolButton(toolBar_);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setIcon(TreeIcon(image));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    QAction* before = nullptr;
    const QList<QAction*> tools = toolBar_->actions();
    // Finds the action that the new button must precede. With afterRefresh this is the one behind
    // the refresh button, normally the separator. value() gives null past the end, and
    // insertWidget then appends.
    for (int i = 0; i < tools.size(); ++i)
        if (toolBar_->widgetForAction(tools[i]) == refreshButton_)
            before = tools.value(afterRefresh ? i + 1 : i);
    toolBar_->insertWidget(before, b);
    return b;
}

// Creates the widgets once, from params_. Parts that a browser does not use are hidden rather than
// left out, so the later methods can use their pointers without checks.
void TBrowserWindow::build()
{
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);

    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("_MainMenu"));
    fileMenu_ = menuBar_->addMenu(QStringLiteral("文件(&F)"));
    fileMenu_->setObjectName(QStringLiteral("_MenuFile"));
    QMenu* view = menuBar_->addMenu(QStringLiteral("视图(&V)"));
    QMenu* paging = view->addMenu(QStringLiteral("分页显示"));
    pageSizes_ = new QActionGroup(this);
    for (const PageSizeItem& item : PageSizeItems()) {
        QAction* a = paging->addAction(item.caption);
        a->setCheckable(true);
        // Only sets the tick in the menu; state_ is not touched here. choosePageSize() later finds
        // an entry's size through its data.
        a->setChecked(item.size == 100);
        a->setData(item.size);
        pageSizes_->addAction(a);
        connect(a, &QAction::triggered, this, [this, size = item.size] { choosePageSize(size); });
    }
    top->setMenuBar(menuBar_);

    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName(QStringLiteral("_RzToolbarMain"));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->setStyleSheet(SplitButtonStyle());
    refreshButton_ = new QToolButton(toolBar_);
    refreshButton_->setObjectName(QStringLiteral("_Refresh"));
    refreshButton_->setText(QStringLiteral("刷新数据"));
    refreshButton_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refreshButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    refreshButton_->setAutoRaise(true);
    refreshButton_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* refreshMenu = new QMenu(refreshButton_);
    refreshMenu->addAction(QStringLiteral("刷新数据"), this, [this] { searchClick(); });
    // RefreshDataAll() has no busy check of its own, so it is made here, and before the question
    // so that nobody is asked in vain.
    refreshMenu->addAction(QStringLiteral("刷新所有数据"), this, [this] {
        if (!busy() && prompter_.ask(QStringLiteral("是否要刷新所有数据?")))
            RefreshDataAll();
    });
    refreshButton_->setMenu(refreshMenu);
    connect(refreshButton_, &QToolButton::clicked, this, [this] { searchClick(); });
    toolBar_->addWidget(refreshButton_);
    toolBar_->addSeparator();
    auto* quit = new QToolButton(toolBar_);
    quit->setObjectName(QStringLiteral("_Exit"));
    quit->setText(QStringLiteral("退出"));
    quit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    quit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    quit->setAutoRaise(true);
    // Reaches the reject() override, so the button does nothing while a load is running.
    connect(quit, &QToolButton::clicked, this, &QDialog::reject);
    toolBar_->addWidget(quit);
    top->addWidget(toolBar_);

    auto* split = new QSplitter(Qt::Horizontal, this);
    top->addWidget(split, 1);

    // left: the kinds
    left_ = new QWidget(split);
    left_->setObjectName(QStringLiteral("_PanelLeft"));
    auto* ll = new QVBoxLayout(left_);
    ll->setContentsMargins(4, 4, 4, 4);
    auto* kinds = new QWidget(left_);
    auto* kl = new QVBoxLayout(kinds);
    kl->setContentsMargins(0, 0, 0, 0);
    auto* filterRow = new QHBoxLayout;
    auto* filter = new QPushButton(QStringLiteral("筛选"), kinds);
    filter->setObjectName(QStringLiteral("_Filter"));
    master_ = new QCheckBox(params_.masterCaption, kinds);
    master_->setObjectName(QStringLiteral("_CheckTree"));
    master_->setChecked(true);
    filterRow->addWidget(filter);
    filterRow->addWidget(master_, 1);
    kl->addLayout(filterRow);
    tree_ = new QTreeWidget(kinds);
    tree_->setObjectName(QStringLiteral("_TreeView"));
    tree_->setHeaderHidden(true);
    kl->addWidget(tree_, 1);
    ll->addWidget(kinds, 1);
    // A codeId of 0 means a browser without kinds. The tree then stays empty, and refreshdata()
    // goes straight to the rows.
    kinds->setVisible(params_.codeId != 0);
    connect(filter, &QPushButton::clicked, this, [this] { searchClick(); });
    // Uses clicked, which setChecked() does not emit, so fillTree() can tick the box without
    // running through the tree again. The ticks take effect only with the next search.
    connect(master_, &QCheckBox::clicked, this, [this](bool on) {
        for (QTreeWidgetItemIterator it(tree_); *it; ++it)
            (*it)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    });

    // right: search bar, list, diagnostic pane
    auto* right = new QWidget(split);
    right->setObjectName(QStringLiteral("_PanelRight"));
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(4, 4, 4, 4);
    auto* bar = new QHBoxLayout;
    bar_ = bar;
    dateKind_ = new QComboBox(right);
    dateKind_->setObjectName(QStringLiteral("_DateKind"));
    // The position in the box equals the position in params_.dateKinds. Both the handler below and
    // currentCondition() rely on that, so the box must not be sorted or filtered.
    for (const DateKind& k : params_.dateKinds)
        dateKind_->addItem(k.caption);
    begin_ = new QDateEdit(right);
    begin_->setObjectName(QStringLiteral("_begindate"));
    end_ = new QDateEdit(right);
    end_->setObjectName(QStringLiteral("_enddate"));
    auto* to = new QLabel(QStringLiteral("至"), right);
    for (QDateEdit* d : {begin_, end_}) {
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
    }
    const bool dates = !params_.dateKinds.isEmpty();
    // a date kind without dates ("无过期时间") disables the two dates and "至"
    connect(dateKind_, &QComboBox::currentIndexChanged, this, [this, to](int at) {
        // An index outside the list, such as -1 for no selection, counts as a kind with dates and
        // leaves the fields enabled.
        const bool ranged = at < 0 || at >= params_.dateKinds.size() || params_.dateKinds[at].column != DateColumn::NoExpiry;
        for (QWidget* w : {static_cast<QWidget*>(begin_), static_cast<QWidget*>(to), static_cast<QWidget*>(end_)})
            w->setEnabled(ranged);
    });
    for (QWidget* w : {static_cast<QWidget*>(dateKind_), static_cast<QWidget*>(begin_), static_cast<QWidget*>(to),
                       static_cast<QWidget*>(end_)}) {
        bar->addWidget(w);
        w->setVisible(dates);
    }
    field_ = new QComboBox(right);
    field_->setObjectName(QStringLiteral("_SearchField"));
    for (const SearchField& f : params_.fields)
        field_->addItem(f.caption, f.field);
    keyword_ = new QLineEdit(right);
    keyword_->setObjectName(QStringLiteral("_Keyword"));
    keyword_->setMaxLength(800);
    auto* search = new QPushButton(QStringLiteral("搜索"), right);
    search->setObjectName(QStringLiteral("_Search"));
    checkAll_ = new QCheckBox(QStringLiteral("全部勾选"), right);
    checkAll_->setObjectName(QStringLiteral("_CheckAll"));
    auto* prev = new QPushButton(QStringLiteral("上一页"), right);
    prev->setObjectName(QStringLiteral("_PrevPage"));
    auto* next = new QPushButton(QStringLiteral("下一页"), right);
    next->setObjectName(QStringLiteral("_NextPage"));
    bar->addWidget(field_);
    bar->addWidget(keyword_, 1);
    bar->addWidget(search);
    // Hides the keyword search as a unit when there are no fields to search in; the checkbox and
    // the paging buttons stay.
    for (QWidget* w : {static_cast<QWidget*>(field_), static_cast<QWidget*>(keyword_), static_cast<QWidget*>(search)})
        w->setVisible(!params_.fields.isEmpty());
    bar->addWidget(checkAll_);
    bar->addStretch();
    bar->addWidget(prev);
    bar->addWidget(next);
    rl->addLayout(bar);
    connect(search, &QPushButton::clicked, this, [this] { searchClick(); });
    connect(keyword_, &QLineEdit::returnPressed, this, [this] { searchClick(); });
    connect(prev, &QPushButton::clicked, this, [this] { prevPage(); });
    connect(next, &QPushButton::clicked, this, [this] { nextPage(); });
    connect(checkAll_, &QCheckBox::clicked, this, &TBrowserWindow::checkAllRows);
    // activated comes only from the user's choice, so the index set in showBrowser() does not move
    // the focus.
    connect(field_, &QComboBox::activated, this, [this] {
        keyword_->setFocus();
        keyword_->selectAll();
    });

    list_ = new QTreeWidget(right);
    list_->setObjectName(QStringLiteral("_ListView"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Spares the view from measuring each row, on condition that rows built by makeRow() have
    // equal height.
    list_->setUniformRowHeights(true);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    listMenu_ = new QMenu(list_);
    listMenu_->setObjectName(QStringLiteral("_PopupList"));
    listMenu_->addAction(QStringLiteral("详细信息(&R)"), this, [this] { showDetails(); });
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { listMenu_->popup(list_->viewport()->mapToGlobal(at)); });
    // The diagnostic pane shares a vertical splitter with the list. toggleDebug() relies on the
    // pane's parent being a splitter to give it room.
    auto* vsplit = new QSplitter(Qt::Vertical, right);
    vsplit->addWidget(list_);
    debug_ = new QPlainTextEdit(vsplit);
    debug_->setObjectName(QStringLiteral("_DebugMemo"));
    debug_->setReadOnly(true);
    debug_->hide();
    vsplit->addWidget(debug_);
    rl->addWidget(vsplit, 1);
    split->addWidget(left_);
    split->addWidget(right);
    // Extra width goes to the list side, and the tree keeps its width when the window grows.
    split->setStretchFactor(1, 1);
    split->setSizes({220, 940});

    status_ = new QLabel(Ready, this);
    status_->setObjectName(QStringLiteral("_Status"));
    status_->setFrameShape(QFrame::StyledPanel);
    top->addWidget(status_);

    // Lies over the right side without being in its layout, so setBusy() has to position it. The
    // filled background keeps the rows from showing through.
    busyPanel_ = new QLabel(Busy, right);
    busyPanel_->setObjectName(QStringLiteral("_BusyPanel"));
    busyPanel_->setAlignment(Qt::AlignCenter);
    busyPanel_->setFrameShape(QFrame::Box);
    busyPanel_->setAutoFillBackground(true);
    busyPanel_->resize(220, 44);
    busyPanel_->hide();

    for (auto seq : {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I)}) {
        auto* sc = new QShortcut(seq, this);
        // Works wherever the focus is in this window, and not in other windows.
        sc->setContext(Qt::WindowShortcut);
        connect(sc, &QShortcut::activated, this, &TBrowserWindow::toggleDebug);
    }
}

// Width 0 hides a column and a missing width counts as 100. With three captions and widths {60,
// 0}, the first is 60 wide, the second hidden and the third 100. Hidden columns keep their index,
// so column() and showDetails() still see them.
void TBrowserWindow::setColumns(const QStringList& captions, const QList<int>& widths)
{
    captions_ = captions;
    list_->setColumnCount(static_cast<int>(captions.size()));
    list_->setHeaderLabels(captions);
    for (int i = 0; i < captions.size(); ++i) {
        const int w = widths.value(i, 100);
        list_->setColumnHidden(i, w == 0);
        if (w > 0)
            list_->setColumnWidth(i, w);
    }
}

// Gives -1 for an unknown caption, and the first position if a caption occurs twice.
int TBrowserWindow::column(const QString& caption) const
{
    return static_cast<int>(captions_.indexOf(caption));
}

// Escape and the exit button end up here, and closeEvent() covers the title bar. Both refuse while
// busy, so the window stays open until the running work has reported back.
void TBrowserWindow::reject()
{
    if (!busy())
        QDialog::reject();
}

void TBrowserWindow::closeEvent(QCloseEvent* event)
{
    if (busy())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TBrowserWindow::toggleDebug()
{
    debug_->setVisible(!debug_->isVisible());
    auto* split = qobject_cast<QSplitter*>(debug_->parentWidget());
    if (!debug_->isVisible() || !split)
        return;
    // a window that laid its splitter out with no room for the pane: a strip
    // of its own, taken from the largest part
    QList<int> sizes = split->sizes();
    // The rest applies only if the pane has just become visible and got less than 60 pixels, half
    // a strip. A height the user has dragged to 60 or more is kept.
    const qsizetype pane = split->indexOf(debug_);
    constexpr int strip = 120;
    if (pane < 0 || sizes[pane] >= strip / 2)
        return;
    const auto largest = std::max_element(sizes.begin(), sizes.end()) - sizes.begin();
    // Takes at most half of the largest part. Sizes {500, 0} become {380, 120}, while {100, 0}
    // become {50, 50}; the sum does not change.
    const int taken = qMin(strip, sizes[largest] / 2);
    sizes[largest] -= taken;
    sizes[pane] += taken;
    split->setSizes(sizes);
}

void TBrowserWindow::debugLog(const QString& line)
{
    debug_->appendPlainText(line);
}

void TBrowserWindow::setBusy(bool on)
{
    // A counter rather than a flag, since loads can overlap. With two running, the first to finish
    // brings it from 2 to 1 and the panel stays; the second brings it to 0 and hides it. Each true
    // needs exactly one false on both the success and the failure path.
    busy_ = on ? busy_ + 1 : qMax(0, busy_ - 1);
    if (busy_ > 0) {
        QWidget* over = busyPanel_->parentWidget();
        busyPanel_->setText(Busy);
        // Centred anew each time because the right side may have been resized. At a width of 940
        // the panel starts at (940 - 220) / 2 = 360.
        busyPanel_->move((over->width() - busyPanel_->width()) / 2, (over->height() - busyPanel_->height()) / 2);
        busyPanel_->raise();
        busyPanel_->show();
    } else {
        busyPanel_->hide();
    }
}

// Turns exceptions from work into a text and then calls either done or failed. work should touch
// no widgets and should capture its input by value; results travel through a shared pointer held
// by both lambdas.
void RunOffThread(QObject* owner, std::function<void()> work, std::function<void()> done,
                  std::function<void(const QString&)> failed)
{
    // The qualified name is needed: inside tulvex::ui the plain name finds this four-argument
    // function first.
    tulvex::RunOffThread(
        owner,
        [work = std::move(work)] {
            QString failure;
            try {
                work();
            } catch (const Error& e) {
                failure = e.text();
            } catch (const std::exception& e) {
                failure = QString::fromLocal8Bit(e.what());
            }
            return failure;
        },
        AfterPrompts(owner, [done = std::move(done), failed = std::move(failed)](const QString& failure) {
            // An empty text is the sign of success, so it decides which of the two callbacks runs.
            if (failure.isEmpty())
                done();
            else
                failed(failure);
        }));
}

// Takes effect with the next load. One already running works on its own copy of params_.
void TBrowserWindow::setBaseCondition(const QString& condition)
{
    params_.baseCondition = condition;
}

// Updates the status line without a reload; the rows on screen stay as they are.
void TBrowserWindow::recordAdded()
{
    state_.addRecord();
    status_->setText(state_.statusText());
}

// Runs a changing statement on the server that is current at the time of the call. Host and port
// are read here, so a later switch of server does not redirect it.
void TBrowserWindow::runChange(const QString& sql, std::function<void()> done)
{
    setBusy(true);
    RunOffThread(
        this, [sql, host = CurrentServerHost(), port = CurrentServerPort()] { RemoteExecConfirmed(sql, host, port); },
        [this, done = std::move(done)] {
            // Must come before done(), which may start a reload: searchClick() does nothing while
            // the window is busy.
            setBusy(false);
            done();
        },
        [this](const QString& failure) {
            setBusy(false);
            prompter_.error(failure);
        });
}

// Puts the filters back to their starting values, opens the window and starts the first load. The
// window can be reused, so contents from an earlier showing are cleared too.
void TBrowserWindow::showBrowser(const QString& caption)
{
    if (!caption.isEmpty())
        setWindowTitle(caption);
    const QDate today = QDate::currentDate();
    end_->setDate(today);
    // With 30 days back and 31 March as today, the range starts on 1 March.
    begin_->setDate(today.addDays(-App().DefaultDaysBack));
    tree_->clear();
    list_->clear();
    dateKind_->setCurrentIndex(params_.initialDateKind);
    keyword_->clear();
    field_->setCurrentIndex(params_.initialField);
    state_.firstPage();
    status_->setText(Ready);
    open();
    // Raised after open() and held for the half second until the load starts, so a search or a
    // close in between is ignored.
    setBusy(true);
    QTimer::singleShot(500, this, AfterPrompts(this, [this] {
        // Gives back the count taken above; RefreshDataAll() takes its own.
        setBusy(false);
        RefreshDataAll();
    }));
}

// Callers must see to it that nothing else is running. If a lookup fails, the error is shown and
// neither the kinds nor the rows are loaded.
void TBrowserWindow::RefreshDataAll()
{
    // the lookups, then the kinds, then the first page
    state_.firstPage();
    setBusy(true);
    // Shared by both lambdas, so the list outlives this method. The answers stand in the order of
    // lookupSqls(), and takeLookups() gets them only when the whole series has succeeded.
    auto answers = std::make_shared<QList<Dataset>>();
    RunOffThread(
        this,
        [answers, sqls = lookupSqls(), host = CurrentServerHost(), port = CurrentServerPort()] {
            for (const QString& sql : sqls)
                answers->append(RemoteQuery(sql, host, port));
        },
        [this, answers] {
            setBusy(false);
            // The lookups must be in place before rows are built from the pages that follow.
            takeLookups(*answers);
            refreshdata();
        },
        [this](const QString& failure) {
            setBusy(false);
            prompter_.error(failure);
        });
}

// Loads the tree of kinds and then the rows. The rows have to wait because their condition is read
// from the ticks in the tree.
void TBrowserWindow::refreshdata()
{
    if (params_.codeId == 0) {   // no kinds to load
        refreshdataList();
        return;
    }
    setBusy(true);
    // Numbers this load. If another one starts before the answer arrives, the numbers differ and
    // the older answer, or its error, is dropped; only the busy count is still given back.
    const quint64 id = ++treeLoad_;
    auto rows = std::make_shared<Dataset>();
    const QString sql = FilterTreeSql(params_.codeId);
    debugLog(sql);
    RunOffThread(this, 
        [rows, sql, host = CurrentServerHost(), port = CurrentServerPort()] { *rows = RemoteQuery(sql, host, port); },
        [this, rows, id] {
            setBusy(false);
            if (id != treeLoad_)
                return;
            // A null answer leaves the old tree in place, and the rows are loaded with its ticks.
            if (!rows->isNull())
                fillTree(*rows);
            refreshdataList();
        },
        [this, id](const QString& failure) {
            setBusy(false);
            if (id == treeLoad_)
                prompter_.error(failure);
        });
}

void TBrowserWindow::fillTree(const Dataset& constRows)
{
    // Stepping through the rows moves a cursor inside the dataset, which a const reference does
    // not allow.
    Dataset rows = constRows;
    tree_->clear();
    QHash<int, QTreeWidgetItem*> byNm;
    QList<QPair<QTreeWidgetItem*, int>> items;
    // First pass: create the items without parents, because a child's row may come before its
    // parent's. Number 0 is the root and shows the product title and version; another kind shows
    // its caption, preceded by its number if IsShowNM is set, such as "12 Name".
    for (rows.first(); !rows.eof(); rows.next()) {
        const int nm = static_cast<int>(rows.asInteger(QStringLiteral("NM")));
        QString caption;
        if (nm == 0)
            caption = App().ProductTitle + QLatin1Char(' ') + App().VersionText;
        else
            caption = (rows.asBoolean(QStringLiteral("IsShowNM")) ? QString::number(nm) + QLatin1Char(' ') : QString())
                      + rows.asText(QStringLiteral("Caption")).trimmed();
        auto* item = new QTreeWidgetItem({caption});
        item->setData(0, NmRole, nm);
        item->setIcon(0, TreeIcon(static_cast<int>(rows.asInteger(QStringLiteral("ImageIndex")))));
        byNm.insert(nm, item);
        items.append({item, static_cast<int>(rows.asInteger(QStringLiteral("UpperNM")))});
    }
    for (const auto& [item, upper] : items) {
        QTreeWidgetItem* parent = byNm.value(upper);
        // Second pass: a kind whose parent is unknown, or is the kind itself, goes to the top
        // level. This is where a root with NM 0 and UpperNM 0 lands instead of becoming its own
        // child.
        if (parent && parent != item)
            parent->addChild(item);
        else
            tree_->addTopLevelItem(item);
    }
    // The iterator reaches only items already in the tree, so the ticks are set after linking. A
    // fresh tree starts with everything ticked, and the master box is made to match.
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        (*it)->setCheckState(0, Qt::Checked);
    tree_->expandAll();
    master_->setChecked(true);
}

// Gives "ALL" if each kind is ticked, otherwise a quoted list such as '3','7'. An empty tree and a
// tree without ticks both give an empty string.
QString TBrowserWindow::checkItemChecked() const
{
    QStringList checked;
    bool all = true;
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        if ((*it)->checkState(0) == Qt::Checked)
            checked.append(QLatin1Char('\'') + QString::number((*it)->data(0, NmRole).toInt()) + QLatin1Char('\''));
        else
            all = false;
    }
    if (all && !checked.isEmpty())
        return QStringLiteral("ALL");
    return checked.join(QLatin1Char(','));
}

// Gathers the state of the filter widgets and leaves the building of the condition to
// BrowserCondition(). Ticking 1 and 5 out of three kinds gives kinds {1, 5} with allKinds false.
QString TBrowserWindow::currentCondition(bool* noKinds) const
{
    BrowserFilter f;
    // Needed because an empty tree also leaves allKinds true with no kinds listed; this flag tells
    // "no tree" from "everything ticked".
    f.haveTree = tree_->topLevelItemCount() > 0;
    f.allKinds = true;
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        if ((*it)->checkState(0) == Qt::Checked)
            f.kinds.append((*it)->data(0, NmRole).toInt());
        else
            f.allKinds = false;
    }
    // -1 stands for a browser without date kinds, whose hidden date fields still hold dates.
    f.dateKind = params_.dateKinds.isEmpty() ? -1 : dateKind_->currentIndex();
    f.begin = begin_->date();
    f.end = end_->date();
    f.field = field_->currentIndex();
    f.keyword = keyword_->text();
    f.corpId = WeCom().CorpId;
    return BrowserCondition(params_, f, noKinds);
}

// Loads the page that state_ points to. With no kind to search for it only warns and puts the
// focus on the tree, and the rows on screen remain.
void TBrowserWindow::refreshdataList()
{
    bool noKinds = false;
    const QString condition = currentCondition(&noKinds);
    if (noKinds) {
        prompter_.warn(NoKindsWarning(params_));
        tree_->setFocus();
        return;
    }
    setBusy(true);
    // Marks the newest list load, so that a slow older answer cannot replace the rows of a newer
    // one.
    const quint64 id = ++listLoad_;
    auto page = std::make_shared<BrowserPage>();
    // Filters, page number and page size are copied at the start, so changes made during the load
    // cannot mix into it.
    RunOffThread(this, 
        [page, p = params_, condition, n = state_.page(), size = state_.pageSize(), host = CurrentServerHost(),
         port = CurrentServerPort()] { *page = LoadBrowserPage(p, condition, n, size, host, port); },
        [this, page, id] {
            setBusy(false);
            if (id != listLoad_)
                return;   // a newer load is on its way
            debugLog(page->pageSql);
            // A failure reported inside the page is shown together with its SQL, and the old rows
            // stay. Exceptions take the other callback.
            if (!page->failure.isEmpty()) {
                prompter_.error(page->failure + QStringLiteral("\r\n") + page->pageSql);
                return;
            }
            showPage(*page);
        },
        [this](const QString& failure) {
            setBusy(false);
            prompter_.error(failure);
        });
}

// Takes over the page number and total from the answer, rebuilds the rows and then updates what
// depends on them. afterPage() and pageShown come last, so they see the finished list and status
// line.
void TBrowserWindow::showPage(const BrowserPage& page)
{
    state_.setPage(page.page);
    state_.setTotal(page.total);
    if (!page.rows.isNull()) {
        // Painting is off while the rows are replaced, and must be turned on again before leaving
        // this branch.
        list_->setUpdatesEnabled(false);
        list_->clear();
        Dataset rows = page.rows;
        QList<QTreeWidgetItem*> items;
        int rowNo = 0;
        for (rows.first(); !rows.eof(); rows.next()) {
            // Row numbers start at 1 on each page.
            QTreeWidgetItem* item = makeRow(rows, ++rowNo);
            // Setting a state, even unticked, is what gives the row a checkbox.
            item->setCheckState(0, Qt::Unchecked);
            items.append(item);
        }
        list_->addTopLevelItems(items);
        list_->setUpdatesEnabled(true);
    } else {
        list_->clear();
    }
    {
        // The new rows are unticked, so the box is cleared to match, with signals blocked so that
        // this is not taken for a change by the user.
        const QSignalBlocker quiet(checkAll_);
        checkAll_->setChecked(false);
    }
    status_->setText(state_.statusText());
    afterPage();
    emit pageShown(state_.page(), state_.total());
}

// Changed filters can shrink the result, so a search starts again from the first page.
void TBrowserWindow::searchClick()
{
    if (busy())
        return;
    state_.firstPage();
    refreshdataList();
}

void TBrowserWindow::prevPage()
{
    if (busy())
        return;
    // Reloads only if state_ really moved; on the first page nothing is sent to the server.
    // nextPage() works the same way at the other end.
    if (state_.previous())
        refreshdataList();
}

void TBrowserWindow::nextPage()
{
    if (busy())
        return;
    if (state_.next())
        refreshdataList();
}

// Moves the tick and starts again at page one, since page numbers mean something else under a new
// size. While busy the search is skipped, and the size applies from the next load.
void TBrowserWindow::choosePageSize(int size)
{
    for (QAction* a : pageSizes_->actions())
        a->setChecked(a->data().toInt() == size);
    state_.setPageSize(size);
    searchClick();
}

// Reaches only the rows of the page on screen; showPage() unticks them with each new page.
void TBrowserWindow::checkAllRows(bool on)
{
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        list_->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

QString TBrowserWindow::detailsCaption(QTreeWidgetItem*) const
{
    return QStringLiteral("详细信息");
}

// Shows the current row as caption and value pairs. Hidden columns are included, because the loop
// runs over the column count and not over what is visible.
void TBrowserWindow::showDetails()
{
    QTreeWidgetItem* item = list_->currentItem();
    if (!item)
        return;
    QStringList captions, values;
    for (int i = 0; i < list_->columnCount(); ++i) {
        captions.append(list_->headerItem()->text(i));
        values.append(item->text(i));
    }
    // Made on first use and kept as a child of this window, so later calls reuse the same view
    // with new text.
    if (!details_)
        details_ = new TfrmDetailsView(this);
    details_->showText(detailsCaption(item), DetailsText(captions, values, params_.detailsWidth));
}

} // namespace tulvex::ui
