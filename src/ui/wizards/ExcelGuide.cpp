#include "ui/wizards/ExcelGuide.h"

#include "app/NavTree.h"
#include "common/Error.h"
#include "compose/Messages.h"
#include "compose/SmsConfig.h"
#include "contacts/Members.h"
#include "store/Database.h"
#include "store/Sql.h"
#include "store/Text.h"
#include "ui/app/MainWindow.h"
#include "ui/app/PromptGuard.h"
#include "ui/compose/SendSMS.h"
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

QPushButton* Button(const QString& name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

template <typename T>
T* Named(T* w, const QString& name)
{
    w->setObjectName(name);
    return w;
}

} // namespace

TfrmExcelGuide_SMS::TfrmExcelGuide_SMS(Prompter& prompter, TfrmSendSMS* composer, QWidget* parent)
    : QDialog(parent), prompter_(prompter), composer_(composer)
{
    setObjectName(QStringLiteral("TfrmExcelGuide_SMS"));
    setWindowTitle(Caption);
    setModal(true);
    resize(720, 520);
    auto* layout = new QVBoxLayout(this);
    pages_ = Named(new QStackedWidget(this), QStringLiteral("Pages"));
    layout->addWidget(pages_, 1);

    // ---- step 0: the file
    auto* filePage = new QWidget(pages_);
    auto* fileLayout = new QVBoxLayout(filePage);
    auto* fileBox = new QGroupBox(QStringLiteral("(1)选择Excel文件"), filePage);
    auto* fileRow = new QHBoxLayout(fileBox);
    fileName_ = Named(new QLineEdit(fileBox), QStringLiteral("_FileName"));
    auto* browse = Button(QStringLiteral("_Browse"), QStringLiteral("浏览(&B)..."), fileBox);
    fileRow->addWidget(new QLabel(QStringLiteral("Excel文件:"), fileBox));
    fileRow->addWidget(fileName_, 1);
    fileRow->addWidget(browse);
    fileLayout->addWidget(fileBox);
    auto* about = new QLabel(QStringLiteral("功能描述:从Excel文件中按收信人名称取出对应的行，作为每个收信人的附加消息内容。\n"
                                            "Excel文件第1行为标题，从第2行开始为数据；只读取打开时的活动工作表。"),
                             filePage);
    about->setWordWrap(true);
    fileLayout->addWidget(about);
    fileLayout->addStretch(1);
    pages_->addWidget(filePage);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString f = chooseFile ? chooseFile()
                                     : QFileDialog::getOpenFileName(
                                           this, QString(), QString(),
                                           QStringLiteral("Microsoft Office Excel 2003/2007(*.xls,*.xlsx) (*.xls *.xlsx)"));
        if (!f.isEmpty())
            fileName_->setText(f);
    });

    // ---- step 1: the mapping
    auto* mapPage = new QWidget(pages_);
    auto* map = new QGridLayout(mapPage);
    auto* form = new QFormLayout;
    sheetName_ = Named(new QComboBox(mapPage), QStringLiteral("_Sheet"));
    keyColumn_ = Named(new QComboBox(mapPage), QStringLiteral("_ExcelColumnField"));
    compare_ = Named(new QComboBox(mapPage), QStringLiteral("_IF"));
    compare_->addItems(wizards::CompareItems());
    compareField_ = Named(new QComboBox(mapPage), QStringLiteral("_CompareFields"));
    compareField_->addItem(QStringLiteral("收信人名称"), QStringLiteral("Name"));
    compareField_->hide();
    source_ = Named(new QComboBox(mapPage), QStringLiteral("_FromSource"));
    source_->addItems({QStringLiteral("待发列表"), QStringLiteral("成员列表")});
    restrictionLabel_ = Named(new QLabel(QStringLiteral("限定"), mapPage), QStringLiteral("_labelType2"));
    restriction_ = Named(new QComboBox(mapPage), QStringLiteral("_type2"));
    form->addRow(QStringLiteral("工作表"), sheetName_);
    form->addRow(QStringLiteral("Excel列字段"), keyColumn_);
    form->addRow(QStringLiteral("方式"), compare_);
    form->addRow(QStringLiteral("对比来源"), source_);
    form->addRow(restrictionLabel_, restriction_);
    map->addLayout(form, 0, 0, 1, 3);
    leftOut_ = Named(new QListWidget(mapPage), QStringLiteral("_ExcelSourceField"));
    taking_ = Named(new QListWidget(mapPage), QStringLiteral("_ObjectField"));
    auto* moves = new QVBoxLayout;
    const struct {
        const char* name;
        const char* text;
    } moveButtons[] = {{"_RightOne", "选中右移"}, {"_RightAll", "全部右移"}, {"_LeftOne", "选中左移"},
                       {"_LeftAll", "全部左移"}, {"_Up", "上移"}, {"_Down", "下移"}};
    QList<QPushButton*> mb;
    for (const auto& m : moveButtons) {
        mb.append(Button(QString::fromLatin1(m.name), QString::fromUtf8(m.text), mapPage));
        moves->addWidget(mb.last());
    }
    moves->addStretch(1);
    auto* leftBox = new QVBoxLayout;
    leftBox->addWidget(new QLabel(QStringLiteral("Excel字段"), mapPage));
    leftBox->addWidget(leftOut_);
    auto* rightBox = new QVBoxLayout;
    rightBox->addWidget(new QLabel(QStringLiteral("参与分配字段"), mapPage));
    rightBox->addWidget(taking_);
    map->addLayout(leftBox, 1, 0);
    map->addLayout(moves, 1, 1);
    map->addLayout(rightBox, 1, 2);
    auto* options = new QFormLayout;
    type_ = Named(new QComboBox(mapPage), QStringLiteral("_Type"));
    type_->addItems({QStringLiteral("替换方式--替换原有的Excel内容"), QStringLiteral("追加方式--向后追加新的Excel内容")});
    style_ = Named(new QComboBox(mapPage), QStringLiteral("_FormatStyle"));
    style_->addItems(wizards::StyleItems());
    separator_ = Named(new QComboBox(mapPage), QStringLiteral("_FormatStyleStr"));
    separator_->setEditable(true);
    separator_->addItems(wizards::SeparatorItems());
    auto* digits = new QHBoxLayout;
    decimalsOn_ = Named(new QCheckBox(QStringLiteral("值为数值时,保留小数:"), mapPage), QStringLiteral("_chkdigitcount"));
    decimals_ = Named(new QSpinBox(mapPage), QStringLiteral("_digitcount"));
    decimals_->setRange(0, 6);
    decimals_->setValue(2);
    zero_ = Named(new QCheckBox(QStringLiteral("去除值为空或零字段"), mapPage), QStringLiteral("_chkZero"));
    digits->addWidget(decimalsOn_);
    digits->addWidget(decimals_);
    digits->addWidget(zero_);
    digits->addStretch(1);
    options->addRow(QStringLiteral("替换方式"), type_);
    options->addRow(QStringLiteral("标题与数据样式:"), style_);
    options->addRow(QStringLiteral("分隔符"), separator_);
    options->addRow(digits);
    map->addLayout(options, 2, 0, 1, 3);
    pages_->addWidget(mapPage);
    connect(decimalsOn_, &QCheckBox::toggled, decimals_, &QSpinBox::setEnabled);
    connect(source_, &QComboBox::currentIndexChanged, this, &TfrmExcelGuide_SMS::sourceChanged);
    connect(mb[0], &QPushButton::clicked, this, [this] { moveColumns(leftOut_, taking_, false); });
    connect(mb[1], &QPushButton::clicked, this, [this] { moveColumns(leftOut_, taking_, true); });
    connect(mb[2], &QPushButton::clicked, this, [this] { moveColumns(taking_, leftOut_, false); });
    connect(mb[3], &QPushButton::clicked, this, [this] { moveColumns(taking_, leftOut_, true); });
    connect(mb[4], &QPushButton::clicked, this, [this] { moveInList(-1); });
    connect(mb[5], &QPushButton::clicked, this, [this] { moveInList(1); });
    connect(leftOut_, &QListWidget::itemDoubleClicked, this, [this] { moveColumns(leftOut_, taking_, false); });
    connect(taking_, &QListWidget::itemDoubleClicked, this, [this] { moveColumns(taking_, leftOut_, false); });

    // ---- step 2: the preview
    auto* previewPage = new QWidget(pages_);
    auto* pv = new QVBoxLayout(previewPage);
    pv->addWidget(new QLabel(QStringLiteral("按第2行数据生成的附加消息内容预览:\n"
                                            "分配完成后，消息正文中的关键字{附加消息内容}将替换为每个收信人的内容。"),
                             previewPage));
    preview_ = Named(new QPlainTextEdit(previewPage), QStringLiteral("_Preview"));
    preview_->setReadOnly(true);
    pv->addWidget(preview_, 1);
    pages_->addWidget(previewPage);

    // ---- progress
    progressPanel_ = Named(new QWidget(this), QStringLiteral("_ProgressPanel"));
    auto* pp = new QHBoxLayout(progressPanel_);
    progressText_ = Named(new QLabel(progressPanel_), QStringLiteral("_ProgressText"));
    progress_ = Named(new QProgressBar(progressPanel_), QStringLiteral("_Progress"));
    auto* stop = Button(QStringLiteral("_Stop"), QStringLiteral("取消"), progressPanel_);
    pp->addWidget(progressText_, 1);
    pp->addWidget(progress_, 1);
    pp->addWidget(stop);
    layout->addWidget(progressPanel_);
    connect(stop, &QPushButton::clicked, this, [this] {
        if (stop_)
            stop_->store(true);
        pre_->setEnabled(step_ > 0);
        next_->setEnabled(true);
        cancel_->setEnabled(true);
        progressPanel_->hide();
        hide();
    });

    // ---- buttons
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    pre_ = Button(QStringLiteral("_Pre"), QStringLiteral("上一步(&B)"), this);
    next_ = Button(QStringLiteral("_Next"), QStringLiteral("下一步(&N)"), this);
    cancel_ = Button(QStringLiteral("_Cancel"), QStringLiteral("取消(&C)"), this);
    buttons->addWidget(pre_);
    buttons->addWidget(next_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    connect(pre_, &QPushButton::clicked, this, &TfrmExcelGuide_SMS::preClick);
    connect(next_, &QPushButton::clicked, this, &TfrmExcelGuide_SMS::nextClick);
    connect(cancel_, &QPushButton::clicked, this, &TfrmExcelGuide_SMS::cancelClick);
    reset();
}

TfrmExcelGuide_SMS::~TfrmExcelGuide_SMS()
{
    if (stop_)
        stop_->store(true);
    if (worker_)
        worker_->wait();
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
    if (worker_)
        return;   // a run still ends; its window comes back as it was
    fileName_->clear();
    source_->setCurrentIndex(1);
    sourceChanged(1);
    compare_->setCurrentIndex(0);
    type_->setCurrentIndex(0);
    style_->setCurrentIndex(0);
    separator_->setCurrentText(QStringLiteral(";"));
    decimalsOn_->setChecked(false);
    decimals_->setEnabled(false);
    zero_->setChecked(false);
    progressPanel_->hide();
    showStep(0);
}

void TfrmExcelGuide_SMS::showStep(int step)
{
    step_ = step;
    pages_->setCurrentIndex(step);
    pre_->setEnabled(step > 0);
    next_->setText(step == 2 ? QStringLiteral("完成") : step == 1 ? QStringLiteral("下一步") : QStringLiteral("下一步(&N)"));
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

void TfrmExcelGuide_SMS::moveColumns(QListWidget* from, QListWidget* to, bool all)
{
    QList<QListWidgetItem*> items;
    for (int i = 0; i < from->count(); ++i)
        if (all || from->item(i)->isSelected())
            items.append(from->item(i));
    for (QListWidgetItem* item : items)
        to->addItem(from->takeItem(from->row(item)));
}

void TfrmExcelGuide_SMS::moveInList(int step)
{
    const int row = taking_->currentRow();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= taking_->count())
        return;
    QListWidgetItem* item = taking_->takeItem(row);
    taking_->insertItem(target, item);
    taking_->setCurrentRow(target);
}

void TfrmExcelGuide_SMS::preClick()
{
    showStep(step_ == 2 ? 1 : 0);
    next_->setText(QStringLiteral("下一步(&N)"));
}

void TfrmExcelGuide_SMS::cancelClick()
{
    hide();
}

bool TfrmExcelGuide_SMS::openFile()
{
    const QString file = fileName_->text().trimmed();
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        prompter_.warn(QStringLiteral("未找到文件."));
        fileName_->setFocus();
        return false;
    }
    const QString ext = QLatin1Char('.') + QFileInfo(file).suffix().toUpper();
    if (ext != QLatin1String(".XLS") && ext != QLatin1String(".XLSX")) {
        prompter_.warn(QStringLiteral("非Excel格式文件."));
        fileName_->setFocus();
        return false;
    }
    try {
        sheet_ = sheets::ReadActiveSheet(file);
    } catch (const Error& e) {
        prompter_.show({PromptKind::Error,
                        QStringLiteral("无法打开Xls文件，请检查是否已经安装Excell软件.信息:") + ExcelErrorText(e.text()),
                        QStringLiteral("打开Excel错误"), false});
        return false;
    }
    columns_ = wizards::ReadColumns(sheet_);
    sheetName_->clear();
    sheetName_->addItem(sheet_.name);
    keyColumn_->clear();
    leftOut_->clear();
    taking_->clear();
    for (const wizards::Column& c : columns_) {
        keyColumn_->addItem(c.title, c.number);
        auto* item = new QListWidgetItem(c.title);
        item->setData(Qt::UserRole, c.number);
        taking_->addItem(item);
    }
    keyColumn_->setCurrentIndex(0);
    return true;
}

QList<wizards::Column> TfrmExcelGuide_SMS::chosenColumns() const
{
    QList<wizards::Column> out;
    for (int i = 0; i < taking_->count(); ++i) {
        const int number = taking_->item(i)->data(Qt::UserRole).toInt();
        for (const wizards::Column& c : columns_)
            if (c.number == number)
                out.append(c);
    }
    return out;
}

wizards::TextStyle TfrmExcelGuide_SMS::textStyle() const
{
    wizards::TextStyle s;
    s.style = style_->currentIndex();
    s.separator = separator_->currentText();
    s.rule = {decimalsOn_->isChecked(), decimals_->value()};
    s.skipZero = zero_->isChecked();
    return s;
}

bool TfrmExcelGuide_SMS::buildPreview()
{
    if (taking_->count() == 0) {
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
    preview_->setPlainText(wizards::SampleText(chosenColumns(), textStyle()));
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
    progress_->setValue(0);
    progressText_->clear();
    progressPanel_->show();
    if (composer_ && composer_->previewOn())
        composer_->leavePreview();
    pre_->setEnabled(false);
    next_->setEnabled(false);
    cancel_->setEnabled(false);

    wizards::ContentSettings settings;
    settings.keyColumn = keyColumn_->currentData().toInt();
    settings.compare = wizards::Compare(compare_->currentIndex());
    settings.columns = chosenColumns();
    settings.style = textStyle();
    settings.append = type_->currentIndex() == 1;
    const bool fromList = source_->currentIndex() == 0;
    const auto restriction = wizards::Restriction(restriction_->currentIndex());
    const QList<qint64> ids = fromList && composer_ ? composer_->pendingModel()->ids() : QList<qint64>();
    const auto tree = !fromList && memberTree ? memberTree() : nullptr;
    const QString file = fileName_->text().trimmed();
    const qint64 scheme = SmsConfig().uCurrentProject;
    stop_ = std::make_shared<std::atomic<bool>>(false);
    auto stop = stop_;
    QPointer<TfrmExcelGuide_SMS> self(this);

    worker_ = QThread::create([=] {
        QString error;
        wizards::RunResult result;
        try {
            const sheets::Sheet sheet = sheets::ReadActiveSheet(file);
            const QSqlDatabase db = LocalDb();
            const QList<wizards::Target> targets = fromList ? wizards::ListTargets(db, scheme, ids)
                                                            : wizards::MemberTargets(db, tree.get(), restriction);
            wizards::RunReport report;
            report.cancel = stop.get();
            report.progress = [self](int percent) {
                QMetaObject::invokeMethod(self, [self, percent] {
                    if (self)
                        self->progress_->setValue(percent);
                }, Qt::QueuedConnection);
            };
            report.status = [self](const QString& line) {
                QMetaObject::invokeMethod(self, [self, line] {
                    if (self)
                        self->progressText_->setText(line);
                }, Qt::QueuedConnection);
            };
            result = wizards::RunContent(db, scheme, sheet, targets, settings, report);
        } catch (const Error& e) {
            error = e.text();
        }
        LocalDatabase::closeThisThread();
        QMetaObject::invokeMethod(self, [self, result, error] {
            PromptGuard::run(self, [self, result, error] {
                if (self)
                    self->runEnded(result.cancelled, error, result.written);
            });
        }, Qt::QueuedConnection);
    });
    connect(worker_, &QThread::finished, worker_, &QObject::deleteLater);
    worker_->start();
}

void TfrmExcelGuide_SMS::runEnded(bool cancelled, const QString& error, int)
{
    worker_ = nullptr;
    pre_->setEnabled(true);
    next_->setEnabled(true);
    cancel_->setEnabled(true);
    progressPanel_->hide();
    if (cancelled || (stop_ && stop_->load())) {
        // a cancelled run changed nothing and says nothing; one that finished
        // before the stop reached it wrote everything, and the list shows it
        if (!cancelled && error.isEmpty() && composer_)
            composer_->GetSendSMSList();
        emit runFinished(false);
        return;
    }
    if (!error.isEmpty()) {
        prompter_.show({PromptKind::Error, error, ErrorCaption(), false});
        emit runFinished(false);
        return;
    }
    progress_->setValue(100);
    if (composer_) {
        composer_->GetSendSMSList();
        if (composer_->activeKind() == KindText && SmsConfig().uCurrentSendSMS_Content != 0) {
            SmsMessage message = composer_->messageFromControls();
            const QString text = wizards::WithExtraKeyword(message.content);
            if (text != message.content) {
                message.content = text;
                SaveMessage(LocalDb(), SmsConfig(), message);
                composer_->ShowSMS();
            }
        }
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
