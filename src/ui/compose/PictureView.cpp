/*
 * Shows one picture in a modal black window: setPicture puts the pixmap into a label inside a
 * scroll area and picture reads it back, so the label is its only store here.
 */
#include "ui/compose/PictureView.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tulvex::ui {

TfrmPictureView::TfrmPictureView(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfrmPictureView"));
    setWindowTitle(QStringLiteral("图片预览"));
    setModal(true);
    setStyleSheet(QStringLiteral("QDialog, QScrollArea, QScrollArea > QWidget > QWidget { background: black; }"));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAlignment(Qt::AlignCenter);
    image_ = new QLabel(scroll);
    image_->setObjectName(QStringLiteral("_Image"));
    image_->setAlignment(Qt::AlignCenter);
    scroll->setWidget(image_);
    // The label is stretched to fill the viewport, where its own alignment centres a small
    // picture; a larger one keeps its size and scrolls.
    scroll->setWidgetResizable(true);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(scroll);
    resize(800, 600);
    setWindowState(Qt::WindowMaximized);
}

void TfrmPictureView::setPicture(const QPixmap& picture)
{
    image_->setPixmap(picture);
}

QPixmap TfrmPictureView::picture() const
{
    return image_->pixmap();
}

} // namespace tulvex::ui
