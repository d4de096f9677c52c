#include "ui/compose/TextEdits.h"

#include <QTextCursor>

namespace tulvex::ui {

LimitedTextEdit::LimitedTextEdit(const QString& name, int limit, QWidget* parent)
    : QPlainTextEdit(parent), limit_(limit)
{
    setObjectName(name);
    setTabChangesFocus(false);
    connect(this, &QPlainTextEdit::textChanged, this, &LimitedTextEdit::enforceLimit);
}

void LimitedTextEdit::insertAtCaret(const QString& text)
{
    textCursor().insertText(text);
}

void LimitedTextEdit::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    emit entered();
}

void LimitedTextEdit::enforceLimit()
{
    if (trimming_)
        return;
    const QString text = toPlainText();
    if (text.size() <= limit_)
        return;
    trimming_ = true;
    const int caret = textCursor().position();
    setPlainText(text.left(limit_));
    QTextCursor c = textCursor();
    c.setPosition(qMin(caret, limit_));
    setTextCursor(c);
    trimming_ = false;
}

} // namespace tulvex::ui
