/*
 * Reads a company directory through source_, shows it, and starts the run that copies it anew from
 * WeCom. refreshAll() loads the department tree before the member list, because fillList() takes
 * its filter from the tree's check marks and its department paths from tree_. Searching and paging
 * change page_ and call fillList(), which passes the filter to the source and takes the page
 * number back from the answer. While a sync runs, busy() holds back searching, paging and
 * refreshing; when it succeeds, both panes are reloaded. The two New functions build the same
 * window over different sources.
 */
#include "ui/contacts/WXContacts.h"

#include "common/Error.h"
#include "contacts/DirectorySync.h"
#include "store/Database.h"
#include "store/ParameterStore.h"
#include "store/Text.h"
#include "ui/app/MainWindow.h"
#include "ui/app/PromptGuard.h"
#include "wecom/WeComValues.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

// Holds the department id on items of the tree and the row's uniqid on items of the member list.
constexpr int IdRole = Qt::UserRole + 1;

struct Column {
    const char* caption;
    const char* field;   // searched column, empty when not offered
};
// The position in this table is the column's identity: columns_ stores these indices, and
// fillList() builds its cell texts in the same order. Adding or moving an entry here means
// changing that list too.
const Column kColumns[] = {{"姓名", "name"},       {"性别", "gender"},      {"帐号", "userid"},  {"别名", "alias"},
                           {"职位", "position"},   {"手机号", "mobile"},    {"邮箱", "email"},   {"微信号", "weixinid"},
                           {"所属部门", "department"}, {"激活状态", "status"}, {"微信插件状态", ""}};

} // namespace

// The source must not be null, since the body asks it about the alias column at once. The
// parameter has been moved from by then, so the body has to use source_. run_ is a child of the
// dialog and is deleted with it.
TfrmWXContacts::TfrmWXContacts(Prompter& prompter, std::unique_ptr<DirectorySource> source, QWidget* parent)
    : QDialog(parent), prompter_(prompter), source_(std::move(source)), run_(new DirectorySyncRun(this))
{
    // Must run before the search box and the headers are filled, as both walk columns_. Without an
    // alias, columns_ is 0, 1, 2, 4 and so on up to 10, so the fourth visible column is then 职位
    // with table index 4.
    for (int c = 0; c < int(std::size(kColumns)); ++c)
        if (source_->hasAlias() || qstrcmp(kColumns[c].field, "alias") != 0)
            columns_ << c;
    resize(1000, 620);
    auto* lay = new QVBoxLayout(this);
    auto* menus = new QMenuBar(this);
    QMenu* file = menus->addMenu(QStringLiteral("文件(&F)"));
    QMenu* view = menus->addMenu(QStringLiteral("视图(&V)"));
    lay->setMenuBar(menus);

    auto* bar = new QHBoxLayout;
    auto tool = [&](const char* name, const QString& text) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        bar->addWidget(b);
        return b;
    };
    QToolButton* execute = tool("_Execute", QStringLiteral("执行同步"));
    QToolButton* refresh = tool("_refreshdata", QStringLiteral("刷新数据"));
    refresh->setPopupMode(QToolButton::MenuButtonPopup);
    auto* refreshMenu = new QMenu(refresh);
    QAction* refreshList = refreshMenu->addAction(QStringLiteral("刷新数据"));
    QAction* refreshEverything = refreshMenu->addAction(QStringLiteral("刷新所有数据"));
    refreshEverything->setObjectName(QStringLiteral("N27"));
    refresh->setMenu(refreshMenu);
    QToolButton* closeButton = tool("_Close", QStringLiteral("退出"));
    bar->addStretch(1);
    lay->addLayout(bar);

    auto* split = new QSplitter(this);
    auto* left = new QWidget(split);
    auto* ll = new QVBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    treeView_ = new QTreeWidget(left);
    treeView_->setObjectName(QStringLiteral("_TreeView"));
    treeView_->setHeaderHidden(true);
    ll->addWidget(treeView_, 1);
    auto* lrow = new QHBoxLayout;
    allDepartments_ = new QCheckBox(QStringLiteral("组织架构"), left);
    allDepartments_->setObjectName(QStringLiteral("chkItemCheck"));
    allDepartments_->setChecked(true);
    auto* filter = new QPushButton(QStringLiteral("筛选"), left);
    filter->setObjectName(QStringLiteral("_Filter"));
    lrow->addWidget(allDepartments_);
    lrow->addStretch(1);
    lrow->addWidget(filter);
    ll->addLayout(lrow);

    auto* right = new QWidget(split);
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    auto* srow = new QHBoxLayout;
    fields_ = new QComboBox(right);
    fields_->setObjectName(QStringLiteral("_fields"));
    // The item data carries the field name that fillList() puts into the filter. The last table
    // entry has an empty field, so it gets a list column but no search choice.
    for (int c : std::as_const(columns_))
        if (*kColumns[c].field)
            fields_->addItem(QString::fromUtf8(kColumns[c].caption), QLatin1String(kColumns[c].field));
    keyword_ = new QLineEdit(right);
    keyword_->setObjectName(QStringLiteral("_Keyword"));
    keyword_->setMaxLength(800);
    auto* go = new QPushButton(QStringLiteral("搜索"), right);
    go->setObjectName(QStringLiteral("_search"));
    check_ = new QCheckBox(QStringLiteral("全部勾选"), right);
    check_->setObjectName(QStringLiteral("_check"));
    auto* prev = new QPushButton(QStringLiteral("上一页"), right);
    prev->setObjectName(QStringLiteral("RzToolButton5"));
    auto* next = new QPushButton(QStringLiteral("下一页"), right);
    next->setObjectName(QStringLiteral("RzToolButton2"));
    srow->addWidget(fields_);
    srow->addWidget(keyword_, 1);
    srow->addWidget(go);
    srow->addWidget(check_);
    srow->addWidget(prev);
    srow->addWidget(next);
    rl->addLayout(srow);
    list_ = new QTreeWidget(right);
    list_->setObjectName(QStringLiteral("_ListView"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QStringList headers;
    for (int c : std::as_const(columns_))
        headers << QString::fromUtf8(kColumns[c].caption);
    list_->setHeaderLabels(headers);
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* details = new QAction(QStringLiteral("详细信息(&R)"), list_);
    details->setObjectName(QStringLiteral("MenuItem1"));
    auto* refreshPop = new QAction(QStringLiteral("刷新数据(&F)"), list_);
    list_->addActions({details, refreshPop});
    rl->addWidget(list_, 1);
    debug_ = new QPlainTextEdit(right);
    debug_->setObjectName(QStringLiteral("_debug"));
    debug_->setReadOnly(true);
    debug_->setMaximumHeight(90);
    debug_->hide();
    rl->addWidget(debug_);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setSizes({240, 760});
    lay->addWidget(split, 1);

    auto* bottom = new QHBoxLayout;
    status_ = new QLabel(QStringLiteral(" 共 0 页 第 0 页 [记录数:0]"), this);
    status_->setObjectName(QStringLiteral("_StatusBar"));
    progress_ = new QLabel(this);
    progress_->setObjectName(QStringLiteral("_ProcessPanel"));
    progress_->setStyleSheet(QStringLiteral("QLabel { background: #fff8dc; border: 1px solid #c0a060; padding: 4px; }"));
    progress_->hide();
    bottom->addWidget(status_, 1);
    bottom->addWidget(progress_);
    lay->addLayout(bottom);

    // menus
    QAction* mExec = file->addAction(QStringLiteral("执行同步(&E)"));
    QAction* mRefresh = file->addAction(QStringLiteral("刷新数据(&R)"));
    QAction* mClose = file->addAction(QStringLiteral("退出(&X)"));
    QMenu* paging = view->addMenu(QStringLiteral("分页显示"));
    auto* sizes = new QActionGroup(this);
    // The choice without paging is simply a page of 100000 rows. The entry ticked at the start has
    // to agree with the initial value of pageSize_, which is 100. Ticking it here starts no
    // search, because setChecked() does not emit triggered.
    for (const auto& [text, size] : std::initializer_list<std::pair<const char*, int>>{
             {"无", 100000}, {"页行数:100", 100}, {"页行数:200", 200}, {"页行数:500", 500}, {"页行数:1000", 1000}, {"页行数:5000", 5000}}) {
        QAction* a = paging->addAction(QString::fromUtf8(text));
        a->setObjectName(QStringLiteral("N%1").arg(size));
        a->setCheckable(true);
        a->setChecked(size == 100);
        sizes->addAction(a);
        // A new page size moves the page boundaries, so search() starts again at page 1 instead of
        // keeping the old page number.
        connect(a, &QAction::triggered, this, [this, size = size] {
            pageSize_ = size;
            search();
        });
    }
    showIds_ = view->addAction(QStringLiteral("组织架构显示ID"));
    showIds_->setObjectName(QStringLiteral("ID1"));
    showIds_->setCheckable(true);

    connect(execute, &QToolButton::clicked, this, &TfrmWXContacts::execute);
    connect(mExec, &QAction::triggered, this, &TfrmWXContacts::execute);
    connect(refresh, &QToolButton::clicked, this, [this] {
        if (!busy())
            fillList();
    });
    // This refresh keeps page_ and the tree's check marks; the entry for all data goes through
    // refreshAll(), which rebuilds the tree with everything ticked and returns to page 1.
    connect(refreshList, &QAction::triggered, this, [this] {
        if (!busy())
            fillList();
    });
    connect(mRefresh, &QAction::triggered, this, [this] {
        if (!busy())
            fillList();
    });
    connect(refreshEverything, &QAction::triggered, this, [this] {
        if (!busy() && prompter_.ask(QStringLiteral("是否要刷新所有数据?")))
            refreshAll();
    });
    auto closeIfIdle = [this] {
        if (!busy())
            QDialog::close();
    };
    connect(closeButton, &QToolButton::clicked, this, closeIfIdle);
    connect(mClose, &QAction::triggered, this, closeIfIdle);
    // The ids are part of the item texts, so the tree has to be built again, which also ticks
    // every department.
    connect(showIds_, &QAction::toggled, this, [this] {
        if (!busy())
            refreshAll();
    });
    connect(go, &QPushButton::clicked, this, &TfrmWXContacts::search);
    connect(filter, &QPushButton::clicked, this, &TfrmWXContacts::search);
    connect(refreshPop, &QAction::triggered, this, &TfrmWXContacts::search);
    connect(keyword_, &QLineEdit::returnPressed, this, &TfrmWXContacts::search);
    connect(fields_, &QComboBox::currentIndexChanged, this, [this] {
        keyword_->setFocus();
        keyword_->selectAll();
    });
    connect(prev, &QPushButton::clicked, this, [this] {
        if (busy() || page_ <= 1)
            return;
        --page_;
        fillList();
    });
    // current_.pages comes from the last successful query. On page 3 of 3 nothing happens, and
    // with 0 pages the test 1 >= 0 stops it as well.
    connect(next, &QPushButton::clicked, this, [this] {
        if (busy() || page_ >= current_.pages)
            return;
        ++page_;
        fillList();
    });
    connect(check_, &QCheckBox::clicked, this, [this](bool on) {
        for (int i = 0; i < list_->topLevelItemCount(); ++i)
            list_->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    });
    // Changes check marks only. The member list follows at the next query, for instance through
    // the filter button.
    connect(allDepartments_, &QCheckBox::clicked, this, [this](bool on) {
        for (QTreeWidgetItemIterator it(treeView_); *it; ++it)
            (*it)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    });
    connect(details, &QAction::triggered, this, &TfrmWXContacts::showDetails);
    auto* debugKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+I")), this);
    connect(debugKey, &QShortcut::activated, this, [this] { debug_->setVisible(!debug_->isVisible()); });

    // A progress text handled after the run has ended must not bring the panel back: nothing would
    // hide it again, and busy() would stay true.
    connect(run_, &DirectorySyncRun::progress, this, AfterPrompts(this, [this](const QString& text) {
        if (run_->running())
            showProgress(text);
    }));
    connect(run_, &DirectorySyncRun::tokenRenewed, this, [this](const QString& token) {
        // execute() takes its token from here, so the next run starts with the renewed one.
        WeCom().AccessToken = token;
        // the server run keeps the token in the server's parameter itself
        if (source_->store() == DirectoryStore::Local)
            LocalParameterStore().set(ParaNo::AccessToken, token);
    });
    connect(run_, &DirectorySyncRun::finished, this, AfterPrompts(this, [this](const DirectorySyncResult& r) {
        // Hidden on success and failure alike, and before any prompt, because busy() counts a
        // visible panel as work in progress.
        progress_->hide();
        if (!r.ok) {
            prompter_.warn(r.error);
            return;
        }
        prompter_.inform(SyncDoneText());
        refreshAll();
    }));
}

TfrmWXContacts::~TfrmWXContacts() = default;

// Both tests are needed. The panel is already visible between showProgress() and the start of the
// run, while isVisible() is false for a panel inside a hidden window even though the run goes on.
bool TfrmWXContacts::busy() const
{
    return progress_->isVisible() || run_->running();
}

// Line breaks become spaces so that the text stays on one line in the bottom row. Showing the
// panel also makes busy() true while the window is visible.
void TfrmWXContacts::showProgress(const QString& text)
{
    progress_->setText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
    progress_->show();
}

// Each opening starts with an empty keyword and the first search field. open() returns at once, so
// the data is loaded with the window already on screen and an error prompt appears over it.
void TfrmWXContacts::showDirectory()
{
    keyword_->clear();
    fields_->setCurrentIndex(0);
    open();
    refreshAll();
}

void TfrmWXContacts::refreshAll()
{
    page_ = 1;
    fillTree();
    fillList();
}

void TfrmWXContacts::search()
{
    if (busy())
        return;
    page_ = 1;
    fillList();
}

// Builds the tree in two passes: all items first, then the links between them, so a department may
// be listed before its parent. Check marks are not carried over, as each new item starts ticked.
// If loading fails, the widget stays empty.
void TfrmWXContacts::fillTree()
{
    treeView_->clear();
    try {
        tree_ = source_->loadTree(WeCom().CorpId.trimmed());
    } catch (const Error& e) {
        prompter_.error(e.text());
        return;
    }
    QList<QTreeWidgetItem*> items;
    for (const DirectoryDepartment& d : std::as_const(tree_.departments)) {
        auto* item = new QTreeWidgetItem({showIds_->isChecked() ? QStringLiteral("[%1]").arg(d.id) + d.name : d.name});
        item->setData(0, IdRole, d.id);
        item->setCheckState(0, Qt::Checked);
        items << item;
    }
    for (int i = 0; i < items.size(); ++i) {
        // parent runs parallel to departments and holds an index into the same list, negative for
        // a root. With parents -1, 0, 0 the first item goes to the top level and the other two
        // beneath it. Attaching an item hands its ownership to the tree.
        const int p = tree_.parent.at(i);
        if (p >= 0)
            items.at(p)->addChild(items.at(i));
        else
            treeView_->addTopLevelItem(items.at(i));
    }
    treeView_->expandAll();
}

// Queries page_ with the current filter and rebuilds the list. It does not test busy() itself;
// callers that react to the user do so first. Departments are counted one by one, as ticking a
// parent does not tick its children.
void TfrmWXContacts::fillList()
{
    DirectoryFilter f;
    f.corpId = WeCom().CorpId.trimmed();
    f.field = fields_->currentData().toString();
    f.keyword = keyword_->text();
    int checked = 0;
    int nodes = 0;
    for (QTreeWidgetItemIterator it(treeView_); *it; ++it) {
        ++nodes;
        if ((*it)->checkState(0) == Qt::Checked) {
            ++checked;
            f.departments << (*it)->data(0, IdRole).toLongLong();
        }
    }
    // A tree with nothing ticked is refused before the old list is touched. An empty tree passes:
    // both counts are 0, so the filter below covers all departments.
    if (nodes > 0 && checked == 0) {
        prompter_.warn(QStringLiteral("请勾选组织架构."));
        treeView_->setFocus();
        return;
    }
    f.allDepartments = checked == nodes;
    // Cleared before the query, so a failed query leaves no rows behind that belong to another
    // filter.
    list_->clear();
    try {
        current_ = source_->queryPage(tree_, f, page_, pageSize_);
    } catch (const Error& e) {
        prompter_.error(e.text());
        return;
    }
    // The source has the last word on the page number, so the paging buttons continue from the
    // page really shown.
    page_ = current_.page;
    debug_->appendPlainText(QStringLiteral("%1 %2 \"%3\"").arg(f.allDepartments ? QStringLiteral("ALL") : QStringLiteral("部门%1个").arg(checked), f.field, f.keyword));
    QList<QTreeWidgetItem*> items;
    for (const DirectoryRow& r : std::as_const(current_.rows)) {
        const DirectoryMember& m = r.member;
        QStringList paths;
        // The stored value is a bracketed id list. "[2,7]" becomes "2,7", then the ids 2 and 7,
        // and the cell shows their two tree paths joined by "; ". An empty value gives an empty
        // cell.
        QString t = m.department;
        t.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        for (const QString& id : t.split(QLatin1Char(','), Qt::SkipEmptyParts))
            paths << tree_.path(id.trimmed().toLongLong());
        // Must stay in the order of kColumns, since columns_ picks from it by table index. The
        // last two texts are both derived from the member's status.
        const QStringList all{m.name,     DirectoryGenderText(m.gender), m.userid,  m.alias,
                              m.position, m.mobile, m.email, m.weixinid, paths.join(QStringLiteral("; ")),
                              DirectoryStatusText(m.status), DirectoryFollowText(m.status)};
        QStringList shown;
        for (int c : std::as_const(columns_))
            shown << all.at(c);
        auto* item = new QTreeWidgetItem(shown);
        item->setCheckState(0, Qt::Unchecked);
        item->setData(0, IdRole, r.uniqid);
        items << item;
    }
    list_->addTopLevelItems(items);
    status_->setText(DirectoryStatusLine(current_));
}

void TfrmWXContacts::execute()
{
    if (busy())
        return;
    if (!prompter_.ask(QStringLiteral("是否要执行同步?")))
        return;
    // The settings are copied into the request when the run starts, so later changes to them do
    // not alter this request. The store comes from the source, which makes the run write where
    // this window reads.
    DirectorySyncRequest request;
    request.apiBase = WeCom().ApiBaseUrl;
    request.corpId = WeCom().CorpId.trimmed();
    request.secret = WeCom().CorpSecret.trimmed();
    request.token = WeCom().AccessToken.trimmed();
    request.followUsers = WeCom().CustomerContactOn;
    request.store = source_->store();
    // Shown before start(), so that a run ending at once still finds the panel up and hides it.
    showProgress(QStringLiteral("执行同步中..."));
    run_->start(request);
}

// Works on the current row, not on the ticked ones. Captions and values come from the visible
// columns, so a directory without aliases has no alias line here.
void TfrmWXContacts::showDetails()
{
    QTreeWidgetItem* item = list_->currentItem();
    if (!item)
        return;
    QStringList lines;
    for (int c = 0; c < list_->columnCount(); ++c)
        lines << QLatin1Char('[') + PadCaption(list_->headerItem()->text(c), 7) + QStringLiteral("]:") + item->text(c);
    Prompt p;
    p.kind = PromptKind::Information;
    p.caption = item->text(0) + QStringLiteral(" - 详细信息");
    p.text = lines.join(QStringLiteral("\r\n"));
    prompter_.show(p);
}

TfrmWXContacts* NewWXContactsLocal(Prompter& prompter, QWidget* parent)
{
    // The source receives a function that returns the local database, not the database itself, so
    // the lookup happens when the source calls it.
    auto* w = new TfrmWXContacts(prompter, std::make_unique<LocalDirectorySource>([] { return LocalDb(); }), parent);
    w->setObjectName(QStringLiteral("TfrmWXContactsLocal"));
    w->setWindowTitle(QStringLiteral("企业微信通讯录"));
    return w;
}

TfrmWXContacts* NewWXContactsServer(Prompter& prompter, const QString& caption, QWidget* parent)
{
    auto* w = new TfrmWXContacts(prompter, std::make_unique<ServerDirectorySource>(), parent);
    w->setObjectName(QStringLiteral("TfrmWXContacts"));
    w->setWindowTitle((caption.isEmpty() ? QStringLiteral("微信企业号-通讯录") : caption) + QStringLiteral("(服务器)"));
    return w;
}

void InstallWXContactsLocal(TfrmMain& main, Prompter& prompter)
{
    // The window is built right away and reused at each click. The action keeps a plain pointer,
    // which relies on the window living as long as its parent, the main window.
    auto* w = NewWXContactsLocal(prompter, &main);
    main.setToolAction(TfrmMain::Tool::WeComDirectory, [w] { w->showDirectory(); });
}

} // namespace tulvex::ui
