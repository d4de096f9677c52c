/*
 * Asks for the local password and closes only through its two buttons or Return in the edit.
 * confirm() checks the text against the local database and accepts on a match; the Escape key and
 * close requests are swallowed, and finishing_ marks the one moment at which a close event may
 * pass.
 */
#include "ui/app/Login.h"

#include "ui/app/PasswordParts.h"

#include "app/LoginPassword.h"
#include "common/Error.h"
#include "store/Database.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tulvex::ui {

TfrmLogin::TfrmLogin(Prompter& prompter, QWidget* parent)
    : QDialog(parent, kNoBorderIcons), prompter_(prompter), password_(PasswordEdit(this, QStringLiteral("_Password"))),
      ok_(new QPushButton(QStringLiteral("确认"), this)), cancel_(new QPushButton(QStringLiteral("取消"), this))
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("登录"));
    ok_->setObjectName(QStringLiteral("_OK"));
    cancel_->setObjectName(QStringLiteral("_Cancel"));
    auto* label = new QLabel(QStringLiteral("请输入登录密码:"), this);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(18, 16, 18, 14);
    lay->setSpacing(8);
    lay->addWidget(label);
    lay->addWidget(password_);
    lay->addSpacing(6);
    lay->addLayout(ButtonRow(ok_, cancel_));
    connect(ok_, &QPushButton::clicked, this, &TfrmLogin::confirm);
    connect(password_, &QLineEdit::returnPressed, this, &TfrmLogin::confirm);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(sizeHint().expandedTo(QSize(300, 0)));
}

void TfrmLogin::confirm()
{
    bool right = false;
    try {
        // An Error here means the check itself could not be made: it is shown, the dialog stays
        // open and the typed text is left as it was.
        right = CheckLoginPassword(LocalDb(), password_->text());
    } catch (const Error& e) {
        prompter_.error(e.text());
        return;
    }
    if (right) {
        accept();
        return;
    }
    prompter_.show({PromptKind::Error, QStringLiteral("密码错误，请重新输入"), QStringLiteral("登录"), false});
    // Selecting the wrong text lets the next keystroke replace it.
    password_->selectAll();
    password_->setFocus();
}

void TfrmLogin::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void TfrmLogin::closeEvent(QCloseEvent* event)
{
    // Only the buttons end the dialog.
    if (finishing_)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void TfrmLogin::done(int r)
{
    // QDialog::done() can close the window itself; without the flag closeEvent() would refuse that
    // close too. It is reset so that the dialog can be shown again.
    finishing_ = true;
    QDialog::done(r);
    finishing_ = false;
}

} // namespace tulvex::ui
