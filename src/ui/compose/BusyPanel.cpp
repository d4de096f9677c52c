/*
 * Provides a small captioned panel that starts hidden and belongs to no layout, so each showing
 * sets its caption, computes its position and raises it above its siblings.
 */
#include "ui/compose/BusyPanel.h"

#include "ui/app/Look.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tulvex::ui {

void PlaceOverList(QWidget* panel, const QWidget* list, int up)
{
    // A list 600 wide and the panel's 220 give 300 - 110 + 15 = 205. The panel must have a parent,
    // whose height is read unchecked.
    const int left = list->width() / 2 - panel->width() / 2 + 15;
    const int top = panel->parentWidget()->height() / 2 - panel->height() / 2 - up;
    panel->move(qMax(0, left), qMax(0, top));
    panel->raise();
}

BusyPanel::BusyPanel(QWidget* form) : QFrame(form)
{
    setObjectName(QStringLiteral("_ProcessPanel"));
    setStyleSheet(QStringLiteral("#_ProcessPanel { background: %1; border: 1px solid #8a8a8a; }")
                      .arg(ColorFromBGR(look::BusyPanelColor).name()));
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("_lblCaption"));
    auto* lay = new QHBoxLayout(this);
    lay->addWidget(caption_);
    resize(220, 44);
    hide();
}

void BusyPanel::showOver(const QWidget* list, const QString& caption)
{
    caption_->setText(caption);
    PlaceOverList(this, list, 40);
    show();
}

} // namespace tulvex::ui
