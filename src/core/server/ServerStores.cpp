/*
 * Keeps parameters and the list of WeCom applications on the remote server, reaching it through
 * the Remote functions on each call and caching nothing locally. Parameter reads return either
 * bare or tagged text depending on how many numbers are asked for, which getMany hides behind one
 * map. For applications, list() supplies the uniqid that remove() needs.
 */
#include "server/ServerStores.h"

#include "server/SignIn.h"
#include "server/remote/Remote.h"
#include "store/Sql.h"

namespace tulvex::server {

namespace {
QString quoted(const QString& text)
{
    return QLatin1Char('\'') + SQLQuote(text) + QLatin1Char('\'');
}
} // namespace

QString ServerParameterStore::get(int nm)
{
    return RemoteGetParameters(QList<int>{nm});
}

void ServerParameterStore::set(int nm, const QString& value)
{
    RemoteSetParameter(nm, value);
}

QMap<int, QString> ServerParameterStore::getMany(const QList<int>& numbers)
{
    if (numbers.isEmpty())
        return {};
    if (numbers.size() == 1) {
        // a single number comes back bare; an empty answer is a missing row
        const QString v = get(numbers.first());
        QMap<int, QString> m;
        if (!v.isEmpty())
            m.insert(numbers.first(), v);
        return m;
    }
    return ParseTaggedParameters(RemoteGetParameters(numbers), numbers);
}

int ServerApplicationCache::replace(const QString& corpid, const QString& secret, const QList<AgentRow>& rows)
{
    // Clears this corp's rows stored under the same secret or under none; rows with another secret
    // stay. This runs even when the new list is empty, and the result is then 0.
    RemoteExec(QStringLiteral("delete from wx_agentlist where corpid=") + quoted(corpid) + QStringLiteral(
                   " and (corpsecret=") + quoted(secret) + QStringLiteral(" or corpsecret='')"));
    int written = 0;
    // Corp and secret come from the arguments, not from the row, so the next replace with the same
    // pair finds these rows again.
    for (const AgentRow& r : rows) {
        RemoteExec(QStringLiteral("insert into wx_agentlist(corpid,agentid,name,square_logo_url,round_logo_url,"
                                  "corpsecret,access_token) values (")
                   + quoted(corpid) + QLatin1Char(',') + QString::number(r.agentid) + QLatin1Char(',')
                   + quoted(r.name) + QLatin1Char(',') + quoted(r.squareLogoUrl) + QLatin1Char(',')
                   + quoted(r.roundLogoUrl) + QLatin1Char(',') + quoted(secret) + QLatin1Char(',')
                   + quoted(r.accessToken) + QLatin1Char(')'));
        ++written;
    }
    return written;
}

QList<AgentRow> ServerApplicationCache::list()
{
    // Fields are read by position below, from corpid at 0 to Uniqid at 7, so the column order here
    // and those indexes must change together.
    Dataset ds = RemoteQuery(QStringLiteral("select corpid,agentid,name,square_logo_url,round_logo_url,corpsecret,"
                                            "access_token,Uniqid from wx_agentlist where isdel=0 "
                                            "order by corpid,agentid asc"));
    QList<AgentRow> out;
    for (ds.first(); !ds.eof(); ds.next()) {
        AgentRow r;
        r.corpid = ds.asText(0);
        r.agentid = ds.asInteger(1);
        r.name = ds.asText(2);
        r.squareLogoUrl = ds.asText(3);
        r.roundLogoUrl = ds.asText(4);
        r.corpsecret = ds.asText(5);
        r.accessToken = ds.asText(6);
        r.uniqid = ds.asInteger(7);
        out << r;
    }
    return out;
}

void ServerApplicationCache::remove(qint64 uniqid)
{
    // Deletes the row outright instead of setting the isdel flag that list() filters on.
    RemoteExec(QStringLiteral("Delete From wx_agentlist Where Uniqid=") + QString::number(uniqid));
}

} // namespace tulvex::server
