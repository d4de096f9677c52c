#pragma once

#include "server/Browser.h"
#include "server/remote/Dataset.h"

#include <QList>
#include <QPair>
#include <QString>

namespace tulvex::server {

// Kinds of the company's prepared reply data (CorpData.DataTag).
constexpr int PublicData = 7810;
constexpr int PersonalData = 7820;
constexpr int EventData = 7830;

// The data centre's browser: CorpData of the signed-in corp, four date kinds
// ("有效开始时间" first shown), and the searchable columns; the two template
// captions search uTemplate (by number and by the template's name).
BrowserParams DataCentreBrowser();

// The lookups of the data centre, in this order: members, kinds, applications,
// templates (value, text). The corp ID is quoted.
QStringList DataCentreLookupSqls(const QString& corpId);
// The corp's applications (value: id, text: id + "." + name), by id.
QString AgentLookupSql(const QString& corpId);
// The corp's members (value: user ID, text: name).
QString MemberLookupSql(const QString& corpId);

// One record as the editor holds it.
struct CorpDataRecord {
    qint64 key = 0;          // uniqid; 0: a new record
    QString kind;            // DataTag value; empty: none chosen
    QString keyword;         // interaction tag
    QString agentId;         // application value; empty: none chosen
    QString title;
    QString start;           // "yyyy/MM/dd HH:mm:ss" or empty
    QString expiry;          // same, empty: never expires
    QString templateId;      // empty: none
    QString userId;
    QString content;
};

// The editor's checks in order; the first failure names its field and text.
struct CorpDataProblem {
    enum Field { None, Kind, Keyword, Agent, Start, Content };
    Field field = None;
    QString text;
};
CorpDataProblem CheckCorpData(const CorpDataRecord& r);

// The insert (new) or update statement of a checked record. Numbers (kind,
// application, template, key) that are not whole numbers throw Error: nothing
// but quoted texts and validated numbers reaches the statement.
QString SaveCorpDataSql(const CorpDataRecord& r, const QString& corpId);
// "Delete From CorpData where uniqid in (...)".
QString DeleteCorpDataSql(const QList<qint64>& keys);

// Seconds of a "yyyy/MM/dd HH:mm:ss" text (local wall clock); 0 when empty.
qint64 EditorSeconds(const QString& text);

// The member picker's query of the corp, and that query narrowed to user IDs or
// names starting with the typed text ("%" and "_" taken literally).
QString MemberPickerSql(const QString& corpId);
QString MemberPrefixSql(const QString& corpId, const QString& typed);

// What a typed owner resolved to: no member, exactly one, or several (the picker
// is opened with the narrowed query).
struct OwnerMatch {
    enum Kind { NoMatch, One, Many };
    Kind kind = NoMatch;
    QString userId;
    QString name;
};
OwnerMatch ResolveOwner(Dataset rows);

// "12.Name" -> "Name": a lookup text without its leading id and ".".
QString LookupName(const QString& text);

} // namespace tulvex::server
