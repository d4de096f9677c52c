/*
 * Builds the requests of a web chat login and of the messages sent under it, and reads the replies
 * back into a session. Host names come from the settings, and the host of the session's base URL
 * decides which region's form of a request is used. Values flow one way: the redirect reply
 * supplies the keys, the init reply supplies the own user name and the sync key, and the later
 * builders copy them into queries, bodies and cookies. Those two replies therefore have to be
 * taken in that order before the builders that depend on them are called.
 */
#include "webwx/WebSession.h"

#include "common/AppContext.h"
#include "net/Between.h"
#include "net/HttpTransport.h"
#include "send/WxSenders.h"
#include "store/Text.h"
#include "wecom/Json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

namespace tulvex {

namespace {

QString HostValue(const QString& setting)
{
    QString v = setting.trimmed();
    // a value written with its scheme is taken by its host part
    if (const qsizetype at = v.indexOf(QStringLiteral("://")); at >= 0)
        v = v.mid(at + 3);
    while (v.endsWith(QLatin1Char('/')))
        v.chop(1);
    return v.toLower();
}

// Percent-encodes a value for a query or path, so that an & or = inside a key can't split the
// query. The encoded bytes are plain ASCII, which makes fromLatin1 lossless.
QString Enc(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

const QString kBin = QStringLiteral("/cgi-bin/mmwebwx-bin");

// Leaves Referer, Host and the cookie fields as they are by default; a builder that needs one of
// them sets it afterwards.
HttpWxRequest Get(const QString& tag, const QString& url)
{
    HttpWxRequest r;
    r.Tag = tag;
    r.Method = QStringLiteral("GET");
    r.Url = url;
    return r;
}

// The body is turned back from UTF-8 into text, so it has to be valid UTF-8. Host is worked out
// from the request's own URL and keeps a port that the URL names.
HttpWxRequest Post(const QString& tag, const WebSession& s, const QString& url, const QByteArray& body)
{
    HttpWxRequest r;
    r.Tag = tag;
    r.Method = QStringLiteral("POST");
    r.Url = url;
    r.PostData = QString::fromUtf8(body);
    r.Referer = s.BaseUrl;
    r.Host = HostPortOf(url);
    return r;
}

// CookieHeader already begins with "Cookie:", put there by TakeRedirectKeys, so it is handed over
// as a whole header line.
void WithCookie(HttpWxRequest& r, const WebSession& s)
{
    r.CookieMode = QStringLiteral("SET");
    r.Cookie = s.CookieHeader;
}

// A POST on the session's own base URL with the session's cookie.
HttpWxRequest SessionPost(const QString& tag, const WebSession& s, const QString& pathAndQuery, const QByteArray& body)
{
    // BaseUrl must have no trailing slash, since kBin starts with one, and pathAndQuery must bring
    // its own leading slash.
    HttpWxRequest r = Post(tag, s, s.BaseUrl + kBin + pathAndQuery, body);
    WithCookie(r, s);
    return r;
}

// The identity block of the JSON bodies. The init request passes false and writes Uin as a quoted
// string; the contact, send and remark requests pass true and write a bare number, where a Uin
// that isn't a whole number of at most 18 digits turns into 0. Each call draws a new DeviceID.
JsonObjectWriter BaseRequest(const WebSession& s, bool uinAsNumber)
{
    JsonObjectWriter w;
    if (uinAsNumber)
        w.number(QStringLiteral("Uin"), s.Uin);
    else
        w.text(QStringLiteral("Uin"), s.Uin);
    w.text(QStringLiteral("Sid"), s.Sid)
        .text(QStringLiteral("Skey"), s.Skey)
        .text(QStringLiteral("DeviceID"), WebDeviceId());
    return w;
}

} // namespace

// Every value passes through HostValue, a default as well as a setting, so that RegionOf can
// compare by equality.
WebWxHosts WebWxHosts::FromSettings()
{
    const Settings& st = App().settings;
    WebWxHosts h;
    h.login = HostValue(st.text(QStringLiteral("webwx/login_host"), QStringLiteral("login.wx.qq.com")));
    h.main = HostValue(st.text(QStringLiteral("webwx/main_host"), QStringLiteral("wx.qq.com")));
    h.main2 = HostValue(st.text(QStringLiteral("webwx/main_host_2"), QStringLiteral("wx2.qq.com")));
    h.mainIntl = HostValue(st.text(QStringLiteral("webwx/main_host_intl"), QStringLiteral("web.wechat.com")));
    h.push = HostValue(st.text(QStringLiteral("webwx/push_host"), QStringLiteral("webpush.wx.qq.com")));
    h.push2 = HostValue(st.text(QStringLiteral("webwx/push_host_2"), QStringLiteral("webpush.wx2.qq.com")));
    return h;
}

QString HostPortOf(const QString& url)
{
    const QUrl u(url.trimmed());
    // A text without a host, such as a bare path, gives an empty result, which RegionOf turns into
    // Other.
    if (!u.isValid() || u.host().isEmpty())
        return {};
    QString hp = u.host().toLower();
    // QUrl reports port -1 when the URL names none. An explicit port is kept even when it is the
    // standard one, so "host:443" doesn't equal a configured "host".
    if (u.port() >= 0)
        hp += QLatin1Char(':') + QString::number(u.port());
    return hp;
}

// Tests the hosts in the order main, main2, mainIntl, so when two settings hold the same host the
// earlier role wins.
WebRegion RegionOf(const WebWxHosts& hosts, const QString& url)
{
    const QString hp = HostPortOf(url);
    // Without this test, a text that is no URL would match a host setting that is itself empty.
    if (hp.isEmpty())
        return WebRegion::Other;
    if (hp == hosts.main)
        return WebRegion::First;
    if (hp == hosts.main2)
        return WebRegion::Second;
    if (hp == hosts.mainIntl)
        return WebRegion::International;
    return WebRegion::Other;
}

QString PushHostFor(const WebWxHosts& hosts, const QString& baseUrl)
{
    return RegionOf(hosts, baseUrl) == WebRegion::Second ? hosts.push2 : hosts.push;
}

// Emptying Uin is what makes loggedIn() false. BaseUrl, InitReply, SyncKeyText and the sex, place
// and signature of the profile keep their values. A request that needs the keys has to be built
// before this call, as doLogout does with the logout request.
void WebSession::clearKeys()
{
    Uuid.clear();
    Uin.clear();
    UserName.clear();
    CookieHeader.clear();
    PassTicket.clear();
    Skey.clear();
    Sid.clear();
    NickName.clear();
}

// NickName and SexText come from the init reply, while Province, City and Signature are filled by
// addMembers from the own entry of a contact page. The text is therefore complete only once that
// page has been added.
QString WebSession::profileText() const
{
    return QStringLiteral("昵称：") + NickName + QStringLiteral("\r\n性别：") + SexText + QStringLiteral("\r\n地区：")
        + Province + QLatin1Char(' ') + City + QStringLiteral("\r\n个性签名：") + Signature;
}

QString WebNowMs()
{
    return QString::number(QDateTime::currentMSecsSinceEpoch());
}

QString WebNowS()
{
    return QString::number(QDateTime::currentSecsSinceEpoch());
}

// The lower bound 10000 gives each part exactly five digits, so the length is fixed. The id isn't
// stored in the session: each request that carries one gets a new value.
QString WebDeviceId()
{
    QString id = QStringLiteral("e");
    for (int i = 0; i < 3; ++i)
        id += QString::number(RandomInt(10000, 99999));
    return id;
}

QString WebLocalId()
{
    QString id;
    for (int i = 0; i < 3; ++i)
        id += QString::number(RandomInt(10000, 99999));
    return id + QString::number(RandomInt(10, 99));
}

// ---------------------------------------------------------------- JSON writer

JsonObjectWriter& JsonObjectWriter::text(const QString& key, const QString& value)
{
    // toJson writes the stored values out unchanged, so what is put into members_ must already be
    // valid JSON; here that means escaped and quoted.
    members_.append({key, '"' + JsonEscape(value).toUtf8() + '"'});
    return *this;
}

JsonObjectWriter& JsonObjectWriter::number(const QString& key, const QString& digits)
{
    // The limit of 18 digits keeps the number within the signed 64-bit range. "42" is written as
    // 42, while "4x2", an empty text or 19 digits are written as 0, so the body still parses.
    static const QRegularExpression whole(QStringLiteral("^-?[0-9]{1,18}$"));
    const QString d = digits.trimmed();
    members_.append({key, whole.match(d).hasMatch() ? d.toLatin1() : QByteArray("0")});
    return *this;
}

JsonObjectWriter& JsonObjectWriter::object(const QString& key, const JsonObjectWriter& inner)
{
    // The inner object is serialised at this moment; members added to it later don't show up here.
    // There is no check for an existing key, so a key given twice is written twice.
    members_.append({key, inner.toJson()});
    return *this;
}

QByteArray JsonObjectWriter::toJson() const
{
    QByteArray out = "{";
    for (qsizetype i = 0; i < members_.size(); ++i) {
        // The comma goes before each member but the first, so a writer without members yields {}.
        if (i > 0)
            out += ',';
        out += '"' + JsonEscape(members_[i].first).toUtf8() + "\":" + members_[i].second;
    }
    return out + '}';
}

// ---------------------------------------------------------------- requests

HttpWxRequest JsLoginRequest(const WebWxHosts& hosts)
{
    // The redirect address is a whole URL inside a query value, hence the encoding. It names the
    // first region's host because the account's region isn't known until the login is confirmed
    // and BaseUrlForRedirect has looked at the answer.
    HttpWxRequest r =
        Get(QStringLiteral("1"),
            WebWxHosts::Url(hosts.login) + QStringLiteral("/jslogin?appid=nl370g99k9y23linci&redirect_uri=")
                + Enc(WebWxHosts::Url(hosts.main) + kBin + QStringLiteral("/webwxnewloginpage"))
                + QStringLiteral("&fun=new&lang=zh_CN&_=") + WebNowMs());
    r.CookieMode = QStringLiteral("GET");
    return r;
}

HttpWxRequest QrCodeRequest(const WebWxHosts& hosts, const QString& uuid)
{
    HttpWxRequest r = Get(QStringLiteral("qr"), WebWxHosts::Url(hosts.login) + QStringLiteral("/qrcode/") + Enc(uuid));
    // The result is delivered as text; Base64 carries the picture bytes through it, and onQr
    // decodes them again.
    r.Base64Reply = true;
    return r;
}

HttpWxRequest LoginPollRequest(const WebWxHosts& hosts, const QString& uuid)
{
    HttpWxRequest r = Get(QStringLiteral("2"),
                          WebWxHosts::Url(hosts.login) + kBin + QStringLiteral("/login?uuid=") + Enc(uuid)
                              + QStringLiteral("&tip=1") + WebNowMs());
    r.CookieMode = QStringLiteral("GET");
    return r;
}

HttpWxRequest RedirectRequest(const QString& url)
{
    // The address is used exactly as passed in; onPoll and onRedirect adjust its parameters
    // beforehand.
    HttpWxRequest r = Get(QStringLiteral("3"), url);
    r.CookieMode = QStringLiteral("GET");
    return r;
}

HttpWxRequest InitRequest(const WebSession& s)
{
    // The body holds nothing but the identity block, with Uin quoted. The session's cookie text
    // isn't attached here, unlike in the requests built with WithCookie.
    const QByteArray body = JsonObjectWriter().object(QStringLiteral("BaseRequest"), BaseRequest(s, false)).toJson();
    HttpWxRequest r = Post(QStringLiteral("4"), s,
                           s.BaseUrl + kBin + QStringLiteral("/webwxinit?r=") + WebNowS()
                               + QStringLiteral("&pass_ticket=") + Enc(s.PassTicket),
                           body);
    r.CookieMode = QStringLiteral("GET");
    return r;
}

// Asks for one page of contacts: seq 0 for the first page, then the number the previous page
// named. The second region gets a POST with the keys in its JSON body; the other regions get a GET
// with the pass ticket and Skey in the query.
HttpWxRequest ContactRequest(const WebWxHosts& hosts, const WebSession& s, qint64 seq)
{
    HttpWxRequest r;
    if (RegionOf(hosts, s.BaseUrl) == WebRegion::Second) {
        r = Post(QStringLiteral("5"), s,
                 s.BaseUrl + kBin + QStringLiteral("/webwxgetcontact?r=") + WebNowMs() + QStringLiteral("&seq=")
                     + QString::number(seq),
                 JsonObjectWriter().object(QStringLiteral("BaseRequest"), BaseRequest(s, true)).toJson());
    } else {
        r = Get(QStringLiteral("5"),
                s.BaseUrl + kBin + QStringLiteral("/webwxgetcontact?r=") + WebNowMs() + QStringLiteral("&seq=")
                    + QString::number(seq) + QStringLiteral("&pass_ticket=") + Enc(s.PassTicket)
                    + QStringLiteral("&skey=") + Enc(s.Skey));
        // Get sets no Referer, whereas Post does, so this branch adds it to give both forms the
        // same one.
        r.Referer = s.BaseUrl;
    }
    WithCookie(r, s);
    return r;
}

// Goes to the push host and not to BaseUrl, with the keys in the query. SyncKeyText may contain |,
// which Enc turns into %7C; it is the text TakeInitReply stored, so a new init reply is what
// changes it.
HttpWxRequest SyncCheckRequest(const WebWxHosts& hosts, const WebSession& s)
{
    HttpWxRequest r = Get(QStringLiteral("88"),
                          WebWxHosts::Url(PushHostFor(hosts, s.BaseUrl)) + kBin + QStringLiteral("/synccheck?r=")
                              + WebNowS() + QStringLiteral("&skey=") + Enc(s.Skey) + QStringLiteral("&sid=")
                              + Enc(s.Sid) + QStringLiteral("&uin=") + Enc(s.Uin) + QStringLiteral("&deviceid=")
                              + WebDeviceId() + QStringLiteral("&synckey=") + Enc(s.SyncKeyText)
                              + QStringLiteral("&lang=zh_CN&pass_ticket=") + Enc(s.PassTicket));
    WithCookie(r, s);
    return r;
}

// The body is form data, not JSON. Skey, Sid, Uin and the cookie are all read here, so the session
// must still hold its keys.
HttpWxRequest LogoutRequest(const WebSession& s)
{
    return SessionPost(QStringLiteral("99"), s, QStringLiteral("/webwxlogout?redirect=1&type=0&skey=") + Enc(s.Skey),
                       (QStringLiteral("sid=") + Enc(s.Sid) + QStringLiteral("&uin=") + Enc(s.Uin)).toUtf8());
}

HttpWxRequest SendTextRequest(const WebSession& s, const QString& toUserName, const QString& content)
{
    // A straight quote becomes “ for opening and closing alike, so a quoted word is sent with the
    // same mark on both sides. Other special characters are left to JsonEscape.
    QString text = content;
    text.replace(QLatin1Char('"'), QStringLiteral("“"));
    // Drawn once and used twice, since each call to WebLocalId gives a new number and LocalID and
    // ClientMsgId carry the same one.
    const QString localId = WebLocalId();
    const QByteArray body = JsonObjectWriter()
                                .object(QStringLiteral("BaseRequest"), BaseRequest(s, true))
                                .object(QStringLiteral("Msg"),
                                        JsonObjectWriter()
                                            .number(QStringLiteral("Type"), QStringLiteral("1"))
                                            .text(QStringLiteral("Content"), text)
                                            .text(QStringLiteral("FromUserName"), s.UserName)
                                            .text(QStringLiteral("ToUserName"), toUserName)
                                            .text(QStringLiteral("LocalID"), localId)
                                            .text(QStringLiteral("ClientMsgId"), localId))
                                .toJson();
    return SessionPost(QStringLiteral("send"), s,
                       QStringLiteral("/webwxsendmsg?lang=zh_CN&pass_ticket=") + Enc(s.PassTicket), body);
}

HttpWxRequest RemarkRequest(const WebSession& s, const QString& userName, const QString& remark)
{
    // WebWxLogin::setRemark has already made this replacement for its own comparison. Doing it
    // again changes nothing, and a direct caller gets its text sent in the same form.
    QString text = remark;
    text.replace(QLatin1Char('"'), QStringLiteral("“"));
    const QByteArray body = JsonObjectWriter()
                                .text(QStringLiteral("UserName"), userName)
                                .number(QStringLiteral("CmdId"), QStringLiteral("2"))
                                .text(QStringLiteral("RemarkName"), text)
                                .object(QStringLiteral("BaseRequest"), BaseRequest(s, true))
                                .toJson();
    return SessionPost(QStringLiteral("remark"), s,
                       QStringLiteral("/webwxoplog?lang=zh_CN&pass_ticket=") + Enc(s.PassTicket), body);
}

// ---------------------------------------------------------------- replies

QString UuidOf(const QString& reply)
{
    return Between(reply, QStringLiteral("uuid = \""), QStringLiteral("\""));
}

int LoginCodeOf(const QString& reply, bool* found)
{
    // For "window.code=408;" the text between the markers is 408. A failed conversion returns 0
    // with `found` false, so a caller has to look at `found` to tell it from a real 0.
    const QString t = Between(reply, QStringLiteral("window.code="), QStringLiteral(";")).trimmed();
    bool ok = false;
    const int code = t.toInt(&ok);
    if (found)
        *found = ok;
    return ok ? code : 0;
}

QString RedirectUriOf(const QString& reply)
{
    return Between(reply, QStringLiteral("window.redirect_uri=\""), QStringLiteral("\""));
}

QString SchemeAndHost(const QString& url)
{
    const QString rest = Between(url, QStringLiteral("https://"), QStringLiteral("/"));
    if (!rest.isEmpty())
        return QStringLiteral("https://") + rest;
    const qsizetype at = url.indexOf(QStringLiteral("https://"));
    return at < 0 ? QString() : url.mid(at);
}

// First and Other both fall to the default branch: the first region's base is set when the login
// begins, and an unknown host doesn't replace it.
QString BaseUrlForRedirect(const WebWxHosts& hosts, const QString& redirectUrl, const QString& current)
{
    switch (RegionOf(hosts, redirectUrl)) {
    case WebRegion::Second:
        return WebWxHosts::Url(hosts.main2);
    case WebRegion::International:
        return WebWxHosts::Url(hosts.mainIntl);
    default:
        return current;
    }
}

// Overwrites the fields before judging them, so after a false result the session may hold some
// keys and lack others; onRedirect calls clearKeys in that case. An absent pass ticket or cookie
// doesn't count as a failure.
bool TakeRedirectKeys(const QString& text, WebSession* s)
{
    s->Sid = Between(text, QStringLiteral("<wxsid>"), QStringLiteral("</wxsid>"));
    s->Uin = Between(text, QStringLiteral("<wxuin>"), QStringLiteral("</wxuin>"));
    s->PassTicket = Between(text, QStringLiteral("<pass_ticket>"), QStringLiteral("</pass_ticket>"));
    s->Skey = Between(text, QStringLiteral("<skey>"), QStringLiteral("</skey>"));
    // The prefix is added even when the reply names no cookie, so a non-empty CookieHeader is no
    // proof that one was received.
    s->CookieHeader =
        QStringLiteral("Cookie:") + Between(text, QStringLiteral("<cookie>"), QStringLiteral("</cookie>"));
    return !s->Sid.isEmpty() && !s->Uin.isEmpty() && !s->Skey.isEmpty();
}

// Accepts a reply in two stages: it must be an object holding a BaseResponse object, and the Ret
// in there must read as an integer. If either fails, the result is -1 with `ok` false. A reply
// could also carry -1 itself, so `ok` decides and not the value. `errMsg` is left untouched when
// the first stage fails.
int BaseResponseRet(const QString& reply, bool* ok, QString* errMsg)
{
    QJsonObject o;
    const bool parsed = ParseJsonObject(reply, &o) && o.value(QStringLiteral("BaseResponse")).isObject();
    if (ok)
        *ok = parsed;
    if (!parsed)
        return -1;
    const QJsonObject base = o.value(QStringLiteral("BaseResponse")).toObject();
    if (errMsg)
        *errMsg = JsonText(base, QStringLiteral("ErrMsg"));
    bool isNumber = false;
    const int ret = JsonText(base, QStringLiteral("Ret")).toInt(&isNumber);
    if (ok)
        *ok = isNumber;
    return isNumber ? ret : -1;
}

int TakeInitReply(const QString& reply, WebSession* s)
{
    // Kept before any check, because the chats are read from this text later, when the first
    // contact page arrives.
    s->InitReply = reply;
    bool ok = false;
    const int ret = BaseResponseRet(reply, &ok);
    // A refusal or an unreadable reply leaves the sync key and the names as they were; 0 is
    // returned only after the fields below have been set.
    if (!ok || ret != 0)
        return ok ? ret : -1;
    QJsonObject o;
    ParseJsonObject(reply, &o);
    QStringList keys;
    // Joins the pairs in the order received: Key 1 with Val 100 and Key 2 with Val 200 give
    // "1_100|2_200". A missing list gives an empty text.
    for (const QJsonValue& v : o.value(QStringLiteral("SyncKey")).toObject().value(QStringLiteral("List")).toArray()) {
        const QJsonObject item = v.toObject();
        keys << JsonText(item, QStringLiteral("Key")) + QLatin1Char('_') + JsonText(item, QStringLiteral("Val"));
    }
    s->SyncKeyText = keys.join(QLatin1Char('|'));
    const QJsonObject user = o.value(QStringLiteral("User")).toObject();
    s->NickName = JsonText(user, QStringLiteral("NickName"));
    s->UserName = JsonText(user, QStringLiteral("UserName"));
    // Only "2" reads as 女; any other value, a missing one included, reads as 男.
    s->SexText =
        JsonText(user, QStringLiteral("Sex")) == QLatin1String("2") ? QStringLiteral("女") : QStringLiteral("男");
    return 0;
}

// The reply is a script object with unquoted keys and not JSON, so a pattern reads it; the quotes
// round the number are optional. Returning text keeps a "0" apart from a reply that couldn't be
// read.
QString SyncRetcodeOf(const QString& reply)
{
    static const QRegularExpression re(QStringLiteral("retcode\\s*:\\s*\"?\\s*(-?\\d+)"));
    const QRegularExpressionMatch m = re.match(reply);
    return m.hasMatch() ? m.captured(1) : QString();
}

namespace {

// What follows "ret: N" in the texts of a return code; an unknown code gets
// the disabled-account text.
QString RetText(int ret)
{
    switch (ret) {
    case 1101:
        return QStringLiteral(" 与服务器会话失效，请重新登录微信.");
    case 1102:
        return QStringLiteral(" 与服务器会话超时，请重新登录微信.");
    case 1203:
        return QStringLiteral(
            "为了你的帐号安全，新注册的微信号不能登录网页微信。你可以使用Windows微信或Mac微信在电脑端登录。");
    default:
        return QStringLiteral(" 您的帐号已被微信禁用网页微信，无法正常登录.") + QStringLiteral("\r\n")
            + QStringLiteral("查找原因,可尝试使用浏览器访问网页微信官网: ")
            + WebWxHosts::Url(WebWxHosts::FromSettings().main) + QStringLiteral("\r\n")
            + QStringLiteral("如有需要继续使用Tulvex，建议使用企业微信模式登录");
    }
}

} // namespace

QString retToCaption(int ret)
{
    return QStringLiteral("ret: ") + QString::number(ret) + RetText(ret);
}

QString RemarkFailureText(int ret, const QString& errMsg)
{
    // the remark's own table: 1101 reads as a timeout, 1102 has no text of its own
    const int text = ret == 1101 ? 1102 : ret == 1203 ? 1203 : -1;
    // The code printed is the one received; just the explanation is remapped. 1101 is shown as
    // 1101 with the timeout sentence, while 1102 is looked up as -1 and so gets the default text
    // of RetText.
    return QStringLiteral("ret: ") + QString::number(ret) + QStringLiteral(" ErrMsg: ") + errMsg
        + QStringLiteral("\r\n\r\n") + RetText(text);
}

// Works in passes, each on the result of the one before: RedactUrl, the elements of the redirect
// reply, JSON members, cookie texts. The patterns go by name, so a new secret field has to be
// added to them.
QString RedactSession(const QString& text)
{
    QString out = RedactUrl(text);
    // the keys of the login redirect reply
    static const QRegularExpression xmlKeys(QStringLiteral("<(skey|wxsid|wxuin|pass_ticket)>[^<]*</\\1>"));
    out.replace(xmlKeys, QStringLiteral("<\\1>***</\\1>"));
    // secret members of JSON bodies, quoted or bare
    static const QRegularExpression jsonKeys(
        QStringLiteral("(\"(?:Sid|Skey|Uin|PassTicket|pass_ticket)\"\\s*:\\s*)(\"[^\"]*\"|[0-9]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // Group 1 holds the name, the colon and the spaces, and is put back. A bare number gets quotes
    // along with its mask, so "Uin":123 becomes "Uin":"***" and the body keeps its JSON form.
    out.replace(jsonKeys, QStringLiteral("\\1\"***\""));
    // every value of a cookie text: "Cookie:" lines and cookie parts
    static const QRegularExpression cookieText(QStringLiteral("(Cookie:|<cookie>)([^\\r\\n<]*)"),
                                               QRegularExpression::CaseInsensitiveOption);
    // Runs up to the next semicolon, so an equals sign inside a value is masked too: t=ab==; u=1
    // becomes t=***; u=***.
    static const QRegularExpression pairValue(QStringLiteral("=[^;]*"));
    QString result;
    qsizetype last = 0;
    // The matches refer to positions in `out`, so the masked text is gathered in `result`; editing
    // `out` in the loop would shift the offsets. `last` marks the end of the part already copied.
    for (QRegularExpressionMatchIterator it = cookieText.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString pairs = m.captured(2);
        pairs.replace(pairValue, QStringLiteral("=***"));
        result += out.mid(last, m.capturedStart(2) - last) + pairs;
        last = m.capturedEnd(2);
    }
    // Adds what follows the last cookie text, or the whole text when there was none.
    result += out.mid(last);
    return result;
}

} // namespace tulvex
