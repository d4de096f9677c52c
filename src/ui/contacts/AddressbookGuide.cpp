/*
 * Moves address-book entries between the local database and a file in a two-step dialog, with a
 * second dialog that ties one file field to one column. The first page takes the file name; next()
 * then fills a checkable list and turns the second page, and pressed again there it starts the
 * export or the import. The list items carry the mapping in their item data, which finishExport()
 * and startImport() read back. The export runs within the click, while the import runs on a worker
 * thread that reports progress to the dialog and is stopped through stop_. Code that ticks or
 * unticks items raises filling_ first, so that the itemChanged handler does not take it for a
 * user's click.
 */
#include "ui/contacts/AddressbookGuide.h"

#include "common/Error.h"
#include "common/OffThread.h"
#include "store/Database.h"
#include "ui/app/PromptGuard.h"
#include "ui/compose/Choosers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

// Empty or unset means the field is not mapped. Export rows get their column as soon as they are
// listed; import rows get one only through applyMapping().
constexpr int ColumnRole = Qt::UserRole + 1;   // item data: the mapped column
// Set on import rows only, and handed on with the column in each ImportField so the importer can
// find the value in a record.
constexpr int PositionRole = Qt::UserRole + 2; // item data: the field's position in the file

} // namespace

// ---- TfrmFields

TfrmFields::TfrmFields(const QString& fieldName, int preselect, Prompter& prompter, QWidget* parent)
    : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmFields"));
    setWindowTitle(QStringLiteral("更改映射"));
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("请选择对应字段:"), this));
    auto* name = new QLabel(fieldName, this);
    name->setObjectName(QStringLiteral("_lblName"));
    lay->addWidget(name);
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("_ComboBox"));
    // Labels are fetched by the same index as the columns, so AddressBookFieldNames() has to run
    // parallel to this list and be at least as long.
    const QStringList columns = ImportableAddressColumns();
    for (int i = 0; i < columns.size(); ++i)
        combo_->addItem(AddressBookFieldNames().at(i), columns.at(i));
    // The wizard passes the field's row in the file as the guess: row 2 preselects the third
    // column. A file may have more fields than there are columns, so a row past the end falls back
    // to the first entry.
    combo_->setCurrentIndex(preselect >= 0 && preselect < combo_->count() ? preselect : 0);
    lay->addWidget(combo_);
    selected_ = new QCheckBox(QStringLiteral("导入此字段"), this);
    selected_->setObjectName(QStringLiteral("_chkSelected"));
    selected_->setChecked(true);
    lay->addWidget(selected_);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("确认(&O)"), this);
    ok->setObjectName(QStringLiteral("_Next"));
    auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    cancel->setObjectName(QStringLiteral("_Cancel"));
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    lay->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] {
        // The current index is -1 when the box has no entries; accepting then would hand back an
        // empty column.
        if (combo_->currentIndex() < 0) {
            prompter_.warn(QStringLiteral("请选择对应字段"));
            combo_->setFocus();
            return;
        }
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TfrmFields::column() const
{
    return combo_->currentData().toString();
}

QString TfrmFields::fieldName() const
{
    return combo_->currentText();
}

bool TfrmFields::importField() const
{
    return selected_->isChecked();
}

// ---- TfrmAddressbookGuide

TfrmAddressbookGuide::TfrmAddressbookGuide(Mode mode, Prompter& prompter, QWidget* parent)
    : QDialog(parent), mode_(mode), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmAddressbookGuide"));
    setWindowTitle(QStringLiteral("导入/导出向导"));
    // CustomizeWindowHint drops the default title-bar hints, so the bar shows a title but no close
    // button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(520, 400);
    const bool importing = mode == Mode::Import;
    auto* lay = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    lay->addWidget(pages_, 1);

    auto* filePage = new QWidget(pages_);
    filePage->setObjectName(QStringLiteral("_FilePage"));
    auto* fl = new QVBoxLayout(filePage);
    auto* fileCaption = new QLabel(importing ? QStringLiteral("请选择导入的文件:") : QStringLiteral("导出文件保存为:"), filePage);
    fileCaption->setObjectName(QStringLiteral("_lblFileCaption"));
    fl->addWidget(fileCaption);
    auto* row = new QHBoxLayout;
    fileName_ = new QLineEdit(filePage);
    fileName_->setObjectName(QStringLiteral("_FileName"));
    auto* browse = new QPushButton(QStringLiteral("浏览(&B)..."), filePage);
    browse->setObjectName(QStringLiteral("RzButton2"));
    row->addWidget(fileName_, 1);
    row->addWidget(browse);
    fl->addLayout(row);
    fl->addStretch(1);
    pages_->addWidget(filePage);

    auto* fieldPage = new QWidget(pages_);
    fieldPage->setObjectName(QStringLiteral("_FieldPage"));
    auto* gl = new QVBoxLayout(fieldPage);
    auto* caption = new QLabel(importing ? QStringLiteral("映射输入字段:") : QStringLiteral("请选择输出的字段"), fieldPage);
    caption->setObjectName(QStringLiteral("_lblCaption"));
    gl->addWidget(caption);
    auto* body = new QHBoxLayout;
    list_ = new QTreeWidget(fieldPage);
    list_->setObjectName(QStringLiteral("_ListView"));
    list_->setRootIsDecorated(false);
    if (importing) {
        list_->setHeaderLabels({QStringLiteral("文本字段"), QStringLiteral("通讯簿字段")});
        list_->setColumnWidth(0, 170);
    } else {
        list_->setHeaderLabels({QStringLiteral("文本字段")});
    }
    body->addWidget(list_, 1);
    auto* side = new QVBoxLayout;
    mapping_ = new QPushButton(QStringLiteral("映射(&M)..."), fieldPage);
    mapping_->setObjectName(QStringLiteral("_Mapping"));
    mapping_->setVisible(importing);
    // Stays disabled until a row becomes current; the currentItemChanged handler below switches
    // it, and also switches it off when clearing the list leaves no current item.
    mapping_->setEnabled(false);
    auto* all = new QPushButton(QStringLiteral("全选(&S)"), fieldPage);
    all->setObjectName(QStringLiteral("_SelectAll"));
    auto* clear = new QPushButton(QStringLiteral("清空(&R)"), fieldPage);
    clear->setObjectName(QStringLiteral("_Clear"));
    side->addWidget(mapping_);
    side->addWidget(all);
    side->addWidget(clear);
    side->addStretch(1);
    body->addLayout(side);
    gl->addLayout(body, 1);
    pages_->addWidget(fieldPage);

    progress_ = new QWidget(this);
    progress_->setObjectName(QStringLiteral("_Progress"));
    auto* pl = new QHBoxLayout(progress_);
    progressText_ = new QLabel(QStringLiteral("正在导入中..."), progress_);
    progressText_->setObjectName(QStringLiteral("_lblProgress"));
    auto* stop = new QPushButton(QStringLiteral("停止导入"), progress_);
    stop->setObjectName(QStringLiteral("_Stop"));
    pl->addWidget(progressText_, 1);
    pl->addWidget(stop);
    progress_->hide();
    lay->addWidget(progress_);

    auto* buttons = new QHBoxLayout;
    pre_ = new QPushButton(QStringLiteral("上一步(&B)"), this);
    pre_->setObjectName(QStringLiteral("_Pre"));
    pre_->setEnabled(false);
    next_ = new QPushButton(QStringLiteral("下一步(&N)"), this);
    next_->setObjectName(QStringLiteral("_Next"));
    cancel_ = new QPushButton(QStringLiteral("取消(&C)"), this);
    cancel_->setObjectName(QStringLiteral("_Cancel"));
    buttons->addStretch(1);
    buttons->addWidget(pre_);
    buttons->addWidget(next_);
    buttons->addWidget(cancel_);
    lay->addLayout(buttons);

    connect(browse, &QPushButton::clicked, this, &TfrmAddressbookGuide::browse);
    connect(next_, &QPushButton::clicked, this, &TfrmAddressbookGuide::next);
    connect(pre_, &QPushButton::clicked, this, &TfrmAddressbookGuide::previous);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // Only raises the flag that the import was given. The dialog stays busy until the import's
    // completion handler runs.
    connect(stop, &QPushButton::clicked, this, [this] { stop_ = true; });
    connect(all, &QPushButton::clicked, this, &TfrmAddressbookGuide::selectAll);
    // Unticks the rows but leaves their mapped columns in place, so selectAll() can tick the same
    // fields again.
    connect(clear, &QPushButton::clicked, this, [this] {
        filling_ = true;
        for (int i = 0; i < list_->topLevelItemCount(); ++i)
            list_->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        filling_ = false;
    });
    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { mapping_->setEnabled(item != nullptr); });
    connect(mapping_, &QPushButton::clicked, this, [this] { openMapping(list_->currentItem(), false); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (mode_ == Mode::Import)
            openMapping(item, false);
    });
    // This signal fires for text and data changes as well as ticks, hence the filters. Ticking an
    // import row that has no column yet opens the mapping dialog at once, with fromCheck set so
    // that cancelling takes the tick back.
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (filling_ || column != 0 || mode_ != Mode::Import || item->checkState(0) != Qt::Checked)
            return;
        if (item->data(0, ColumnRole).toString().isEmpty()) {
            list_->setCurrentItem(item);
            openMapping(item, true);
        }
    });
}

TfrmAddressbookGuide::~TfrmAddressbookGuide()
{
    // The import's lambda uses this and the address of stop_, so the thread must end before the
    // members go away. Raising the flag first lets the import finish early instead of running
    // through the remaining records.
    if (worker_) {
        stop_ = true;
        worker_->wait();
    }
}

void TfrmAddressbookGuide::browse()
{
    if (mode_ == Mode::Export) {
        QString name = Choosers().saveFile(this, QStringLiteral("CSV格式文件(*.csv)|*.csv"), QStringLiteral("通讯簿.csv"));
        if (name.isEmpty())
            return;
        // A typed name without the extension gets it: "list" becomes "list.csv", while "LIST.CSV"
        // is kept because the test ignores case.
        if (!name.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
            name += QStringLiteral(".csv");
        fileName_->setText(name);
    } else {
        const QStringList names = Choosers().openFiles(
            this, QStringLiteral("CSV或Excel文件(*.csv;*.xlsx;*.xls)|*.csv;*.txt;*.xlsx;*.xls"), false);
        // A cancelled chooser returns no names and leaves the text already in the box untouched.
        if (!names.isEmpty())
            fileName_->setText(names.first());
    }
}

void TfrmAddressbookGuide::next()
{
    // On the second page the same button reads "完成" and runs the job; below this block only the
    // step from the first page to the second is handled.
    if (step_ == 1) {
        if (mode_ == Mode::Export)
            finishExport();
        else
            startImport();
        return;
    }
    const QString file = fileName_->text().trimmed();
    // Raised before the list is rebuilt, because setting check states emits itemChanged. Each
    // early return below has to lower it again, or later ticks by the user would no longer open
    // the mapping dialog.
    filling_ = true;
    list_->clear();
    if (mode_ == Mode::Export) {
        if (file.isEmpty()) {
            filling_ = false;
            prompter_.warn(QStringLiteral("请选择导出保存的文件名."));
            fileName_->setFocus();
            return;
        }
        const QStringList columns = AddressBookColumns();
        for (int i = 0; i < columns.size(); ++i) {
            auto* item = new QTreeWidgetItem(list_, {AddressBookFieldNames().at(i)});
            item->setData(0, ColumnRole, columns.at(i));
            item->setCheckState(0, Qt::Unchecked);
        }
    } else {
        if (!QFileInfo(file).isFile()) {
            filling_ = false;
            prompter_.warn(QStringLiteral("未找到文件."));
            fileName_->setFocus();
            return;
        }
        try {
            // The records are kept for startImport(), so the import works on the contents as read
            // here, not on later changes to the file.
            records_ = ReadImportFile(file);
        } catch (const Error& e) {
            filling_ = false;
            prompter_.error(e.text());
            return;
        }
        // The first record supplies the field names. An empty file gives an empty list, and
        // startImport() then stops with its prompt because nothing is mapped.
        const QStringList header = records_.isEmpty() ? QStringList() : records_.first().fields;
        for (int i = 0; i < header.size(); ++i) {
            auto* item = new QTreeWidgetItem(list_, {header.at(i), QString()});
            item->setData(0, PositionRole, i);
            item->setCheckState(0, Qt::Unchecked);
        }
    }
    filling_ = false;
    pages_->setCurrentIndex(1);
    next_->setText(QStringLiteral("完成"));
    pre_->setEnabled(true);
    step_ = 1;
}

void TfrmAddressbookGuide::previous()
{
    // The list and the records stay in memory, but going forward again rebuilds both, so ticks and
    // mappings made so far are lost.
    pages_->setCurrentIndex(0);
    next_->setText(QStringLiteral("下一步(&N)"));
    pre_->setEnabled(false);
    step_ = 0;
}

void TfrmAddressbookGuide::openMapping(QTreeWidgetItem* item, bool fromCheck)
{
    // One mapping dialog at a time: fields_ is set from here until the dialog's finished signal.
    if (!item || fields_)
        return;
    // The dialog opens without blocking, so the handler remembers the row number instead of the
    // item pointer and looks the item up again when the answer arrives.
    const int position = list_->indexOfTopLevelItem(item);
    fields_ = new TfrmFields(item->text(0), position, prompter_, this);
    connect(fields_, &QDialog::finished, this, [this, position, fromCheck](int result) {
        TfrmFields* dialog = fields_;
        // Cleared first so that mappingDialog() returns nullptr and another dialog can open.
        // Deletion is deferred because this runs inside the dialog's own signal, and
        // applyMapping() still reads its widgets below.
        fields_ = nullptr;
        dialog->deleteLater();
        QTreeWidgetItem* it = list_->topLevelItem(position);
        if (!it)
            return;
        if (result == QDialog::Accepted) {
            applyMapping(it, *dialog);
        } else if (fromCheck) {
            // Cancelling after a tick would otherwise leave a ticked row without a column. When
            // opened by the button or a double click, cancelling changes nothing.
            filling_ = true;
            it->setCheckState(0, Qt::Unchecked);
            filling_ = false;
        }
    });
    fields_->open();
}

void TfrmAddressbookGuide::applyMapping(QTreeWidgetItem* item, const TfrmFields& dialog)
{
    filling_ = true;
    const QString column = dialog.column();
    // A column belongs to at most one field. If row 0 holds a column and row 2 now picks the same
    // one, row 0 loses its column, its label and its tick.
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* other = list_->topLevelItem(i);
        if (other != item && other->data(0, ColumnRole).toString() == column) {
            other->setData(0, ColumnRole, QString());
            other->setText(1, QString());
            other->setCheckState(0, Qt::Unchecked);
        }
    }
    item->setData(0, ColumnRole, column);
    item->setText(1, dialog.fieldName());
    // With "导入此字段" off the mapping is still stored, but the row stays unticked and startImport()
    // skips it.
    item->setCheckState(0, dialog.importField() ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
}

void TfrmAddressbookGuide::selectAll()
{
    filling_ = true;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        // Unmapped import rows are passed over, as they have no column to go to. Export rows all
        // carry one, so they are all ticked.
        if (mode_ == Mode::Export || !item->data(0, ColumnRole).toString().isEmpty())
            item->setCheckState(0, Qt::Checked);
    }
    filling_ = false;
}

void TfrmAddressbookGuide::finishExport()
{
    const QString file = fileName_->text().trimmed();
    // Declining to replace the file returns to the field page with the ticks intact.
    if (QFileInfo::exists(file) && !prompter_.askWarning(file + QStringLiteral("已存在,是否要替换？")))
        return;
    QStringList columns;
    // Columns are collected from top to bottom, so they are passed on in the list's order whatever
    // order the user ticked them in: ticking row 3 and then row 1 gives row 1 first.
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->checkState(0) == Qt::Checked)
            columns << list_->topLevelItem(i)->data(0, ColumnRole).toString();
    if (columns.isEmpty()) {
        prompter_.warn(QStringLiteral("请选择输出的字段"));
        return;
    }
    try {
        ExportAddressBookCsv(LocalDb(), columns, file);
    } catch (const Error& e) {
        prompter_.error(e.text());
        return;
    }
    // The answer only decides whether the folder is opened; the wizard closes as accepted either
    // way.
    if (prompter_.show({PromptKind::InformationQuestion, QStringLiteral("成功导出文件完成.是否指向文件目录"), {}, false})
        == PromptAnswer::Yes)
        Choosers().openWithDesktop(QFileInfo(file).absolutePath());
    accept();
}

void TfrmAddressbookGuide::setBusy(bool busy)
{
    progress_->setVisible(busy);
    pages_->setEnabled(!busy);
    // Re-enabling this unconditionally is right because an import starts only from the second
    // page, where going back is allowed.
    pre_->setEnabled(!busy);
    next_->setEnabled(!busy);
    cancel_->setEnabled(!busy);
}

void TfrmAddressbookGuide::startImport()
{
    QList<ImportField> fields;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        const QString column = item->data(0, ColumnRole).toString();
        // Rows that are mapped but unticked are left out. With rows 0 and 2 ticked and mapped, the
        // result holds positions 0 and 2, each with its column.
        if (item->checkState(0) == Qt::Checked && !column.isEmpty())
            fields << ImportField{item->data(0, PositionRole).toInt(), column};
    }
    if (fields.isEmpty()) {
        prompter_.warn(QStringLiteral("请映射字段."));
        return;
    }
    // Must be reset before the worker starts, or a stop from an earlier run would carry over into
    // this one.
    stop_ = false;
    setBusy(true);
    progressText_->setText(QStringLiteral("正在导入中"));
    // The worker gets its own list value instead of reading records_ from another thread; QList
    // shares its data implicitly, so the copy is cheap.
    const QList<CsvRecord> records = records_;
    worker_ = RunOffThread(
        this,
        [this, records, fields] {
            // The progress callback is called from the import, and widgets may be touched only on
            // the GUI thread, so the label text goes through PostToOwner().
            return ImportAddressRecords(LocalDb(), records, fields, &stop_, [this](int n) {
                PostToOwner(this, [this, n] { progressText_->setText(QStringLiteral("正在导入中(第%1 条)").arg(n)); });
            });
        },
        AfterPrompts(this, [this](const ImportOutcome& outcome) {
            // Cleared before any prompt, so importing() is already false and the buttons work
            // again when the result is shown. After an error the wizard stays open with its
            // mappings for another try; otherwise it closes as accepted.
            worker_ = nullptr;
            setBusy(false);
            if (!outcome.error.isEmpty()) {
                prompter_.error(ImportResultText(outcome));
                return;
            }
            prompter_.inform(ImportResultText(outcome));
            accept();
        }));
}

} // namespace tulvex::ui
