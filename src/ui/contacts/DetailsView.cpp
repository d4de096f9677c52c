/*
 * Shows a read-only text in a window-modal dialog, with a toolbar button that opens a picture when
 * one was given. A caller builds the dialog once and calls showText(), which replaces the caption,
 * text and picture path and then opens it without blocking.
 */
#include "ui/contacts/DetailsView.h"

#include "ui/app/Look.h"
#include "ui/compose/PictureView.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tulvex::ui {

TfrmDetailsView::TfrmDetailsView(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfrmDetailsView"));
    setWindowModality(Qt::WindowModal);
    resize(520, 360);

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("_RzToolbarMain"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    imagePrev_ = new QToolButton(bar);
    imagePrev_->setObjectName(QStringLiteral("_ImagePrev"));
    imagePrev_->setText(QStringLiteral("图片预览"));
    imagePrev_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    imagePrev_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    imagePrev_->setAutoRaise(true);
    // A toolbar manages its widgets through their actions, so showText() hides the button through
    // this action and not on the widget itself.
    imagePrevAction_ = bar->addWidget(imagePrev_);
    auto* close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("RzToolButton1"));
    close->setText(QStringLiteral("关闭"));
    close->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    close->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    close->setAutoRaise(true);
    bar->addWidget(close);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("_SMSText"));
    text_->setReadOnly(true);
    const QString page = ColorFromBGR(look::FormColor).name();
    text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; }").arg(page));

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(text_);

    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    connect(imagePrev_, &QToolButton::clicked, this, [this] {
        // The viewer is created on the first click and reused afterwards. The path is read at
        // click time, so it matches the latest showText().
        if (!viewer_)
            viewer_ = new TfrmPictureView(this);
        viewer_->setPicture(QPixmap(picture_));
        viewer_->open();
    });
}

void TfrmDetailsView::showText(const QString& caption, const QString& text, const QString& picture)
{
    setWindowTitle(caption);
    QString t = text;
    // Works on a copy because replace() changes the string in place: "a\r\nb" is shown as "a\nb".
    text_->setPlainText(t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    picture_ = picture;
    imagePrevAction_->setVisible(!picture.isEmpty());
    open();
}

QString TfrmDetailsView::text() const
{
    return text_->toPlainText();
}

bool TfrmDetailsView::pictureButtonVisible() const
{
    // Asks the action, not the button, so the answer reflects the last showText() even while the
    // dialog is closed.
    return imagePrevAction_->isVisible();
}

} // namespace tulvex::ui
