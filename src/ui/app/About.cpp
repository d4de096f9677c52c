/*
 * Builds the borderless version box and tells a click from a drag. A press stores where the window
 * was grabbed and clears dragged_, a large enough move sets it and shifts the window, and the
 * release closes the box only if it is still clear.
 */
#include "ui/app/About.h"

#include "common/AppContext.h"
#include "ui/app/Look.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tulvex::ui {

QString BuildDateText()
{
    // Needs the application object for the path; the date follows the file's timestamp, so a copy
    // that resets it shows another date.
    const QFileInfo program(QCoreApplication::applicationFilePath());
    return InterfaceLocale().toString(program.lastModified().date(), QLocale::ShortFormat);
}

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), picture_(new QLabel(this))
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("关于"));
    // The object name in the selector keeps the border off the child labels; it must match
    // setObjectName above.
    setStyleSheet(QStringLiteral("QDialog#frmAbout { background: white; border: 1px solid #8a8a8a; }"));
    picture_->setObjectName(QStringLiteral("_Picture"));
    picture_->setPixmap(SplashPicture(QSize(467, 220)));
    auto* version = new QLabel(QStringLiteral("Version：") + App().VersionText + QStringLiteral(" Build ") + BuildDateText(), this);
    version->setObjectName(QStringLiteral("_Version"));
    auto* copyright = new QLabel(App().ProductTitle + QStringLiteral("  企业微信消息群发工具"), this);
    auto* hint = new QLabel(QStringLiteral("单击关闭"), this);
    hint->setStyleSheet(QStringLiteral("color: #8a8a8a;"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(1, 1, 1, 12);
    lay->setSpacing(6);
    lay->addWidget(picture_);
    for (QLabel* l : {version, copyright, hint}) {
        l->setContentsMargins(18, 0, 18, 0);
        lay->addWidget(l);
    }
    setFixedSize(sizeHint());
}

// The window keeps the size fixed in the constructor, whatever the new picture measures.
void TfrmAbout::setPicture(const QPixmap& picture)
{
    picture_->setPixmap(picture);
}

void TfrmAbout::mousePressEvent(QMouseEvent* event)
{
    pressAt_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    dragged_ = false;
}

void TfrmAbout::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint to = event->globalPosition().toPoint() - pressAt_;
    // Up to 2 pixels, horizontal plus vertical, still count as a click: an offset of (1, 1) is
    // ignored, (2, 1) starts the drag. After that, every step moves the window.
    if ((to - frameGeometry().topLeft()).manhattanLength() > 2 || dragged_) {
        dragged_ = true;
        move(to);
    }
}

void TfrmAbout::mouseReleaseEvent(QMouseEvent*)
{
    if (!dragged_)
        accept();
    dragged_ = false;
}

void TfrmAbout::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_W && event->modifiers() == Qt::ControlModifier) {
        accept();
        return;
    }
    // Passes other keys on, so Escape still closes the dialog.
    QDialog::keyPressEvent(event);
}

} // namespace tulvex::ui
