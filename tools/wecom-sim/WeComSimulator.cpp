/*
 * Runs an HTTP or HTTPS server inside the process that answers a set of /cgi-bin/ calls from a
 * directory held in memory and records the calls it gets. start() binds the port and starts the
 * server loop; connection threads then bring requests to State::handle(), which applies scripted
 * drops, delays and error codes before it checks the token and picks a handler. Error statuses
 * pass through State::handleError(). Tokens, rules, uploads and recorded calls are shared under
 * one mutex, which the handlers expect to be held already; delays and dropped connections are
 * carried out without it.
 */
#include "WeComSimulator.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tulvex::wecomsim {

namespace {

using Clock = std::chrono::steady_clock;

// A scripted rule may use a code that is not listed here, so the default branch has to give a text
// too.
QString defaultErrmsg(int code)
{
    switch (code) {
    case -1: return QStringLiteral("system busy");
    case 40001: return QStringLiteral("invalid credential");
    case 40004: return QStringLiteral("invalid media type");
    case 40006: return QStringLiteral("invalid media size");
    case 40007: return QStringLiteral("invalid media_id");
    case 40008: return QStringLiteral("invalid message type");
    case 40013: return QStringLiteral("invalid corpid");
    case 40014: return QStringLiteral("invalid access_token");
    case 40056: return QStringLiteral("invalid agentid");
    case 40058: return QStringLiteral("invalid parameter");
    case 40096: return QStringLiteral("invalid external userid");
    case 41001: return QStringLiteral("access_token missing");
    case 41002: return QStringLiteral("corpid missing");
    case 41004: return QStringLiteral("corpsecret missing");
    case 41005: return QStringLiteral("media data missing");
    case 41016: return QStringLiteral("title missing");
    case 42001: return QStringLiteral("access_token expired");
    case 44004: return QStringLiteral("empty content");
    case 45009: return QStringLiteral("api freq out of limit");
    case 47001: return QStringLiteral("data format error");
    case 48002: return QStringLiteral("api forbidden");
    case 60003: return QStringLiteral("department not found");
    case 60011: return QStringLiteral("no privilege to access/modify contact/party/agent");
    case 60111: return QStringLiteral("userid not found");
    case 81013: return QStringLiteral("user & party & tag all invalid");
    case 82001: return QStringLiteral("not allow to send message to this user");
    case 84061: return QStringLiteral("not exist external contact");
    default: return QStringLiteral("simulated error");
    }
}

// An empty errmsg falls back to the table: error(45009) carries "api freq out of limit", while a
// rule with its own errmsg replaces that text.
QJsonObject error(int code, const QString &errmsg = {})
{
    return {{QStringLiteral("errcode"), code}, {QStringLiteral("errmsg"), errmsg.isEmpty() ? defaultErrmsg(code) : errmsg}};
}

QJsonObject ok()
{
    return {{QStringLiteral("errcode"), 0}, {QStringLiteral("errmsg"), QStringLiteral("ok")}};
}

QString randomText(int length)
{
    // The alphabet has 26 + 26 + 10 + 2 = 64 characters, so bounded(64), which gives 0 to 63,
    // reaches each of them and not the closing NUL. A change to the alphabet must change that
    // number too. None of the characters needs escaping in a URL.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    QString out;
    out.reserve(length);
    for (int i = 0; i < length; ++i)
        out.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(64)]));
    return out;
}

// Serves every connection at once: a connection goes to a thread that waits for work when
// there is one, else to a new thread. A thread whose connection ends waits for the next one;
// all are joined when the server stops. (The library's own pool has a fixed number of threads,
// and a kept-alive connection holds its thread until it has been idle for the keep-alive time,
// so a client with more connections than threads stalls for that time.)
class ConnectionThreads : public httplib::TaskQueue {
public:
    // Once this many threads exist, further connections wait in jobs_ until a thread finishes its
    // current one.
    static constexpr std::size_t MaxThreads = 1024;

    void enqueue(std::function<void()> fn) override
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
        // Waiting jobs are compared with waiting threads, because a thread that was just woken
        // counts as idle until it gets the mutex. With one idle thread and two quick connections,
        // the first gives 1 > 1, false, and wakes it; the second gives 2 > 1 and starts a new
        // thread. A plain test for an idle thread would leave the second connection waiting behind
        // the first.
        if (jobs_.size() > idle_ && threads_.size() < MaxThreads)
            threads_.emplace_back([this] { work(); });
        else
            wake_.notify_one();
    }

    // Jobs already queued are still served, since work() returns only when the queue is empty.
    void shutdown() override
    {
        std::vector<std::thread> threads;
        {
            // The threads are moved out under the lock but joined without it: a worker needs the
            // mutex to leave its wait, so joining with it held would deadlock. Setting stopping_
            // under the lock keeps a worker from missing the wake-up between testing the condition
            // and going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (std::thread &t : threads)
            t.join();
    }

private:
    void work()
    {
        // The mutex is held everywhere in this loop except while a job runs, so idle_ and jobs_
        // change together as enqueue() sees them.
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            // The condition is tested before sleeping, so a thread that has just finished a
            // connection takes a queued one without needing a notification.
            wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (jobs_.empty())
                return;   // stopping, and nothing is left to serve
            std::function<void()> fn = std::move(jobs_.front());
            jobs_.pop_front();
            // A job lasts as long as its connection. Holding the lock through it would block
            // enqueue() and the other threads for that time.
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    // Threads inside the wait in work(), including those woken but not yet running again.
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The socket of a plain connection, found by its two port numbers.
int socketOf(int localPort, int remotePort)
{
    // Goes through the process's own open descriptors, which Linux lists under /proc, and asks
    // each one for its pair of ports.
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    while (dirent *e = readdir(dir)) {
        bool isNumber = false;
        const int fd = QByteArray(e->d_name).toInt(&isNumber);
        // Skips the "." and ".." entries, which are not numbers, and the descriptor that this
        // listing itself has open.
        if (!isNumber || fd == dirfd(dir))
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        // Plain files fail the first call and a listening socket fails the second, as it has no
        // peer. Only connected sockets go on to the comparison.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &ll) != 0
            || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0)
            continue;
        // Ports are stored in network byte order, hence ntohs(). Other address families, such as
        // local sockets, give -1, which is no real port number.
        auto portOf = [](const sockaddr_storage &a) {
            if (a.ss_family == AF_INET)
                return int(ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port));
            if (a.ss_family == AF_INET6)
                return int(ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port));
            return -1;
        };
        if (portOf(local) == localPort && portOf(peer) == remotePort) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Ends the connection without a reply: the client reads end-of-stream where the status line
// should be. The server library then fails to write its reply and closes the socket.
void dropConnection(const httplib::Request &req)
{
    const int fd = req.ssl ? SSL_get_fd(req.ssl) : socketOf(req.local_port, req.remote_port);
    // shutdown() ends the traffic but leaves the descriptor open, because the library still owns
    // it and closes it later. With close() here, the number could be given to another connection
    // before the library closes it a second time.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// Gives the recorded body of a multipart call. Fields without a file name become name=value; files
// are described by name, type and size, for example media: filename="a.png"
// content-type="image/png" bytes=1234, so their contents stay out of the record.
QString multipartSummary(const httplib::Request &req)
{
    QStringList lines;
    for (const auto &[name, part] : req.files) {
        if (part.filename.empty())
            lines << QString::fromStdString(name) + QLatin1Char('=') + QString::fromStdString(part.content);
        else
            lines << QStringLiteral("%1: filename=\"%2\" content-type=\"%3\" bytes=%4")
                         .arg(QString::fromStdString(name), QString::fromStdString(part.filename),
                              QString::fromStdString(part.content_type))
                         .arg(part.content.size());
    }
    return lines.join(QLatin1Char('\n'));
}

// The query comes from the request target only: a form-encoded POST body is not part of it.
QJsonObject queryOf(const httplib::Request &req)
{
    QJsonObject query;
    const auto qmark = req.target.find('?');
    if (qmark == std::string::npos)
        return query;
    const QUrlQuery uq(QString::fromUtf8(req.target.substr(qmark + 1)));
    // The first value of a repeated key wins: a=1&a=2 gives a=1. Without the test, insert() would
    // keep the last one.
    for (const auto &[k, v] : uq.queryItems(QUrl::FullyDecoded))
        if (!query.contains(k))
            query.insert(k, v);
    return query;
}

// Finds the uploaded file: the part named media if it has a file name, else, with anyName, the
// first part that has one. Null means there is no such part. The pointer leads into req.files, so
// it must not outlive the request.
const httplib::MultipartFormData *filePart(const httplib::Request &req, bool anyName)
{
    const auto it = req.files.find("media");
    if (it != req.files.end() && !it->second.filename.empty())
        return &it->second;
    if (anyName)
        for (const auto &[name, part] : req.files)
            if (!part.filename.empty())
                return &part;
    return nullptr;
}

} // namespace

QJsonObject RecordedCall::toJson() const
{
    QJsonObject o{{QStringLiteral("method"), method}, {QStringLiteral("path"), path},
                  {QStringLiteral("query"), query},   {QStringLiteral("body"), body},
                  {QStringLiteral("status"), status}, {QStringLiteral("reply"), reply}};
    // The key is written only for dropped calls; a reader has to take its absence as false.
    if (dropped)
        o.insert(QStringLiteral("dropped"), true);
    return o;
}

// Everything the server threads and the public methods share. opt is set by the constructor, and
// base by start() before the server thread exists; the handlers only read them, which is why both
// stand outside the mutex.
struct WeComSimulator::State {
    SimulatorOptions opt;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    QString base;

    struct Token {
        // Taken from the steady clock, so a change of the system time does not move the expiry.
        Clock::time_point expires;
    };
    struct RuleState {
        FailRule rule;
        // For drop, delay and errcode rules this counts the matching calls, including those that
        // skip lets through. For expire-after, checkToken() counts it up to the rule's value and
        // then leaves it.
        int matched = 0;
        // Counts one matching call; true when the rule applies to it.
        bool take()
        {
            ++matched;
            // With skip=2 and times=1, calls 1 and 2 give false, call 3 gives true (3 > 2 and 3 <=
            // 3), and call 4 gives false again. A negative times sets no upper end.
            return matched > rule.skip && (rule.times < 0 || matched <= rule.skip + rule.times);
        }
    };
    // What is remembered of an uploaded file. messageSend() needs only its id and type, so the
    // bytes are not kept.
    struct Media {
        QString type;
        QString filename;
        qint64 size = 0;
    };
    // Unlike Media this holds the bytes, because handle() serves them again under /images/.
    struct Image {
        QByteArray bytes;
        std::string contentType;
    };

    mutable std::mutex mutex; // guards everything below
    // Entries are not removed when they expire. This lets checkToken() tell an expired token
    // (42001) from an unknown one (40014), and means that a non-empty currentToken has an entry
    // here.
    QHash<QString, Token> tokens;
    QString currentToken;
    // Order matters: among drop rules and among errcode rules, the first one that applies ends the
    // search.
    QList<RuleState> rules;
    QHash<QString, Media> media;
    QHash<QString, Image> images;
    // In the order in which the calls were finished, which differs from the order of arrival when
    // a delay rule holds one back.
    QList<RecordedCall> calls;
    QFile record;
    // Number of the last accepted message. Neither clearCalls() nor a restart sets it back, so
    // message ids do not repeat within one simulator.
    quint64 messages = 0;

    // ---- tokens (mutex held)
    QString newToken(int *expiresIn)
    {
        // Hands out the current token again with its remaining time in whole seconds, rounded
        // down: a 7200 s token asked for after 100.4 s reports 7099. With less than one second
        // left a new token is made, and the old one stays usable until its own expiry.
        if (!currentToken.isEmpty()) {
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(tokens[currentToken].expires - Clock::now());
            if (left.count() > 0) {
                *expiresIn = int(left.count());
                return currentToken;
            }
        }
        currentToken = randomText(64);
        tokens.insert(currentToken, {Clock::now() + std::chrono::seconds(opt.tokenLifetimeSeconds)});
        *expiresIn = opt.tokenLifetimeSeconds;
        return currentToken;
    }

    void expireAll()
    {
        const auto now = Clock::now();
        // Taking the earlier time keeps tokens that had already expired as they were. checkToken()
        // refuses an expiry equal to the present time, so the change works at once.
        for (Token &t : tokens)
            t.expires = std::min(t.expires, now);
    }

    // An error reply when the call's token is missing, unknown or expired.
    std::optional<QJsonObject> checkToken(const QJsonObject &query, const QString &path)
    {
        const QString token = query.value(QLatin1String("access_token")).toString();
        if (token.isEmpty())
            return error(41001);
        const auto it = tokens.constFind(token);
        if (it == tokens.constEnd())
            return error(40014);
        if (it->expires <= Clock::now())
            return error(42001);
        // Only calls with a good token get this far and are counted. With expire-after=3 the third
        // call still succeeds, then all tokens expire and the fourth call gets 42001. A rule that
        // has reached its value is passed over from then on, so it fires once.
        for (RuleState &r : rules) {
            if (r.rule.kind != FailRule::Kind::ExpireAfter || !r.rule.matchesPath(path) || r.matched >= r.rule.value)
                continue;
            if (++r.matched == r.rule.value)
                expireAll();
        }
        return std::nullopt;
    }

    // ---- recording (mutex held)
    void keep(const RecordedCall &call)
    {
        calls.append(call);
        // The file is open only if a record file was asked for. Compact JSON has no line breaks,
        // so each call takes one line, and the flush lets another process read it while the server
        // runs.
        if (record.isOpen()) {
            record.write(QJsonDocument(call.toJson()).toJson(QJsonDocument::Compact) + '\n');
            record.flush();
        }
    }

    // ---- the handlers (mutex held)
    QJsonObject getToken(const QJsonObject &q)
    {
        const QString corp = q.value(QLatin1String("corpid")).toString();
        const QString secret = q.value(QLatin1String("corpsecret")).toString();
        // The company id is checked before the secret, and a missing value has a different code
        // from a wrong one: 41002 and 40013 for the id, 41004 and 40001 for the secret.
        if (corp.isEmpty())
            return error(41002);
        if (corp != opt.corpId)
            return error(40013);
        if (secret.isEmpty())
            return error(41004);
        if (secret != opt.secret)
            return error(40001);
        int expiresIn = 0;
        QJsonObject r = ok();
        // newToken() also fills expiresIn, so it has to run before the next line reads it.
        r.insert(QStringLiteral("access_token"), newToken(&expiresIn));
        r.insert(QStringLiteral("expires_in"), expiresIn);
        return r;
    }

    QJsonObject agentList() const
    {
        QJsonArray list;
        for (const Agent &a : opt.directory.agents)
            list.append(QJsonObject{{QStringLiteral("agentid"), a.agentid},
                                    {QStringLiteral("name"), a.name},
                                    {QStringLiteral("square_logo_url"), a.squareLogoUrl},
                                    {QStringLiteral("round_logo_url"), a.roundLogoUrl}});
        QJsonObject r = ok();
        r.insert(QStringLiteral("agentlist"), list);
        return r;
    }

    QJsonObject departmentList(const QJsonObject &q) const
    {
        const Directory &dir = opt.directory;
        // An empty list stands for no filter, which is the case when the id is missing or empty.
        QList<qint64> wanted;
        if (q.contains(QLatin1String("id")) && !q.value(QLatin1String("id")).toString().isEmpty()) {
            bool isNumber = false;
            const qint64 id = q.value(QLatin1String("id")).toString().toLongLong(&isNumber);
            if (!isNumber)
                return error(40058, QStringLiteral("invalid parameter id"));
            wanted = dir.subtree(id);
            // An unknown department must return here. If it fell through, the empty list would be
            // read as no filter and the reply would hold every department.
            if (wanted.isEmpty())
                return error(60003);
        }
        QJsonArray list;
        for (const Department &d : dir.departments)
            if (wanted.isEmpty() || wanted.contains(d.id))
                list.append(QJsonObject{{QStringLiteral("id"), d.id},
                                        {QStringLiteral("name"), d.name},
                                        {QStringLiteral("parentid"), d.parentId},
                                        {QStringLiteral("order"), d.order}});
        QJsonObject r = ok();
        r.insert(QStringLiteral("department"), list);
        return r;
    }

    QJsonObject userList(const QJsonObject &q) const
    {
        const Directory &dir = opt.directory;
        bool isNumber = false;
        // The department is required: a missing value reads as empty text, which is not a number
        // and gives 40058.
        const qint64 id = q.value(QLatin1String("department_id")).toString().toLongLong(&isNumber);
        if (!isNumber)
            return error(40058, QStringLiteral("invalid parameter department_id"));
        if (!dir.department(id))
            return error(60003);
        const QList<qint64> scope =
            q.value(QLatin1String("fetch_child")).toString() == QLatin1String("1") ? dir.subtree(id) : QList<qint64>{id};
        // status 0 (or none) lists everyone; otherwise it is a mask of 1 active, 2 disabled, 4 not activated.
        const int mask = q.value(QLatin1String("status")).toString().toInt();
        QJsonArray list;
        for (const Member &m : dir.members) {
            // A status of 5 is 1 + 4, so it keeps members with status 1 or 4 and leaves out those
            // with 2. Text that is not a number gives mask 0 and filters nobody.
            if (mask != 0 && (m.status & mask) == 0)
                continue;
            // One department in scope is enough, so a member of several is listed once. The reply
            // still names all of the member's departments, those out of scope included.
            if (!std::any_of(m.departments.begin(), m.departments.end(), [&](qint64 d) { return scope.contains(d); }))
                continue;
            QJsonArray depts;
            for (qint64 d : m.departments)
                depts.append(d);
            list.append(QJsonObject{{QStringLiteral("userid"), m.userid},     {QStringLiteral("name"), m.name},
                                    {QStringLiteral("alias"), m.alias},       {QStringLiteral("department"), depts},
                                    {QStringLiteral("position"), m.position}, {QStringLiteral("mobile"), m.mobile},
                                    {QStringLiteral("gender"), m.gender},     {QStringLiteral("email"), m.email},
                                    {QStringLiteral("weixinid"), m.weixinid}, {QStringLiteral("avatar"), m.avatar},
                                    {QStringLiteral("status"), m.status},     {QStringLiteral("extattr"), m.extattr}});
        }
        QJsonObject r = ok();
        r.insert(QStringLiteral("userlist"), list);
        return r;
    }

    QJsonObject followUserList() const
    {
        QJsonArray list;
        for (const Member &m : opt.directory.members)
            if (m.customerContact)
                list.append(m.userid);
        QJsonObject r = ok();
        r.insert(QStringLiteral("follow_user"), list);
        return r;
    }

    QJsonObject externalList(const QJsonObject &q) const
    {
        // An unknown member and a known member without contacts get different codes, 60111 and
        // 84061, so an empty list is not sent as a success.
        const Member *m = opt.directory.member(q.value(QLatin1String("userid")).toString());
        if (!m)
            return error(60111);
        if (m->externalContacts.isEmpty())
            return error(84061);
        QJsonObject r = ok();
        r.insert(QStringLiteral("external_userid"), QJsonArray::fromStringList(m->externalContacts));
        return r;
    }

    QJsonObject externalGet(const QJsonObject &q) const
    {
        const QString id = q.value(QLatin1String("external_userid")).toString();
        const ExternalContact *c = opt.directory.externalContact(id);
        if (!c)
            return error(40096);
        // The directory keeps contacts on the member's side, so the followers are found by
        // searching all members for this id. The list is empty when nobody has the contact.
        QJsonArray followers;
        for (const Member &m : opt.directory.members)
            if (m.externalContacts.contains(id))
                followers.append(QJsonObject{{QStringLiteral("userid"), m.userid}, {QStringLiteral("remark"), QString()}});
        QJsonObject r = ok();
        r.insert(QStringLiteral("external_contact"),
                 QJsonObject{{QStringLiteral("external_userid"), c->externalUserId},
                             {QStringLiteral("name"), c->name},
                             {QStringLiteral("type"), c->type},
                             {QStringLiteral("gender"), c->gender},
                             {QStringLiteral("avatar"), c->avatar}});
        r.insert(QStringLiteral("follow_user"), followers);
        return r;
    }

    QJsonObject mediaUpload(const QJsonObject &q, const httplib::Request &req)
    {
        // The checks run from the type to the file part to its contents, and the first failure
        // decides the code. Here the part has to be called media; imageUpload() takes any name.
        static const QSet<QString> types{QStringLiteral("image"), QStringLiteral("voice"), QStringLiteral("video"),
                                         QStringLiteral("file")};
        const QString type = q.value(QLatin1String("type")).toString();
        if (!types.contains(type))
            return error(40004);
        const httplib::MultipartFormData *part = filePart(req, false);
        if (!part)
            return error(41005);
        if (part->content.empty())
            return error(40006);
        QString id;
        // Draws again if the id is already taken, since inserting it would replace the earlier
        // upload.
        do
            id = QStringLiteral("3sim") + randomText(40);
        while (media.contains(id));
        media.insert(id, {type, QString::fromStdString(part->filename), qint64(part->content.size())});
        QJsonObject r = ok();
        r.insert(QStringLiteral("type"), type);
        r.insert(QStringLiteral("media_id"), id);
        // Sent as text holding the seconds since 1970, not as a JSON number.
        r.insert(QStringLiteral("created_at"), QString::number(QDateTime::currentSecsSinceEpoch()));
        return r;
    }

    QJsonObject imageUpload(const httplib::Request &req)
    {
        const httplib::MultipartFormData *part = filePart(req, true);
        if (!part)
            return error(41005);
        if (part->content.empty())
            return error(40006);
        // Takes the text after the last dot: photo.PNG gives png. Without a dot section() returns
        // the whole name, hence the separate test for one. Extensions over 5 characters, or with
        // anything but ASCII letters and digits, become bin, which keeps slashes and other special
        // characters out of the URL.
        QString ext = QString::fromStdString(part->filename).section(QLatin1Char('.'), -1).toLower();
        if (!QString::fromStdString(part->filename).contains(QLatin1Char('.')) || ext.size() > 5
            || !std::all_of(ext.begin(), ext.end(), [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }))
            ext = QStringLiteral("bin");
        const QString name = randomText(24).replace(QLatin1Char('-'), QLatin1Char('x')) + QLatin1Char('.') + ext;
        images.insert(name, {QByteArray::fromStdString(part->content),
                             part->content_type.empty() ? "application/octet-stream" : part->content_type});
        QJsonObject r = ok();
        // The part after /images/ is the key in images, which handle() cuts out of the path when
        // the picture is fetched.
        r.insert(QStringLiteral("url"), base + QStringLiteral("/images/") + name);
        return r;
    }

    QJsonObject messageSend(const QString &path, const QByteArray &body)
    {
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject())
            return error(47001);
        const QJsonObject o = doc.object();

        const QString agent = JsonValueText(o.value(QLatin1String("agentid")));
        // Agent ids are compared as text, with the directory's number written in decimal.
        if (!std::any_of(opt.directory.agents.begin(), opt.directory.agents.end(),
                         [&](const Agent &a) { return QString::number(a.agentid) == agent; }))
            return error(40056);

        // Empty parts are dropped, so a||b names two users and a lone | names none.
        const QStringList users = o.value(QLatin1String("touser")).toString().split(QLatin1Char('|'), Qt::SkipEmptyParts);
        const QStringList parties = JsonValueText(o.value(QLatin1String("toparty"))).split(QLatin1Char('|'), Qt::SkipEmptyParts);
        const QStringList tags = JsonValueText(o.value(QLatin1String("totag"))).split(QLatin1Char('|'), Qt::SkipEmptyParts);
        if (users.isEmpty() && parties.isEmpty() && tags.isEmpty())
            return error(81013);

        // Rules that name a user or a party wait until here because the receivers are known only
        // from the body; handle() passes them over. A message refused by the checks above does not
        // count for them.
        for (RuleState &r : rules) {
            if (r.rule.kind != FailRule::Kind::Errcode || (r.rule.user.isEmpty() && r.rule.party.isEmpty())
                || !r.rule.matchesPath(path))
                continue;
            const bool named = r.rule.user.isEmpty() ? parties.contains(r.rule.party) : users.contains(r.rule.user);
            // The order of the test matters: take() counts the call, so it must run only if the
            // message names the rule's receiver. A match fails the whole message, not just that
            // receiver.
            if (named && r.take())
                return error(r.rule.value, r.rule.errmsg);
        }

        const QString msgtype = o.value(QLatin1String("msgtype")).toString();
        // The content sits under a key named like the type, as in
        // {"msgtype":"text","text":{"content":"hi"}}. If it is missing, this is an empty object
        // and the checks below refuse the message.
        const QJsonObject content = o.value(msgtype).toObject();
        if (msgtype == QLatin1String("text")) {
            if (content.value(QLatin1String("content")).toString().isEmpty())
                return error(44004);
        } else if (msgtype == QLatin1String("news") || msgtype == QLatin1String("mpnews")) {
            const QJsonArray articles = content.value(QLatin1String("articles")).toArray();
            if (articles.isEmpty())
                return error(41016);
            for (const QJsonValue &a : articles) {
                if (a.toObject().value(QLatin1String("title")).toString().isEmpty())
                    return error(41016);
                const QString thumb = a.toObject().value(QLatin1String("thumb_media_id")).toString();
                // A thumbnail is optional, but for mpnews one that is given must come from an
                // earlier upload.
                if (msgtype == QLatin1String("mpnews") && !thumb.isEmpty() && !media.contains(thumb))
                    return error(40007);
            }
        } else if (msgtype == QLatin1String("image") || msgtype == QLatin1String("file")) {
            const auto it = media.constFind(content.value(QLatin1String("media_id")).toString());
            // An image message needs a file uploaded as image; a file message accepts an upload of
            // any type.
            if (it == media.constEnd() || (msgtype == QLatin1String("image") && it->type != QLatin1String("image")))
                return error(40007);
        } else {
            return error(40008);
        }

        // Receivers that are not found do not fail the message. They are listed in the reply
        // beside errcode 0, so a caller has to read these fields to notice them. @all among the
        // users turns the check off for the whole user list.
        QStringList invalidUsers, invalidParties;
        if (!users.contains(QLatin1String("@all")))
            for (const QString &u : users) {
                const Member *m = opt.directory.member(u);
                // Disabled members, status 2, are reported in the same way as unknown ones.
                if (!m || m->status == 2)
                    invalidUsers << u;
            }
        for (const QString &p : parties) {
            bool isNumber = false;
            const qint64 id = p.toLongLong(&isNumber);
            if (!isNumber || !opt.directory.department(id))
                invalidParties << p;
        }
        QJsonObject r = ok();
        if (!invalidUsers.isEmpty())
            r.insert(QStringLiteral("invaliduser"), invalidUsers.join(QLatin1Char('|')));
        if (!invalidParties.isEmpty())
            r.insert(QStringLiteral("invalidparty"), invalidParties.join(QLatin1Char('|')));
        // Tags are not looked up: every tag in the message is reported as invalid.
        if (!tags.isEmpty())
            r.insert(QStringLiteral("invalidtag"), tags.join(QLatin1Char('|')));
        // Counted only for accepted messages, so the first of them is simmsg1 and a refused one
        // leaves no gap.
        r.insert(QStringLiteral("msgid"), QStringLiteral("simmsg%1").arg(++messages));
        return r;
    }

    // ---- one call
    void handle(const httplib::Request &req, httplib::Response &res)
    {
        RecordedCall call;
        call.method = QString::fromStdString(req.method);
        call.path = QString::fromStdString(req.path);
        call.query = queryOf(req);
        // The library puts the parts of a multipart request in req.files, so the record is made
        // from those.
        call.body = req.is_multipart_form_data() ? multipartSummary(req) : QString::fromUtf8(req.body);

        // Faults that act before the call is looked at.
        bool drop = false;
        int delayMs = 0;
        std::optional<QJsonObject> reply;
        {
            std::lock_guard lock(mutex);
            // Drops come first, and a dropped call is not counted by delay or errcode rules. The
            // search stops at the first rule that applies; a rule still in its skip phase counts
            // the call and lets the search go on.
            for (RuleState &r : rules)
                if (r.rule.kind == FailRule::Kind::Drop && r.rule.matchesPath(call.path) && r.take()) {
                    drop = true;
                    break;
                }
            if (!drop) {
                // All matching delays add up: rules of 100 and 200 ms hold the call for 300 ms.
                for (RuleState &r : rules)
                    if (r.rule.kind == FailRule::Kind::Delay && r.rule.matchesPath(call.path) && r.take())
                        delayMs += r.rule.value;
                // Only the first rule that applies counts, so rules can form a sequence. With
                // errcode=-1,skip=0,times=1 followed by errcode=45009,skip=0,times=1, the first
                // call gets -1, the second 45009 and the third passes both.
                for (RuleState &r : rules)
                    if (r.rule.kind == FailRule::Kind::Errcode && r.rule.user.isEmpty() && r.rule.party.isEmpty()
                        && r.rule.matchesPath(call.path) && r.take()) {
                        reply = error(r.rule.value, r.rule.errmsg);
                        break;
                    }
            } else {
                // Recorded at once, because a dropped call returns before the code that records
                // the others.
                call.dropped = true;
                keep(call);
            }
        }
        if (drop) {
            dropConnection(req);
            return;
        }
        // Sleeps without the mutex, so other calls are answered meanwhile. Rules may be added or
        // cleared during this time; an error already chosen above stays.
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

        // Held to the end of the call: the handlers and keep() rely on it and do not lock for
        // themselves.
        std::lock_guard lock(mutex);
        const QString &p = call.path;
        const QJsonObject &q = call.query;
        // A scripted error has already filled reply, so it skips the routing altogether. It
        // therefore also answers a path that would otherwise give 404, and neither checks a token
        // nor counts for expire-after.
        if (!reply && p == QLatin1String("/cgi-bin/gettoken")) {
            reply = getToken(q);
        } else if (!reply && p == QLatin1String("/upload")) {
            reply = imageUpload(req);
        } else if (!reply && req.method == "GET" && p.startsWith(QLatin1String("/images/"))) {
            // Cuts off /images/, which is 8 characters long.
            const auto it = images.constFind(p.mid(8));
            if (it == images.constEnd()) {
                res.status = 404; // the error handler records it
                return;
            }
            res.status = 200;
            res.set_content(it->bytes.toStdString(), it->contentType);
            call.status = 200;
            // The record gets the size in place of the picture's bytes.
            call.reply = QStringLiteral("(%1 bytes)").arg(it->bytes.size());
            keep(call);
            return;
        } else if (!reply) {
            // This set must agree with the chain of tests below. The chain ends in a plain else,
            // so a path added here without its own test would be answered by externalGet().
            static const QSet<QString> tokenPaths{
                QStringLiteral("/cgi-bin/agent/list"),
                QStringLiteral("/cgi-bin/department/list"),
                QStringLiteral("/cgi-bin/user/list"),
                QStringLiteral("/cgi-bin/message/send"),
                QStringLiteral("/cgi-bin/media/upload"),
                QStringLiteral("/cgi-bin/externalcontact/get_follow_user_list"),
                QStringLiteral("/cgi-bin/externalcontact/list"),
                QStringLiteral("/cgi-bin/externalcontact/get"),
            };
            // Tested before the token, so an unknown path gives 404 even without one and does not
            // count for expire-after.
            if (!tokenPaths.contains(p)) {
                res.status = 404; // the error handler records it
                return;
            }
            reply = checkToken(q, p);
            if (!reply) {
                if (p == QLatin1String("/cgi-bin/agent/list"))
                    reply = agentList();
                else if (p == QLatin1String("/cgi-bin/department/list"))
                    reply = departmentList(q);
                else if (p == QLatin1String("/cgi-bin/user/list"))
                    reply = userList(q);
                else if (p == QLatin1String("/cgi-bin/message/send"))
                    reply = messageSend(p, QByteArray::fromStdString(req.body));
                else if (p == QLatin1String("/cgi-bin/media/upload"))
                    reply = mediaUpload(q, req);
                else if (p == QLatin1String("/cgi-bin/externalcontact/get_follow_user_list"))
                    reply = followUserList();
                else if (p == QLatin1String("/cgi-bin/externalcontact/list"))
                    reply = externalList(q);
                else
                    reply = externalGet(q);
            }
        }
        // Every branch above has either filled reply or returned. API errors go out with HTTP
        // status 200 too; the client finds the result in errcode.
        const QByteArray text = QJsonDocument(*reply).toJson(QJsonDocument::Compact);
        res.status = 200;
        res.set_content(text.toStdString(), "application/json; charset=UTF-8");
        call.status = 200;
        call.reply = QString::fromUtf8(text);
        keep(call);
    }

    // Calls the library answers itself (unknown path, malformed multipart, ...).
    void handleError(const httplib::Request &req, httplib::Response &res)
    {
        // Also reached for the 404s that handle() leaves open. The HTTP status serves as the error
        // code, as in {"errcode":404,"errmsg":"not found"}; a body that is already set is kept.
        if (res.body.empty())
            res.set_content(QJsonDocument(error(res.status, res.status == 404 ? QStringLiteral("not found")
                                                                               : QStringLiteral("bad request")))
                                .toJson(QJsonDocument::Compact)
                                .toStdString(),
                            "application/json; charset=UTF-8");
        RecordedCall call;
        call.method = QString::fromStdString(req.method);
        call.path = QString::fromStdString(req.path);
        call.query = queryOf(req);
        call.body = QString::fromUtf8(req.body);
        call.status = res.status;
        call.reply = QString::fromStdString(res.body);
        // handle() has returned and released the mutex by now. It is not recursive, so calling
        // this from inside a handler would deadlock.
        std::lock_guard lock(mutex);
        keep(call);
    }
};

WeComSimulator::WeComSimulator(SimulatorOptions options)
    : d(std::make_unique<State>())
{
    d->opt = std::move(options);
    // Each rule is copied and starts with a count of zero. opt.failRules keeps the starting rules,
    // so options() does not show later changes.
    for (const FailRule &r : std::as_const(d->opt.failRules))
        d->rules.append({r});
}

// The server threads use State through this object, so they have to be finished before its members
// go away.
WeComSimulator::~WeComSimulator()
{
    stop();
}

// Prepares and binds everything in the calling thread, so that failures reach the caller as
// exceptions, then starts the loop and waits up to about five seconds for it to run.
void WeComSimulator::start()
{
    if (d->server)
        throw std::runtime_error("the simulator is already running");
    // A dropped connection makes the library write to a closed socket.
    ::signal(SIGPIPE, SIG_IGN);

    // One of the two files is enough to ask for HTTPS, so that leaving out the other is reported
    // and does not quietly give plain HTTP.
    const bool tls = !d->opt.tlsCertFile.isEmpty() || !d->opt.tlsKeyFile.isEmpty();
    // Kept in a local variable until the port is bound. After an exception d->server is still
    // null, and start() can be called again.
    std::unique_ptr<httplib::Server> server;
    if (tls) {
        if (d->opt.tlsCertFile.isEmpty() || d->opt.tlsKeyFile.isEmpty())
            throw std::runtime_error("HTTPS needs both a certificate and a key file");
        server = std::make_unique<httplib::SSLServer>(d->opt.tlsCertFile.toLocal8Bit().constData(),
                                                      d->opt.tlsKeyFile.toLocal8Bit().constData());
        if (!server->is_valid())
            throw std::runtime_error(("cannot load the certificate " + d->opt.tlsCertFile + " or the key "
                                      + d->opt.tlsKeyFile)
                                         .toStdString());
    } else {
        server = std::make_unique<httplib::Server>();
    }
    server->set_tcp_nodelay(true);
    server->set_keep_alive_max_count(10000);
    server->set_keep_alive_timeout(5);
    // The library takes ownership of the queue and shuts it down when its loop ends.
    server->new_task_queue = [] { return new ConnectionThreads; };
    auto handler = [this](const httplib::Request &req, httplib::Response &res) { d->handle(req, res); };
    // The pattern takes every path, since handle() does the routing itself and scripted faults
    // must also reach unknown paths.
    server->Get(".*", handler);
    server->Post(".*", handler);
    // A request with neither Content-Length nor Transfer-Encoding has an empty body (HTTP/1.1);
    // the library would read such a body up to the end of the connection and answer 400.
    server->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (req.method != "POST" || req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
            return httplib::Server::HandlerResponse::Unhandled;
        d->handle(req, res);
        // Handled tells the library to skip its own reading of the body and its routes, so
        // handle() does not run twice for the request.
        return httplib::Server::HandlerResponse::Handled;
    });
    server->set_error_handler([this](const httplib::Request &req, httplib::Response &res) { d->handleError(req, res); });

    if (!d->opt.recordFile.isEmpty()) {
        d->record.setFileName(d->opt.recordFile);
        // Truncate empties the file at each start, so it holds the calls of the latest run only.
        if (!d->record.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(("cannot write the record file " + d->opt.recordFile + ": "
                                      + d->record.errorString())
                                         .toStdString());
    }

    const std::string host = d->opt.host.toStdString();
    int port = d->opt.port;
    // Port 0 lets the system pick a free one. Both ways of binding end in a port number or in a
    // value that is not positive.
    if (port == 0)
        port = server->bind_to_any_port(host);
    else if (!server->bind_to_port(host, port))
        port = -1;
    if (port <= 0) {
        // Left open, the file would make the open() in a later start() fail.
        d->record.close();
        throw std::runtime_error(QStringLiteral("cannot listen on %1:%2").arg(d->opt.host).arg(d->opt.port).toStdString());
    }
    // The port and base are set before the thread starts, because imageUpload() reads base without
    // any further arrangement with this thread. They carry the port really bound, not the 0 that
    // may have been asked for.
    d->port = port;
    d->base = QStringLiteral("%1://%2:%3").arg(tls ? QStringLiteral("https") : QStringLiteral("http"), d->opt.host).arg(port);
    d->server = std::move(server);
    // The thread gets a plain pointer to the server, which is why stop() joins it before it
    // destroys the server.
    d->thread = std::thread([s = d->server.get()] { s->listen_after_bind(); });
    // stop() is only safe once the server loop runs.
    for (int i = 0; i < 5000 && !d->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Ends the loop, joins its thread and only then destroys the server and closes the record file, so
// no handler can still be writing. Calling it again, or before start(), does nothing. Tokens,
// rules and recorded calls stay, and can be read afterwards or used by a new start().
void WeComSimulator::stop()
{
    if (!d->server)
        return;
    d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
    d->server.reset();
    std::lock_guard lock(d->mutex);
    d->record.close();
}

bool WeComSimulator::isRunning() const
{
    return d->server && d->server->is_running();
}

// Empty before the first start(). After stop() it still gives the last address.
QString WeComSimulator::baseUrl() const
{
    return d->base;
}

int WeComSimulator::port() const
{
    return d->port;
}

// The options as they were passed in: a port of 0 stays 0 here, while port() gives the one in use.
const SimulatorOptions &WeComSimulator::options() const
{
    return d->opt;
}

// Gives the same token a gettoken call would get at this moment, but checks no credentials and
// leaves no recorded call.
QString WeComSimulator::issueToken()
{
    std::lock_guard lock(d->mutex);
    int expiresIn = 0;
    return d->newToken(&expiresIn);
}

// Calls with any token issued so far then get 42001, and the next request for a token makes a new
// one.
void WeComSimulator::expireTokens()
{
    std::lock_guard lock(d->mutex);
    d->expireAll();
}

// The rule goes behind the existing ones, so an earlier rule that applies to the same call is
// tried first.
void WeComSimulator::addFailRule(const FailRule &rule)
{
    std::lock_guard lock(d->mutex);
    d->rules.append({rule});
}

// Removes the rules from the options as well as those added later, together with their counts.
void WeComSimulator::clearFailRules()
{
    std::lock_guard lock(d->mutex);
    d->rules.clear();
}

// Returns a copy, so the caller can go through it while the server keeps recording.
QList<RecordedCall> WeComSimulator::calls() const
{
    std::lock_guard lock(d->mutex);
    return d->calls;
}

// The path must be complete, as in /cgi-bin/message/send; the short form of the fail rules is not
// understood here. The locking is left to calls(), as taking the mutex here as well would
// deadlock.
QList<RecordedCall> WeComSimulator::callsTo(const QString &path) const
{
    QList<RecordedCall> out;
    for (const RecordedCall &c : calls())
        if (c.path == path)
            out << c;
    return out;
}

// Gives one object for each recorded send, whether it was accepted, refused or dropped. A body
// that is not a JSON object appears as an empty one.
QList<QJsonObject> WeComSimulator::sentMessages() const
{
    QList<QJsonObject> out;
    for (const RecordedCall &c : callsTo(QStringLiteral("/cgi-bin/message/send")))
        out << QJsonDocument::fromJson(c.body.toUtf8()).object();
    return out;
}

// Empties only the list in memory. The record file keeps its lines, and tokens, uploads and rule
// counts are not touched.
void WeComSimulator::clearCalls()
{
    std::lock_guard lock(d->mutex);
    d->calls.clear();
}

} // namespace tulvex::wecomsim
