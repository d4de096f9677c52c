/*
 * Shows a bar with a back button above an area that holds one exchangeable widget. Clicking back
 * only emits backClicked; setPart swaps the widget and takes over its ownership.
 */
#include "ui/compose/LoginArea.h"

#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tulvex::ui {

LoginArea::LoginArea(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TabSheet4"));
    auto* bar = new QToolBar(this);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("RzToolButton21"));
    back->setText(QStringLiteral("返回"));
    back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addWidget(back);
    connect(back, &QToolButton::clicked, this, &LoginArea::backClicked);
    area_ = new QWidget(this);
    area_->setObjectName(QStringLiteral("_LoginArea"));
    auto* area = new QVBoxLayout(area_);
    area->setContentsMargins(0, 0, 0, 0);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(bar);
    lay->addWidget(area_, 1);
}

void LoginArea::setPart(QWidget* part)
{
    // Without this test, setting the current part again would schedule it for deletion while it is
    // still shown.
    if (part_ == part)
        return;
    // deleteLater lets an old part finish a handler that led here. A part destroyed elsewhere
    // reads as null through the QPointer and is skipped.
    if (part_)
        part_->deleteLater();
    part_ = part;
    if (part) {
        // setParent hides the widget, hence the show() below. A null part just leaves the area
        // empty.
        part->setParent(area_);
        area_->layout()->addWidget(part);
        part->show();
    }
}

} // namespace tulvex::ui
