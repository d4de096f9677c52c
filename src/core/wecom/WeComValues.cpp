/*
 * Holds the process's WeCom connection values and keeps the local tables for cached applications
 * and customer-contact users. Stored parameters are copied into the shared values object, where a
 * missing parameter leaves the old value standing. The table functions pair their deletes and
 * inserts inside one transaction, so a list is swapped as a whole. Follow users live in two
 * tables: the fetched list, and the chosen subset that can be filled from it by a single SQL
 * statement. Rows are separated by company id, so replacing one company's list leaves the others
 * alone.
 */
#include "wecom/WeComValues.h"

#include "common/AppContext.h"
#include "store/Database.h"
#include "store/ParameterStore.h"
#include "store/Parameters.h"
#include "store/Sql.h"

#include <QSqlQuery>
#include <QVariant>

namespace tulvex {

WeComValues& WeCom()
{
    // Built on the first call and kept until the process ends, so the returned reference can be
    // held and every caller changes the same object.
    static WeComValues values;
    return values;
}

WeComLinkAddresses WeComLinks()
{
    const Settings& s = App().settings;
    return {s.text(QStringLiteral("wecom/limits_url"), QStringLiteral("https://developer.work.weixin.qq.com/document/path/90312")),
            s.text(QStringLiteral("wecom/console_url"), QStringLiteral("https://work.weixin.qq.com/wework_admin/frame")),
            s.text(QStringLiteral("wecom/help_url"), QStringLiteral("https://www.tulvex.com/help/wecom-settings"))};
}

void LoadWeComValues(ParameterStore& store, WeComValues& values)
{
    const QMap<int, QString> v = store.getMany({ParaNo::CorpId, ParaNo::CorpSecret, ParaNo::AccessToken,
                                                ParaNo::AgentId, ParaNo::TokenExpiresIn, ParaNo::TokenFetchTime,
                                                ParaNo::CustomerContactOn});
    // An entry that is present but empty still overwrites the field; only an absent number leaves
    // it alone.
    auto take = [&](int nm, QString& field) {
        if (v.contains(nm))
            field = v.value(nm);
    };
    take(ParaNo::CorpId, values.CorpId);
    take(ParaNo::CorpSecret, values.CorpSecret);
    take(ParaNo::AccessToken, values.AccessToken);
    take(ParaNo::AgentId, values.AgentId);
    take(ParaNo::TokenExpiresIn, values.TokenExpiresIn);
    take(ParaNo::TokenFetchTime, values.TokenFetchTime);
    // Handled apart from take because the stored text has to be turned into a bool by
    // ParaFlagValue.
    if (v.contains(ParaNo::CustomerContactOn))
        values.CustomerContactOn = ParaFlagValue(v.value(ParaNo::CustomerContactOn));
}

// The token times, the customer-contact flag and the API base values stay, so a caller that wants
// a blank set must reset those itself.
void ClearWeComCredentials(WeComValues& values)
{
    values.CorpId.clear();
    values.CorpSecret.clear();
    values.AccessToken.clear();
    values.AgentId.clear();
}

int LocalApplicationCache::replace(const QString& corpid, const QString& secret, const QList<AgentRow>& rows)
{
    QSqlDatabase db = LocalDb();
    int written = 0;
    InTransaction(db, [&] {
        // Rows of the same company under another secret survive. With secret "S1", rows holding
        // "S1" or '' go and a row holding "S2" stays.
        ExecSQL(db, QStringLiteral("delete from wx_agentlist where corpid=? and (corpsecret=? or corpsecret='')"),
                {corpid, secret});
        for (const AgentRow& r : rows) {
            // Company and secret come from the arguments, not from r.corpid and r.corpsecret, so
            // the new rows are the ones the delete above finds next time.
            ExecSQL(db,
                    QStringLiteral("insert into wx_agentlist(corpid,agentid,name,square_logo_url,round_logo_url,"
                                   "corpsecret,access_token) values (?,?,?,?,?,?,?)"),
                    {corpid, r.agentid, r.name, r.squareLogoUrl, r.roundLogoUrl, secret, r.accessToken});
            ++written;
        }
    });
    return written;
}

QList<AgentRow> LocalApplicationCache::list()
{
    QList<AgentRow> out;
    // The column order here must match the value(0) to value(7) reads below, which go by position.
    QSqlQuery q = RunQuery(LocalDb(), QStringLiteral("select corpid,agentid,name,square_logo_url,round_logo_url,"
                                                     "corpsecret,access_token,Uniqid from wx_agentlist "
                                                     "order by corpid,agentid asc"));
    while (q.next()) {
        AgentRow r;
        r.corpid = q.value(0).toString();
        r.agentid = q.value(1).toLongLong();
        r.name = q.value(2).toString();
        r.squareLogoUrl = q.value(3).toString();
        r.roundLogoUrl = q.value(4).toString();
        r.corpsecret = q.value(5).toString();
        r.accessToken = q.value(6).toString();
        r.uniqid = q.value(7).toLongLong();
        out << r;
    }
    return out;
}

void LocalApplicationCache::remove(qint64 uniqid)
{
    ExecSQL(LocalDb(), QStringLiteral("Delete From wx_agentlist Where Uniqid=?"), {uniqid});
}

void ReplaceFollowUsers(const QSqlDatabase& db, const QString& corpid, const QStringList& users)
{
    // A QSqlDatabase copy refers to the same connection; the copy exists because the parameter is
    // const.
    QSqlDatabase conn = db;
    InTransaction(conn, [&] {
        ExecSQL(conn, QStringLiteral("delete from wx_follow_user where corpid=?"), {corpid});
        for (const QString& u : users)
            ExecSQL(conn, QStringLiteral("insert into wx_follow_user(status,corpid,follow_user) values (0,?,?)"),
                    {corpid, u});
    });
}

QStringList FollowUsers(const QSqlDatabase& db, const QString& corpid)
{
    QStringList out;
    QSqlQuery q = RunQuery(db, QStringLiteral("select follow_user from wx_follow_user where corpid=? order by Uniqid"),
                           {corpid});
    while (q.next())
        out << q.value(0).toString();
    return out;
}

QStringList ChosenFollowUsers(const QSqlDatabase& db, const QString& corpid)
{
    QStringList out;
    QSqlQuery q = RunQuery(db, QStringLiteral("select follow_user from wx_follow_user_used where corpid=? order by Uniqid"),
                           {corpid});
    while (q.next())
        out << q.value(0).toString();
    return out;
}

void ChooseFollowUsers(const QSqlDatabase& db, const QString& corpid, const QStringList& users)
{
    // Read once before the inserts, so the check is a list lookup instead of a query for each
    // user.
    const QStringList chosen = ChosenFollowUsers(db, corpid);
    QSqlDatabase conn = db;
    InTransaction(conn, [&] {
        for (const QString& u : users)
            if (!chosen.contains(u))
                ExecSQL(conn, QStringLiteral("insert into wx_follow_user_used(corpid,follow_user) values (?,?)"),
                        {corpid, u});
    });
}

void ChooseAllFollowUsers(const QSqlDatabase& db, const QString& corpid)
{
    QSqlDatabase conn = db;
    InTransaction(conn, [&] {
        // Emptying the company's set first prevents users already chosen from appearing twice
        // after the copy.
        ExecSQL(conn, QStringLiteral("delete from wx_follow_user_used where corpid=?"), {corpid});
        ExecSQL(conn,
                QStringLiteral("insert into wx_follow_user_used(corpid,follow_user) select corpid,follow_user "
                               "from wx_follow_user where corpid=? order by Uniqid"),
                {corpid});
    });
}

void UnchooseFollowUsers(const QSqlDatabase& db, const QString& corpid, const QStringList& users)
{
    QSqlDatabase conn = db;
    InTransaction(conn, [&] {
        // Names are matched exactly as stored; one that is not chosen deletes nothing.
        for (const QString& u : users)
            ExecSQL(conn, QStringLiteral("delete from wx_follow_user_used where corpid=? and follow_user=?"), {corpid, u});
    });
}

void UnchooseAllFollowUsers(const QSqlDatabase& db, const QString& corpid)
{
    ExecSQL(db, QStringLiteral("delete from wx_follow_user_used where corpid=?"), {corpid});
}

int FindNextItem(const QStringList& items, const QString& keyword, int from)
{
    // Qt treats an empty string as contained in every string, so without this test an empty
    // keyword would hit the next item.
    if (keyword.isEmpty() || items.isEmpty())
        return -1;
    const int n = int(items.size());
    for (int step = 1; step <= n; ++step) {
        // Any negative start counts as -1, which makes index 0 the first one tried. With three
        // items and from = 1 the order is 2, 0, 1: the current item comes last and is found again
        // if it is the sole match.
        const int i = ((from < 0 ? -1 : from) + step) % n;
        if (items[i].contains(keyword, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

} // namespace tulvex
