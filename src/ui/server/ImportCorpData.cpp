/*
 * Collects rows for import in a checkable preview list and sends the checked ones to the server in
 * batches. setLookups must run before showImport, because kind_ decides which columns exist. Rows
 * arrive from a text file or the Excel wizard, can be changed in bulk, and are validated by
 * importData before anything is sent. File parsing and sending run on a worker, and their results
 * come back to the dialog to update the list. The visible progress panel doubles as the busy state
 * that blocks closing, loading, deleting and a second import.
 */
#include "ui/server/ImportCorpData.h"

#include "codecs/Gbk.h"
#include "common/Error.h"
#include "common/OffThread.h"
#include "server/DataCentre.h"
#include "server/remote/Remote.h"
#include "store/Text.h"
#include "ui/app/Look.h"
#include "ui/app/PromptGuard.h"
#include "ui/compose/Choosers.h"
#include "ui/contacts/DetailsView.h"
#include "ui/wizards/PayslipGuide.h"
#include "wecom/WeComValues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {

// Kept on column 0 and set once the server has confirmed the row. The end of a complete import
// uses it to find the rows to remove.
constexpr int SavedRole = Qt::UserRole + 3;
const QString Ready = QStringLiteral("状态:就绪");

// Compares the lookup values as integers and returns the first match; a kind absent from the list
// falls back to DataTagName.
QString kindText(const LookupList& kinds, int kind)
{
    for (const auto& [v, t] : kinds)
        if (v.toInt() == kind)
            return t;
    return DataTagName(kind);
}

} // namespace

TfrmImportCorpData::TfrmImportCorpData(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmImportCorpData"));
    setWindowTitle(QStringLiteral("导入数据"));
    setWindowModality(Qt::WindowModal);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(1180, 720);
    build();
}

// Asks a running import to stop. The worker holds its own shared pointer to the flag, so the flag
// stays valid after the dialog is gone.
TfrmImportCorpData::~TfrmImportCorpData()
{
    if (stop_)
        *stop_ = true;
}

void TfrmImportCorpData::build()
{
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);

    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    bar->setStyleSheet(SplitButtonStyle());
    // Creates a named button and adds it to the bar at once, so the order of the calls below is
    // the order on screen.
    const auto tool = [&](const char* name, const QString& text, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(bar);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        bar->addWidget(b);
        return b;
    };
    QToolButton* select = tool("_SelectFile", QStringLiteral("第1步.导入数据"), QStyle::SP_DialogOpenButton);
    auto* popup = new QMenu(select);
    popup->setObjectName(QStringLiteral("PopupMenu"));
    popup->addAction(QStringLiteral("使用向导导入(Excel) ..."), this, &TfrmImportCorpData::openWizard)
        ->setObjectName(QStringLiteral("N12"));
    popup->addSeparator();
    QMenu* files = popup->addMenu(QStringLiteral("选择文件导入(文本文件)"));
    files->addAction(QStringLiteral("选择文件...   (以制表符分隔)"), this, [this] { loadFile(ImportFormat::Tabbed); })
        ->setObjectName(QStringLiteral("N3"));
    blankLines_ = files->addAction(QStringLiteral("选择文件...   (以空行分隔)"), this,
                                   [this] { loadFile(ImportFormat::BlankLines); });
    blankLines_->setObjectName(QStringLiteral("NSelectFile"));
    files->addSeparator();
    // The lambda reads kind_ when it is triggered, not now, so it uses the kind that setLookups
    // stores later.
    tp1_ = files->addAction(QStringLiteral("下载模版(以制表符分隔)"), this, [this] { downloadTemplate(kind_); });
    tp1_->setObjectName(QStringLiteral("_TP1"));
    tp2_ = files->addAction(QStringLiteral("下载 公共数据_导入模版   (以空行分隔)"), this, [this] { downloadTemplate(7800); });
    tp2_->setObjectName(QStringLiteral("_TP2"));
    select->setMenu(popup);
    select->setPopupMode(QToolButton::InstantPopup);
    connect(tool("_ImportData", QStringLiteral("第2步.开始正式导入"), QStyle::SP_DialogApplyButton),
            &QToolButton::clicked, this, &TfrmImportCorpData::importData);
    QToolButton* batchButton = tool("RzToolButton3", QStringLiteral("批量处理工具"), QStyle::SP_FileDialogDetailedView);
    QToolButton* del = tool("RzToolButton4", QStringLiteral("删除数据列表"), QStyle::SP_TrashIcon);
    auto* delMenu = new QMenu(del);
    delMenu->setObjectName(QStringLiteral("PopupMenuDelete"));
    delMenu->addAction(QStringLiteral("删除选中项"), this, [this] { deleteRows(false); });
    delMenu->addAction(QStringLiteral("删除勾选项"), this, [this] { deleteRows(true); });
    delMenu->addSeparator();
    delMenu->addAction(QStringLiteral("清空数据列表"), this, &TfrmImportCorpData::clearRows);
    del->setMenu(delMenu);
    del->setPopupMode(QToolButton::InstantPopup);
    connect(tool("_Close", QStringLiteral("退出"), QStyle::SP_DialogCloseButton), &QToolButton::clicked, this,
            &TfrmImportCorpData::reject);
    top->addWidget(bar);

    // the lookups, the list caption and "全部勾选"
    auto* head = new QHBoxLayout;
    head->setContentsMargins(6, 4, 6, 4);
    const auto combo = [&](const char* name, const QString& label) {
        head->addWidget(new QLabel(label, this));
        auto* c = new QComboBox(this);
        c->setObjectName(QLatin1String(name));
        c->setMinimumWidth(150);
        head->addWidget(c);
        return c;
    };
    dataTag_ = combo("_DataTag", QStringLiteral("数据类型:"));
    agent_ = combo("_Agentid", QStringLiteral("应用ID:"));
    template_ = combo("_Template", QStringLiteral("图文模版:"));
    head->addStretch(1);
    top->addLayout(head);
    auto* listHead = new QHBoxLayout;
    listHead->setContentsMargins(6, 0, 6, 0);
    auto* listCaption = new QLabel(QStringLiteral("数据列表：(导前预览)"), this);
    QFont bold = listCaption->font();
    bold.setBold(true);
    listCaption->setFont(bold);
    check_ = new QCheckBox(QStringLiteral("全部勾选"), this);
    check_->setObjectName(QStringLiteral("_check"));
    check_->setChecked(true);
    listHead->addWidget(listCaption);
    listHead->addStretch(1);
    listHead->addWidget(check_);
    top->addLayout(listHead);
    // Uses clicked rather than toggled, so only the user's own click reaches the rows. The context
    // menu's check commands do not update this box in return.
    connect(check_, &QCheckBox::clicked, this, [this](bool on) { checkAll(false, on); });

    auto* body = new QHBoxLayout;
    body->setContentsMargins(4, 4, 4, 4);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("_ListView"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    body->addWidget(list_, 1);

    batch_ = new QWidget(this);
    batch_->setObjectName(QStringLiteral("PanelBatch"));
    batch_->setAutoFillBackground(true);
    QPalette pal = batch_->palette();
    pal.setColor(QPalette::Window, QColor(0xF2, 0xF2, 0xF2));   // 15921906
    batch_->setPalette(pal);
    batch_->setFixedWidth(280);
    auto* bl = new QGridLayout(batch_);
    auto* title = new QLabel(QStringLiteral("批量处理工具"), batch_);
    title->setFont(bold);
    auto* hide = new QPushButton(QStringLiteral(" X "), batch_);
    hide->setObjectName(QStringLiteral("_HideBatch"));
    hide->setFlat(true);
    bl->addWidget(title, 0, 0);
    bl->addWidget(hide, 0, 1, Qt::AlignRight);
    const QString labels[] = {QStringLiteral("有效开始时间:"), QStringLiteral("有效结束时间:"),
                              QStringLiteral("交互标签:"), QStringLiteral("标题:")};
    const char* editNames[] = {"_StartTime", "_ExpireTime", "_Keyword", "_title"};
    // Each pair takes two grid rows: i = 0 uses rows 1 and 2, i = 3 uses rows 7 and 8. That is why
    // the run button sits in row 9 and the stretch in row 10. batchTool depends on the order of
    // these four, because it maps them to list columns by index.
    for (int i = 0; i < 4; ++i) {
        chk_[i] = new QCheckBox(labels[i], batch_);
        chk_[i]->setObjectName(QStringLiteral("_chk%1").arg(i + 1));
        edits_[i] = new QLineEdit(batch_);
        edits_[i]->setObjectName(QLatin1String(editNames[i]));
        edits_[i]->setEnabled(false);
        bl->addWidget(chk_[i], 1 + 2 * i, 0, 1, 2);
        bl->addWidget(edits_[i], 2 + 2 * i, 0, 1, 2);
        // An edit can be typed in only while its box is checked, which matches batchTool applying
        // only the checked ones.
        connect(chk_[i], &QCheckBox::toggled, edits_[i], &QWidget::setEnabled);
    }
    edits_[0]->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:NN:SS"));
    edits_[1]->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:NN:SS"));
    edits_[2]->setMaxLength(24);
    edits_[3]->setMaxLength(254);
    auto* run = new QPushButton(QStringLiteral("执行批量处理"), batch_);
    run->setObjectName(QStringLiteral("RzToolButton2"));
    bl->addWidget(run, 9, 0, 1, 2);
    bl->setRowStretch(10, 1);
    body->addWidget(batch_);
    top->addLayout(body, 1);
    connect(run, &QPushButton::clicked, this, &TfrmImportCorpData::batchTool);
    connect(hide, &QPushButton::clicked, batch_, &QWidget::hide);
    connect(batchButton, &QToolButton::clicked, this, [this] { batch_->setVisible(!batch_->isVisible()); });

    // the progress panel, over the list
    process_ = new QWidget(this);
    process_->setObjectName(QStringLiteral("_ProcessPanel"));
    process_->setAutoFillBackground(true);
    // The panel belongs to no layout, so it needs a size of its own here and a position from
    // ShowProcessPanel.
    process_->setFixedSize(360, 90);
    auto* pl = new QVBoxLayout(process_);
    caption_ = new QLabel(QStringLiteral("正在处理中..."), process_);
    caption_->setObjectName(QStringLiteral("_lblCaption"));
    caption_->setAlignment(Qt::AlignCenter);
    cancel_ = new QPushButton(QStringLiteral("取消"), process_);
    cancel_->setObjectName(QStringLiteral("_CancelImport"));
    pl->addWidget(caption_);
    pl->addWidget(cancel_, 0, Qt::AlignCenter);
    process_->hide();
    // Only raises the flag and greys itself out; the panel stays until the worker has returned its
    // outcome. stop_ is null whenever no import is running.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (stop_)
            *stop_ = true;
        cancel_->setEnabled(false);
    });

    total_ = new QLabel(this);
    total_->setObjectName(QStringLiteral("_StatusBar"));
    total_->setFrameShape(QFrame::StyledPanel);
    top->addWidget(total_);

    auto* menu = new QMenu(list_);
    menu->setObjectName(QStringLiteral("PopupMenu1"));
    menu->addAction(QStringLiteral("全选(&A)"), list_, &QTreeWidget::selectAll);
    menu->addSeparator();
    menu->addAction(QStringLiteral("全部勾选(&Q)"), this, [this] { checkAll(false, true); });
    menu->addAction(QStringLiteral("全部取消勾选(&U)"), this, [this] { checkAll(false, false); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("选中勾选"), this, [this] { checkAll(true, true); });
    menu->addAction(QStringLiteral("选中取消勾选"), this, [this] { checkAll(true, false); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("删除选中项(&D)"), this, [this] { deleteRows(false); });
    menu->addAction(QStringLiteral("删除勾选项"), this, [this] { deleteRows(true); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("清空数据列表"), this, &TfrmImportCorpData::clearRows);
    menu->addSeparator();
    menu->addAction(QStringLiteral("详细信息(&R)..."), this, &TfrmImportCorpData::showDetails);
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint& at) { menu->popup(list_->viewport()->mapToGlobal(at)); });
}

// Stores the kind and the member list for the later steps and fills the combos, with the text
// shown and the value kept as item data. The kind is preselected and locked, since the columns and
// the validation depend on it. An agentId that is not in the list gives index -1, which leaves the
// combo without a selection.
void TfrmImportCorpData::setLookups(int kind, const LookupList& kinds, const LookupList& agents,
                                    const LookupList& members, const LookupList& templates, const QString& agentId)
{
    kind_ = kind;
    members_ = members;
    dataTag_->clear();
    for (const auto& [v, t] : kinds)
        dataTag_->addItem(t, v);
    dataTag_->setCurrentIndex(dataTag_->findData(QString::number(kind)));
    dataTag_->setEnabled(false);
    agent_->clear();
    for (const auto& [v, t] : agents)
        agent_->addItem(t, v);
    agent_->setCurrentIndex(agent_->findData(agentId));
    template_->clear();
    for (const auto& [v, t] : templates)
        template_->addItem(t, v);
    template_->setCurrentIndex(0);
    const QString text = kindText(kinds, kind);
    setWindowTitle(QStringLiteral("导入数据-") + text);
    tp1_->setText(QStringLiteral("下载 ") + text + QStringLiteral("_导入模版   (以制表符分隔)"));
}

// Prepares an empty list for the current kind and opens the dialog without waiting for it to
// close. Rows from an earlier showing are dropped first.
void TfrmImportCorpData::showImport()
{
    list_->clear();
    const QStringList columns = ImportColumns(kind_);
    list_->setColumnCount(int(columns.size()));
    list_->setHeaderLabels(columns);
    // Every kind except public data has two extra columns, user ID and user name. The widths
    // follow the same split, nine entries against seven.
    const bool owner = kind_ != PublicData;
    const QList<int> widths = owner ? QList<int>{80, 128, 128, 75, 100, 120, 140, 140, 200}
                                    : QList<int>{80, 128, 128, 75, 100, 140, 200};
    for (int c = 0; c < widths.size(); ++c)
        list_->setColumnWidth(c, widths[c]);
    blankLines_->setVisible(!owner);
    tp2_->setVisible(!owner);
    // These must agree with the order in which writeRow fills the columns. With the owner columns,
    // content lands in column 7 and status in 8; without them, in 5 and 6.
    statusIndex_ = int(columns.size()) - 1;    // the status column (its sub-item is count - 2)
    contentIndex_ = int(columns.size()) - 2;
    // Proposes the start of today as the new start time; it takes effect only if its box is
    // checked and the batch tool is run.
    edits_[0]->setText(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00"));
    ShowTotal();
    open();
}

// There is no separate flag: showing the panel starts the busy state and hiding it ends it. Each
// long operation therefore has to hide the panel again on every way out.
bool TfrmImportCorpData::busy() const
{
    return process_->isVisible();
}

// Covers Escape, the close button and the toolbar's exit, so the dialog stays open while a worker
// still has results to deliver.
void TfrmImportCorpData::reject()
{
    if (!busy())
        QDialog::reject();
}

void TfrmImportCorpData::ShowTotal()
{
    total_->setText(QStringLiteral(" 共 ") + QString::number(list_->topLevelItemCount()) + QStringLiteral(" 条记录"));
}

// Disables the list and the batch tool while the panel is up. The toolbar stays enabled, which is
// why its handlers test busy() themselves. The text is ignored when hiding.
void TfrmImportCorpData::ShowProcessPanel(const QString& text, bool visible)
{
    list_->setEnabled(!visible);
    batch_->setEnabled(!visible);
    if (visible) {
        // Centres the panel and lifts it by 65 pixels. At 1180 x 720 the 360 x 90 panel goes to x
        // = 590 - 180 = 410 and y = 360 - 45 - 65 = 250.
        process_->move(qRound(width() / 2.0) - qRound(process_->width() / 2.0),
                       qRound(height() / 2.0) - qRound(process_->height() / 2.0) - 65);
        caption_->setText(text);
        // The panel is a sibling of the list, so it has to be raised to lie on top of it.
        process_->raise();
    }
    process_->setVisible(visible);
}

// Counts the checked rows, not all of them; each comparison adds 0 or 1.
int TfrmImportCorpData::GetItemCount() const
{
    int n = 0;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        n += list_->topLevelItem(i)->checkState(0) == Qt::Checked;
    return n;
}

int TfrmImportCorpData::nextNo() const
{
    return list_->topLevelItemCount() + 1;
}

// Reads a row back in the column order writeRow uses, so the two must be changed together. An
// index outside the list yields a default ImportRow.
ImportRow TfrmImportCorpData::rowAt(int index) const
{
    ImportRow r;
    const QTreeWidgetItem* item = list_->topLevelItem(index);
    if (!item)
        return r;
    int c = 0;
    r.no = item->text(c++).toInt();
    r.start = item->text(c++);
    r.expiry = item->text(c++);
    r.keyword = item->text(c++);
    r.title = item->text(c++);
    if (kind_ != PublicData) {
        r.userId = item->text(c++);
        r.userName = item->text(c++);
    }
    r.content = item->text(c++);
    r.status = item->text(c);
    r.checked = item->checkState(0) == Qt::Checked;
    r.saved = item->data(0, SavedRole).toBool();
    return r;
}

// Writes the texts only. The check state and the saved mark are left alone, so importData can
// write a validated row back without unchecking it.
void TfrmImportCorpData::writeRow(QTreeWidgetItem* item, const ImportRow& r)
{
    int c = 0;
    item->setText(c++, QString::number(r.no));
    item->setText(c++, r.start);
    item->setText(c++, r.expiry);
    item->setText(c++, r.keyword);
    item->setText(c++, r.title);
    if (kind_ != PublicData) {
        item->setText(c++, r.userId);
        item->setText(c++, r.userName);
    }
    item->setText(c++, r.content);
    setStatus(item, r.status);
}

// Colours the whole row, not just the status cell. Any text without ERROR turns it black again, so
// a new status also clears the red of an earlier failure.
void TfrmImportCorpData::setStatus(QTreeWidgetItem* item, const QString& status)
{
    item->setText(statusIndex_, status);
    const QColor colour = status.contains(QStringLiteral("ERROR")) ? QColor(Qt::red) : QColor(Qt::black);
    for (int c = 0; c < list_->columnCount(); ++c)
        item->setForeground(c, colour);
}

QTreeWidgetItem* TfrmImportCorpData::addRow(const ImportRow& row)
{
    // Passing the list as parent appends the item at the end and gives the list ownership.
    auto* item = new QTreeWidgetItem(list_);
    writeRow(item, row);
    item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
    item->setIcon(0, TreeIcon(0));
    return item;
}

// Loads a file in three stages: the user picks and confirms, a worker reads and parses, and the
// completion handler adds the rows. Existing rows are kept and the new ones go below them.
void TfrmImportCorpData::loadFile(ImportFormat format)
{
    if (busy())
        return;
    // A cancelled choice gives an empty list, for which value(0) returns an empty path.
    const QString path = Choosers()
                             .openFiles(this, QStringLiteral("文本文件(*.txt,*.csv)|*.txt;*.csv"), false)
                             .value(0);
    if (path.isEmpty())
        return;
    if (!prompter_.ask(list_->topLevelItemCount() == 0 ? QStringLiteral("是否要处理?")
                                                       : QStringLiteral("数据列表中已存在数据，是否继续处理?(数据将被追加)")))
        return;
    ShowProcessPanel(QStringLiteral("正在处理中..."), true);
    // Loading has no stop flag, so the button would do nothing. The completion handler shows it
    // again before any of its early returns, ready for an import.
    cancel_->hide();
    // The kind and the first row number are copied here, before the worker starts, so the parser
    // needs nothing from the dialog. With 3 rows in the list, the new ones are numbered from 4.
    tulvex::RunOffThread(
        this,
        [path, format, kind = kind_, first = nextNo()]() -> std::pair<ParsedImport, QString> {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                return {ParsedImport(), f.errorString()};
            return {ParseImportLines(DecodeImportLines(f.readAll()), format, kind, first), QString()};
        },
        AfterPrompts(this, [this](const std::pair<ParsedImport, QString>& got) {
            ShowProcessPanel(QString(), false);
            cancel_->show();
            const ParsedImport& p = got.first;
            // A read failure arrives as text in the second member, next to an empty parse result.
            if (!got.second.isEmpty()) {
                prompter_.warn(got.second + QStringLiteral(".已处理 0 条记录"));
                return;
            }
            // Two kinds of parse error are told apart. One without formatError ends the load with
            // no rows added. One with formatError still adds the rows that were parsed, then shows
            // the error and the count, both as warnings.
            if (!p.error.isEmpty() && !p.formatError) {
                prompter_.warn(p.error);
                return;
            }
            // Holds back repainting while the rows go in, so a large file does not redraw the list
            // for each one.
            list_->setUpdatesEnabled(false);
            for (const ImportRow& r : p.rows)
                addRow(r);
            list_->setUpdatesEnabled(true);
            if (p.formatError)
                prompter_.warn(p.error);
            const QString done = QStringLiteral("完成处理，请确认.共处理 ") + QString::number(p.rows.size())
                                 + QStringLiteral(" 条记录");
            if (p.formatError)
                prompter_.warn(done);
            else
                prompter_.inform(done);
            ShowTotal();
            emit fileLoaded();
        }));
}

void TfrmImportCorpData::downloadTemplate(int code)
{
    const QString path = Choosers().saveFile(this, QStringLiteral("文本文件(*.txt)|*.txt"), ImportTemplateFileName(code));
    if (path.isEmpty())
        return;
    QSaveFile f(path);
    // The steps run left to right and stop at the first failure. QSaveFile writes to a temporary
    // file and replaces the target only in commit(), so a failed download leaves an existing file
    // as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(ToGbk(ImportTemplateText(code))) < 0 || !f.commit()) {
        prompter_.error(f.errorString());
        return;
    }
    prompter_.inform(QStringLiteral("完成下载导入模版，请确认."));
}

void TfrmImportCorpData::openWizard()
{
    QWidget* root = this;
    // Climbs to the topmost widget, which owns the wizard, so that a wizard created earlier under
    // that root is found and used again.
    while (root->parentWidget())
        root = root->parentWidget();
    auto* w = root->findChild<TfrmExcelGuide_SMS_Pay*>(QStringLiteral("TfrmExcelGuide_SMS_Pay"));
    if (!w)
        w = new TfrmExcelGuide_SMS_Pay(prompter_, nullptr, root);
    // Set on every opening, since a reused wizard may still hold the callback from an earlier use.
    w->onImportRows = [this](const QList<wizards::Payslip>& rows) { appendWizardRows(rows); };
    w->showGuide(kind_, QStringLiteral("Excel-数据处理向导"));
}

void TfrmImportCorpData::appendWizardRows(const QList<wizards::Payslip>& rows)
{
    // nextNo() is evaluated again for each row after the previous one was added, so the numbers
    // run on: with 5 rows present, the next are 6 and 7. Public data has no owner column, hence
    // the empty name.
    for (const wizards::Payslip& p : rows)
        addRow(WizardImportRow(nextNo(), kind_ == PublicData ? QString() : p.name, p.text));
    ShowTotal();
}

// Overwrites up to four columns in all checked rows after a confirmation that lists the new
// values. The values are not checked here; importData validates the rows later.
void TfrmImportCorpData::batchTool()
{
    // Serves both as the text of the question and as the test for a selection. A checked box with
    // an empty edit still adds its label, so it counts and will clear that column.
    QString change;
    for (int i = 0; i < 4; ++i)
        if (chk_[i]->isChecked())
            change += chk_[i]->text() + edits_[i]->text() + QStringLiteral("\r\n");
    if (change.isEmpty()) {
        prompter_.warn(QStringLiteral("未选择处理的类型."));
        chk_[0]->setFocus();
        return;
    }
    const int n = GetItemCount();
    if (n == 0) {
        prompter_.warn(QStringLiteral("请勾选要处理的数据."));
        list_->setFocus();
        return;
    }
    if (!prompter_.ask(QStringLiteral("是否要执行批量处理数据? \r\n共 ") + QString::number(n) + QStringLiteral(" 条记录)\r\n")
                       + QStringLiteral("将被更改替换为：") + QStringLiteral("\r\n") + change))
        return;
    int c = 0;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->checkState(0) != Qt::Checked)
            continue;
        ++c;
        // Column 0 holds the row number, so box k belongs to column 1 + k: start, expiry, keyword
        // and title for k = 0 to 3.
        for (int k = 0; k < 4; ++k)
            if (chk_[k]->isChecked())
                item->setText(1 + k, edits_[k]->text());
        // The row has changed, so an earlier result, including a red error, no longer applies.
        setStatus(item, Ready);
    }
    prompter_.inform(QStringLiteral("完成处理，请确认. 共 ") + QString::number(c) + QStringLiteral(" 条记录)"));
}

// Imports the checked rows in three steps: validate all of them, build the batches, then send
// these from a worker. Nothing is sent unless every checked row passes, and the user is asked once
// before the checks begin.
void TfrmImportCorpData::importData()
{
    if (busy())
        return;
    if (list_->topLevelItemCount() == 0) {
        prompter_.warn(QStringLiteral("数据列表中没有数据."));
        return;
    }
    const int n = GetItemCount();
    if (n == 0) {
        prompter_.warn(QStringLiteral("请勾选要导入的项."));
        list_->setFocus();
        return;
    }
    if (!prompter_.ask(QStringLiteral("是否要开始正式导入数据? \r\n共 ") + QString::number(n) + QStringLiteral(" 条记录")))
        return;

    // the checks, in list order, stopping at the first failure
    QList<ValidatedRecord> records;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->checkState(0) != Qt::Checked)
            continue;
        // Puts back the initial icon, so the changed one appears only on rows confirmed in this
        // run.
        item->setIcon(0, TreeIcon(0));
        ImportRow row = rowAt(i);
        ValidatedRecord rec;
        // An empty message means the row passed and rec is filled. The list position i goes along
        // because the results are later matched to rows by position, not by row number.
        const QString message = ValidateImportRow(row, i, kind_, members_, &rec);
        if (!message.isEmpty()) {
            setStatus(item, QStringLiteral("状态:[ERROR] ") + message);
            prompter_.warn(message);
            list_->setFocus();
            list_->clearSelection();
            // Selects the failing row alone and scrolls to it, so the user lands on the one the
            // message is about.
            item->setSelected(true);
            list_->scrollToItem(item);
            return;
        }
        row.status = QStringLiteral("状态: 通过校验");
        writeRow(item, row);
        records << rec;
    }

    QList<ImportBatch> batches;
    // Building can throw. It is done before the panel appears and before any row is marked as
    // being saved, so the early return leaves no busy state behind.
    try {
        // The values common to all records of this import; the creation time is taken once, so
        // every batch carries the same one.
        ImportFixed fixed;
        fixed.templateId = template_->currentData().toString();
        fixed.created = UnixSeconds(QDateTime::currentDateTime());
        fixed.kind = kind_;
        fixed.corpId = WeCom().CorpId;
        fixed.agentId = agent_->currentData().toString();
        batches = BuildImportBatches(records, fixed);
    } catch (const Error& e) {
        prompter_.error(e.text());
        return;
    }
    // The positions in the records and batches hold only while no row moves. The disabled list and
    // the busy() tests in deleteRows and clearRows ensure that, and the wizard only appends at the
    // end.
    for (const ValidatedRecord& r : records)
        setStatus(list_->topLevelItem(r.index), QStringLiteral("状态:正在导入保存中... "));

    // the statements on a worker; each confirmed one marks its rows at once
    ShowProcessPanel(QStringLiteral("正在导入数据中..."), true);
    // A cancelled import left the button disabled.
    cancel_->setEnabled(true);
    // Each run gets a new flag, so a cancel from an earlier run cannot stop this one. The worker
    // keeps its own reference, which lets the destructor set the flag and go.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    // Turns null when the dialog is destroyed; markStored tests it because a progress call can
    // still be waiting in the event queue.
    QPointer<TfrmImportCorpData> self(this);
    const auto markStored = [self, batches](int done, int total) {
        if (!self)
            return;
        // The count starts at 1 and the batches at 0, so done = 1 marks the rows of batch 0.
        // value() gives an empty batch for a position out of range.
        for (int index : batches.value(done - 1).indexes)
            if (QTreeWidgetItem* item = self->list_->topLevelItem(index)) {
                item->setData(0, SavedRole, true);
                item->setIcon(0, TreeIcon(1));
                // A confirmed row loses its check mark, so importing again after a partial failure
                // does not send it twice.
                item->setCheckState(0, Qt::Unchecked);
                self->setStatus(item, QStringLiteral("状态:[成功]. "));
            }
        self->caption_->setText(QStringLiteral("正在导入数据中...(") + QString::number(done) + QLatin1Char('/')
                                + QString::number(total) + QLatin1Char(')'));
    };
    tulvex::RunOffThread(
        this,
        [batches, stop = stop_, host = CurrentServerHost(), port = CurrentServerPort(), self, markStored] {
            return RunImportBatches(batches, host, port, *stop, [self, markStored](int done, int total) {
                // The progress callback runs on the worker, while widgets may be touched only on
                // the GUI thread, so the marking is queued there.
                QMetaObject::invokeMethod(
                    self, [markStored, done, total] { markStored(done, total); }, Qt::QueuedConnection);
            });
        },
        AfterPrompts(this, [this, batches](const ImportOutcome& o) {
            ShowProcessPanel(QString(), false);
            // Dropping the flag means a later cancel or the destructor has no finished run to
            // signal.
            stop_.reset();
            const QString report = o.report(batches);
            // Success needs all three: every batch stored, no cancel and no failed batch. Anything
            // else keeps the rows in the list.
            if (o.stored.size() == batches.size() && !o.cancelled && o.failedBatch < 0) {
                list_->setFocus();
                prompter_.inform(report);
                // Walks backwards because deleting an item shifts those after it; going forwards
                // would skip rows. Unchecked rows that were never sent have no saved mark and
                // remain.
                for (int i = list_->topLevelItemCount() - 1; i >= 0; --i)
                    if (list_->topLevelItem(i)->data(0, SavedRole).toBool())
                        delete list_->topLevelItem(i);
            } else {
                // rows of statements not confirmed stay checked for a second import
                for (int b = 0; b < batches.size(); ++b)
                    if (!o.stored.contains(b))
                        for (int index : batches[b].indexes)
                            setStatus(list_->topLevelItem(index), QStringLiteral("状态: 通过校验"));
                // A cancel was the user's own choice and is reported as a warning; other
                // incomplete outcomes are reported as errors.
                if (o.cancelled)
                    prompter_.warn(report);
                else
                    prompter_.error(report);
            }
            ShowTotal();
            emit importEnded();
        }));
}

// Sets the check mark on every row, or only on the selected rows when selectedOnly is true.
void TfrmImportCorpData::checkAll(bool selectedOnly, bool on)
{
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (!selectedOnly || item->isSelected())
            item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
}

void TfrmImportCorpData::deleteRows(bool checkedOnly)
{
    if (busy())
        return;
    // Collects the rows before deleting any, so positions do not shift during the search and the
    // question can state the exact number.
    QList<QTreeWidgetItem*> doomed;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (checkedOnly ? item->checkState(0) == Qt::Checked : item->isSelected())
            doomed << item;
    }
    if (doomed.isEmpty()) {
        prompter_.warn(checkedOnly ? QStringLiteral("请勾选要删除的项.") : QStringLiteral("请选中要删除的项."));
        list_->setFocus();
        return;
    }
    const QString question = checkedOnly ? QStringLiteral("是否删除勾选项?  (共 ") : QStringLiteral("是否删除选中的项?  (共 ");
    if (!prompter_.ask(question + QString::number(doomed.size()) + QStringLiteral("项)")))
        return;
    // Destroying an item also takes it out of the list, so only the total needs refreshing.
    qDeleteAll(doomed);
    ShowTotal();
}

void TfrmImportCorpData::clearRows()
{
    // busy() is tested first, so no question appears during a running operation.
    if (busy() || !prompter_.ask(QStringLiteral("是否要清空数据列表?")))
        return;
    list_->clear();
    ShowTotal();
}

void TfrmImportCorpData::showDetails()
{
    QTreeWidgetItem* item = list_->currentItem();
    // The current item can be unselected, for example after a Ctrl click, and then there is
    // nothing to show.
    if (!item || !item->isSelected())
        return;
    QStringList lines;
    // Stops before the status column, so the details hold only the row's data, one captioned line
    // for each column.
    for (int c = 0; c < statusIndex_; ++c)
        lines << QLatin1Char('[') + PadCaption(list_->headerItem()->text(c), 7) + QStringLiteral("]:") + item->text(c);
    // Created on first use and then kept as a child of this dialog, so later calls reuse the same
    // window.
    if (!details_)
        details_ = new TfrmDetailsView(this);
    details_->showText(item->text(0) + QStringLiteral(" - 详细信息"), lines.join(QStringLiteral("\r\n")));
}

} // namespace tulvex::ui
