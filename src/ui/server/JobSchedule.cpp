/*
 * Shows the server's jobs in the paged browser and turns the operator's new, edit and delete
 * commands into changes. The browser base runs the lookups and queries, makeRow turns each result
 * row into a list row, and the row's texts then serve as the data that editing and deleting read
 * back. New and edit share one editor dialog, whose accepted signal brings the result into the
 * list without a new query; deletion runs a statement and then searches again.
 */
#include "ui/server/JobSchedule.h"

#include "common/Error.h"
#include "server/JobSchedule.h"
#include "server/remote/Remote.h"
#include "ui/app/Look.h"
#include "ui/server/EditDataJob.h"
#include "ui/server/SystemLog.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {
// The order must match the captions and widths given to setColumns. Columns of width 0 are still
// in use: Tag, Xml and Key carry the kind, the schedule and the row key for editJob and
// deleteJobs.
enum Col { No, Tag, KindName, Name, Enabled, State, Result, LastRun, NextRun, Xml, Spare, Key };
const QString Reminder = QStringLiteral("完成操作,请至[服务器配置管理器]重启服务，确保计划生效.");
} // namespace

TfrmJobSchedule::TfrmJobSchedule(Prompter& prompter, QWidget* parent)
    : TBrowserWindow(JobScheduleBrowser(), prompter, parent)
{
    setObjectName(QStringLiteral("TfrmJobSchedule"));
    setWindowTitle(QStringLiteral("作业计划"));
    setColumns({QStringLiteral("NO"), QStringLiteral("DataTag"), QStringLiteral("作业类型"), QStringLiteral("作业名称"),
                QStringLiteral("已启用"), QStringLiteral("状态"), QStringLiteral("上次运行结果"),
                QStringLiteral("上次运行时间"), QStringLiteral("下次运行时间"), QStringLiteral("XMLData"), QString(),
                QStringLiteral("uniqid")},
               {56, 0, 100, 200, 60, 80, 180, 140, 140, 0, 0, 0});
    // The menu action calls this member at click time, so a replacement set after construction
    // takes effect.
    openFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    // The tool buttons and the double click do nothing while busy() holds, so no editor or
    // deletion starts during running work.
    connect(addTool("_NewJob", QStringLiteral("新建作业计划"), 65), &QToolButton::clicked, this, [this] {
        if (!busy())
            newJob();
    });
    connect(addTool("_EditJob", QStringLiteral("编辑作业计划"), 63), &QToolButton::clicked, this, [this] {
        if (!busy())
            editJob();
    });
    connect(addTool("_DeleteJob", QStringLiteral("删除作业"), 73), &QToolButton::clicked, this, [this] {
        if (!busy())
            deleteJobs();
    });
    connect(list(), &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!busy())
            editJob();
    });
    fileMenu()->addAction(QStringLiteral("刷新数据(&R)"), this, [this] { searchClick(); });
    // Calling an empty std::function throws, so the entry does nothing until openServiceManager is
    // set.
    fileMenu()->addAction(QStringLiteral("服务器配置管理器..."), this, [this] {
        if (openServiceManager)
            openServiceManager();
    });
    fileMenu()->addAction(QStringLiteral("打开服务器日志所在位置..."), this,
                          [this] { openFolder(TfrmSystemLog::LogFolder()); });
    fileMenu()->addSeparator();
    fileMenu()->addAction(QStringLiteral("退出(&X)"), this, &TBrowserWindow::reject);
    listMenu()->addAction(QStringLiteral("刷新数据(&F)"), this, [this] { searchClick(); });
}

QStringList TfrmJobSchedule::lookupSqls() const
{
    // takeLookups reads this statement's answer by position: list entry 0, with NM as column 0 and
    // Caption as column 1.
    return {QStringLiteral("SELECT NM,Caption FROM _MainMenu WHERE codeid=30 AND UpperNM=6800 AND isdel=0 ORDER BY OrderID")};
}

void TfrmJobSchedule::takeLookups(const QList<Dataset>& answers)
{
    kinds_.clear();
    Dataset d = answers.value(0);
    for (d.first(); !d.eof(); d.next())
        kinds_.append({static_cast<int>(d.asInteger(0)), d.asText(1)});
}

// Writes just the columns that follow from a job's definition, so that loading, adding and editing
// show it alike. State, result, last run and key are left to the caller.
void TfrmJobSchedule::fillItem(QTreeWidgetItem* item, int kind, const QString& name, bool enabled, const QString& xml)
{
    item->setText(Tag, QString::number(kind));
    item->setText(KindName, DataTagName(kind));
    item->setText(Name, name);
    // editJob compares this text with "是" to get the flag back, so both places must change
    // together.
    item->setText(Enabled, enabled ? QStringLiteral("是") : QStringLiteral("否"));
    // Worked out from this computer's clock at the moment of filling; it doesn't move on until the
    // row is filled again.
    item->setText(NextRun, NextRunTime(xml, enabled, QDateTime::currentDateTime()));
    item->setText(Xml, xml);
    item->setIcon(No, TreeIcon(kind == BuiltInJob ? 63 : 65));
}

QTreeWidgetItem* TfrmJobSchedule::makeRow(const Dataset& d, int rowNo)
{
    auto* item = new QTreeWidgetItem(static_cast<int>(Key) + 1);
    item->setText(No, QString::number(rowNo));
    const QDateTime last = d.asDateTime(QStringLiteral("lasttime"));
    item->setText(State, JobStatusText(d.asInteger(QStringLiteral("status"))));
    item->setText(Result, d.asText(QStringLiteral("result")));
    item->setText(LastRun, last.isValid() ? last.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString());
    item->setText(Key, d.asText(QStringLiteral("uniqid")));
    fillItem(item, static_cast<int>(d.asInteger(QStringLiteral("DataTag"))), d.asText(QStringLiteral("name")),
             d.asBoolean(QStringLiteral("enable")), d.asText(QStringLiteral("XMLData")));
    return item;
}

QString TfrmJobSchedule::detailsCaption(QTreeWidgetItem* item) const
{
    return QStringLiteral("NO:") + item->text(No) + QStringLiteral(" - 详细信息");
}

TfrmEditData_Job* TfrmJobSchedule::ensureEditor()
{
    // One editor is created on first use, owned by this window and reused. The kinds are passed on
    // each call because takeLookups may have replaced them since.
    if (!editor_)
        editor_ = new TfrmEditData_Job(prompter(), this);
    editor_->setKinds(kinds_);
    return editor_;
}

void TfrmJobSchedule::newJob()
{
    TfrmEditData_Job* e = ensureEditor();
    e->editNew();
    // The editor outlives each use, so the handler of the last use must go first. Otherwise
    // opening "new" twice and accepting once would append two rows.
    disconnect(e, &QDialog::accepted, this, nullptr);
    connect(e, &QDialog::accepted, this, [this, e] {
        const JobSchedule s = e->schedule();
        auto* item = new QTreeWidgetItem(static_cast<int>(Key) + 1);
        item->setText(No, QString::number(list()->topLevelItemCount() + 1));
        item->setText(State, JobStatusText(0));
        item->setText(Key, QString::number(e->tag()));
        // An item without a check state shows no check box, and deleteJobs picks rows by that box.
        item->setCheckState(0, Qt::Unchecked);
        fillItem(item, s.dataTag, s.name, s.enable, e->scheduleXml());
        list()->addTopLevelItem(item);
        prompter().inform(Reminder);
        list()->setCurrentItem(item);
        list()->setFocus();
    });
    e->open();
}

void TfrmJobSchedule::editJob()
{
    QTreeWidgetItem* item = list()->currentItem();
    if (!item) {
        prompter().warn(QStringLiteral("请选择要修改的作业."));
        return;
    }
    TfrmEditData_Job* e = ensureEditor();
    // The editor is filled from the row's texts alone, hidden columns included; no query is made.
    e->editJob(item->text(Key).toLongLong(), item->text(Tag).toInt(), item->text(Name),
               item->text(Enabled) == QStringLiteral("是"), item->text(Xml));
    disconnect(e, &QDialog::accepted, this, nullptr);
    // The handler keeps the row pointer, so the row must stay in the list until the editor closes.
    connect(e, &QDialog::accepted, this, [this, e, item] {
        const JobSchedule s = e->schedule();
        // The kind is taken from the row, not from the editor: an edit never changes it here.
        fillItem(item, item->text(Tag).toInt(), s.name, s.enable, e->scheduleXml());
        // A disabled job goes back to state 0 at once; an enabled one keeps the state text it had.
        if (!s.enable)
            item->setText(State, JobStatusText(0));
        prompter().inform(Reminder);
        list()->setFocus();
    });
    e->open();
}

void TfrmJobSchedule::deleteJobs()
{
    QList<qint64> keys;
    for (int i = 0; i < list()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list()->topLevelItem(i);
        if (item->text(Tag).toInt() == BuiltInJob)
            item->setCheckState(0, Qt::Unchecked);   // built-in jobs are never deleted
        else if (item->checkState(0) == Qt::Checked)
            keys.append(item->text(Key).toLongLong());
    }
    if (keys.isEmpty()) {
        prompter().warn(QStringLiteral("请勾选要处理的自定义作业."));
        return;
    }
    if (!prompter().ask(QStringLiteral("是否要删除勾选的自定义作业?")))
        return;
    // The number reported is the count of keys sent, taken before the statement runs. The new
    // search then also renumbers the rows.
    runChange(DeleteJobsSql(keys), [this, n = keys.size()] {
        prompter().inform(QStringLiteral("删除完成，请确认. 成功删除 ") + QString::number(n) + QStringLiteral(" 条作业."));
        searchClick();
    });
}

} // namespace tulvex::ui
