#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tulvex {

// The fields of one background request, in the order the request worker
// knows them. Plain values: the worker takes a copy when it starts.
struct HttpWxRequest {
    // Stores a GET reply before delivery (directory sync against the company
    // server). Called on the worker thread with the composed result text
    // ("<tag>...</tag><value>...</value><response>...</response>") and Tag;
    // returns "<sucess>成功</sucess>" or an "<error_response>" text, which
    // replaces the response part of the delivered text.
    using StoreHook = std::function<QString(const QString& composed, const QString& tag)>;

    int MessageNo = 0;            // carried in resultReady; 0 means 2224
    QString Tag;                  // copied into "<tag>"
    QString Value;                // copied into "<value>"
    int StoreMode = 0;            // 1: a GET reply without error goes through Store before delivery
    QString Url;
    QString Referer;              // POST only; empty: WebChatMainBaseUrl()
    QString Host;                 // informational; the Host header always names the URL's host
    QString PostData;             // POST body, sent as UTF-8
    QString Method;               // "POST" (any case) selects the POST worker, anything else GET
    QString Cookie;               // "SET": header lines to send; "GET": replaced by the reply's cookie pairs
    QString CookieMode;           // "SET", "GET" or anything else; case does not matter
    int WeComCheck = 0;           // 1: a GET reply whose errcode is not "0" takes the error form
    bool Base64Reply = false;     // GET: the reply's bytes go into the response part as Base64 (pictures)
    StoreHook Store;              // used when StoreMode is 1
};

// The base URL of the first-region main host of the web-chat service
// ([webwx] main_host): "https://" + host unless the value names its scheme.
QString WebChatMainBaseUrl();

// TThreadHttpWX: one background HTTP request whose result comes back to the
// thread that started it as a queued signal carrying one result text:
//
//   "<tag>" Tag "</tag><value>" Value "</value>" response-part [ "<cookie>" Cookie "</cookie>" ]
//
// where the response part is "<response>" body "</response>" or, for a failed
// request or a WeCom reply that reports an error, "<response><error_response>"
// ... "</error_response></response>". Receivers cut it with Between.
//
// Use: create it without a parent (it deletes itself after delivering; deleting
// it earlier drops the result), fill the fields, connect resultReady to the
// receiving window's handler, call start().
// The request runs on a pool thread; the object itself stays on the thread that
// created it, which must run an event loop. Several requests may run at once
// and their results arrive in no particular order.
class TThreadHttpWX : public QObject, public HttpWxRequest {
    Q_OBJECT
public:
    static constexpr int kDefaultMessageNo = 2224;
    static constexpr int kTimeoutMs = 30000;
    static constexpr int kRetryDelayMs = 1000;

    TThreadHttpWX();
    ~TThreadHttpWX() override;

    // Starts the request. Call once.
    void start();
    // Asks the running request to give up; its result (the error form) is
    // still delivered.
    void stop();
    // Asks every running request to give up (program end).
    static void StopAll();

    // The worker itself, run synchronously on the calling thread: returns the
    // result text. `cancelled` may be empty.
    //  GET worker: HTTP GET, a failed attempt (any failure, HTTP statuses
    //   included) is tried once more after kRetryDelayMs; a second failure gives
    //   "<error_response>" + FailureCause + CR LF "-retry</error_response>".
    //  POST worker: HTTP POST; tried once more after kRetryDelayMs only when the
    //   first attempt certainly never reached the server; a failure gives
    //   "<error_response>" + FailureCause (cause and URL) + "</error_response>".
    static QString Run(const HttpWxRequest& request, const std::function<bool()>& cancelled);

signals:
    // Emitted on the thread that owns this object, once, after the request ended.
    void resultReady(int messageNo, const QString& text);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    bool started_ = false;
};

} // namespace tulvex
