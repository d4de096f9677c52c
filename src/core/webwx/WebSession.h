#pragma once

#include "wecom/RequestWorker.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace tulvex {

// The personal account's web-chat session: the hosts of the service by role,
// the session values, the requests built from them and the readers of the
// replies. Plain functions and values; WebWxLogin (WebWxLogin.h) drives them.

// Hosts of the web-chat service by role ([webwx] in settings.ini), each
// "host" or "host:port"; every request is https.
struct WebWxHosts {
    QString login;    // jslogin, QR picture, login poll
    QString main;     // first region: default base URL, redirect URI of jslogin
    QString main2;    // second region
    QString mainIntl; // international service
    QString push;     // sync check of the first region and the international service
    QString push2;    // sync check of the second region

    static WebWxHosts FromSettings();
    static QString Url(const QString& host) { return QStringLiteral("https://") + host; }
};

// "host" or "host:port" of a URL, lower case; the port only when the URL names
// one. Empty for a text that is no absolute URL.
QString HostPortOf(const QString& url);

enum class WebRegion { First, Second, International, Other };
// The region whose main host is exactly the host (and port) of `url`.
WebRegion RegionOf(const WebWxHosts& hosts, const QString& url);
// The push host for a base URL: the second region's for the second region,
// the first region's for every other base.
QString PushHostFor(const WebWxHosts& hosts, const QString& baseUrl);

// One login's values. All start empty.
struct WebSession {
    QString BaseUrl;      // "https://" + main host of the account's region
    QString CookieHeader; // "Cookie:" + the pairs of the login redirect reply
    QString Uuid;
    QString Skey;
    QString Sid;
    QString Uin; // non-empty: logged in
    QString PassTicket;
    QString InitReply;
    QString SyncKeyText;
    QString NickName;
    QString UserName;
    QString SexText;
    QString Province;
    QString City;
    QString Signature;

    bool loggedIn() const { return !Uin.isEmpty(); }
    // What logout clears.
    void clearKeys();
    // The own profile text of the login button's hint.
    QString profileText() const;
};

// Real UTC time since 1970: milliseconds (13 digits) and seconds (10 digits).
QString WebNowMs();
QString WebNowS();
// "e" + three random integers of 10000..99999 (16 characters).
QString WebDeviceId();
// Three random integers of 10000..99999 and one of 10..99 (17 digits).
QString WebLocalId();

// A JSON object written member by member in the order given, compact, with
// every string escaped by the JSON rules.
class JsonObjectWriter {
public:
    JsonObjectWriter& text(const QString& key, const QString& value);
    JsonObjectWriter& number(const QString& key, const QString& digits); // digits checked; "0" when not a number
    JsonObjectWriter& object(const QString& key, const JsonObjectWriter& inner);
    QByteArray toJson() const;

private:
    QList<QPair<QString, QByteArray>> members_;
};

// The requests of the login, each a request of the background worker with its tag.
HttpWxRequest JsLoginRequest(const WebWxHosts& hosts);                                  // tag "1"
HttpWxRequest QrCodeRequest(const WebWxHosts& hosts, const QString& uuid);              // tag "qr", Base64 reply
HttpWxRequest LoginPollRequest(const WebWxHosts& hosts, const QString& uuid);           // tag "2"
HttpWxRequest RedirectRequest(const QString& url);                                      // tag "3"
HttpWxRequest InitRequest(const WebSession& s);                                         // tag "4"
HttpWxRequest ContactRequest(const WebWxHosts& hosts, const WebSession& s, qint64 seq); // tag "5"
HttpWxRequest SyncCheckRequest(const WebWxHosts& hosts, const WebSession& s);           // tag "88"
HttpWxRequest LogoutRequest(const WebSession& s);                                       // tag "99"
// The text message to one user name (tag "send").
HttpWxRequest SendTextRequest(const WebSession& s, const QString& toUserName, const QString& content);
// The remark of a contact (tag "remark"), to the session's own base URL.
HttpWxRequest RemarkRequest(const WebSession& s, const QString& userName, const QString& remark);

// Readers of the replies (texts between the markers of the result text).
QString UuidOf(const QString& reply);               // window.QRLogin.uuid = "..."
int LoginCodeOf(const QString& reply, bool* found); // window.code=NNN;
QString RedirectUriOf(const QString& reply);        // window.redirect_uri="..."
// The base URL a confirmed login's redirect URL decides: the international or
// second-region main host when the URL's host is exactly that, else `current`.
QString BaseUrlForRedirect(const WebWxHosts& hosts, const QString& redirectUrl, const QString& current);
// "https://host[:port]" of a URL.
QString SchemeAndHost(const QString& url);
// The keys of a login redirect reply into the session; false when a key is missing.
bool TakeRedirectKeys(const QString& replyText, WebSession* s);
// The init reply into the session: returns BaseResponse.Ret (-1 when not JSON).
int TakeInitReply(const QString& reply, WebSession* s);
// BaseResponse.Ret of a JSON reply; `ok` false when the reply is not a JSON object with it.
int BaseResponseRet(const QString& reply, bool* ok, QString* errMsg = nullptr);
// retcode of a sync-check reply ("window.synccheck={retcode:"0",selector:"0"}");
// empty when it cannot be read.
QString SyncRetcodeOf(const QString& reply);

// The text shown for a web-chat return code.
QString retToCaption(int ret);
// The text shown when a remark is refused: the code, the service's ErrMsg and
// the remark's own explanation (1101 as a timeout, 1203, any other code the
// disabled-account text).
QString RemarkFailureText(int ret, const QString& errMsg);

// A text with the session's secrets hidden: secret query values, cookie
// values, the keys of the redirect reply and the secret members of JSON
// bodies become "***". For debug panes, logs and the terminal.
QString RedactSession(const QString& text);

} // namespace tulvex
