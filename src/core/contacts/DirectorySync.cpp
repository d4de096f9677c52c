/*
 * Fetches a company's departments and members, and on request its follow users, from the WeCom API
 * and stores them in the local database or on the server. FetchDirectory loads the department list
 * first, then lets several threads share the member lists, one request per department, and joins
 * the replies into one snapshot. RunDirectorySync stores that snapshot only once it is complete,
 * so a failed or stopped fetch leaves the stored directory alone. The threads share one RunToken,
 * which renews an expired token at most once per run. DirectorySyncRun wraps this for a Qt object:
 * the work runs off its thread and the results come back as signals.
 */
#include "contacts/DirectorySync.h"

#include "common/Error.h"
#include "common/OffThread.h"
#include "net/HttpTransport.h"
#include "server/ServerStores.h"
#include "server/remote/Remote.h"
#include "store/BulkInsert.h"
#include "store/Database.h"
#include "store/NamedParameters.h"
#include "store/Sql.h"
#include "wecom/Http.h"
#include "wecom/Json.h"
#include "wecom/Tokens.h"
#include "wecom/WeComValues.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace tulvex {

namespace {

// These tags stand in front of the error text of a failed request, so the message shows which kind
// of request it was.
const char* const kDepartmentTag = "1000";
const char* const kMemberTag = "1001";

// A reply as the run judges it: transport failure, WeCom error or the object.
struct Reply {
    QString failure;   // transport failure or unreadable body; empty otherwise
    QString errcode;
    QString errmsg;
    QJsonObject object;

    // A readable reply counts as good only with errcode "0"; a reply whose code is empty is a
    // failure too.
    bool ok() const { return failure.isEmpty() && errcode == QLatin1String("0"); }
    // These two codes make runGet ask again with a renewed token; any other code ends the request.
    bool tokenExpired() const
    {
        return failure.isEmpty() && (errcode == QLatin1String("40014") || errcode == QLatin1String("42001"));
    }
    QString errorText() const { return failure.isEmpty() ? WxErrorText(errcode, errmsg) : failure; }
};

Reply readReply(const QByteArray& body)
{
    Reply r;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Valid JSON that is not an object, such as an array, is treated like an unreadable body.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        r.failure = WxErrorText(QString(), QString());
        return r;
    }
    r.object = doc.object();
    r.errcode = JsonText(r.object, QStringLiteral("errcode"));
    r.errmsg = JsonText(r.object, QStringLiteral("errmsg"));
    return r;
}

// Returns transport failures inside the Reply instead of throwing, so that runGet can check for a
// stop before it reports them.
Reply getReply(const QString& url, const std::function<bool()>& cancelled)
{
    HttpCall call;
    call.method = "GET";
    call.url = url;
    call.readTimeoutMs = 15000;
    call.cancelled = cancelled;
    call.headers << QByteArray("User-Agent: ") + kDesktopUserAgent;
    const HttpReply reply = Perform(call);
    if (!reply.ok()) {
        Reply r;
        r.failure = FailureCause(reply, url);
        return r;
    }
    return readReply(reply.body);
}

[[noreturn]] void throwReplyError(const Reply& r)
{
    if (!r.failure.isEmpty() || !r.errcode.isEmpty())
        throw Error(r.errorText());
    throw Error(WxErrorText(QString(), QString()));
}

// Keeps characters such as "&" or "+" in a token from being read as part of the query string.
QString enc(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString requestError(const char* tag, const QString& text)
{
    return QStringLiteral("无权限访问或微信授权失效，请检查企业微信配置或网络.\r\n") + QLatin1String(tag)
           + QLatin1Char('.') + text;
}

// Strict about the id, because the member requests and the stored keys are built from it; a
// parentid or order that is not a number becomes 0. A reply without a department array gives an
// empty list.
QList<DirectoryDepartment> departmentsOf(const QJsonObject& o)
{
    QList<DirectoryDepartment> out;
    const QJsonArray list = o.value(QStringLiteral("department")).toArray();
    out.reserve(list.size());
    for (const QJsonValue& v : list) {
        const QJsonObject d = v.toObject();
        DirectoryDepartment dep;
        bool ok = false;
        dep.id = JsonText(d, QStringLiteral("id")).toLongLong(&ok);
        if (!ok)
            throw Error(QStringLiteral("部门编号不是数字: ") + JsonText(d, QStringLiteral("id")));
        dep.name = JsonText(d, QStringLiteral("name"));
        dep.parentId = JsonText(d, QStringLiteral("parentid")).toLongLong();
        dep.order = JsonText(d, QStringLiteral("order")).toLongLong();
        out << dep;
    }
    return out;
}

QList<DirectoryMember> membersOf(const QJsonObject& o)
{
    QList<DirectoryMember> out;
    const QJsonArray list = o.value(QStringLiteral("userlist")).toArray();
    out.reserve(list.size());
    for (const QJsonValue& v : list) {
        const QJsonObject u = v.toObject();
        DirectoryMember m;
        m.userid = JsonText(u, QStringLiteral("userid"));
        m.name = JsonText(u, QStringLiteral("name"));
        m.alias = JsonText(u, QStringLiteral("alias"));
        // Kept as the JSON text of the array, for example "[2]". The server statements compare
        // this text with '[' + id + ']', so its form matters.
        m.department = JsonCompactText(u.value(QStringLiteral("department")));
        m.position = JsonText(u, QStringLiteral("position"));
        m.mobile = JsonText(u, QStringLiteral("mobile"));
        m.gender = JsonText(u, QStringLiteral("gender"));
        m.email = JsonText(u, QStringLiteral("email"));
        m.weixinid = JsonText(u, QStringLiteral("weixinid"));
        m.avatar = JsonText(u, QStringLiteral("avatar"));
        m.status = JsonText(u, QStringLiteral("status"));
        m.extattr = JsonCompactText(u.value(QStringLiteral("extattr")));
        out << m;
    }
    return out;
}

// The token of a run, shared by its request threads, renewed at most once.
class RunToken {
public:
    RunToken(const DirectorySyncRequest& request, const DirectorySyncHooks& hooks)
        : request_(request), hooks_(hooks), token_(request.token)
    {
    }

    // Taken under the lock because another thread may be replacing the token at this moment.
    QString current()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return token_;
    }

    // After a 40014/42001 reply to a request made with `used`: the token to ask
    // again with, or throws when the one renewal has been spent or failed.
    QString renewAfter(const QString& used, const char* tag, const Reply& reply)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Another thread has already renewed it. If A and B both sent T1 and A fetched T2, B waits
        // at the lock and then gets T2 without a second fetch.
        if (token_ != used)
            return token_;
        // Every request that meets the expired token after a failed renewal
        // reports that failure, whichever thread tried the renewal.
        if (!renewalFailure_.isEmpty())
            throw Error(renewalFailure_);
        // The refused token is the current one and the renewal is used up, so asking again would
        // not help; the reply's own error is reported.
        if (renewed_)
            throw Error(requestError(tag, reply.errorText()));
        // Set before the fetch, so an attempt that fails counts as the one renewal as well. The
        // mutex stays locked during the fetch, which makes the other threads wait for its outcome.
        renewed_ = true;
        const QString tokenReply = FetchToken(request_.apiBase, request_.corpId, request_.secret);
        const QString token = TokenOf(tokenReply);
        if (token.isEmpty()) {
            renewalFailure_ = QStringLiteral("企业微信授权获取失败.\r\n") + ErrorResponseText(tokenReply);
            throw Error(renewalFailure_);
        }
        token_ = token;
        // Called on whichever thread did the renewal, with the mutex still held.
        if (hooks_.tokenRenewed)
            hooks_.tokenRenewed(token);
        return token_;
    }

private:
    // Both are references: the request and the hooks have to outlive this object.
    const DirectorySyncRequest& request_;
    const DirectorySyncHooks& hooks_;
    std::mutex mutex_;
    QString token_;
    bool renewed_ = false;
    QString renewalFailure_;
};

// One GET of the run: asked again with the renewed token after a token error.
Reply runGet(RunToken& token, const char* tag, const std::function<QString(const QString&)>& urlFor,
             const std::function<bool()>& cancelled)
{
    QString used = token.current();
    Reply r = getReply(urlFor(used), cancelled);
    // Ends after the renewal at the latest: renewAfter either hands out a token to try or throws,
    // and it throws once the renewed token is refused too. The address is built again each time
    // because it carries the token.
    while (r.tokenExpired()) {
        used = token.renewAfter(used, tag, r);
        r = getReply(urlFor(used), cancelled);
    }
    // Comes before the check of the reply, since a call broken off by a stop would otherwise be
    // reported as a network failure.
    if (cancelled && cancelled())
        throw Error(QStringLiteral("同步已停止"));
    if (!r.ok())
        throw Error(requestError(tag, r.errorText()));
    return r;
}

void say(const DirectorySyncHooks& hooks, const QString& text)
{
    if (hooks.progress)
        hooks.progress(text);
}

} // namespace

QString SyncDepartmentsText()
{
    return QStringLiteral("执行同步中...\r\n同步组织架构数据..");
}

// Both numbers count departments, that is member lists, not members.
QString SyncMembersText(int handled, int awaited)
{
    return QStringLiteral("执行同步中...\r\n同步成员数据(%1/%2)..").arg(handled).arg(awaited);
}

QString SyncDoneText()
{
    return QStringLiteral("完成执行同步，请确认");
}

// Works on reply bytes already at hand, without a request or a token; errors therefore carry no
// tag.
QList<DirectoryDepartment> ParseDepartmentList(const QByteArray& reply)
{
    const Reply r = readReply(reply);
    if (!r.ok())
        throwReplyError(r);
    return departmentsOf(r.object);
}

QList<DirectoryMember> ParseUserList(const QByteArray& reply)
{
    const Reply r = readReply(reply);
    if (!r.ok())
        throwReplyError(r);
    return membersOf(r.object);
}

// Blocks until the whole directory is there, using the calling thread as one of the workers.
// Throws Error on the first failure or on a stop.
DirectorySnapshot FetchDirectory(const DirectorySyncRequest& request, const DirectorySyncHooks& hooks)
{
    // One failed request makes the run useless, so this flag counts as a cancellation for the
    // other workers as well.
    std::atomic_bool failed{false};
    const std::function<bool()> cancelled = [&] {
        return failed.load() || (hooks.stop && hooks.stop->load());
    };
    RunToken token(request, hooks);
    const QString base = request.apiBase;

    DirectorySnapshot snap;
    say(hooks, SyncDepartmentsText());
    const Reply departments = runGet(
        token, kDepartmentTag,
        [&](const QString& t) { return base + QStringLiteral("/cgi-bin/department/list?access_token=") + enc(t); },
        cancelled);
    snap.departments = departmentsOf(departments.object);

    const int awaited = int(snap.departments.size());
    say(hooks, SyncMembersText(0, awaited));
    // One slot per department, sized before the threads start. A worker writes only the slot whose
    // index it took, so the lists need no lock and keep the department order whatever order the
    // replies arrive in.
    std::vector<QList<DirectoryMember>> lists(static_cast<size_t>(awaited));
    std::atomic_int next{0};
    std::atomic_int handled{0};
    std::mutex errorMutex;
    QString firstError;
    auto worker = [&] {
        // The atomic next++ hands each index to one worker, so no department is requested twice.
        for (int i = next++; i < awaited && !cancelled(); i = next++) {
            const QString id = QString::number(snap.departments.at(i).id);
            try {
                const Reply r = runGet(
                    token, kMemberTag,
                    [&](const QString& t) {
                        return base + QStringLiteral("/cgi-bin/user/list?access_token=") + enc(t)
                               + QStringLiteral("&department_id=") + id + QStringLiteral("&fetch_child=0&status=0");
                    },
                    cancelled);
                lists[size_t(i)] = membersOf(r.object);
                // Called from the worker threads, possibly at the same time, so the progress hook
                // has to stand that. Messages with close counts may arrive out of order.
                say(hooks, SyncMembersText(++handled, awaited));
            } catch (const Error& e) {
                std::lock_guard<std::mutex> lock(errorMutex);
                // The text is stored before failed is set. The stop errors that this flag causes
                // in other workers therefore come later and cannot hide the real cause.
                if (firstError.isEmpty())
                    firstError = e.text();
                failed = true;
            }
        }
        // Runs on the thread that made the requests, after its last one, as the connections are
        // closed per thread.
        CloseConnectionsOfThisThread();
    };
    // No more threads than departments: a limit of 8 with 3 departments gives 3, two in the pool
    // and the calling one. The inner max keeps the upper bound at 1 when there are no departments,
    // as std::clamp needs a bound not below the lower one.
    const int threads = std::clamp(request.maxInFlight, 1, std::max(1, awaited));
    std::vector<std::thread> pool;
    for (int k = 1; k < threads; ++k)
        pool.emplace_back(worker);
    worker();
    // Joined before the lists and firstError are read below, and before the locals used by the
    // workers go out of scope.
    for (std::thread& t : pool)
        t.join();
    // Asked before failed, because a stop by the user makes requests fail too and should be
    // reported as a stop.
    if (hooks.stop && hooks.stop->load())
        throw Error(QStringLiteral("同步已停止"));
    if (failed)
        throw Error(firstError);

    // Joins the lists so that each userid is held once, while replies keeps for every department
    // the indexes of its members. Lists (a,b) and (b,c) give the members a,b,c and the replies
    // (0,1) and (1,2). The first record met for a userid is the one kept.
    QHash<QString, int> seen;
    snap.replies.reserve(awaited);
    for (QList<DirectoryMember>& list : lists) {
        QList<int>& reply = snap.replies.emplace_back();
        reply.reserve(list.size());
        for (DirectoryMember& m : list) {
            const auto at = seen.constFind(m.userid);
            if (at != seen.cend()) {
                reply << *at;
                continue;
            }
            // The index is the size before the append, and the userid is read before m is moved
            // from; moving first would break both.
            reply << int(snap.members.size());
            seen.insert(m.userid, int(snap.members.size()));
            snap.members << std::move(m);
        }
    }

    if (request.followUsers) {
        const Reply r = runGet(
            token, "1002",
            [&](const QString& t) {
                return base + QStringLiteral("/cgi-bin/externalcontact/get_follow_user_list?access_token=") + enc(t);
            },
            cancelled);
        // Tells a list that was fetched and is empty from one that was not asked for;
        // StoreDirectoryLocal replaces the stored follow users only when this is set.
        snap.withFollowUsers = true;
        for (const QJsonValue& v : r.object.value(QStringLiteral("follow_user")).toArray())
            snap.followUsers << JsonValueText(v);
    }
    return snap;
}

// Replaces the company's rows instead of merging them. Deletes and inserts share one transaction,
// so the old rows do not go without the new ones coming in. Rows of other companies are not
// touched.
void StoreDirectoryLocal(const QSqlDatabase& db, const QString& corpId, const DirectorySnapshot& snapshot)
{
    InTransaction(db, [&] {
        ExecSQL(db, QStringLiteral("delete from wx_department where corpid=?"), {corpId});
        ExecSQL(db, QStringLiteral("delete from wx_userlist where corpid=?"), {corpId});
        BulkInsert dq(db, QStringLiteral("insert into wx_department(corpid,id,name,parentid,[order])"),
                      QStringLiteral("(?,?,?,?,?)"));
        for (const DirectoryDepartment& d : snapshot.departments) {
            dq << corpId << d.id << d.name << d.parentId << d.order;
            dq.insertRow();
        }
        dq.finish();
        BulkInsert mq(db, QStringLiteral("insert into wx_userlist(corpid,userid,name,alias,department,position,mobile,"
                                         "gender,email,weixinid,avatar,status,wxplugin_status,extattr,rspdata)"),
                      QStringLiteral("(?,?,?,?,?,?,?,?,?,?,?,?,?,?,'')"));
        for (const DirectoryMember& m : snapshot.members) {
            // The order has to follow the column list above. The status is given twice because it
            // also fills wxplugin_status, and rspdata has no value here as the row text sets it to
            // ''.
            mq << corpId << m.userid << m.name << m.alias << m.department << m.position << m.mobile << m.gender
               << m.email << m.weixinid << m.avatar << m.status << m.status << m.extattr;
            mq.insertRow();
        }
        mq.finish();
        if (snapshot.withFollowUsers)
            ReplaceFollowUsers(db, corpId, snapshot.followUsers);
    });
}

namespace {

// SQL Server takes at most this many rows in one insert ... values list.
constexpr int kRowsPerInsert = 1000;

// The N prefix makes it a Unicode literal; without it SQL Server would convert the text to the
// database's code page and could lose characters.
QString textLiteral(const QString& text)
{
    return QStringLiteral("N'") + SQLQuote(text) + QLatin1Char('\'');
}

// A whole number from a reply, written bare; an empty value takes `empty`.
QString numberLiteral(const QString& value, const char* what, const QString& owner, const char* empty)
{
    // The number is parsed and written anew, so " 01 " becomes 1 and nothing but digits and a sign
    // reaches the SQL text. Text that is not a number throws, naming the member and the field.
    const QString v = value.trimmed();
    if (v.isEmpty())
        return QLatin1String(empty);
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (!ok)
        throw Error(QStringLiteral("%1 的 %2 不是数字: %3").arg(owner, QLatin1String(what), value));
    return QString::number(n);
}

// Values are joined, never put through QString::arg, so a "%1" inside a
// received text stays as it is.
QString rowLiteral(const QStringList& values)
{
    return QLatin1Char('(') + values.join(QLatin1Char(',')) + QLatin1Char(')');
}

// The statements of one merge through a temporary table, joined as one batch:
// the table made anew, filled in inserts of at most kRowsPerInsert rows, then
// `mark` (the company's rows marked removed), then the merge on `keys`.
QString mergeBatch(const QString& table, const QString& columnDefs, const QStringList& columns,
                   const QStringList& keys, const QStringList& rows, const QString& mark)
{
    const QString tmp = QStringLiteral("#") + table + QStringLiteral("_tmp");
    const QString list = columns.join(QLatin1Char(','));
    QStringList statements;
    // A temporary table lives as long as its session, so one left from an earlier batch is dropped
    // first. Sending everything as one batch keeps its creation, filling and use in the same
    // session.
    statements << QStringLiteral("if OBJECT_ID('tempdb.dbo.%1') is not null drop table %1").arg(tmp)
               << QStringLiteral("create table %1(%2)").arg(tmp, columnDefs);
    // 2500 rows become three inserts of 1000, 1000 and 500. Without rows there is no insert at
    // all.
    for (qsizetype i = 0; i < rows.size(); i += kRowsPerInsert)
        statements << QStringLiteral("insert into %1(%2) values\r\n").arg(tmp, list)
                          + rows.mid(i, kRowsPerInsert).join(QStringLiteral(",\r\n"));
    // Marking has to precede the merge: the merge sets isdel back to 0 for the rows it matches, so
    // of the existing rows marked here, those absent from the new data stay marked.
    statements << mark;
    QStringList on;
    for (const QString& k : keys)
        on << QStringLiteral("t.%1=s.%1").arg(k);
    QStringList set;
    QStringList from;
    for (const QString& c : columns) {
        set << QStringLiteral("t.%1=s.%1").arg(c);
        from << QStringLiteral("s.") + c;
    }
    statements << QStringLiteral("merge %1 as t using %2 as s on %3\r\n"
                                 "when matched then update set %4,t.isdel=0\r\n"
                                 "when not matched then insert (%5) values (%6)")
                      .arg(table, tmp, on.join(QStringLiteral(" and ")), set.join(QLatin1Char(',')), list,
                           from.join(QLatin1Char(',')));
    // SQL Server requires a merge statement to end with a semicolon, hence the one after the last
    // statement.
    return statements.join(QStringLiteral(";\r\n")) + QLatin1Char(';');
}

} // namespace

// Builds the statements without sending them. Their order matters: departments first, then the
// general marking of members, which looks up ids in wx_department, then one batch per reply that
// has members.
QStringList ServerDirectoryBatches(const QString& corpId, const DirectorySnapshot& snapshot)
{
    const QString corp = textLiteral(corpId);
    QStringList batches;
    // An empty department list adds no batch, so the stored departments are neither marked nor
    // changed.
    if (!snapshot.departments.isEmpty()) {
        QStringList rows;
        rows.reserve(snapshot.departments.size());
        for (const DirectoryDepartment& d : snapshot.departments)
            rows << rowLiteral({corp, QString::number(d.id), textLiteral(d.name), QString::number(d.parentId),
                                QString::number(d.order)});
        batches << mergeBatch(QStringLiteral("wx_department"),
                              QStringLiteral("corpid nvarchar(128),id int,name nvarchar(254),parentid int,[order] int"),
                              {"corpid", "id", "name", "parentid", "[order]"}, {"corpid", "id"}, rows,
                              QStringLiteral("update wx_department set Isdel=1 where corpid=") + corp);
    }
    // Members sitting in exactly one of the company's departments are marked
    // removed until a member batch merges them back; only this company's.
    batches << QStringLiteral("update wx_userlist set isdel=1 where corpid=") + corp
                   + QStringLiteral(" and department in (select '['+CAST(id AS VARCHAR(12))+']' from "
                                    "wx_department(nolock) where corpid=")
                   + corp + QLatin1Char(')');
    // A member of two departments appears in two replies and is merged twice with the same data,
    // because both replies point to one record in snapshot.members.
    for (const QList<int>& reply : snapshot.replies) {
        // Without rows there is nothing to merge, and last() below needs at least one element.
        if (reply.isEmpty())
            continue;
        QStringList rows;
        rows.reserve(reply.size());
        for (int i : reply) {
            const DirectoryMember& m = snapshot.members.at(i);
            const QString owner = QStringLiteral("成员 ") + m.userid;
            const QString status = numberLiteral(m.status, "status", owner, "4");
            // The values follow the column list given to mergeBatch below, with status again used
            // twice. The alias is not among the columns sent.
            rows << rowLiteral({corp, textLiteral(m.userid), textLiteral(m.name), textLiteral(m.department),
                                textLiteral(m.position), textLiteral(m.mobile),
                                numberLiteral(m.gender, "gender", owner, "0"), textLiteral(m.email),
                                textLiteral(m.weixinid), textLiteral(m.avatar), status, status,
                                textLiteral(m.extattr), QStringLiteral("N''")});
        }
        // The department text of the last member chooses the rows to mark. With "[2]", the
        // company's members stored under exactly "[2]" are marked, and the merge then restores
        // those present in this reply.
        const QString lastDepartment = snapshot.members.at(reply.last()).department;
        batches << mergeBatch(
            QStringLiteral("wx_userlist"),
            QStringLiteral("corpid nvarchar(128),userid nvarchar(64),name nvarchar(64),department nvarchar(128),"
                           "position nvarchar(64),mobile nvarchar(64),gender int,email nvarchar(64),"
                           "weixinid nvarchar(128),avatar nvarchar(800),status int,wxplugin_status int,"
                           "extattr nvarchar(800),rspdata nvarchar(1200)"),
            {"corpid", "userid", "name", "department", "position", "mobile", "gender", "email", "weixinid", "avatar",
             "status", "wxplugin_status", "extattr", "rspdata"},
            {"corpid", "userid"}, rows,
            QStringLiteral("update wx_userlist set Isdel=1 where corpid=") + corp + QStringLiteral(" and department=")
                + textLiteral(lastDepartment));
    }
    return batches;
}

// The complete list is built before the first batch is sent, so a value that is not a number
// throws while the server is still unchanged.
void StoreDirectoryServer(const QString& corpId, const DirectorySnapshot& snapshot)
{
    for (const QString& batch : ServerDirectoryBatches(corpId, snapshot))
        server::RemoteExecConfirmed(batch);
}

DirectorySyncResult RunLocalDirectorySync(const DirectorySyncRequest& request, const DirectorySyncHooks& hooks)
{
    // The request is copied so that the store can be set to local whatever the caller had chosen.
    DirectorySyncRequest local = request;
    local.store = DirectoryStore::Local;
    return RunDirectorySync(local, hooks);
}

// Errors of the type Error do not leave this function; they come back as text in the result, with
// ok left unset.
DirectorySyncResult RunDirectorySync(const DirectorySyncRequest& request, const DirectorySyncHooks& hooks)
{
    DirectorySyncResult result;
    try {
        const bool toServer = request.store == DirectoryStore::Server;
        // A copy, because for the server the token hook is wrapped: a renewed token is saved in
        // the server's parameters first and then passed on to the caller's hook. The wrapper
        // refers to the caller's hooks, which is fine as it is used only during this call.
        DirectorySyncHooks runHooks = hooks;
        if (toServer)
            runHooks.tokenRenewed = [&hooks](const QString& token) {
                server::ServerParameterStore().set(ParaNo::AccessToken, token);
                if (hooks.tokenRenewed)
                    hooks.tokenRenewed(token);
            };
        const DirectorySnapshot snap = FetchDirectory(request, runHooks);
        // The last point at which a stop takes effect; once storing has begun it runs to its end.
        if (hooks.stop && hooks.stop->load())
            throw Error(QStringLiteral("同步已停止"));
        if (toServer)
            StoreDirectoryServer(request.corpId, snap);
        else
            StoreDirectoryLocal(LocalDb(), request.corpId, snap);
        result.ok = true;
        result.departments = int(snap.departments.size());
        result.members = int(snap.members.size());
    } catch (const Error& e) {
        // Taken from the flag, not from the error text, so any failure after a stop request counts
        // as stopped.
        result.stopped = hooks.stop && hooks.stop->load();
        result.error = e.text();
    }
    return result;
}

DirectorySyncRun::DirectorySyncRun(QObject* parent) : QObject(parent)
{
    // Lets the result travel as a signal argument through queued connections between threads.
    qRegisterMetaType<DirectorySyncResult>();
}

DirectorySyncRun::~DirectorySyncRun()
{
    // The running work uses this object and its stop_ flag, so the destructor asks it to stop and
    // waits for the thread to end before the members go.
    if (thread_) {
        stop_ = true;
        thread_->wait();
    }
}

bool DirectorySyncRun::start(const DirectorySyncRequest& request)
{
    // One run at a time: a second start is refused until the first has delivered its result.
    if (thread_)
        return false;
    // Clears a stop left from an earlier run; it has to happen before the thread starts, or the
    // new run would end at once.
    stop_ = false;
    thread_ = RunOffThread(
        this,
        [this, request] {
            DirectorySyncHooks hooks;
            hooks.stop = &stop_;
            // The hooks are called on the run's own threads, so the text is copied and the signal
            // is emitted through PostToOwner.
            hooks.progress = [this](const QString& text) { PostToOwner(this, [this, text] { emit progress(text); }); };
            hooks.tokenRenewed = [this](const QString& token) {
                PostToOwner(this, [this, token] { emit tokenRenewed(token); });
            };
            return RunDirectorySync(request, hooks);
        },
        [this](DirectorySyncResult result) {
            // Cleared before the signal, so that a slot connected to finished can call start()
            // again.
            thread_ = nullptr;
            emit finished(result);
        });
    return true;
}

// Only raises the flag and returns at once. The run notices it between or during requests and
// still ends with finished.
void DirectorySyncRun::stop()
{
    stop_ = true;
}

} // namespace tulvex
