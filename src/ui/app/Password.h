#pragma once

#include "common/Prompter.h"

#include <QDialog>

class QLineEdit;

namespace tulvex::ui {

// Sets the local login password: two edits that must agree; empty asks first.
class TfrmPassword : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPassword(Prompter& prompter, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void confirm();

    Prompter& prompter_;
    QLineEdit* newPassword_;
    QLineEdit* confirmPassword_;
};

} // namespace tulvex::ui
