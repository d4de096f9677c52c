/*
 * Reads departments and members, either from a local database or through remote queries, and turns
 * them into a department tree, pages of members and display texts. Department rows become a tree
 * of parent indices first; a page query then takes that tree with a filter, because a search by
 * department name is decided against the tree and not in SQL. Both page queries build a keyword
 * test, put what they can of it into the where clause and check departments on the rows read. The
 * two source classes at the end forward the same pair of calls to the local or the remote
 * functions.
 */
#include "contacts/DirectoryView.h"

#include "common/Error.h"
#include "server/remote/Remote.h"
#include "store/Sql.h"
#include "store/Text.h"

#include <algorithm>

#include <QHash>
#include <QSet>
#include <QSqlQuery>

namespace tulvex {

namespace {

// Text that is not a number falls back to the caller's default code; a number is returned trimmed
// even when the caller has no text for it.
QString codeOrDefault(const QString& code, const char* otherwise)
{
    return IsNumberText(code.trimmed()) ? code.trimmed() : QLatin1String(otherwise);
}

// Takes the ids out of the stored JSON array text: "[1, 2]" gives 1 and 2, and "1,2" without
// brackets gives the same. Parts that are not whole numbers are skipped, so a text with no usable
// id gives an empty list.
QList<qint64> departmentIds(const QString& text)
{
    QList<qint64> ids;
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('[')))
        t.remove(0, 1);
    if (t.endsWith(QLatin1Char(']')))
        t.chop(1);
    for (const QString& part : t.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 id = part.trimmed().toLongLong(&ok);
        if (ok)
            ids << id;
    }
    return ids;
}

} // namespace

// A missing or non-numeric code reads as "0", but a numeric code outside 0 to 2 gives an empty
// text.
QString DirectoryGenderText(const QString& code)
{
    const QString c = codeOrDefault(code, "0");
    if (c == QLatin1String("0"))
        return QStringLiteral("未定义");
    if (c == QLatin1String("1"))
        return QStringLiteral("男");
    if (c == QLatin1String("2"))
        return QStringLiteral("女");
    return {};
}

// The default here is "4", so a member without a usable status shows as not activated; numeric
// codes other than 1, 2 and 4 give an empty text.
QString DirectoryStatusText(const QString& code)
{
    const QString c = codeOrDefault(code, "4");
    if (c == QLatin1String("1"))
        return QStringLiteral("已激活");
    if (c == QLatin1String("2"))
        return QStringLiteral("禁用");
    if (c == QLatin1String("4"))
        return QStringLiteral("未激活");
    return {};
}

// Reads the same kind of code as a follow state: 0 and 4 share one text, and 0 is the default.
QString DirectoryFollowText(const QString& code)
{
    const QString c = codeOrDefault(code, "0");
    if (c == QLatin1String("0") || c == QLatin1String("4"))
        return QStringLiteral("未关注");
    if (c == QLatin1String("1"))
        return QStringLiteral("已关注");
    if (c == QLatin1String("2"))
        return QStringLiteral("禁用");
    return {};
}

// The reverse of the text functions, for a typed keyword. The whole word must match, and any field
// other than gender uses the status table. An unknown word gives "-1", a code none of the text
// functions has a text for, so the search still runs as a comparison instead of being dropped.
QString DirectorySearchCode(const QString& field, const QString& text)
{
    const QString t = text.trimmed();
    static const QHash<QString, QString> gender{{"男", "1"}, {"女", "2"}, {"未定义", "0"}};
    // The status table accepts the follow words as well, so "未关注" and "未激活" both search for 4.
    static const QHash<QString, QString> status{{"已激活", "1"}, {"禁用", "2"}, {"未激活", "4"},
                                                {"关注", "1"},   {"已关注", "1"}, {"未关注", "4"}};
    const auto& table = field.compare(QLatin1String("gender"), Qt::CaseInsensitive) == 0 ? gender : status;
    return table.value(t, QStringLiteral("-1"));
}

// With duplicate ids the first one wins, the same choice BuildDepartmentTree makes when it
// resolves parents.
int DepartmentTree::indexOf(qint64 id) const
{
    for (int i = 0; i < departments.size(); ++i)
        if (departments.at(i).id == id)
            return i;
    return -1;
}

// Joins the department's name with those of at most three ancestors, topmost first, so a
// department five levels down shows only its last four names. An unknown id gives an empty text.
QString DepartmentTree::path(qint64 id) const
{
    int i = indexOf(id);
    if (i < 0)
        return {};
    QStringList parts{departments.at(i).name};
    for (int up = 0; up < 3 && parent.at(i) >= 0; ++up) {
        i = parent.at(i);
        parts.prepend(departments.at(i).name);
    }
    return parts.join(QLatin1Char('\\'));
}

// Fills parent with one entry per department at the same position: the index of its parent, or -1
// for the top level. A parent id that is not in the list, or that is the department's own id, also
// gives -1.
DepartmentTree BuildDepartmentTree(QList<DirectoryDepartment> departments)
{
    DepartmentTree t;
    t.departments = std::move(departments);
    QHash<qint64, int> byId;
    for (int i = 0; i < t.departments.size(); ++i)
        if (!byId.contains(t.departments.at(i).id))
            byId.insert(t.departments.at(i).id, i);
    for (const DirectoryDepartment& d : std::as_const(t.departments))
        t.parent << (d.parentId != d.id ? byId.value(d.parentId, -1) : -1);
    // A department from which the walk up never reaches the top is in a cycle:
    // it goes to the top level, which breaks the cycle for the others.
    for (int i = 0; i < t.parent.size(); ++i) {
        int at = i;
        for (int steps = 0; at >= 0; ++steps) {
            // A walk without a cycle visits each department at most once, so more steps than
            // departments proves a cycle. With A under B and B under A, the walk from A passes two
            // steps and A gets -1; the later walk from B then ends at A, and B stays below it.
            if (steps > t.parent.size()) {
                t.parent[i] = -1;
                break;
            }
            at = t.parent.at(at);
        }
    }
    return t;
}

// Rows keep Uniqid order; the order column is only loaded into the department and does not sort
// anything here.
DepartmentTree LoadDepartmentTree(const QSqlDatabase& db, const QString& corpId)
{
    QList<DirectoryDepartment> list;
    QSqlQuery q = RunQuery(db, QStringLiteral("select id,name,parentid,[order] from wx_department "
                                              "where isdel=0 and corpid=? order by Uniqid"),
                           {corpId});
    while (q.next())
        list << DirectoryDepartment{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toLongLong(),
                                    q.value(3).toLongLong()};
    return BuildDepartmentTree(list);
}

namespace {

// The order matters: rowFrom reads by position, so this list, kServerMemberColumns and the indices
// in rowFrom must change together.
const QString kMemberColumns = QStringLiteral("userid,name,alias,department,position,mobile,gender,email,weixinid,"
                                              "avatar,status,extattr,Uniqid");
// The server's member table has no alias: an empty text stands in for it.
const QString kServerMemberColumns = QStringLiteral("userid,name,'' as alias,department,position,mobile,gender,email,"
                                                    "weixinid,avatar,status,extattr,Uniqid");

// How the keyword limits the members: a column equal to a code, a column
// beginning with the keyword (wildcards taken literally), or a department
// whose name begins with the keyword (decided here, against the tree).
struct KeywordTest {
    enum Kind { None, Equals, Prefix, DepartmentName } kind = None;
    QString field;
    QString value;               // Equals: the code; Prefix: the keyword
    // When no name matches, this set stays empty and keepRow then drops every member.
    QSet<qint64> departments;    // DepartmentName: the departments whose name matches
};

// Kind None means the keyword does not narrow the result: it is blank, the field is not
// searchable, or it is the alias while withAlias is false.
KeywordTest keywordTest(const DepartmentTree& tree, const DirectoryFilter& filter, bool withAlias)
{
    // The field name is later joined into the SQL text, where it cannot be a bound value, so only
    // names from this list may get through with a kind other than None.
    static const QStringList searchable{"name", "gender", "userid", "alias", "position", "mobile",
                                        "email", "weixinid", "department", "status"};
    KeywordTest k;
    k.field = filter.field.toLower();
    const QString keyword = filter.keyword.trimmed();
    if (keyword.isEmpty() || !searchable.contains(k.field) || (!withAlias && k.field == QLatin1String("alias")))
        return k;
    if (k.field == QLatin1String("gender") || k.field == QLatin1String("status")) {
        k.kind = KeywordTest::Equals;
        k.value = DirectorySearchCode(k.field, keyword);
    } else if (k.field == QLatin1String("department")) {
        k.kind = KeywordTest::DepartmentName;
        for (const DirectoryDepartment& d : tree.departments)
            if (d.name.startsWith(keyword, Qt::CaseInsensitive))
                k.departments.insert(d.id);
    } else {
        k.kind = KeywordTest::Prefix;
        k.value = keyword;
    }
    return k;
}

// The keyword as a LIKE pattern matching the beginning, with "\" as escape;
// `alsoBracket` escapes "[" too (a wildcard on the company server).
QString prefixPattern(const QString& keyword, bool alsoBracket)
{
    QString p = keyword;
    // The backslash must be doubled first; done later, it would also double the escapes added for
    // "%" and "_". The keyword "5%_a" becomes "5\%\_a%", where only the last "%" is a wildcard.
    p.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('%'), QStringLiteral("\\%"))
        .replace(QLatin1Char('_'), QStringLiteral("\\_"));
    if (alsoBracket)
        p.replace(QLatin1Char('['), QStringLiteral("\\["));
    return p + QLatin1Char('%');
}

// Whether a member read with the keyword's SQL part also passes the checked
// departments and the department-name search.
bool keepRow(const DirectoryMember& m, const DirectoryFilter& filter, const QSet<qint64>& checked, const KeywordTest& k)
{
    const QList<qint64> ids = departmentIds(m.department);
    if (!filter.allDepartments && std::none_of(ids.begin(), ids.end(), [&](qint64 id) { return checked.contains(id); }))
        return false;
    if (k.kind == KeywordTest::DepartmentName
        && std::none_of(ids.begin(), ids.end(), [&](qint64 id) { return k.departments.contains(id); }))
        return false;
    return true;
}

// The page of the rows that passed.
DirectoryPage cutPage(const QList<DirectoryRow>& all, int page, int pageSize)
{
    DirectoryPage out;
    out.total = int(all.size());
    // Keeps the divisions below from dividing by zero.
    pageSize = std::max(1, pageSize);
    out.pages = out.total / pageSize + (out.total % pageSize ? 1 : 0);
    out.page = std::clamp(page, 1, std::max(1, out.pages));
    out.rows = all.mid((out.page - 1) * pageSize, pageSize);
    return out;
}

// A row in the column order of kMemberColumns, read through `value(i)`.
template <typename Value>
DirectoryRow rowFrom(Value value)
{
    DirectoryRow r;
    DirectoryMember& m = r.member;
    m.userid = value(0);
    m.name = value(1);
    m.alias = value(2);
    m.department = value(3);
    m.position = value(4);
    m.mobile = value(5);
    m.gender = value(6);
    m.email = value(7);
    m.weixinid = value(8);
    m.avatar = value(9);
    m.status = value(10);
    m.extattr = value(11);
    r.uniqid = value(12).toLongLong();
    return r;
}

} // namespace

// Reads every row the SQL part finds and cuts the page afterwards. Departments are stored as array
// text and tested in keepRow, so the total and the page bounds are known only once all rows have
// been checked.
DirectoryPage QueryDirectoryPage(const QSqlDatabase& db, const DepartmentTree& tree, const DirectoryFilter& filter,
                                 int page, int pageSize)
{
    QString sql = QStringLiteral("select ") + kMemberColumns + QStringLiteral(" from wx_userlist where isdel=0 and corpid=?");
    QVariantList values{filter.corpId};
    const KeywordTest k = keywordTest(tree, filter, true);
    if (k.kind == KeywordTest::Equals) {
        sql += QStringLiteral(" and ") + k.field + QStringLiteral("=?");
        values << k.value;
    } else if (k.kind == KeywordTest::Prefix) {
        sql += QStringLiteral(" and ") + k.field + QStringLiteral(" like ? escape '\\'");
        values << prefixPattern(k.value, false);
    }
    sql += QStringLiteral(" order by Uniqid");
    const QSet<qint64> checked(filter.departments.begin(), filter.departments.end());
    QList<DirectoryRow> all;
    QSqlQuery q = RunQuery(db, sql, values);
    while (q.next()) {
        DirectoryRow r = rowFrom([&](int i) { return q.value(i).toString(); });
        if (keepRow(r.member, filter, checked, k))
            all << r;
    }
    return cutPage(all, page, pageSize);
}

// The remote query is sent as one text without bound values, so the company id goes in through
// SQLQuote.
DepartmentTree LoadServerDepartmentTree(const QString& corpId)
{
    QList<DirectoryDepartment> list;
    server::Dataset ds = server::RemoteQuery(QStringLiteral("select id,name,parentid,[order] from wx_department(nolock) "
                                                            "where isdel=0 and corpid=N'")
                                             + SQLQuote(corpId) + QStringLiteral("' order by Uniqid"));
    for (ds.first(); !ds.eof(); ds.next())
        list << DirectoryDepartment{ds.asText(0).toLongLong(), ds.asText(1), ds.asText(2).toLongLong(),
                                    ds.asText(3).toLongLong()};
    return BuildDepartmentTree(list);
}

// The where clause for the server. A department-name search adds nothing to it, so a caller must
// still pass the rows through keepRow.
QString ServerDirectoryCondition(const DepartmentTree& tree, const DirectoryFilter& filter)
{
    QString c = QStringLiteral("isdel=0 and corpid=N'") + SQLQuote(filter.corpId) + QLatin1Char('\'');
    const KeywordTest k = keywordTest(tree, filter, false);
    if (k.kind == KeywordTest::Equals) {
        bool ok = false;
        const int code = k.value.toInt(&ok);
        // The code is written unquoted, so it goes through an integer first; anything that does
        // not convert becomes -1.
        c += QStringLiteral(" and ") + k.field + QLatin1Char('=') + QString::number(ok ? code : -1);
    } else if (k.kind == KeywordTest::Prefix)
        c += QStringLiteral(" and ") + k.field + QStringLiteral(" like N'") + SQLQuote(prefixPattern(k.value, true))
             + QStringLiteral("' escape '\\'");
    return c;
}

// Takes one of two ways: when the condition alone decides which rows count, the server does the
// paging; otherwise all matching rows are fetched, filtered here and cut like the local ones.
DirectoryPage QueryServerDirectoryPage(const DepartmentTree& tree, const DirectoryFilter& filter, int page, int pageSize)
{
    const QString condition = ServerDirectoryCondition(tree, filter);
    const KeywordTest k = keywordTest(tree, filter, false);
    const auto read = [](server::Dataset& ds, QList<DirectoryRow>& into, const auto& keep) {
        for (ds.first(); !ds.eof(); ds.next()) {
            DirectoryRow r = rowFrom([&](int i) { return ds.asText(i); });
            if (keep(r.member))
                into << r;
        }
    };
    if (filter.allDepartments && k.kind != KeywordTest::DepartmentName) {
        // every row the condition finds is shown: count, then read one page only
        DirectoryPage out = cutPage({}, page, pageSize);
        out.total = int(server::RemoteCount(QStringLiteral("wx_userlist"), condition));
        // A negative count is treated as a failed one and thrown, so it is not shown as an empty
        // directory.
        if (out.total < 0)
            throw Error(QStringLiteral("读取成员数失败"));
        pageSize = std::max(1, pageSize);
        out.pages = out.total / pageSize + (out.total % pageSize ? 1 : 0);
        // The page is limited before the SQL is built, so asking for page 9 of 3 reads page 3
        // rather than nothing.
        out.page = std::clamp(page, 1, std::max(1, out.pages));
        server::Dataset ds = server::RemoteQuery(BuildPagedSQL(QStringLiteral("wx_userlist"), kServerMemberColumns,
                                                               condition, QStringLiteral("ROWS_NO"),
                                                               QStringLiteral("UNIQID"), out.page, pageSize));
        read(ds, out.rows, [](const DirectoryMember&) { return true; });
        return out;
    }
    const QSet<qint64> checked(filter.departments.begin(), filter.departments.end());
    QList<DirectoryRow> all;
    server::Dataset ds = server::RemoteQuery(QStringLiteral("select ") + kServerMemberColumns
                                             + QStringLiteral(" from wx_userlist(nolock) where ") + condition
                                             + QStringLiteral(" order by Uniqid"));
    read(ds, all, [&](const DirectoryMember& m) { return keepRow(m, filter, checked, k); });
    return cutPage(all, page, pageSize);
}

// Keeps the function rather than a connection: it is called again for each load, so the connection
// is picked at the time of the call. Qt ties a connection to a thread, so the function has to
// return one usable on the calling thread.
LocalDirectorySource::LocalDirectorySource(std::function<QSqlDatabase()> db) : db_(std::move(db)) {}

DepartmentTree LocalDirectorySource::loadTree(const QString& corpId)
{
    return LoadDepartmentTree(db_(), corpId);
}

DirectoryPage LocalDirectorySource::queryPage(const DepartmentTree& tree, const DirectoryFilter& filter, int page,
                                              int pageSize)
{
    return QueryDirectoryPage(db_(), tree, filter, page, pageSize);
}

DepartmentTree ServerDirectorySource::loadTree(const QString& corpId)
{
    return LoadServerDepartmentTree(corpId);
}

DirectoryPage ServerDirectorySource::queryPage(const DepartmentTree& tree, const DirectoryFilter& filter, int page,
                                               int pageSize)
{
    return QueryServerDirectoryPage(tree, filter, page, pageSize);
}

// An empty result shows page 0 of 0, although cutPage and the server query set page to 1 in that
// case.
QString DirectoryStatusLine(const DirectoryPage& page)
{
    return QStringLiteral(" 第 %1 页 共 %2 页  [总记录数: %3]").arg(page.total ? page.page : 0).arg(page.pages).arg(page.total);
}

} // namespace tulvex
