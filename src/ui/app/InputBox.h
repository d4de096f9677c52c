#pragma once

#include "common/Prompter.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tulvex::ui {

// One-line input dialog: a label, an edit of at most 36 characters, "确定" and
// "取消". An empty edit is refused with a warning unless the question allows it.
// Without the edition's design texts the buttons read "OK" and "Cancel" when
// shown, and the label of a name question "Name:".
class TfrmInputBox : public QDialog {
    Q_OBJECT
public:
    // What the question accepts; the defaults ask for a name.
    struct Options {
        bool allowEmpty = false; // "确定" with an empty edit is an answer
        int maxLength = 36;
        bool isName = true; // the label may read "Name:" (see above)
    };

    explicit TfrmInputBox(Prompter& prompter, QWidget* parent = nullptr);

    void prepare(const QString& caption, const QString& label, const QString& preset);
    void prepare(const QString& caption, const QString& label, const QString& preset, const Options& options);
    QString text() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void confirm();

    Prompter& prompter_;
    QLabel* label_;
    QLineEdit* edit_;
    QPushButton* ok_;
    QPushButton* cancel_;
    Options options_;
};

} // namespace tulvex::ui
