/*
 * Edits one connection, new or existing, and saves it to the local database. The owner calls
 * beginNew() or beginEdit() before each opening; these fill the fields and set key_, savedUser_
 * and savedPassword_, which accept() later relies on. accept() checks the input, settles which
 * password is meant, enciphers it for the user name and closes the dialog only after the save has
 * succeeded.
 */
#include "ui/server/AccountModi.h"

#include "common/Error.h"
#include "server/SignIn.h"
#include "store/Database.h"
#include "ui/app/Keys.h"
#include "ui/server/Fields.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tulvex::ui {

using namespace tulvex::server;

TfrmAccountModi::TfrmAccountModi(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("frmAccountModi"));
    auto* form = new QFormLayout;
    name_ = Field(this, "edtName", 254);
    addr_ = Field(this, "edtAddr", 254);
    user_ = Field(this, "edtUserName", 64);
    password_ = Field(this, "edtPassword", 64, true);
    savePwd_ = new QCheckBox(QStringLiteral("保存密码"), this);
    savePwd_->setObjectName(QStringLiteral("chkSavePwd"));
    form->addRow(QStringLiteral("连接名:"), name_);
    form->addRow(QStringLiteral("连接地址:"), addr_);
    form->addRow(QStringLiteral("用户名:"), user_);
    form->addRow(QStringLiteral("密码"), password_);
    form->addRow(QString(), savePwd_);
    auto* filter = new EnterAsTab(this);
    for (QLineEdit* e : {name_, addr_, user_, password_})
        e->installEventFilter(filter);
    auto* ok = new QPushButton(QStringLiteral("确认"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(ok, &QPushButton::clicked, this, &TfrmAccountModi::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(form);
    lay->addLayout(buttons);
    resize(360, 220);
}

// Key 0 stands for a connection that has no record yet. The saved user and password are cleared
// too, since the dialog may still hold those of an earlier edit.
void TfrmAccountModi::beginNew()
{
    setWindowTitle(QStringLiteral("新建连接"));
    key_ = 0;
    for (QLineEdit* e : {name_, addr_, user_, password_})
        e->clear();
    savedPassword_.clear();
    savedUser_.clear();
    savePwd_->setChecked(true);
}

void TfrmAccountModi::beginEdit(qint64 key, const QString& name, const QString& addr, const QString& user,
                                const QString& savedPassword, bool savePassword)
{
    setWindowTitle(QStringLiteral("修改连接"));
    key_ = key;
    name_->setText(name);
    addr_->setText(addr);
    user_->setText(user);
    // The box gets a placeholder instead of the password. If it is still there in accept(), the
    // password was not changed and the saved one is used.
    password_->setText(PasswordPlaceholder());
    savedPassword_ = savedPassword;
    savedUser_ = user;
    savePwd_->setChecked(savePassword);
}

// Replaces the default accept(). Each early return leaves the dialog open with the input intact
// and emits no accepted signal, so the owner does not reload.
void TfrmAccountModi::accept()
{
    auto refuse = [this](QLineEdit* e, const QString& text) {
        prompter_.warn(text);
        e->setFocus();
    };
    if (name_->text().isEmpty())
        return refuse(name_, QStringLiteral("请输入连接名."));
    if (addr_->text().isEmpty())
        return refuse(addr_, QStringLiteral("请输入连接地址."));
    if (user_->text().trimmed().isEmpty())
        return refuse(user_, QStringLiteral("请输入用户名."));
    try {
        // key_ is passed along so that a connection being edited can be told apart from others
        // with the same name.
        if (AccountNameTaken(LocalDb(), name_->text(), key_)) {
            prompter_.warn(QStringLiteral("连接名:\"") + name_->text() + QStringLiteral("\" 已存在,请重新输入."));
            name_->setFocus();
            name_->selectAll();
            return;
        }
        // The user name goes into the cipher, so an unchanged password must be deciphered with the
        // name it was saved under, not the one now in the box. If the user is changed from "old"
        // to "new", it is deciphered with "old" and enciphered again with "new" below.
        const QString clear = password_->text() == PasswordPlaceholder()
            ? DecipherAccountPassword(savedUser_, savedPassword_)
            : password_->text();
        Account a;
        a.uniqid = key_;
        a.name = name_->text();
        a.addr = addr_->text();
        a.username = user_->text().trimmed();
        // Uses the trimmed name just stored in the record. The next edit deciphers with that
        // stored name, so enciphering with the untrimmed text would not match.
        a.password = EncipherAccountPassword(a.username, clear);
        a.issavepwd = savePwd_->isChecked();
        SaveAccount(LocalDb(), a);
    } catch (const Error& e) {
        prompter_.error(e.text());
        return;
    }
    // Reached only after SaveAccount() returns without an Error; closes the dialog and emits
    // accepted.
    QDialog::accept();
}

} // namespace tulvex::ui
