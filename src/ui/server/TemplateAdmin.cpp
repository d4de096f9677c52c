/*
 * Lists the article templates kept on the server and edits one at a time in a dialog that is
 * reused between openings. Server calls go through RunOffThread, whose first function does the
 * work and leaves its result in a shared pointer, while the second or third handles success or
 * failure and touches the widgets. The counters load_ and download_ number the requests, so an
 * answer to an older one is dropped. In the editor modified_, mayClose_ and saving_ decide whether
 * a close asks, waits or goes through, and its accepted signal makes the list load again.
 */
#include "ui/server/TemplateAdmin.h"

#include "common/AppContext.h"
#include "server/remote/Remote.h"
#include "ui/app/Look.h"
#include "ui/server/Browser.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {
const QString PanelCaption = QStringLiteral("图片链接(推荐大图 640*320,小图 80*80)");
// Name is the only visible column; the hidden ones carry the rest of the record, and editTemplate
// rebuilds it from them. ColCount must stay last, as its value, 6, is used as the number of
// columns.
enum Col { Name, Picture, Url, HasSummary, Summary, Key, ColCount };

QString oauthHost()
{
    return App().settings.text(QStringLiteral("server/oauth_host"), QStringLiteral("open.weixin.qq.com"));
}

QToolButton* toolButton(QToolBar* bar, const char* name, const QString& text, const QIcon& icon)
{
    auto* b = new QToolButton(bar);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setIcon(icon);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    bar->addWidget(b);
    return b;
}

QToolBar* toolBarOf(QWidget* parent, const char* name)
{
    auto* bar = new QToolBar(parent);
    bar->setObjectName(QLatin1String(name));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    return bar;
}
} // namespace

// ---------------------------------------------------------------- the dialog

TfrmTemplateModi::TfrmTemplateModi(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmTemplateModi"));
    setWindowModality(Qt::WindowModal);
    resize(700, 520);
    choosePictureFile = [](QWidget* over) {
        return QFileDialog::getOpenFileName(over, QString(), QString(),
                                            QStringLiteral("图片 (*.jpg *.jpeg *.png *.gif *.bmp);;所有文件 (*)"));
    };
    auto* top = new QVBoxLayout(this);
    auto* bar = toolBarOf(this, "_ToolBar");
    QToolButton* saveButton = toolButton(bar, "_Save", QStringLiteral("保存"), style()->standardIcon(QStyle::SP_DialogSaveButton));
    saveButton->setToolTip(QStringLiteral("保存此邮件并关闭窗口"));
    QToolButton* closeButton = toolButton(bar, "_Close", QStringLiteral("关闭"), style()->standardIcon(QStyle::SP_DialogCloseButton));
    top->addWidget(bar);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("模版名称"), this));
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("_Name"));
    name_->setMaxLength(800);
    nameRow->addWidget(name_, 1);
    top->addLayout(nameRow);

    auto* urlRow = new QHBoxLayout;
    auto* presets = new QToolButton(this);
    presets->setObjectName(QStringLiteral("_UrlPresets"));
    presets->setText(QStringLiteral("链接地址:"));
    presets->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(presets);
    // The presets are built once, so a changed host setting reaches only a dialog built later.
    // url_ is created further down, which works because the lambda reads it on click. setText does
    // not emit textEdited, so the lambda marks the change itself.
    for (const auto& [caption, address] : TemplateLinkPresets(oauthHost()))
        menu->addAction(caption, this, [this, address = address] {
            url_->setText(address);
            setModified();
        });
    presets->setMenu(menu);
    url_ = new QLineEdit(this);
    url_->setObjectName(QStringLiteral("_Url"));
    url_->setMaxLength(800);
    urlRow->addWidget(presets);
    urlRow->addWidget(url_, 1);
    top->addLayout(urlRow);

    panel_ = new QGroupBox(QStringLiteral("图片链接(大图 640*320,小图 80*80)"), this);
    panel_->setObjectName(QStringLiteral("_PicturePanel"));
    auto* pl = new QHBoxLayout(panel_);
    image_ = new QLabel(panel_);
    image_->setObjectName(QStringLiteral("_Picture"));
    image_->setMinimumSize(320, 160);
    image_->setAlignment(Qt::AlignCenter);
    image_->setScaledContents(false);
    pl->addWidget(image_, 1);
    auto* pictureButtons = new QVBoxLayout;
    auto* choose = new QPushButton(QStringLiteral("选择图片..."), panel_);
    choose->setObjectName(QStringLiteral("_ChoosePicture"));
    auto* remove = new QPushButton(QStringLiteral("删除图片"), panel_);
    remove->setObjectName(QStringLiteral("_DeletePicture"));
    pictureButtons->addWidget(choose);
    pictureButtons->addWidget(remove);
    pictureButtons->addStretch();
    pl->addLayout(pictureButtons);
    top->addWidget(panel_, 1);

    hasSummary_ = new QCheckBox(QStringLiteral("指定摘要"), this);
    hasSummary_->setObjectName(QStringLiteral("_HasSummary"));
    top->addWidget(hasSummary_);
    summary_ = new QPlainTextEdit(this);
    summary_->setObjectName(QStringLiteral("_Summary"));
    summary_->setReadOnly(true);
    summary_->setMaximumHeight(100);
    top->addWidget(summary_);

    // textEdited fires for typing but not for setText, so loading a template does not count as a
    // change.
    connect(name_, &QLineEdit::textEdited, this, &TfrmTemplateModi::setModified);
    connect(url_, &QLineEdit::textEdited, this, &TfrmTemplateModi::setModified);
    // QPlainTextEdit offers no textEdited, and textChanged also fires while loading; the read-only
    // check filters part of that, and editTemplate clears modified_ after filling the fields.
    connect(summary_, &QPlainTextEdit::textChanged, this, [this] {
        if (!summary_->isReadOnly())
            setModified();
    });
    connect(hasSummary_, &QCheckBox::clicked, this, [this](bool on) {
        summary_->setReadOnly(!on);
        setModified();
    });
    connect(choose, &QPushButton::clicked, this, &TfrmTemplateModi::choosePicture);
    // The button marks the change, since deletePicture alone leaves modified_ as it was.
    connect(remove, &QPushButton::clicked, this, [this] {
        deletePicture();
        setModified();
    });
    connect(saveButton, &QToolButton::clicked, this, &TfrmTemplateModi::save);
    connect(closeButton, &QToolButton::clicked, this, &TfrmTemplateModi::closeClick);
}

// Leaves no picture path and nothing to upload. editTemplate must call it before storing the
// record's path, because it clears picture_.
void TfrmTemplateModi::resetPicture()
{
    ++download_;   // a picture still on its way is not shown any more
    panel_->setTitle(PanelCaption);
    image_->clear();
    picture_.clear();
    waiting_ = false;
}

void TfrmTemplateModi::deletePicture()
{
    resetPicture();
}

void TfrmTemplateModi::editNew()
{
    setWindowTitle(QStringLiteral("新建模版"));
    name_->clear();
    url_->clear();
    summary_->clear();
    resetPicture();
    hasSummary_->setChecked(false);
    summary_->setReadOnly(true);
    // Key 0 stands for a template without a record yet; the first successful save replaces it with
    // the key returned by SaveTemplate.
    key_ = 0;
    // A new template counts as modified from the start, so closing it untouched still asks about
    // saving.
    modified_ = true;
    mayClose_ = true;
    name_->setFocus();
}

void TfrmTemplateModi::editTemplate(const TemplateRecord& r)
{
    setWindowTitle(QStringLiteral("修改模版"));
    name_->setText(r.name);
    resetPicture();
    // The stored path is kept at once and only the preview waits for the download, so a save made
    // before it arrives still carries the picture.
    picture_ = r.picture;
    if (!r.picture.isEmpty()) {
        panel_->setTitle(r.picture);
        // If download_ was 4, resetPicture made it 5 and this request gets 6. Choosing a local
        // file meanwhile makes it 7, so both callbacks below find 6 outdated and leave the new
        // preview alone.
        const quint64 id = ++download_;
        auto local = std::make_shared<QString>();
        RunOffThread(
            this,
            [local, stored = r.picture, folder = QDir(App().ProgramFolder).filePath(QStringLiteral("TMP")),
             host = CurrentServerHost(), port = CurrentServerPort()] {
                *local = DownloadTemplatePicture(stored, folder, host, port);
            },
            [this, local, id] {
                if (id != download_)
                    return;
                // A file that cannot be loaded gives a null pixmap: the title keeps showing the
                // stored path and pictureShown reports false without a message.
                const QPixmap pixmap(*local);
                if (!pixmap.isNull()) {
                    image_->setPixmap(pixmap.scaled(image_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
                    panel_->setTitle(PanelCaption);
                }
                emit pictureShown(!pixmap.isNull());
            },
            [this, id](const QString& failure) {
                if (id != download_)
                    return;
                prompter_.error(failure);
                emit pictureShown(false);
            });
    }
    url_->setText(r.url);
    summary_->setPlainText(r.summary);
    hasSummary_->setChecked(r.hasSummary);
    summary_->setReadOnly(!r.hasSummary);
    key_ = r.key;
    // Must come after the fields are filled: setPlainText emits textChanged, which sets modified_
    // if the summary was still editable from the previous template.
    modified_ = false;
    mayClose_ = true;
    name_->setFocus();
}

void TfrmTemplateModi::choosePicture()
{
    const QString file = choosePictureFile ? choosePictureFile(this) : QString();
    if (file.isEmpty())
        return;
    if (TemplatePictureTooLarge(QFileInfo(file).size())) {
        prompter_.warn(QStringLiteral("图片过大,请选择500KB以下的图片"));
        return;
    }
    // Set before decoding, because an unreadable file also removes the present picture, which is a
    // change to be saved.
    setModified();
    QImageReader reader(file);
    const QImage img = reader.read();
    if (img.isNull()) {
        prompter_.warn(QStringLiteral("图片格式不正确."));
        image_->clear();
        picture_.clear();
        waiting_ = false;
        return;
    }
    // Outdates a download still running, which would otherwise replace the chosen preview when it
    // arrives.
    ++download_;
    image_->setPixmap(QPixmap::fromImage(img).scaled(image_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picture_ = file;
    panel_->setTitle(QString());
    // picture_ now holds a local path instead of a stored one, and waiting_ tells them apart:
    // startSave passes the file for upload, and current() leaves the record's picture empty.
    waiting_ = true;
}

// Name and address are trimmed; the summary is taken as typed, even when its box is unticked and
// hasSummary is false.
TemplateRecord TfrmTemplateModi::current() const
{
    TemplateRecord r;
    r.key = key_;
    r.name = name_->text().trimmed();
    r.picture = waiting_ ? QString() : picture_;
    r.url = url_->text().trimmed();
    r.hasSummary = hasSummary_->isChecked();
    r.summary = summary_->toPlainText();
    return r;
}

void TfrmTemplateModi::save()
{
    startSave(false);
}

void TfrmTemplateModi::startSave(bool closeAfter)
{
    if (saving_)
        return;
    const TemplateRecord r = current();
    const TemplateProblem p = CheckTemplate(r);
    if (p.field != TemplateProblem::None) {
        // After a failed check or save, answering no to the question in closeEvent keeps the
        // dialog open. The close button in the tool bar sets the flag again, and so does a
        // successful save.
        mayClose_ = false;
        prompter_.warn(p.text);
        // The casts give the branches one common type; any field other than name or address ends
        // at the summary.
        QWidget* field = p.field == TemplateProblem::Name  ? static_cast<QWidget*>(name_)
                         : p.field == TemplateProblem::Url ? static_cast<QWidget*>(url_)
                                                           : static_cast<QWidget*>(summary_);
        field->setFocus();
        return;
    }
    saving_ = true;
    // Carries the record both ways: the worker passes it to SaveTemplate and overwrites it with
    // the record that comes back.
    auto result = std::make_shared<TemplateRecord>(r);
    RunOffThread(
        this,
        [result, file = waiting_ ? picture_ : QString(), host = CurrentServerHost(), port = CurrentServerPort()] {
            *result = SaveTemplate(*result, file, host, port);
        },
        [this, result, closeAfter] {
            saving_ = false;
            // The returned key and picture path replace the old values, so a later save refers to
            // the same record and uploads nothing unless another picture is chosen.
            key_ = result->key;
            picture_ = result->picture;
            waiting_ = false;
            prompter_.inform(QStringLiteral("保存完成,请确定"));
            modified_ = false;
            mayClose_ = true;
            emit saved(true);
            // accept() closes directly, without the question in closeEvent.
            if (closeAfter)
                QDialog::accept();
        },
        [this](const QString& failure) {
            saving_ = false;
            mayClose_ = false;
            prompter_.error(failure);
            emit saved(false);
        });
}

void TfrmTemplateModi::closeClick()
{
    mayClose_ = true;
    close();
}

// The base version would hide the dialog without asking; close() leads Esc through closeEvent.
void TfrmTemplateModi::reject()
{
    close();
}

void TfrmTemplateModi::closeEvent(QCloseEvent* event)
{
    // The event is refused in every case and closing is done by accept(). Passing it to QDialog
    // would call reject(), which here calls close() again.
    event->ignore();
    if (saving_)
        return;
    if (modified_ && prompter_.ask(QStringLiteral("数据已被修改，是否保存?"))) {
        // Closing is left to the success callback, so a failed check or save keeps the dialog open
        // with its input.
        startSave(true);
        return;
    }
    // A declined save also ends in accept(), so accepted does not prove that something was stored.
    if (mayClose_)
        QDialog::accept();
}

// ---------------------------------------------------------------- the list

TfrmTemplateAdmin::TfrmTemplateAdmin(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmTemplateAdmin"));
    setWindowTitle(QStringLiteral("图文模版管理"));
    setWindowModality(Qt::WindowModal);
    resize(700, 480);
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    auto* bar = toolBarOf(this, "_ToolBar");
    connect(toolButton(bar, "_NewTemplate", QStringLiteral("新建模版"), TreeIcon(65)), &QToolButton::clicked, this,
            &TfrmTemplateAdmin::newTemplate);
    connect(toolButton(bar, "_EditTemplate", QStringLiteral("修改模板"), TreeIcon(63)), &QToolButton::clicked, this,
            &TfrmTemplateAdmin::editTemplate);
    connect(toolButton(bar, "_DeleteTemplate", QStringLiteral("删除模版"), TreeIcon(73)), &QToolButton::clicked, this,
            &TfrmTemplateAdmin::deleteTemplates);
    bar->addSeparator();
    connect(toolButton(bar, "_Exit", QStringLiteral("退出"), style()->standardIcon(QStyle::SP_DialogCloseButton)),
            &QToolButton::clicked, this, &QDialog::reject);
    top->addWidget(bar);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("_ListView"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setColumnCount(ColCount);
    list_->setHeaderLabels({QStringLiteral("模版名称"), QStringLiteral("pic_url"), QStringLiteral("url"),
                            QStringLiteral("isDescription"), QStringLiteral("Description"), QStringLiteral("uniqid")});
    list_->setColumnWidth(Name, 648);
    for (int c = Picture; c < ColCount; ++c)
        list_->setColumnHidden(c, true);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* pop = new QMenu(list_);
    pop->addAction(QStringLiteral("全选(&A)"), list_, &QTreeWidget::selectAll);
    pop->addSeparator();
    pop->addAction(QStringLiteral("新建模版(&N)"), this, &TfrmTemplateAdmin::newTemplate);
    pop->addAction(QStringLiteral("修改模版(&E)"), this, &TfrmTemplateAdmin::editTemplate);
    pop->addAction(QStringLiteral("删除模版(&D)"), this, &TfrmTemplateAdmin::deleteTemplates);
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this, pop](const QPoint& at) { pop->popup(list_->viewport()->mapToGlobal(at)); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &TfrmTemplateAdmin::editTemplate);
    top->addWidget(list_, 1);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("_Status"));
    status_->setFrameShape(QFrame::StyledPanel);
    top->addWidget(status_);
    // never so narrow that a tool button falls into the tool bar's overflow
    setMinimumSize(bar->sizeHint().width() + 8, 200);
}

void TfrmTemplateAdmin::showAdmin()
{
    open();
    reload();
}

void TfrmTemplateAdmin::reload()
{
    // Two quick reloads get, say, 3 and 4; whichever finishes first, only answer 4 fills the list,
    // and an error from 3 is not shown.
    const quint64 id = ++load_;
    auto rows = std::make_shared<Dataset>();
    RunOffThread(
        this,
        [rows, host = CurrentServerHost(), port = CurrentServerPort()] { *rows = RemoteQuery(TemplateListSql(), host, port); },
        [this, rows, id] {
            if (id != load_)
                return;
            list_->clear();
            Dataset d = *rows;
            for (d.first(); !d.eof(); d.next()) {
                auto* item = new QTreeWidgetItem(ColCount);
                item->setText(Name, d.asText(QStringLiteral("name")));
                item->setText(Picture, d.asText(QStringLiteral("pic_url")));
                item->setText(Url, d.asText(QStringLiteral("url")));
                // editTemplate compares with this exact text, so both places must use the same
                // words.
                item->setText(HasSummary, d.asBoolean(QStringLiteral("isDescription")) ? QStringLiteral("True")
                                                                                         : QStringLiteral("False"));
                item->setText(Summary, d.asText(QStringLiteral("Description")));
                item->setText(Key, d.asText(QStringLiteral("uniqid")));
                list_->addTopLevelItem(item);
            }
            status_->setText(QStringLiteral(" 共 ") + QString::number(list_->topLevelItemCount()) + QStringLiteral(" 项"));
            emit listed(list_->topLevelItemCount());
        },
        [this, id](const QString& failure) {
            if (id == load_)
                prompter_.error(failure);
        });
}

TfrmTemplateModi* TfrmTemplateAdmin::ensureEditor()
{
    // The connection is made once, with the editor; made on each opening, one accept would reload
    // the list several times.
    if (!editor_) {
        editor_ = new TfrmTemplateModi(prompter_, this);
        connect(editor_, &QDialog::accepted, this, &TfrmTemplateAdmin::reload);
    }
    return editor_;
}

void TfrmTemplateAdmin::newTemplate()
{
    TfrmTemplateModi* e = ensureEditor();
    e->editNew();
    e->open();
}

void TfrmTemplateAdmin::editTemplate()
{
    // With several rows selected the current one is edited. The record comes from the row's texts,
    // so it is as old as the last load.
    QTreeWidgetItem* item = list_->currentItem();
    if (!item || !item->isSelected()) {
        prompter_.warn(QStringLiteral("请选择要修改的模版."));
        return;
    }
    TemplateRecord r;
    r.key = item->text(Key).toLongLong();
    r.name = item->text(Name);
    r.picture = item->text(Picture);
    r.url = item->text(Url);
    r.hasSummary = item->text(HasSummary) == QStringLiteral("True");
    r.summary = item->text(Summary);
    TfrmTemplateModi* e = ensureEditor();
    e->open();
    e->editTemplate(r);
}

void TfrmTemplateAdmin::deleteTemplates()
{
    // Keys are copied out of the rows at once, so the later steps delete what was selected at the
    // click, whatever the list shows by then.
    QList<qint64> keys;
    QString first;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* item = list_->topLevelItem(i); item->isSelected()) {
            if (keys.isEmpty())
                first = item->text(Name);
            keys.append(item->text(Key).toLongLong());
        }
    if (keys.isEmpty()) {
        prompter_.warn(QStringLiteral("请选择要删除的项"));
        list_->setFocus();
        return;
    }
    // how many data-centre records name them, then the question
    auto used = std::make_shared<qint64>(0);
    RunOffThread(
        this,
        [used, keys, host = CurrentServerHost(), port = CurrentServerPort()] {
            Dataset d = RemoteQuery(TemplateUsageSql(keys), host, port);
            d.first();
            *used = d.eof() ? 0 : d.asInteger(0);
        },
        [this, used, keys, first] {
            // Deletion depends on the answer alone, not on the usage count. Declining reloads too.
            if (!prompter_.ask(TemplateDeleteQuestion(static_cast<int>(keys.size()), first, *used))) {
                reload();
                return;
            }
            // Started from the callback of the count, so nothing is deleted before the answer.
            // Success and failure both reload, which makes the list show what the server holds.
            RunOffThread(
                this,
                [keys, host = CurrentServerHost(), port = CurrentServerPort()] {
                    RemoteExecConfirmed(DeleteTemplatesSql(keys), host, port);
                },
                [this] { reload(); },
                [this](const QString& failure) {
                    prompter_.error(failure);
                    reload();
                });
        },
        [this](const QString& failure) { prompter_.error(failure); });
}

} // namespace tulvex::ui
