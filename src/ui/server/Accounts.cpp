/*
 * Holds three dialogs over the saved server connections in the local database: an editor for one
 * connection, a list that opens this editor, and a sign-in form. The list keeps each row's key and
 * enciphered password inside its items and hands them to the editor, which re-enciphers and saves;
 * the editor's accepted signal then reloads the list. The sign-in form makes the chosen connection
 * the current server, checks the user against it, records the sign-in and only then publishes the
 * user through SignIn(). A password is enciphered under its user name, so the two must change
 * together.
 */
#include "ui/server/Accounts.h"

#include "common/Error.h"
#include "server/ConfigIni.h"
#include "server/SignIn.h"
#include "server/remote/Remote.h"
#include "store/Database.h"
#include "store/Parameters.h"
#include "ui/app/Keys.h"

#include <QAction>
#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {

// The object name lets the widget be found from outside. The length limit holds for setText as
// well as for typing, so a longer stored value would be cut when it is shown.
QLineEdit* field(QWidget* parent, const char* name, int maxLength, bool masked = false)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMaxLength(maxLength);
    if (masked)
        e->setEchoMode(QLineEdit::Password);
    return e;
}


} // namespace

// ================================================================ editor

TfrmAccountModi::TfrmAccountModi(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("frmAccountModi"));
    auto* form = new QFormLayout;
    name_ = field(this, "edtName", 254);
    addr_ = field(this, "edtAddr", 254);
    user_ = field(this, "edtUserName", 64);
    password_ = field(this, "edtPassword", 64, true);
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
    // The click reaches the accept() override below, so the dialog closes as accepted only after
    // the checks and the save have succeeded.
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

// The list reuses one editor, so whatever the last edit left behind must be wiped here. A key_ of
// 0 marks a connection that has no row yet.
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

// Nothing is deciphered here. The enciphered password and the user name it belongs to are set
// aside for accept(), and the field shows only the placeholder, whose 16 characters fit the limit
// of 64.
void TfrmAccountModi::beginEdit(qint64 key, const QString& name, const QString& addr, const QString& user,
                                const QString& savedPassword, bool savePassword)
{
    setWindowTitle(QStringLiteral("修改连接"));
    key_ = key;
    name_->setText(name);
    addr_->setText(addr);
    user_->setText(user);
    password_->setText(PasswordPlaceholder());
    savedPassword_ = savedPassword;
    // Kept apart from user_ because the user may retype the name before saving, while the saved
    // password can still be deciphered only under the old one.
    savedUser_ = user;
    savePwd_->setChecked(savePassword);
}

// Checks the fields from top to bottom and stops at the first empty one with the focus on it. Each
// early return skips QDialog::accept(), so the dialog stays open with its entries and the list
// does not reload.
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
        // key_ goes along so that the check can tell the connection being edited from the others.
        if (AccountNameTaken(LocalDb(), name_->text(), key_)) {
            prompter_.warn(QStringLiteral("连接名:\"") + name_->text() + QStringLiteral("\" 已存在,请重新输入."));
            name_->setFocus();
            name_->selectAll();
            return;
        }
        // An untouched placeholder means "keep the saved password"; any other text, even none,
        // replaces it. Example: when the user is changed from "li" to "wang" and the password is
        // left alone, it is deciphered under "li" here and enciphered under "wang" below.
        const QString clear = password_->text() == PasswordPlaceholder()
            ? DecipherAccountPassword(savedUser_, savedPassword_)
            : password_->text();
        Account a;
        a.uniqid = key_;
        a.name = name_->text();
        a.addr = addr_->text();
        a.username = user_->text().trimmed();
        // Uses the same trimmed name that is stored in the row. With the untrimmed text, a later
        // decipher under the stored name would use a different key.
        a.password = EncipherAccountPassword(a.username, clear);
        a.issavepwd = savePwd_->isChecked();
        SaveAccount(LocalDb(), a);
    } catch (const Error& e) {
        prompter_.error(e.text());
        return;
    }
    QDialog::accept();
}

// ================================================================ list

TfrmAccountAdmin::TfrmAccountAdmin(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("frmAccountAdmin"));
    setWindowTitle(QStringLiteral("连接管理"));
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Covers the buttons that call a void method of this class. The exit button is wired by hand
    // below because close() returns bool and does not fit the slot type.
    auto add = [&](const char* name, const QString& caption, void (TfrmAccountAdmin::*slot)()) {
        QAction* a = bar->addAction(caption);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add("actNew", QStringLiteral("新建连接"), &TfrmAccountAdmin::newConnection);
    add("actEdit", QStringLiteral("修改连接"), &TfrmAccountAdmin::editConnection);
    add("actDelete", QStringLiteral("删除连接"), &TfrmAccountAdmin::deleteConnections);
    QAction* quit = bar->addAction(QStringLiteral("退出"));
    quit->setObjectName(QStringLiteral("actExit"));
    connect(quit, &QAction::triggered, this, &QDialog::close);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("lvAccounts"));
    list_->setRootIsDecorated(false);
    // Several rows can be selected for deleting, while editing works on the current row alone.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({QStringLiteral("连接名"), QStringLiteral("连接地址"), QStringLiteral("登录名"),
                            QStringLiteral("密码"), QStringLiteral("保存密码")});
    list_->header()->resizeSection(0, 140);
    list_->header()->resizeSection(1, 160);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { editConnection(); });

    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("PopupMenu"));
    QAction* all = popup_->addAction(QStringLiteral("全选(&A)"));
    all->setObjectName(QStringLiteral("mSelectAll"));
    connect(all, &QAction::triggered, list_, &QTreeWidget::selectAll);
    connect(popup_->addAction(QStringLiteral("新建连接(&N)")), &QAction::triggered, this, &TfrmAccountAdmin::newConnection);
    connect(popup_->addAction(QStringLiteral("修改连接(&E)")), &QAction::triggered, this, &TfrmAccountAdmin::editConnection);
    connect(popup_->addAction(QStringLiteral("删除连接(&D)")), &QAction::triggered, this,
            &TfrmAccountAdmin::deleteConnections);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in viewport coordinates. Mapping it from list_ itself would shift the
    // menu by the height of the header.
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { popup_->popup(list_->viewport()->mapToGlobal(p)); });

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("StatusBar"));
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(bar);
    lay->addWidget(list_, 1);
    lay->addWidget(status_);
    resize(640, 360);
}

void TfrmAccountAdmin::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Reads the table again on each show, so changes made while the dialog was hidden appear.
    reload();
}

void TfrmAccountAdmin::reload()
{
    list_->clear();
    QList<Account> rows;
    try {
        rows = ListAccounts(LocalDb());
    } catch (const Error& e) {
        // After a failed read rows stays empty, so the list is shown empty with a count of 0
        // instead of keeping old rows.
        prompter_.error(e.text());
    }
    for (const Account& a : rows) {
        // The password column is a fixed mask and tells nothing about length or presence. The text
        // in the last column is read back by editConnection() as the save flag, so the two places
        // must use the same word.
        auto* item = new QTreeWidgetItem(list_, {a.name, a.addr, a.username, QStringLiteral("********"),
                                                 a.issavepwd ? QStringLiteral("是") : QStringLiteral("否")});
        // Column 0 carries the row key and column 1 the enciphered password, both under UserRole.
        // editConnection() and deleteConnections() depend on these places.
        item->setData(0, Qt::UserRole, a.uniqid);
        item->setData(1, Qt::UserRole, a.password);
    }
    status_->setText(QStringLiteral(" 共 ") + QString::number(rows.size()) + QStringLiteral(" 项"));
}

void TfrmAccountAdmin::newConnection()
{
    // The editor is made on first use by whichever of new or edit comes first, then kept as a
    // child of this dialog. Connecting only at creation gives one reload per save; connecting on
    // each call would add another reload every time.
    if (!editor_) {
        editor_ = new TfrmAccountModi(prompter_, this);
        connect(editor_, &QDialog::accepted, this, &TfrmAccountAdmin::reload);
    }
    editor_->beginNew();
    editor_->open();
}

void TfrmAccountAdmin::editConnection()
{
    QTreeWidgetItem* item = list_->currentItem();
    // The current row can be unselected, for example after a Ctrl+click on it, and then counts as
    // no choice.
    if (!item || !item->isSelected()) {
        prompter_.warn(QStringLiteral("请选择要修改的连接."));
        return;
    }
    if (!editor_) {
        editor_ = new TfrmAccountModi(prompter_, this);
        connect(editor_, &QDialog::accepted, this, &TfrmAccountAdmin::reload);
    }
    editor_->beginEdit(item->data(0, Qt::UserRole).toLongLong(), item->text(0), item->text(1), item->text(2),
                       item->data(1, Qt::UserRole).toString(), item->text(4) == QStringLiteral("是"));
    editor_->open();
}

void TfrmAccountAdmin::deleteConnections()
{
    const QList<QTreeWidgetItem*> chosen = list_->selectedItems();
    if (chosen.isEmpty()) {
        prompter_.warn(QStringLiteral("请选择要删除的项"));
        list_->setFocus();
        return;
    }
    // One row is named by its connection name and several are only counted, so three rows ask
    // "是否要删除选中的 3 个项?".
    const QString question = chosen.size() == 1
        ? QStringLiteral("是否要删除: ") + chosen.first()->text(0)
        : QStringLiteral("是否要删除选中的 ") + QString::number(chosen.size()) + QStringLiteral(" 个项?");
    if (!prompter_.ask(question))
        return;
    // The keys are copied out of the items because reload() destroys the items.
    QList<qint64> keys;
    for (QTreeWidgetItem* i : chosen)
        keys << i->data(0, Qt::UserRole).toLongLong();
    try {
        DeleteAccounts(LocalDb(), keys);
    } catch (const Error& e) {
        prompter_.error(e.text());
    }
    // Runs after a failure too, so the list shows what the table really holds.
    reload();
}

// ================================================================ sign-in

TfrmLoginCROP::TfrmLoginCROP(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("frmLoginCROP"));
    setWindowTitle(QStringLiteral("连接企业自建服务器"));
    server_ = new QComboBox(this);
    server_->setObjectName(QStringLiteral("cmbServerName"));
    user_ = field(this, "edtUserID", 254);
    password_ = field(this, "edtPassword", 254, true);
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

    // Filling the box changes its current text, and each change would otherwise read the table and
    // switch the current server. load() makes the one call that is needed itself.
    connect(server_, &QComboBox::currentTextChanged, this, [this](const QString& n) {
        if (!filling_)
            chooseConnection(n);
    });
    // textEdited fires for typing but not for setText, so showing the placeholder does not
    // overwrite the saved password held in source_.
    connect(password_, &QLineEdit::textEdited, this, [this](const QString& t) { source_ = t; });
    // The saved password deciphers only under its own user name, so editing the name drops it and
    // a password must be typed. Choosing a connection sets the name by setText and does not come
    // through here.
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

// Fills the box and preselects the connection used last. A missing or non-numeric parameter gives
// -1 as the wanted key, which leads to the first row below.
void TfrmLoginCROP::load()
{
    bool ok = false;
    const qint64 last = GetParaValue(LocalDb(), LastConnectionPara).toLongLong(&ok);
    const qint64 wanted = ok ? last : -1;
    filling_ = true;
    server_->clear();
    int select = -1;
    const QList<Account> rows = ListAccounts(LocalDb());
    for (int i = 0; i < rows.size(); ++i) {
        server_->addItem(rows[i].name);
        if (rows[i].uniqid == wanted)
            select = i;
    }
    // Also covers a last connection that has since been deleted. With no rows the index stays -1,
    // the text is empty, and chooseConnection() takes its no-match path.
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

// Looks the connection up by name, which accept() in the editor keeps from being used twice. The
// table is read afresh, so the address and password are the current ones.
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
            password_->setText(StoredPasswordPlaceholder);
            // The prefix marks the rest as enciphered: "Encry_" followed by "AB12" makes
            // connectClick() decipher "AB12". The text in the password field is only a placeholder
            // and is never sent.
            source_ = QStringLiteral("Encry_") + a.password;
        } else {
            password_->clear();
            source_.clear();
        }
        const ServerAddress addr = ParseServerAddress(a.addr);
        // Choosing a connection already switches the current server, before any sign-in.
        // connectClick() passes no address to CheckServerUser, so this must have happened by then.
        SetCurrentServer(addr.host, addr.port);
        return;
    }
    // Without a match the key is -1 and the fields are emptied, while the current server and the
    // save box stay as they were.
    key_ = -1;
    address_->setText(QStringLiteral("连接地址:"));
    user_->clear();
    password_->clear();
    source_.clear();
}

// The order matters: check the user, record the sign-in, publish the user, close. A failure at
// either of the first two steps leaves SignIn() untouched and the dialog open for another try.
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
    // Skips the six characters of the prefix. The name is still the one the password was saved
    // under, because editing it would have emptied source_.
    const QString clear = source_.startsWith(QLatin1String("Encry_")) ? DecipherAccountPassword(id, source_.mid(6))
                                                                       : source_;
    SignedInUser user;
    const QString failure = CheckServerUser(id, clear, &user);
    if (!failure.isEmpty()) {
        prompter_.warn(failure);
        password_->setFocus();
        return;
    }
    try {
        RecordSignIn(LocalDb(), key_, id, clear, savePwd_->isChecked());
    } catch (const Error& e) {
        prompter_.error(e.text());
        return;
    }
    // The connection's name and key are added before publishing, so readers of SignIn() get a
    // complete record.
    user.connectionName = server_->currentText();
    user.connectionKey = key_;
    SignIn().user = user;
    accept();
}

} // namespace tulvex::ui
