// Directory of the simulated company: generation and the JSON file format.
#include "WeComSimulator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace tulvex::wecomsim {

namespace {

// Builds the simulated company's Directory and answers lookups in it. A directory is either
// generated by arithmetic on running indexes, so equal counts give equal data, or read from JSON,
// where loadFile hands the file's bytes to fromJson. Reading goes from departments to external
// contacts to members, because members refer to both and their references are checked against the
// ids collected so far. Problems found in the input leave through bad() as an exception, so a
// caller does not get a half-read directory. The lookups return pointers into the directory's own
// lists, or null when nothing matches.
const char16_t *const kSurnames[] = {u"张", u"王", u"李", u"赵", u"刘", u"陈", u"杨", u"黄", u"周", u"吴",
                                     u"徐", u"孙", u"马", u"朱", u"胡", u"郭", u"何", u"高", u"林", u"罗"};
const char16_t *const kGivenNames[] = {u"伟", u"芳", u"娜", u"敏", u"静", u"丽", u"强", u"磊", u"军", u"洋",
                                       u"勇", u"艳", u"杰", u"娟", u"涛", u"明", u"超", u"秀英", u"华", u"平"};
const char16_t *const kDepartmentNames[] = {u"研发部", u"市场部", u"销售部", u"财务部", u"人力资源部",
                                            u"行政部", u"客服部", u"采购部", u"法务部", u"运营部"};
// Length of both kSurnames and kGivenNames; kDepartmentNameCount is the length of
// kDepartmentNames. The generator reduces its indexes modulo these, so they must change together
// with the arrays.
constexpr int kNames = 20;
constexpr int kDepartmentNameCount = 10;

// Does not return, which is why the checks below need no return or else after calling it.
[[noreturn]] void bad(const QString &what)
{
    throw std::runtime_error(("directory: " + what).toStdString());
}

// Takes a JSON number or a string of digits, so 7 and "7" read alike; a missing value is refused.
// A number with a fraction comes out of toInteger as 0, so a department id of 1.5 is then refused
// as not positive.
qint64 numberOf(const QJsonValue &v, const QString &what)
{
    if (v.isDouble())
        return v.toInteger();
    bool ok = false;
    const qint64 n = v.toString().toLongLong(&ok);
    if (!v.isString() || !ok)
        bad(what + " must be a number");
    return n;
}

} // namespace

Directory Directory::generate(int memberCount, int departmentCount)
{
    Directory dir;
    dir.agents = {{1000002, QStringLiteral("通知助手"), {}, {}}, {1000003, QStringLiteral("工资条助手"), {}, {}}};

    // The count includes the root, so anything below 1 becomes 1 and department 1 exists for
    // members to fall back on.
    departmentCount = std::max(1, departmentCount);
    dir.departments.append({1, QStringLiteral("模拟科技有限公司"), 0, 100000000});
    // Names repeat after ten departments and then get a number: k = 12 gives n = 10, which is the
    // first name again with "2" appended.
    for (int k = 2; k <= departmentCount; ++k) {
        const int n = k - 2;
        QString name = QString::fromUtf16(kDepartmentNames[n % kDepartmentNameCount]);
        if (n >= kDepartmentNameCount)
            name += QString::number(n / kDepartmentNameCount + 1);
        // Three children per parent, filled in order: 2 to 4 go under 1, 5 to 7 under 2, 8 to 10
        // under 3. The parent id is smaller than k, so the tree has no cycles. The order value
        // falls as the id rises.
        dir.departments.append({k, name, 1 + (k - 2) / 3, 100000000 - k});
    }

    for (int i = 0; i < std::max(0, memberCount); ++i) {
        Member m;
        // Four digits are a minimum width: the first member is user0001, the ten-thousandth
        // user10000.
        m.userid = QStringLiteral("user%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        // The given name shifts by one after each run of 20 surnames: member 0 pairs entries 0 and
        // 0, member 20 pairs 0 and 1. This makes the first 400 names distinct; member 400 is back
        // at 0 and 0 and gets the suffix "2".
        m.name = QString::fromUtf16(kSurnames[i % kNames]) + QString::fromUtf16(kGivenNames[(i % kNames + i / kNames) % kNames]);
        if (i >= kNames * kNames)
            m.name += QString::number(i / (kNames * kNames) + 1);
        const int others = departmentCount - 1;
        // Spreads members in turn over the departments below the root. With four departments
        // others is 3, so members 0, 1, 2, 3 go to 2, 3, 4, 2. When the root is the only
        // department, they all go there.
        m.departments.append(others > 0 ? 2 + i % others : 1);
        if (i % 5 == 4) {
            // Every fifth member also joins the next department in turn: with four departments,
            // member 4 is in 3 and 4. If there is just one besides the root, the next would be the
            // same one, so the root is used. With the root alone, the check below keeps it from
            // being listed twice.
            const qint64 second = others > 1 ? 2 + (i + 1) % others : 1;
            if (!m.departments.contains(second))
                m.departments.append(second);
        }
        m.position = i % 7 == 0 ? QStringLiteral("经理") : QStringLiteral("职员");
        m.mobile = QStringLiteral("138%1").arg(i + 1, 8, 10, QLatin1Char('0'));
        m.gender = i % 2 ? QStringLiteral("2") : QStringLiteral("1");
        m.email = m.userid + QStringLiteral("@example.com");
        // In each run of ten members, the seventh gets status 4, the tenth status 2 and the other
        // eight status 1.
        m.status = i % 10 == 9 ? 2 : i % 10 == 6 ? 4 : 1;
        m.extattr = QJsonObject{{QStringLiteral("attrs"), QJsonArray{}}};
        dir.members.append(m);
    }

    // Customer contact: the first two members follow three external contacts between them.
    if (!dir.members.isEmpty()) {
        // wmsim0002 is followed by both members, which gives a contact with more than one
        // follower. A single member follows all three, and a directory without members has no
        // external contacts, so none is left without a follower.
        dir.externalContacts = {{QStringLiteral("wmsim0001"), QStringLiteral("客户甲"), 1, 1, {}},
                                {QStringLiteral("wmsim0002"), QStringLiteral("客户乙"), 2, 1, {}},
                                {QStringLiteral("wmsim0003"), QStringLiteral("客户丙"), 0, 2, {}}};
        dir.members[0].customerContact = true;
        dir.members[0].externalContacts = {QStringLiteral("wmsim0001"), QStringLiteral("wmsim0002")};
        if (dir.members.size() > 1) {
            dir.members[1].customerContact = true;
            dir.members[1].externalContacts = {QStringLiteral("wmsim0002"), QStringLiteral("wmsim0003")};
        } else {
            dir.members[0].externalContacts.append(QStringLiteral("wmsim0003"));
        }
    }
    return dir;
}

// Throws on the first problem found. Only "departments" has to be present as an array; a missing
// "members" or "external_contacts" reads as an empty list.
Directory Directory::fromJson(const QByteArray &json)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        bad("not JSON: " + err.errorString() + " at offset " + QString::number(err.offset));
    if (!doc.isObject())
        bad(QStringLiteral("the document must be an object"));
    const QJsonObject root = doc.object();

    Directory dir;
    // An empty "agents" array means no agents; the default agent is used only when the key is
    // absent.
    if (root.contains(QLatin1String("agents"))) {
        for (const QJsonValue &v : root.value(QLatin1String("agents")).toArray()) {
            const QJsonObject o = v.toObject();
            Agent a;
            a.agentid = numberOf(o.value(QLatin1String("agentid")), QStringLiteral("agents[].agentid"));
            a.name = o.value(QLatin1String("name")).toString();
            a.squareLogoUrl = o.value(QLatin1String("square_logo_url")).toString();
            a.roundLogoUrl = o.value(QLatin1String("round_logo_url")).toString();
            dir.agents.append(a);
        }
    } else {
        dir.agents = {{1000002, QStringLiteral("通知助手"), {}, {}}};
    }

    if (!root.value(QLatin1String("departments")).isArray())
        bad(QStringLiteral("\"departments\" must be an array"));
    QSet<qint64> deptIds;
    for (const QJsonValue &v : root.value(QLatin1String("departments")).toArray()) {
        const QJsonObject o = v.toObject();
        Department d;
        d.id = numberOf(o.value(QLatin1String("id")), QStringLiteral("departments[].id"));
        d.name = o.value(QLatin1String("name")).toString();
        // 0 stands for "no parent". It cannot clash with a department, since ids must be positive.
        d.parentId = o.contains(QLatin1String("parentid"))
                         ? numberOf(o.value(QLatin1String("parentid")), QStringLiteral("departments[].parentid"))
                         : 0;
        d.order = o.contains(QLatin1String("order"))
                      ? numberOf(o.value(QLatin1String("order")), QStringLiteral("departments[].order"))
                      : 0;
        if (d.id <= 0 || deptIds.contains(d.id))
            bad(QStringLiteral("department id %1 is not positive or not unique").arg(d.id));
        deptIds.insert(d.id);
        dir.departments.append(d);
    }
    // A second pass, so that a child may be listed before its parent. A parent has to be known,
    // but its place in the file does not matter.
    for (const Department &d : std::as_const(dir.departments))
        if (d.parentId != 0 && !deptIds.contains(d.parentId))
            bad(QStringLiteral("department %1 names the unknown parent %2").arg(d.id).arg(d.parentId));

    QSet<QString> externalIds;
    for (const QJsonValue &v : root.value(QLatin1String("external_contacts")).toArray()) {
        const QJsonObject o = v.toObject();
        ExternalContact c;
        c.externalUserId = o.value(QLatin1String("external_userid")).toString();
        c.name = o.value(QLatin1String("name")).toString();
        // Accepts a number or a string, and more leniently than numberOf: text that is not a
        // number gives 0 instead of an error. A missing type counts as 1.
        c.gender = int(JsonValueText(o.value(QLatin1String("gender"))).toInt());
        c.type = o.contains(QLatin1String("type")) ? int(JsonValueText(o.value(QLatin1String("type"))).toInt()) : 1;
        c.avatar = o.value(QLatin1String("avatar")).toString();
        if (c.externalUserId.isEmpty() || externalIds.contains(c.externalUserId))
            bad(QStringLiteral("external_userid \"%1\" is empty or not unique").arg(c.externalUserId));
        externalIds.insert(c.externalUserId);
        dir.externalContacts.append(c);
    }

    QSet<QString> userids;
    for (const QJsonValue &v : root.value(QLatin1String("members")).toArray()) {
        const QJsonObject o = v.toObject();
        Member m;
        m.userid = o.value(QLatin1String("userid")).toString();
        if (m.userid.isEmpty() || userids.contains(m.userid))
            bad(QStringLiteral("userid \"%1\" is empty or not unique").arg(m.userid));
        userids.insert(m.userid);
        m.name = o.value(QLatin1String("name")).toString();
        m.alias = o.value(QLatin1String("alias")).toString();
        // A "department" that is missing or not an array yields no entries and is refused by the
        // emptiness check after the loop.
        for (const QJsonValue &dv : o.value(QLatin1String("department")).toArray()) {
            const qint64 id = numberOf(dv, QStringLiteral("members[].department[]"));
            if (!deptIds.contains(id))
                bad(QStringLiteral("member %1 names the unknown department %2").arg(m.userid).arg(id));
            m.departments.append(id);
        }
        if (m.departments.isEmpty())
            bad(QStringLiteral("member %1 belongs to no department").arg(m.userid));
        m.position = o.value(QLatin1String("position")).toString();
        m.mobile = o.value(QLatin1String("mobile")).toString();
        // Assigned only when the key is present, so that Member's own initial value stays
        // otherwise; status below works the same way.
        if (o.contains(QLatin1String("gender")))
            m.gender = JsonValueText(o.value(QLatin1String("gender")));
        m.email = o.value(QLatin1String("email")).toString();
        m.weixinid = o.value(QLatin1String("weixinid")).toString();
        m.avatar = o.value(QLatin1String("avatar")).toString();
        if (o.contains(QLatin1String("status")))
            m.status = int(numberOf(o.value(QLatin1String("status")), QStringLiteral("members[].status")));
        m.extattr = o.value(QLatin1String("extattr")).toObject();
        m.customerContact = o.value(QLatin1String("customer_contact")).toBool();
        for (const QJsonValue &ev : o.value(QLatin1String("external_contacts")).toArray()) {
            const QString id = ev.toString();
            if (!externalIds.contains(id))
                bad(QStringLiteral("member %1 follows the unknown external contact \"%2\"").arg(m.userid, id));
            m.externalContacts.append(id);
        }
        // Following a contact implies customer contact, even where the JSON says false or leaves
        // the flag out.
        if (!m.externalContacts.isEmpty())
            m.customerContact = true;
        dir.members.append(m);
    }
    return dir;
}

Directory Directory::loadFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        bad("cannot read " + path + ": " + f.errorString());
    return fromJson(f.readAll());
}

// Looks up through an index from userid to list position, built on first need and rebuilt when the
// list's buffer address or size differs from what was indexed. The pointer returned leads into
// members, so it must not be kept across changes to that list.
const Member *Directory::member(const QString &userid) const
{
    if (indexedData_ != members.constData() || indexedSize_ != members.size()) {
        memberIndex_.clear();
        memberIndex_.reserve(members.size());
        // insert replaces an existing entry, so walking backwards leaves the lowest position for a
        // repeated id.
        for (qsizetype i = members.size() - 1; i >= 0; --i)   // the first of equal ids wins
            memberIndex_.insert(members[i].userid, i);
        indexedData_ = members.constData();
        indexedSize_ = members.size();
    }
    const auto it = memberIndex_.constFind(userid);
    return it == memberIndex_.constEnd() ? nullptr : &members[*it];
}

// Scans the list and returns the first match; like member(), the pointer is into the directory's
// own list.
const Department *Directory::department(qint64 id) const
{
    for (const Department &d : departments)
        if (d.id == id)
            return &d;
    return nullptr;
}

const ExternalContact *Directory::externalContact(const QString &externalUserId) const
{
    for (const ExternalContact &c : externalContacts)
        if (c.externalUserId == externalUserId)
            return &c;
    return nullptr;
}

// Returns the department itself followed by its descendants level by level, or an empty list for
// an unknown id. In a generated directory of seven departments, subtree(2) is 2, 5, 6, 7.
QList<qint64> Directory::subtree(qint64 id) const
{
    QList<qint64> out;
    if (!department(id))
        return out;
    out.append(id);
    // out is both result and work queue: it grows while it is walked, so the loop uses an index
    // and reads the size afresh, where iterators could be invalidated by append. The contains test
    // ends the walk even if the parent links read from a file form a loop.
    for (qsizetype i = 0; i < out.size(); ++i)
        for (const Department &d : departments)
            if (d.parentId == out[i] && d.id != out[i] && !out.contains(d.id))
                out.append(d.id);
    return out;
}

// Gives 3 and "3" the same text, so callers need not care which form a file uses. Booleans, null
// and missing values give an empty string.
QString JsonValueText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toInteger());
    return {};
}

} // namespace tulvex::wecomsim
