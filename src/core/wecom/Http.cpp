/*
 * Sends blocking HTTP calls through net/HttpTransport.h and returns success and failure alike as
 * one string that the caller has to inspect. HttpRequest marks the outcome with tags around the
 * text, while HttpGetText puts a prefix before a failure. For display, ErrorResponseText asks
 * IsTransportFailure which kind of text it holds: a network cause is shown bare, anything else
 * goes through WxReplyError, which reads two JSON members and passes them to WxErrorText. The
 * functions share only the constants at the top, so the markers written by one and searched for by
 * another must stay identical.
 */
#include "wecom/Http.h"

#include "wecom/Json.h"

#include "net/HttpTransport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace tulvex {

const char* const kDesktopUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/58.0.3029.110 Safari/537.36";

namespace {

const QString kResponseOpen = QStringLiteral("<response>");
const QString kResponseClose = QStringLiteral("</response>");
const QString kErrorOpen = QStringLiteral("<error_response>");
const QString kErrorClose = QStringLiteral("</error_response>");
// The GET worker's form of a request that failed twice ends so.
const QString kRetrySuffix = QStringLiteral("\r\n-retry");

// A JSON member as text: strings as they are, whole numbers without a
// fraction, true/false; anything else (missing included) is empty.
bool IsPlainNumber(const QString& text)
{
    if (text.isEmpty())
        return false;
    // For "-" alone, first and size are both 1. Without the check below, the loop would have
    // nothing to look at and the text would pass as a number.
    const qsizetype first = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (first == text.size())
        return false;
    // Compares with ASCII digits on purpose of range: digits of other scripts, spaces and a
    // leading "+" are all refused.
    for (qsizetype i = first; i < text.size(); ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------- HttpRequest

QString HttpRequest(const QString& url, const QByteArray& body, const QString& mode, int readTimeoutMs,
                    const QString& headerText, bool* mayHaveReachedServer)
{
    const bool collectCookies = mode.compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0;
    const bool setHeaders = mode.compare(QLatin1String("SET"), Qt::CaseInsensitive) == 0;

    HttpCall call;
    call.method = "POST";
    call.url = url;
    call.body = body;
    call.readTimeoutMs = readTimeoutMs;
    if (setHeaders) {
        call.headers = HeaderLinesOf(headerText);
        call.headers << "X-AjaxPro-Method: xhs";
    }
    if (mode.compare(QLatin1String("JSON"), Qt::CaseInsensitive) == 0)
        call.headers << "Content-Type: application/json; charset=utf-8";
    call.headers << QByteArray("User-Agent: ") + kDesktopUserAgent;
    // The read calls of the interface are POSTs without a body; only those may
    // be sent again by the library on a fresh connection.
    call.repeatable = body.isEmpty();

    const HttpReply reply = PerformWithResend(call);
    if (mayHaveReachedServer)
        *mayHaveReachedServer = reply.mayHaveReachedServer();

    QString text;
    QString cookie;
    if (reply.ok()) {
        text = QString::fromUtf8(reply.body);
        if (collectCookies)
            cookie = CollectSetCookies(reply.headerLines, CookieRule::WholeWithoutSemicolon);
    } else {
        text = kErrorOpen + FailureCause(reply, url) + kErrorClose;
    }
    // Runs after both outcomes, so in SET mode the caller gets headerText back even when the
    // request failed. Cookies in GET mode are collected only from a successful reply.
    if (setHeaders)
        cookie = headerText;

    QString envelope = kResponseOpen + text + kResponseClose;
    // The cookie part is left out entirely when there is no text for it, so a reader of the
    // envelope must cope with its absence.
    if (!cookie.isEmpty())
        envelope += QStringLiteral("<cookie>") + cookie + QStringLiteral("</cookie>");
    return envelope;
}

QList<QByteArray> HeaderLinesOf(const QString& text)
{
    QList<QByteArray> lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Trimming also removes the "\r" that splitting CRLF text at "\n" leaves behind: "A:
        // 1\r\n\r\nB: 2" gives "A: 1" and "B: 2".
        line = line.trimmed();
        if (!line.isEmpty())
            lines << line.toUtf8();
    }
    return lines;
}

QString HttpGetText(const QString& url, const QString& parameters, int readTimeoutMs, std::function<bool()> cancelled)
{
    HttpCall call;
    call.cancelled = std::move(cancelled);
    call.method = "GET";
    // The parameters are joined as they come, without encoding. The joined address is also the one
    // handed to FailureCause below.
    call.url = parameters.isEmpty() ? url : url + QLatin1Char('?') + parameters;
    call.readTimeoutMs = readTimeoutMs;
    call.headers << QByteArray("User-Agent: ") + kDesktopUserAgent;
    const HttpReply reply = Perform(call);
    if (!reply.ok())
        return QStringLiteral("error2:") + FailureCause(reply, call.url);
    return QString::fromUtf8(reply.body);
}

// ---------------------------------------------------------------- cookies

QString CollectSetCookies(const QList<QByteArray>& headerLines, CookieRule rule)
{
    QString cookie;
    for (const QByteArray& raw : headerLines) {
        const QString line = QString::fromUtf8(raw);
        // Header names are case-insensitive, so the first 10 characters are compared in upper
        // case. "set-cookie: a=1; Path=/" passes, its value is "a=1; Path=/", and the cut at index
        // 3 leaves "a=1". A second line with "b=2" makes the result "a=1; b=2".
        if (line.left(10).toUpper() != QLatin1String("SET-COOKIE"))
            continue;
        // What follows "Set-Cookie:" (the header name and its colon are 11 characters).
        const QString value = line.mid(11).trimmed();
        const qsizetype semicolon = value.indexOf(QLatin1Char(';'));
        QString pair;
        if (semicolon >= 0)
            pair = value.left(semicolon);
        else
            pair = value; // a pair without attributes is kept whole
        // Under the WebLogin rule "wxloadtime=5" becomes "wxloadtime=5_expired". The attributes
        // are already cut off here, so the suffix lands directly on the value.
        if (rule == CookieRule::WebLogin && pair.contains(QLatin1String("wxloadtime=")))
            pair += QStringLiteral("_expired");
        if (!cookie.isEmpty())
            cookie += QStringLiteral("; ");
        cookie += pair;
    }
    return cookie;
}

// ---------------------------------------------------------------- WeCom replies

QString WxErrorText(const QString& errcode, const QString& errmsg)
{
    struct Explanation {
        qint64 code;
        const char* text;
    };
    // Each text ends in a line break, which puts the "errcode : " part appended later on a line of
    // its own.
    static const Explanation explanations[] = {
        {0, "接收人不在应用的可见范围内,请登录[企业微信]管理后台配置应用可见范围.\r\n"},
        {40001, "不合法的Secret参数，需要确认Secret是否填写正确，请登录[企业微信]管理后台查看.\r\n"},
        {40013, "不合法的CorpID参数，需要确认CorpID是否填写正确，请登录[企业微信]管理后台查看.\r\n"},
        {42001, "企业微信授权AccessToken已过期，请点击软件上的 [企业微信配置] 重新获取.\r\n"},
        {48002, "API接口无权限调用，请登录[企业微信]管理后台授权.\r\n"},
        {60011, "权限受限。请登录[企业微信]管理后台授权.\r\n指定的成员/部门标签参数无权限\r\n"},
        {82001, "该成员未关注企业微信号，无法向他/她发送消息.\r\n"},
        {84061, "没有外部联系人\r\n"},
    };
    QString text;
    // A failed toLongLong returns 0, which is itself a code in the table. The digit check keeps
    // out an empty or worded errcode, and ok keeps out digits too large for qint64; both then get
    // no explanation line, only the codes as received.
    if (IsPlainNumber(errcode)) {
        bool ok = false;
        const qint64 code = errcode.toLongLong(&ok);
        for (const Explanation& e : explanations)
            if (ok && e.code == code)
                text = QString::fromUtf8(e.text);
    }
    return text + QStringLiteral("errcode : ") + errcode + QStringLiteral(" errmsg : ") + errmsg;
}

QString ErrorResponseText(const QString& errorText)
{
    QString text = errorText;
    // The markers go first so that the retry suffix stands at the very end, where endsWith can
    // find it, whether it came before or after the closing marker. The decision in the return
    // needs the untouched errorText, because text has lost its opening marker by then.
    text.remove(kErrorOpen);
    text.remove(kErrorClose);
    if (text.endsWith(kRetrySuffix))
        text.chop(kRetrySuffix.size());
    return IsTransportFailure(errorText) ? text : WxReplyError(text);
}

bool IsTransportFailure(const QString& errorText)
{
    QString text = errorText;
    // Either sign is enough: an opening marker anywhere, or the retry suffix at the end once
    // closing markers are removed.
    text.remove(kErrorClose);
    return text.contains(kErrorOpen) || text.endsWith(kRetrySuffix);
}

QString WxReplyError(const QString& reply)
{
    QJsonObject object;
    if (!ParseJsonObject(reply, &object))
        return reply;
    // Members missing from the object read as "", so an object without them still yields the
    // "errcode : " line, with blanks.
    return WxErrorText(JsonText(object, QStringLiteral("errcode")), JsonText(object, QStringLiteral("errmsg")));
}

} // namespace tulvex
