/*
 * Lets the user pick a stored connection and signs in to its server. Showing the dialog loads the
 * accounts and selects the last one used, and chooseConnection fills the fields and makes that
 * server the current one. The password has two forms: the text in the box and source_, which is
 * what sign-in really uses. connectClick checks the user, records the sign-in locally, publishes
 * the user in SignIn() and only then accepts.
 */
#include "ui/server/LoginCROP.h"

#include "common/Error.h"
#include "server/ConfigIni.h"
#include "server/SignIn.h"
#include "server/remote/Remote.h"
#include "store/Database.h"
#include "store/NamedParameters.h"
#include "ui/server/Fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tulvex::ui {

using namespace tulvex::server;

TfrmLoginCROP::TfrmLoginCROP(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("frmLoginCROP"));
    setWindowTitle(QStringLiteral("连接企业自建服务器"));
    server_ = new QComboBox(this);
    server_->setObjectName(QStringLiteral("cmbServerName"));
    user_ = Field(this, "edtUserID", 254);
    password_ = Field(this, "edtPassword", 254, true);
    savePwd_ = new QCheckBox(QStringLiteral("保存密码"), this);
    savePwd_->setObjectName(QStringLiteral("chkSavePwd"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("服务器名称(&S):"), server_);
    form->addRow(QStringLiteral("用户ID(&L):"), user_);
    form->addRow(QStringLiteral("密码(&P):"), password_);
    form->addRow(QString(), savePwd_);
    auto* ok = new QPushButton(QStringLiteral("连接"), this);
    ok->setObjectName(QStringLiteral("btnConnect"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(ok, &QPushButton::clicked, this, &TfrmLoginCROP::connectClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    address_ = new QLabel(QStringLiteral("连接地址:"), this);
    address_->setObjectName(QStringLiteral("lblAddress"));
    address_->setFrameShape(QFrame::StyledPanel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(form);
    lay->addLayout(buttons);
    lay->addWidget(address_);
    resize(380, 220);

    connect(server_, &QComboBox::currentTextChanged, this, [this](const QString& n) {
        if (!filling_)
            chooseConnection(n);
    });
    // textEdited fires for typing but not for setText, so the placeholder that chooseConnection
    // shows never overwrites source_.
    connect(password_, &QLineEdit::textEdited, this, [this](const QString& t) { source_ = t; });
    // The saved password is deciphered with the user ID, so it can't be used once the ID is
    // edited.
    connect(user_, &QLineEdit::textEdited, this, [this] {
        password_->clear();
        source_.clear();
    });
}

void TfrmLoginCROP::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    load();
}

void TfrmLoginCROP::load()
{
    const qint64 wanted = LastConnectionKey(LocalDb()).value_or(-1);
    // Clearing and filling the box change its current text, and adding the first entry even
    // selects it. The flag holds the handler back, and chooseConnection then runs once, even if
    // the final text equals the old one.
    filling_ = true;
    server_->clear();
    int select = -1;
    const QList<Account> rows = ListAccounts(LocalDb());
    for (int i = 0; i < rows.size(); ++i) {
        server_->addItem(rows[i].name);
        if (rows[i].uniqid == wanted)
            select = i;
    }
    // Without a remembered key, or when its account is gone, the first account is selected; with
    // no accounts the index stays -1.
    if (select < 0 && !rows.isEmpty())
        select = 0;
    server_->setCurrentIndex(select);
    filling_ = false;
    chooseConnection(server_->currentText());
}

QString TfrmLoginCROP::connectionName() const
{
    return server_->currentText();
}

// Reads the accounts afresh and takes the first one with this name.
void TfrmLoginCROP::chooseConnection(const QString& name)
{
    for (const Account& a : ListAccounts(LocalDb())) {
        if (a.name != name)
            continue;
        key_ = a.uniqid;
        address_->setText(QStringLiteral("连接地址:") + a.addr.trimmed());
        user_->setText(a.username);
        savePwd_->setChecked(a.issavepwd);
        if (a.issavepwd) {
            // The placeholder only keeps the box from being empty, which connectClick would
            // refuse; the stored password goes into source_.
            password_->setText(StoredPasswordPlaceholder);
            source_ = QStringLiteral("Encry_") + a.password;
        } else {
            password_->clear();
            source_.clear();
        }
        const ServerAddress addr = ParseServerAddress(a.addr);
        // CheckServerUser is given no address, so the server has to be chosen here, before
        // sign-in.
        SetCurrentServer(addr.host, addr.port);
        return;
    }
    key_ = -1;
    address_->setText(QStringLiteral("连接地址:"));
    user_->clear();
    password_->clear();
    source_.clear();
}

void TfrmLoginCROP::connectClick()
{
    const QString id = user_->text().trimmed();
    if (id.isEmpty()) {
        prompter_.warn(QStringLiteral("请输入用户ID."));
        user_->setFocus();
        return;
    }
    if (password_->text().isEmpty()) {
        prompter_.warn(QStringLiteral("请输入密码."));
        password_->setFocus();
        return;
    }
    // "Encry_" has six characters, so "Encry_AB12" hands "AB12" to the deciphering. A source_
    // without that prefix is used as it stands.
    const QString clear = source_.startsWith(QLatin1String("Encry_")) ? DecipherAccountPassword(id, source_.mid(6))
                                                                       : source_;
    SignedInUser user;
    // An empty text means success, and user has then been filled in.
    const QString failure = CheckServerUser(id, clear, &user);
    if (!failure.isEmpty()) {
        prompter_.warn(failure);
        password_->setFocus();
        return;
    }
    // If recording fails, the dialog stays open and SignIn() keeps its former user.
    try {
        RecordSignIn(LocalDb(), key_, id, clear, savePwd_->isChecked());
    } catch (const Error& e) {
        prompter_.error(e.text());
        return;
    }
    user.connectionName = server_->currentText();
    user.connectionKey = key_;
    SignIn().user = user;
    accept();
}

} // namespace tulvex::ui
