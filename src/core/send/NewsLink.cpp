/*
 * Builds the link of a news message and prepares the title and body that go into it. BuildNewsLink
 * tests the template from the most special style to the plainest: a template with an appkey stores
 * the article at a service first, one with an id in server mode gets a fresh id, and any other
 * carries title and body in the link itself. Callers pass texts that went through NewsTitle and
 * NewsBodyText, so that their separators cannot break up the query.
 */
#include "send/NewsLink.h"

#include "codecs/Gbk.h"
#include "compose/Keywords.h"
#include "net/Between.h"
#include "net/HttpTransport.h"
#include "store/Text.h"
#include "wecom/Http.h"

#include <QUuid>

namespace tulvex {

QString NewsTitle(const QString& title)
{
    QString t = title;
    t.replace(QLatin1Char('&'), QStringLiteral("＆"));
    t.replace(QLatin1Char('='), QStringLiteral("＝"));
    if (GbkLength(t) > 128)
        t = LeftBytes(t, 64);
    return t;
}

QString NewsBodyText(const QString& content, bool lineBreaksToBar)
{
    // The text's own bars become full-width before line breaks turn into bars, so a plain bar
    // marks a line break: "a|b\r\nc" gives "a｜b|c". CR LF is replaced ahead of the lone LF, or a
    // CR would stay behind.
    QString b = content;
    b.replace(QLatin1Char('&'), QStringLiteral("＆"));
    b.replace(QLatin1Char('='), QStringLiteral("＝"));
    b.replace(QLatin1Char('|'), QStringLiteral("｜"));
    if (lineBreaksToBar) {
        b.replace(QStringLiteral("\r\n"), QStringLiteral("|"));
        b.replace(QLatin1Char('\n'), QLatin1Char('|'));
    }
    return b;
}

namespace {
// Replaces the first occurrence of "%s" by value, literally.
QString fillFirst(const QString& text, const QString& value, int from, int* next)
{
    // next ends up just behind the inserted value, so a "%s" inside a title is not filled by the
    // following call. "t=%s&b=%s" with "Hi" gives "t=Hi&b=%s" and next 4.
    const int at = text.indexOf(QStringLiteral("%s"), from);
    if (at < 0) {
        *next = -1;
        return text;
    }
    *next = at + value.size();
    return text.left(at) + value + text.mid(at + 2);
}
} // namespace

NewsLink BuildNewsLink(const QString& templateText, const QString& title, const QString& body, int urlMaxLen,
                       bool serverMode)
{
    NewsLink out;
    QString withoutPlaces = templateText;
    withoutPlaces.remove(QStringLiteral("[%s]"));
    const qsizetype l0 = GbkLength(withoutPlaces);
    QString u = templateText;
    u.replace(QStringLiteral("[%s]"), QStringLiteral("%s"));

    if (u.contains(QStringLiteral("appkey="))) {
        QString inner;
        if (u.contains(QStringLiteral("redirect_uri=")))
            inner = Between(u, QStringLiteral("redirect_uri="), QStringLiteral("&"));
        // When the template wraps the service address in redirect_uri, the article is stored at
        // the inner address, and further down the inner address alone is swapped for the
        // article's.
        const QString service = inner.isEmpty() ? u : inner;
        const QString envelope = HttpRequest(service, CustomServer2Data(title, body), QString(), 60000);
        const QString reply = Between(envelope, QStringLiteral("<response>"), QStringLiteral("</response>"));
        if (reply.contains(QStringLiteral("error"))) {
            out.failure = RedactUrl(reply);
            return out;
        }
        const bool https = service.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
        const QString scheme = https ? QStringLiteral("https://") : QStringLiteral("http://");
        const QString hostPath = Between(service.mid(scheme.size()), QString(), QStringLiteral("?appkey"));
        const QString id = Between(reply, QStringLiteral("<uniqid>"), QStringLiteral("</uniqid>"));
        // Without an id, or without the appkey as first query key, no article address can be
        // formed.
        if (id.isEmpty() || !service.contains(QStringLiteral("?appkey"))) {
            out.failure = QStringLiteral("使用自建服务器链接样式，无法正常访问");
            return out;
        }
        const QString article = scheme + hostPath + QStringLiteral("?uniqid=") + id;
        if (inner.isEmpty())
            out.link = article;
        else {
            out.link = u;
            out.link.replace(inner, article);
        }
        return out;
    }
    if (serverMode && u.contains(QStringLiteral("?id="))) {
        // Id128 yields 32 hex digits without braces or hyphens; the caller records the id with the
        // sent message.
        out.linkId = QUuid::createUuid().toString(QUuid::Id128);
        int next = 0;
        out.link = fillFirst(u, out.linkId, 0, &next);
        return out;
    }
    // The body gets what template and title leave over: a limit of 500, a template of 60 and a
    // title of 40 leave 400. A title that overruns the limit leaves 0, not a negative length.
    const int budget = qMax<qsizetype>(0, urlMaxLen - (l0 + GbkLength(title)));
    const QString cut = LeftBytes(body, budget);
    int next = 0;
    out.link = fillFirst(u, title, 0, &next);
    if (next >= 0)
        out.link = fillFirst(out.link, cut, next, &next);
    return out;
}

} // namespace tulvex
