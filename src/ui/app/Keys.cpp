/*
 * Turns a plain Return into a move to the next usable widget, by an event filter, and offers a
 * clipboard helper.
 */
#include "ui/app/Keys.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

namespace tulvex::ui {

void EnterAsTab::installOn(QWidget* widget)
{
    // The filter is a child of the widget it watches, so both end together.
    widget->installEventFilter(new EnterAsTab(widget));
}

bool EnterAsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            if (auto* w = qobject_cast<QWidget*>(watched)) {
                if (QWidget* next = w->nextInFocusChain()) {
                    // The focus chain is a ring, so the walk ends at w at the latest and the focus
                    // then stays.
                    while (next != w && !(next->focusPolicy() & Qt::TabFocus && next->isEnabled() && next->isVisible()))
                        next = next->nextInFocusChain();
                    next->setFocus(Qt::TabFocusReason);
                }
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void CopyUnicodeToClipboard(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

} // namespace tulvex::ui
