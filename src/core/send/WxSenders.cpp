/*
 * Builds the JSON bodies of WeCom messages, posts them and turns each reply into a result text.
 * Each wxapi_ method hands post() a function that builds its body; post() settles the address,
 * calls that function, sends the request and has the reply judged. A result holding
 * "<post_success>" plus the body means sent, and other texts give the reason for the failure.
 * Errors in the request or its reply are caught in post() and come back as text too.
 */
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

// Gives the inside of a JSON string; the callers add the quotes around it. Other characters,
// Chinese text included, pass unchanged and become UTF-8 when the body is sent.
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

// The fragment ends with a comma because the body builders put it straight after the opening
// brace, with more members following.
QString AddressPart(bool department, const QString& id)
{
    return department ? QStringLiteral("\"toparty\": \"") + JsonEscape(id) + QStringLiteral("\",")
                      : QStringLiteral("\"touser\": \"") + JsonEscape(id) + QStringLiteral("\",");
}

QString TextBody(const QString& address, const QString& agentId, const QString& content, bool safe)
{
    QString c = content;
    // Done before JsonEscape(), so a straight quote in the content arrives as a typographic one
    // and not as \".
    c.replace(QLatin1Char('"'), QStringLiteral("“"));
    return QStringLiteral("{") + address + QStringLiteral("\"msgtype\": \"text\",\"agentid\": \"") + JsonEscape(agentId)
           + QStringLiteral("\",\"text\": {    \"content\": \"") + JsonEscape(c) + QStringLiteral("\"},\"safe\":\"")
           + (safe ? QLatin1Char('1') : QLatin1Char('0')) + QStringLiteral("\"}");
}

// The order here is url, then picUrl; wxapi_message_send_news() takes them the other way round.
// All are QStrings, so the compiler will not notice a swap.
QString NewsBody(const QString& address, const QString& agentId, const QString& title, const QString& description,
                 const QString& url, const QString& picUrl)
{
    return QStringLiteral("{") + address + QStringLiteral("\"msgtype\": \"news\",\"agentid\": \"") + JsonEscape(agentId)
           + QStringLiteral("\",\"news\": {\"articles\":[{\"title\": \"") + JsonEscape(title)
           + QStringLiteral("\",\"description\": \"") + JsonEscape(description) + QStringLiteral("\",\"url\": \"")
           + JsonEscape(url) + QStringLiteral("\",\"picurl\": \"") + JsonEscape(picUrl) + QStringLiteral("\"}]}}");
}

// Here safe is a text that goes into the body as given, unlike the bool of the other builders.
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
// The kind serves both as msgtype and as the name of the object that holds the media id, so the
// two cannot differ. It is not escaped and must be a plain word. The safe value is a bare 0 or 1
// here, not a quoted one as in TextBody().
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
        // An array is joined into the form of the text variant: ["a","b"] gives "a|b".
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

namespace {
// A message/send reply as a JSON object; throws Error when it is none.
QJsonObject sendReplyObject(const QString& replyText)
{
    QString reply = replyText;
    reply.replace(QStringLiteral("\\/"), QStringLiteral("/"));
    QJsonObject o;
    // Only the first 200 characters of such a reply go into the error, to keep a long page out of
    // the message.
    if (!ParseJsonObject(reply, &o))
        throw Error(QStringLiteral("回复不是JSON:") + reply.left(200));
    return o;
}
} // namespace

// With checkInvalid, errcode 0 alone is not enough: an id the server reports as invalid turns the
// result into an error. A reply with errcode 0, errmsg "ok" and invaliduser "a|b" fails with the
// text "invaliduser:a|b".
QString JudgeSendReply(const QString& replyText, const QString& body, bool checkInvalid)
{
    const QJsonObject o = sendReplyObject(replyText);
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
    // Replaces only an errmsg that says nothing; a real message from the server is kept.
    if (!invalid.isEmpty() && (errmsg == QLatin1String("ok") || errmsg.isEmpty()))
        errmsg = invalid.join(QLatin1Char(' '));
    return WxErrorText(errcode, errmsg);
}

// For a call to many recipients, invalid ids do not fail the whole call. They go into the two
// sets, and the caller must look there to learn who was not reached. The sets are added to, not
// cleared, and stay untouched when errcode is not 0. Both pointers must be valid.
QString JudgeBatchSendReply(const QString& replyText, const QString& body, QSet<QString>* invalidUsers,
                            QSet<QString>* invalidParties)
{
    const QJsonObject o = sendReplyObject(replyText);
    const QString errcode = JsonText(o, QStringLiteral("errcode"));
    if (errcode != QLatin1String("0"))
        return WxErrorText(errcode, JsonText(o, QStringLiteral("errmsg")));
    // "a||b" gives a and b: empty parts are skipped, so an absent list adds no empty id.
    for (const QString& id : invalidIds(o, "invaliduser").split(QLatin1Char('|'), Qt::SkipEmptyParts))
        invalidUsers->insert(id);
    for (const QString& id : invalidIds(o, "invalidparty").split(QLatin1Char('|'), Qt::SkipEmptyParts))
        invalidParties->insert(id);
    return QStringLiteral("<post_success>") + body;
}

// An empty result counts as success too, so a failure must always come with a text.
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

// Returns an empty text when the name may be written to, otherwise the refusal. The id and the
// department flag are set only in the first case.
QString WxMessageSender::ResolveId(const QString& name, QString* id, bool* department) const
{
    // Without a member tree, or with an unknown name, the empty record stands in, and its empty
    // Caption leads to the refusal below.
    const TWXCORPData* r = members_ ? members_->findByCaption(name) : nullptr;
    const TWXCORPData empty;
    const TWXCORPData& m = r ? *r : empty;
    if (m.Caption.isEmpty())
        return QStringLiteral("[ERR00") + m.FollowState + QStringLiteral("].企业微信通讯簿中找不到成员或部门(") + name
               + QStringLiteral(")");
    // One matching sign is enough. An empty Status also passes, so an entry without a status is
    // not refused; Status "4" with FollowState "0" is.
    const bool may = m.Status == QLatin1String("1") || m.FollowState == QLatin1String("1") || m.Status.isEmpty()
                     || m.Status == QStringLiteral("已激活") || m.FollowState == QStringLiteral("已关注");
    if (!may)
        return QStringLiteral("[ERR00") + m.FollowState + QStringLiteral("].企业微信成员未关注或已被禁用(") + name
               + QStringLiteral(")");
    *department = m.IsDepartment == 1;
    *id = *department ? m.DeptId : m.Key;
    return {};
}

// The address is left as it was when the name is refused.
QString WxMessageSender::Resolve(const QString& name, QString* address) const
{
    QString id;
    bool department = false;
    const QString refusal = ResolveId(name, &id, &department);
    if (refusal.isEmpty())
        *address = AddressPart(department, id);
    return refusal;
}

QString WxMessageSender::post(const char* senderName, const QString& name,
                              const std::function<QString(const QString&)>& build)
{
    // Reset first, so that a refusal before the request does not keep the value of the call
    // before.
    lastMayHaveReached_ = false;
    // A batch address wins over everything and the name is then not looked up. Next comes
    // addressAsUser, which takes the name itself as the user id. Only the last case asks the
    // member tree.
    QString address = batchAddress_;
    if (address.isEmpty() && addressAsUser) {
        address = AddressPart(false, name);
    } else if (address.isEmpty()) {
        if (const QString refusal = Resolve(name, &address); !refusal.isEmpty())
            return refusal;
    }
    try {
        // Built inside the try, so an exception from the builder also becomes an error text.
        const QString body = build(address);
        const QString url = SendUrl();
        // The URL carries the access token, so it is redacted before it reaches the debug output.
        if (debug) {
            debug(RedactUrl(url));
            debug(body);
        }
        const QString mode = batchAddress_.isEmpty() ? QString() : QStringLiteral("JSON");
        // HttpRequest() gets the address of the flag, so what it stores there is kept even if it
        // then throws.
        const QString envelope = HttpRequest(url, body.toUtf8(), mode, 15000, QString(), &lastMayHaveReached_);
        QString reply = Between(envelope, QStringLiteral("<response>"), QStringLiteral("</response>"));
        reply.replace(QStringLiteral("\\/"), QStringLiteral("/"));
        if (debug)
            debug(RedactUrl(reply));
        // Thrown so that it takes the same way out as other errors and gets the sender's name in
        // front.
        if (reply.contains(QStringLiteral("<error_response>")))
            throw Error(RedactUrl(Between(reply, QStringLiteral("<error_response>"), QStringLiteral("</error_response>"))));
        // A batch gathers its invalid ids in the two sets, while a single message fails on them.
        // With addressAsUser the check for invalid ids is off, and errcode 0 is enough.
        if (!batchAddress_.isEmpty())
            return JudgeBatchSendReply(reply, body, &invalidUsers_, &invalidParties_);
        return JudgeSendReply(reply, body, !addressAsUser);
    } catch (const Error& e) {
        // A reply that is not JSON ends here as well, since the judging functions throw Error for
        // it.
        return QStringLiteral("[") + QLatin1String(senderName) + QStringLiteral("]网络异常.错误原因:") + e.text();
    } catch (const std::exception& e) {
        return QStringLiteral("[") + QLatin1String(senderName) + QStringLiteral("]网络异常.错误原因:")
               + QString::fromUtf8(e.what());
    }
}

// The function passed on captures by reference. That holds because post() calls it before
// returning, while the arguments still live; it must not be stored for later.
QString WxMessageSender::wxapi_message_send_text(const QString& name, const QString& content, bool safe)
{
    return post("wxapi_message_send_text", name,
                [&](const QString& a) { return TextBody(a, target_.agentId, content, safe); });
}

QString WxMessageSender::wxapi_message_send_news(const QString& name, const QString& title, const QString& picUrl,
                                                 const QString& url, const QString& description)
{
    // Description and url change places here to match NewsBody(), with picUrl last.
    return post("wxapi_message_send_news", name,
                [&](const QString& a) { return NewsBody(a, target_.agentId, title, description, url, picUrl); });
}

QString WxMessageSender::wxapi_message_send_mpnews(const QString& name, const QString& title, const QString& safe,
                                                   const QString& digest, const QString& content,
                                                   const QString& sourceUrl, const QString& author,
                                                   const QString& thumbMediaId)
{
    // The arguments are reordered for MpNewsBody(): thumbMediaId comes last here but second after
    // the agent id there.
    return post("wxapi_message_send_mpnews", name, [&](const QString& a) {
        return MpNewsBody(a, target_.agentId, title, thumbMediaId, author, sourceUrl, content, digest, safe);
    });
}

QString WxMessageSender::wxapi_message_send_image(const QString& name, const QString& mediaId, bool safe)
{
    // The first argument appears in the error text, so it should stay equal to the method's name.
    return post("wxapi_message_send_image", name,
                [&](const QString& a) { return ImageBody(a, target_.agentId, mediaId, safe); });
}

// Nothing is uploaded here: the media id goes into the body as given, so the caller must already
// have one.
QString WxMessageSender::wxapi_message_send_file(const QString& name, const QString& mediaId, bool safe)
{
    return post("wxapi_message_send_file", name,
                [&](const QString& a) { return FileBody(a, target_.agentId, mediaId, safe); });
}

} // namespace tulvex
