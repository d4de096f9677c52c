/*
 * Builds the WeCom member tree, either from the stored directory tables or online from the
 * department and user lists. In both cases, departments and members first go into the tree as a
 * flat list of records whose ParentKey names a department; arrange() then links them and indexes
 * the captions. MemberLoader does the online load asynchronously: departments first, then one user
 * request per department, and the last reply triggers the arranging on another thread. Each load
 * has a number, and a callback carrying an older number is ignored, which is how cancel() and a
 * new start() work without stopping running requests.
 */
#include "contacts/Members.h"

#include "common/OffThread.h"

#include "net/Between.h"
#include "net/HttpTransport.h"
#include "server/remote/Dataset.h"
#include "server/remote/Remote.h"
#include "store/ParameterStore.h"
#include "store/Sql.h"
#include "wecom/Http.h"
#include "wecom/Json.h"
#include "wecom/RequestWorker.h"
#include "wecom/Tokens.h"
#include "wecom/WeComValues.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>

namespace tulvex {

QString GenderText(const QString& code)
{
    if (code == QLatin1String("1"))
        return QStringLiteral("男");
    if (code == QLatin1String("2"))
        return QStringLiteral("女");
    // An empty or unknown code ends here as well as "0".
    return QStringLiteral("未定义");
}

QString StatusText(const QString& code)
{
    if (code == QLatin1String("1"))
        return QStringLiteral("已激活");
    if (code == QLatin1String("2"))
        return QStringLiteral("禁用");
    if (code == QLatin1String("4"))
        return QStringLiteral("未激活");
    // An unknown code is shown unchanged, so "5" stays "5".
    return code;
}

QString FollowText(const QString& statusCode)
{
    // Only status 1 counts as following; a disabled member (2) is shown as not following too.
    return statusCode == QLatin1String("1") ? QStringLiteral("已关注") : QStringLiteral("未关注");
}

// Compares the shown texts and not the codes, so Gender and FollowState must already be filled. A
// member of undefined gender gets the same image as a man: 42 when following, 41 when not.
int MemberImage(const TWXCORPData& m)
{
    const bool followed = m.FollowState == QStringLiteral("已关注");
    const bool female = m.Gender == QStringLiteral("女");
    if (followed)
        return female ? 40 : 42;
    return female ? 39 : 41;
}

// Mode 2 joins id and name without a separator, mode 4 falls back to the name when the alias is
// blank, and an unknown mode shows the name.
QString MemberCaption(const TWXCORPData& m, int mode)
{
    switch (mode) {
    case 1: return m.UserId;
    case 2: return m.UserId + m.Name;
    case 3: return m.Mobile;
    case 4: return m.Alias.trimmed().isEmpty() ? m.Name : m.Alias;
    default: return m.Name;
    }
}

namespace {

// Completes a member whose plain fields are already set. The order matters: MemberImage() reads
// the gender and follow texts set just before it, and MemberCaption() needs the id, name, mobile
// and alias from the caller.
void finishMember(TWXCORPData& m, const QString& statusCode, const QString& genderCode, int captionMode)
{
    m.IsDepartment = 0;
    m.Gender = GenderText(genderCode);
    m.Status = StatusText(statusCode);
    m.FollowState = FollowText(statusCode);
    m.ImageIndex = m.SelectedIndex = MemberImage(m);
    m.Caption = MemberCaption(m, captionMode);
}

} // namespace

TWXCORPData DepartmentRecord(const QJsonObject& d)
{
    TWXCORPData r;
    r.DeptId = JsonText(d, QStringLiteral("id"));
    // The prefix keeps department keys apart from member keys, which are bare user ids. Department
    // 5 below department 1 gets Key "dept.5" and ParentKey "dept.1".
    r.Key = QStringLiteral("dept.") + r.DeptId;
    r.Caption = JsonText(d, QStringLiteral("name"));
    r.ParentKey = QStringLiteral("dept.") + JsonText(d, QStringLiteral("parentid"));
    r.Order = JsonText(d, QStringLiteral("order"));
    r.IsDepartment = 1;
    r.ImageIndex = r.SelectedIndex = 1;
    return r;
}

TWXCORPData MemberRecord(const QJsonObject& u, const QString& listedDeptId, int captionMode)
{
    TWXCORPData m;
    m.UserId = JsonText(u, QStringLiteral("userid"));
    m.Key = m.UserId;
    m.Name = JsonText(u, QStringLiteral("name"));
    m.Alias = JsonText(u, QStringLiteral("alias"));
    // The parent is the department whose list was asked for, not the member's own department
    // field. Someone who appears in the lists of two departments therefore gets two nodes with the
    // same Key.
    m.ParentKey = QStringLiteral("dept.") + listedDeptId;
    m.Department = JsonCompactText(u.value(QStringLiteral("department")));
    m.Position = JsonText(u, QStringLiteral("position"));
    m.Mobile = JsonText(u, QStringLiteral("mobile"));
    m.Email = JsonText(u, QStringLiteral("email"));
    m.WeixinId = JsonText(u, QStringLiteral("weixinid"));
    m.Avatar = JsonText(u, QStringLiteral("avatar"));
    m.ExtAttr = JsonCompactText(u.value(QStringLiteral("extattr")));
    finishMember(m, JsonText(u, QStringLiteral("status")), JsonText(u, QStringLiteral("gender")), captionMode);
    return m;
}

// ---- MemberTree

void MemberTree::clear()
{
    nodes_.clear();
    byCaption_.clear();
    arranged_ = false;
}

// Stores a copy of the record and returns its index. Nodes are only ever appended, so an index
// stays valid until clear(). The record's ParentKey has no effect until arrange() runs.
int MemberTree::addTopLevel(const TWXCORPData& record)
{
    Node n;
    n.data = record;
    nodes_.append(std::move(n));
    return nodes_.size() - 1;
}

// Links the node at once, without looking at ParentKey; `parent` must be the index of an existing
// node.
int MemberTree::addChild(int parent, const TWXCORPData& record)
{
    const int i = addTopLevel(record);
    // The new node and its parent are reached by index because the append may have moved the
    // list's storage.
    nodes_[i].parent = parent;
    nodes_[parent].children << i;
    arranged_ = true;
    return i;
}

// Counts nodes, not people: a member who sits in three departments counts three times.
int MemberTree::memberCount() const
{
    int n = 0;
    for (const Node& node : nodes_)
        n += node.data.IsDepartment != 1;
    return n;
}

QList<int> MemberTree::topLevel() const
{
    QList<int> out;
    for (int i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].parent < 0)
            out << i;
    return out;
}

// Lists each node before its children, using a stack of its own in place of recursion. Children
// are pushed in reverse because the last one pushed is taken first: with A (children B, C)
// followed by D, the result is A, B, C, D. The walk relies on the links being free of cycles.
QList<int> MemberTree::absoluteOrder() const
{
    QList<int> out;
    out.reserve(nodes_.size());
    QList<int> stack;
    const QList<int> tops = topLevel();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it)
        stack << *it;
    while (!stack.isEmpty()) {
        const int i = stack.takeLast();
        out << i;
        const QList<int>& ch = nodes_[i].children;
        for (auto it = ch.rbegin(); it != ch.rend(); ++it)
            stack << *it;
    }
    return out;
}

// Links the flat nodes by their ParentKey, then indexes the captions. Run it once on a filled
// tree: a second run would append each linked node to its parent's children again.
void MemberTree::arrange(bool countOnFirst)
{
    // Parents are looked up among department nodes only: member keys are user
    // ids, which a "dept." parent key never names.
    QHash<QString, int> byKey;
    // When two departments share a key, the later one replaces the earlier and receives the
    // children.
    for (int i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].data.IsDepartment == 1)
            byKey.insert(nodes_[i].data.Key, i);
    for (int i = 0; i < nodes_.size(); ++i) {
        const auto it = byKey.constFind(nodes_[i].data.ParentKey);
        // A node whose parent is unknown, or which names itself as parent, stays at the top level.
        if (it == byKey.cend() || *it == i)
            continue;
        // never hang a department below its own descendant
        bool cycle = false;
        // Climbs from the intended parent through the links made so far. If A names B and B names
        // A, A is hung below B first; for B the climb then goes from A to B, so B stays at the top
        // level.
        for (int p = *it; p >= 0; p = nodes_[p].parent)
            if (p == i) {
                cycle = true;
                break;
            }
        if (cycle)
            continue;
        nodes_[i].parent = *it;
        nodes_[*it].children << i;
    }
    arranged_ = true;
    const QList<int> order = absoluteOrder();
    // The total goes to the first node in display order, so "总部" above twelve member nodes becomes
    // "总部(12)". This comes before buildIndex(), so a lookup has to use the caption with the
    // number.
    if (countOnFirst && !order.isEmpty())
        nodes_[order.first()].data.Caption += QStringLiteral("(") + QString::number(memberCount()) + QStringLiteral(")");
    buildIndex();
}

// Maps each caption, ignoring case, to its node. When a caption occurs more than once, the first
// node in display order wins. Captions changed later are not found until this runs again.
void MemberTree::buildIndex()
{
    byCaption_.clear();
    const QList<int> order = absoluteOrder();
    for (int i : order) {
        const QString key = nodes_[i].data.Caption.toCaseFolded();
        if (!byCaption_.contains(key))
            byCaption_.insert(key, i);
    }
}

// Returns null when no caption matches. The pointer leads into the node list, so adding nodes or
// clearing the tree may leave it dangling.
const TWXCORPData* MemberTree::findByCaption(const QString& name) const
{
    const auto it = byCaption_.constFind(name.toCaseFolded());
    return it == byCaption_.cend() ? nullptr : &nodes_[*it].data;
}

// ---- stored directory

namespace {

// The local tables, through bound parameters.
class LocalDirectoryRows : public DirectoryRows {
public:
    explicit LocalDirectoryRows(const QSqlDatabase& db) : db_(db) {}
    void open(const QString& statement, const QString& corpId) override
    {
        // The statement must end in "corpid=", since the placeholder is appended directly behind
        // it.
        q_ = RunQuery(db_, statement + QLatin1Char('?'), {corpId});
        // The record is kept so that column names can be looked up before the first row is read.
        rec_ = q_.record();
    }
    bool next() override { return q_.next(); }
    int column(const QString& name) const override { return rec_.indexOf(name); }
    // A column that was not found has index -1 and reads as empty text, so a missing column does
    // not stop the load.
    QString text(int c) const override { return c < 0 ? QString() : q_.value(c).toString(); }

private:
    QSqlDatabase db_;
    QSqlQuery q_;
    QSqlRecord rec_;
};

// The server's tables, through the remote channel (the company id quoted into the text).
class ServerDirectoryRows : public DirectoryRows {
public:
    void open(const QString& statement, const QString& corpId) override
    {
        ds_ = server::RemoteQuery(statement + QLatin1Char('\'') + SQLQuote(corpId) + QLatin1Char('\''));
        started_ = false;
    }
    // Callers expect next() to move onto the first row when first called, so the first call uses
    // first() and later ones next(). The started_ flag is reset in open(), because the same object
    // reads two result sets in turn.
    bool next() override
    {
        if (!started_) {
            ds_.first();
            started_ = true;
        } else {
            ds_.next();
        }
        return !ds_.eof();
    }
    int column(const QString& name) const override { return ds_.fieldIndex(name); }
    QString text(int c) const override
    {
        if (c < 0 || c >= ds_.fieldCount())
            return {};
        // A bit column carries the code as 0/1, like the local tables.
        if (ds_.field(c).type == server::FieldType::Boolean && !ds_.isNull(c))
            return ds_.asBoolean(c) ? QStringLiteral("1") : QStringLiteral("0");
        return ds_.asText(c);
    }

private:
    server::Dataset ds_;
    bool started_ = false;
};

} // namespace

// Reads the departments and then the members through the same `rows` object, so the first result
// set has to be used up before the second open(). `rows` hides whether the tables are local or on
// the server.
std::shared_ptr<MemberTree> LoadMembersFrom(DirectoryRows& rows, const QString& corpId, int captionMode,
                                            bool readAlias, QString* warning)
{
    auto tree = std::make_shared<MemberTree>();
    rows.open(QStringLiteral("SELECT id,name,parentid,[order] FROM wx_department WHERE isdel=0 AND corpid="), corpId);
    bool any = false;
    while (rows.next()) {
        any = true;
        TWXCORPData d;
        // The indexes 0 to 3 follow the column order of the SELECT above and must change together
        // with it.
        d.DeptId = rows.text(0);
        d.Key = QStringLiteral("dept.") + d.DeptId;
        d.Caption = rows.text(1);
        d.ParentKey = QStringLiteral("dept.") + rows.text(2);
        d.Order = rows.text(3);
        d.IsDepartment = 1;
        tree->addTopLevel(d);
    }
    // The warning depends on the departments alone and does not end the load: members are still
    // read, and the tree is returned.
    if (!any && warning)
        *warning = QStringLiteral("离线企业微信通讯录中未找到任何成员，请先到功能[企业微信通讯录]执行同步");
    rows.open(QStringLiteral("SELECT * FROM wx_userlist WHERE isdel=0 AND corpid="), corpId);
    auto col = [&](const char* name) { return rows.column(QLatin1String(name)); };
    // SELECT * leaves the column order to the table, so the indexes are looked up by name, once
    // before the loop. Without the alias, its index is -1 and the field stays empty.
    const int cUser = col("userid"), cName = col("name"), cAlias = readAlias ? col("alias") : -1,
              cDept = col("department"), cPos = col("position"), cMobile = col("mobile"), cEmail = col("email"),
              cWx = col("weixinid"), cAvatar = col("avatar"), cExt = col("extattr"), cGender = col("gender"),
              cStatus = col("status");
    while (rows.next()) {
        TWXCORPData m;
        m.UserId = m.Key = rows.text(cUser);
        m.Name = rows.text(cName);
        m.Alias = rows.text(cAlias);
        m.Department = rows.text(cDept);
        m.Position = rows.text(cPos);
        m.Mobile = rows.text(cMobile);
        m.Email = rows.text(cEmail);
        m.WeixinId = rows.text(cWx);
        m.Avatar = rows.text(cAvatar);
        m.ExtAttr = rows.text(cExt);
        finishMember(m, rows.text(cStatus), rows.text(cGender), captionMode);
        // The stored text is a bracketed list: "[1, 3]" is cut to "1, 3" and gives two copies of
        // the member, below "dept.1" and "dept.3". Splitting an empty text still yields one part,
        // so a member with an empty list keeps one node, with ParentKey "dept.".
        const QString ids = Between(m.Department, QStringLiteral("["), QStringLiteral("]"));
        for (const QString& id : ids.split(QLatin1Char(','))) {
            TWXCORPData copy = m;
            copy.ParentKey = QStringLiteral("dept.") + id.trimmed();
            tree->addTopLevel(copy);
        }
    }
    tree->arrange();
    return tree;
}

std::shared_ptr<MemberTree> LoadMembersLocal(const QSqlDatabase& db, const QString& corpId, int captionMode,
                                             QString* warning)
{
    LocalDirectoryRows rows(db);
    return LoadMembersFrom(rows, corpId, captionMode, true, warning);
}

std::shared_ptr<MemberTree> LoadMembersServer(const QString& corpId, int captionMode)
{
    ServerDirectoryRows rows;
    // The alias column is not read here, so caption mode 4 shows the name for members from the
    // server.
    return LoadMembersFrom(rows, corpId, captionMode, false, nullptr);
}

// ---- online load

MemberLoader::MemberLoader(WeComValues& values, ParameterStore& store, QObject* parent)
    : QObject(parent), values_(values), store_(store)
{
    // A single shot with interval 0 fires on the next turn of the event loop, which lets
    // readReplies() work in slices and restart the timer itself while replies remain.
    reader_.setSingleShot(true);
    reader_.setInterval(0);
    connect(&reader_, &QTimer::timeout, this, &MemberLoader::readReplies);
}

QString MemberLoader::DepartmentListUrl(const QString& apiBase, const QString& token, const QString& id)
{
    // Neither URL builder encodes its values, so they must be fit for a query as passed. Empty
    // optional values leave their parameter out, while "0" is sent.
    QString url = apiBase + QStringLiteral("/cgi-bin/department/list?access_token=") + token;
    if (!id.isEmpty())
        url += QStringLiteral("&id=") + id;
    return url;
}

QString MemberLoader::UserListUrl(const QString& apiBase, const QString& token, const QString& deptId,
                                  const QString& fetchChild, const QString& status)
{
    QString url = apiBase + QStringLiteral("/cgi-bin/user/list?access_token=") + token
                  + QStringLiteral("&department_id=") + deptId;
    if (!fetchChild.isEmpty())
        url += QStringLiteral("&fetch_child=") + fetchChild;
    if (!status.isEmpty())
        url += QStringLiteral("&status=") + status;
    return url;
}

// Starts a new load and returns its number, which the signals carry so that a receiver can tell
// loads apart. The number has to rise before requestDepartments(), which captures it for the
// reply.
int MemberLoader::start()
{
    ++load_;
    renewed_ = false;
    unread_.clear();
    requestDepartments();
    return load_;
}

void MemberLoader::logReply(const QString& envelope)
{
    // With no logReplies function set, replies are logged. They pass through RedactUrl() because
    // the request URLs carry the access token.
    if (!logReplies || logReplies())
        emit debug(RedactUrl(envelope));
}

void MemberLoader::cancel()
{
    // Requests already running are not stopped; their replies come back with the old number and
    // are dropped.
    ++load_;
    tree_.reset();
    unread_.clear();
}

void MemberLoader::requestDepartments()
{
    // The number is copied now, since load_ may have moved on by the time the reply arrives.
    const int id = load_;
    auto* t = new TThreadHttpWX;
    t->Tag = QStringLiteral("1000");
    t->Url = DepartmentListUrl(values_.ApiBaseUrl, values_.AccessToken);
    t->Method = QStringLiteral("GET");
    t->WeComCheck = 1;
    QPointer<MemberLoader> self(this);
    connect(t, &TThreadHttpWX::resultReady, this, [self, id](int, const QString& text) {
        if (self)
            self->onDepartments(id, text);
    });
    t->start();
}

namespace {
// Keeps what the renewal stores, to be stored on the loader's own thread.
class HeldParameters : public ParameterStore {
public:
    // Holds only what the renewal itself sets, so get() returns an empty text for any other
    // parameter.
    QMap<int, QString> held;
    QString get(int nm) override { return held.value(nm); }
    void set(int nm, const QString& value) override { held.insert(nm, value); }
};
} // namespace

// The token renewal makes a request of its own: it runs on a thread of its
// own with copies of the values, and what it changes is taken over on this
// object's thread.
void MemberLoader::renewToken(int loadId, const QString& envelope)
{
    // Everything the other thread touches lies in this shared block, which both callbacks keep
    // alive. The loader's own values and store are not used there, so they need no lock.
    struct Renewal {
        WeComValues values;
        HeldParameters stored;
        RenewOutcome outcome;
    };
    auto renewal = std::make_shared<Renewal>();
    renewal->values = values_;
    RunOffThread(
        this,
        [renewal, envelope] {
            renewal->outcome = RenewToken(envelope, renewal->values, renewal->stored);
            return renewal;
        },
        [this, loadId](const std::shared_ptr<Renewal>& renewal) {
            if (loadId != load_)
                return; // cancelled or replaced while the token was fetched
            const RenewOutcome& r = renewal->outcome;
            // Only the token and its reply are copied back, so other values changed on this thread
            // in the meantime are kept.
            values_.LastTokenReply = renewal->values.LastTokenReply;
            values_.AccessToken = renewal->values.AccessToken;
            for (auto it = renewal->stored.held.cbegin(); it != renewal->stored.held.cend(); ++it)
                store_.set(it.key(), it.value());
            if (!r.debugLine.isEmpty())
                emit debug(r.debugLine);
            if (r.kind == RenewOutcome::Renewed) {
                // Set before asking again, so that a second error response ends the load and
                // cannot start an endless run of renewals. The load number stays the same, so the
                // caller notices no restart.
                renewed_ = true;
                requestDepartments();
                return;
            }
            emit failed(loadId, r.warning);
        });
}

void MemberLoader::onDepartments(int loadId, const QString& envelope)
{
    if (loadId != load_)
        return;   // a reply of an older load
    logReply(envelope);
    const QString response = Between(envelope, QStringLiteral("<response>"), QStringLiteral("</response>"));
    // An error response leads to one token renewal, after which the departments are asked for
    // again. A reply that arrives with an errcode does not renew anything here.
    if (response.contains(QStringLiteral("<error_response>"))) {
        if (renewed_) {
            // One renewal per load: a fresh token that fails again is a failure.
            emit failed(loadId, ErrorResponseText(Between(response, QStringLiteral("<error_response>"),
                                                          QStringLiteral("</error_response>"))));
            return;
        }
        renewToken(loadId, envelope);
        return;
    }
    QJsonObject o;
    QJsonArray departments;
    if (!ParseJsonObject(response, &o)) {
        emit failed(loadId, response);
        return;
    }
    // A nonzero errcode leaves the department list empty, so the receiver gets this warning first
    // and then the failed signal below.
    if (JsonText(o, QStringLiteral("errcode")) != QLatin1String("0"))
        emit warning(loadId, WxErrorText(JsonText(o, QStringLiteral("errcode")), JsonText(o, QStringLiteral("errmsg"))));
    else
        departments = o.value(QStringLiteral("department")).toArray();
    if (departments.isEmpty()) {
        emit failed(loadId, QStringLiteral("无法获取到成员列表.\r\n应用需配置\"可见范围\"为部门,请至企业微信管理后台配置."));
        return;
    }
    tree_ = std::make_shared<MemberTree>();
    // The counters must stand before the first request goes out. `replies_` counts every user
    // reply, whereas outstanding_ goes down only for replies without an error response.
    outstanding_ = expected_ = departments.size();
    replies_ = 0;
    anyFailed_ = false;
    int n = 0;
    for (const QJsonValue& v : departments) {
        const TWXCORPData d = DepartmentRecord(v.toObject());
        tree_->addTopLevel(d);
        const QString deptId = d.DeptId;
        // The first "0" is fetch_child: each department lists just its own members, since each one
        // is asked for separately.
        const QString url = UserListUrl(values_.ApiBaseUrl, values_.AccessToken, deptId, QStringLiteral("0"),
                                        QStringLiteral("0"));
        QPointer<MemberLoader> self(this);
        auto request = [self, loadId, url, deptId]() {
            // Checked again when the timer fires, so a load that was cancelled or replaced sends
            // no further requests.
            if (!self || loadId != self->load_)
                return;
            emit self->debug(RedactUrl(url));
            auto* t = new TThreadHttpWX;
            t->Tag = QStringLiteral("1001");
            // The department id travels with the request and comes back between "<value>" and
            // "</value>", where readUsers() picks it up.
            t->Value = deptId;
            t->Url = url;
            t->Method = QStringLiteral("GET");
            t->WeComCheck = 1;
            QObject::connect(t, &TThreadHttpWX::resultReady, self.data(), [self, loadId](int, const QString& text) {
                if (self)
                    self->onUsers(loadId, text);
            });
            t->start();
        };
        // The spacing is waited before each request in turn: the n-th waits n spacings.
        const int delay = (++n) * requestSpacingMs;
        // With a spacing of 200 ms, three departments are asked for after 200, 400 and 600 ms;
        // with 0 all requests start within this loop.
        if (delay <= 0)
            request();
        else
            QTimer::singleShot(delay, this, request);
    }
}

void MemberLoader::onUsers(int loadId, const QString& envelope)
{
    if (loadId != load_ || !tree_)
        return;
    // The reply is only queued here. With many departments, replies can arrive close together, and
    // parsing them all at once would block the thread.
    unread_.append({loadId, envelope});
    if (!reader_.isActive())
        reader_.start();
}

void MemberLoader::readReplies()
{
    // About 20 ms of reading per turn; the next turn comes after what else is waiting.
    constexpr qint64 BudgetMs = 20;
    QElapsedTimer spent;
    spent.start();
    // The time is checked between replies, so at least one is read per turn, and a single large
    // reply may run past the budget. Each reply is taken out of the queue before it is read,
    // because a receiver of the signals may call cancel() or start(), which empty the queue.
    while (!unread_.isEmpty() && spent.elapsed() < BudgetMs) {
        const auto [loadId, envelope] = unread_.takeFirst();
        readUsers(loadId, envelope);
    }
    if (!unread_.isEmpty())
        reader_.start();
}

void MemberLoader::readUsers(int loadId, const QString& envelope)
{
    // The load may have been cancelled while the reply waited in the queue, so the check from
    // onUsers() is repeated.
    if (loadId != load_ || !tree_)
        return;
    logReply(envelope);
    ++replies_;
    const QString deptId = Between(envelope, QStringLiteral("<value>"), QStringLiteral("</value>"));
    const QString response = Between(envelope, QStringLiteral("<response>"), QStringLiteral("</response>"));
    if (response.contains(QStringLiteral("<error_response>"))) {
        emit debug(QStringLiteral("[获取企业号成员列表]无法正常访问微信服务器,请检查本机网络是否正常.\r\n")
                   + RedactUrl(Between(response, QStringLiteral("<error_response>"), QStringLiteral("</error_response>"))));
        // Widens the gap between requests by 100 ms per failure. The timers of this load are
        // already set, so the wider gap takes effect from the next load of this object on.
        requestSpacingMs += 100;
        anyFailed_ = true;
        finishIfDone(loadId);
        return;
    }
    QJsonObject o;
    if (!ParseJsonObject(response, &o) || JsonText(o, QStringLiteral("errcode")) != QLatin1String("0")) {
        // A reply that is unreadable or has an errcode adds no members but still counts as
        // answered: it gives a warning and does not by itself make the load incomplete.
        emit warning(loadId, WxReplyError(response));
    } else {
        const QJsonArray users = o.value(QStringLiteral("userlist")).toArray();
        for (const QJsonValue& v : users)
            tree_->addTopLevel(MemberRecord(v.toObject(), deptId, captionMode));
    }
    --outstanding_;
    finishIfDone(loadId);
}

// Ends the load once every department has answered, whether well or badly. With three departments
// and one error response, replies_ reaches 3 while outstanding_ stays at 1, so the tree is
// delivered with `complete` false.
void MemberLoader::finishIfDone(int loadId)
{
    if (replies_ < expected_)
        return;
    // Taking the tree out of the member leaves tree_ null, so a further reply for this load is
    // turned away by the checks in onUsers() and readUsers().
    std::shared_ptr<MemberTree> tree = std::move(tree_);
    tree_.reset();
    const bool complete = outstanding_ == 0 && !anyFailed_;
    // Arranging a large directory takes longer than the window may stop answering
    // (about 0.1 s for 60,000 nodes): it runs on a thread of its own, and the tree,
    // which nothing else holds meanwhile, comes back on this object's thread.
    RunOffThread(
        this,
        [tree, complete] {
            // An incomplete tree stays flat, with the nodes in the order they were added and no
            // total on the first caption. The index is still built, so findByCaption() works on
            // it.
            if (complete)
                tree->arrange();
            else
                tree->buildIndex();
        },
        [this, loadId, tree, complete] {
            if (loadId == load_) // not cancelled or replaced meanwhile
                emit finished(loadId, tree, complete);
        });
}

} // namespace tulvex
