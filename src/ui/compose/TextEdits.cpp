/*
 * Enforces a character limit on operator input by checking each way in separately: keys, input
 * methods and pasted or dropped data. All of them, and insertAtCaret(), measure against room(),
 * which counts a selection as free space because the new text replaces it. Keys are refused whole,
 * while input method commits and pastes are cut to what fits.
 */
#include "ui/compose/TextEdits.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

namespace tulvex::ui {

namespace {

// The first `n` characters, never ending in half of a surrogate pair.
QString leftWhole(const QString& text, int n)
{
    if (n <= 0)
        return {};
    QString part = text.left(n);
    // A character outside the basic plane takes two QChars; a cut between them would leave an
    // invalid half, so the result may be one shorter than n.
    if (!part.isEmpty() && part.back().isHighSurrogate())
        part.chop(1);
    return part;
}

// The characters a key press would put into the text (empty: the key edits or moves).
QString typedText(const QKeyEvent* event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return {};
    // Handled before the printable test, because the key's own text is a carriage return and would
    // count as no input.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return QStringLiteral("\n");
    const QString text = event->text();
    if (text.isEmpty() || !(text.front().isPrint() || text.front() == QLatin1Char('\t')))
        return {};
    return text;
}

} // namespace

LimitedTextEdit::LimitedTextEdit(const QString& name, int limit, QWidget* parent)
    : QPlainTextEdit(parent), limit_(limit)
{
    setObjectName(name);
    setTabChangesFocus(false);
}

// With a limit of 800, a full text with 10 characters selected has room for 10. A loaded text of
// 1000 with nothing selected gives max(800, 1000) - 1000 = 0.
int LimitedTextEdit::room() const
{
    const int length = int(toPlainText().size());
    const QTextCursor c = textCursor();
    const int selected = c.selectionEnd() - c.selectionStart();
    // A text longer than the limit (set by the program) may not grow further.
    return qMax(limit_, length) - (length - selected);
}

bool LimitedTextEdit::insertAtCaret(const QString& text)
{
    if (text.size() > room())
        return false;
    textCursor().insertText(text);
    return true;
}

void LimitedTextEdit::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    emit entered();
}

void LimitedTextEdit::keyPressEvent(QKeyEvent* event)
{
    const QString typed = typedText(event);
    if (!isReadOnly() && !typed.isEmpty() && typed.size() > room()) {
        event->accept();   // refused: the field is full
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void LimitedTextEdit::inputMethodEvent(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    // The characters the commit replaces are freed as well, so they add to the room.
    const int fits = room() + event->replacementLength();
    if (isReadOnly() || commit.size() <= fits) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent cut(event->preeditString(), event->attributes());
    cut.setCommitString(leftWhole(commit, fits), event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&cut);
    event->accept();
}

void LimitedTextEdit::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QString text = source->text();
    // Done before measuring, so that a CR LF pair counts as one character.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QString fits = leftWhole(text, room());
    if (!fits.isEmpty()) {
        textCursor().insertText(fits);
        ensureCursorVisible();
    }
}

} // namespace tulvex::ui
