#pragma once

#include "common/Prompter.h"
#include "webwx/WebWxLogin.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tulvex::ui {

// The personal account's login page: the QR code with its tips, the progress
// caption, "切换账号" and "刷新", and the diagnostics memos. It shows what the
// login (core) says and starts what the operator asks; the host window places
// it (the composer's page "登录微信"), forwards its `_login` button here and
// shows the memos with its debug pane.
class TWebWxLoginPage : public QWidget {
    Q_OBJECT
public:
    TWebWxLoginPage(WebWxLogin& login, Prompter& prompter, QWidget* parent = nullptr);

    // The memos `_M0` (test send), `_M1` (steps and addresses) and `_M2` (raw
    // results), secrets hidden, with their buttons; hidden until the host shows it.
    QWidget* debugPanel() const { return debugPanel_; }

    // The `_login` button: a new login when logged out, else the question and logout.
    void loginClick();
    // The caption and Tag of `_login` as they stand.
    QString loginCaption() const;
    int loginTag() const;

    // Whether the host window is on the personal channel now (unset: always).
    // What the session answers while it is not, the test send's result and the
    // session's messages, is dropped: it is not that channel's to show.
    std::function<bool()> personalChannelShown;

signals:
    // `_login`'s caption or Tag changed.
    void loginButtonChanged(const QString& caption, int tag);
    // The channel selector may change (logged out) or not (logged in).
    void channelLocked(bool locked);
    // The host shows its send page (the init reply arrived) or this page (a new login).
    void showSendPage();
    void showLoginPage();

private:
    void onState(WebWxLogin::State state);
    void onQr(const QByteArray& jpeg);
    void setQrShown(bool shown);
    void testSend();
    bool shown() const { return !personalChannelShown || personalChannelShown(); }

    WebWxLogin& login_;
    Prompter& prompter_;
    QLabel* imageCode_;    // `_ImageCode`
    QLabel* imageCodeTip_; // `_ImageCodeTip`
    QLabel* tipQrCode_;    // `_TipQRCode`
    QLabel* panelCode_;    // `_PanelCode`
    QPushButton* relogin_; // `_relogin`
    QPushButton* refresh_; // `_RefreshWX`
    QWidget* debugPanel_;
    QPlainTextEdit* memo_[3]; // `_M0`, `_M1`, `_M2`
    QLineEdit* testName_;     // `_TestName`: the contact of the test send
    int loginTag_ = 0;
};

} // namespace tulvex::ui
