/*
 * Takes a new login password twice and stores it through SetLoginPassword. Enter moves from the
 * first edit to the second and from there, like the OK button, runs confirm(), which compares the
 * texts, asks about an empty one, stores it and only then accepts the dialog. When a step fails or
 * is declined, the dialog stays open for another try.
 */
#include "ui/app/Password.h"

#include "ui/app/PasswordParts.h"

#include "app/LoginPassword.h"
#include "common/Error.h"
#include "store/Database.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tulvex::ui {

TfrmPassword::TfrmPassword(Prompter& prompter, QWidget* parent)
    : QDialog(parent, kNoBorderIcons), prompter_(prompter), newPassword_(PasswordEdit(this, QStringLiteral("_NewPassword"))),
      confirmPassword_(PasswordEdit(this, QStringLiteral("_ConfirmPassword")))
{
    setObjectName(QStringLiteral("frmPassword"));
    setWindowTitle(QStringLiteral("登录密码设置"));
    auto* ok = new QPushButton(QStringLiteral("确认"), this);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    ok->setObjectName(QStringLiteral("_OK"));
    cancel->setObjectName(QStringLiteral("_Cancel"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("新密码:"), newPassword_);
    form->addRow(QStringLiteral("确认密码:"), confirmPassword_);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(18, 16, 18, 14);
    lay->setSpacing(8);
    lay->addWidget(new QLabel(QStringLiteral("请输入要设置的登录密码:"), this));
    lay->addLayout(form);
    lay->addSpacing(6);
    lay->addLayout(ButtonRow(ok, cancel));
    connect(ok, &QPushButton::clicked, this, &TfrmPassword::confirm);
    connect(confirmPassword_, &QLineEdit::returnPressed, this, &TfrmPassword::confirm);
    connect(newPassword_, &QLineEdit::returnPressed, confirmPassword_, [this] { confirmPassword_->setFocus(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Comes last because sizeHint() needs the finished layout. The width is at least 320; the 0
    // leaves the height to the layout.
    setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

void TfrmPassword::showEvent(QShowEvent* event)
{
    // A dialog object that is shown again starts with empty edits instead of the texts typed
    // before.
    newPassword_->clear();
    confirmPassword_->clear();
    newPassword_->setFocus();
    QDialog::showEvent(event);
}

void TfrmPassword::confirm()
{
    // Compared before the test for empty, so the question below is asked only when both edits are
    // empty.
    if (newPassword_->text() != confirmPassword_->text()) {
        prompter_.warn(QStringLiteral("新密码与确认密码不一致,请重新设置."));
        confirmPassword_->setFocus();
        return;
    }
    if (newPassword_->text().isEmpty()
        && !prompter_.ask(QStringLiteral("你的密码设置为空，登录将不需要输入密码，是否确定?"))) {
        newPassword_->setFocus();
        return;
    }
    try {
        SetLoginPassword(LocalDb(), newPassword_->text());
    } catch (const Error& e) {
        // Both texts stay in the edits, so the operator can press OK again. Exceptions other than
        // Error are not caught here.
        prompter_.error(e.text());
        return;
    }
    prompter_.inform(QStringLiteral("完成本地登录密码设置,请确认."));
    accept();
}

} // namespace tulvex::ui
