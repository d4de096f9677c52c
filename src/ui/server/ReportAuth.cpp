/*
 * Edits which members may see which business reports, from two sides: the members of a report, and
 * the reports of a member. The chosen app drives both pages, since changing it reloads the reports
 * and the member tree. Queries run off the window's thread and come back through fill, which
 * replaces one list and may start the loads that depend on it. Each kind of load has a counter in
 * loads_, so only the latest request may show its answer. Adding goes through picker dialogs and
 * deleting through removeAuth, and both end by reloading the list concerned.
 */
#include "ui/server/ReportAuth.h"

#include "contacts/Members.h"
#include "server/Reports.h"
#include "server/remote/Remote.h"
#include "ui/server/Browser.h"
#include "ui/server/SelectFromMulti.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <array>
#include <memory>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {
// These values index loads_, select the branch in fill and are sent with listShown. Tree has no
// branch in fill because loadMemberTree delivers it itself.
enum Which { Apps, Reports, ReportMembers, Tree, MemberReports };
// The first four follow the column order of the report queries, which fill reads by position. RKey
// must stay last, because removeAuth takes its key from the last column.
enum ReportCol { RGroup, RCategory, RId, RName, RKey };
// The tree nodes keep the member ID under this role. An empty value marks a node that can't be
// chosen as a member.
constexpr int KeyRole = Qt::UserRole;

// Columns from hiddenFrom on are hidden but can still be read: five captions with hiddenFrom 4
// hide only "uniqid".
QTreeWidget* listOf(QWidget* parent, const char* name, const QStringList& captions, int hiddenFrom)
{
    auto* l = new QTreeWidget(parent);
    l->setObjectName(QLatin1String(name));
    l->setRootIsDecorated(false);
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    l->setSelectionBehavior(QAbstractItemView::SelectRows);
    l->setColumnCount(static_cast<int>(captions.size()));
    l->setHeaderLabels(captions);
    for (int c = hiddenFrom; c < captions.size(); ++c)
        l->setColumnHidden(c, true);
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// A page's three buttons (add, delete, refresh) in a row under its list.
std::array<QPushButton*, 3> buttonRow(QWidget* parent, QVBoxLayout* into,
                                      std::initializer_list<std::pair<const char*, QString>> buttons)
{
    auto* row = new QHBoxLayout;
    // The buttons come back in the order given, and callers unpack them by position. The index
    // isn't checked, so a caller may pass three at most.
    std::array<QPushButton*, 3> out{};
    std::size_t i = 0;
    for (const auto& [name, text] : buttons) {
        out[i] = button(parent, name, text);
        row->addWidget(out[i++]);
    }
    row->addStretch();
    into->addLayout(row);
    return out;
}

// The keyword box and "查找" of a page.
QLineEdit* findBar(QWidget* page, QVBoxLayout* into, const char* name, QPushButton** find)
{
    auto* row = new QHBoxLayout;
    auto* keyword = new QLineEdit(page);
    keyword->setObjectName(QLatin1String(name));
    keyword->setPlaceholderText(QStringLiteral("输入关键字,查找定位."));
    *find = new QPushButton(QStringLiteral("查找"), page);
    (*find)->setObjectName(QLatin1String(name) + QStringLiteral("Find"));
    row->addWidget(keyword, 1);
    row->addWidget(*find);
    into->addLayout(row);
    return keyword;
}

// Returns the keys from top to bottom. Looking at top-level items is enough, as these lists are
// flat.
QList<qint64> selectedKeys(QTreeWidget* list, int column)
{
    QList<qint64> keys;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected())
            keys.append(list->topLevelItem(i)->text(column).toLongLong());
    return keys;
}
} // namespace

TfrmReportAuth::TfrmReportAuth(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmReportAuth"));
    setWindowTitle(QStringLiteral("业务报表授权"));
    setWindowModality(Qt::WindowModal);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(1180, 720);
    auto* top = new QVBoxLayout(this);
    auto* appRow = new QHBoxLayout;
    appRow->addWidget(new QLabel(QStringLiteral("应用:"), this));
    apps_ = new QComboBox(this);
    apps_->setObjectName(QStringLiteral("_ComboApp"));
    apps_->setMinimumWidth(360);
    appRow->addWidget(apps_);
    appRow->addStretch();
    top->addLayout(appRow);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("_PageControl"));
    top->addWidget(pages_, 1);

    // reports and their members
    auto* p1 = new QWidget(pages_);
    auto* l1 = new QVBoxLayout(p1);
    QPushButton* find1 = nullptr;
    reportKeyword_ = findBar(p1, l1, "_KeywordReport", &find1);
    auto* s1 = new QSplitter(Qt::Horizontal, p1);
    const QStringList reportCaptions = {QStringLiteral("分组"), QStringLiteral("分类"), QStringLiteral("报表ID"),
                                        QStringLiteral("报表名称"), QStringLiteral("uniqid")};
    reports_ = listOf(s1, "_ListReport", reportCaptions, RKey);
    // The right-hand list belongs to one report, so this list departs from the extended selection
    // that listOf sets.
    reports_->setSelectionMode(QAbstractItemView::SingleSelection);
    reports_->setColumnWidth(RName, 200);
    auto* right1 = new QWidget(s1);
    auto* r1 = new QVBoxLayout(right1);
    r1->setContentsMargins(0, 0, 0, 0);
    reportTitle_ = new QLabel(right1);
    reportTitle_->setObjectName(QStringLiteral("_LabelReport"));
    r1->addWidget(reportTitle_);
    members_ = listOf(right1, "_ListMember", {QStringLiteral("成员ID"), QStringLiteral("成员名称"), QStringLiteral("uniqid")}, 2);
    r1->addWidget(members_, 1);
    const auto [addMember, deleteMember, refresh1] =
        buttonRow(right1, r1, {{"_AddMember", QStringLiteral("添加成员")}, {"_DeleteMember", QStringLiteral("删除成员")},
                               {"_RefreshMember", QStringLiteral("刷新")}});
    s1->addWidget(reports_);
    s1->addWidget(right1);
    s1->setSizes({600, 540});
    l1->addWidget(s1, 1);
    pages_->addTab(p1, QStringLiteral("报表-成员"));

    // members and their reports
    auto* p2 = new QWidget(pages_);
    auto* l2 = new QVBoxLayout(p2);
    QPushButton* find2 = nullptr;
    memberKeyword_ = findBar(p2, l2, "_KeywordMember", &find2);
    auto* s2 = new QSplitter(Qt::Horizontal, p2);
    memberTree_ = new QTreeWidget(s2);
    memberTree_->setObjectName(QStringLiteral("_TreeMember"));
    memberTree_->setHeaderHidden(true);
    auto* right2 = new QWidget(s2);
    auto* r2 = new QVBoxLayout(right2);
    r2->setContentsMargins(0, 0, 0, 0);
    memberReports_ = listOf(right2, "_ListMemberReport", reportCaptions, RKey);
    memberReports_->setColumnWidth(RName, 200);
    r2->addWidget(memberReports_, 1);
    const auto [addReport, deleteReport, refresh2] =
        buttonRow(right2, r2, {{"_AddReport", QStringLiteral("添加报表")}, {"_DeleteReport", QStringLiteral("删除报表")},
                               {"_RefreshReport", QStringLiteral("刷新")}});
    s2->addWidget(memberTree_);
    s2->addWidget(right2);
    s2->setSizes({400, 740});
    l2->addWidget(s2, 1);
    pages_->addTab(p2, QStringLiteral("成员-报表"));

    connect(apps_, &QComboBox::currentIndexChanged, this, [this] {
        loadReports();
        loadMemberTree();
    });
    connect(reports_, &QTreeWidget::itemSelectionChanged, this, &TfrmReportAuth::loadReportMembers);
    connect(addMember, &QPushButton::clicked, this, &TfrmReportAuth::addMembers);
    connect(deleteMember, &QPushButton::clicked, this, &TfrmReportAuth::deleteMembers);
    connect(refresh1, &QPushButton::clicked, this, &TfrmReportAuth::loadReports);
    connect(find1, &QPushButton::clicked, this, &TfrmReportAuth::findReport);
    connect(reportKeyword_, &QLineEdit::returnPressed, this, &TfrmReportAuth::findReport);
    // Only a double click on a node with an ID changes member_. Refreshing, adding and reloading
    // after a deletion all go by member_, not by the node that is current in the tree.
    connect(memberTree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (!item->data(0, KeyRole).toString().isEmpty()) {
            member_ = item->data(0, KeyRole).toString();
            loadMemberReports();
        }
    });
    connect(addReport, &QPushButton::clicked, this, &TfrmReportAuth::addReports);
    connect(deleteReport, &QPushButton::clicked, this, &TfrmReportAuth::deleteReports);
    connect(refresh2, &QPushButton::clicked, this, &TfrmReportAuth::loadMemberReports);
    connect(find2, &QPushButton::clicked, this, &TfrmReportAuth::findMember);
    connect(memberKeyword_, &QLineEdit::returnPressed, this, &TfrmReportAuth::findMember);
}

QString TfrmReportAuth::agentId() const
{
    return apps_->currentData().toString();
}

QString TfrmReportAuth::corpId() const
{
    // The corporation is taken from the text shown in the box, while the agent comes from the
    // item's data. A change to the app captions therefore affects the queries as well.
    return CorpOfAppText(apps_->currentText());
}

void TfrmReportAuth::showAuth(const QString& caption)
{
    if (!caption.isEmpty())
        setWindowTitle(caption);
    open();
    // appsLoaded_ is set when the answer is filled in, so a failed load is tried again the next
    // time the window is shown.
    if (!appsLoaded_)
        load(AuthAppsSql(), Apps);
}

void TfrmReportAuth::load(const QString& sql, int which)
{
    // Takes a new number for this kind of load. If request 5 is still running when request 6
    // starts, loads_[which] is 6 and the answer to 5 is dropped, whatever order they finish in.
    // Without this a slow old answer could replace a newer list.
    const quint64 id = ++loads_[which];
    auto rows = std::make_shared<Dataset>();
    // Host and port are read here, on the calling thread, so the query keeps its server even if
    // the current one changes. The worker touches no widget; it only writes *rows, which the
    // shared pointer keeps alive for the callbacks.
    RunOffThread(
        this, [rows, sql, host = CurrentServerHost(), port = CurrentServerPort()] { *rows = RemoteQuery(sql, host, port); },
        [this, rows, which, id] {
            if (id == loads_[which])
                fill(which, *rows);
        },
        [this, which, id](const QString& failure) {
            // An outdated request doesn't report its failure either.
            if (id == loads_[which])
                prompter_.error(failure);
        });
}

void TfrmReportAuth::fill(int which, Dataset d)
{
    // Builds a row from the first four columns. The key is filled in only for a member's reports,
    // where removeAuth needs it; rows of the report list leave RKey empty.
    const auto reportRow = [&d](bool withKey) {
        auto* item = new QTreeWidgetItem({d.asText(0), d.asText(1), d.asText(2), d.asText(3)});
        if (withKey)
            item->setText(RKey, d.asText(QStringLiteral("uniqid")));
        return item;
    };
    switch (which) {
    case Apps: {
        appsLoaded_ = true;
        // Clearing, filling and selecting would each fire currentIndexChanged and start loads for
        // passing states. With the signals blocked, the two loads below run once, for the final
        // choice.
        const QSignalBlocker quiet(apps_);
        apps_->clear();
        for (d.first(); !d.eof(); d.next())
            apps_->addItem(d.asText(1), d.asText(0));
        apps_->setCurrentIndex(apps_->count() > 0 ? 0 : -1);
        loadReports();
        loadMemberTree();
        break;
    }
    case Reports: {
        // The ID is copied because clear() deletes the item. It lets a refresh come back to the
        // same report, if it is still listed.
        const QString before = reports_->currentItem() ? reports_->currentItem()->text(RId) : QString();
        // Keeps clear() and the reselection from calling loadReportMembers; the call after the
        // loop does it once.
        const QSignalBlocker quiet(reports_);
        reports_->clear();
        QTreeWidgetItem* keep = nullptr;
        for (d.first(); !d.eof(); d.next()) {
            QTreeWidgetItem* item = reportRow(false);
            reports_->addTopLevelItem(item);
            if (item->text(RId) == before)
                keep = item;
        }
        // The old search position refers to rows that are gone.
        reportFound_ = -1;
        if (keep) {
            reports_->setCurrentItem(keep);
            // loadReportMembers wants the report both current and selected.
            keep->setSelected(true);
        }
        // If the former report wasn't found again, no row is selected and this call empties the
        // member list.
        loadReportMembers();
        break;
    }
    case ReportMembers:
        members_->clear();
        for (d.first(); !d.eof(); d.next())
            members_->addTopLevelItem(
                new QTreeWidgetItem({d.asText(QStringLiteral("userid")), d.asText(QStringLiteral("name")),
                                     d.asText(QStringLiteral("uniqid"))}));
        break;
    case MemberReports:
        memberReports_->clear();
        for (d.first(); !d.eof(); d.next())
            memberReports_->addTopLevelItem(reportRow(true));
        break;
    default:
        break;
    }
    emit listShown(which);
}

void TfrmReportAuth::loadReports()
{
    if (apps_->currentIndex() < 0) {
        reports_->clear();
        members_->clear();
        return;
    }
    load(AppReportsSql(corpId(), agentId()), Reports);
}

void TfrmReportAuth::loadReportMembers()
{
    QTreeWidgetItem* report = reports_->currentItem();
    // A row can be current without being selected, for instance after a click with Ctrl held down,
    // so both are checked.
    if (!report || !report->isSelected()) {
        // Makes a member query still under way outdated. Otherwise its answer would fill the list
        // after the selection has gone.
        ++loads_[ReportMembers];
        members_->clear();
        reportTitle_->clear();
        return;
    }
    // Report 12 named Sales gives "[12]Sales".
    reportTitle_->setText(QLatin1Char('[') + report->text(RId) + QLatin1Char(']') + report->text(RName));
    load(ReportMembersSql(report->text(RId).toLongLong()), ReportMembers);
}

void TfrmReportAuth::addMembers()
{
    QTreeWidgetItem* report = reports_->currentItem();
    if (!report || !report->isSelected()) {
        prompter_.warn(QStringLiteral("请选择报表"));
        return;
    }
    // The picker is made and connected once and then reused, so each accept reloads the members
    // once.
    if (!memberPicker_) {
        memberPicker_ = new TfrmSelectFromMulti(prompter_, this);
        connect(memberPicker_, &QDialog::accepted, this, &TfrmReportAuth::loadReportMembers);
    }
    // The report and the corporation are passed on each call, since both may have changed since
    // the last one.
    memberPicker_->pick(report->text(RId).toLongLong(), corpId());
}

void TfrmReportAuth::removeAuth(QTreeWidget* list, const QString& none, std::function<void()> reload)
{
    // The key is in the last column of both lists: index 2 of the three member columns, index 4 of
    // the five report columns.
    const int keyColumn = list->columnCount() - 1;
    const QList<qint64> keys = selectedKeys(list, keyColumn);
    if (keys.isEmpty()) {
        prompter_.warn(none);
        return;
    }
    if (!prompter_.ask(QStringLiteral("是否要删除选中成员? ")))
        return;
    const QString sql = DeleteAuthSql(keys);
    // The statement is built before the worker starts, so a later change of selection doesn't
    // alter what is deleted. The list is reloaded only after success; a failure leaves its rows as
    // they are.
    RunOffThread(
        this, [sql, host = CurrentServerHost(), port = CurrentServerPort()] { RemoteExecConfirmed(sql, host, port); },
        [this, n = keys.size(), reload = std::move(reload)] {
            prompter_.inform(QStringLiteral("删除完成，请确认. 成功删除 ") + QString::number(n) + QStringLiteral(" 项."));
            reload();
        },
        [this](const QString& failure) { prompter_.error(failure); });
}

void TfrmReportAuth::deleteMembers()
{
    removeAuth(members_, QStringLiteral("请选中要删除的成员."), [this] { loadReportMembers(); });
}

void TfrmReportAuth::loadMemberTree()
{
    // The same numbering as in load, which can't be used here because the result is a tree and not
    // a Dataset. Counting up before the check for an app also drops a tree still being loaded when
    // no app is left.
    const quint64 id = ++loads_[Tree];
    // The chosen member came from the tree being replaced, so the choice and its report list are
    // reset.
    member_.clear();
    memberReports_->clear();
    if (apps_->currentIndex() < 0) {
        memberTree_->clear();
        return;
    }
    // The outer pointer is the slot that the worker writes and the callback reads; the inner one
    // is the loader's result. A null result leaves the shown tree untouched.
    auto tree = std::make_shared<std::shared_ptr<MemberTree>>();
    RunOffThread(
        this, [tree, corp = corpId()] { *tree = LoadMembersServer(corp, 0); },
        [this, tree, id] {
            if (id != loads_[Tree] || !*tree)
                return;
            FillMemberTree(memberTree_, **tree);
            // findMember's position counts nodes of the old tree, so the search starts over.
            memberFound_ = -1;
            emit listShown(Tree);
        },
        [this, id](const QString& failure) {
            if (id == loads_[Tree])
                prompter_.error(failure);
        });
}

void TfrmReportAuth::loadMemberReports()
{
    // Makes "刷新" do nothing until a member has been chosen.
    if (member_.isEmpty())
        return;
    load(MemberReportsSql(member_), MemberReports);
}

void TfrmReportAuth::addReports()
{
    if (member_.isEmpty()) {
        prompter_.warn(QStringLiteral("请选择成员"));
        return;
    }
    if (!reportPicker_) {
        reportPicker_ = new TfrmSelectFromMulti2(prompter_, this);
        connect(reportPicker_, &QDialog::accepted, this, &TfrmReportAuth::loadMemberReports);
    }
    reportPicker_->pick(member_, corpId(), agentId());
}

void TfrmReportAuth::deleteReports()
{
    removeAuth(memberReports_, QStringLiteral("请选中要删除的成员."), [this] { loadMemberReports(); });
}

void TfrmReportAuth::findReport()
{
    QStringList names;
    for (int i = 0; i < reports_->topLevelItemCount(); ++i)
        names.append(reports_->topLevelItem(i)->text(RName));
    // The previous hit is passed in so that a repeated search can move on from it. A negative
    // result is stored too and becomes the start of the next search.
    reportFound_ = FindNext(names, reportKeyword_->text().trimmed(), reportFound_);
    if (reportFound_ < 0)
        return;
    QTreeWidgetItem* item = reports_->topLevelItem(reportFound_);
    // Signals aren't blocked here, so a change of selection also loads the members of the report
    // found.
    reports_->setCurrentItem(item);
    item->setSelected(true);
    reports_->scrollToItem(item);
}

void TfrmReportAuth::findMember()
{
    // Both lists are filled in step, so an index found in texts is also the index of its node.
    // Nodes without an ID are left out.
    QList<QTreeWidgetItem*> nodes;
    QStringList texts;
    for (QTreeWidgetItemIterator it(memberTree_); *it; ++it)
        if (!(*it)->data(0, KeyRole).toString().isEmpty()) {
            nodes.append(*it);
            // Name and ID are joined, as in "Anna a01", so that the keyword is searched for in
            // both.
            texts.append((*it)->text(0) + QLatin1Char(' ') + (*it)->data(0, KeyRole).toString());
        }
    memberFound_ = FindNext(texts, memberKeyword_->text().trimmed(), memberFound_);
    if (memberFound_ < 0)
        return;
    // This only moves to the node; its reports aren't loaded until it is double-clicked.
    memberTree_->setCurrentItem(nodes[memberFound_]);
    memberTree_->scrollToItem(nodes[memberFound_]);
}

} // namespace tulvex::ui
