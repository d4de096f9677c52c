/*
 * Adapts the paged browser to business data records: it supplies the columns and rows and adds
 * actions to create, edit, delete and import records. Four lookup lists, refilled by takeLookups,
 * turn the IDs in a record into names and are handed to the editor and import dialogs. A row keeps
 * the record's fields as text, partly in hidden columns, so editing starts from the row without a
 * query. An accepted edit is written back to the row, while a deletion runs the search again.
 */
#include "ui/server/DataCentre.h"

#include "server/DataCentre.h"
#include "store/Text.h"
#include "ui/app/Look.h"
#include "ui/server/TemplateAdmin.h"
#include "wecom/WeComValues.h"

#include <QDateTime>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QTreeWidget>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {
// Column numbers of the list. Their order must match the captions and widths passed to setColumns,
// where Tag, TemplateId and Key have width 0 and stay hidden. Key is last because the browser
// takes a row's last value as its key.
enum Col { Created, Start, Expiry, Tag, KindName, Keyword, Agent, AgentName, UserId, UserName, Title, TemplateId,
           TemplateName, Content, Key };

const QList<QPair<int, QString>>& NewEntries()
{
    static const QList<QPair<int, QString>> entries = {{PublicData, QStringLiteral("新建公共数据")},
                                                       {PersonalData, QStringLiteral("新建个人数据")},
                                                       {EventData, QStringLiteral("新建事件数据")}};
    return entries;
}

// The first match wins; an unknown value gives an empty string, which callers show as a blank
// name.
QString textOf(const LookupList& list, const QString& value)
{
    for (const auto& [v, t] : list)
        if (v == value)
            return t;
    return QString();
}

// "yyyy-MM-dd HH:mm:ss" in the list, "yyyy/MM/dd HH:mm:ss" in the editor.
QString toEditor(const QString& listText) { return QString(listText).replace(QLatin1Char('-'), QLatin1Char('/')); }
QString toList(const QString& editorText) { return QString(editorText).replace(QLatin1Char('/'), QLatin1Char('-')); }
} // namespace

TfrmZIZeviCentre::TfrmZIZeviCentre(Prompter& prompter, QWidget* parent)
    : TBrowserWindow(DataCentreBrowser(), prompter, parent)
{
    setObjectName(QStringLiteral("TfrmZIZeviCentre"));
    setWindowTitle(QStringLiteral("业务数据中心"));
    setColumns({QStringLiteral("       创建时间"), QStringLiteral("有效开始时间"), QStringLiteral("有效结束时间"),
                QStringLiteral("DataTag"), QStringLiteral("数据类型"), QStringLiteral("交互标签"), QStringLiteral("应用ID"),
                QStringLiteral("应用名"), QStringLiteral("数据归属ID"), QStringLiteral("数据归属"), QStringLiteral("标题"),
                QStringLiteral("图文模版ID"), QStringLiteral("图文模版"), QStringLiteral("消息内容"), QStringLiteral("uniqid")},
               {35, 128, 128, 0, 60, 60, 48, 120, 80, 60, 120, 0, 60, 82, 0});

    // Builds a separate menu for each owner: the tool button, the menu bar and the list's context
    // menu. The actions hold copies of kind and caption, as the loop variables are gone when one
    // is triggered, and busy() is tested at that moment.
    const auto newMenu = [this](QWidget* parent) {
        auto* m = new QMenu(parent);
        for (const auto& [kind, caption] : NewEntries())
            m->addAction(caption, this, [this, kind = kind, caption = caption] {
                if (!busy())
                    newData(kind, caption);
            });
        return m;
    };
    QToolButton* add = addTool("_NewData", QStringLiteral("新建数据"), 65);
    add->setMenu(newMenu(add));
    add->setPopupMode(QToolButton::InstantPopup);
    connect(addTool("_EditData", QStringLiteral("编辑数据"), 63), &QToolButton::clicked, this, [this] {
        if (!busy())
            editData();
    });
    connect(addTool("_DeleteData", QStringLiteral("删除数据"), 73), &QToolButton::clicked, this, [this] {
        if (!busy())
            deleteData();
    });
    const auto importMenu = [this](QWidget* parent) {
        auto* m = new QMenu(parent);
        const QList<QPair<int, QString>> entries = {{PublicData, QStringLiteral("导入公共数据")},
                                                    {PersonalData, QStringLiteral("导入个人数据")},
                                                    {EventData, QStringLiteral("导入事件数据")}};
        for (const auto& [kind, caption] : entries)
            m->addAction(caption, this, [this, kind = kind] {
                if (!busy())
                    importData(kind);
            });
        return m;
    };
    QToolButton* import = addTool("_ImportData", QStringLiteral("导入数据"), 66);
    import->setMenu(importMenu(import));
    import->setPopupMode(QToolButton::InstantPopup);
    connect(list(), &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!busy())
            editData();
    });
    connect(addTool("_TemplateAdmin", QStringLiteral("图文模版管理"), 64, true), &QToolButton::clicked, this, [this] {
        if (!busy())
            templateAdmin();
    });

    fileMenu()->addAction(QStringLiteral("退出(&X)"), this, &TBrowserWindow::reject);
    auto* ops = new QMenu(QStringLiteral("操作(&T)"), menuBar());
    QMenu* opsNew = newMenu(ops);
    opsNew->setTitle(QStringLiteral("新建数据(&N)"));
    ops->addMenu(opsNew);
    ops->addAction(QStringLiteral("编辑数据"), this, [this] {
        if (!busy())
            editData();
    });
    ops->addAction(QStringLiteral("删除数据"), this, [this] {
        if (!busy())
            deleteData();
    });
    ops->addAction(QStringLiteral("刷新数据(&F)"), this, [this] { searchClick(); });
    // Goes before the menu bar's present second entry; if there is none, value(1) is null and the
    // menu is appended.
    menuBar()->insertMenu(menuBar()->actions().value(1), ops);
    auto* tools = menuBar()->addMenu(QStringLiteral("工具(&T)"));
    QMenu* toolsImport = importMenu(tools);
    toolsImport->setTitle(QStringLiteral("导入数据"));
    tools->addMenu(toolsImport);

    QMenu* pop = listMenu();
    // The anchor for the inserts below: each entry goes directly before it, so they appear in the
    // order written, above the browser's own entries. On an empty menu it is null and they are
    // appended in the same order.
    QAction* first = pop->actions().value(0);
    const auto before = [&](const QString& text, auto slot) {
        auto* a = new QAction(text, pop);
        connect(a, &QAction::triggered, this, slot);
        pop->insertAction(first, a);
    };
    before(QStringLiteral("全选(&A)"), [this] { list()->selectAll(); });
    before(QStringLiteral("全部勾选(&Q)"), [this] { checkRows(false, true); });
    before(QStringLiteral("全部取消勾选(&U)"), [this] { checkRows(false, false); });
    before(QStringLiteral("选中勾选"), [this] { checkRows(true, true); });
    before(QStringLiteral("选中取消勾选"), [this] { checkRows(true, false); });
    pop->insertSeparator(first);
    QMenu* popNew = newMenu(pop);
    popNew->setTitle(QStringLiteral("新建数据(&N)"));
    pop->insertMenu(first, popNew);
    before(QStringLiteral("编辑数据(&E)"), [this] {
        if (!busy())
            editData();
    });
    before(QStringLiteral("删除数据(&D)"), [this] {
        if (!busy())
            deleteData();
    });
    pop->insertSeparator(first);
    pop->addAction(QStringLiteral("刷新数据(&F)"), this, [this] { searchClick(); });
}

// The order of these queries fixes which list each answer fills in takeLookups; change both
// together.
QStringList TfrmZIZeviCentre::lookupSqls() const
{
    return DataCentreLookupSqls(WeCom().CorpId);
}

// Replaces the four lists with the new answers, matched by position: members, kinds, agents,
// templates. The template list starts with an entry "0" with empty text, so a record without a
// template shows a blank name.
void TfrmZIZeviCentre::takeLookups(const QList<Dataset>& answers)
{
    LookupList* lists[] = {&members_, &kinds_, &agents_, &templates_};
    for (int i = 0; i < 4; ++i) {
        lists[i]->clear();
        if (i == 3)
            lists[i]->append({QStringLiteral("0"), QString()});   // no template
        // A copy, because reading moves the cursor and the answers are const. A missing answer
        // gives a default Dataset in place of an out-of-range access.
        Dataset d = answers.value(i);
        for (d.first(); !d.eof(); d.next())
            lists[i]->append({d.asText(0), d.asText(1)});
    }
}

// Fills one row from the current record. IDs are stored beside the names looked up for them,
// because editData needs the IDs and the user reads the names. The lookup lists must be filled by
// then, or the names stay blank.
QTreeWidgetItem* TfrmZIZeviCentre::makeRow(const Dataset& d, int rowNo)
{
    Q_UNUSED(rowNo);
    auto* item = new QTreeWidgetItem(static_cast<int>(Key) + 1);
    const auto text = [&](const char* name) { return d.asText(QLatin1String(name)); };
    item->setText(Created, UnixToText(d.asInteger(QStringLiteral("CreateTime"))));
    item->setText(Start, UnixToText(d.asInteger(QStringLiteral("StartTime"))));
    item->setText(Expiry, UnixToText(d.asInteger(QStringLiteral("ExpireTime"))));
    const QString tag = text("DataTag");
    item->setText(Tag, tag);
    item->setText(KindName, DataTagName(tag.toInt()));
    item->setText(Keyword, text("Keyword"));
    const QString agent = text("AgentID");
    item->setText(Agent, agent);
    // An agent missing from agents_ keeps its ID in the Agent column and leaves the name blank.
    const QString agentText = textOf(agents_, agent);
    item->setText(AgentName, agentText.isEmpty() ? QString() : LookupName(agentText));
    const QString user = text("UserID");
    item->setText(UserId, user);
    item->setText(UserName, textOf(members_, user));
    item->setText(Title, text("title"));
    const QString tmpl = text("uTemplate");
    item->setText(TemplateId, tmpl);
    const QString tmplText = textOf(templates_, tmpl);
    item->setText(TemplateName, tmplText.isEmpty() ? QString() : LookupName(tmplText));
    item->setText(Content, text("Content"));
    item->setText(Key, text("uniqid"));
    item->setIcon(0, TreeIcon(0));
    return item;
}

QString TfrmZIZeviCentre::detailsCaption(QTreeWidgetItem* item) const
{
    return item->text(Title) + QStringLiteral(" - 详细信息");
}

// Sets the check boxes that deleteData reads, for the whole loaded page or just its selected rows;
// other pages are not touched.
void TfrmZIZeviCentre::checkRows(bool selectedOnly, bool on)
{
    for (int i = 0; i < list()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list()->topLevelItem(i);
        if (!selectedOnly || item->isSelected())
            item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
}

// The dialog is created on first use and owned by this window. The lookups are passed on every
// call, since a refresh may have replaced them since the last one.
void TfrmZIZeviCentre::importData(int kind)
{
    if (!import_)
        import_ = new TfrmImportCorpData(prompter(), this);
    import_->setLookups(kind, kinds_, agents_, members_, templates_, WeCom().AgentId);
    import_->showImport();
}

// Returns the one editor that newData and editData share, with the current lookups set before it
// is filled.
TfrmEditData* TfrmZIZeviCentre::ensureEditor()
{
    if (!editor_)
        editor_ = new TfrmEditData(prompter(), this);
    editor_->setLookups(kinds_, agents_, templates_);
    return editor_;
}

// Copies the accepted editor's record into a row, turning dates back to the list's dashes. Created
// and Key are left alone, so newData sets them itself.
void TfrmZIZeviCentre::writeRow(QTreeWidgetItem* item)
{
    const CorpDataRecord r = editor_->record();
    item->setText(Start, toList(r.start));
    item->setText(Expiry, toList(r.expiry));
    item->setText(Tag, r.kind);
    item->setText(KindName, editor_->kindText());
    item->setText(Keyword, r.keyword);
    item->setText(Agent, r.agentId);
    item->setText(AgentName, editor_->agentText());
    item->setText(UserId, r.userId);
    item->setText(UserName, editor_->memberName());
    item->setText(Title, r.title);
    // Stores "0" for no template, the same value the lookup list uses for it.
    item->setText(TemplateId, r.templateId.isEmpty() ? QStringLiteral("0") : r.templateId);
    item->setText(TemplateName, editor_->templateText());
    item->setText(Content, r.content);
}

void TfrmZIZeviCentre::templateAdmin()
{
    if (!templates_win_) {
        // Created and connected once; connecting on each call would add another refresh per
        // closing.
        templates_win_ = new TfrmTemplateAdmin(prompter(), this);
        // the lookups (and with them the template names in the rows) follow the changes
        connect(templates_win_, &QDialog::finished, this, [this] {
            if (!busy())
                RefreshDataAll();
        });
    }
    templates_win_->showAdmin();
}

// Opens the editor without waiting; the row is added only when it is accepted, from the editor's
// fields and not from a new query.
void TfrmZIZeviCentre::newData(int kind, const QString& caption)
{
    TfrmEditData* e = ensureEditor();
    e->editNew(kind, caption, WeCom().AgentId);
    // The shared editor may still carry the handler of its last use, which would add or overwrite
    // a row again on accepting.
    disconnect(e, &QDialog::accepted, this, nullptr);
    connect(e, &QDialog::accepted, this, [this, e] {
        auto* item = new QTreeWidgetItem(static_cast<int>(Key) + 1);
        item->setText(Created, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setText(Key, QString::number(e->tag()));
        // An item has no check box until a state is set, and deleteData picks rows by that box.
        item->setCheckState(0, Qt::Unchecked);
        item->setIcon(0, TreeIcon(0));
        writeRow(item);
        list()->addTopLevelItem(item);
        list()->setCurrentItem(item);
        list()->setFocus();
        recordAdded();
    });
    e->open();
}

// Edits the current row, whether checked or not. The record is rebuilt from the row's texts,
// hidden columns included; a start of 2024-03-05 08:00:00 reaches the editor as 2024/03/05
// 08:00:00.
void TfrmZIZeviCentre::editData()
{
    QTreeWidgetItem* item = list()->currentItem();
    if (!item) {
        prompter().warn(QStringLiteral("请选择要修改的项."));
        list()->setFocus();
        return;
    }
    TfrmEditData* e = ensureEditor();
    CorpDataRecord r;
    r.key = item->text(Key).toLongLong();
    r.kind = item->text(Tag);
    r.keyword = item->text(Keyword);
    r.agentId = item->text(Agent);
    r.title = item->text(Title);
    r.start = toEditor(item->text(Start));
    r.expiry = toEditor(item->text(Expiry));
    r.templateId = item->text(TemplateId);
    r.userId = item->text(UserId);
    r.content = item->text(Content);
    e->editRecord(r, item->text(UserName), QStringLiteral("编辑数据") + QStringLiteral(" - ") + r.title);
    disconnect(e, &QDialog::accepted, this, nullptr);
    // Holds a plain pointer to the row, so the list must not be refilled while the editor is open.
    connect(e, &QDialog::accepted, this, [this, item] {
        writeRow(item);
        list()->setFocus();
    });
    e->open();
}

// Works on checked rows, not selected ones: three checked and two merely selected rows give three
// keys. With nothing checked it stops before any SQL is built.
void TfrmZIZeviCentre::deleteData()
{
    QList<qint64> keys;
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
        if (list()->topLevelItem(i)->checkState(0) == Qt::Checked)
            keys.append(list()->topLevelItem(i)->text(Key).toLongLong());
    if (keys.isEmpty()) {
        prompter().warn(QStringLiteral("请勾选要处理的项."));
        return;
    }
    if (!prompter().ask(QStringLiteral("是否要删除勾选记录?(提醒：删除后将不可恢复)")))
        return;
    // The answer comes after this method has returned, so the count is copied into the handler.
    // The search then runs again, as the deleted rows are still in the list.
    runChange(DeleteCorpDataSql(keys), [this, n = keys.size()] {
        prompter().inform(QStringLiteral("删除完成，请确认. 成功删除 ") + QString::number(n) + QStringLiteral(" 条记录."));
        searchClick();
    });
}

} // namespace tulvex::ui
