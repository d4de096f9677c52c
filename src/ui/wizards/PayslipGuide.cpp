#include "ui/wizards/PayslipGuide.h"

#include "app/NavTree.h"
#include "compose/SmsConfig.h"
#include "store/Database.h"
#include "ui/app/MainWindow.h"
#include "ui/app/RunShowingError.h"
#include "ui/compose/SendSMS.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

namespace tulvex::ui {

TfrmExcelGuide_SMS_Pay::TfrmExcelGuide_SMS_Pay(Prompter& prompter, TfrmSendSMS* composer, QWidget* parent)
    : TWorkbookWizard(prompter, composer, QStringLiteral("TfrmExcelGuide_SMS_Pay"), parent)
{
    const WorkbookFilePage file = AddFilePage(pages_,
                                      QStringLiteral("功能描述:从Excel文件，按规则生成工资条，每一行生成一位收信人，"
                                                     "选定的列按样式写入该收信人的附加消息内容。"),
                                      &chooseFile);
    fileName_ = file.fileName;
    about_ = file.about;

    auto* mapPage = new QWidget(pages_);
    auto* map = new QGridLayout(mapPage);
    auto* form = new QFormLayout;
    sheetName_ = Named(new QComboBox(mapPage), "_Sheet");
    nameLabel_ = new QLabel(QStringLiteral("收信人名称所在列:"), mapPage);
    nameColumn_ = Named(new QComboBox(mapPage), "_ExcelColumnField");
    form->addRow(QStringLiteral("工作表"), sheetName_);
    form->addRow(nameLabel_, nameColumn_);
    map->addLayout(form, 0, 0, 1, 3);
    lists_ = AddColumnLists(mapPage, map, 1, QStringLiteral("生成后工资条字段:"), false);
    options_ = AddTextOptions(mapPage, map, 2, {QStringLiteral("替换方式--替换原有的Excel内容")}, 6);
    pages_->addWidget(mapPage);

    preview_ = AddPreviewPage(pages_, QStringLiteral("按第2行数据生成的工资条预览:"));

    addControls();
    reset();
}

void TfrmExcelGuide_SMS_Pay::showGuide(int tag, const QString& caption)
{
    tag_ = tag;
    setWindowTitle(caption);
    reset();
    show();
    raise();
}

void TfrmExcelGuide_SMS_Pay::reset()
{
    if (running())
        return;
    fileName_->clear();
    nameColumn_->clear();
    options_.reset(QStringLiteral("<换行>"));
    const bool import = tag_ != 0;
    about_->setVisible(!import);
    options_.type->setVisible(!import);
    options_.typeLabel->setVisible(!import);
    nameColumn_->setVisible(nameColumnShown());
    nameLabel_->setVisible(nameColumnShown());
    progress_.panel->hide();
    showStep(0);
}

bool TfrmExcelGuide_SMS_Pay::checkMapping()
{
    if (lists_.taking->count() == 0) {
        prompter_.warn(QStringLiteral("\"生成后工资条字段\" 未选择"));
        return false;
    }
    if (nameColumnShown()) {
        if (nameColumn_->currentIndex() < 0) {
            prompter_.warn(QStringLiteral("选择\"收信人名称所在列\"."));
            nameColumn_->setFocus();
            return false;
        }
        progress_.text->setText(QStringLiteral("正在检查收信人..."));
        QStringList wrong;
        if (!RunShowingError(prompter_, [&] { wrong = wizards::WrongNameRows(sheet_, nameColumn_->currentData().toInt()); }))
            return false;
        if (!wrong.isEmpty()) {
            prompter_.warn(QStringLiteral("检查出Excel文件中,收信人名称有误.请确认定义的<收信人名称所在列>是否正确.\r\n"
                                          "以下是部分有错的内容:") +
                           QStringLiteral("\r\n") + wrong.join(QStringLiteral("\r\n")));
            return false;
        }
    }
    preview_->setPlainText(wizards::SampleText(lists_.chosen(columns_), options_.textStyle()));
    return true;
}

void TfrmExcelGuide_SMS_Pay::nextClick()
{
    if (step_ == 0) {
        std::optional<sheets::Sheet> sheet = OpenWorkbook(prompter_, fileName_, QStringLiteral("打开Excel错误"));
        if (!sheet)
            return;
        QList<wizards::Column> columns;
        if (!RunShowingError(prompter_, [&] { columns = wizards::ReadColumns(*sheet); }))
            return;   // an error cell among the titles or samples
        sheet_ = std::move(*sheet);
        columns_ = columns;
        sheetName_->clear();
        sheetName_->addItem(sheet_.name);
        nameColumn_->clear();
        for (const wizards::Column& c : columns_)
            nameColumn_->addItem(ColumnItemText(c), c.number);
        lists_.fill(columns_, ColumnItemText);
        nameColumn_->setCurrentIndex(columns_.isEmpty() ? -1 : 0);
        showStep(1);
    } else if (step_ == 1) {
        if (checkMapping())
            showStep(2);
    } else if (prompter_.askWarning(QStringLiteral("是否开始处理?"))) {
        startRun();
    }
}

void TfrmExcelGuide_SMS_Pay::startRun()
{
    const int nameColumn = nameColumnShown() ? nameColumn_->currentData().toInt() : 0;
    const QList<wizards::Column> columns = lists_.chosen(columns_);
    const wizards::TextStyle style = options_.textStyle();
    const bool import = tag_ != 0;
    const qint64 scheme = SmsConfig().uCurrentProject;
    const sheets::Sheet sheet = sheet_;
    auto rows = std::make_shared<QList<wizards::Payslip>>();
    startWork(
        [=](const wizards::RunReport& report) {
            *rows = wizards::Payslips(sheet, nameColumn, columns, style, report);
            if (report.cancelled())
                return wizards::RunResult{true, 0, 0};
            if (import)
                return wizards::RunResult{false, int(rows->size()), 0};
            return wizards::RunPayslips(LocalDb(), scheme, *rows, report);
        },
        [this, rows](const wizards::RunResult& result, const QString& error) { runEnded(result, *rows, error); });
}

void TfrmExcelGuide_SMS_Pay::runEnded(const wizards::RunResult& result, const QList<wizards::Payslip>& rows,
                                      const QString& error)
{
    if (stoppedOrFailed(result, error, tag_ == 0))
        return;
    if (tag_ != 0) {
        if (onImportRows)
            onImportRows(rows);
        prompter_.inform(QStringLiteral("完成处理，请确认."));
    } else {
        if (composer_) {
            composer_->GetSendSMSList();
            AddExtraKeyword(composer_);
        }
        prompter_.inform(QStringLiteral("完成处理，请确认.\r\n如需调整附加消息内容在消息正文的位置，"
                                        "请至短信改变关键字：{消息附加内容}　位置即可"));
    }
    hide();
    emit runFinished(true);
}

void InstallPayslipGuide(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer)
{
    main.setOpener(nav::PayslipWizard, [&main, &prompter, composer](const QString& caption) {
        auto* w = main.findChild<TfrmExcelGuide_SMS_Pay*>(QStringLiteral("TfrmExcelGuide_SMS_Pay"));
        if (!w)
            w = new TfrmExcelGuide_SMS_Pay(prompter, composer, &main);
        w->showGuide(0, caption.isEmpty() ? QStringLiteral("Excel-工资条处理向导") : caption);
    });
}

} // namespace tulvex::ui
