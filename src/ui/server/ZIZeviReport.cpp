/*
 * Shows the reports of one application in a paged list, with a tree for choosing the application
 * on the left and the input controls of the current report below. takeLookups fills the tree and
 * setCurrentApp turns the chosen node into corp_, agent_ and the list's base condition; makeRow
 * then builds the rows. A row selection sets controlsOf_ and starts reloadControls, which queries
 * off the window's thread and uses controlLoad_ to drop overtaken answers. The rows are also the
 * data store: the editors are filled from cell texts, so hidden columns matter as much as visible
 * ones. An edited report is rewritten in place, while deletions and control changes are read back
 * from the server.
 */
#include "ui/server/ZIZeviReport.h"

#include "server/Reports.h"
#include "server/remote/Remote.h"
#include "ui/app/Look.h"
#include "ui/server/EditDataReport.h"
#include "ui/server/ReportAuth.h"
#include "wecom/WeComValues.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {
// Column order of the report list. The titles and widths given to setColumns follow it position by
// position, 15 each, so a new column has to be added in all three places, and in writeRow and
// rowRecord if it is to be edited.
enum Col { Image, Enabled, Id, GroupSort, Group, CateSort, Category, Name, Auth, Memo, LinkUrl, ShowColumns, SqlType,
           SqlTitle, TxtSql, ColCount };
// Column order of the control list. It must match the header labels; everything from DetSource on
// is hidden and only carries data for editControl and deleteControls.
enum DetCol { DetImage, DetSort, DetField, DetType, DetSource, DetDefault, DetCondition, DetIsEdit, DetIsMust, DetMust,
              DetKey, DetCount };
// Set on application nodes only. Corp nodes keep their corp id under Qt::UserRole, which
// setCurrentApp reads through the parent.
constexpr int AgentRole = Qt::UserRole + 1;
// Holds the numeric authentication type beside the wording shown in the Auth column, so rowRecord
// need not translate the text back.
constexpr int AuthRole = Qt::UserRole + 2;
constexpr int CurrentImage = 30;
constexpr int CorpImage = 1;
constexpr int AppImage = 0;
constexpr int EnabledImage = 84;
constexpr int DisabledImage = 85;
} // namespace

// The base browser is built before any application is known; setCurrentApp supplies the real
// condition once the lookups have arrived.
TfrmZIZeviReport::TfrmZIZeviReport(Prompter& prompter, QWidget* parent)
    : TBrowserWindow(ReportBrowser(QString(), QString()), prompter, parent)
{
    setObjectName(QStringLiteral("TfrmZIZeviReport"));
    setWindowTitle(QStringLiteral("业务报表管理"));
    // The last five columns get width 0. They are still filled for every row, because rowRecord
    // reads them when a report is edited.
    setColumns({QString(), QStringLiteral("启用"), QStringLiteral("报表ID"), QStringLiteral("模块序号"),
                QStringLiteral("模块分组"), QStringLiteral("功能分类序号"), QStringLiteral("功能分类"),
                QStringLiteral("报表名称"), QStringLiteral("身份验证"), QStringLiteral("描述"), QStringLiteral("LinkUrl"),
                QStringLiteral("ShowColumns"), QStringLiteral("SqlType"), QStringLiteral("SqlTitle"),
                QStringLiteral("TxtSql")},
               {44, 40, 56, 64, 100, 84, 100, 200, 72, 160, 0, 0, 0, 0, 0});

    // Wraps a method so that it does nothing while busy() holds. The test is made at the click,
    // not when connecting, and a click made meanwhile is dropped, not queued. The inner lambda
    // copies the method pointer because it outlives this constructor.
    const auto guarded = [this](void (TfrmZIZeviReport::*action)()) {
        return [this, action] {
            if (!busy())
                (this->*action)();
        };
    };
    connect(addTool("_NewReport", QStringLiteral("新建报表"), 65), &QToolButton::clicked, this,
            guarded(&TfrmZIZeviReport::newReport));
    connect(addTool("_EditReport", QStringLiteral("编辑报表"), 63), &QToolButton::clicked, this,
            guarded(&TfrmZIZeviReport::editReport));
    connect(addTool("_DeleteReport", QStringLiteral("删除报表"), 73), &QToolButton::clicked, this,
            guarded(&TfrmZIZeviReport::deleteReports));
    // "业务报表授权" follows "刷新数据"
    QToolButton* auth = addTool("_ReportAuth", QStringLiteral("业务报表授权"), 65, true);
    // One handler for both the tool button and the menu entry, so the two cannot drift apart.
    const auto authorise = guarded(&TfrmZIZeviReport::openAuthorisation);
    connect(auth, &QToolButton::clicked, this, authorise);

    fileMenu()->addAction(QStringLiteral("退出(&X)"), this, &TBrowserWindow::reject);
    auto* ops = new QMenu(QStringLiteral("操作(&T)"), menuBar());
    ops->addAction(QStringLiteral("新建报表"), this, guarded(&TfrmZIZeviReport::newReport));
    ops->addAction(QStringLiteral("编辑报表"), this, guarded(&TfrmZIZeviReport::editReport));
    ops->addAction(QStringLiteral("删除报表"), this, guarded(&TfrmZIZeviReport::deleteReports));
    ops->addSeparator();
    ops->addAction(QStringLiteral("刷新报表(&F)"), this, [this] { searchClick(); });
    ops->addAction(QStringLiteral("业务报表授权"), this, authorise);
    // value(1) is the present second menu, so this one is placed before it. With fewer than two
    // menus value(1) is null, and insertMenu then appends.
    menuBar()->insertMenu(menuBar()->actions().value(1), ops);
    connect(list(), &QTreeWidget::itemDoubleClicked, this, guarded(&TfrmZIZeviReport::editReport));

    // left: the applications of every corp
    auto* caption = new QLabel(QStringLiteral("企业自建应用:"), leftPanel());
    apps_ = new QTreeWidget(leftPanel());
    apps_->setObjectName(QStringLiteral("_TreeViewApp"));
    apps_->setHeaderHidden(true);
    leftPanel()->layout()->addWidget(caption);
    leftPanel()->layout()->addWidget(apps_);
    // The cast is unchecked: the left panel's layout has to be a QVBoxLayout. The stretch gives
    // the spare height to the tree and not to its caption.
    static_cast<QVBoxLayout*>(leftPanel()->layout())->setStretchFactor(apps_, 1);
    // Needs its own busy test, since guarded only takes methods without arguments and this one
    // passes the node on.
    connect(apps_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) {
        if (!busy())
            chooseApplication(node);
    });

    // top: the current corp and application before the search bar
    corpLabel_ = new QLabel(QStringLiteral("企业ID: "), this);
    corpLabel_->setObjectName(QStringLiteral("_LabelCorp"));
    agentLabel_ = new QLabel(QStringLiteral("自建应用:"), this);
    agentLabel_->setObjectName(QStringLiteral("_LabelAgent"));
    // Positions 0, 1 and 2 put the labels and the gap in front of whatever the search bar already
    // holds.
    searchBar()->insertWidget(0, corpLabel_);
    searchBar()->insertWidget(1, agentLabel_);
    searchBar()->insertSpacing(2, 12);

    // below the list: the selected report's controls
    auto* below = new QWidget(this);
    auto* bl = new QVBoxLayout(below);
    bl->setContentsMargins(0, 0, 0, 0);
    controlBar_ = new QToolBar(below);
    controlBar_->setObjectName(QStringLiteral("_ToolbarDet"));
    controlBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    controlBar_->setIconSize(QSize(16, 16));
    // Builds one button of the control bar. It captures by reference, which is fine because it is
    // only called in this constructor; the handler that stays connected is the copy returned by
    // guarded.
    const auto controlTool = [&](const char* name, const QString& text, int image, void (TfrmZIZeviReport::*action)()) {
        auto* b = new QToolButton(controlBar_);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setIcon(TreeIcon(image));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        controlBar_->addWidget(b);
        connect(b, &QToolButton::clicked, this, guarded(action));
    };
    controlTool("_AddControl", QStringLiteral("添加控件"), 65, &TfrmZIZeviReport::addControl);
    controlTool("_EditControl", QStringLiteral("编辑控件"), 63, &TfrmZIZeviReport::editControl);
    controlTool("_DeleteControl", QStringLiteral("删除控件"), 73, &TfrmZIZeviReport::deleteControls);
    controlTool("_RefreshControl", QStringLiteral("刷新"), 0, &TfrmZIZeviReport::reloadControls);
    bl->addWidget(controlBar_);
    controls_ = new QTreeWidget(below);
    controls_->setObjectName(QStringLiteral("_ListViewDet"));
    controls_->setRootIsDecorated(false);
    controls_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    controls_->setSelectionBehavior(QAbstractItemView::SelectRows);
    controls_->setColumnCount(DetCount);
    controls_->setHeaderLabels({QString(), QStringLiteral("顺序"), QStringLiteral("字段名称"), QStringLiteral("控件类型"),
                                QStringLiteral("QuerySql"), QStringLiteral("DefaultValue"), QStringLiteral("QueryCondition"),
                                QStringLiteral("IsEdit"), QStringLiteral("IsMust"), QStringLiteral("MustContent"),
                                QStringLiteral("Uniqid")});
    controls_->setColumnWidth(DetImage, 24);
    controls_->setColumnWidth(DetSort, 60);
    controls_->setColumnWidth(DetField, 200);
    // Hides columns 4 to 10 and leaves the icon, order, field name and control type visible.
    for (int c = DetSource; c < DetCount; ++c)
        controls_->setColumnHidden(c, true);
    connect(controls_, &QTreeWidget::itemDoubleClicked, this, guarded(&TfrmZIZeviReport::editControl));
    bl->addWidget(controls_, 1);
    // The list has to sit directly in a QSplitter, as the result of the cast is used at once. The
    // control pane goes in at index 1, right after the first pane, and a third pane starts
    // collapsed with size 0.
    auto* split = qobject_cast<QSplitter*>(list()->parentWidget());
    split->insertWidget(1, below);
    split->setSizes({420, 200, 0});
    enableControls(false);
    connect(list(), &QTreeWidget::itemSelectionChanged, this, &TfrmZIZeviReport::selectionChanged);
}

QStringList TfrmZIZeviReport::lookupSqls() const
{
    // takeLookups reads its answers by position, so the application tree has to stay first if
    // another query is added.
    return {ReportAppTreeSql()};
}

// Rebuilds the application tree and makes the configured application current. When the lookups are
// loaded again, an application chosen by hand gives way to the configured one.
void TfrmZIZeviReport::takeLookups(const QList<Dataset>& answers)
{
    apps_->clear();
    // clear() has deleted the nodes. Without this reset setCurrentApp would restore the icon and
    // colour of a node that no longer exists.
    currentApp_ = nullptr;
    QTreeWidgetItem* current = nullptr;
    for (const ReportCorp& c : ReportAppTree(answers.value(0))) {
        auto* corp = new QTreeWidgetItem({c.caption});
        corp->setIcon(0, TreeIcon(CorpImage));
        for (const ReportApp& a : c.apps) {
            auto* app = new QTreeWidgetItem({a.caption});
            app->setData(0, AgentRole, a.agentId);
            app->setIcon(0, TreeIcon(AppImage));
            corp->addChild(app);
            // Both ids must agree, since the same agent id may occur under another corp. Without a
            // match current stays null and no application is chosen.
            if (c.corpId == WeCom().CorpId && a.agentId == WeCom().AgentId)
                current = app;
        }
        corp->setData(0, Qt::UserRole, c.corpId);
        apps_->addTopLevelItem(corp);
    }
    apps_->expandAll();
    // Sets the condition but starts no search, unlike chooseApplication.
    setCurrentApp(current);
}

// Moves the mark to node and derives corp_, agent_, the labels and the list condition from it.
// Null means no application and empties them. Any other node must be an application, because its
// parent is read for the corp id.
void TfrmZIZeviReport::setCurrentApp(QTreeWidgetItem* node)
{
    // The old node is unmarked before currentApp_ changes, otherwise two applications would look
    // current.
    if (currentApp_) {
        currentApp_->setIcon(0, TreeIcon(AppImage));
        currentApp_->setForeground(0, QBrush());
    }
    currentApp_ = node;
    corp_ = node ? node->parent()->data(0, Qt::UserRole).toString() : QString();
    agent_ = node ? node->data(0, AgentRole).toString() : QString();
    agentCaption_ = node ? node->text(0) : QString();
    if (node) {
        node->setIcon(0, TreeIcon(CurrentImage));
        node->setForeground(0, QColor(Qt::blue));
        apps_->setCurrentItem(node);
    }
    corpLabel_->setText(QStringLiteral("企业ID: ") + corp_);
    agentLabel_->setText(QStringLiteral("自建应用:") + agentCaption_);
    setBaseCondition(ReportListCondition(corp_, agent_));
    // The controls shown belong to a report of the former application, so they go together with
    // the report id they were loaded for.
    controls_->clear();
    controlsOf_ = 0;
    enableControls(false);
}

void TfrmZIZeviReport::chooseApplication(QTreeWidgetItem* node)
{
    // Corp nodes have no parent and cannot be chosen. A double-click on the application already
    // current does not load the list again.
    if (!node || !node->parent() || node == currentApp_)
        return;
    setCurrentApp(node);
    searchClick();
}

// Reads a server row into a ReportRecord and lets writeRow fill the cells, so loaded, new and
// edited rows look the same. The corp and agent ids are not kept in the row; rowRecord takes them
// from the current application.
QTreeWidgetItem* TfrmZIZeviReport::makeRow(const Dataset& d, int rowNo)
{
    Q_UNUSED(rowNo);
    ReportRecord r;
    r.key = d.asInteger(QStringLiteral("ReportId"));
    r.corpId = d.asText(QStringLiteral("corpid"));
    r.agentId = d.asText(QStringLiteral("agentid"));
    r.groupSort = static_cast<int>(d.asInteger(QStringLiteral("GroupIdSort")));
    r.group = d.asText(QStringLiteral("GroupId"));
    r.cateSort = static_cast<int>(d.asInteger(QStringLiteral("FCateSort")));
    r.category = d.asText(QStringLiteral("FCategory"));
    r.name = d.asText(QStringLiteral("ReportName"));
    r.memo = d.asText(QStringLiteral("Memo"));
    r.showColumns = static_cast<int>(d.asInteger(QStringLiteral("ShowColumns")));
    r.linkUrl = d.asText(QStringLiteral("LinkUrl"));
    r.sqlType = static_cast<int>(d.asInteger(QStringLiteral("SqlType")));
    r.sqlTitle = d.asText(QStringLiteral("SqlTitle"));
    r.txtSql = d.asText(QStringLiteral("TxtSql"));
    r.authType = static_cast<int>(d.asInteger(QStringLiteral("AuthType")));
    r.enabled = d.asBoolean(QStringLiteral("Status"));
    auto* item = new QTreeWidgetItem(ColCount);
    // writeRow does not touch the id, so each place that creates a row has to set it.
    item->setText(Id, QString::number(r.key));
    writeRow(item, r);
    return item;
}

// Writes all cells but the id. rowRecord is its inverse: a field added here but not there would
// reach the editor with its default value.
void TfrmZIZeviReport::writeRow(QTreeWidgetItem* item, const ReportRecord& r)
{
    item->setIcon(Image, TreeIcon(r.enabled ? EnabledImage : DisabledImage));
    item->setText(Enabled, r.enabled ? QStringLiteral("是") : QStringLiteral("否"));
    item->setText(GroupSort, QString::number(r.groupSort));
    item->setText(Group, r.group);
    item->setText(CateSort, QString::number(r.cateSort));
    item->setText(Category, r.category);
    item->setText(Name, r.name);
    item->setText(Auth, AuthTypeText(r.authType));
    item->setData(Auth, AuthRole, r.authType);
    item->setText(Memo, r.memo);
    item->setText(LinkUrl, r.linkUrl);
    item->setText(ShowColumns, QString::number(r.showColumns));
    item->setText(SqlType, QString::number(r.sqlType));
    item->setText(SqlTitle, r.sqlTitle);
    item->setText(TxtSql, r.txtSql);
}

// Rebuilds the record from the cells. The ids come from corp_ and agent_, which also make up the
// list's base condition. Numbers are parsed from text, and a cell that is no number gives 0.
ReportRecord TfrmZIZeviReport::rowRecord(QTreeWidgetItem* item) const
{
    ReportRecord r;
    r.key = item->text(Id).toLongLong();
    r.corpId = corp_;
    r.agentId = agent_;
    r.groupSort = item->text(GroupSort).toInt();
    r.group = item->text(Group);
    r.cateSort = item->text(CateSort).toInt();
    r.category = item->text(Category);
    r.name = item->text(Name);
    r.memo = item->text(Memo);
    r.showColumns = item->text(ShowColumns).toInt();
    r.linkUrl = item->text(LinkUrl);
    r.sqlType = item->text(SqlType).toInt();
    r.sqlTitle = item->text(SqlTitle);
    r.txtSql = item->text(TxtSql);
    r.authType = item->data(Auth, AuthRole).toInt();
    // Compares with the very word writeRow puts in the cell; changing it in one place only would
    // make every report read as disabled.
    r.enabled = item->text(Enabled) == QStringLiteral("是");
    return r;
}

QString TfrmZIZeviReport::detailsCaption(QTreeWidgetItem* item) const
{
    return item->text(Name) + QStringLiteral(" - 详细信息");
}

// Resetting controlsOf_ matters for the next click: selectionChanged skips a report whose id is
// already there, so the same report selected again after a page change would otherwise stay
// without controls.
void TfrmZIZeviReport::afterPage()
{
    controls_->clear();
    controlsOf_ = 0;
    enableControls(false);
}

// Walks the list from top to bottom, so the result is in display order whatever order the rows
// were clicked in. deleteReports relies on this when it names the first one.
QList<QTreeWidgetItem*> TfrmZIZeviReport::selectedRows() const
{
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
        if (list()->topLevelItem(i)->isSelected())
            rows.append(list()->topLevelItem(i));
    return rows;
}

void TfrmZIZeviReport::enableControls(bool on)
{
    controlBar_->setEnabled(on);
    controls_->setEnabled(on);
}

// Lets the control list follow the current row. With several rows selected, the current one alone
// decides.
void TfrmZIZeviReport::selectionChanged()
{
    const QList<QTreeWidgetItem*> rows = selectedRows();
    QTreeWidgetItem* item = list()->currentItem();
    // A current row may remain although nothing is selected, so both are tested. Raising
    // controlLoad_ here makes a load still under way drop its answer instead of filling the
    // emptied list.
    if (rows.isEmpty() || !item || !item->isSelected()) {
        // a click beside the rows
        ++controlLoad_;
        controls_->clear();
        controlsOf_ = 0;
        enableControls(false);
        return;
    }
    const qint64 id = item->text(Id).toLongLong();
    // Adding rows to the selection can leave the current report the same; its controls are then
    // not queried again.
    if (id == controlsOf_)
        return;
    // Must be set before reloadControls, which takes the report id from it and returns at once on
    // 0.
    controlsOf_ = id;
    enableControls(true);
    reloadControls();
}

// Queries the controls of the report in controlsOf_ and fills the list when the answer is back.
// Each call takes a new number and only the latest may touch the window: if report 7 starts load 3
// and report 9 then starts load 4, the answer to load 3 is dropped whichever comes first.
void TfrmZIZeviReport::reloadControls()
{
    if (controlsOf_ == 0)
        return;
    const quint64 load = ++controlLoad_;
    // Shared by the two callbacks: the worker fills it and the window's side reads it, after this
    // method has returned.
    auto rows = std::make_shared<Dataset>();
    const QString sql = ReportControlsSql(controlsOf_);
    // Host and port are read here, on the window's thread, and copied into the worker's callback.
    RunOffThread(
        this, [rows, sql, host = CurrentServerHost(), port = CurrentServerPort()] { *rows = RemoteQuery(sql, host, port); },
        [this, rows, load] {
            // A click beside the rows or a second refresh raises the number as well.
            if (load != controlLoad_)
                return;   // another report was selected meanwhile
            controls_->clear();
            Dataset d = *rows;
            for (d.first(); !d.eof(); d.next()) {
                auto* c = new QTreeWidgetItem(DetCount);
                c->setIcon(DetImage, TreeIcon(0));
                c->setText(DetSort, d.asText(QStringLiteral("Sort")));
                c->setText(DetField, d.asText(QStringLiteral("QueryName")));
                c->setText(DetType, d.asText(QStringLiteral("QueryTypeName")));
                c->setText(DetSource, d.asText(QStringLiteral("QuerySql")));
                c->setText(DetDefault, d.asText(QStringLiteral("DefaultValue")));
                c->setText(DetCondition, d.asText(QStringLiteral("QueryCondition")));
                c->setText(DetIsEdit, d.asText(QStringLiteral("IsEdit")));
                c->setText(DetIsMust, d.asText(QStringLiteral("IsMust")));
                c->setText(DetMust, d.asText(QStringLiteral("MustContent")));
                c->setText(DetKey, d.asText(QStringLiteral("Uniqid")));
                controls_->addTopLevelItem(c);
            }
            // Also sent with 0 when the report has no controls.
            emit controlsShown(controls_->topLevelItemCount());
        },
        [this, load](const QString& failure) {
            // The failure of an overtaken load is not reported, as its report is no longer the one
            // asked for.
            if (load == controlLoad_)
                prompter().error(failure);
        });
}

// Needs no current application, unlike the report editor. The window is a child of this one and is
// kept for the next call.
void TfrmZIZeviReport::openAuthorisation()
{
    if (!auth_)
        auth_ = new TfrmReportAuth(prompter(), this);
    auth_->showAuth();
}

// Opens the report editor for the current application and, once accepted, appends the new row
// without loading the page again. An application is required because the report is filed under its
// corp and agent ids.
void TfrmZIZeviReport::newReport()
{
    if (!currentApp_) {
        prompter().warn(QStringLiteral("未指定企业及自建应用"));
        return;
    }
    if (!reportEditor_)
        reportEditor_ = new TfrmEditData_Report(prompter(), this);
    reportEditor_->editNew(corp_, agent_, agentCaption_);
    // newReport and editReport share one editor but handle its acceptance differently. Without
    // this, accepting an edit after an earlier new report would also append a second row.
    disconnect(reportEditor_, &QDialog::accepted, this, nullptr);
    connect(reportEditor_, &QDialog::accepted, this, [this] {
        ReportRecord r = reportEditor_->record();
        // The key is asked for separately, once the dialog is accepted, and goes into the Id cell
        // that later edits and deletions use.
        r.key = reportEditor_->key();
        auto* item = new QTreeWidgetItem(ColCount);
        item->setText(Id, QString::number(r.key));
        item->setCheckState(0, Qt::Unchecked);
        writeRow(item, r);
        list()->addTopLevelItem(item);
        // Selecting the row runs selectionChanged, which loads its controls by the Id cell; that
        // is why the cells are filled before this.
        list()->setCurrentItem(item);
        list()->setFocus();
        recordAdded();
    });
    // open() returns at once, so the result arrives only through accepted, which has to be
    // connected by now.
    reportEditor_->open();
}

// Hands the selected row to the editor as a record and rewrites that row on acceptance; its id
// stays the same.
void TfrmZIZeviReport::editReport()
{
    QTreeWidgetItem* item = list()->currentItem();
    if (!item || !item->isSelected()) {
        prompter().warn(QStringLiteral("请选择要修改的项."));
        list()->setFocus();
        return;
    }
    if (!currentApp_) {
        prompter().warn(QStringLiteral("未指定企业及自建应用"));
        return;
    }
    if (!reportEditor_)
        reportEditor_ = new TfrmEditData_Report(prompter(), this);
    reportEditor_->editReport(rowRecord(item), agentCaption_);
    disconnect(reportEditor_, &QDialog::accepted, this, nullptr);
    // The row's pointer is held until the dialog is accepted, so the list must not be rebuilt
    // while the editor is open.
    connect(reportEditor_, &QDialog::accepted, this, [this, item] {
        writeRow(item, reportEditor_->record());
        list()->setFocus();
    });
    reportEditor_->open();
}

// Deletes all selected reports after one question, which gets every key but only the topmost
// report's name.
void TfrmZIZeviReport::deleteReports()
{
    const QList<QTreeWidgetItem*> rows = selectedRows();
    if (rows.isEmpty()) {
        prompter().warn(QStringLiteral("请选择要处理的项."));
        list()->setFocus();
        return;
    }
    QList<qint64> keys;
    for (QTreeWidgetItem* r : rows)
        keys.append(r->text(Id).toLongLong());
    if (!prompter().ask(ReportDeleteQuestion(keys, rows.first()->text(Name))))
        return;
    // The count is copied into the callback because keys is local to this method. The list is then
    // searched again instead of removing the rows by hand.
    runChange(DeleteReportsSql(keys), [this, n = keys.size()] {
        prompter().inform(QStringLiteral("删除完成，请确认. 成功删除 ") + QString::number(n) + QStringLiteral(" 条记录."));
        searchClick();
    });
}

// Opens the control editor for the current report with a proposed order number.
void TfrmZIZeviReport::addControl()
{
    QTreeWidgetItem* report = list()->currentItem();
    if (!report || controlsOf_ == 0) {
        prompter().warn(QStringLiteral("请选择报表"));
        return;
    }
    // The order numbers come from the rows on screen, so NextControlOrder works from what is
    // loaded, without another query. An empty cell counts as 0.
    QList<int> orders;
    for (int i = 0; i < controls_->topLevelItemCount(); ++i)
        orders.append(controls_->topLevelItem(i)->text(DetSort).toInt());
    if (!controlEditor_)
        controlEditor_ = new TfrmEditData_ReportDet(prompter(), this);
    controlEditor_->editNew(controlsOf_, report->text(Name), NextControlOrder(orders));
    disconnect(controlEditor_, &QDialog::accepted, this, nullptr);
    // The controls are read again instead of adding a row here, so the new row gets its Uniqid and
    // type name from the server.
    connect(controlEditor_, &QDialog::accepted, this, &TfrmZIZeviReport::reloadControls);
    controlEditor_->open();
}

// Rebuilds the control from its row, hidden columns included. The report id is not in the row and
// comes from controlsOf_.
void TfrmZIZeviReport::editControl()
{
    QTreeWidgetItem* c = controls_->currentItem();
    QTreeWidgetItem* report = list()->currentItem();
    if (!c || !c->isSelected() || !report) {
        prompter().warn(QStringLiteral("请选择要修改的项."));
        return;
    }
    ReportControl rc;
    rc.key = c->text(DetKey).toLongLong();
    rc.reportId = controlsOf_;
    rc.sort = c->text(DetSort).toInt();
    rc.type = c->text(DetType);
    rc.field = c->text(DetField);
    rc.source = c->text(DetSource);
    rc.defaultValue = c->text(DetDefault);
    rc.condition = c->text(DetCondition);
    rc.isEdit = c->text(DetIsEdit).toInt();
    rc.isMust = c->text(DetIsMust).toInt();
    rc.mustContent = c->text(DetMust);
    if (!controlEditor_)
        controlEditor_ = new TfrmEditData_ReportDet(prompter(), this);
    controlEditor_->editControl(rc, report->text(Name));
    // Without this, connections would pile up: after three openings one acceptance would start
    // three loads.
    disconnect(controlEditor_, &QDialog::accepted, this, nullptr);
    connect(controlEditor_, &QDialog::accepted, this, &TfrmZIZeviReport::reloadControls);
    controlEditor_->open();
}

// Collects the selected controls in display order, so the question gets the topmost one's field
// name. Afterwards only the control list is loaded again; the reports above stay as they are.
void TfrmZIZeviReport::deleteControls()
{
    QList<qint64> keys;
    QString first;
    for (int i = 0; i < controls_->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* c = controls_->topLevelItem(i); c->isSelected()) {
            if (keys.isEmpty())
                first = c->text(DetField);
            keys.append(c->text(DetKey).toLongLong());
        }
    if (keys.isEmpty()) {
        prompter().warn(QStringLiteral("请选择要处理的项."));
        return;
    }
    if (!prompter().ask(ControlDeleteQuestion(keys, first)))
        return;
    runChange(DeleteControlsSql(keys), [this, n = keys.size()] {
        prompter().inform(QStringLiteral("删除完成，请确认. 成功删除 ") + QString::number(n) + QStringLiteral(" 条记录."));
        reloadControls();
    });
}

} // namespace tulvex::ui
