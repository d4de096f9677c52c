/*
 * Holds the behaviour the message pages share: picture boxes, the attachment list, field creation
 * and change reporting. Fields made by textField and lineField report edits through touch, which
 * emits modified unless a Filling object is alive, and report focus through eventFilter, which
 * emits fieldEntered. ContentPage builds on this for pages with a single text. For a preview its
 * text is taken with hold, replaced with showHeld and stored from the held copy with storeHeld.
 */
#include "ui/compose/MessagePage.h"

#include "app/Shell.h"
#include "compose/Preview.h"
#include "ui/app/RunShowingError.h"
#include "ui/compose/Choosers.h"
#include "ui/compose/TextEdits.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace tulvex::ui {

namespace {

// Roles from Qt::UserRole upwards are free for application data, so these do not clash with the
// item's text and icon.
constexpr int PathRole = Qt::UserRole;
constexpr int NameRole = Qt::UserRole + 1;
constexpr int SizeRole = Qt::UserRole + 2;

} // namespace

// ---------------------------------------------------------------- PictureBox

PictureBox::PictureBox(const char* name, QSize size, QWidget* parent) : QLabel(parent)
{
    setObjectName(QLatin1String(name));
    setFixedSize(size);
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(QStringLiteral("background: white;"));
}

// The path is kept even when the file gives no picture: the box is then blank, but path() still
// returns it. Callers that need a readable picture check beforehand, as choosePicture does.
void PictureBox::setPicture(const QString& path)
{
    QPixmap p(path);
    setPixmap(p.isNull() ? QPixmap() : p.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    path_ = path;
    setToolTip(path);
}

// clear() empties the label, so a picture shown earlier does not stay beside the new path.
void PictureBox::setPathOnly(const QString& path)
{
    clear();
    path_ = path;
    setToolTip(path);
}

void PictureBox::clearPicture()
{
    clear();
    path_.clear();
    setToolTip(QString());
}

// ---------------------------------------------------------------- AttachmentList

AttachmentList::AttachmentList(const char* name, const char* menuName, Prompter& prompter, QWidget* parent)
    : QListWidget(parent),
      prompter_(prompter)
{
    setObjectName(QLatin1String(name));
    setViewMode(QListView::IconMode);
    setContextMenuPolicy(Qt::CustomContextMenu);
    auto* menu = new QMenu(this);
    menu->setObjectName(QLatin1String(menuName));
    connect(menu->addAction(QStringLiteral("打开(&O)...")), &QAction::triggered, this, [this] { openCurrent(); });
    connect(menu->addAction(QStringLiteral("复制文件名(&C)")), &QAction::triggered, this, [this] {
        if (QListWidgetItem* item = currentItem())
            QApplication::clipboard()->setText(item->data(NameRole).toString());
    });
    connect(menu->addAction(QStringLiteral("打开文件位置(&I)")), &QAction::triggered, this, [this] {
        if (QListWidgetItem* item = currentItem()) {
            const QFileInfo fi(pathOf(item));
            // A file that has gone is passed over silently here, while openCurrent reports it.
            if (fi.isFile())
                Choosers().openWithDesktop(fi.absolutePath());
        }
    });
    connect(this, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint& pos) { menu->popup(viewport()->mapToGlobal(pos)); });
}

void AttachmentList::addFile(const QString& path)
{
    const QFileInfo fi(path);
    const QString size = FileSizeText(fi.size());
    // The visible text is the file name with the size appended, so the bare name is stored under
    // its own role for the copy command.
    auto* item = new QListWidgetItem(QFileIconProvider().icon(fi), fi.fileName() + size, this);
    item->setData(PathRole, path);
    item->setData(NameRole, fi.fileName());
    item->setData(SizeRole, size);
}

QString AttachmentList::pathOf(const QListWidgetItem* item) const
{
    return item ? item->data(PathRole).toString() : QString();
}

// The file is checked at the moment of opening, since it may have been moved after addFile listed
// it.
void AttachmentList::openCurrent()
{
    QListWidgetItem* item = currentItem();
    if (!item)
        return;
    const QFileInfo fi(pathOf(item));
    if (!fi.isFile()) {
        prompter_.error(QStringLiteral("文件不存或或已被移走"));
        return;
    }
    // Only documents and pictures open with the desktop's handler; nothing a handler would run.
    if (!MayOpenWithDesktop(fi.filePath())) {
        prompter_.warn(QStringLiteral("只能直接打开文档和图片,此文件不能直接打开:\r\n") + fi.filePath());
        return;
    }
    Choosers().openWithDesktop(fi.filePath());
}

// ---------------------------------------------------------------- MessagePage

MessagePage::MessagePage(int kind, const char* name, const QString& title, Prompter& prompter, QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      prompter_(prompter)
{
    setObjectName(QLatin1String(name));
    setWindowTitle(title);
}

// A text field of this page that has the focus comes first, then the last entered field if it lies
// on this page. A field of another page is refused, so the keyword cannot land in a page that is
// not asked.
QWidget* MessagePage::extraKeywordTarget(QWidget* lastEntered) const
{
    QWidget* f = QApplication::focusWidget();
    if (f && isAncestorOf(f) && (qobject_cast<QLineEdit*>(f) || qobject_cast<LimitedTextEdit*>(f)))
        return f;
    return lastEntered && isAncestorOf(lastEntered) ? lastEntered : nullptr;
}

void MessagePage::touch()
{
    if (!filling_)
        emit modified();
}

LimitedTextEdit* MessagePage::textField(const QString& name, int limit)
{
    auto* e = new LimitedTextEdit(name, limit, this);
    connect(e, &QPlainTextEdit::textChanged, this, &MessagePage::touch);
    e->installEventFilter(this);
    return e;
}

QLineEdit* MessagePage::lineField(const QString& name)
{
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    // Qt cuts longer text to this length, also when it is set by code; the keyword bar reads the
    // same limit through maxLength().
    e->setMaxLength(800);
    connect(e, &QLineEdit::textChanged, this, &MessagePage::touch);
    e->installEventFilter(this);
    return e;
}

// The signal is only a notice: the event goes on to the base class, so the field still handles its
// focus. An override in a derived page has to call this one to keep fieldEntered working.
bool MessagePage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn
        && (qobject_cast<QLineEdit*>(watched) || qobject_cast<LimitedTextEdit*>(watched)))
        emit fieldEntered(static_cast<QWidget*>(watched));
    return QWidget::eventFilter(watched, event);
}

// Returns true only when the box holds the new picture. A file that is too large leaves the box as
// it was; one that cannot be read as a picture empties it. The size is tested first, so an
// oversized file is not decoded.
bool MessagePage::choosePicture(PictureBox* box)
{
    const QStringList files =
        Choosers().openFiles(this, QStringLiteral("图片文件(*.JPG,*.PNG,*.BMP)|*.jpg;*.jpeg;*.png;*.bmp"), false);
    if (files.isEmpty())
        return false;
    emit modified();
    const QString path = files.first();
    // size / 1000 > 500 as a real division: 500 000 bytes pass, 500 001 do not
    if (QFileInfo(path).size() > 500000) {
        prompter_.warn(QStringLiteral("图片过大,请选择500KB以下的图片"));
        return false;
    }
    if (QPixmap(path).isNull()) {
        prompter_.warn(QStringLiteral("图片格式不正确."));
        box->clearPicture();
        return false;
    }
    box->setPicture(path);
    return true;
}

void MessagePage::guarded(const std::function<void()>& action)
{
    RunShowingError(prompter_, action);
}

// ---------------------------------------------------------------- ContentPage

ContentPage::ContentPage(int kind, const char* name, const QString& title, const QString& fieldName, Prompter& prompter,
                         QWidget* parent)
    : MessagePage(kind, name, title, prompter, parent)
{
    content_ = textField(fieldName, 800);
}

void ContentPage::load(const SmsMessage& message)
{
    // setPlainText emits textChanged, which reaches touch; without Filling, loading would count as
    // an operator's change. Its destructor restores the earlier flag instead of clearing it, so a
    // nested fill does not end the outer one.
    Filling filling(*this);
    content_->setPlainText(message.content);
}

void ContentPage::store(SmsMessage& message) const
{
    message.content = content_->toPlainText();
}

void ContentPage::setEditable(bool editable)
{
    content_->setReadOnly(!editable);
    // An empty style sheet gives the read-only field its default look again.
    content_->setStyleSheet(editable ? QStringLiteral("background: white;") : QString());
}

void ContentPage::clearForNew()
{
    Filling filling(*this);
    content_->clear();
}

// There is no Filling here, unlike in clearForNew: emptying the text is the operator's act and is
// to be reported as a change.
void ContentPage::clearContent()
{
    content_->clear();
}

HeldTexts ContentPage::hold() const
{
    HeldTexts h;
    h.content = content_->toPlainText();
    return h;
}

// Serves both directions of a preview: personalised texts going in and the written ones coming
// back. Neither counts as a change.
void ContentPage::showHeld(const HeldTexts& texts)
{
    Filling filling(*this);
    content_->setPlainText(texts.content);
}

// Takes the text from the argument, not from the field, which may be showing one recipient's
// version.
void ContentPage::storeHeld(const HeldTexts& texts, SmsMessage& message) const
{
    message.content = texts.content;
}

QLabel* FieldCaption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

// The parent owns the button; connecting it and placing it in a layout is left to the caller.
QPushButton* NamedButton(const char* name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

} // namespace tulvex::ui
