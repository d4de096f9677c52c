#pragma once

#include "common/Prompter.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tulvex::ui {

// One-line input dialog: a label, an edit of at most 36 characters, "确定" and
// "取消". An empty edit is refused with a warning. Without the edition's design
// texts the label and buttons read "Name:", "OK" and "Cancel" when shown.
class TfrmInputBox : public QDialog {
    Q_OBJECT
public:
    explicit TfrmInputBox(Prompter& prompter, QWidget* parent = nullptr);

    void prepare(const QString& caption, const QString& label, const QString& preset);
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
};

} // namespace tulvex::ui
