/*
 * Shows, tests and saves the settings of one service from the ini file, on one of two pages chosen
 * by the service index: database settings for index 0, a server address and port otherwise.
 * setService names the service, showing the dialog fills the fields through loadValues, and
 * saveClick writes them back. For index 0, kept_ holds the record as loaded and is overlaid on
 * saving. The password field shows a placeholder for the stored password, whose clear text sits in
 * hiddenPassword_; any other text in the field counts as a new password.
 */
#include "ui/server/Config.h"

#include "common/Error.h"
#include "server/Services.h"
#include "server/remote/Remote.h"
#include "ui/app/Keys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {

QLineEdit* edit(QWidget* parent, const char* name, const QString& text = {})
{
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

QString currentAddress()
{
    QString found = QStringLiteral("127.0.0.1");
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && QLatin1String(text) != QLatin1String("127.0.0.1")) {
            found = QString::fromLatin1(text);
            // Leaves the loop and not the function, so that the list is freed on this path too.
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

const QString TestFailed = QStringLiteral("无法连接到数据库服务器,请检查配置是否正确.\r\n\r\n");

} // namespace

// Builds both pages and connects the field signals last, so values set while building reach no
// slot. States a slot would otherwise set, such as the disabled port beside the checked
// dynamicPort_, are therefore set by hand.
TfrmConfig::TfrmConfig(IniFile& ini, Prompter& prompter, QWidget* parent) : QDialog(parent), ini_(ini), prompter_(prompter)
{
    setObjectName(QStringLiteral("frmConfig"));
    auto* enter = new EnterAsTab(this);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl"));

    // ---- company server program
    auto* p0 = new QWidget(pages_);
    p0->setObjectName(QStringLiteral("TabSheetServer"));
    auto* db = new QGroupBox(QStringLiteral(" 连接数据库"), p0);
    auto* f0 = new QFormLayout(db);
    serviceName0_ = edit(db, "edtServiceName");
    serviceName0_->setReadOnly(true);
    connType_ = new QComboBox(db);
    connType_->setObjectName(QStringLiteral("cmbConnType"));
    connType_->addItems({QStringLiteral("SQL Server"), QStringLiteral("SQL Native Client")});
    validMode_ = new QComboBox(db);
    validMode_->setObjectName(QStringLiteral("cmbValidMode"));
    validMode_->addItems({QStringLiteral("SQL Server验证"), QStringLiteral("集成Windows 身份验证")});
    serverName_ = edit(db, "edtServerName");
    // Limits typing to letters, digits, parentheses, dots, colons, backslashes and underscores:
    // (local) passes, a space or hyphen does not. setText bypasses validators, so loadValues can
    // still show a stored name outside this set.
    serverName_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[()\\.0-9:\\\\_A-Za-z]*")), serverName_));
    dynamicPort_ = new QCheckBox(QStringLiteral("动态决定端口"), db);
    dynamicPort_->setObjectName(QStringLiteral("chkDynamicPort"));
    dynamicPort_->setChecked(true);
    port_ = edit(db, "edtPort", QStringLiteral("1433"));
    port_->setEnabled(false);
    loginId_ = edit(db, "edtLoginID");
    loginId_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9_A-Za-z]*")), loginId_));
    password_ = edit(db, "edtPassword");
    password_->setEchoMode(QLineEdit::Password);
    database_ = edit(db, "edtDatabase", QStringLiteral("ZIZevi"));
    picPath_ = edit(db, "edtPicStorePath");
    f0->addRow(QStringLiteral("服务名:"), serviceName0_);
    f0->addRow(QStringLiteral("连接类型:"), connType_);
    f0->addRow(QStringLiteral("验证方式:"), validMode_);
    f0->addRow(QStringLiteral("服务器:"), serverName_);
    f0->addRow(QString(), dynamicPort_);
    portLabel_ = new QLabel(QStringLiteral("端口号:"), db);
    portLabel_->setEnabled(false);
    f0->addRow(portLabel_, port_);
    loginLabel_ = new QLabel(QStringLiteral("登录 ID:"), db);
    f0->addRow(loginLabel_, loginId_);
    passwordLabel_ = new QLabel(QStringLiteral("密码:"), db);
    f0->addRow(passwordLabel_, password_);
    f0->addRow(QStringLiteral("数据库名:"), database_);
    f0->addRow(QStringLiteral("图片存储路径:"), picPath_);
    auto* info = new QGroupBox(QStringLiteral(" 服务器信息"), p0);
    auto* fi = new QFormLayout(info);
    localAddr_ = edit(info, "edtLocalAddr");
    localAddr_->setReadOnly(true);
    servicePort_ = edit(info, "edtServicePort", QStringLiteral("8181"));
    servicePort_->setAlignment(Qt::AlignRight);
    servicePort_->setMaxLength(9);
    fi->addRow(QStringLiteral("本机地址:"), localAddr_);
    fi->addRow(QStringLiteral("服务端口:"), servicePort_);
    auto* l0 = new QVBoxLayout(p0);
    l0->addWidget(db);
    l0->addWidget(info);

    // ---- companion services
    auto* p1 = new QWidget(pages_);
    p1->setObjectName(QStringLiteral("TabSheetClient"));
    auto* srv = new QGroupBox(QStringLiteral(" 连接服务器"), p1);
    auto* f1 = new QFormLayout(srv);
    serviceName1_ = edit(srv, "edtServiceName1");
    serviceName1_->setReadOnly(true);
    serverAddr_ = edit(srv, "edtServerAddr");
    clientPort_ = edit(srv, "edtClientPort", QStringLiteral("8181"));
    clientPort_->setAlignment(Qt::AlignRight);
    clientPort_->setMaxLength(9);
    f1->addRow(QStringLiteral("服务名:"), serviceName1_);
    f1->addRow(QStringLiteral("服务器地址:"), serverAddr_);
    f1->addRow(QStringLiteral("端口:"), clientPort_);
    auto* l1 = new QVBoxLayout(p1);
    l1->addWidget(srv);
    l1->addStretch();
    pages_->addWidget(p0);
    pages_->addWidget(p1);

    for (QLineEdit* e : findChildren<QLineEdit*>())
        e->installEventFilter(enter);

    auto* title = new QLabel(QStringLiteral("服务配置"), this);
    auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
    ok->setObjectName(QStringLiteral("_ok"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("_Cancel"));
    auto* test = new QPushButton(QStringLiteral("连接测试(&T)"), this);
    test->setObjectName(QStringLiteral("_ConnTest"));
    connect(ok, &QPushButton::clicked, this, &TfrmConfig::saveClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(test, &QPushButton::clicked, this, &TfrmConfig::connTestClick);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(test);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(title);
    lay->addWidget(pages_, 1);
    lay->addLayout(buttons);

    connect(validMode_, &QComboBox::currentIndexChanged, this, &TfrmConfig::authChanged);
    connect(dynamicPort_, &QCheckBox::toggled, this, [this](bool on) {
        port_->setEnabled(!on);
        portLabel_->setEnabled(!on);
    });
    // The password is enciphered together with the login ID, so a changed ID needs the password
    // typed again. textEdited fires for typing but not for setText, which lets loadValues fill in
    // the ID without clearing the password.
    connect(loginId_, &QLineEdit::textEdited, this, [this] { password_->clear(); });
    // Fires for setText and clear as well, so the placeholder also lands in hiddenPassword_ until
    // loadValues overwrites it.
    connect(password_, &QLineEdit::textChanged, this, [this](const QString& t) { hiddenPassword_ = t; });
}

// Only labels the dialog and notes the service; the settings are read on showing, so this must
// come first.
void TfrmConfig::setService(int index, const QString& section, const QString& rowCaption)
{
    index_ = index;
    section_ = section;
    setWindowTitle(QStringLiteral("配置-") + rowCaption);
    (index == 0 ? serviceName0_ : serviceName1_)->setText(rowCaption + QLatin1Char('-') + section);
}

void TfrmConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    loadValues();
}

// Index 0 logs in with ID and password; the Windows login needs neither, so those fields are
// greyed. Their texts stay and are still saved.
void TfrmConfig::authChanged()
{
    const bool sqlLogin = validMode_->currentIndex() == 0;
    for (QWidget* w : std::initializer_list<QWidget*>{loginId_, loginLabel_, password_, passwordLabel_})
        w->setEnabled(sqlLogin);
}

// Fills the page of the current service. A companion service returns early and leaves kept_ alone;
// index 0 loads kept_, which saving and the password lookup build on.
void TfrmConfig::loadValues()
{
    pages_->setCurrentIndex(index_ == 0 ? 0 : 1);
    if (index_ != 0) {
        const CompanionConfig c = ReadCompanionConfig(ini_, section_);
        serverAddr_->setText(c.serverIp);
        clientPort_->setText(QString::number(c.serverPort));
        return;
    }
    kept_ = ReadServerConfig(ini_);
    connType_->setCurrentIndex(kept_.providerIndex());
    validMode_->setCurrentIndex(kept_.authIndex());
    servicePort_->setText(QString::number(kept_.clientPort));
    localAddr_->setText(currentAddress());
    // Called directly because currentIndexChanged stays silent when the stored index equals the
    // one already shown.
    authChanged();
    serverName_->setText(kept_.serverName);
    loginId_->setText(kept_.serverId);
    database_->setText(kept_.database);
    // Must precede the deciphering: this setText can put the placeholder into hiddenPassword_
    // through textChanged, and the assignment below replaces it with the real password.
    password_->setText(StoredPasswordPlaceholder);
    try {
        hiddenPassword_ = DecipherConfigPassword(kept_.serverId, kept_.serverPwd);
    } catch (const Error&) {
        // An unreadable value must not lock the operator out of the other settings.
        hiddenPassword_.clear();
        // An empty field differs from the placeholder, so the next save enciphers whatever has
        // been typed by then instead of keeping the unreadable value.
        password_->clear();
        prompter_.warn(QStringLiteral("Config.ini 中保存的数据库密码无法解密,已清空,请重新输入密码."));
    }
    dynamicPort_->setChecked(kept_.isDynamicPort());
    port_->setText(kept_.serverPort);
    picPath_->setText(kept_.picStorePath);
}

// Writes the shown page's fields to the ini and closes the dialog. An Error on the way is shown
// and leaves the dialog open with the fields untouched, so the operator can try again.
void TfrmConfig::saveClick()
{
    try {
        if (index_ == 0) {
            // The combo index is stored as text: SQL Native Client, the second entry, becomes "1".
            kept_.connType = QString::number(connType_->currentIndex());
            kept_.validMode = QString::number(validMode_->currentIndex());
            kept_.serverName = serverName_->text().trimmed();
            // Set before the password is enciphered below, since the trimmed ID is an input to
            // that.
            kept_.serverId = loginId_->text().trimmed();
            kept_.serverPort = port_->text().trimmed();
            kept_.database = database_->text().trimmed();
            kept_.picStorePath = picPath_->text().trimmed();
            kept_.dynamicPort = dynamicPort_->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
            kept_.clientPort = PortOr(servicePort_->text());
            // With the placeholder still in place, kept_.serverPwd stays as loaded.
            const bool newPassword = password_->text() != StoredPasswordPlaceholder;
            if (newPassword)
                kept_.serverPwd = EncipherConfigPassword(kept_.serverId, hiddenPassword_);
            WriteServerConfig(ini_, kept_, newPassword);
        } else {
            WriteCompanionConfig(ini_, section_, {serverAddr_->text().trimmed(), PortOr(clientPort_->text())});
        }
        ini_.save();
    } catch (const Error& e) {
        prompter_.error(e.text());
        return;
    }
    prompter_.inform(QStringLiteral("已对配置进行更改,生效请重新启动服务."));
    accept();
}

// Gives the typed password when the field was changed, else the stored one deciphered with the ID
// in kept_. A value that cannot be deciphered yields an empty string, not an exception.
QString TfrmConfig::clearPasswordForUse() const
{
    if (password_->text() != StoredPasswordPlaceholder)
        return password_->text();
    try {
        return DecipherConfigPassword(kept_.serverId, kept_.serverPwd);
    } catch (const Error&) {
        return {};
    }
}

DbTestConnection TfrmConfig::dbTestConnection() const
{
    return BuildDbTestConnection(connType_->currentIndex(), validMode_->currentIndex(), dynamicPort_->isChecked(),
                                 kept_.serverName, kept_.serverId, clearPasswordForUse(), kept_.serverPort);
}

// For a companion service, sends command 0 to the address in the fields and reports success, a
// refusal (RunCommand returned false) or the text of the Error. The call runs on the window's
// thread, so the dialog does not respond until it returns.
void TfrmConfig::connTestClick()
{
    if (index_ != 0) {
        const QString host = serverAddr_->text().trimmed();
        if (host.isEmpty()) {
            prompter_.warn(QStringLiteral("请输入服务器地址."));
            serverAddr_->setFocus();
            return;
        }
        // The default goes into the field itself, so the operator sees which port was tried and a
        // later save stores it.
        if (!IsPortText(clientPort_->text()))
            clientPort_->setText(QStringLiteral("8181"));
        try {
            QVariant data{QString()};
            if (!RunCommand(host, clientPort_->text().toInt(), 0, data)) {
                prompter_.warn(TestFailed + QStringLiteral("服务器拒绝了请求."));
                return;
            }
            prompter_.inform(QStringLiteral("连接成功."));
        } catch (const Error& e) {
            prompter_.warn(TestFailed + e.text());
        }
        return;
    }
    // The connection is built as the server program would open it; this platform
    // has no SQL Server provider to open it with.
    (void)dbTestConnection();
    prompter_.warn(TestFailed
                   + QStringLiteral("本机没有 SQL Server 的 OLE DB 驱动,无法在此测试数据库连接;请在服务器上检查数据库设置."));
}

} // namespace tulvex::ui
