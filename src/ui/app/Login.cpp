#include "ui/app/Login.h"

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

namespace {

QLineEdit* passwordEdit(QWidget* parent, const QString& name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setEchoMode(QLineEdit::Password);
    e->setMaxLength(254);
    e->setMinimumWidth(220);
    return e;
}

// Enter in an edit is handled by the edit's own returnPressed; a default
// button would act on the same key press a second time.
QHBoxLayout* buttonRow(QPushButton* ok, QPushButton* cancel)
{
    for (QPushButton* b : {ok, cancel}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

constexpr Qt::WindowFlags kNoBorderIcons = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

} // namespace

TfrmLogin::TfrmLogin(Prompter& prompter, QWidget* parent)
    : QDialog(parent, kNoBorderIcons), prompter_(prompter), password_(passwordEdit(this, QStringLiteral("_Password"))),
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
    lay->addLayout(buttonRow(ok_, cancel_));
    connect(ok_, &QPushButton::clicked, this, &TfrmLogin::confirm);
    connect(password_, &QLineEdit::returnPressed, this, &TfrmLogin::confirm);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(sizeHint().expandedTo(QSize(300, 0)));
}

void TfrmLogin::confirm()
{
    bool right = false;
    try {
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
    finishing_ = true;
    QDialog::done(r);
    finishing_ = false;
}

TfrmPassword::TfrmPassword(Prompter& prompter, QWidget* parent)
    : QDialog(parent, kNoBorderIcons), prompter_(prompter), newPassword_(passwordEdit(this, QStringLiteral("_NewPassword"))),
      confirmPassword_(passwordEdit(this, QStringLiteral("_ConfirmPassword")))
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
    lay->addLayout(buttonRow(ok, cancel));
    connect(ok, &QPushButton::clicked, this, &TfrmPassword::confirm);
    connect(confirmPassword_, &QLineEdit::returnPressed, this, &TfrmPassword::confirm);
    connect(newPassword_, &QLineEdit::returnPressed, confirmPassword_, [this] { confirmPassword_->setFocus(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

void TfrmPassword::showEvent(QShowEvent* event)
{
    newPassword_->clear();
    confirmPassword_->clear();
    newPassword_->setFocus();
    QDialog::showEvent(event);
}

void TfrmPassword::confirm()
{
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
        prompter_.error(e.text());
        return;
    }
    prompter_.inform(QStringLiteral("完成本地登录密码设置,请确认."));
    accept();
}

} // namespace tulvex::ui
