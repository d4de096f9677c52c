#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace tulvex {

// The one HTTP(S) client of the program, on libcurl.
//
// Each thread keeps one curl handle alive and reuses it, so a second request to
// the same host rides on the open connection. Nothing else outlives a request:
// no cookie engine, no stored headers, no state of the protocols on top.
// TLS is 1.2 or newer with certificate and host-name checks always on; the CA
// file named in settings ([network] ca_file) is trusted in addition to the
// system's CAs.

// What went wrong with a request, coarse enough for callers to act on.
enum class HttpFailure {
    None,
    BadUrl,            // malformed URL or a scheme other than http/https
    Dns,               // host name did not resolve
    Connect,           // TCP connection refused or unreachable
    Tls,               // TLS handshake failed
    Certificate,       // peer certificate or host name not accepted, CA file unusable
    Timeout,           // connect timeout or no data within the read timeout
    TooManyRedirects,
    TooLarge,          // reply body above HttpCall::maxBodyBytes
    Broken,            // connection dropped or reply not understood
    HttpStatus,        // the server answered with a status of 400 or above
    Cancelled,         // HttpCall::cancelled said so
    Other,
};

struct HttpCall {
    QByteArray method = "POST";    // "GET", "POST", or any other verb (sent as given)
    QString url;                   // scheme included; case of the scheme does not matter
    // Request header lines "Name: value". A line "Name:" removes a header the
    // library would add on its own. The library adds Host, Content-Length and,
    // for a POST without a Content-Type line, its form default.
    QList<QByteArray> headers;
    QByteArray body;               // sent for POST and other verbs with a body; ignored for GET
    // Whether the library may send the request a second time on its own (on a
    // fresh connection, when a reused one closed before any reply byte). GET
    // requests always may. Other verbs may change something on the server:
    // unless this is set, such a request fails instead and is reported as
    // possibly received ("may have reached the server").
    bool repeatable = false;
    int connectTimeoutMs = 0;      // 0: [network] connect_timeout_ms
    int readTimeoutMs = 15000;     // longest wait for the next byte once connected; 0: none
    int maxRedirects = 10;         // 0: redirects are not followed
    qint64 maxBodyBytes = 256LL * 1024 * 1024;
    // Polled about once a second and around every chunk of data; true ends the
    // request with HttpFailure::Cancelled.
    std::function<bool()> cancelled;
};

struct HttpReply {
    long status = 0;               // status of the last response, 0 when none arrived
    QByteArray statusLine;         // "HTTP/1.1 200 OK" of the last response
    QList<QByteArray> headerLines; // raw header lines of the last response, without CR LF
    QByteArray body;
    HttpFailure failure = HttpFailure::None;
    QString errorText;             // the failure in words, without the URL; empty on success
    // True when the request certainly never reached the server (no request was
    // written on any connection): refused, DNS failure, TLS handshake, bad URL.
    bool notSent = false;
    // True when the request may be repeated without harm (a GET, or a call
    // marked repeatable): a failure then says nothing about "not sent again".
    bool repeatable = false;

    bool ok() const { return failure == HttpFailure::None; }
    // A request that changes something may have reached the server before the
    // connection failed (timed out or broken after it was written), and it was
    // not sent again. A send run must not repeat it by itself: the recipient
    // may have the message.
    bool mayHaveReachedServer() const
    {
        return (failure == HttpFailure::Timeout || failure == HttpFailure::Broken) && !notSent && !repeatable;
    }
};

// Sends one request on this thread's handle and waits for the whole reply.
// Never throws. Statuses of 400 and above come back as HttpFailure::HttpStatus
// with status, headers and body filled in.
HttpReply Perform(const HttpCall& call);

// The failure in the operator's words: a Chinese cause ("无法连接到服务器" and
// the like) followed directly by the address tried, secrets shown as "***".
// The library's own wording (HttpReply::errorText) belongs in debug panes only.
// Empty for a reply without failure.
QString FailureCause(const HttpReply& reply, const QString& url);

// Where the library's own wording of failed requests goes: every failure of
// Perform is announced here (from the thread that made the request) as one
// line naming the address, secrets redacted. Windows with a debug pane connect
// to it.
class TransportDiagnostics : public QObject {
    Q_OBJECT
public:
    static TransportDiagnostics& instance();
signals:
    void detail(const QString& line);
};

// Perform with the resend rule shared by all callers that resend: a second
// attempt is made only when the first certainly never reached the server, so a
// message can never be delivered twice. `attempts` receives 1 or 2.
HttpReply PerformWithResend(const HttpCall& call, int* attempts = nullptr);

// Closes the connections this thread keeps open (they are opened again on
// the next request), e.g. after the CA file changed or before a peer stops.
void CloseConnectionsOfThisThread();

// Query keys whose values are secrets; URLs shown anywhere carry "***" instead.
const QStringList& SecretQueryKeys();

// Replaces the values of the secret query keys in a URL (or in any text holding
// URLs) by "***". Empty values stay empty.
QString RedactUrl(const QString& url);

} // namespace tulvex
