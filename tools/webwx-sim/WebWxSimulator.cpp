/*
 * Imitates the web messaging service on local TLS ports, one server for each role, all sharing one
 * State behind one mutex. start() prepares the certificate and binds the ports; each request then
 * passes through a common handler to State::serve(), and the handler records the call with its
 * reply. A login runs from a QR code through polls to a one-use ticket, and the ticket buys the
 * session keys that the later calls must present. Tests steer it through the public methods or the
 * /control/ paths, and fail rules replace chosen replies.
 */
#include "WebWxSimulator.h"

#include <httplib.h>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <qrencode.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tulvex::webwxsim {

namespace {

// Used both to match request paths and to build redirect addresses, so the two cannot drift apart.
const char* const kBin = "/cgi-bin/mmwebwx-bin";

QString Q(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string S(const QString& s)
{
    return s.toUtf8().toStdString();
}

// Reads an id that may arrive as a JSON string or number. The detour through qint64 gives
// "3100000000", where printing the double would give "3.1e+09". Other types, and missing values,
// give an empty string.
QString TextOf(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(qint64(v.toDouble()));
    return {};
}

// ---------------------------------------------------------------- certificate

struct KeyFree {
    // The certificate holds its own reference to the key once X509_set_pubkey has run, so the two
    // owners may be released in either order.
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};

// Turns a failed OpenSSL call into an exception; the smart pointers in MakeCertificate release
// what exists so far.
void Need(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("certificate: ") + what);
}

// Names the certificate as both issuer and subject, as fits a self-signed one. The "hash" value is
// computed from the public key, so the key must be set before this is called.
void Extend(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Need(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored a copy, so this one still has to be released here.
    X509_EXTENSION_free(ext);
}

// A self-signed certificate for the loopback names that is its own authority,
// so that the one PEM file serves both as the server's certificate and as the
// client's trusted CA file.
void MakeCertificate(std::unique_ptr<X509, CertFree>* certOut, std::unique_ptr<EVP_PKEY, KeyFree>* keyOut)
{
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    Need(key != nullptr, "key");
    std::unique_ptr<X509, CertFree> cert(X509_new());
    X509* c = cert.get();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(c, 2);
    // The mask keeps 31 bits, so the number stays positive and also fits where long has 32 bits.
    ASN1_INTEGER_set(X509_get_serialNumber(c), long(QDateTime::currentSecsSinceEpoch() & 0x7fffffff));
    // Valid from an hour ago, so that a client whose clock is slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600);
    X509_set_pubkey(c, key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tulvex-webwx-sim"), -1,
                               -1, 0);
    // Copies the subject as issuer, so the name must be complete by now.
    X509_set_issuer_name(c, name);
    Extend(c, NID_basic_constraints, "critical,CA:TRUE");
    Extend(c, NID_key_usage, "critical,digitalSignature,keyCertSign");
    Extend(c, NID_subject_key_identifier, "hash");
    // Clients that check the host compare it with these entries. Another listening address needs a
    // certificate given through tlsCertFile.
    Extend(c, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Comes last because the signature covers all fields and extensions. X509_sign returns the
    // signature's length, hence the test for more than 0.
    Need(X509_sign(c, key.get(), EVP_sha256()) > 0, "signature");
    *certOut = std::move(cert);
    *keyOut = std::move(key);
}

QByteArray CertPem(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // Copies the bytes, since the BIO owns the buffer and the next call releases it.
    QByteArray pem(data, int(n));
    BIO_free(bio);
    return pem;
}

// ---------------------------------------------------------------- QR picture

QByteArray QrJpeg(const QString& text)
{
    // Version 0 lets the library pick the smallest symbol that holds the text; the final 1 keeps
    // upper and lower case apart. A null result becomes an empty picture.
    QRcode* code = QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return {};
    // Sizes in modules, with 6 pixels to a module. A code 29 modules wide gives (29 + 8) * 6 = 222
    // pixels a side; scanners need the white margin of 4 modules.
    const int scale = 6, quiet = 4, w = code->width;
    QImage image((w + 2 * quiet) * scale, (w + 2 * quiet) * scale, QImage::Format_Grayscale8);
    image.fill(255);
    // Bit 0 of a module byte tells dark from light; the other bits describe the symbol's layout
    // and are masked off.
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x)
            if (code->data[y * w + x] & 1)
                for (int dy = 0; dy < scale; ++dy) {
                    // The row is fetched through scanLine because image rows may be padded. Module
                    // (0,0) covers pixels 24 to 29 both ways.
                    uchar* line = image.scanLine((y + quiet) * scale + dy);
                    for (int dx = 0; dx < scale; ++dx)
                        line[(x + quiet) * scale + dx] = 0;
                }
    QRcode_free(code);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 100);
    return jpeg;
}

// 10 surnames and 12 given names: Account::generate has these two counts written into its
// arithmetic, so change them together.
const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "磊", "洋", "艳", "勇", "军", "杰", "娟"};

// The form in which webwxinit and webwxgetcontact send a contact. Uin goes out as a number, and an
// empty or non-numeric one becomes 0.
QJsonObject ContactJson(const Contact& c)
{
    return QJsonObject{{"Uin", c.uin.toLongLong()},
                       {"UserName", c.userName},
                       {"NickName", c.nickName},
                       {"RemarkName", c.remarkName},
                       {"VerifyFlag", c.verifyFlag},
                       {"Province", c.province},
                       {"City", c.city},
                       {"Signature", c.signature},
                       {"Sex", 0}};
}

} // namespace

QString RoleName(Role role)
{
    // Indexed by the enumerator's value, so the order must follow Role. The names appear in
    // recorded calls.
    static const char* const names[] = {"login", "main", "main2", "intl", "push", "push2"};
    return QLatin1String(names[int(role)]);
}

// ---------------------------------------------------------------- account

Account Account::generate(int n)
{
    // The result depends on n alone, so tests can predict each name and id.
    Account a;
    for (int i = 0; i < n; ++i) {
        Contact c;
        // These numbers exceed the signed 32-bit range, which shows up clients that store them too
        // narrowly.
        c.uin = QString::number(3100000000LL + i);
        // Hexadecimal, padded to 32 digits: contact 10 is "@", 31 zeros and "a".
        c.userName = QStringLiteral("@%1").arg(i, 32, 16, QLatin1Char('0'));
        // Contact 11 takes surname 1 and given name 1, 李芳. The 120 pairs are used up at 120, which
        // would be 王伟 again, so from there the number is appended: 王伟120.
        c.nickName = QString::fromUtf8(kSurnames[i % 10]) + QString::fromUtf8(kGiven[(i / 10) % 12])
            + (i >= 120 ? QString::number(i) : QString());
        // Marks contacts 4, 9, 14 and so on with a non-zero VerifyFlag, and replaces the name
        // built above.
        if (i % 5 == 4) {
            c.verifyFlag = 24;
            c.nickName = QStringLiteral("资讯号") + QString::number(i);
        }
        c.province = QStringLiteral("广东");
        c.city = QStringLiteral("广州");
        a.contacts.append(c);
    }
    // One group for every ten contacts, but at least one: 25 contacts give 2 groups, 0 give 1.
    // "@@" and 64 digits keep their ids apart from those of contacts.
    for (int i = 0; i < qMax(1, n / 10); ++i) {
        Contact g;
        g.uin = QStringLiteral("0");
        g.userName = QStringLiteral("@@%1").arg(i, 64, 16, QLatin1Char('0'));
        g.nickName = QStringLiteral("群聊") + QString::number(i + 1);
        a.chats.append(g);
    }
    // Puts one ordinary contact among the chats, so that a client meets the same userName in both
    // lists. It is a copy: a later remark changes the one in contacts only.
    if (!a.contacts.isEmpty())
        a.chats.append(a.contacts.first());
    return a;
}

// Reads the optional keys "account", "contacts" and "chats". Without "account" the defaults of
// Account stay, and a missing list is empty.
Account Account::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Catches text that does not parse as well as valid JSON of another kind, such as an array.
    if (!doc.isObject())
        throw std::runtime_error("contacts file: not a JSON object (" + error.errorString().toStdString() + ")");
    const QJsonObject o = doc.object();
    Account a;
    const QJsonObject own = o.value("account").toObject();
    if (!own.isEmpty()) {
        a.uin = TextOf(own.value("uin"));
        a.userName = own.value("userName").toString();
        a.nickName = own.value("nickName").toString();
        a.sex = own.value("sex").toInt(1);
        a.province = own.value("province").toString();
        a.city = own.value("city").toString();
        a.signature = own.value("signature").toString();
        // Both are needed later: uin goes into the login cookies and key checks, userName is
        // compared with the sender of each message.
        if (a.uin.isEmpty() || a.userName.isEmpty())
            throw std::runtime_error("contacts file: account needs uin and userName");
    }
    // Shared by both lists. An entry that is not an object reads as an empty one and so fails the
    // userName test.
    const auto read = [](const QJsonArray& list, QList<Contact>* out) {
        for (const QJsonValue& v : list) {
            const QJsonObject c = v.toObject();
            Contact x;
            x.userName = c.value("userName").toString();
            if (x.userName.isEmpty())
                throw std::runtime_error("contacts file: every contact needs a userName");
            x.nickName = c.value("nickName").toString();
            x.remarkName = c.value("remarkName").toString();
            x.uin = TextOf(c.value("uin"));
            x.verifyFlag = c.value("verifyFlag").toInt(0);
            x.province = c.value("province").toString();
            x.city = c.value("city").toString();
            x.signature = c.value("signature").toString();
            out->append(x);
        }
    };
    read(o.value("contacts").toArray(), &a.contacts);
    read(o.value("chats").toArray(), &a.chats);
    return a;
}

Account Account::loadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return fromJson(f.readAll());
}

// Reads rules such as "send-ret=7,skip=2,times=1". The first pair selects the kind and its value;
// skip and times may follow in either order. Throws std::invalid_argument for anything else.
FailRule FailRule::parse(const QString& text)
{
    FailRule r;
    const QStringList parts = text.split(QLatin1Char(','));
    bool first = true;
    for (const QString& part : parts) {
        const QString key = part.section(QLatin1Char('='), 0, 0).trimmed();
        bool ok = false;
        // Takes all text after the first "=", so "skip=1=2" is refused, as are a missing value and
        // an empty rule.
        const int value = part.section(QLatin1Char('='), 1).trimmed().toInt(&ok);
        if (!ok)
            throw std::invalid_argument("bad fail rule " + text.toStdString());
        if (first) {
            if (key == QLatin1String("init-ret"))
                r.kind = Kind::InitRet;
            else if (key == QLatin1String("send-ret"))
                r.kind = Kind::SendRet;
            else if (key == QLatin1String("end-session-after"))
                r.kind = Kind::EndSessionAfter;
            else if (key == QLatin1String("poll-code"))
                r.kind = Kind::PollCode;
            else if (key == QLatin1String("redirect-hops"))
                r.kind = Kind::RedirectHops;
            else if (key == QLatin1String("repeat-seq"))
                r.kind = Kind::RepeatSeq;
            else if (key == QLatin1String("remark-ret"))
                r.kind = Kind::RemarkRet;
            else
                throw std::invalid_argument("unknown fail rule " + text.toStdString());
            r.value = value;
            first = false;
        } else if (key == QLatin1String("skip")) {
            r.skip = value;
        } else if (key == QLatin1String("times")) {
            r.times = value;
        } else {
            throw std::invalid_argument("unknown key in fail rule " + text.toStdString());
        }
    }
    // A zero code would look like success. end-session-after is exempt because 0 has a meaning
    // there: the first send already ends the session.
    if (r.kind != Kind::EndSessionAfter && r.value == 0)
        throw std::invalid_argument("a fail rule needs a non-zero code: " + text.toStdString());
    return r;
}

// The handler writes this as one compact line per call to the record file.
QJsonObject RecordedCall::toJson() const
{
    return QJsonObject{{"role", role},     {"method", method}, {"path", path},  {"query", query},
                       {"cookie", cookie}, {"body", body},     {"reply", reply}};
}

namespace {

struct Reply {
    // serve() fills this in without touching the library's response, which lets the handler send
    // and record the same content in one place.
    int status = 200;
    QByteArray body;
    QByteArray type = "text/plain; charset=utf-8";
    // Complete Set-Cookie values, one header for each.
    QList<QByteArray> cookies;
};

Reply Plain(int status, const char* text)
{
    Reply r;
    r.status = status;
    r.body = text;
    return r;
}

QByteArray JsonBytes(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The status block that clients look for in the JSON replies; 0 means success. Callers add their
// own fields to the returned object.
QJsonObject Ret(int ret)
{
    return QJsonObject{{"BaseResponse", QJsonObject{{"Ret", ret}, {"ErrMsg", ret == 0 ? "" : "simulated"}}}};
}

} // namespace

// ---------------------------------------------------------------- state

struct WebWxSimulator::State {
    // Not constant after construction: fail rules, send delay, region and contact remarks change
    // at run time, under the mutex.
    SimulatorOptions opt;
    // Guards the login, the session and the logs. It is not recursive, so code that holds it must
    // not call the public methods that lock it.
    mutable std::mutex mutex;
    // Both stay null when a certificate file is configured; start() chooses the server's
    // constructor by that.
    std::unique_ptr<X509, CertFree> cert;
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    // Deletes itself with the State, and with it the CA file when caOutFile is not set.
    QTemporaryDir tempDir;
    QString caFile;
    struct Server {
        Role role;
        std::unique_ptr<httplib::SSLServer> server;
        // Runs a server through a plain pointer, so it must be joined before that server is
        // destroyed.
        std::thread thread;
        int port = 0;
    };
    std::vector<std::unique_ptr<Server>> servers;
    std::unique_ptr<QFile> record;

    // login
    QString uuid;
    // Counts polls that carried the current code, for confirmAfterPolls; /jslogin sets it back to
    // 0.
    int polls = 0;
    // scanReported makes the answer 201 appear once per code, however long the confirmation takes.
    bool scanned = false, scanReported = false, confirmed = false, expired = false;
    QString ticket;
    bool moved = false;
    int hops = 0; // redirect-hops: how often this login was sent on
    // session
    bool alive = false;
    // The main host that completed the login. The session calls are refused on the other hosts.
    Role sessionRole = Role::Main;
    QString sid, skey, passTicket, dataTicket;
    // Counts accepted messages, whereas sendRuleHits also counts attempts that a send-ret rule
    // refused. A new login resets both.
    int sends = 0;
    int sendRuleHits = 0;
    QList<RecordedCall> calls;
    QList<QJsonObject> messages;
    int serial = 0;

    // Gives "host:port" for a role, or an empty string until start() has added its server.
    QString host(Role r) const
    {
        for (const auto& s : servers)
            if (s->role == r)
                return opt.host + QLatin1Char(':') + QString::number(s->port);
        return {};
    }
    Role regionRole() const
    {
        return opt.region == Region::Second       ? Role::Main2
            : opt.region == Region::International ? Role::MainIntl
                                                  : Role::Main;
    }
    Reply serve(WebWxSimulator* self, Role role, const httplib::Request& req);
    // Makes an id from the prefix, the time in base 36 and a counter; the counter separates two
    // ids made in the same millisecond. The caller holds the mutex.
    QString fresh(const char* prefix)
    {
        return QLatin1String(prefix) + QString::number(QDateTime::currentMSecsSinceEpoch(), 36)
            + QString::number(++serial);
    }
};

WebWxSimulator::WebWxSimulator(SimulatorOptions options) : d(std::make_unique<State>())
{
    // Stores the options only; no port is opened before start().
    d->opt = std::move(options);
}

WebWxSimulator::~WebWxSimulator()
{
    // The handlers use this object and its State, so the threads must have ended before either
    // goes away.
    stop();
}

const SimulatorOptions& WebWxSimulator::options() const
{
    return d->opt;
}

QString WebWxSimulator::hostOf(Role role) const
{
    return d->host(role);
}

QString WebWxSimulator::caFile() const
{
    return d->caFile;
}

// Client settings that point at this simulator. The ports are known only after start(), so call it
// later than that.
QString WebWxSimulator::settingsIni() const
{
    return QStringLiteral("[webwx]\nlogin_host = %1\nmain_host = %2\nmain_host_2 = %3\nmain_host_intl = %4\n"
                          "push_host = %5\npush_host_2 = %6\n[network]\nca_file = %7\n")
        .arg(hostOf(Role::Login), hostOf(Role::Main), hostOf(Role::Main2), hostOf(Role::MainIntl), hostOf(Role::Push),
             hostOf(Role::Push2), d->caFile);
}

void WebWxSimulator::scan()
{
    std::lock_guard lock(d->mutex);
    d->scanned = true;
}

// Sets scanned as well, so the next poll still answers 201 and the one after it 200 with the
// redirect.
void WebWxSimulator::confirm()
{
    std::lock_guard lock(d->mutex);
    d->scanned = true;
    d->confirmed = true;
}

// Polls answer 400 from now on, until /jslogin hands out a new code.
void WebWxSimulator::expireQr()
{
    std::lock_guard lock(d->mutex);
    d->expired = true;
}

// The keys stay as they are, but the checks in serve() include alive, so correct ones are refused
// too.
void WebWxSimulator::endSession()
{
    std::lock_guard lock(d->mutex);
    d->alive = false;
}

// The order can matter: for init-ret the first rule in the list decides, for repeat-seq the last.
void WebWxSimulator::addFailRule(const FailRule& rule)
{
    std::lock_guard lock(d->mutex);
    d->opt.failRules.append(rule);
}

// Applies to sends that arrive from now on; one already waiting keeps the delay it read.
void WebWxSimulator::setSendHoldMs(int ms)
{
    std::lock_guard lock(d->mutex);
    d->opt.sendHoldMs = ms;
}

// Both values are read again at each login step, so set them before the code is confirmed.
void WebWxSimulator::setRegion(Region region, bool moveOnRedirect)
{
    std::lock_guard lock(d->mutex);
    d->opt.region = region;
    d->opt.moveOnRedirect = moveOnRedirect;
}

QList<RecordedCall> WebWxSimulator::calls() const
{
    std::lock_guard lock(d->mutex);
    return d->calls;
}

// Filters the copy that calls() returns. calls() takes the lock itself, so it must not be held
// here.
QList<RecordedCall> WebWxSimulator::callsTo(const QString& pathEnd) const
{
    QList<RecordedCall> out;
    for (const RecordedCall& c : calls())
        if (c.path.endsWith(pathEnd))
            out << c;
    return out;
}

QList<QJsonObject> WebWxSimulator::sentMessages() const
{
    std::lock_guard lock(d->mutex);
    return d->messages;
}

QString WebWxSimulator::currentUuid() const
{
    std::lock_guard lock(d->mutex);
    return d->uuid;
}

// Empties the logs in memory; the session, its counters and the record file are left alone.
void WebWxSimulator::clearCalls()
{
    std::lock_guard lock(d->mutex);
    d->calls.clear();
    d->messages.clear();
}

// Does nothing while servers exist. When it throws part way, servers already in the list keep
// running until stop() or the destructor.
void WebWxSimulator::start()
{
    if (!d->servers.empty())
        return;
    // Without a configured certificate a new one is made on each start, and its PEM goes to
    // caOutFile, or else to the temporary folder.
    if (d->opt.tlsCertFile.isEmpty()) {
        MakeCertificate(&d->cert, &d->key);
        const QString path =
            d->opt.caOutFile.isEmpty() ? d->tempDir.filePath(QStringLiteral("webwx-sim-ca.pem")) : d->opt.caOutFile;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(CertPem(d->cert.get())) < 0)
            throw std::runtime_error("cannot write " + path.toStdString());
        d->caFile = path;
    } else {
        // The configured certificate also serves as the client's CA file.
        d->caFile = d->opt.tlsCertFile;
    }
    // Appends, so that the calls of earlier runs stay in the file.
    if (!d->opt.recordFile.isEmpty()) {
        d->record = std::make_unique<QFile>(d->opt.recordFile);
        if (!d->record->open(QIODevice::WriteOnly | QIODevice::Append))
            throw std::runtime_error("cannot open " + d->opt.recordFile.toStdString());
    }

    State* st = d.get();
    for (Role role : {Role::Login, Role::Main, Role::Main2, Role::MainIntl, Role::Push, Role::Push2}) {
        auto s = std::make_unique<State::Server>();
        s->role = role;
        if (d->cert)
            s->server = std::make_unique<httplib::SSLServer>(d->cert.get(), d->key.get());
        else
            s->server = std::make_unique<httplib::SSLServer>(d->opt.tlsCertFile.toLocal8Bit().constData(),
                                                             d->opt.tlsKeyFile.toLocal8Bit().constData());
        // The constructor does not throw for an unusable certificate or key; this is where it
        // shows.
        if (!s->server->is_valid())
            throw std::runtime_error("the certificate or key cannot be loaded");
        s->server->set_tcp_nodelay(true);
        // High enough that long tests do not have connections closed by the library's limit on
        // requests.
        s->server->set_keep_alive_max_count(100000);
        // short: stopping waits for the kept-alive connections of the clients' worker threads
        s->server->set_keep_alive_timeout(1);
        // Runs on the server's worker threads, so several may be active at once. It copies the
        // request, lets serve() decide, then sends and records the reply.
        const auto handler = [this, role, st](const httplib::Request& req, httplib::Response& res) {
            RecordedCall call;
            call.role = RoleName(role);
            call.method = Q(req.method);
            call.path = Q(req.path);
            QStringList query;
            for (const auto& [k, v] : req.params)
                query << Q(k) + QLatin1Char('=') + Q(v);
            call.query = query.join(QLatin1Char('&'));
            call.cookie = Q(req.get_header_value("Cookie"));
            call.body = Q(req.body);
            Reply reply = st->serve(this, role, req);
            res.status = reply.status;
            for (const QByteArray& c : reply.cookies)
                res.headers.emplace("Set-Cookie", c.toStdString());
            res.set_content(reply.body.toStdString(), reply.type.constData());
            // Picture bytes are not text, so the log notes their number instead.
            call.reply = reply.type.startsWith("image") ? QStringLiteral("(picture, %1 bytes)").arg(reply.body.size())
                                                        : QString::fromUtf8(reply.body);
            // Locked only now because serve() takes the same mutex. The log is therefore in order
            // of completion: a poll that was held comes after a quick request that arrived later.
            std::lock_guard lock(st->mutex);
            if (st->record) {
                st->record->write(QJsonDocument(call.toJson()).toJson(QJsonDocument::Compact) + '\n');
                // Flushed for each call, so that another process can follow the file while the
                // simulator runs.
                st->record->flush();
            }
            st->calls.append(std::move(call));
        };
        // One pattern catches all paths; serve() tells them apart and answers 404 for unknown
        // ones.
        s->server->Get(".*", handler);
        s->server->Post(".*", handler);
        // Binding is separate from listening so that the port is known before the thread starts.
        s->port = s->server->bind_to_any_port(S(d->opt.host));
        if (s->port <= 0)
            throw std::runtime_error("cannot bind a port on " + d->opt.host.toStdString());
        // The pointer stays valid when s is moved into the list, because only the owner moves, not
        // the server.
        s->thread = std::thread([srv = s->server.get()] { srv->listen_after_bind(); });
        // Waits up to about five seconds for the accept loop. The library's stop() acts on a
        // running server, so returning earlier could let a quick stop() miss it.
        for (int i = 0; i < 5000 && !s->server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        d->servers.push_back(std::move(s));
    }
}

// Stops and joins each server before the list is cleared. Afterwards start() may be called again
// and will get new ports.
void WebWxSimulator::stop()
{
    for (auto& s : d->servers) {
        s->server->stop();
        if (s->thread.joinable())
            s->thread.join();
    }
    d->servers.clear();
}

// The reply to one request; runs on a server thread.
Reply WebWxSimulator::State::serve(WebWxSimulator* self, Role role, const httplib::Request& req)
{
    State* st = this;
    const QString path = Q(req.path);
    const auto param = [&req](const char* key) { return Q(req.get_param_value(key)); };
    Reply r;

    // Served on every host, and before any locking, since these methods lock the mutex themselves.
    // "/control/" has 9 characters, so "/control/scan" leaves "scan".
    if (path.startsWith(QLatin1String("/control/"))) {
        const QString what = path.mid(9);
        if (what == QLatin1String("scan"))
            self->scan();
        else if (what == QLatin1String("confirm"))
            self->confirm();
        else if (what == QLatin1String("expire"))
            self->expireQr();
        else if (what == QLatin1String("end-session"))
            self->endSession();
        else
            return Plain(404, "unknown control\n");
        r.body = "ok\n";
        return r;
    }

    if (role == Role::Login) {
        if (path == QLatin1String("/jslogin")) {
            // A new code makes the previous one unknown and clears its progress. A session that is
            // already open is not touched.
            std::lock_guard lock(st->mutex);
            st->uuid = st->fresh("qr");
            st->polls = 0;
            st->scanned = st->scanReported = st->confirmed = st->expired = false;
            st->moved = false;
            st->hops = 0;
            r.body = "window.QRLogin.code = 200; window.QRLogin.uuid = \"" + st->uuid.toUtf8() + "\";";
            r.type = "application/javascript";
            return r;
        }
        if (path.startsWith(QLatin1String("/qrcode/"))) {
            QString uuid;
            {
                // Copies the code under the lock, so that the picture is drawn without holding up
                // other requests.
                std::lock_guard lock(st->mutex);
                uuid = st->uuid;
            }
            if (uuid.isEmpty() || path.mid(8) != uuid)
                return Plain(404, "unknown code\n");
            r.body = QrJpeg(QStringLiteral("https://") + self->hostOf(Role::Login) + QStringLiteral("/l/") + uuid);
            r.type = "image/jpeg";
            return r;
        }
        if (path == QLatin1String(kBin) + QLatin1String("/login")) {
            r.type = "application/javascript";
            // A unique_lock, because the hold further down must release it early.
            std::unique_lock lock(st->mutex);
            // 400 covers a wrong, an expired and a used code; the code is cleared once a poll has
            // answered 200.
            if (st->uuid.isEmpty() || param("uuid") != st->uuid || st->expired) {
                r.body = "window.code=400;";
                return r;
            }
            ++st->polls;
            // Takes effect only once the code is scanned; earlier polls run normally. With
            // confirmAfterPolls = 1, poll 1 still answers 201 and poll 2 gets the rule's code.
            for (const FailRule& f : st->opt.failRules)
                if (f.kind == FailRule::Kind::PollCode && (st->scanned || st->confirmed)) {
                    r.body = "window.code=" + QByteArray::number(f.value) + ";";
                    return r;
                }
            // Plays the phone's part by counting polls. With 2, poll 1 answers 408, poll 2 answers
            // 201 and poll 3 answers 200; with 0 it is left to scan() and confirm().
            const int n = st->opt.confirmAfterPolls;
            if (n > 0 && st->polls == n)
                st->scanned = true;
            if (n > 0 && st->polls > n)
                st->confirmed = true;
            // Tested before confirmed, so a client sees 201 even when both were set between two
            // polls.
            if (st->scanned && !st->scanReported) {
                st->scanReported = true;
                r.body = "window.code=201;";
                return r;
            }
            if (st->confirmed) {
                st->ticket = st->fresh("tk");
                const Role target = st->regionRole();
                // With moveOnRedirect the login begins at the Main host, which then passes the
                // client on to the host of the region.
                const QString host = st->host(st->opt.moveOnRedirect ? Role::Main : target);
                r.body = "window.code=200;\nwindow.redirect_uri=\"https://" + host.toUtf8() + kBin
                    + "/webwxnewloginpage?ticket=" + st->ticket.toUtf8() + "&uuid=" + st->uuid.toUtf8()
                    + "&lang=zh_CN&scan=" + QByteArray::number(QDateTime::currentSecsSinceEpoch()) + "\";";
                st->uuid.clear();
                return r;
            }
            // The lock is released before sleeping, or scan() and all other locked requests would
            // wait too. The reply is 408 in any case; a scan made meanwhile is reported by the
            // next poll.
            const int hold = st->opt.pollHoldMs;
            lock.unlock();
            if (hold > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(hold));
            r.body = "window.code=408;";
            return r;
        }
        return Plain(404, "not a path of the login host\n");
    }

    const bool main = role == Role::Main || role == Role::Main2 || role == Role::MainIntl;
    if (main && path == QLatin1String(kBin) + QLatin1String("/webwxsendmsg")) {
        int hold = 0;
        {
            // Only the delay is read under the lock; the message itself is checked after the
            // sleep, against the session as it is then.
            std::lock_guard lock(st->mutex);
            hold = st->opt.sendHoldMs;
        }
        if (hold > 0) // a slow service: the send is answered late, other requests are not held up
            std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    }
    // Held to the end of the request, so checking keys and changing the session happen as one
    // step.
    std::lock_guard lock(st->mutex);
    if (main && path == QLatin1String(kBin) + QLatin1String("/webwxnewloginpage")) {
        // The test for an empty ticket matters: before a login, or after the ticket is used, a
        // request without one would otherwise match.
        if (st->ticket.isEmpty() || param("ticket") != st->ticket)
            return Plain(200, "<error><ret>1</ret><message>invalid ticket</message></error>");
        const Role target = st->regionRole();
        // Sends the client back to the same host and keeps the ticket valid. With redirect-hops=2
        // the first two requests are redirected and the third goes on; /jslogin resets the count.
        for (const FailRule& f : st->opt.failRules)
            if (f.kind == FailRule::Kind::RedirectHops && st->hops < f.value) {
                ++st->hops;
                r.body = "<error><ret>0</ret><message></message><redirecturl>https://" + st->host(role).toUtf8() + kBin
                    + "/webwxnewloginpage?ticket=" + st->ticket.toUtf8() + "&amp;hop=" + QByteArray::number(st->hops)
                    + "</redirecturl></error>";
                return r;
            }
        // Moves a login at most once, and only from a host that is not the region's own. The
        // ampersands are escaped because the address stands inside XML.
        if (st->opt.moveOnRedirect && !st->moved && role != target) {
            st->moved = true;
            r.body = "<error><ret>0</ret><message></message><redirecturl>https://" + st->host(target).toUtf8() + kBin
                + "/webwxnewloginpage?ticket=" + st->ticket.toUtf8() + "&amp;uuid=x&amp;lang=zh_CN&amp;fun=old"
                + "</redirecturl></error>";
            return r;
        }
        // The ticket is spent here. New keys replace those of an earlier session, which ends with
        // that.
        st->ticket.clear();
        st->alive = true;
        st->sessionRole = role;
        st->sid = st->fresh("sid");
        st->skey = "@crypt_" + st->fresh("k");
        st->passTicket = st->fresh("pt");
        st->dataTicket = st->fresh("dt");
        st->sends = 0;
        st->sendRuleHits = 0;
        r.body = "<error><ret>0</ret><message></message><skey>" + st->skey.toUtf8() + "</skey><wxsid>"
            + st->sid.toUtf8() + "</wxsid><wxuin>" + st->opt.account.uin.toUtf8() + "</wxuin><pass_ticket>"
            + st->passTicket.toUtf8() + "</pass_ticket><isgrayscale>1</isgrayscale></error>";
        // The attributes differ from cookie to cookie, and the last has none, so a client must cut
        // each value at the first semicolon.
        r.cookies = {"wxuin=" + st->opt.account.uin.toUtf8() + "; Domain=127.0.0.1; Path=/; Secure",
                     "wxsid=" + st->sid.toUtf8() + "; Path=/; Secure",
                     "wxloadtime=" + QByteArray::number(QDateTime::currentSecsSinceEpoch()) + "; Path=/",
                     "webwx_data_ticket=" + st->dataTicket.toUtf8() + "; Path=/; HttpOnly", "mm_lang=zh_CN"};
        r.type = "text/xml";
        return r;
    }

    // Everything below belongs to a session: right host, keys and cookie.
    const QString cookie = Q(req.get_header_value("Cookie"));
    // The header must match in order and form: wxuin, wxsid, a wxloadtime value ending in
    // "_expired", webwx_data_ticket, mm_lang. mid(7) cuts off the leading "Cookie:".
    const QString wantCookie = QStringLiteral("Cookie:wxuin=") + st->opt.account.uin + QStringLiteral("; wxsid=")
        + st->sid + QStringLiteral("; wxloadtime=");
    const bool cookieOk = st->alive && cookie.startsWith(wantCookie.mid(7))
        && cookie.contains(QStringLiteral("_expired; webwx_data_ticket=") + st->dataTicket
                           + QStringLiteral("; mm_lang=zh_CN"));
    // Stays empty for a GET or a body that is not a JSON object, and then baseOk is false.
    QJsonObject base;
    if (req.method == "POST") {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body));
        base = doc.object().value("BaseRequest").toObject();
    }
    const bool baseOk = st->alive && TextOf(base.value("Sid")) == st->sid && TextOf(base.value("Skey")) == st->skey
        && TextOf(base.value("Uin")) == st->opt.account.uin;
    const bool onSessionHost = role == st->sessionRole;
    r.type = "application/json; charset=utf-8";

    if (main && path == QLatin1String(kBin) + QLatin1String("/webwxinit")) {
        // The cookie is not checked here, unlike in the calls below; the keys in the body and the
        // pass_ticket decide.
        if (!onSessionHost || !baseOk || param("pass_ticket") != st->passTicket) {
            r.body = JsonBytes(Ret(1101));
            return r;
        }
        for (const FailRule& f : st->opt.failRules)
            if (f.kind == FailRule::Kind::InitRet) {
                r.body = JsonBytes(Ret(f.value));
                return r;
            }
        QJsonObject o = Ret(0);
        QJsonArray chats;
        for (const Contact& c : st->opt.account.chats)
            chats.append(ContactJson(c));
        o["Count"] = chats.size();
        o["ContactList"] = chats;
        o["SyncKey"] = QJsonObject{
            {"Count", 2},
            {"List",
             QJsonArray{QJsonObject{{"Key", 1}, {"Val", 650000001}}, QJsonObject{{"Key", 2}, {"Val", 650000002}}}}};
        o["User"] = QJsonObject{{"Uin", st->opt.account.uin.toLongLong()},
                                {"UserName", st->opt.account.userName},
                                {"NickName", st->opt.account.nickName},
                                {"Sex", st->opt.account.sex}};
        r.body = JsonBytes(o);
        return r;
    }
    if (main && path == QLatin1String(kBin) + QLatin1String("/webwxgetcontact")) {
        // Main2 expects a POST with a BaseRequest, the other main hosts a GET with the keys in the
        // query.
        const bool second = role == Role::Main2;
        const bool keysOk = second
            ? (req.method == "POST" && baseOk)
            : (req.method == "GET" && param("skey") == st->skey && param("pass_ticket") == st->passTicket);
        if (!onSessionHost || !cookieOk || !keysOk) {
            r.body = JsonBytes(Ret(1101));
            return r;
        }
        // The account itself comes first, so 25 contacts make a list of 26.
        QList<Contact> all;
        Contact own;
        own.uin = st->opt.account.uin;
        own.userName = st->opt.account.userName;
        own.nickName = st->opt.account.nickName;
        own.province = st->opt.account.province;
        own.city = st->opt.account.city;
        own.signature = st->opt.account.signature;
        all << own << st->opt.account.contacts;
        // seq is an index into that list. With a page size of 10 and 26 entries, the pages start
        // at 0, 10 and 20 and return Seq 10, 20 and 0, where 0 means the end. A negative seq
        // counts as 0, and one past the end gives an empty page.
        const qint64 from = qMax<qint64>(0, param("seq").toLongLong());
        const qint64 size = st->opt.pageSize > 0 ? st->opt.pageSize : all.size();
        QJsonArray list;
        for (qint64 i = from; i < qMin<qint64>(all.size(), from + size); ++i)
            list.append(ContactJson(all[i]));
        QJsonObject o = Ret(0);
        // The number on this page, not the total.
        o["MemberCount"] = list.size();
        o["MemberList"] = list;
        o["Seq"] = from + size < all.size() ? from + size : 0;
        // Replaces Seq on the last page too, so the client never sees the 0 that ends the list and
        // has to notice the repetition itself.
        for (const FailRule& f : st->opt.failRules)
            if (f.kind == FailRule::Kind::RepeatSeq)
                o["Seq"] = f.value;
        r.body = JsonBytes(o);
        return r;
    }
    if (main && path == QLatin1String(kBin) + QLatin1String("/webwxsendmsg")) {
        if (!onSessionHost || !cookieOk || !baseOk || param("pass_ticket") != st->passTicket) {
            r.body = JsonBytes(Ret(1101));
            return r;
        }
        for (const FailRule& f : st->opt.failRules) {
            // With a value of 3, three messages are accepted; the fourth gets 1101 and closes the
            // session for all later calls.
            if (f.kind == FailRule::Kind::EndSessionAfter && st->sends >= f.value) {
                st->alive = false;
                r.body = JsonBytes(Ret(1101));
                return r;
            }
            if (f.kind == FailRule::Kind::SendRet) {
                // Counts from 0: skip=2 and times=1 let attempts 0 and 1 pass, refuse attempt 2
                // and let attempt 3 pass. A negative times refuses without end.
                const int hit = st->sendRuleHits++;
                if (hit >= f.skip && (f.times < 0 || hit < f.skip + f.times)) {
                    r.body = JsonBytes(Ret(f.value));
                    return r;
                }
            }
        }
        const QJsonObject msg =
            QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object().value("Msg").toObject();
        // A message must come from the logged-in account. A refused one is neither counted in
        // sends nor logged as sent.
        if (TextOf(msg.value("FromUserName")) != st->opt.account.userName) {
            r.body = JsonBytes(Ret(1204));
            return r;
        }
        ++st->sends;
        st->messages.append(msg);
        QJsonObject o = Ret(0);
        o["MsgID"] = st->fresh("");
        // Returned so that the client can match the reply to its own message.
        o["LocalID"] = TextOf(msg.value("LocalID"));
        r.body = JsonBytes(o);
        return r;
    }
    if (main && path == QLatin1String(kBin) + QLatin1String("/webwxoplog")) {
        if (!onSessionHost || !cookieOk || !baseOk) {
            r.body = JsonBytes(Ret(1101));
            return r;
        }
        for (const FailRule& f : st->opt.failRules)
            if (f.kind == FailRule::Kind::RemarkRet) {
                r.body = JsonBytes(Ret(f.value));
                return r;
            }
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        // Changes the stored contact, so a later webwxgetcontact shows the new remark. An unknown
        // userName changes nothing and still answers 0.
        for (Contact& c : st->opt.account.contacts)
            if (c.userName == body.value("UserName").toString())
                c.remarkName = body.value("RemarkName").toString();
        r.body = JsonBytes(Ret(0));
        return r;
    }
    if (main && path == QLatin1String(kBin) + QLatin1String("/webwxlogout")) {
        // Wrong keys leave the session open, but the empty reply is the same either way.
        if (onSessionHost && cookieOk && param("skey") == st->skey)
            st->alive = false;
        r.body = "";
        r.type = "text/html";
        return r;
    }
    if ((role == Role::Push || role == Role::Push2) && path == QLatin1String(kBin) + QLatin1String("/synccheck")) {
        // A session on Main2 polls Push2; sessions on the other two main hosts poll Push. The
        // wrong host answers 1101 even with correct keys.
        const Role push = st->sessionRole == Role::Main2 ? Role::Push2 : Role::Push;
        const bool ok = role == push && cookieOk && param("sid") == st->sid && param("skey") == st->skey
            && param("uin") == st->opt.account.uin;
        r.type = "application/javascript";
        r.body = ok ? "window.synccheck={retcode:\"0\",selector:\"0\"}"
                    : "window.synccheck={retcode:\"1101\",selector:\"0\"}";
        return r;
    }
    // Also reached by a known path on the wrong kind of host, such as synccheck on a main host.
    return Plain(404, "not a path of this host\n");
}

} // namespace tulvex::webwxsim
