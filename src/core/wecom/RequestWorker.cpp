#include "wecom/RequestWorker.h"

#include "common/AppContext.h"
#include "net/HttpTransport.h"
#include "wecom/Http.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tulvex {

namespace {

const char* const kPostUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/41.0.2272.118 Safari/537.36";

// StopAll counts up: a request gives up when the count changed after it started,
// so requests started later (a command's next event loop) run normally.
std::atomic_int g_stopEpoch{0};

QThreadPool* WorkerPool()
{
    // Requests may wait up to a minute each (long polls, slow servers), so the
    // pool is not capped at the number of cores like the global one.
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(32);
        pool->setExpiryTimeout(60000);
        if (QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { TThreadHttpWX::StopAll(); });
    }
    return pool;
}

bool Is(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Sleeps in short steps so that a stop request is noticed; no event processing.
void WaitMs(int ms, const std::function<bool()>& cancelled)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cancelled && cancelled())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

QString Head(const HttpWxRequest& r)
{
    return QStringLiteral("<tag>") + r.Tag + QStringLiteral("</tag><value>") + r.Value + QStringLiteral("</value>");
}

QString CookiePart(const QString& cookie)
{
    return cookie.isEmpty() ? QString() : QStringLiteral("<cookie>") + cookie + QStringLiteral("</cookie>");
}

QString ReplyText(const HttpWxRequest& r, const QByteArray& body)
{
    return r.Base64Reply ? QString::fromLatin1(body.toBase64()) : QString::fromUtf8(body);
}

QString RunGet(const HttpWxRequest& r, const std::function<bool()>& cancelled)
{
    HttpCall call;
    call.method = "GET";
    call.url = r.Url;
    call.connectTimeoutMs = TThreadHttpWX::kTimeoutMs;
    call.readTimeoutMs = TThreadHttpWX::kTimeoutMs;
    call.cancelled = cancelled;
    if (Is(r.CookieMode, "SET"))
        call.headers = HeaderLinesOf(r.Cookie);
    call.headers << QByteArray("User-Agent: ") + kDesktopUserAgent;

    QString cookie = r.Cookie;
    QString body;
    HttpReply reply = Perform(call);
    if (reply.ok()) {
        body = ReplyText(r, reply.body);
        if (Is(r.CookieMode, "GET"))
            cookie = CollectSetCookies(reply.headerLines, CookieRule::WebLogin);
    } else {
        // A read may be repeated: one more attempt, without cookie collection.
        WaitMs(TThreadHttpWX::kRetryDelayMs, cancelled);
        if (!(cancelled && cancelled()))
            reply = Perform(call);
        if (reply.ok())
            body = ReplyText(r, reply.body);
        else
            body = QStringLiteral("<error_response>") + FailureCause(reply, r.Url)
                 + QStringLiteral("\r\n-retry</error_response>");
    }

    // WeCom check: a reply whose errcode is not exactly "0" (or that has none) is an error.
    bool failed = false;
    if (r.WeComCheck == 1) {
        const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
        // errcode as text: "0" only for the number 0 or the string "0".
        const QJsonValue errcode = doc.isObject() ? doc.object().value(QStringLiteral("errcode")) : QJsonValue();
        failed = !((errcode.isDouble() && errcode.toDouble() == 0.0) || errcode.toString() == QLatin1String("0"));
    }
    QString text = Head(r)
        + (failed ? QStringLiteral("<response><error_response>") + body + QStringLiteral("</error_response></response>")
                  : QStringLiteral("<response>") + body + QStringLiteral("</response>"));

    if (r.StoreMode == 1 && !text.contains(QLatin1String("<error_response>"))) {
        const QString stored = r.Store ? r.Store(text, r.Tag)
                                       : QStringLiteral("<error_response>No store routine is set for this request</error_response>");
        text = Head(r) + stored;
    }
    return text + CookiePart(cookie);
}

QString RunPost(const HttpWxRequest& r, const std::function<bool()>& cancelled)
{
    HttpCall call;
    call.method = "POST";
    call.url = r.Url;
    call.body = r.PostData.toUtf8();
    call.connectTimeoutMs = TThreadHttpWX::kTimeoutMs;
    call.readTimeoutMs = TThreadHttpWX::kTimeoutMs;
    call.cancelled = cancelled;
    if (Is(r.CookieMode, "SET")) {
        call.headers = HeaderLinesOf(r.Cookie);
        call.headers << "X-AjaxPro-Method: xhs";
    }
    call.headers << QByteArray("User-Agent: ") + kPostUserAgent;
    call.headers << "Content-Type: text/javascript; charset=utf-8";
    const QString referer = r.Referer.trimmed().isEmpty() ? WebChatMainBaseUrl() : r.Referer.trimmed();
    call.headers << "Referer: " + referer.toUtf8();

    QString cookie = r.Cookie;
    HttpReply reply = Perform(call);
    if (!reply.ok() && reply.notSent && !(cancelled && cancelled())) {
        // Only a request that never reached the server is sent again: a POST
        // may change something, and a lost reply must not make it happen twice.
        WaitMs(TThreadHttpWX::kRetryDelayMs, cancelled);
        if (!(cancelled && cancelled()))
            reply = Perform(call);
    }
    QString body;
    if (reply.ok()) {
        body = QString::fromUtf8(reply.body);
        if (Is(r.CookieMode, "GET"))
            cookie = CollectSetCookies(reply.headerLines, CookieRule::WholeWithoutSemicolon);
    } else {
        body = QStringLiteral("<error_response>") + FailureCause(reply, r.Url) + QStringLiteral("</error_response>");
    }
    return Head(r) + QStringLiteral("<response>") + body + QStringLiteral("</response>") + CookiePart(cookie);
}

} // namespace

QString WebChatMainBaseUrl()
{
    QString host = App().settings.text(QStringLiteral("webwx/main_host"), QStringLiteral("wx.qq.com")).trimmed();
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host.contains(QStringLiteral("://")) ? host : QStringLiteral("https://") + host;
}

// The link between the object (on its own thread) and its job (on a pool
// thread): the job delivers only while the object is alive.
struct TThreadHttpWX::Shared {
    std::mutex mutex;
    TThreadHttpWX* owner = nullptr;
    std::atomic_bool stop{false};
};

TThreadHttpWX::TThreadHttpWX() : shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
}

TThreadHttpWX::~TThreadHttpWX()
{
    shared_->stop = true;
    std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
}

void TThreadHttpWX::start()
{
    if (started_)
        return;
    started_ = true;
    const HttpWxRequest fields = *this;
    const std::shared_ptr<Shared> shared = shared_;
    const int epoch = g_stopEpoch.load();
    WorkerPool()->start([fields, shared, epoch] {
        const QString text =
            Run(fields, [shared, epoch] { return shared->stop.load() || g_stopEpoch.load() != epoch; });
        const int messageNo = fields.MessageNo == 0 ? kDefaultMessageNo : fields.MessageNo;
        std::lock_guard lock(shared->mutex);
        if (TThreadHttpWX* owner = shared->owner) {
            QMetaObject::invokeMethod(
                owner,
                [owner, messageNo, text] {
                    emit owner->resultReady(messageNo, text);
                    owner->deleteLater();
                },
                Qt::QueuedConnection);
        }
    });
}

void TThreadHttpWX::stop()
{
    shared_->stop = true;
}

void TThreadHttpWX::StopAll()
{
    ++g_stopEpoch;
}

QString TThreadHttpWX::Run(const HttpWxRequest& request, const std::function<bool()>& cancelled)
{
    return Is(request.Method, "POST") ? RunPost(request, cancelled) : RunGet(request, cancelled);
}

} // namespace tulvex
