/*
 * Chooses the base address for WeCom calls, fetches access tokens with it and refreshes the stored
 * applications and follow users. DecideApiBase gets the configuration document and passes it to
 * ApplyApiBaseDocument, which works on the WeComValues object. RunTokenFetch and RenewToken read
 * ApiBaseUrl from that same object, so the base has to be decided before either runs.
 * RunTokenFetch leads from FetchToken through TokenOf to LoadApplications and, with customer
 * contact switched on, to FetchFollowUsers. Errors reported by the interface travel back as texts
 * inside the results, not as exceptions.
 */
#include "wecom/Tokens.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "net/Between.h"
#include "net/HttpTransport.h"
#include "store/Database.h"
#include "store/ParameterStore.h"
#include "store/Text.h"
#include "wecom/Http.h"
#include "wecom/Json.h"

#include <QJsonArray>
#include <QUrl>

namespace tulvex {

namespace {

// Keeps reserved characters in an id, secret or token from splitting the query: "a&b" goes out as
// "a%26b". The encoded form is pure ASCII, so fromLatin1 loses nothing.
QString enc(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString responseOf(const QString& envelope)
{
    return Between(envelope, QStringLiteral("<response>"), QStringLiteral("</response>"));
}

// A read call of the interface: POST with an empty body.
QString readCall(const QString& url)
{
    return responseOf(HttpRequest(url, QByteArray(), QStringLiteral("GET"), 15000));
}

} // namespace

QString DefaultApiBase()
{
    QString base = App().settings.text(QStringLiteral("wecom/api_base"), QStringLiteral("https://qyapi.weixin.qq.com"));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

namespace {

// Only an https address may carry WeCom calls (gettoken carries the secret).
bool IsHttpsUrl(const QString& url)
{
    // StrictMode rejects a malformed address instead of repairing it. The trimming serves this
    // check alone, so a caller that keeps the address must trim it itself.
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    return u.isValid() && u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !u.host().isEmpty();
}

void Note(QStringList* notes, const QString& text)
{
    if (notes)
        *notes << QStringLiteral("[企业微信API地址]") + text;
}

} // namespace

void ApplyApiBaseDocument(const QString& document, const QString& versionText, WeComValues& values, QStringList* notes)
{
    // Cleared first because both branches below append; a second call must not add to the list of
    // the first.
    values.ApiBaseList.clear();
    // DecideApiBase passes an empty document when the endpoint is unset, refused or unreadable, so
    // all those cases end here with the default as the single list entry.
    if (!document.contains(QStringLiteral("<corpurl>"))) {
        values.ApiBaseUrl = DefaultApiBase();
        values.ApiBaseList << values.ApiBaseUrl;
        return;
    }
    const QString base = Between(document, QStringLiteral("<corpurl>"), QStringLiteral("</corpurl>")).trimmed();
    const QString prefix1 = Between(document, QStringLiteral("<ver1>"), QStringLiteral("</ver1>")).trimmed();
    const QString prefix2 = Between(document, QStringLiteral("<ver2>"), QStringLiteral("</ver2>")).trimmed();
    const QString list = Between(document, QStringLiteral("<corpurllist>"), QStringLiteral("</corpurllist>"));
    // A comparison of text, not of version numbers: "3.12.4" and "3.1.0" both give "3.1".
    const QString ours = versionText.left(3);
    // Without a match ApiBaseUrl keeps the value it had on entry, and that value also heads the
    // list built below.
    if (ours == prefix1 || ours == prefix2) {
        if (IsHttpsUrl(base)) {
            values.ApiBaseUrl = base;
        } else {
            values.ApiBaseUrl = DefaultApiBase();
            Note(notes, QStringLiteral("配置文档中的接口地址不是https地址，未采用: ") + RedactUrl(base)
                            + QStringLiteral("，使用默认地址 ") + values.ApiBaseUrl);
        }
    }
    for (const QString& entry : SplitTextMax(list, QStringLiteral(","), 9999)) {
        // Empty entries, as in "a,,b" or after a trailing comma, are dropped without a note.
        if (entry.trimmed().isEmpty())
            continue;
        if (IsHttpsUrl(entry))
            values.ApiBaseList << entry.trimmed();
        else
            Note(notes, QStringLiteral("配置文档中的备选接口地址不是https地址，已忽略: ") + RedactUrl(entry.trimmed()));
    }
    if (!values.ApiBaseList.isEmpty())
        values.ApiBaseList.prepend(values.ApiBaseUrl);
}

void DecideApiBase(WeComValues& values, QStringList* notes)
{
    const QString endpoint = App().settings.text(QStringLiteral("wecom/config_endpoint")).trimmed();
    QString document;
    if (!endpoint.isEmpty() && !IsHttpsUrl(endpoint)) {
        Note(notes, QStringLiteral("配置文档地址([wecom] config_endpoint)不是https地址，未读取: ") + RedactUrl(endpoint)
                        + QStringLiteral("，使用默认地址"));
    } else if (!endpoint.isEmpty()) {
        document = HttpGetText(endpoint, QString(), 3500);
        // The fetch reports failure inside its text; mid(7) cuts the seven characters of
        // "error2:". The document is then cleared so that the error text is not parsed as
        // configuration.
        if (document.startsWith(QStringLiteral("error2:"))) {
            Note(notes, QStringLiteral("配置文档读取失败，使用默认地址: ") + document.mid(7));
            document.clear();
        }
    }
    ApplyApiBaseDocument(document, App().VersionText, values, notes);
}

// Returns the body even when it reports an errcode; whether a token was granted shows only through
// TokenOf.
QString FetchToken(const QString& apiBase, const QString& corpId, const QString& secret)
{
    const QString envelope = HttpRequest(apiBase + QStringLiteral("/cgi-bin/gettoken?corpid=") + enc(corpId)
                                             + QStringLiteral("&corpsecret=") + enc(secret),
                                         QByteArray(), QStringLiteral("GET"), 15000);
    QString reply = responseOf(envelope);
    // With no response part, the envelope's error text takes its place, so callers have something
    // to show when TokenOf finds no token.
    if (reply.isEmpty())
        reply = Between(envelope, QStringLiteral("<error>"), QStringLiteral("</error>"));
    return reply;
}

// An empty result covers both a reply that is not JSON and one without a token; RunTokenFetch and
// RenewToken treat either as failure.
QString TokenOf(const QString& reply)
{
    QJsonObject o;
    return ParseJsonObject(reply, &o) ? JsonText(o, QStringLiteral("access_token")) : QString();
}

// Empty when the reply is not JSON; a JSON reply that names no lifetime counts as 7200 seconds.
QString ExpiresInOf(const QString& reply)
{
    QJsonObject o;
    if (!ParseJsonObject(reply, &o))
        return {};
    const QString v = JsonText(o, QStringLiteral("expires_in"));
    return v.isEmpty() ? QStringLiteral("7200") : v;
}

// The company id is checked before the secret, and the first problem ends the check. The field
// output is written only with a warning, so on success the caller's variable keeps its old value.
QString CheckTokenInputs(const QString& corpId, const QString& secret, int* field)
{
    auto fail = [&](int f, const QString& text) {
        if (field)
            *field = f;
        return text;
    };
    const QString id = corpId.trimmed();
    if (id.isEmpty())
        return fail(0, QStringLiteral("请填写企业ID(CorpID)."));
    if (IsNumberText(id))
        return fail(0, QStringLiteral("请填写正确的企业ID(CorpID)(注意不是AgentId)."));
    if (secret.trimmed().isEmpty())
        return fail(1, QStringLiteral("请填写管理组凭证密钥(Secret)."));
    return {};
}

// The cache is replaced only after a JSON reply with errcode "0", so a refused or failed call
// leaves the cached applications as they were. A failed cache write returns databaseError with an
// empty value.
ApplicationsResult LoadApplications(const QString& apiBase, const QString& corpId, const QString& secret,
                                    const QString& token, ApplicationCache& cache, bool serverMode,
                                    const QString& wantedAgentId)
{
    ApplicationsResult result;
    const QString reply = readCall(apiBase + QStringLiteral("/cgi-bin/agent/list?access_token=") + enc(token));
    QJsonObject o;
    const bool isJson = ParseJsonObject(reply, &o);
    const QString errcode = JsonText(o, QStringLiteral("errcode"));
    if (!isJson || errcode != QLatin1String("0")) {
        const QString explanation = isJson ? WxErrorText(errcode, JsonText(o, QStringLiteral("errmsg"))) : reply;
        result.value = QStringLiteral("<error_response>") + explanation + QStringLiteral("</error_response>");
        return result;
    }
    const QJsonArray list = o.value(QStringLiteral("agentlist")).toArray();
    QList<AgentRow> rows;
    for (const QJsonValue& v : list) {
        const QJsonObject a = v.toObject();
        AgentRow r;
        r.corpid = corpId;
        const QString agentid = JsonText(a, QStringLiteral("agentid"));
        // An id that is not a whole number is stored as 0: "1000002" is kept, "12.5" becomes 0.
        r.agentid = IsNumberText(agentid) && !agentid.contains(QLatin1Char('.')) ? agentid.toLongLong() : 0;
        r.name = JsonText(a, QStringLiteral("name"));
        r.squareLogoUrl = JsonText(a, QStringLiteral("square_logo_url"));
        r.roundLogoUrl = JsonText(a, QStringLiteral("round_logo_url"));
        r.corpsecret = secret;
        r.accessToken = token;
        rows << r;
    }
    int written = 0;
    try {
        written = cache.replace(corpId, secret, rows);
    } catch (const Error& e) {
        result.databaseError = e.text() + QStringLiteral("\r\nwx_agentlist of ") + corpId;
        return result;
    }
    // In server mode the wanted agent is looked up only if the cache reported written rows. The
    // comparison is on text, so "01000002" does not match agent 1000002.
    if (rows.size() > 1 && (!serverMode || written > 0)) {
        for (const AgentRow& r : rows) {
            if (QString::number(r.agentid) == wantedAgentId) {
                result.value = QString::number(r.agentid) + QLatin1Char(',') + r.name;
                return result;
            }
        }
    }
    // The last application is the fallback when the wanted one is not found, and the only one when
    // the list has a single row. An empty list leaves the value empty, which is not an error.
    if (!rows.isEmpty())
        result.value = QString::number(rows.last().agentid) + QLatin1Char(',') + rows.last().name;
    return result;
}

QString FetchFollowUsers(const QString& apiBase, const QString& corpId, const QString& token)
{
    // The stored follow users stay until a good reply replaces them.
    const QSqlDatabase db = LocalDb();
    const QString reply =
        readCall(apiBase + QStringLiteral("/cgi-bin/externalcontact/get_follow_user_list?access_token=") + enc(token));
    QJsonObject o;
    // An empty return means success here, so an empty reply goes through WxErrorText instead of
    // being returned as it is.
    if (!ParseJsonObject(reply, &o))
        return reply.isEmpty() ? WxErrorText(QString(), QString()) : reply;
    const QString errcode = JsonText(o, QStringLiteral("errcode"));
    if (errcode != QLatin1String("0"))
        return WxErrorText(errcode, JsonText(o, QStringLiteral("errmsg")));
    QStringList users;
    for (const QJsonValue& v : o.value(QStringLiteral("follow_user")).toArray())
        users << JsonValueText(v);
    // A good reply without users passes on an empty list.
    ReplaceFollowUsers(db, corpId, users);
    return {};
}

QString TokenStatusText(const WeComValues& values)
{
    return QStringLiteral(" 凭证获取时间:") + values.TokenFetchTime + QStringLiteral("    凭证有效时间(秒):")
           + values.TokenExpiresIn;
}

TokenFetchOutcome RunTokenFetch(WeComValues& values, ParameterStore& store, ApplicationCache& cache, bool serverMode,
                                const QString& wantedAgentId)
{
    TokenFetchOutcome out;
    // Kept for the comparison below, because the member is cleared on the next line.
    const QString oldToken = values.AccessToken;
    values.AccessToken.clear();
    store.set(ParaNo::CorpId, values.CorpId);
    store.set(ParaNo::CorpSecret, values.CorpSecret);
    // The empty token is stored before the network call, so a failed fetch cannot leave an earlier
    // token beside the new company and secret.
    store.set(ParaNo::AccessToken, values.AccessToken);
    try {
        values.LastTokenReply = FetchToken(values.ApiBaseUrl, values.CorpId, values.CorpSecret);
        const QString token = TokenOf(values.LastTokenReply);
        if (!token.isEmpty()) {
            // The interface may hand out the same token again while it is valid; its fetch time
            // then stays, since its lifetime did not restart.
            if (token != oldToken || values.TokenFetchTime.isEmpty())
                values.TokenFetchTime = NowText();
            values.AccessToken = token;
            values.TokenExpiresIn = ExpiresInOf(values.LastTokenReply);
            const ApplicationsResult apps = LoadApplications(values.ApiBaseUrl, values.CorpId, values.CorpSecret,
                                                             token, cache, serverMode, wantedAgentId.trimmed());
            out.databaseError = apps.databaseError;
            QString appsError;
            if (apps.value.startsWith(QStringLiteral("<error_response>")))
                appsError = Between(apps.value, QStringLiteral("<error_response>"), QStringLiteral("</error_response>"));
            else {
                // Split at the first comma only, as a name may hold commas: "1000002,A,B" gives id
                // 1000002 and name "A,B".
                const qsizetype comma = apps.value.indexOf(QLatin1Char(','));
                out.agentId = comma < 0 ? apps.value : apps.value.left(comma);
                out.agentName = comma < 0 ? QString() : apps.value.mid(comma + 1);
            }
            // Having the token counts as success; a failed application list is reported separately
            // and does not stop the token from being stored.
            out.ok = true;
            out.message = QStringLiteral("成功获取[企业微信]凭证授权，请确认");
            if (!appsError.isEmpty())
                out.applicationsError = QStringLiteral("已获取并保存[企业微信]凭证授权(AccessToken)，但无法获取应用列表.\r\n")
                                        + ErrorResponseText(appsError);
            store.set(ParaNo::AccessToken, values.AccessToken);
            store.set(ParaNo::TokenExpiresIn, values.TokenExpiresIn);
            store.set(ParaNo::TokenFetchTime, values.TokenFetchTime);
            out.statusLine = TokenStatusText(values);
            if (values.CustomerContactOn) {
                const QString err = FetchFollowUsers(values.ApiBaseUrl, values.CorpId, values.AccessToken);
                if (!err.isEmpty())
                    out.followUserError = QStringLiteral("启用客户联系功能，但无法获取此功能相关数据.\r\n") + err;
            }
        } else {
            out.message = QStringLiteral("企业微信授权获取失败.\r\n") + ErrorResponseText(values.LastTokenReply);
            out.statusLine = QStringLiteral(" 获取失败");
        }
    } catch (const Error& e) {
        // Storing and the follow-user step run after ok was set to true, so an Error from there
        // has to take it back.
        out.ok = false;
        out.message = e.text();
        out.statusLine = QStringLiteral(" 出错");
    }
    // Reached on every path: after a failed fetch agentId is empty, which also clears the stored
    // agent.
    values.AgentId = out.agentId;
    store.set(ParaNo::AgentId, values.AgentId);
    return out;
}

// Unlike RunTokenFetch, this leaves the current token in place until a new one has arrived, and it
// catches no Error, so one goes on to the caller.
RenewOutcome RenewToken(const QString& replyEnvelope, WeComValues& values, ParameterStore& store)
{
    RenewOutcome out;
    const QString text = Between(replyEnvelope, QStringLiteral("<error_response>"), QStringLiteral("</error_response>"));
    // A request that failed on the network is no token error, whatever numbers
    // its address holds.
    if (IsTransportFailure(text)
        || (!text.contains(QStringLiteral("40014")) && !text.contains(QStringLiteral("42001")))) {
        out.kind = RenewOutcome::NotTokenError;
        out.warning = QStringLiteral("无权限访问或微信授权失效，请检查企业微信配置或网络.(40014).\r\n")
                      + ErrorResponseText(text);
        return out;
    }
    // Cleared before the call so that an Error thrown by it does not leave the previous reply
    // looking like the current one.
    values.LastTokenReply.clear();
    values.LastTokenReply = FetchToken(values.ApiBaseUrl, values.CorpId, values.CorpSecret);
    const QString token = TokenOf(values.LastTokenReply);
    if (token.isEmpty()) {
        out.kind = RenewOutcome::Failed;
        out.debugLine = QStringLiteral("1000.失败重新获取新access_token.");
        out.warning = QStringLiteral("企业微信授权获取失败.\r\n") + ErrorResponseText(values.LastTokenReply);
        return out;
    }
    values.AccessToken = token;
    store.set(ParaNo::AccessToken, token);
    out.kind = RenewOutcome::Renewed;
    out.debugLine = QStringLiteral("1000.成功重新获取新access_token.");
    return out;
}

} // namespace tulvex
