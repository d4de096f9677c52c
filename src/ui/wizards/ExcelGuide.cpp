#include "ui/wizards/ExcelGuide.h"

#include "app/NavTree.h"
#include "common/Error.h"
#include "compose/SmsConfig.h"
#include "contacts/Members.h"
#include "store/Database.h"
#include "store/Sql.h"
#include "ui/app/MainWindow.h"
#include "ui/app/RunShowingError.h"
#include "ui/compose/SendSMS.h"
#include "ui/wizards/WizardParts.h"
#include "wizards/Runs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

const QString Caption = QStringLiteral("Excel-内容分配向导");

} // namespace

TfrmExcelGuide_SMS::TfrmExcelGuide_SMS(Prompter& prompter, TfrmSendSMS* composer, QWidget* parent)
    : TWorkbookWizard(prompter, composer, QStringLiteral("TfrmExcelGuide_SMS"), parent)
{
    setWindowTitle(Caption);
    // ---- step 0: the file
    fileName_ = AddFilePage(pages_,
                            QStringLiteral("功能描述:从Excel文件中按收信人名称取出对应的行，作为每个收信人的附加消息内容。\n"
                                           "Excel文件第1行为标题，从第2行开始为数据；只读取打开时的活动工作表。"),
                            &chooseFile)
                    .fileName;

    // ---- step 1: the mapping
    auto* mapPage = new QWidget(pages_);
    auto* map = new QGridLayout(mapPage);
    auto* form = new QFormLayout;
    sheetName_ = Named(new QComboBox(mapPage), "_Sheet");
    keyColumn_ = Named(new QComboBox(mapPage), "_ExcelColumnField");
    compare_ = Named(new QComboBox(mapPage), "_IF");
    compare_->addItems(wizards::CompareItems());
    compareField_ = Named(new QComboBox(mapPage), "_CompareFields");
    compareField_->addItem(QStringLiteral("收信人名称"), QStringLiteral("Name"));
    compareField_->hide();
    source_ = Named(new QComboBox(mapPage), "_FromSource");
    source_->addItems({QStringLiteral("待发列表"), QStringLiteral("成员列表")});
    restrictionLabel_ = Named(new QLabel(QStringLiteral("限定"), mapPage), "_labelType2");
    restriction_ = Named(new QComboBox(mapPage), "_type2");
    form->addRow(QStringLiteral("工作表"), sheetName_);
    form->addRow(QStringLiteral("Excel列字段"), keyColumn_);
    form->addRow(QStringLiteral("方式"), compare_);
    form->addRow(QStringLiteral("对比来源"), source_);
    form->addRow(restrictionLabel_, restriction_);
    map->addLayout(form, 0, 0, 1, 3);
    lists_ = AddColumnLists(mapPage, map, 1, QStringLiteral("参与分配字段"), true);
    options_ = AddTextOptions(mapPage, map, 2,
                              {QStringLiteral("替换方式--替换原有的Excel内容"),
                               QStringLiteral("追加方式--向后追加新的Excel内容")},
                              7);
    pages_->addWidget(mapPage);
    connect(source_, &QComboBox::currentIndexChanged, this, &TfrmExcelGuide_SMS::sourceChanged);

    // ---- step 2: the preview
    preview_ = AddPreviewPage(pages_, QStringLiteral("按第2行数据生成的附加消息内容预览:\n"
                                                     "分配完成后，消息正文中的关键字{附加消息内容}将替换为每个收信人的内容。"));

    addControls();
    reset();
}

void TfrmExcelGuide_SMS::showGuide(const QString& caption)
{
    setWindowTitle(caption.isEmpty() ? Caption : caption);
    reset();
    show();
    raise();
    activateWindow();
}

void TfrmExcelGuide_SMS::reset()
{
    if (running())
        return;   // a run still ends; its window comes back as it was
    fileName_->clear();
    source_->setCurrentIndex(1);
    sourceChanged(1);
    compare_->setCurrentIndex(0);
    options_.reset(QStringLiteral(";"));
    progress_.panel->hide();
    showStep(0);
}

void TfrmExcelGuide_SMS::sourceChanged(int index)
{
    restriction_->clear();
    if (index == 0) {
        restrictionLabel_->setText(QStringLiteral("方式"));
        restriction_->addItem(QStringLiteral("默认"));
    } else {
        restrictionLabel_->setText(QStringLiteral("限定"));
        restriction_->addItems({QStringLiteral("成员"), QStringLiteral("部门"), QStringLiteral("所有")});
    }
    restriction_->setCurrentIndex(0);
}

bool TfrmExcelGuide_SMS::openFile()
{
    std::optional<sheets::Sheet> sheet = OpenWorkbook(prompter_, fileName_, QStringLiteral("打开Excel错误"));
    if (!sheet)
        return false;
    QList<wizards::Column> columns;
    if (!RunShowingError(prompter_, [&] { columns = wizards::ReadColumns(*sheet); }))
        return false;   // an error cell among the titles or samples
    sheet_ = std::move(*sheet);
    columns_ = columns;
    sheetName_->clear();
    sheetName_->addItem(sheet_.name);
    keyColumn_->clear();
    for (const wizards::Column& c : columns_)
        keyColumn_->addItem(c.title, c.number);
    lists_.fill(columns_, [](const wizards::Column& c) { return c.title; });
    keyColumn_->setCurrentIndex(0);
    return true;
}

bool TfrmExcelGuide_SMS::buildPreview()
{
    if (lists_.taking->count() == 0) {
        prompter_.show({PromptKind::Warning, QStringLiteral("参与分配字段 未选择"), Caption, false});
        return false;
    }
    if (source_->currentIndex() == 0) {
        if (!composer_ || composer_->pendingModel()->rowCount() == 0) {
            prompter_.warn(QStringLiteral("请先在<待发列表>中添加收信人"));
            source_->setFocus();
            return false;
        }
        QSqlQuery q = RunQuery(LocalDb(), QStringLiteral("Select name\nFrom SendSMS\nwhere uSendProject=?\n"
                                                         "group by name having count(*)>1"),
                               {SmsConfig().uCurrentProject});
        if (q.next()) {
            prompter_.warn(QStringLiteral("<待发列表>存在重复收信人:") + q.value(0).toString());
            return false;
        }
    } else {
        const auto tree = memberTree ? memberTree() : nullptr;
        if (!tree || tree->isEmpty()) {
            prompter_.warn(QStringLiteral("成员列表中无任何成员，请刷新或获取成员."));
            return false;
        }
    }
    preview_->setPlainText(wizards::SampleText(lists_.chosen(columns_), options_.textStyle()));
    return true;
}

void TfrmExcelGuide_SMS::nextClick()
{
    if (step_ == 0) {
        if (openFile())
            showStep(1);
    } else if (step_ == 1) {
        if (buildPreview())
            showStep(2);
    } else if (prompter_.askWarning(QStringLiteral("是否开始对Excel文件的内容进行分配?"))) {
        startRun();
    }
}

void TfrmExcelGuide_SMS::startRun()
{
    wizards::ContentSettings settings;
    settings.keyColumn = keyColumn_->currentData().toInt();
    settings.compare = wizards::Compare(compare_->currentIndex());
    settings.columns = lists_.chosen(columns_);
    settings.style = options_.textStyle();
    settings.append = options_.type->currentIndex() == 1;
    const bool fromList = source_->currentIndex() == 0;
    const auto restriction = wizards::Restriction(restriction_->currentIndex());
    const QList<qint64> ids = fromList && composer_ ? composer_->pendingModel()->ids() : QList<qint64>();
    const auto tree = !fromList && memberTree ? memberTree() : nullptr;
    const QString file = fileName_->text().trimmed();
    const qint64 scheme = SmsConfig().uCurrentProject;
    startWork(
        [=](const wizards::RunReport& report) {
            // the file is read again, as it is now
            const sheets::Sheet sheet = sheets::ReadActiveSheet(file);
            const QSqlDatabase db = LocalDb();
            const QList<wizards::Target> targets = fromList ? wizards::ListTargets(db, scheme, ids)
                                                            : wizards::MemberTargets(db, tree.get(), restriction);
            return wizards::RunContent(db, scheme, sheet, targets, settings, report);
        },
        [this](const wizards::RunResult& result, const QString& error) { runEnded(result, error); });
}

void TfrmExcelGuide_SMS::runEnded(const wizards::RunResult& result, const QString& error)
{
    if (stoppedOrFailed(result, error))
        return;
    progress_.bar->setValue(100);
    if (composer_) {
        composer_->GetSendSMSList();
        AddExtraKeyword(composer_);
    }
    prompter_.inform(QStringLiteral("已完成Excel文件内容的分配，请确认.\r\n如需调整{附加消息内容}在消息正文的位置，"
                                    "请至消息改变关键字：{消息附加内容}　位置即可"));
    hide();
    emit runFinished(true);
}

void InstallExcelGuide(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer)
{
    main.setOpener(nav::ExcelWizard, [&main, &prompter, composer](const QString& caption) {
        auto* w = main.findChild<TfrmExcelGuide_SMS*>(QStringLiteral("TfrmExcelGuide_SMS"));
        if (!w) {
            w = new TfrmExcelGuide_SMS(prompter, composer, &main);
            if (composer)
                w->memberTree = [composer] { return composer->memberTree ? composer->memberTree() : nullptr; };
        }
        w->showGuide(caption);
    });
}

} // namespace tulvex::ui
