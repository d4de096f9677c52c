#pragma once

#include "common/Prompter.h"
#include "send/SendEngine.h"
#include "webwx/WebContacts.h"
#include "webwx/WebSession.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace tulvex {

// The personal account's login and session as a state machine without any
// window: QR code, scan, confirmation, redirect, init, the contact list over
// all its pages, the sync check every 10 s, and logout. Every request goes
// through the background request worker (TThreadHttpWX); results come back on
// the thread that owns this object, which must run an event loop. The login
// page and `tulvex send` both drive it and show what its signals say.
class WebWxLogin : public QObject {
    Q_OBJECT
public:
    enum class State {
        LoggedOut,
        AwaitingQr,     // jslogin and the QR picture under way
        WaitingScan,    // QR code shown, polling
        WaitingConfirm, // scanned, waiting for the phone's confirmation
        Redirecting,
        Initialising,
        LoadingContacts,
        LoggedIn,
        LoggedInNoSync, // the sync check stopped (the service said the session ended)
        LoggingOut,
    };
    Q_ENUM(State)

    static constexpr int kPollDelayMs = 1000; // between two "no change yet" polls
    static constexpr int kMaxRedirects = 3;   // <redirecturl> hops of one login
    static constexpr int kSyncIntervalMs = 10000;

    explicit WebWxLogin(QObject* parent = nullptr);
    ~WebWxLogin() override;

    State state() const { return state_; }
    bool hasSession() const { return session_.loggedIn(); }
    const WebSession& session() const { return session_; }
    const WebContactTree& contacts() const { return contacts_; }
    const WebWxHosts& hosts() const { return hosts_; }
    QByteArray qrPicture() const { return qrPicture_; }

    // A new login: a new QR code (hosts are read from settings again).
    void start();
    // The operator's logout ("注销中..."), also after a failure.
    void logout();
    // Init and the contact list again (the member list's refresh); only when logged in.
    void reload();
    // After a logout, whether a new login starts at once (the window: yes;
    // the command: no). Default true.
    void setRestartAfterLogout(bool restart) { restartAfterLogout_ = restart; }
    void setSyncIntervalMs(int ms) { syncTimer_.setInterval(ms); }
    // Asks for a contact's remark (double quotes become "“"); remarkDone tells
    // the end. False, and nothing asked, when the remark is the contact's
    // current one or there is no session.
    bool setRemark(const QString& userName, const QString& remark);

    // A sender for a send run on this session as it is now. A send whose reply
    // ends the session logs this session out (queued to this object's thread)
    // unless the caller logs out itself after the run (`logOutWhenEnded` false).
    std::shared_ptr<PersonalSender> makeSender(bool logOutWhenEnded = true);

signals:
    void stateChanged(tulvex::WebWxLogin::State state);
    void qrCodeReady(const QByteArray& jpeg);
    void tipChanged(const QString& text);                       // the line under the QR code
    void panelChanged(const QString& text);                     // the progress caption
    void tabCaptionChanged(const QString& text);                // the member tab's caption
    void contactsChanged();                                     // the contact tree was cleared or grew
    void profileChanged(const QString& hint);                   // the own profile text (empty: none)
    void message(const QString& text, tulvex::PromptKind kind); // a box to show
    void diagnostic(int memo, const QString& line);             // debug memos 0..2, secrets hidden
    void loggedIn(const QString& nickName);                     // the contact list is complete
    void loginEnded(const QString& reason);                     // the login cannot go on (shown to the operator)
    void loggedOut();                                           // the logout's reply came (no new login follows)
    void remarkDone(const QString& userName, const QString& failure);

private:
    void setState(State s);
    void request(const HttpWxRequest& r);
    void handle(const QString& tag, const QString& text);
    void poll();
    void redirect(const QString& url);
    void requestContacts(qint64 seq);
    void endLogin(const QString& reason);
    void doLogout(bool operatorAsked);
    void onQr(const QString& text);
    void onPoll(const QString& text);
    void onRedirect(const QString& text);
    void onInit(const QString& text);
    void onContacts(const QString& text);
    void onSync(const QString& text);
    void onRemark(const QString& text);
    void later(int ms, const std::function<void()>& f);

    WebWxHosts hosts_;
    WebSession session_;
    WebContactTree contacts_;
    QByteArray qrPicture_;
    State state_ = State::LoggedOut;
    int generation_ = 0; // results of an older login are dropped
    int redirects_ = 0;
    bool firstPage_ = true;
    QSet<qint64> seenSeqs_;
    bool restartAfterLogout_ = true;
    QTimer syncTimer_;
    bool syncPending_ = false;    // one sync check at a time: a slow one is not piled on
    QString pendingRemark_; // user name and remark of the remark under way
    QString pendingRemarkText_;
};

// The personal channel's sender: text to a contact chosen by caption, on the
// session and contact tree it was made with. Usable on any thread.
class WebWxSender : public PersonalSender {
public:
    WebWxSender(WebSession session, WebContactTree contacts, std::function<void(int ret)> onSessionEnded);

    QString nickName() override { return session_.NickName; }
    // Empty on success; otherwise the failure text.
    QString sendText(const QString& name, const QString& text) override;
    bool sessionEnded() const override { return ended_; }

    // SendMessageContent: the same, by name.
    QString SendMessageContent(const QString& name, const QString& content) { return sendText(name, content); }

private:
    const WebSession session_;
    const WebContactTree contacts_;
    std::function<void(int)> onEnded_;
    std::atomic_bool ended_{false};
};

} // namespace tulvex
