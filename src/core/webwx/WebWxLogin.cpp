/*
 * Takes the personal account from the QR code to the loaded contacts and watches the session
 * afterwards. Each step sends a request whose reply comes back by tag to handle; the branch for
 * that tag stores what it learned in the session and sends the next request: picture, scan poll,
 * redirect, init, contact pages. A generation number ties replies and delayed steps to the login
 * that began them, and raising it drops the old ones. Progress goes out as signals. WebWxSender
 * sends messages on its own copies of the session and contacts and can report that the session has
 * ended.
 */
#include "webwx/WebWxLogin.h"

#include "net/Between.h"

#include <QPointer>

namespace tulvex {

namespace {

// The worker's result text carries a reply or an error, each between its own pair of markers; this
// helper and ErrorOf pull out one part each.
QString ResponseOf(const QString& text)
{
    return Between(text, QStringLiteral("<response>"), QStringLiteral("</response>"));
}

// Callers take an empty result as "no error".
QString ErrorOf(const QString& text)
{
    return Between(text, QStringLiteral("<error_response>"), QStringLiteral("</error_response>"));
}

} // namespace

WebWxLogin::WebWxLogin(QObject* parent) : QObject(parent)
{
    syncTimer_.setInterval(kSyncIntervalMs);
    connect(&syncTimer_, &QTimer::timeout, this, [this] {
        // Allows one sync check at a time: a tick that comes before the last reply is skipped.
        // onSync, start and doLogout reset the flag.
        if (!session_.loggedIn() || syncPending_)
            return;
        syncPending_ = true;
        request(SyncCheckRequest(hosts_, session_));
    });
}

WebWxLogin::~WebWxLogin() = default;

// The new state is stored before the signal goes out, so code run by the signal already works with
// it. Setting the current state again sends nothing.
void WebWxLogin::setState(State s)
{
    if (state_ == s)
        return;
    state_ = s;
    emit stateChanged(s);
}

// Runs `f` after a delay unless the login has changed by then. The generation is compared when the
// timer fires, so start, doLogout and endLogin cancel a waiting step just by raising it. With
// `this` as context, the timer is also dropped when the object is destroyed.
void WebWxLogin::later(int ms, const std::function<void()>& f)
{
    const int gen = generation_;
    QTimer::singleShot(ms, this, [this, gen, f] {
        if (gen == generation_)
            f();
    });
}

void WebWxLogin::request(const HttpWxRequest& r)
{
    emit diagnostic(1, QStringLiteral("[") + r.Tag + QStringLiteral("]:") + RedactSession(r.Url));
    if (!r.PostData.isEmpty())
        emit diagnostic(1, QStringLiteral("[") + r.Tag + QStringLiteral("-post]:") + RedactSession(r.PostData));
    auto* worker = new TThreadHttpWX;
    // Copies the request part into the worker, so later changes to the session, such as clearKeys,
    // don't affect a request under way.
    static_cast<HttpWxRequest&>(*worker) = r;
    // Remembered with the request, because generation_ may have moved on by the time the reply
    // comes.
    const int gen = generation_;
    const QString tag = r.Tag;
    const bool binary = r.Base64Reply;
    connect(worker, &TThreadHttpWX::resultReady, this, [this, gen, tag, binary](int, const QString& text) {
        // Reported before the generation test, so a reply that is then dropped still shows in the
        // diagnostics. For a picture just the length is given.
        emit diagnostic(2,
                        binary
                            ? QStringLiteral("<tag>%1</tag> (%2 characters of picture data)").arg(tag).arg(text.size())
                            : RedactSession(text));
        // a logout's reply is always handled; others only for the login they belong to
        if (gen == generation_ || tag == QLatin1String("99"))
            handle(tag, text);
    });
    // Started after the connection is made, so that a quick reply isn't missed.
    worker->start();
}

// Raises the generation first, so replies to the previous login are dropped, then empties the
// views and asks for a new uuid. It also runs on poll code 400 and after a logout with
// restartAfterLogout_ set.
void WebWxLogin::start()
{
    ++generation_;
    syncTimer_.stop();
    syncPending_ = false;
    hosts_ = WebWxHosts::FromSettings();
    redirects_ = 0;
    qrPicture_.clear();
    contacts_.clear();
    emit contactsChanged();
    emit tabCaptionChanged(QStringLiteral("个人微信号"));
    emit profileChanged(QString());
    emit panelChanged(QStringLiteral("正在加载中..."));
    setState(State::AwaitingQr);
    request(JsLoginRequest(hosts_));
}

void WebWxLogin::logout()
{
    emit panelChanged(QStringLiteral("注销中..."));
    doLogout(true);
}

// The generation is raised before the logout request goes out, so its reply belongs to the new
// number while the login's other replies and delayed steps are dropped. Without a session there is
// nothing to tell the service, and the logout completes at once.
void WebWxLogin::doLogout(bool)
{
    syncTimer_.stop();
    syncPending_ = false;
    ++generation_;
    if (!session_.loggedIn()) {
        session_.clearKeys();
        setState(State::LoggedOut);
        if (restartAfterLogout_)
            start();
        else
            emit loggedOut();
        return;
    }
    setState(State::LoggingOut);
    request(LogoutRequest(session_));
    // Has to follow the request, which reads Skey, Sid, Uin and the cookie. From here on
    // loggedIn() is false although the logout's reply is still to come.
    session_.clearKeys();
}

// Repeats init and contact loading with the keys already held, so no new scan is needed. A call
// during either stage is ignored, as a second run would mix its pages with the first. onContacts
// starts the sync timer again at the end.
void WebWxLogin::reload()
{
    if (!session_.loggedIn() || state_ == State::Initialising || state_ == State::LoadingContacts)
        return;
    syncTimer_.stop();
    setState(State::Initialising);
    request(InitRequest(session_));
}

// True means that a request went out; its outcome arrives later through remarkDone. Without a
// session, or when the contact already has this remark, nothing is sent. A user name that isn't in
// the tree is still sent.
bool WebWxLogin::setRemark(const QString& userName, const QString& remark)
{
    QString text = remark;
    // Replaced before the comparison, so the remark is compared in the form in which it is sent
    // and stored.
    text.replace(QLatin1Char('"'), QStringLiteral("“"));
    const TZIZevi* contact = contacts_.find(userName);
    if (!session_.loggedIn() || (contact && contact->RemarkName == text))
        return false;
    // onRemark reads both values back when the reply comes; they hold one request at a time.
    pendingRemark_ = userName;
    pendingRemarkText_ = text;
    request(RemarkRequest(session_, userName, text));
    return true;
}

// Ends a login that hasn't reached init, without a logout request. Raising the generation drops a
// reply or delayed step still under way. Failures from init on go through doLogout instead, since
// the session holds its keys by then.
void WebWxLogin::endLogin(const QString& reason)
{
    ++generation_;
    syncTimer_.stop();
    setState(State::LoggedOut);
    emit panelChanged(reason);
    emit loginEnded(reason);
}

void WebWxLogin::poll()
{
    request(LoginPollRequest(hosts_, session_.Uuid));
}

void WebWxLogin::redirect(const QString& url)
{
    setState(State::Redirecting);
    request(RedirectRequest(url));
}

void WebWxLogin::requestContacts(qint64 seq)
{
    request(ContactRequest(hosts_, session_, seq));
}

void WebWxLogin::handle(const QString& tag, const QString& text)
{
    if (tag == QLatin1String("1")) {
        emit diagnostic(1, QStringLiteral("1:init"));
        const QString error = ErrorOf(text);
        // The first region is the starting point; onPoll and onRedirect replace it when the
        // service points elsewhere.
        session_.BaseUrl = WebWxHosts::Url(hosts_.main);
        session_.Uuid = UuidOf(ResponseOf(text));
        // A reply without a uuid ends the login like an error does, since both the picture and the
        // poll are asked for by uuid.
        if (!error.isEmpty() || session_.Uuid.isEmpty()) {
            const QString why = error.isEmpty() ? QStringLiteral("登录服务没有给出二维码") : error;
            emit message(QStringLiteral("无法登录微信,请检查网络是否正常\r\n") + why, PromptKind::Error);
            endLogin(QStringLiteral("无法登录微信,请检查网络是否正常\r\n") + why);
            return;
        }
        request(QrCodeRequest(hosts_, session_.Uuid));
    } else if (tag == QLatin1String("qr")) {
        onQr(text);
    } else if (tag == QLatin1String("2")) {
        onPoll(text);
    } else if (tag == QLatin1String("3")) {
        onRedirect(text);
    } else if (tag == QLatin1String("4")) {
        onInit(text);
    } else if (tag == QLatin1String("5")) {
        onContacts(text);
    } else if (tag == QLatin1String("88")) {
        onSync(text);
    } else if (tag == QLatin1String("99")) {
        setState(State::LoggedOut);
        if (restartAfterLogout_)
            start();
        else
            emit loggedOut();
    } else if (tag == QLatin1String("remark")) {
        onRemark(text);
    }
}

void WebWxLogin::onQr(const QString& text)
{
    const QString error = ErrorOf(text);
    const QByteArray picture = QByteArray::fromBase64(ResponseOf(text).toLatin1());
    if (!error.isEmpty()) {
        emit message(QStringLiteral("无法获取登录二维码:\r\n") + error, PromptKind::Error);
        endLogin(QStringLiteral("无法获取登录二维码"));
        return;
    }
    // only a JPEG picture is shown; the poll starts either way
    if (picture.startsWith("\xFF\xD8")) {
        qrPicture_ = picture;
        emit qrCodeReady(picture);
        emit tipChanged(QStringLiteral("请使用微信扫一扫以登录"));
    }
    setState(State::WaitingScan);
    poll();
}

void WebWxLogin::onPoll(const QString& text)
{
    emit diagnostic(1, QStringLiteral("2:init"));
    emit panelChanged(QStringLiteral("登录中..."));
    const QString error = ErrorOf(text);
    if (!error.isEmpty()) {
        endLogin(QStringLiteral("登录中断，无法连接到登录服务:\r\n") + error);
        return;
    }
    bool found = false;
    const int code = LoginCodeOf(ResponseOf(text), &found);
    // An unreadable code is passed on as -1, which has no case of its own, so it ends the login in
    // the default branch with "(无)" as the status.
    switch (found ? code : -1) {
    case 200: {
        QString url = RedirectUriOf(ResponseOf(text));
        emit diagnostic(1, QStringLiteral("[2.200]:") + RedactSession(url));
        if (url.isEmpty()) {
            endLogin(QStringLiteral("登录失败：登录服务没有给出跳转地址"));
            return;
        }
        url += QStringLiteral("&fun=new&version=v2");
        // Just the host of the address counts here, so the parameters added above make no
        // difference.
        session_.BaseUrl = BaseUrlForRedirect(hosts_, url, session_.BaseUrl);
        redirects_ = 0;
        redirect(url);
        return;
    }
    case 201:
        // Scanned but not yet confirmed: polling goes on at once with the same uuid until another
        // code arrives.
        emit tipChanged(QStringLiteral("扫描成功\r\n\r\n请在手机上点确认以登录"));
        setState(State::WaitingConfirm);
        poll();
        return;
    case 400:
        start();
        return;
    case 408:
        // Asks again with the same uuid after a pause. Going through `later` lets a logout or a
        // new login stop the loop.
        later(kPollDelayMs, [this] { poll(); });
        return;
    default:
        endLogin(QStringLiteral("登录失败：登录服务回复了未知的状态 ")
                 + (found ? QString::number(code) : QStringLiteral("(无)")));
    }
}

void WebWxLogin::onRedirect(const QString& text)
{
    emit diagnostic(1, QStringLiteral("3:init\r\n") + RedactSession(text));
    const QString error = ErrorOf(text);
    if (!error.isEmpty()) {
        endLogin(QStringLiteral("登录失败:\r\n") + error);
        return;
    }
    QString next = Between(text, QStringLiteral("<redirecturl>"), QStringLiteral("</redirecturl>"));
    emit diagnostic(1, QStringLiteral("[3.1]:") + RedactSession(next));
    if (!next.isEmpty()) {
        // Counted before the comparison: with a limit of 3, three further addresses are followed
        // and the fourth ends the login. onPoll sets the count back to 0.
        if (++redirects_ > kMaxRedirects) {
            endLogin(QStringLiteral("登录失败：登录服务的跳转次数过多"));
            return;
        }
        // Unlike BaseUrlForRedirect, this takes over the host of the new address even when it
        // isn't in the settings; the init request then goes there.
        session_.BaseUrl = SchemeAndHost(next);
        // The escaped ampersands have to be undone first, otherwise the next line wouldn't find
        // "&fun=old" in an escaped address.
        next.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        next.replace(QStringLiteral("&fun=old"), QStringLiteral("&fun=new"));
        emit diagnostic(1, QStringLiteral("[3.2]:") + RedactSession(next));
        later(100, [this, next] { redirect(next); });
        return;
    }
    if (!TakeRedirectKeys(text, &session_)) {
        // TakeRedirectKeys may have stored a Uin although another key was missing, and a non-empty
        // Uin alone counts as logged in.
        session_.clearKeys();
        endLogin(QStringLiteral("登录失败：登录回复中没有会话信息"));
        return;
    }
    setState(State::Initialising);
    request(InitRequest(session_));
}

void WebWxLogin::onInit(const QString& text)
{
    emit diagnostic(1, QStringLiteral("4:init"));
    const QString error = ErrorOf(text);
    // With an error there is no reply to read, so the session stays untouched and -1 merely fills
    // the variable.
    const int ret = error.isEmpty() ? TakeInitReply(ResponseOf(text), &session_) : -1;
    if (!error.isEmpty() || ret != 0) {
        emit message(error.isEmpty() ? retToCaption(ret) : QStringLiteral("初始化失败:\r\n") + error,
                     PromptKind::Warning);
        doLogout(false);
        return;
    }
    emit panelChanged(QStringLiteral("成功登录:") + session_.NickName);
    emit tabCaptionChanged(QStringLiteral("个人微信号-") + session_.NickName);
    emit panelChanged(QStringLiteral("成功登录:") + session_.NickName
                      + QStringLiteral("\r\n\r\n正在获取联系人列表..."));
    emit tabCaptionChanged(QStringLiteral("个人微信号-Loading..."));
    contacts_.clear();
    emit contactsChanged();
    setState(State::LoadingContacts);
    // Paging starts afresh on a reload as well: no numbers seen, seq 0, and the tree is rebuilt
    // when the first page arrives.
    firstPage_ = true;
    seenSeqs_.clear();
    requestContacts(0);
}

void WebWxLogin::onContacts(const QString& text)
{
    emit tabCaptionChanged(QStringLiteral("个人微信号-Loading..."));
    const QString page = ResponseOf(text);
    if (page.contains(QLatin1String("<error_response>"))) {
        emit message(QStringLiteral("获取通讯录用户列表失败,请稍候重试"), PromptKind::Error);
        emit diagnostic(0, RedactSession(page));
        doLogout(false);
        return;
    }
    const WebContactPage p = ReadContactPage(page);
    // The return code counts only when the page could be read. A page with a failure is reported
    // below, but the members that were read are still added and the login goes on.
    if (p.failure.isEmpty() && p.ret != 0) {
        emit message(retToCaption(p.ret), PromptKind::Warning);
        doLogout(false);
        return;
    }
    if (!p.failure.isEmpty())
        emit message(p.failure, PromptKind::Error);
    // The chats come from the init reply and are added once, ahead of the first page's members;
    // later pages just add to the tree.
    if (firstPage_) {
        contacts_.clear();
        contacts_.addChats(session_.InitReply);
    }
    contacts_.addMembers(p.members, &session_);
    // Follows addMembers, which may have filled the place and signature from the own entry.
    emit profileChanged(session_.profileText());
    emit contactsChanged();
    // paging ends when the page names no new sequence number
    if (p.failure.isEmpty() && p.memberCount != 0 && p.hasSeq && p.seq != 0 && !seenSeqs_.contains(p.seq)) {
        // Remembering each number keeps a repeated one from looping for ever. If the first page
        // names 700 and the second names 700 again or 0, loading ends after two requests.
        seenSeqs_.insert(p.seq);
        firstPage_ = false;
        requestContacts(p.seq);
        return;
    }
    emit tabCaptionChanged(QStringLiteral("个人微信号-") + session_.NickName);
    emit panelChanged(QStringLiteral("成功登录:") + session_.NickName);
    // Reached once per load, after the last page, so loggedIn is also sent at the end of a reload.
    setState(State::LoggedIn);
    syncTimer_.start();
    emit loggedIn(session_.NickName);
}

void WebWxLogin::onSync(const QString& text)
{
    // Reset before the reply is looked at, so that an unreadable one doesn't block the next check.
    syncPending_ = false;
    const QString reply = Between(text, QStringLiteral("<response>window.synccheck="), QStringLiteral("</response>"));
    const QString retcode = SyncRetcodeOf(reply);
    if (retcode.isEmpty()) {
        emit diagnostic(2, QStringLiteral("<tag>88</tag><errmsg>retcode not found </errmsg>") + RedactSession(reply));
        // The session and the timer are left alone, so the next tick simply tries again.
        return;
    }
    if (retcode != QLatin1String("0")) {
        // Any code but "0" ends the checking, not the session: the keys stay, so loggedIn()
        // remains true.
        syncTimer_.stop();
        setState(State::LoggedInNoSync);
    }
}

// Reports through remarkDone, where an empty text means success. The local tree is changed only
// after the service has answered with 0, so a refused remark leaves the caption as it was.
void WebWxLogin::onRemark(const QString& text)
{
    const QString error = ErrorOf(text);
    if (!error.isEmpty()) {
        emit remarkDone(pendingRemark_, QStringLiteral("执行失败，错误:") + error);
        return;
    }
    QString failure;
    bool ok = false;
    QString errMsg;
    const int ret = BaseResponseRet(ResponseOf(text), &ok, &errMsg);
    if (!ok)
        failure = QStringLiteral("执行失败，回复无法识别.");
    else if (ret != 0)
        failure = RemarkFailureText(ret, errMsg);
    else if (contacts_.setRemark(pendingRemark_, pendingRemarkText_))
        emit contactsChanged();
    emit remarkDone(pendingRemark_, failure);
}

// Gives an empty pointer without a session. The sender gets copies of the session and contacts, so
// a later reload or changed remark doesn't reach a sender already made.
std::shared_ptr<PersonalSender> WebWxLogin::makeSender(bool logOutWhenEnded)
{
    if (!session_.loggedIn())
        return {};
    if (!logOutWhenEnded)
        return std::make_shared<WebWxSender>(session_, contacts_, nullptr);
    // A guarded pointer, because the sender is shared and may outlive this object.
    QPointer<WebWxLogin> self(this);
    const int gen = generation_;
    // Queued, so doLogout runs later from this object's event loop and not in the middle of
    // sendText.
    return std::make_shared<WebWxSender>(session_, contacts_, [self, gen](int) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, gen] {
                // Checked again when the call runs: by then the object may be gone, or another
                // sender's report may have logged out already and raised the generation.
                if (self && self->generation_ == gen && self->session_.loggedIn())
                    self->doLogout(false);
            },
            Qt::QueuedConnection);
    });
}

// ---------------------------------------------------------------- sender

WebWxSender::WebWxSender(WebSession session, WebContactTree contacts, std::function<void(int)> onSessionEnded)
    : session_(std::move(session)),
      contacts_(std::move(contacts)),
      onEnded_(std::move(onSessionEnded))
{}

// Returns an empty text on success and otherwise the reason to show. The request is run to its end
// within the call.
QString WebWxSender::sendText(const QString& name, const QString& text)
{
    if (ended_ || !session_.loggedIn())
        return QStringLiteral("个人微信已注销，未发送.");
    QString refusal;
    const QString to = contacts_.resolve(name, &refusal);
    if (to.isEmpty())
        return refusal;
    const QString result = TThreadHttpWX::Run(SendTextRequest(session_, to, text), {});
    const QString reply = ResponseOf(result);
    if (const QString error = ErrorOf(reply); !error.isEmpty())
        return error;
    bool ok = false;
    const int ret = BaseResponseRet(reply, &ok);
    // An error or an unreadable reply doesn't count as the end of the session, so the next message
    // is tried again.
    if (!ok)
        return QStringLiteral("发送失败，回复无法识别: ") + RedactSession(reply.left(200));
    if (ret == 0)
        return {};
    // Any return code but 0 closes this sender for good: later calls are refused above without a
    // request. The callback is empty when makeSender was told not to log out.
    ended_ = true;
    if (onEnded_)
        onEnded_(ret);
    return retToCaption(ret);
}

} // namespace tulvex
