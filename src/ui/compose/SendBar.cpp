/*
 * Lays out the channel selector, the send tool bar and the debug button, and passes their clicks
 * on as signals. The advanced options widget it was given is the one thing it shows and hides
 * itself. A channel is its row number here: the selector's index is cast to SendChannel and back,
 * and the same number picks the login button's look. The setters change what is shown and emit
 * none of the bar's signals.
 */
#include "ui/compose/SendBar.h"

#include "ui/app/Look.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tulvex::ui {

SendBar::SendBar(QWidget* advancedOptions, QWidget* parent) : QWidget(parent), advanced_(advancedOptions)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);

    auto* channelRow = new QHBoxLayout;
    channelRow->addWidget(new QLabel(QStringLiteral("发送方式:"), this));
    wxType_ = new QComboBox(this);
    wxType_->setObjectName(QStringLiteral("_WXType"));
    // The order of these rows must match the values of SendChannel and the table in
    // showChannelLogin; a row inserted in one place alone would select the wrong channel.
    wxType_->addItems({QStringLiteral("个人微信"), QStringLiteral("企业微信"), QStringLiteral("企业自建服务器")});
    channelRow->addWidget(wxType_, 1);
    lay->addLayout(channelRow);
    // activated fires on the operator's choice and not on setCurrentIndex, which is why
    // showChannel causes no channelChosen.
    connect(wxType_, &QComboBox::activated, this,
            [this](int index) { emit channelChosen(static_cast<SendChannel>(index)); });

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("_RzToolbar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    // The button is passed as a reference to the member pointer, so each call below fills in its
    // member, which the connections further down then use.
    auto tool = [&](QToolButton*& b, const char* name, const QString& text, QStyle::StandardPixmap icon) {
        b = AddBarButton(bar, name, text, icon);
    };
    tool(start_, "_Start", QStringLiteral("开始发送"), QStyle::SP_MediaPlay);
    tool(prev_, "_Prev", QStringLiteral("预览模式"), QStyle::SP_FileDialogContentsView);
    prev_->setToolTip(QStringLiteral("消息显示模式切换"));
    tool(btnAdv_, "btnADV", QStringLiteral("高级选项"), QStyle::SP_ArrowDown);
    tool(login_, "_login", QStringLiteral("登录个人微信"), QStyle::SP_DialogOkButton);
    // "调试" beside the channel selector: in the full bar it would push `_login` out of sight
    debug_ = new QToolButton(this);
    debug_->setObjectName(QStringLiteral("_debug"));
    debug_->setText(QStringLiteral("调试"));
    debug_->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    debug_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    debug_->setAutoRaise(true);
    debug_->hide();
    channelRow->addWidget(debug_);
    lay->addWidget(bar);
    connect(start_, &QToolButton::clicked, this, &SendBar::startClicked);
    connect(prev_, &QToolButton::clicked, this, &SendBar::previewClicked);
    // The arrow is chosen after the toggle from what the widget then reports: up while the options
    // are open, down while they are closed.
    connect(btnAdv_, &QToolButton::clicked, this, [this] {
        advanced_->setVisible(!advanced_->isVisible());
        btnAdv_->setIcon(style()->standardIcon(advanced_->isVisible() ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));
    });
    connect(login_, &QToolButton::clicked, this, &SendBar::loginClicked);
    connect(debug_, &QToolButton::clicked, this, &SendBar::debugClicked);
}

SendChannel SendBar::channel() const
{
    // Adding the rows to the empty selector selected row 0, so there is a valid index from the
    // start.
    return static_cast<SendChannel>(wxType_->currentIndex());
}

void SendBar::showChannel(SendChannel channel)
{
    wxType_->setCurrentIndex(static_cast<int>(channel));
}

void SendBar::showChannelLogin(SendChannel channel)
{
    struct Login {
        const char* caption;
        QStyle::StandardPixmap icon;
    };
    static const Login logins[] = {
        {"登录个人微信", QStyle::SP_DialogOkButton},
        {"企业微信配置", QStyle::SP_ComputerIcon},
        {"连接到服务器...", QStyle::SP_DriveNetIcon},
    };
    // The channel's number is the index, so it must lie between 0 and 2; 1, for example, gives the
    // WeCom configuration caption with the computer icon.
    const Login& l = logins[static_cast<int>(channel)];
    setLoginLook(QString::fromUtf8(l.caption), style()->standardIcon(l.icon));
}

void SendBar::setLoginLook(const QString& caption, const QIcon& icon)
{
    login_->setText(caption);
    login_->setIcon(icon);
}

void SendBar::setLoginCaption(const QString& caption)
{
    login_->setText(caption);
}

QIcon SendBar::loginIcon() const
{
    return login_->icon();
}

void SendBar::setChannelLocked(bool locked)
{
    wxType_->setEnabled(!locked);
}

void SendBar::setPreviewLook(bool previewing, const QString& highlight)
{
    prev_->setText(previewing ? QStringLiteral("普通模式") : QStringLiteral("预览模式"));
    // The highlight goes into the style sheet as colour text and is used only while previewing. An
    // empty style sheet brings back the button's normal look.
    prev_->setStyleSheet(previewing ? QStringLiteral("background: %1;").arg(highlight) : QString());
}

void SendBar::setPreviewEnabled(bool enabled)
{
    prev_->setEnabled(enabled);
}

void SendBar::setDebugShown(bool shown)
{
    debug_->setVisible(shown);
}

} // namespace tulvex::ui
