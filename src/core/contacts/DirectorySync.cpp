#include "contacts/DirectorySync.h"

#include "common/Error.h"
#include "net/HttpTransport.h"
#include "store/BulkInsert.h"
#include "store/Database.h"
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

const char* const kDepartmentTag = "1000";
const char* const kMemberTag = "1001";

// A reply as the run judges it: transport failure, WeCom error or the object.
struct Reply {
    QString failure;   // transport failure or unreadable body; empty otherwise
    QString errcode;
    QString errmsg;
    QJsonObject object;

    bool ok() const { return failure.isEmpty() && errcode == QLatin1String("0"); }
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
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        r.failure = WxErrorText(QString(), QString());
        return r;
    }
    r.object = doc.object();
    r.errcode = JsonText(r.object, QStringLiteral("errcode"));
    r.errmsg = JsonText(r.object, QStringLiteral("errmsg"));
    return r;
}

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

QString enc(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString requestError(const char* tag, const QString& text)
{
    return QStringLiteral("无权限访问或微信授权失效，请检查企业微信配置或网络.\r\n") + QLatin1String(tag)
           + QLatin1Char('.') + text;
}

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
        if (token_ != used)
            return token_;
        // Every request that meets the expired token after a failed renewal
        // reports that failure, whichever thread tried the renewal.
        if (!renewalFailure_.isEmpty())
            throw Error(renewalFailure_);
        if (renewed_)
            throw Error(requestError(tag, reply.errorText()));
        renewed_ = true;
        const QString tokenReply = FetchToken(request_.apiBase, request_.corpId, request_.secret);
        const QString token = TokenOf(tokenReply);
        if (token.isEmpty()) {
            renewalFailure_ = QStringLiteral("企业微信授权获取失败.\r\n") + ErrorResponseText(tokenReply);
            throw Error(renewalFailure_);
        }
        token_ = token;
        if (hooks_.tokenRenewed)
            hooks_.tokenRenewed(token);
        return token_;
    }

private:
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
    while (r.tokenExpired()) {
        used = token.renewAfter(used, tag, r);
        r = getReply(urlFor(used), cancelled);
    }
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

QString SyncMembersText(int handled, int awaited)
{
    return QStringLiteral("执行同步中...\r\n同步成员数据(%1/%2)..").arg(handled).arg(awaited);
}

QString SyncDoneText()
{
    return QStringLiteral("完成执行同步，请确认");
}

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

DirectorySnapshot FetchDirectory(const DirectorySyncRequest& request, const DirectorySyncHooks& hooks)
{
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
    std::vector<QList<DirectoryMember>> lists(static_cast<size_t>(awaited));
    std::atomic_int next{0};
    std::atomic_int handled{0};
    std::mutex errorMutex;
    QString firstError;
    auto worker = [&] {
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
                say(hooks, SyncMembersText(++handled, awaited));
            } catch (const Error& e) {
                std::lock_guard<std::mutex> lock(errorMutex);
                if (firstError.isEmpty())
                    firstError = e.text();
                failed = true;
            }
        }
        CloseConnectionsOfThisThread();
    };
    const int threads = std::clamp(request.maxInFlight, 1, std::max(1, awaited));
    std::vector<std::thread> pool;
    for (int k = 1; k < threads; ++k)
        pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool)
        t.join();
    if (hooks.stop && hooks.stop->load())
        throw Error(QStringLiteral("同步已停止"));
    if (failed)
        throw Error(firstError);

    QHash<QString, int> seen;
    for (QList<DirectoryMember>& list : lists) {
        for (DirectoryMember& m : list) {
            if (seen.contains(m.userid))
                continue;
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
        snap.withFollowUsers = true;
        for (const QJsonValue& v : r.object.value(QStringLiteral("follow_user")).toArray())
            snap.followUsers << JsonValueText(v);
    }
    return snap;
}

void StoreDirectoryLocal(const QSqlDatabase& db, const QString& corpId, const DirectorySnapshot& snapshot)
{
    InTransaction(db, [&] {
        ExecSQL(db, QStringLiteral("delete from wx_department where corpid=?"), {corpId});
        ExecSQL(db, QStringLiteral("delete from wx_userlist where corpid=?"), {corpId});
        BulkInsert dq(db, QStringLiteral("insert into wx_department(corpid,id,name,parentid,[order]) values (?,?,?,?,?)"));
        for (const DirectoryDepartment& d : snapshot.departments) {
            dq << corpId << d.id << d.name << d.parentId << d.order;
            dq.insertRow();
        }
        BulkInsert mq(db, QStringLiteral("insert into wx_userlist(corpid,userid,name,alias,department,position,mobile,"
                                         "gender,email,weixinid,avatar,status,wxplugin_status,extattr,rspdata) "
                                         "values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,'')"));
        for (const DirectoryMember& m : snapshot.members) {
            mq << corpId << m.userid << m.name << m.alias << m.department << m.position << m.mobile << m.gender
               << m.email << m.weixinid << m.avatar << m.status << m.status << m.extattr;
            mq.insertRow();
        }
        if (snapshot.withFollowUsers)
            ReplaceFollowUsers(db, corpId, snapshot.followUsers);
    });
}

DirectorySyncResult RunLocalDirectorySync(const DirectorySyncRequest& request, const DirectorySyncHooks& hooks)
{
    DirectorySyncResult result;
    try {
        const DirectorySnapshot snap = FetchDirectory(request, hooks);
        if (hooks.stop && hooks.stop->load())
            throw Error(QStringLiteral("同步已停止"));
        StoreDirectoryLocal(LocalDb(), request.corpId, snap);
        result.ok = true;
        result.departments = int(snap.departments.size());
        result.members = int(snap.members.size());
    } catch (const Error& e) {
        result.stopped = hooks.stop && hooks.stop->load();
        result.error = e.text();
    }
    return result;
}

DirectorySyncRun::DirectorySyncRun(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<DirectorySyncResult>();
}

DirectorySyncRun::~DirectorySyncRun()
{
    if (thread_) {
        stop_ = true;
        thread_->wait();
        delete thread_;
    }
}

bool DirectorySyncRun::start(const DirectorySyncRequest& request)
{
    if (thread_)
        return false;
    stop_ = false;
    auto result = std::make_shared<DirectorySyncResult>();
    thread_ = QThread::create([this, request, result] {
        DirectorySyncHooks hooks;
        hooks.stop = &stop_;
        hooks.progress = [this](const QString& text) { emit progress(text); };
        hooks.tokenRenewed = [this](const QString& token) { emit tokenRenewed(token); };
        *result = RunLocalDirectorySync(request, hooks);
        LocalDatabase::closeThisThread();
        CloseConnectionsOfThisThread();
    });
    connect(thread_, &QThread::finished, this, [this, result] {
        thread_->deleteLater();
        thread_ = nullptr;
        emit finished(*result);
    });
    thread_->start();
    return true;
}

void DirectorySyncRun::stop()
{
    stop_ = true;
}

} // namespace tulvex
