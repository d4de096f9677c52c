#pragma once

#include "common/Prompter.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace tulvex::ui {

// The login dialog shown at start when a local password is set. "确认" with the
// right password accepts; "取消" rejects (the program then ends). No close box.
class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(Prompter& prompter, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;   // Escape does not close it
    void closeEvent(QCloseEvent* event) override;

public:
    void done(int r) override;

private:
    void confirm();
    bool finishing_ = false;

    Prompter& prompter_;
    QLineEdit* password_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

} // namespace tulvex::ui
