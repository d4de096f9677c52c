#include "net/HttpTransport.h"

#include "common/AppContext.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace tulvex {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultConnectTimeoutMs = 15000;

// A kept connection idle for longer is not used again but closed. Servers close
// idle connections on their own after a while (often after 5 s); one that
// closes just as a request goes out makes that request fail (a POST is never
// sent again, see OnSeekBody), so we give up idle connections first.
constexpr long kMaxIdleReuseSeconds = 4;

// ---------------------------------------------------------------- the thread's handle

void GlobalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle per thread. curl keeps its connection cache in the handle,
// so keeping the handle keeps the connections; curl_easy_reset before every
// request clears every option and header while leaving open connections and
// the DNS cache alone.
struct ThreadHandle {
    CURL* handle = nullptr;
    ~ThreadHandle()
    {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

thread_local ThreadHandle threadHandle;

CURL* HandleOfThisThread()
{
    GlobalInitOnce();
    ThreadHandle& slot = threadHandle;
    if (!slot.handle)
        slot.handle = curl_easy_init();
    else
        curl_easy_reset(slot.handle);
    return slot.handle;
}

// ---------------------------------------------------------------- one transfer's state

struct Transfer {
    const HttpCall* call = nullptr;
    HttpReply* reply = nullptr;
    Clock::time_point lastActivity;
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;
    bool requestStarted = false;   // a request went out on some connection
    qsizetype bodySent = 0;        // bytes of call->body handed to the library
    bool rewindRefused = false;    // the library wanted to send the body a second time
    bool readTimedOut = false;
    bool cancelled = false;
    bool tooLarge = false;
    QString caFile;
    QString caProblem;
};

void Touch(Transfer* t) { t->lastActivity = Clock::now(); }

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    Touch(t);
    QByteArray line(data, qsizetype(n));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new response begins (a redirect or an interim 100): only the last one counts.
        t->reply->statusLine = line;
        t->reply->headerLines.clear();
    } else if (!line.isEmpty()) {
        t->reply->headerLines << line;
    }
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    Touch(t);
    if (t->reply->body.size() + qint64(n) > t->call->maxBodyBytes) {
        t->tooLarge = true;
        return 0;   // ends the transfer with CURLE_WRITE_ERROR
    }
    t->reply->body.append(data, qsizetype(n));
    return n;
}

// The request body goes out through a read callback rather than as a buffer
// the library owns: a buffer the library would simply send again when a
// reused connection closes before the reply, and the server would then see
// the request twice.
size_t OnReadBody(char* buffer, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const QByteArray& body = t->call->body;
    const size_t n = std::min(size * count, size_t(body.size() - t->bodySent));
    std::memcpy(buffer, body.constData() + t->bodySent, n);
    t->bodySent += qsizetype(n);
    Touch(t);
    return n;
}

// The library rewinds the body only to send the request once more (a reused
// connection that died, a redirect that keeps the method). Before anything
// went out that is harmless; afterwards only a call marked repeatable allows
// it, and the transfer fails instead.
int OnSeekBody(void* user, curl_off_t offset, int)
{
    auto* t = static_cast<Transfer*>(user);
    if (offset != 0 || (t->requestStarted && !t->call->repeatable)) {
        t->rewindRefused = true;
        return CURL_SEEKFUNC_FAIL;
    }
    t->bodySent = 0;
    return CURL_SEEKFUNC_OK;
}

// Called once a connection (new or reused) is ready and right before the
// request is written. From here on the read timeout runs.
int OnRequestReady(void* user, char*, char*, int, int)
{
    auto* t = static_cast<Transfer*>(user);
    t->requestStarted = true;
    Touch(t);
    return CURL_PREREQFUNC_OK;
}

// The read timeout: once the request is on its way, any quiet stretch (no byte
// sent or received) longer than readTimeoutMs ends the transfer. curl calls
// this at least once a second, and on every chunk of data.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->call->cancelled && t->call->cancelled()) {
        t->cancelled = true;
        return 1;
    }
    if (!t->requestStarted)
        return 0;   // connecting: bounded by the connect timeout
    if (down != t->lastDown || up != t->lastUp) {
        t->lastDown = down;
        t->lastUp = up;
        Touch(t);
        return 0;
    }
    const int limit = t->call->readTimeoutMs;
    if (limit > 0 && Clock::now() - t->lastActivity > std::chrono::milliseconds(limit)) {
        t->readTimedOut = true;
        return 1;
    }
    return 0;
}

// Adds the certificates of the configured CA file to the store curl has set up
// from the system bundle, so both are trusted.
CURLcode OnSslContext(CURL*, void* sslContext, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    BIO* bio = BIO_new_file(QFile::encodeName(t->caFile).constData(), "r");
    if (!bio) {
        ERR_clear_error();
        t->caProblem = QStringLiteral("CA file %1 (settings [network] ca_file) cannot be read").arg(t->caFile);
        return CURLE_SSL_CACERT_BADFILE;
    }
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);   // a certificate already present is fine
        X509_free(cert);
        ++added;
    }
    BIO_free(bio);
    ERR_clear_error();
    if (added == 0) {
        t->caProblem = QStringLiteral("CA file %1 (settings [network] ca_file) holds no PEM certificate").arg(t->caFile);
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

// ---------------------------------------------------------------- helpers

// URLs are sent as given, except that bytes a URL may not contain (blanks,
// controls, non-ASCII and a few punctuation marks) are percent-encoded.
QByteArray UrlBytes(const QString& url)
{
    const QByteArray raw = url.trimmed().toUtf8();
    QByteArray out;
    out.reserve(raw.size());
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", ch)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

QString ConfiguredCaFile()
{
    const QString file = App().settings.text(QStringLiteral("network/ca_file")).trimmed();
    if (file.isEmpty() || QDir::isAbsolutePath(file) || App().ProgramFolder.isEmpty())
        return file;
    return QDir(App().ProgramFolder).filePath(file);
}

// A wrong kind of value has been reported and dropped when the file was read,
// so this read records nothing from the many threads that make requests.
int ConfiguredConnectTimeoutMs()
{
    const int ms = App().settings.integer(QStringLiteral("network/connect_timeout_ms"), kDefaultConnectTimeoutMs);
    return ms > 0 ? ms : kDefaultConnectTimeoutMs;
}

HttpFailure FailureOf(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return HttpFailure::None;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return HttpFailure::BadUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::Dns;
    case CURLE_COULDNT_CONNECT: return HttpFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Timeout;
    case CURLE_SSL_CONNECT_ERROR: return HttpFailure::Tls;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return HttpFailure::Certificate;
    case CURLE_TOO_MANY_REDIRECTS: return HttpFailure::TooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED: return HttpFailure::TooLarge;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return HttpFailure::Broken;
    default: return HttpFailure::Other;
    }
}

struct SList {
    curl_slist* list = nullptr;
    void add(const QByteArray& line) { list = curl_slist_append(list, line.constData()); }
    ~SList() { curl_slist_free_all(list); }
};

} // namespace

// ---------------------------------------------------------------- Perform

namespace {

HttpReply PerformOnce(const HttpCall& call)
{
    HttpReply reply;
    Transfer t;
    t.call = &call;
    t.reply = &reply;
    t.caFile = ConfiguredCaFile();
    Touch(&t);

    CURL* h = HandleOfThisThread();
    if (!h) {
        reply.failure = HttpFailure::Other;
        reply.errorText = QStringLiteral("The HTTP library could not be initialised");
        reply.notSent = true;
        return reply;
    }

    const QByteArray url = UrlBytes(call.url);
    const bool secure = url.left(8).toLower() == "https://";
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // An https request never follows a redirect down to plain http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, call.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(call.maxRedirects));

    const int connectMs = call.connectTimeoutMs > 0 ? call.connectTimeoutMs : ConfiguredConnectTimeoutMs();
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(connectMs));

    // TLS: 1.2 or newer, peer and host name always verified.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!t.caFile.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
    }

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnRequestReady);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(call.maxBodyBytes));
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kMaxIdleReuseSeconds);

    const QByteArray method = call.method.toUpper();
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &OnReadBody);
        curl_easy_setopt(h, CURLOPT_READDATA, &t);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &OnSeekBody);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.body.size()));
        if (method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.constData());
    }

    SList headers;
    bool hasExpect = false;
    for (const QByteArray& line : call.headers) {
        const QByteArray clean = line.trimmed();
        if (clean.isEmpty())
            continue;
        hasExpect = hasExpect || clean.toLower().startsWith("expect:");
        headers.add(clean);
    }
    if (!hasExpect)
        headers.add("Expect:");   // no 100-continue round trip before larger bodies
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    reply.status = status;
    reply.notSent = !t.requestStarted;

    // Nothing of this request may stay on the handle.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

    if (code != CURLE_OK) {
        reply.failure = FailureOf(code);
        reply.errorText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
        if (t.cancelled) {
            reply.failure = HttpFailure::Cancelled;
            reply.errorText = QStringLiteral("Request cancelled");
        } else if (t.readTimedOut) {
            reply.failure = HttpFailure::Timeout;
            reply.errorText = QStringLiteral("Read timed out (no data for %1 ms)").arg(call.readTimeoutMs);
        } else if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            reply.failure = HttpFailure::TooLarge;
            reply.errorText = QStringLiteral("Reply larger than %1 bytes").arg(call.maxBodyBytes);
        } else if (!t.caProblem.isEmpty()) {
            reply.failure = HttpFailure::Certificate;
            reply.errorText = t.caProblem;
        } else if (t.rewindRefused) {
            reply.failure = HttpFailure::Broken;
            reply.errorText = QStringLiteral("The connection closed before any reply; the request may have reached "
                                             "the server and was not sent again");
        }
        reply.errorText = RedactUrl(reply.errorText);
        return reply;
    }
    if (status >= 400) {
        reply.failure = HttpFailure::HttpStatus;
        reply.errorText = reply.statusLine.isEmpty() ? QStringLiteral("HTTP status %1").arg(status)
                                                     : QString::fromLatin1(reply.statusLine).trimmed();
    }
    return reply;
}

} // namespace

HttpReply Perform(const HttpCall& call)
{
    HttpReply reply = PerformOnce(call);
    reply.repeatable = call.repeatable || call.method.toUpper() == "GET";
    if (!reply.ok())
        emit TransportDiagnostics::instance().detail(QString::fromLatin1(call.method.toUpper()) + QLatin1Char(' ')
                                                     + RedactUrl(call.url.trimmed()) + QStringLiteral(": ")
                                                     + reply.errorText);
    return reply;
}

TransportDiagnostics& TransportDiagnostics::instance()
{
    static TransportDiagnostics diagnostics;
    return diagnostics;
}

namespace {
const QString kMayHaveReached = QStringLiteral("，请求可能已到达服务器，未重发");
}

QString FailureCause(const HttpReply& reply, const QString& url)
{
    QString cause;
    switch (reply.failure) {
    case HttpFailure::None: return {};
    case HttpFailure::BadUrl: cause = QStringLiteral("地址无效，无法发出请求"); break;
    case HttpFailure::Dns: cause = QStringLiteral("找不到主机名，请检查网络或地址"); break;
    case HttpFailure::Connect: cause = QStringLiteral("无法连接到服务器(连接被拒绝或不可达)"); break;
    case HttpFailure::Tls: cause = QStringLiteral("无法建立安全连接(TLS握手失败)"); break;
    case HttpFailure::Certificate: cause = QStringLiteral("服务器证书被拒绝"); break;
    case HttpFailure::Timeout:
        cause = reply.notSent ? QStringLiteral("连接超时") : QStringLiteral("等待服务器回复超时");
        break;
    case HttpFailure::TooManyRedirects: cause = QStringLiteral("重定向次数过多"); break;
    case HttpFailure::TooLarge: cause = QStringLiteral("服务器回复过大，已放弃"); break;
    case HttpFailure::Broken: cause = QStringLiteral("连接在回复前中断"); break;
    case HttpFailure::HttpStatus: cause = QStringLiteral("服务器返回HTTP错误%1").arg(reply.status); break;
    case HttpFailure::Cancelled: cause = QStringLiteral("请求已取消"); break;
    case HttpFailure::Other: cause = QStringLiteral("网络请求失败"); break;
    }
    if (reply.mayHaveReachedServer())
        cause += kMayHaveReached;
    return cause + QStringLiteral("，地址:") + RedactUrl(url.trimmed());
}

void CloseConnectionsOfThisThread()
{
    if (threadHandle.handle) {
        curl_easy_cleanup(threadHandle.handle);
        threadHandle.handle = nullptr;
    }
}

HttpReply PerformWithResend(const HttpCall& call, int* attempts)
{
    HttpReply reply = Perform(call);
    int n = 1;
    if (!reply.ok() && reply.notSent && reply.failure != HttpFailure::Cancelled) {
        reply = Perform(call);
        n = 2;
    }
    if (attempts)
        *attempts = n;
    return reply;
}

// ---------------------------------------------------------------- redaction

const QStringList& SecretQueryKeys()
{
    static const QStringList keys = {
        QStringLiteral("access_token"), QStringLiteral("corpsecret"), QStringLiteral("secret"),
        QStringLiteral("key"),          QStringLiteral("password"),   QStringLiteral("pass_ticket"),
        QStringLiteral("skey"),         QStringLiteral("sid"),        QStringLiteral("uin"),
        QStringLiteral("ticket"),       QStringLiteral("cookie"),
    };
    return keys;
}

QString RedactUrl(const QString& url)
{
    static const QRegularExpression pattern = [] {
        QStringList names;
        for (const QString& key : SecretQueryKeys())
            names << QRegularExpression::escape(key);
        // key=value where the key starts the query or follows '&' or ';';
        // the value runs to the next '&', '#', blank or quote.
        return QRegularExpression(QStringLiteral("([?&;](?:%1)=)[^&#\\s\"'<>]+").arg(names.join(QLatin1Char('|'))),
                                  QRegularExpression::CaseInsensitiveOption);
    }();
    QString out = url;
    out.replace(pattern, QStringLiteral("\\1***"));
    return out;
}

} // namespace tulvex
