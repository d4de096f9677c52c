#include "ui/wizards/CustomGuide.h"

#include "app/NavTree.h"
#include "common/AppContext.h"
#include "common/Error.h"
#include "compose/SmsConfig.h"
#include "store/Database.h"
#include "store/Text.h"
#include "ui/app/MainWindow.h"
#include "ui/compose/SendSMS.h"
#include "wizards/Runs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

const QString Caption = QStringLiteral("Excel-自定义样式处理向导");

} // namespace

TfrmExcelGuideCustom::TfrmExcelGuideCustom(Prompter& prompter, TfrmSendSMS* composer, QWidget* parent)
    : TWorkbookWizard(prompter, composer, QStringLiteral("TfrmExcelGuideCustom"), parent)
{
    setWindowTitle(Caption);
    finishOnLastPage_ = false;   // the name-column page keeps "下一步(&N)"
    const WorkbookFilePage file = AddFilePage(
        pages_, QStringLiteral("功能描述:从Excel文件，按规则生成工资条文件，并分配到每个收件人中附件中"), &chooseFile,
        QStringLiteral("Microsoft Office Excel 2003/2007/2010"));
    fileBox_ = file.box;
    fileName_ = file.fileName;

    auto* page = new QWidget(pages_);
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    sheetName_ = Named(new QComboBox(page), "_Sheet");
    nameColumn_ = Named(new QComboBox(page), "_ExcelColumnField");
    form->addRow(QStringLiteral("工作表"), sheetName_);
    form->addRow(QStringLiteral("收信人名称所在列:"), nameColumn_);
    decimalsOn_ = Named(new QCheckBox(QStringLiteral("值为数值时,保留小数:"), page), "_chkdigitcount");
    decimals_ = Named(new QSpinBox(page), "_digitcount");
    decimals_->setRange(0, 6);
    connect(decimalsOn_, &QCheckBox::toggled, decimals_, &QSpinBox::setEnabled);
    auto* digits = new QHBoxLayout;
    digits->addWidget(decimalsOn_);
    digits->addWidget(decimals_);
    digits->addStretch(1);
    form->addRow(digits);
    layout->addLayout(form);
    auto* about = new QLabel(QStringLiteral("每一行生成一位收信人，整行按\"{标题}值{/}\"写入其附加消息内容；"
                                            "消息中用\"插入自定义关键字\"放入各列的值。"),
                             page);
    about->setWordWrap(true);
    layout->addWidget(about);
    layout->addStretch(1);
    pages_->addWidget(page);

    addControls();
    reset();
}

void TfrmExcelGuideCustom::showGuide()
{
    reset();
    show();
    raise();
    activateWindow();
}

void TfrmExcelGuideCustom::reset()
{
    if (running())
        return;   // a run still ends; its window comes back as it was
    fileName_->clear();
    sheetName_->clear();
    nameColumn_->clear();
    decimalsOn_->setChecked(false);
    decimals_->setValue(2);
    decimals_->setEnabled(false);
    fileBox_->setTitle(App().KeepDesignTexts ? QStringLiteral("(1)选择Excel文件")
                                             : QStringLiteral("(1)Define Excel recipient name and e-mail address"));
    progress_.panel->hide();
    showStep(0);
}

bool TfrmExcelGuideCustom::readTitles()
{
    progress_.text->setText(QStringLiteral("正在打开文件..."));
    std::optional<sheets::Sheet> sheet = OpenWorkbook(prompter_, fileName_, ErrorCaption());
    if (!sheet)
        return false;
    sheetName_->clear();
    sheetName_->addItem(sheet->name);
    wizards::CustomTitles titles;
    try {
        if (wizards::ReadValue(*sheet, 1, 1).isEmpty()) {
            prompter_.warn(QStringLiteral("标题行:第1行第1列不能为空,请检查Excel内容."));
            return false;
        }
        titles = wizards::ReadCustomTitles(*sheet);
    } catch (const Error& e) {
        // the cell reads carry their reason already
        prompter_.show({PromptKind::Error, QStringLiteral("99:") + e.text(), ErrorCaption(), false});
        return false;
    }
    if (!titles.duplicate.isEmpty()) {
        prompter_.warn(QStringLiteral("标题名不能重复,请检查一下Excel内容.重复值:") + titles.duplicate);
        return false;
    }
    sheet_ = std::move(*sheet);
    columns_ = titles.columns;
    nameColumn_->clear();
    for (const wizards::Column& c : columns_)
        nameColumn_->addItem(ColumnItemText(c), c.number);
    nameColumn_->setCurrentIndex(-1);   // the operator chooses the name column
    return true;
}

void TfrmExcelGuideCustom::nextClick()
{
    if (step_ == 0) {
        if (readTitles())
            showStep(1);
        return;
    }
    if (nameColumn_->currentIndex() < 0) {
        prompter_.warn(QStringLiteral("请先选择\"收信人名称所在列\""));
        nameColumn_->setFocus();
        return;
    }
    if (prompter_.ask(QStringLiteral("是否开始处理?")))
        startRun();
}

void TfrmExcelGuideCustom::startRun()
{
    const int nameColumn = nameColumn_->currentData().toInt();
    const wizards::NumberRule rule{decimalsOn_->isChecked(), decimals_->value()};
    // the placeholder of each column is its item's text after "列."
    QList<wizards::Column> columns = columns_;
    for (wizards::Column& c : columns)
        c.title = wizards::PlaceholderName(ColumnItemText(c));
    const qint64 scheme = SmsConfig().uCurrentProject;
    const sheets::Sheet sheet = sheet_;   // the workbook opened at the file step
    startWork(
        [=](const wizards::RunReport& report) {
            const QList<wizards::Payslip> rows = wizards::FieldLists(sheet, nameColumn, columns, rule, report);
            if (report.cancelled())
                return wizards::RunResult{true, 0, 0};
            return wizards::RunPayslips(LocalDb(), scheme, rows, report, false);
        },
        [this](const wizards::RunResult& result, const QString& error) { runEnded(result, error); });
    progress_.text->setText(QStringLiteral("正在处理中..."));
}

void TfrmExcelGuideCustom::runEnded(const wizards::RunResult& result, const QString& error)
{
    if (stoppedOrFailed(result, error))
        return;
    if (composer_)
        composer_->GetSendSMSList();
    if (result.added == 0) {
        prompter_.warn(QStringLiteral("没有生成任何数据.\r\n请检查一下Excel内容:第1列第1行单元格值,该列值不能为空，"
                                      "如遇到空时，表示到此行为止."));
    } else {
        prompter_.inform(QStringLiteral("处理完毕,(共生成 %1  份工资条)\r\n(可在切换到预览模式下查看处理效果)")
                             .arg(result.added));
    }
    hide();
    emit runFinished(true);
}

void InstallCustomGuide(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer)
{
    main.setOpener(nav::CustomWizard, [&main, &prompter, composer](const QString&) {
        auto* w = main.findChild<TfrmExcelGuideCustom*>(QStringLiteral("TfrmExcelGuideCustom"));
        if (!w)
            w = new TfrmExcelGuideCustom(prompter, composer, &main);
        w->showGuide();
    });
}

} // namespace tulvex::ui
