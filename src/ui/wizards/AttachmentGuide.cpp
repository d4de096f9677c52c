#include "ui/wizards/AttachmentGuide.h"

#include "app/NavTree.h"
#include "common/AppContext.h"
#include "compose/Messages.h"
#include "compose/SmsConfig.h"
#include "contacts/Members.h"
#include "store/Database.h"
#include "ui/app/MainWindow.h"
#include "ui/app/RunShowingError.h"
#include "ui/compose/SendSMS.h"
#include "wizards/Runs.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

const QString Caption = QStringLiteral("图片&文件分配向导");
const QString ChooseCaption = QStringLiteral("请选择参与分配的文件:");
const QString TakingCaption = QStringLiteral("参与分配的文件:");

QTreeWidget* FileList(QWidget* page, const char* name)
{
    auto* list = Named(new QTreeWidget(page), name);
    list->setRootIsDecorated(false);
    list->setColumnCount(3);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    list->setColumnWidth(0, 180);
    return list;
}

QList<QTreeWidgetItem*> Rows(const QTreeWidget* list)
{
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.append(list->topLevelItem(i));
    return rows;
}

} // namespace

TfrmAttachmentGuide::TfrmAttachmentGuide(Prompter& prompter, TfrmSendSMS* composer, QWidget* parent)
    : TWorkbookWizard(prompter, composer, QStringLiteral("TfrmAttachmentGuide"), parent)
{
    setWindowTitle(Caption);

    // ---- step 0: the files
    auto* filePage = new QWidget(pages_);
    auto* fileLayout = new QVBoxLayout(filePage);
    filesCaption_ = Named(new QLabel(filePage), "_FilesCaption");
    files_ = FileList(filePage, "_AttachmentFile");
    add_ = Named(new QToolButton(filePage), "RzButton2");
    add_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* addMenu = new QMenu(add_);
    addFolder_ = addMenu->addAction(QString());
    addFolder_->setObjectName(QStringLiteral("_AddFolder"));
    add_->setMenu(addMenu);
    selectAll_ = Named(new QPushButton(filePage), "_SelectAll");
    unselectAll_ = Named(new QPushButton(filePage), "_UnselectAll");
    clear_ = Named(new QPushButton(filePage), "_ClearList");
    auto* fileButtons = new QHBoxLayout;
    fileButtons->addWidget(add_);
    fileButtons->addStretch(1);
    fileButtons->addWidget(selectAll_);
    fileButtons->addWidget(unselectAll_);
    fileButtons->addWidget(clear_);
    fileLayout->addWidget(filesCaption_);
    fileLayout->addWidget(files_, 1);
    fileLayout->addLayout(fileButtons);
    pages_->addWidget(filePage);
    connect(add_, &QToolButton::clicked, this, &TfrmAttachmentGuide::addFiles);
    connect(addFolder_, &QAction::triggered, this, &TfrmAttachmentGuide::addFolder);
    connect(selectAll_, &QPushButton::clicked, this, [this] {
        for (QTreeWidgetItem* row : Rows(files_))
            if (!row->text(2).isEmpty())
                row->setCheckState(0, Qt::Checked);
    });
    connect(unselectAll_, &QPushButton::clicked, this, [this] {
        for (QTreeWidgetItem* row : Rows(files_))
            row->setCheckState(0, Qt::Unchecked);
    });
    connect(clear_, &QPushButton::clicked, this, [this] {
        files_->clear();
        setFilesCaption(QStringLiteral("(0)"));
    });

    // ---- step 1: the mapping
    auto* mapPage = new QWidget(pages_);
    auto* mapLayout = new QVBoxLayout(mapPage);
    listCaption_ = Named(new QLabel(mapPage), "_ListCaption");
    list_ = FileList(mapPage, "_ListView");
    auto* form = new QFormLayout;
    compareLabel_ = new QLabel(mapPage);
    compare_ = Named(new QComboBox(mapPage), "_IF");
    fieldLabel_ = new QLabel(mapPage);
    field_ = Named(new QLineEdit(mapPage), "_FILENAME");
    field_->setEnabled(false);
    fromField_ = Named(new QComboBox(mapPage), "_FromField");
    fromField_->addItem(QStringLiteral("收信人名称"), QStringLiteral("Name"));
    fromField_->hide();
    sourceLabel_ = new QLabel(mapPage);
    source_ = Named(new QComboBox(mapPage), "_FromSource");
    typeLabel_ = Named(new QLabel(mapPage), "RzLabel6");
    type_ = Named(new QComboBox(mapPage), "_Type");
    form->addRow(fieldLabel_, field_);
    form->addRow(compareLabel_, compare_);
    form->addRow(sourceLabel_, source_);
    form->addRow(typeLabel_, type_);
    mapLayout->addWidget(listCaption_);
    mapLayout->addWidget(list_, 1);
    mapLayout->addLayout(form);
    pages_->addWidget(mapPage);
    connect(source_, &QComboBox::currentIndexChanged, this, &TfrmAttachmentGuide::sourceChanged);

    addControls();
    reset();
}

void TfrmAttachmentGuide::showGuide()
{
    reset();
    show();
    raise();
    activateWindow();
}

// The captions of the design; with the design texts off, the English ones.
void TfrmAttachmentGuide::language()
{
    const bool design = App().KeepDesignTexts;
    const auto pick = [design](const char* chinese, const char* english) {
        return design ? QString::fromUtf8(chinese) : QString::fromLatin1(english);
    };
    clear_->setText(pick("清空列表", "Clear All"));
    selectAll_->setText(pick("全选(&S)", "Select All"));
    unselectAll_->setText(pick("取消全选(&R)", "UnSelect All"));
    add_->setText(pick("添加文件(&S)...", "Add Files..."));
    addFolder_->setText(pick("添加指定目录中的所有文件...", "Add all the files in the specified directory ..."));
    const QStringList columns = {pick("文件名", "File Name"), pick("文件目录", "Path"), pick("大小", "Size")};
    files_->setHeaderLabels(columns);
    list_->setHeaderLabels(columns);
    progress_.stop->setText(pick("取消", "Stop"));
    filesCaption_->setText(pick("参与分配的文件:", "Files:"));
    listCaption_->setText(filesCaption_->text());
    sourceLabel_->setText(pick("对比来源:", "Source:"));
    fieldLabel_->setText(pick("对比字段:", "Fields:"));
    compareLabel_->setText(pick("对比方式:", "Compare:"));
    field_->setText(pick("文件名", "File Name"));
    // the items keep their index meanings in both languages
    compare_->clear();
    compare_->addItems(design ? wizards::CompareItems()
                              : QStringList{QStringLiteral("Equal"), QStringLiteral("Contain"),
                                            QStringLiteral("No Contain"), QStringLiteral("Contain (Reverse)"),
                                            QStringLiteral("No Contain (Reverse)")});
    compare_->setCurrentIndex(0);
    source_->blockSignals(true);
    source_->clear();
    source_->addItems(design ? QStringList{QStringLiteral("待发列表"), QStringLiteral("成员列表")}
                             : QStringList{QStringLiteral("<UnSent> List"), QStringLiteral("Address Book")});
    source_->blockSignals(false);
    progress_.text->setText(design ? QString() : windowTitle());
}

void TfrmAttachmentGuide::reset()
{
    if (running())
        return;   // a run still ends; its window comes back as it was
    language();
    files_->clear();
    list_->clear();
    progress_.panel->hide();
    source_->setCurrentIndex(1);
    sourceChanged(1);
    fromField_->setCurrentIndex(0);
    listCaption_->setText(TakingCaption + QLatin1Char(':'));
    filesCaption_->setText(ChooseCaption);
    images_ = composer_ && composer_->activeKind() == KindPicture;
    add_->setText(images_ ? QStringLiteral("添加图片(&S)...") : QStringLiteral("添加文件(&S)..."));
    add_->setStyleSheet(images_ ? QStringLiteral("color: blue") : QStringLiteral("color: fuchsia"));
    showStep(0);
}

void TfrmAttachmentGuide::sourceChanged(int index)
{
    type_->clear();
    if (index == 0) {
        typeLabel_->setText(QStringLiteral("方式"));
        type_->addItems({QStringLiteral("替换"), QStringLiteral("追加")});
        type_->setCurrentIndex(1);
    } else {
        typeLabel_->setText(QStringLiteral("限定"));
        type_->addItems({QStringLiteral("成员"), QStringLiteral("部门"), QStringLiteral("所有")});
        type_->setCurrentIndex(0);
    }
}

void TfrmAttachmentGuide::addRow(QTreeWidget* list, const QString& name, const QString& path, const QString& size)
{
    auto* row = new QTreeWidgetItem(list, {name, path, size});
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Checked);
}

void TfrmAttachmentGuide::setFilesCaption(const QString& tail)
{
    filesCaption_->setText(ChooseCaption + tail);
}

void TfrmAttachmentGuide::addFiles()
{
    const QString filter = images_ ? QStringLiteral("图片文件(*.jpg,*.png) (*.jpg *.png)")
                                   : QStringLiteral("所有文件(*.*) (*)");
    const QStringList chosen = chooseFiles ? chooseFiles() : QFileDialog::getOpenFileNames(this, {}, {}, filter);
    if (chosen.isEmpty())
        return;
    for (const QString& path : chosen) {
        const wizards::Attachment a = wizards::AttachmentOf(path);
        addRow(files_, a.name, a.path, wizards::SizeText(a.size));
    }
    setFilesCaption(QStringLiteral(":(%1)").arg(files_->topLevelItemCount()));
}

void TfrmAttachmentGuide::addFolder()
{
    const QString folder = chooseFolder ? chooseFolder()
                                        : QFileDialog::getExistingDirectory(this, QStringLiteral("请指定文件目录"));
    if (folder.isEmpty())
        return;
    for (const wizards::Attachment& a : wizards::FolderAttachments(folder))
        addRow(files_, a.name, a.path, wizards::SizeText(a.size));
    setFilesCaption(QStringLiteral("(%1)").arg(files_->topLevelItemCount()));
}

void TfrmAttachmentGuide::nextClick()
{
    if (step_ == 0) {
        if (files_->topLevelItemCount() == 0) {
            prompter_.warn(QStringLiteral("请添加文件."));
            return;
        }
        list_->clear();
        for (const QTreeWidgetItem* row : Rows(files_))
            if (row->checkState(0) == Qt::Checked)
                addRow(list_, row->text(0), row->text(1), row->text(2));
        if (list_->topLevelItemCount() == 0) {
            prompter_.warn(ChooseCaption);
            return;
        }
        listCaption_->setText(TakingCaption + QStringLiteral(":(%1)").arg(list_->topLevelItemCount()));
        showStep(1);
        return;
    }
    if (!checkSource() || !prompter_.ask(QStringLiteral("是否开始分配?")))
        return;
    if (source_->currentIndex() == 1 && composer_ && composer_->pendingModel()->rowCount() > 0) {
        if (!prompter_.ask(QStringLiteral("选择来源为[成员列表]时，必须先清空[待发列表]，是否清空？")))
            return;
        // the unsent recipients go with their extra content; the sent ones stay
        if (!RunShowingError(prompter_, [] { wizards::DeletePendingRecipients(LocalDb(), SmsConfig().uCurrentProject); }))
            return;
        composer_->GetSendSMSList();
    }
    startRun();
}

bool TfrmAttachmentGuide::checkSource()
{
    if (source_->currentIndex() == 0) {
        if (!composer_ || composer_->pendingModel()->rowCount() == 0) {
            prompter_.warn(QStringLiteral("选择对比来源为:\"待发列表\",\"待发件列表\"不能为空."));
            source_->setFocus();
            return false;
        }
        return true;
    }
    const auto tree = memberTree ? memberTree() : nullptr;
    if (!tree || tree->isEmpty()) {
        prompter_.warn(QStringLiteral("成员列表中无任何成员，请刷新或获取成员."));
        return false;
    }
    return true;
}

void TfrmAttachmentGuide::startRun()
{
    const bool fromList = source_->currentIndex() == 0;
    wizards::AttachmentSettings settings;
    settings.compare = wizards::Compare(compare_->currentIndex());
    settings.images = images_;
    // With the list as source "_Type" is the mode; with the member tree it is
    // the restriction, and every matching file is appended.
    settings.mode = fromList ? wizards::AttachMode(type_->currentIndex()) : wizards::AttachMode::Append;
    const auto restriction = wizards::Restriction(fromList ? 2 : type_->currentIndex());
    QList<wizards::Attachment> files;
    for (const QTreeWidgetItem* row : Rows(list_))
        files.append(wizards::AttachmentOf(row->text(1)));
    const QList<qint64> ids = fromList && composer_ ? composer_->pendingModel()->ids() : QList<qint64>();
    const auto tree = !fromList && memberTree ? memberTree() : nullptr;
    const qint64 scheme = SmsConfig().uCurrentProject;
    startWork(
        [=](const wizards::RunReport& report) {
            const QSqlDatabase db = LocalDb();
            const QList<wizards::Target> targets = fromList ? wizards::ListTargets(db, scheme, ids)
                                                            : wizards::MemberTargets(db, tree.get(), restriction);
            return wizards::RunAttachments(db, scheme, targets, files, settings, report);
        },
        [this](const wizards::RunResult& result, const QString& error) { runEnded(result, error); });
    progress_.text->setText(QStringLiteral("处理中,请稍候..."));
}

void TfrmAttachmentGuide::runEnded(const wizards::RunResult& result, const QString& error)
{
    if (stoppedOrFailed(result, error))
        return;
    if (composer_)
        composer_->GetSendSMSList();
    prompter_.inform(QStringLiteral("已完成分配，请确认"));
    hide();
    emit runFinished(true);
}

void InstallAttachmentGuide(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer)
{
    main.setOpener(nav::PictureFileWizard, [&main, &prompter, composer](const QString&) {
        auto* w = main.findChild<TfrmAttachmentGuide*>(QStringLiteral("TfrmAttachmentGuide"));
        if (!w) {
            w = new TfrmAttachmentGuide(prompter, composer, &main);
            if (composer)
                w->memberTree = [composer] { return composer->memberTree ? composer->memberTree() : nullptr; };
        }
        w->showGuide();
    });
}

} // namespace tulvex::ui
