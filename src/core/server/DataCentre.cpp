/*
 * Builds the browser settings and SQL texts for the CorpData records and interprets the member
 * rows that come back; no statement is run here. An edited record goes through CheckCorpData first
 * and then SaveCorpDataSql, which converts its times with EditorSeconds and chooses insert or
 * update by the key. For a typed owner, MemberPrefixSql gives the query and ResolveOwner sorts its
 * rows into none, one or many. Free text goes into a statement through SQLQuote between single
 * quotes, record numbers through WholeNumber.
 */
#include "server/DataCentre.h"

#include "common/Error.h"
#include "store/Sql.h"
#include "store/Text.h"

#include <QDateTime>

namespace tulvex::server {

namespace {

// MM is the month and mm the minutes. The two-digit fields need their leading zeros, so "2024/1/5
// 8:00:00" does not parse.
const QString EditorFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss");

QString number(const QString& text, const char* what)
{
    return WholeNumber(text, what);
}

} // namespace

BrowserParams DataCentreBrowser()
{
    BrowserParams p;
    // This pair names the same menu branch as the kinds query in DataCentreLookupSqls (codeid=10,
    // UpperNM=7800); change both together.
    p.codeId = 10;
    p.kindsUnder = 7800;
    p.table = QStringLiteral("corpdata");
    p.baseCondition = QStringLiteral("isdel=0");
    p.corpScoped = true;
    p.pageOrder = QStringLiteral("starttime desc");
    p.masterCaption = QStringLiteral("业务数据中心");
    p.dateKinds = {{QStringLiteral("创建时间"), DateColumn::CreatedSeconds},
                   {QStringLiteral("有效开始时间"), DateColumn::StartSeconds},
                   {QStringLiteral("有效结束时间"), DateColumn::ExpirySeconds},
                   {QStringLiteral("无过期时间"), DateColumn::NoExpiry}};
    // Zero-based index into dateKinds, so reordering that list changes which date kind comes up
    // first.
    p.initialDateKind = 1;
    // AgentID, UserID and uTemplate each stand here twice, once searched by the stored value and
    // once by the name behind it.
    p.fields = {{QStringLiteral("数据类型"), QStringLiteral("DataTag"), SearchField::Kind},
                {QStringLiteral("交互标签"), QStringLiteral("KeyWord"), SearchField::Like},
                {QStringLiteral("应用ID"), QStringLiteral("AgentID"), SearchField::Like},
                {QStringLiteral("应用名"), QStringLiteral("AgentID"), SearchField::Agent},
                {QStringLiteral("数据归属ID"), QStringLiteral("UserID"), SearchField::Like},
                {QStringLiteral("数据归属"), QStringLiteral("UserID"), SearchField::Member},
                {QStringLiteral("标题"), QStringLiteral("Title"), SearchField::Like},
                {QStringLiteral("图文模版ID"), QStringLiteral("uTemplate"), SearchField::Number},
                {QStringLiteral("图文模版"), QStringLiteral("uTemplate"), SearchField::Template},
                {QStringLiteral("消息内容"), QStringLiteral("Content"), SearchField::Like}};
    p.detailsWidth = 10;
    return p;
}

// The id is cast to varchar because T-SQL would otherwise treat "+" with a number as addition. The
// resulting "12.Name" is the form that LookupName takes apart.
QString AgentLookupSql(const QString& corpId)
{
    return QStringLiteral("SELECT agentid,cast(agentid as varchar(12))+'.'+name FROM wx_agentlist(nolock) where isdel=0 "
                          "and corpid='")
           + SQLQuote(corpId) + QStringLiteral("'ORDER BY agentid");
}

QString MemberLookupSql(const QString& corpId)
{
    return QStringLiteral("Select UserID,Name From wx_userlist where isdel=0 and corpid='") + SQLQuote(corpId)
           + QLatin1Char('\'');
}

// Results are told apart by position, so a new lookup must not shift the others. Only members and
// applications are limited to the corp; the kinds and templates queries have no corpid condition.
QStringList DataCentreLookupSqls(const QString& corpId)
{
    return {MemberLookupSql(corpId),
            QStringLiteral("SELECT NM,Caption FROM _MainMenu WHERE codeid=10 AND UpperNM=7800 AND isdel=0 ORDER BY OrderID"),
            AgentLookupSql(corpId),
            QStringLiteral("SELECT uniqid,cast(uniqid as varchar(12))+'.'+name FROM wx_template where isdel=0")};
}

// Tests presence only; a malformed number or time surfaces later as an Error from SaveCorpDataSql.
// Content is the one field not trimmed, so a message of blanks passes while a keyword of blanks
// fails.
CorpDataProblem CheckCorpData(const CorpDataRecord& r)
{
    using P = CorpDataProblem;
    if (r.kind.trimmed().isEmpty())
        return {P::Kind, QStringLiteral("请指定数据类型.")};
    if (r.keyword.trimmed().isEmpty())
        return {P::Keyword, QStringLiteral("请输入交互标签.")};
    if (r.agentId.trimmed().isEmpty())
        return {P::Agent, QStringLiteral("请指定应用ID.")};
    if (r.start.trimmed().isEmpty())
        return {P::Start, QStringLiteral("请输入有效开始时间.")};
    if (r.content.isEmpty())
        return {P::Content, QStringLiteral("请输入消息内容.")};
    // The default problem has field None and an empty text, which means the record passed.
    return {};
}

qint64 EditorSeconds(const QString& text)
{
    if (text.trimmed().isEmpty())
        return 0;
    const QDateTime t = QDateTime::fromString(text.trimmed(), EditorFormat);
    // An unreadable time is refused here, so that it can't be mistaken for the 0 of an empty one.
    if (!t.isValid())
        throw Error(QStringLiteral("时间格式不正确: ") + text);
    return UnixSeconds(t);
}

QString SaveCorpDataSql(const CorpDataRecord& r, const QString& corpId)
{
    // All conversions come before any SQL is put together, so a bad number or time throws without
    // a half-built statement.
    const QString kind = number(r.kind, "DataTag");
    const QString agent = number(r.agentId, "AgentID");
    const QString tmpl = r.templateId.trimmed().isEmpty() ? QStringLiteral("0") : number(r.templateId, "uTemplate");
    const QString start = QString::number(EditorSeconds(r.start));
    const QString expiry = QString::number(EditorSeconds(r.expiry));
    // Public data belongs to no single member: for kind 7810 the owner is stored empty even when
    // the record still holds a user ID.
    const QString user = kind.toInt() == PublicData ? QString() : r.userId.trimmed();
    const QString q = QStringLiteral("'");
    // The select list must keep the order of the column list. CreateTime is taken from the
    // database server's clock, while start and expiry come from the editor's texts.
    if (r.key == 0)
        return QStringLiteral("Insert Into CorpData(Corpid,Agentid,DataTag,Title,Keyword,CONTENT,UserID,CreateTime,StartTime,"
                              "ExpireTime,uTemplate)\r\nselect '")
               + SQLQuote(corpId) + q + QLatin1Char(',') + agent + QLatin1Char(',') + kind + QStringLiteral(",'")
               + SQLQuote(r.title) + q + QStringLiteral(",'") + SQLQuote(r.keyword) + q + QStringLiteral(",'")
               + SQLQuote(r.content) + q + QStringLiteral(",'") + SQLQuote(user) + q
               + QStringLiteral(",dbo.UNIX_TIMESTAMP(GETDATE())") + QLatin1Char(',') + start + QLatin1Char(',') + expiry
               + QLatin1Char(',') + tmpl;
    // Corpid and CreateTime are left out on purpose of the update, so they keep the values from
    // the insert.
    return QStringLiteral("update CorpData set\r\nAgentid=") + agent + QStringLiteral(",DataTag=") + kind
           + QStringLiteral(",Title='") + SQLQuote(r.title) + q + QStringLiteral(",Keyword='") + SQLQuote(r.keyword) + q
           + QStringLiteral(",CONTENT='") + SQLQuote(r.content) + q + QStringLiteral(",UserID='") + SQLQuote(user) + q
           + QStringLiteral(",StartTime=") + start + QStringLiteral(",ExpireTime=") + expiry
           + QStringLiteral(",uTemplate=") + tmpl + QStringLiteral(" where uniqid=") + QString::number(r.key);
}

// Removes the rows outright instead of setting the isdel mark that the queries filter on.
QString DeleteCorpDataSql(const QList<qint64>& keys)
{
    return QStringLiteral("Delete From CorpData where uniqid in (") + KeyList(keys) + QLatin1Char(')');
}

// ResolveOwner reads the columns by the aliases codeid and tagname, so they must stay the same in
// both places.
QString MemberPickerSql(const QString& corpId)
{
    return QStringLiteral("SELECT userid AS codeid,name AS tagname FROM wx_userlist WHERE isdel=0 AND corpid='")
           + SQLQuote(corpId) + QLatin1Char('\'');
}

QString MemberPrefixSql(const QString& corpId, const QString& typed)
{
    const QString body = LikeBody(typed.trimmed());
    // The parentheses hold the "or" inside the corp condition; without them a name match would
    // bring in members of other corps. The pattern relies on "!" as its escape character.
    return MemberPickerSql(corpId) + QStringLiteral(" and (userid like '") + body + QStringLiteral("%' escape '!'")
           + QStringLiteral(" or name like '") + body + QStringLiteral("%' escape '!')");
}

OwnerMatch ResolveOwner(Dataset rows)
{
    OwnerMatch m;
    if (rows.recordCount() == 0)
        return m;
    // With several matches userId and name stay empty, so no arbitrary first row passes for the
    // answer.
    if (rows.recordCount() > 1) {
        m.kind = OwnerMatch::Many;
        return m;
    }
    rows.first();
    m.kind = OwnerMatch::One;
    m.userId = rows.asText(QStringLiteral("codeid"));
    m.name = rows.asText(QStringLiteral("tagname"));
    return m;
}

QString LookupName(const QString& text)
{
    // Only the first dot separates, so "12.A.B" gives "A.B"; a text without a dot comes back
    // whole.
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.mid(dot + 1);
}

} // namespace tulvex::server
