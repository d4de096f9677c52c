/*
 * Keeps a local collection of greeting texts with their types, lists it in filtered pages, assigns
 * texts to send recipients and fills the collection from a web search. A download builds one URL
 * per page, fetches it, parses the reply and passes each usable text to StoreGreeting, which drops
 * duplicates. The storage calls work on the database handed to them, while DownloadGreetings opens
 * the local one itself. A stop request is polled between requests and during waits, so a long
 * download can end early with its counts intact.
 */
#include "history/Greetings.h"

#include "common/Error.h"
#include "common/Settings.h"
#include "net/HttpTransport.h"
#include "store/Database.h"
#include "store/Sql.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrl>

#include <chrono>

namespace tulvex {

// This text is both the first entry of the choice list and the value whereClause takes as "no type
// filter", so both have to get it from here.
QString AllGreetingTypes()
{
    return QStringLiteral("全部");
}

QStringList GreetingTypeChoices(const QSqlDatabase& db)
{
    QStringList out{AllGreetingTypes()};
    QSqlQuery q = RunQuery(db, QStringLiteral("select typename from _BaseType order by Uniqid"));
    while (q.next())
        out << q.value(0).toString().trimmed();
    return out;
}

namespace {

// Appends to `values` in the order the placeholders appear in the returned text. The type
// condition replaces the whole clause, so it has to be set before the keyword condition is
// appended; "where 1=1" gives the keyword's "and" something to follow when no type is chosen.
QString whereClause(const GreetingFilter& f, QVariantList* values)
{
    QString where = QStringLiteral(" where 1=1");
    if (!f.typeName.isEmpty() && f.typeName != AllGreetingTypes()) {
        where = QStringLiteral(" where typename=?");
        *values << f.typeName;
    }
    // A longer keyword is searched by its first kGreetingMaxChars characters.
    const QString kw = f.keyword.left(kGreetingMaxChars);
    if (!kw.isEmpty()) {
        // a plain substring: "%", "_" and "'" are the characters themselves
        where += QStringLiteral(" and instr(lower(content), lower(?)) > 0");
        *values << kw;
    }
    return where;
}

} // namespace

GreetingPage LoadGreetingPage(const QSqlDatabase& db, const GreetingFilter& filter, int page, int pageSize)
{
    GreetingPage out;
    QVariantList values;
    const QString where = whereClause(filter, &values);
    QSqlQuery q = QueryPage(db, QStringLiteral("_Blessing"), QStringLiteral("uniqid,typename,content"), where, values,
                            page, pageSize, out);
    // The value positions follow the column list given to QueryPage: uniqid, typename, content.
    while (q.next())
        out.rows << GreetingRow{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString()};
    return out;
}

// Returns true when a new row was written and false when the content is already stored. Throws
// before touching the database when the text is too long.
bool StoreGreeting(const QSqlDatabase& db, const QString& typeName, const QString& content)
{
    if (content.size() > kGreetingMaxChars)
        throw Error(QStringLiteral("祝福语超过 %1 个字符").arg(kGreetingMaxChars));
    // An unknown type is added first, and it stays even when the content then turns out to be a
    // duplicate.
    QSqlQuery t = RunQuery(db, QStringLiteral("select 1 from _BaseType where TypeName=?"), {typeName});
    if (!t.next())
        ExecSQL(db, QStringLiteral("insert into _BaseType(typename) values (?)"), {typeName});
    // Duplicates are judged by content alone: a text stored under one type is not stored again
    // under another.
    QSqlQuery g = RunQuery(db, QStringLiteral("select 1 from _Blessing where content=?"), {content});
    if (g.next())
        return false;
    ExecSQL(db, QStringLiteral("insert into _Blessing(typename,content) values (?,?)"), {typeName, content});
    return true;
}

// The result runs parallel to `recipients`, one text for each id. With no texts it is empty and
// the recipients' existing rows stay as they are.
QStringList AssignGreetings(const QSqlDatabase& db, const QList<qint64>& recipients, const QStringList& texts,
                            const std::function<int(int, int)>& pick)
{
    QStringList out;
    if (texts.isEmpty())
        return out;
    out.reserve(recipients.size());
    InTransaction(db, [&] {
        for (qint64 id : recipients) {
            // `pick` gets inclusive bounds and its answer is clamped to them: with 3 texts it is
            // called with 0 and 2, and an answer of 7 becomes 2.
            const int i = qBound(0, pick(0, int(texts.size()) - 1), int(texts.size()) - 1);
            // Deleting first leaves one row per recipient, also when an id occurs twice; the later
            // text then wins in the table.
            ExecSQL(db, QStringLiteral("Delete From SendSMS_Content_Excel Where uSendSMS=?"), {id});
            ExecSQL(db, QStringLiteral("Insert Into SendSMS_Content_Excel(uSendSMS,ExcelText) values (?,?)"),
                    {id, texts.at(i)});
            out << texts.at(i);
        }
    });
    return out;
}

GreetingSearchOptions GreetingSearchOptionsFrom(const Settings& settings)
{
    GreetingSearchOptions o;
    o.host = settings.text(QStringLiteral("greetings/search_host"), QStringLiteral("search.tulvex.com"));
    // a value written as an address is taken by its host part: the request is always HTTPS
    const QUrl asUrl(o.host);
    // A bare "host:8443" can parse with the host name as its scheme, but its host part is then
    // empty, so the setting is kept as written. An address with a port keeps it, since port() is
    // -1 when none is given.
    if (asUrl.isValid() && !asUrl.scheme().isEmpty() && !asUrl.host().isEmpty())
        o.host = asUrl.port() > 0 ? asUrl.host() + QLatin1Char(':') + QString::number(asUrl.port()) : asUrl.host();
    o.token = settings.text(QStringLiteral("greetings/search_token"), QStringLiteral("5C0E19B7D2F46A6E0B93C71D4E5F2B69"));
    // A negative pause counts as 0, and at least one bad reply is needed before the download gives
    // up.
    o.pauseMs = qMax(0, settings.integer(QStringLiteral("greetings/request_pause_ms"), 300));
    o.maxBadReplies = qMax(1, settings.integer(QStringLiteral("greetings/max_bad_replies"), 5));
    return o;
}

// Host and token are inserted without percent-encoding, so they must already be fit for a URL.
QString GreetingSearchUrl(const GreetingSearchOptions& options, int page)
{
    return QStringLiteral("https://") + options.host
           + QStringLiteral("/9_Q4sjW91Qh3otqbppnN2DJv/pae/channel/data/asyncqury?from_mid=1&format=json&ie=utf-8"
                            "&oe=utf-8&subtitle=%E7%A5%9D%E7%A6%8F%E8%AF%AD&Cookie=")
           + options.token
           + QStringLiteral("&query=%E7%A5%9D%E7%A6%8F%E8%AF%AD&rn=4&stat0=&stat1=&pn=") + QString::number(page)
           + QStringLiteral("&srcid=4033&appid=4033");
}

// Tells three cases apart: an empty "disp_data" list is the end of the results, a filled one gives
// texts, and a body of any other shape returns early with the kind untouched. Only the first
// element of "data" is read.
GreetingReply ParseGreetingReply(const QByteArray& body)
{
    GreetingReply out;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return out;
    const QJsonValue data = doc.object().value(QLatin1String("data"));
    if (!data.isArray() || data.toArray().isEmpty())
        return out;
    const QJsonValue first = data.toArray().first();
    const QJsonValue disp = first.toObject().value(QLatin1String("disp_data"));
    if (!first.isObject() || !disp.isArray())
        return out;
    const QJsonArray items = disp.toArray();
    if (items.isEmpty()) {
        out.kind = GreetingReplyKind::End;
        return out;
    }
    for (const QJsonValue& v : items) {
        const QJsonObject o = v.toObject();
        const QJsonValue type = o.value(QLatin1String("stat0"));
        const QJsonValue text = o.value(QLatin1String("content"));
        // a missing member ends the reading of this reply; what came before stands
        if (!v.isObject() || !type.isString() || !text.isString())
            break;
        out.items.append({type.toString(), text.toString()});
    }
    // Set even when the first entry was malformed and no item was collected.
    out.kind = GreetingReplyKind::Texts;
    return out;
}

namespace {

// Waits `ms` milliseconds in small steps; false when told to stop meanwhile.
bool pause(int ms, const std::function<bool()>& stopped)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stopped && stopped())
            return false;
        // The remaining time is cut to whole milliseconds, so 1 is added: with 0.4 ms left it
        // sleeps 1 ms instead of spinning. The cap of 20 ms bounds the delay before a stop is
        // noticed.
        QThread::msleep(qMin<qint64>(20, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             until - std::chrono::steady_clock::now()).count() + 1));
    }
    return true;
}

QByteArray fetch(const QString& url, const std::function<bool()>& stopped)
{
    HttpCall call;
    call.method = "GET";
    call.url = url;
    call.headers = {QByteArrayLiteral("Content-Type: application/json;charset=UTF-8"),
                    QByteArrayLiteral("User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 "
                                      "(KHTML, like Gecko) Chrome/58.0.3029.110 Safari/537.36")};
    call.cancelled = stopped;
    HttpReply reply = Perform(call);
    if (!reply.ok() && reply.failure != HttpFailure::Cancelled)
        reply = Perform(call);   // a failed request is sent once more
    // The cause takes the place of the body, so the debug hook can show it; text that is no JSON
    // object yields no greetings when parsed.
    if (!reply.ok())
        return FailureCause(reply, url).toUtf8();
    return reply.body;
}

} // namespace

GreetingDownloadResult DownloadGreetings(const GreetingSearchOptions& options, const GreetingDownloadHooks& hooks)
{
    GreetingDownloadResult r;
    const auto stopped = [&hooks] { return hooks.stopped && hooks.stopped(); };
    const auto progress = [&] {
        if (hooks.progress)
            hooks.progress(r.requests, r.added);
    };
    if (!pause(options.pauseMs, stopped)) {
        r.cancelled = true;
        return r;
    }
    QSqlDatabase db = LocalDb();
    int page = 0;
    int bad = 0;
    while (true) {
        if (stopped()) {
            r.cancelled = true;
            return r;
        }
        const QString url = GreetingSearchUrl(options, page);
        const QByteArray body = fetch(url, stopped);
        if (hooks.debug)
            hooks.debug(RedactUrl(url), QString::fromUtf8(body));
        // The result is not checked: the reply in hand is still counted and read, and the top of
        // the loop sees the stop before another request.
        pause(options.pauseMs, stopped);
        ++r.requests;
        progress();
        if (body.isEmpty()) {
            // the same page is asked again
            if (++bad >= options.maxBadReplies)
                break;
            continue;
        }
        const GreetingReply reply = ParseGreetingReply(body);
        if (reply.kind == GreetingReplyKind::End)
            return r;
        // Shares its counter with empty bodies, but moves on to the next page. Only a reply with
        // texts resets the count: at a limit of 5, four bad replies and a good one leave room for
        // four more.
        if (reply.kind == GreetingReplyKind::Nothing) {
            if (++bad >= options.maxBadReplies)
                break;
        } else {
            bad = 0;
            for (qsizetype i = 0; i < reply.items.size(); ++i) {
                const auto& [type, text] = reply.items.at(i);
                if (text.isEmpty())
                    continue;
                if (text.size() > kGreetingMaxChars) {
                    ++r.skipped;   // too long for the collection: only this one is left out
                    continue;
                }
                // With 4 items and a failure at index 1, skipped grows by 3: the failing item and
                // the two after it. Texts stored earlier stay, and the download goes on with the
                // next page.
                try {
                    if (StoreGreeting(db, type, text))
                        ++r.added;
                } catch (const Error&) {
                    // a failing statement leaves out the rest of this reply
                    r.skipped += int(reply.items.size() - i);
                    break;
                }
                progress();
            }
        }
        ++page;
    }
    // Reached only through the bad-reply limit; the end of the results and a stop return earlier
    // without this message.
    r.gaveUp = QStringLiteral("搜索服务连续 %1 次没有返回可用的内容,下载已停止").arg(options.maxBadReplies);
    return r;
}

} // namespace tulvex
