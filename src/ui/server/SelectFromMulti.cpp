/*
 * Lets the user gather entries from a tree or list on the left into a flat list on the right and
 * sends the result to the server as (report, member) pairs. The base dialog does the moving,
 * searching and saving; each of the two pickers adds a pick() that loads the left side on a worker
 * and a grants() that turns the right side into pairs. The key stored under KeyRole links these
 * steps. A round runs from pick() through the moves to accept(), which builds its SQL from
 * grants().
 */
#include "ui/server/SelectFromMulti.h"

#include "contacts/Members.h"
#include "server/Reports.h"
#include "server/remote/Remote.h"
#include "ui/app/Look.h"
#include "ui/server/Browser.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {
// The key sits in column 0 under this role: a user ID for members, the report ID as text for
// reports. It is compared as a string, and an entry without one cannot be chosen.
constexpr int KeyRole = Qt::UserRole;

QPushButton* button(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}
} // namespace

// Makes one item per node and hangs it below its parent's item. The items list is indexed by node
// number, not by visiting order, so n.parent leads straight to the parent's item.
void FillMemberTree(QTreeWidget* tree, const MemberTree& members)
{
    tree->clear();
    QList<QTreeWidgetItem*> items(members.size(), nullptr);
    for (int i : members.absoluteOrder()) {
        const MemberTree::Node& n = members.node(i);
        auto* item = new QTreeWidgetItem({n.data.IsDepartment ? n.data.Caption : n.data.Name});
        // Departments get no key, which is why pickable() passes over them while still looking at
        // their selection.
        if (!n.data.IsDepartment)
            item->setData(0, KeyRole, n.data.UserId);
        item->setIcon(0, TreeIcon(n.data.IsDepartment ? 1 : MemberImage(n.data)));
        items[i] = item;
        // Nesting needs the parent to be visited first: node 5 with parent 2 goes under items[2]
        // if that is already filled and otherwise lands at the top level, as a node with a
        // negative parent does.
        if (n.parent >= 0 && items[n.parent])
            items[n.parent]->addChild(item);
        else
            tree->addTopLevelItem(item);
    }
    tree->expandAll();
}

// Builds the layout shared by both pickers. Their own constructors add titles and columns, and the
// lists stay empty until pick().
TSelectFromMultiBase::TSelectFromMultiBase(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setWindowModality(Qt::WindowModal);
    resize(640, 480);
    auto* top = new QVBoxLayout(this);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("_Search"));
    search_->setPlaceholderText(QStringLiteral("输入关键字,查找定位."));
    auto* find = button(this, "_Find", QStringLiteral("查找"));
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(find);
    top->addLayout(searchRow);
    auto* lists = new QHBoxLayout;
    available_ = new QTreeWidget(this);
    available_->setObjectName(QStringLiteral("_ListLeft"));
    available_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    chosen_ = new QTreeWidget(this);
    chosen_->setObjectName(QStringLiteral("_ListRight"));
    chosen_->setRootIsDecorated(false);
    chosen_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* moves = new QVBoxLayout;
    moves->addStretch();
    auto* add = button(this, "_AddOne", QStringLiteral(">"));
    auto* addAll = button(this, "_AddAll", QStringLiteral(">>"));
    auto* remove = button(this, "_RemoveOne", QStringLiteral("<"));
    auto* removeAll = button(this, "_RemoveAll", QStringLiteral("<<"));
    for (QPushButton* b : {add, addAll, remove, removeAll}) {
        b->setFixedWidth(44);
        moves->addWidget(b);
    }
    moves->addStretch();
    lists->addWidget(available_, 1);
    lists->addLayout(moves);
    lists->addWidget(chosen_, 1);
    top->addLayout(lists, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    ok_ = button(this, "_OK", QStringLiteral("确定(&O)"));
    auto* cancel = button(this, "_Cancel", QStringLiteral("取消(&C)"));
    bottom->addWidget(ok_);
    bottom->addWidget(cancel);
    top->addLayout(bottom);
    connect(add, &QPushButton::clicked, this, &TSelectFromMultiBase::addSelected);
    connect(addAll, &QPushButton::clicked, this, &TSelectFromMultiBase::addAll);
    connect(remove, &QPushButton::clicked, this, &TSelectFromMultiBase::removeSelected);
    connect(removeAll, &QPushButton::clicked, this, &TSelectFromMultiBase::removeAll);
    // A double click acts on the whole selection, just as the > and < buttons do, so on a
    // department it brings in the members below it.
    connect(available_, &QTreeWidget::itemDoubleClicked, this, &TSelectFromMultiBase::addSelected);
    connect(chosen_, &QTreeWidget::itemDoubleClicked, this, &TSelectFromMultiBase::removeSelected);
    connect(find, &QPushButton::clicked, this, &TSelectFromMultiBase::findNext);
    connect(search_, &QLineEdit::returnPressed, this, &TSelectFromMultiBase::findNext);
    connect(ok_, &QPushButton::clicked, this, &TSelectFromMultiBase::accept);
    connect(cancel, &QPushButton::clicked, this, &TSelectFromMultiBase::reject);
}

void TSelectFromMultiBase::clearLists()
{
    available_->clear();
    chosen_->clear();
    search_->clear();
    // The index counts rows of the list just emptied, so it would point at an unrelated entry
    // after the next load.
    lastFound_ = -1;
}

// Visits each item of the left tree once, so a member is returned once even if both it and its
// department are selected.
QList<QTreeWidgetItem*> TSelectFromMultiBase::pickable(bool selectedOnly) const
{
    // entries with a key; a selected department stands for the members under it
    QList<QTreeWidgetItem*> out;
    for (QTreeWidgetItemIterator it(available_); *it; ++it) {
        if ((*it)->data(0, KeyRole).toString().isEmpty())
            continue;
        bool take = !selectedOnly;
        // Climbs from the entry towards the root until a selected item turns up. If just the
        // department two levels above is selected, the entry and its direct parent fail the test
        // and the third step takes it. With selectedOnly false, take starts as true and no climb
        // is made.
        for (QTreeWidgetItem* p = *it; p && !take; p = p->parent())
            take = p->isSelected();
        if (take)
            out.append(*it);
    }
    return out;
}

// Scanning the top level is enough because choose() strips the children of what it adds.
bool TSelectFromMultiBase::isChosen(const QString& key) const
{
    for (int i = 0; i < chosen_->topLevelItemCount(); ++i)
        if (chosen_->topLevelItem(i)->data(0, KeyRole).toString() == key)
            return true;
    return false;
}

// Copies entries to the right and leaves the originals on the left, so removing a choice later
// needs no step to put it back.
void TSelectFromMultiBase::choose(bool selectedOnly)
{
    for (QTreeWidgetItem* item : pickable(selectedOnly)) {
        // Tested against the list as it grows, so a user ID found under two departments is added
        // once even within a single run.
        if (isChosen(item->data(0, KeyRole).toString()))
            continue;
        // clone() copies the subtree as well, and takeChildren() merely detaches it, so the copied
        // children have to be deleted here. The clone keeps the key that isChosen() and grants()
        // read.
        auto* c = item->clone();
        qDeleteAll(c->takeChildren());
        chosen_->addTopLevelItem(c);
    }
}

void TSelectFromMultiBase::addSelected()
{
    choose(true);
}

void TSelectFromMultiBase::addAll()
{
    choose(false);
}

void TSelectFromMultiBase::removeSelected()
{
    // Deleting a QTreeWidgetItem also takes it out of its widget. selectedItems() returns a
    // separate list, so the deletions don't disturb the walk over it.
    qDeleteAll(chosen_->selectedItems());
}

void TSelectFromMultiBase::removeAll()
{
    chosen_->clear();
}

// Flattens the left tree into two parallel lists, so the index from FindNext() picks the item
// directly. Departments take part too; a hit on one followed by > adds its members. The lists are
// rebuilt for each search, and lastFound_ carries the position from one search to the next.
void TSelectFromMultiBase::findNext()
{
    QList<QTreeWidgetItem*> entries;
    QStringList texts;
    for (QTreeWidgetItemIterator it(available_); *it; ++it) {
        entries.append(*it);
        QStringList columns;
        for (int c = 0; c < (*it)->columnCount(); ++c)
            columns.append((*it)->text(c));
        // The columns form one text: a report row with 3, Sales, 41 and Orders is searched as "3
        // Sales 41 Orders".
        texts.append(columns.join(QLatin1Char(' ')));
    }
    lastFound_ = FindNext(texts, search_->text().trimmed(), lastFound_);
    if (lastFound_ < 0)
        return;
    // Dropping the old selection leaves the hit as the one selected entry, so a following > does
    // not add earlier ones too.
    available_->clearSelection();
    available_->setCurrentItem(entries[lastFound_]);
    entries[lastFound_]->setSelected(true);
    available_->scrollToItem(entries[lastFound_]);
}

// With something to send, the dialog closes from the success callback, so accepted() waits for
// RemoteExecConfirmed(). On failure it stays open with the chosen list intact, and OK can be
// pressed again.
void TSelectFromMultiBase::accept()
{
    // Turns away a second call while a batch is under way, also one that does not come from the
    // disabled OK button.
    if (saving_)
        return;
    const QString sql = GrantSql(grants());
    if (sql.isEmpty()) {
        QDialog::accept();
        return;
    }
    saving_ = true;
    ok_->setEnabled(false);
    // The SQL, host and port are copied before the work starts, so the worker reads neither the
    // widgets nor the current server settings.
    RunOffThread(
        this, [sql, host = CurrentServerHost(), port = CurrentServerPort()] { RemoteExecConfirmed(sql, host, port); },
        [this] {
            saving_ = false;
            ok_->setEnabled(true);
            QDialog::accept();
        },
        [this](const QString& failure) {
            saving_ = false;
            ok_->setEnabled(true);
            prompter_.error(failure);
        });
}

// Cancel, Escape and the window's close button all come through here, so none of them hides the
// dialog while a save is pending.
void TSelectFromMultiBase::reject()
{
    if (!saving_)
        QDialog::reject();
}

// ---------------------------------------------------------------- members

TfrmSelectFromMulti::TfrmSelectFromMulti(Prompter& prompter, QWidget* parent) : TSelectFromMultiBase(prompter, parent)
{
    setObjectName(QStringLiteral("TfrmSelectFromMulti"));
    setWindowTitle(QStringLiteral("添加成员"));
    available()->setHeaderLabels({QStringLiteral("成员")});
    chosen()->setHeaderLabels({QStringLiteral("已选成员")});
}

// Shows the dialog at once and fills the left side when the answer comes. The report ID is kept
// for grants(), since the entries carry user IDs alone.
void TfrmSelectFromMulti::pick(qint64 reportId, const QString& corpId)
{
    reportId_ = reportId;
    clearLists();
    // Numbers the request so that a late answer is dropped: if a second pick() raises load_ to 2
    // while the first is still loading, the first answer arrives with 1 and is ignored.
    const quint64 load = ++load_;
    // The outer pointer is a slot shared by both lambdas: the worker stores its result there and
    // the callback reads it. If the inner one is still null, the list stays empty and loaded() is
    // not emitted.
    auto tree = std::make_shared<std::shared_ptr<MemberTree>>();
    RunOffThread(
        this, [tree, corpId] { *tree = LoadMembersServer(corpId, 0); },
        [this, tree, load] {
            if (load != load_ || !*tree)
                return;
            FillMemberTree(available(), **tree);
            emit loaded();
        },
        [this](const QString& failure) { prompter_.error(failure); });
    open();
}

// One report paired with many members: report 12 with a and b chosen gives (12, a) and (12, b).
QList<QPair<qint64, QString>> TfrmSelectFromMulti::grants() const
{
    QList<QPair<qint64, QString>> pairs;
    for (int i = 0; i < chosen()->topLevelItemCount(); ++i)
        pairs.append({reportId_, chosen()->topLevelItem(i)->data(0, KeyRole).toString()});
    return pairs;
}

// ---------------------------------------------------------------- reports

TfrmSelectFromMulti2::TfrmSelectFromMulti2(Prompter& prompter, QWidget* parent) : TSelectFromMultiBase(prompter, parent)
{
    setObjectName(QStringLiteral("TfrmSelectFromMulti2"));
    setWindowTitle(QStringLiteral("添加报表"));
    const QStringList captions = {QStringLiteral("分组"), QStringLiteral("分类"), QStringLiteral("报表ID"),
                                  QStringLiteral("报表名称")};
    // Both sides need the same columns because a chosen entry is a clone of the left row with all
    // its texts.
    for (QTreeWidget* t : {available(), chosen()}) {
        t->setColumnCount(4);
        t->setHeaderLabels(captions);
        t->setRootIsDecorated(false);
    }
}

void TfrmSelectFromMulti2::pick(const QString& userId, const QString& corpId, const QString& agentId)
{
    userId_ = userId;
    clearLists();
    const quint64 load = ++load_;
    auto rows = std::make_shared<Dataset>();
    const QString sql = UnauthorisedReportsSql(corpId, agentId, userId);
    RunOffThread(
        this, [rows, sql, host = CurrentServerHost(), port = CurrentServerPort()] { *rows = RemoteQuery(sql, host, port); },
        [this, rows, load] {
            if (load != load_)
                return;
            Dataset d = *rows;
            for (d.first(); !d.eof(); d.next()) {
                auto* item = new QTreeWidgetItem({d.asText(QStringLiteral("GroupId")), d.asText(QStringLiteral("FCategory")),
                                                  d.asText(QStringLiteral("ReportId")),
                                                  d.asText(QStringLiteral("ReportName"))});
                // The ID is stored again as the key because moving, duplicate checks and grants()
                // read KeyRole, not the visible column.
                item->setData(0, KeyRole, d.asText(QStringLiteral("ReportId")));
                available()->addTopLevelItem(item);
            }
            emit loaded();
        },
        [this](const QString& failure) { prompter_.error(failure); });
    open();
}

// The reverse of the member picker: the member is fixed and the reports vary, so reports 12 and 15
// for member a give (12, a) and (15, a). The text key is turned back into a number here.
QList<QPair<qint64, QString>> TfrmSelectFromMulti2::grants() const
{
    QList<QPair<qint64, QString>> pairs;
    for (int i = 0; i < chosen()->topLevelItemCount(); ++i)
        pairs.append({chosen()->topLevelItem(i)->data(0, KeyRole).toLongLong(), userId_});
    return pairs;
}

} // namespace tulvex::ui
