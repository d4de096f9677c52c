#include "contacts/DirectoryView.h"

#include "store/Sql.h"
#include "store/Text.h"

#include <algorithm>

#include <QHash>
#include <QSet>
#include <QSqlQuery>

namespace tulvex {

namespace {

QString codeOrDefault(const QString& code, const char* otherwise)
{
    return IsNumberText(code.trimmed()) ? code.trimmed() : QLatin1String(otherwise);
}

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

QString DirectorySearchCode(const QString& field, const QString& text)
{
    const QString t = text.trimmed();
    static const QHash<QString, QString> gender{{"男", "1"}, {"女", "2"}, {"未定义", "0"}};
    static const QHash<QString, QString> status{{"已激活", "1"}, {"禁用", "2"}, {"未激活", "4"},
                                                {"关注", "1"},   {"已关注", "1"}, {"未关注", "4"}};
    const auto& table = field.compare(QLatin1String("gender"), Qt::CaseInsensitive) == 0 ? gender : status;
    return table.value(t, QStringLiteral("-1"));
}

int DepartmentTree::indexOf(qint64 id) const
{
    for (int i = 0; i < departments.size(); ++i)
        if (departments.at(i).id == id)
            return i;
    return -1;
}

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
            if (steps > t.parent.size()) {
                t.parent[i] = -1;
                break;
            }
            at = t.parent.at(at);
        }
    }
    return t;
}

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

DirectoryPage QueryDirectoryPage(const QSqlDatabase& db, const DepartmentTree& tree, const DirectoryFilter& filter,
                                 int page, int pageSize)
{
    static const QStringList searchable{"name", "gender", "userid", "alias", "position", "mobile",
                                        "email", "weixinid", "department", "status"};
    QString sql = QStringLiteral("select userid,name,alias,department,position,mobile,gender,email,weixinid,avatar,"
                                 "status,extattr,Uniqid from wx_userlist where isdel=0 and corpid=?");
    QVariantList values{filter.corpId};
    const QString field = filter.field.toLower();
    const QString keyword = filter.keyword.trimmed();
    QSet<qint64> nameMatches;
    bool byDepartmentName = false;
    if (!keyword.isEmpty() && searchable.contains(field)) {
        if (field == QLatin1String("gender") || field == QLatin1String("status")) {
            sql += QStringLiteral(" and ") + field + QStringLiteral("=?");
            values << DirectorySearchCode(field, keyword);
        } else if (field == QLatin1String("department")) {
            byDepartmentName = true;
            for (const DirectoryDepartment& d : tree.departments)
                if (d.name.startsWith(keyword, Qt::CaseInsensitive))
                    nameMatches.insert(d.id);
        } else {
            QString pattern = keyword;
            pattern.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('%'), QStringLiteral("\\%"))
                .replace(QLatin1Char('_'), QStringLiteral("\\_"));
            sql += QStringLiteral(" and ") + field + QStringLiteral(" like ? escape '\\'");
            values << pattern + QLatin1Char('%');
        }
    }
    sql += QStringLiteral(" order by Uniqid");
    const QSet<qint64> checked(filter.departments.begin(), filter.departments.end());
    QList<DirectoryRow> all;
    QSqlQuery q = RunQuery(db, sql, values);
    while (q.next()) {
        DirectoryRow r;
        DirectoryMember& m = r.member;
        m.userid = q.value(0).toString();
        m.name = q.value(1).toString();
        m.alias = q.value(2).toString();
        m.department = q.value(3).toString();
        m.position = q.value(4).toString();
        m.mobile = q.value(5).toString();
        m.gender = q.value(6).toString();
        m.email = q.value(7).toString();
        m.weixinid = q.value(8).toString();
        m.avatar = q.value(9).toString();
        m.status = q.value(10).toString();
        m.extattr = q.value(11).toString();
        r.uniqid = q.value(12).toLongLong();
        const QList<qint64> ids = departmentIds(m.department);
        if (!filter.allDepartments && std::none_of(ids.begin(), ids.end(), [&](qint64 id) { return checked.contains(id); }))
            continue;
        if (byDepartmentName && std::none_of(ids.begin(), ids.end(), [&](qint64 id) { return nameMatches.contains(id); }))
            continue;
        all << r;
    }
    DirectoryPage out;
    out.total = int(all.size());
    pageSize = std::max(1, pageSize);
    out.pages = out.total / pageSize + (out.total % pageSize ? 1 : 0);
    out.page = std::clamp(page, 1, std::max(1, out.pages));
    out.rows = all.mid((out.page - 1) * pageSize, pageSize);
    return out;
}

QString DirectoryStatusLine(const DirectoryPage& page)
{
    return QStringLiteral(" 第 %1 页 共 %2 页  [总记录数: %3]").arg(page.total ? page.page : 0).arg(page.pages).arg(page.total);
}

} // namespace tulvex
