#include "send/WxSenders.h"

#include "common/Error.h"
#include "contacts/Members.h"
#include "net/Between.h"
#include "net/HttpTransport.h"
#include "wecom/Http.h"
#include "wecom/Json.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tulvex {

QString JsonEscape(const QString& value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString AddressPart(bool department, const QString& id)
{
    return department ? QStringLiteral("\"toparty\": \"") + JsonEscape(id) + QStringLiteral("\",")
                      : QStringLiteral("\"touser\": \"") + JsonEscape(id) + QStringLiteral("\",");
}

QString TextBody(const QString& address, const QString& agentId, const QString& content, bool safe)
{
    QString c = content;
    c.replace(QLatin1Char('"'), QStringLiteral("“"));
    return QStringLiteral("{") + address + QStringLiteral("\"msgtype\": \"text\",\"agentid\": \"") + JsonEscape(agentId)
           + QStringLiteral("\",\"text\": {    \"content\": \"") + JsonEscape(c) + QStringLiteral("\"},\"safe\":\"")
           + (safe ? QLatin1Char('1') : QLatin1Char('0')) + QStringLiteral("\"}");
}

QString NewsBody(const QString& address, const QString& agentId, const QString& title, const QString& description,
                 const QString& url, const QString& picUrl)
{
    return QStringLiteral("{") + address + QStringLiteral("\"msgtype\": \"news\",\"agentid\": \"") + JsonEscape(agentId)
           + QStringLiteral("\",\"news\": {\"articles\":[{\"title\": \"") + JsonEscape(title)
           + QStringLiteral("\",\"description\": \"") + JsonEscape(description) + QStringLiteral("\",\"url\": \"")
           + JsonEscape(url) + QStringLiteral("\",\"picurl\": \"") + JsonEscape(picUrl) + QStringLiteral("\"}]}}");
}

QString MpNewsBody(const QString& address, const QString& agentId, const QString& title,
                   const QString& thumbMediaId, const QString& author, const QString& sourceUrl,
                   const QString& content, const QString& digest, const QString& safe)
{
    return QStringLiteral("{") + address + QStringLiteral("\"msgtype\": \"mpnews\",\"agentid\": \"")
           + JsonEscape(agentId) + QStringLiteral("\",\"mpnews\": {\"articles\":[{\"title\": \"") + JsonEscape(title)
           + QStringLiteral("\",\"thumb_media_id\": \"") + JsonEscape(thumbMediaId) + QStringLiteral("\",\"author\": \"")
           + JsonEscape(author) + QStringLiteral("\",\"content_source_url\": \"") + JsonEscape(sourceUrl)
           + QStringLiteral("\",\"content\": \"") + JsonEscape(content) + QStringLiteral("\",\"digest\": \"")
           + JsonEscape(digest) + QStringLiteral("\"}]},\"safe\": \"") + JsonEscape(safe) + QStringLiteral("\"}");
}

namespace {
QString mediaBody(const char* kind, const QString& address, const QString& agentId, const QString& mediaId, bool safe)
{
    const QString k = QString::fromLatin1(kind);
    return QStringLiteral("{") + address + QStringLiteral("\"msgtype\": \"") + k + QStringLiteral("\",\"agentid\": \"")
           + JsonEscape(agentId) + QStringLiteral("\",\"") + k + QStringLiteral("\": {\"media_id\": \"")
           + JsonEscape(mediaId) + QStringLiteral("\" },\"safe\":") + (safe ? QLatin1Char('1') : QLatin1Char('0'))
           + QStringLiteral("}");
}

// Ids of an invalid... member: a text ("a|b") or an array.
QString invalidIds(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isArray()) {
        QStringList ids;
        for (const QJsonValue& x : v.toArray())
            ids << JsonValueText(x);
        return ids.join(QLatin1Char('|'));
    }
    return JsonValueText(v);
}
} // namespace

QString ImageBody(const QString& address, const QString& agentId, const QString& mediaId, bool safe)
{
    return mediaBody("image", address, agentId, mediaId, safe);
}

QString FileBody(const QString& address, const QString& agentId, const QString& mediaId, bool safe)
{
    return mediaBody("file", address, agentId, mediaId, safe);
}

QString JudgeSendReply(const QString& replyText, const QString& body, bool checkInvalid)
{
    QString reply = replyText;
    reply.replace(QStringLiteral("\\/"), QStringLiteral("/"));
    QJsonObject o;
    if (!ParseJsonObject(reply, &o))
        throw Error(QStringLiteral("回复不是JSON:") + reply.left(200));
    const QString errcode = JsonText(o, QStringLiteral("errcode"));
    QString errmsg = JsonText(o, QStringLiteral("errmsg"));
    QStringList invalid;
    if (errcode == QLatin1String("0")) {
        if (!checkInvalid)
            return QStringLiteral("<post_success>") + body;
        for (const char* key : {"invaliduser", "invalidparty", "invalidtag"}) {
            const QString ids = invalidIds(o, key);
            if (!ids.isEmpty())
                invalid << QString::fromLatin1(key) + QLatin1Char(':') + ids;
        }
        if (invalid.isEmpty())
            return QStringLiteral("<post_success>") + body;
    }
    if (!invalid.isEmpty() && (errmsg == QLatin1String("ok") || errmsg.isEmpty()))
        errmsg = invalid.join(QLatin1Char(' '));
    return WxErrorText(errcode, errmsg);
}

bool IsSendSuccess(const QString& result)
{
    return result.isEmpty() || result.contains(QStringLiteral("<post_success>"));
}

WxMessageSender::WxMessageSender(const MemberTree* members, Target target)
    : members_(members), target_(std::move(target))
{
}

QString WxMessageSender::SendUrl() const
{
    return target_.apiBase + QStringLiteral("/cgi-bin/message/send?access_token=") + target_.accessToken;
}

QString WxMessageSender::Resolve(const QString& name, QString* address) const
{
    const TWXCORPData* r = members_ ? members_->findByCaption(name) : nullptr;
    const TWXCORPData empty;
    const TWXCORPData& m = r ? *r : empty;
    if (m.Caption.isEmpty())
        return QStringLiteral("[ERR00") + m.FollowState + QStringLiteral("].企业微信通讯簿中找不到成员或部门(") + name
               + QStringLiteral(")");
    const bool may = m.Status == QLatin1String("1") || m.FollowState == QLatin1String("1") || m.Status.isEmpty()
                     || m.Status == QStringLiteral("已激活") || m.FollowState == QStringLiteral("已关注");
    if (!may)
        return QStringLiteral("[ERR00") + m.FollowState + QStringLiteral("].企业微信成员未关注或已被禁用(") + name
               + QStringLiteral(")");
    *address = m.IsDepartment == 1 ? AddressPart(true, m.DeptId) : AddressPart(false, m.Key);
    return {};
}

QString WxMessageSender::post(const char* senderName, const QString& name,
                              const std::function<QString(const QString&)>& build)
{
    lastMayHaveReached_ = false;
    QString address;
    if (addressAsUser) {
        address = AddressPart(false, name);
    } else {
        const QString refusal = Resolve(name, &address);
        if (!refusal.isEmpty())
            return refusal;
    }
    try {
        const QString body = build(address);
        const QString url = SendUrl();
        if (debug) {
            debug(RedactUrl(url));
            debug(body);
        }
        const QString envelope = HttpRequest(url, body.toUtf8(), QString(), 15000, QString(), &lastMayHaveReached_);
        QString reply = Between(envelope, QStringLiteral("<response>"), QStringLiteral("</response>"));
        reply.replace(QStringLiteral("\\/"), QStringLiteral("/"));
        if (debug)
            debug(RedactUrl(reply));
        if (reply.contains(QStringLiteral("<error_response>")))
            throw Error(RedactUrl(Between(reply, QStringLiteral("<error_response>"), QStringLiteral("</error_response>"))));
        return JudgeSendReply(reply, body, !addressAsUser);
    } catch (const Error& e) {
        return QStringLiteral("[") + QLatin1String(senderName) + QStringLiteral("]网络异常.错误原因:") + e.text();
    } catch (const std::exception& e) {
        return QStringLiteral("[") + QLatin1String(senderName) + QStringLiteral("]网络异常.错误原因:")
               + QString::fromUtf8(e.what());
    }
}

QString WxMessageSender::wxapi_message_send_text(const QString& name, const QString& content, bool safe)
{
    return post("wxapi_message_send_text", name,
                [&](const QString& a) { return TextBody(a, target_.agentId, content, safe); });
}

QString WxMessageSender::wxapi_message_send_news(const QString& name, const QString& title, const QString& picUrl,
                                                 const QString& url, const QString& description)
{
    return post("wxapi_message_send_news", name,
                [&](const QString& a) { return NewsBody(a, target_.agentId, title, description, url, picUrl); });
}

QString WxMessageSender::wxapi_message_send_mpnews(const QString& name, const QString& title, const QString& safe,
                                                   const QString& digest, const QString& content,
                                                   const QString& sourceUrl, const QString& author,
                                                   const QString& thumbMediaId)
{
    return post("wxapi_message_send_mpnews", name, [&](const QString& a) {
        return MpNewsBody(a, target_.agentId, title, thumbMediaId, author, sourceUrl, content, digest, safe);
    });
}

QString WxMessageSender::wxapi_message_send_image(const QString& name, const QString& mediaId, bool safe)
{
    return post("wxapi_message_send_image", name,
                [&](const QString& a) { return ImageBody(a, target_.agentId, mediaId, safe); });
}

QString WxMessageSender::wxapi_message_send_file(const QString& name, const QString& mediaId, bool safe)
{
    return post("wxapi_message_send_file", name,
                [&](const QString& a) { return FileBody(a, target_.agentId, mediaId, safe); });
}

} // namespace tulvex
