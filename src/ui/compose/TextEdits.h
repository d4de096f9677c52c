#pragma once

#include <QPlainTextEdit>

namespace tulvex::ui {

// A plain multi-line editor that takes at most `limit` characters from the
// operator: typing, pasting, dropping and input methods are refused where the
// text would grow past it (a paste keeps what fits). A text the program sets
// (a loaded message, extra content written by a wizard) is kept whole even
// when it is longer; it may then shrink but not grow.
class LimitedTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    LimitedTextEdit(const QString& name, int limit, QWidget* parent = nullptr);
    int limit() const { return limit_; }
    // Inserts at the caret (replacing a selection) when all of it fits; false when refused.
    bool insertAtCaret(const QString& text);
    // How many characters may still come in at the caret (a selection is replaced).
    int room() const;

signals:
    void entered();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    int limit_;
};

} // namespace tulvex::ui
