/*
 * Shows the login's progress and turns clicks into calls on the WebWxLogin it was given. Session
 * signals arrive in onState and onQr, which switch the QR widgets, keep loginTag_ in step and tell
 * the host by signals which caption, channel lock and page to show. The tip, panel and memo texts
 * go from the session straight into their widgets. loginTag_ has to be set before
 * loginButtonChanged is emitted, because the caption is computed from it.
 */
#include "ui/webwx/LoginPage.h"

#include "ui/app/PromptGuard.h"

#include "common/OffThread.h"
#include "net/HttpTransport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tulvex::ui {

TWebWxLoginPage::TWebWxLoginPage(WebWxLogin& login, Prompter& prompter, QWidget* parent)
    : QWidget(parent),
      login_(login),
      prompter_(prompter)
{
    setObjectName(QStringLiteral("TWebWxLoginPage"));
    imageCode_ = new QLabel(this);
    imageCode_->setObjectName(QStringLiteral("_ImageCode"));
    imageCode_->setAlignment(Qt::AlignCenter);
    imageCode_->setFixedSize(280, 280);
    // The label is fixed at 280 by 280 and scales its picture, so a code of another size is
    // stretched to fill it.
    imageCode_->setScaledContents(true);
    imageCodeTip_ = new QLabel(this);
    imageCodeTip_->setObjectName(QStringLiteral("_ImageCodeTip"));
    imageCodeTip_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    tipQrCode_ = new QLabel(QStringLiteral("请使用微信扫一扫以登录"), this);
    tipQrCode_->setObjectName(QStringLiteral("_TipQRCode"));
    tipQrCode_->setAlignment(Qt::AlignCenter);
    panelCode_ = new QLabel(QStringLiteral("正在加载中..."), this);
    panelCode_->setObjectName(QStringLiteral("_PanelCode"));
    panelCode_->setAlignment(Qt::AlignCenter);
    panelCode_->setWordWrap(true);
    panelCode_->setFrameShape(QFrame::StyledPanel);
    panelCode_->setMinimumHeight(60);
    relogin_ = new QPushButton(QStringLiteral("切换账号"), this);
    relogin_->setObjectName(QStringLiteral("_relogin"));
    // Stays hidden until LoadingContacts reports a login; a new code or a logout hides it again.
    relogin_->hide();
    refresh_ = new QPushButton(QStringLiteral("刷新"), this);
    refresh_->setObjectName(QStringLiteral("_RefreshWX"));

    auto* tipRow = new QHBoxLayout;
    tipRow->addStretch();
    tipRow->addWidget(imageCodeTip_);
    tipRow->addWidget(tipQrCode_);
    tipRow->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(refresh_);
    buttons->addWidget(relogin_);
    buttons->addStretch();
    auto* lay = new QVBoxLayout(this);
    lay->addStretch();
    lay->addWidget(imageCode_, 0, Qt::AlignHCenter);
    lay->addLayout(tipRow);
    lay->addWidget(panelCode_);
    lay->addLayout(buttons);
    lay->addStretch();
    // Leaves just the progress caption and the buttons until onQr has a picture. The three labels
    // must exist by this point.
    setQrShown(false);

    // the diagnostics: three memos and the buttons of the login steps
    debugPanel_ = new QWidget(this);
    debugPanel_->setObjectName(QStringLiteral("_WXDebug"));
    auto* dl = new QHBoxLayout(debugPanel_);
    dl->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
        memo_[i] = new QPlainTextEdit(debugPanel_);
        memo_[i]->setObjectName(QStringLiteral("_M%1").arg(i));
        memo_[i]->setReadOnly(true);
        // Qt drops the oldest lines beyond 2000, which bounds the memory a long session's
        // diagnostics can take.
        memo_[i]->setMaximumBlockCount(2000);
        dl->addWidget(memo_[i], 1);
    }
    auto* side = new QVBoxLayout;
    auto* go = new QToolButton(debugPanel_);
    go->setObjectName(QStringLiteral("_WX_Go"));
    go->setText(QStringLiteral("Go"));
    auto* b1 = new QToolButton(debugPanel_);
    b1->setObjectName(QStringLiteral("_b1"));
    b1->setText(QStringLiteral("1"));
    testName_ = new QLineEdit(debugPanel_);
    testName_->setObjectName(QStringLiteral("_TestName"));
    testName_->setPlaceholderText(QStringLiteral("联系人"));
    auto* b2 = new QToolButton(debugPanel_);
    b2->setObjectName(QStringLiteral("RzToolButton2"));
    b2->setText(QStringLiteral("2"));
    side->addWidget(go);
    side->addWidget(b1);
    side->addWidget(testName_);
    side->addWidget(b2);
    side->addStretch();
    dl->addLayout(side);
    debugPanel_->hide();

    connect(refresh_, &QPushButton::clicked, this, [this] { login_.start(); });
    connect(b1, &QToolButton::clicked, this, [this] { login_.start(); });
    // With a session this leads to the logout question, not straight to a new code.
    connect(relogin_, &QPushButton::clicked, this, [this] { loginClick(); });
    // Puts the page back to its first look before starting, so no code or tip of an earlier
    // attempt stays visible while the new one loads.
    connect(go, &QToolButton::clicked, this, [this] {
        emit channelLocked(false);
        loginTag_ = 0;
        emit loginButtonChanged(loginCaption(), loginTag_);
        tipQrCode_->setText(QStringLiteral("请使用微信扫一扫以登录"));
        relogin_->hide();
        setQrShown(false);
        panelCode_->setText(QStringLiteral("正在加载中..."));
        login_.start();
    });
    connect(b2, &QToolButton::clicked, this, [this] { testSend(); });

    connect(&login_, &WebWxLogin::stateChanged, this, [this](WebWxLogin::State s) { onState(s); });
    connect(&login_, &WebWxLogin::qrCodeReady, this, [this](const QByteArray& jpeg) { onQr(jpeg); });
    connect(&login_, &WebWxLogin::tipChanged, tipQrCode_, &QLabel::setText);
    connect(&login_, &WebWxLogin::panelChanged, panelCode_, &QLabel::setText);
    // The memo index is clamped to the array: 7 would land in memo 2 and -1 in memo 0.
    connect(&login_, &WebWxLogin::diagnostic, this,
            [this](int memo, const QString& line) { memo_[qBound(0, memo, 2)]->appendPlainText(line); });
    // shown() is asked inside the handler, so the channel at the time of display decides, and a
    // message for a channel the operator has left is dropped.
    connect(&login_, &WebWxLogin::message, this, AfterPrompts(this, [this](const QString& text, PromptKind kind) {
                if (shown())
                    prompter_.show({kind, text, {}, false});
            }));
}

QString TWebWxLoginPage::loginCaption() const
{
    // Both conditions are needed, as the nickname comes from the session. With tag 1 and nickname
    // Li the caption is "注销-Li"; with tag 0 it is the login caption even if a session exists.
    return loginTag_ == 1 && login_.hasSession() ? QStringLiteral("注销-") + login_.session().NickName
                                                 : QStringLiteral("登录个人微信");
}

int TWebWxLoginPage::loginTag() const
{
    return loginTag_;
}

void TWebWxLoginPage::loginClick()
{
    // Without a session there is nothing to log out of, so the click starts a login and asks no
    // question.
    if (!login_.hasSession()) {
        login_.start();
        return;
    }
    if (!prompter_.ask(QStringLiteral("是否要注销已登录个人微信?")))
        return;
    // Frees the channel selector before the session is ended; onState emits the same again when
    // LoggedOut arrives.
    emit channelLocked(false);
    login_.logout();
}

void TWebWxLoginPage::setQrShown(bool shown)
{
    imageCode_->setVisible(shown);
    imageCodeTip_->setVisible(shown);
    tipQrCode_->setVisible(shown);
}

void TWebWxLoginPage::onQr(const QByteArray& jpeg)
{
    // Data that does not decode as JPEG leaves the page as it was, with the previous picture and
    // tag.
    QPixmap picture;
    if (!picture.loadFromData(jpeg, "JPEG"))
        return;
    imageCode_->setPixmap(picture);
    setQrShown(true);
    relogin_->hide();
    // A fresh code means nobody is logged in on this page, so the tag, the caption and the channel
    // lock go back to the logged-out state.
    loginTag_ = 0;
    emit loginButtonChanged(loginCaption(), loginTag_);
    emit channelLocked(false);
}

void TWebWxLoginPage::onState(WebWxLogin::State state)
{
    switch (state) {
    // Brings the login page forward, but the code itself becomes visible later, in onQr, once its
    // picture has arrived.
    case WebWxLogin::State::AwaitingQr:
        loginTag_ = 0;
        emit loginButtonChanged(loginCaption(), loginTag_);
        emit showLoginPage();
        break;
    // The code is no longer needed from here on; the progress caption stays.
    case WebWxLogin::State::Redirecting:
        setQrShown(false);
        break;
    case WebWxLogin::State::LoadingContacts:
        // the init reply: logged in, the contacts follow
        loginTag_ = 1;
        relogin_->show();
        // The tag is already 1 here, so with a session the caption offers the logout with the
        // nickname.
        emit loginButtonChanged(loginCaption(), loginTag_);
        emit channelLocked(true);
        emit showSendPage();
        break;
    // Undoes what LoadingContacts set, except that the host is not told to change its page.
    case WebWxLogin::State::LoggedOut:
        relogin_->hide();
        loginTag_ = 0;
        emit loginButtonChanged(loginCaption(), loginTag_);
        emit channelLocked(false);
        break;
    default:
        break;
    }
}

void TWebWxLoginPage::testSend()
{
    // the operator names the contact: nothing goes to a built-in one
    const QString name = testName_->text().trimmed();
    // The name is trimmed first, so one made of blanks counts as missing too.
    if (name.isEmpty()) {
        memo_[0]->appendPlainText(QStringLiteral("请先填写测试发送的联系人."));
        return;
    }
    // A null sender is taken to mean that no account is logged in.
    const std::shared_ptr<PersonalSender> sender = login_.makeSender();
    if (!sender) {
        memo_[0]->appendPlainText(QStringLiteral("请先登录个人微信号."));
        return;
    }
    // The first function runs off the GUI thread, so it touches its captured copies and no widget.
    // The captured shared_ptr keeps the sender alive until the send has ended.
    RunOffThread(
        this, [sender, name] { return sender->sendText(name, QStringLiteral("早上好")); },
        [this, name](const QString& result) {
            if (!shown()) // the operator has left the personal channel meanwhile
                return;
            // An empty result is success, giving a line such as "Li: ok". Other text is a failure
            // and passes through RedactSession before it is written to the memo.
            memo_[0]->appendPlainText(name + QStringLiteral(": ")
                                      + (result.isEmpty() ? QStringLiteral("ok") : RedactSession(result)));
        });
}

} // namespace tulvex::ui
