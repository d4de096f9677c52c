#pragma once

#include <QPlainTextEdit>

namespace tulvex::ui {

// A plain multi-line editor that holds at most `limit` characters: typing or
// pasting beyond it is cut back at the caret's end of the text.
class LimitedTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    LimitedTextEdit(const QString& name, int limit, QWidget* parent = nullptr);
    int limit() const { return limit_; }
    // Inserts at the caret (replacing a selection), within the limit.
    void insertAtCaret(const QString& text);

signals:
    void entered();

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    void enforceLimit();
    int limit_;
    bool trimming_ = false;
};

} // namespace tulvex::ui
