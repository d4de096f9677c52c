#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace tulvex {

// The User-Agent of HttpRequest and of the GET request worker.
extern const char* const kDesktopUserAgent;

// Sends one POST request (in every mode) and returns the response envelope:
//   "<response>" body "</response>"                                   the server answered
//   "<response><error_response>" cause URL "</error_response></response>"    it did not
// where the cause is FailureCause's Chinese text (the library's own wording
// goes to TransportDiagnostics only).
// followed by "<cookie>" text "</cookie>" when there is a cookie text.
//
// mode (case does not matter): "GET" collects the Set-Cookie pairs of the
// reply into the cookie part; "SET" sends the lines of headerText as the only
// custom header lines, plus "X-AjaxPro-Method: xhs", and returns headerText
// unchanged as the cookie part; "JSON" labels the body
// "Content-Type: application/json; charset=utf-8" (the batched sends, whose
// bodies outgrow what servers accept as form data); anything else does none of these.
// body is sent as given (callers pass UTF-8); the reply body is decoded as UTF-8.
// Statuses of 400 and above end in the error form. The request is sent a
// second time only when the first attempt certainly never reached the server;
// a request with a body is never sent twice, not even by the library on a
// reused connection that closed before the reply.
// URLs in error texts have their secret query values replaced by "***".
// `mayHaveReachedServer`, when given, receives HttpReply::mayHaveReachedServer
// of the request. Blocks the calling thread; never throws.
QString HttpRequest(const QString& url, const QByteArray& body, const QString& mode, int readTimeoutMs,
                    const QString& headerText = QString(), bool* mayHaveReachedServer = nullptr);

// One GET of url (plus "?" and parameters when there are any), redirects
// followed, reply decoded as UTF-8. On failure (HTTP statuses of 400 and above
// included): "error2:" + FailureCause (the cause and the URL, secrets shown as "***").
// Never throws; no second attempt. `cancelled` (polled as HttpCall::cancelled
// is) ends the request early with an error text.
QString HttpGetText(const QString& url, const QString& parameters = QString(), int readTimeoutMs = 3500,
                    std::function<bool()> cancelled = {});

// Header lines of a multi-line text ("Name: value" per line), trimmed, blank
// lines left out.
QList<QByteArray> HeaderLinesOf(const QString& text);

// How Set-Cookie header lines are turned into "name=value; name=value".
enum class CookieRule {
    WholeWithoutSemicolon, // a line without ";" gives its whole value (HttpRequest, request worker POST)
    WebLogin,              // as above, and a "wxloadtime=" pair gets "_expired" appended (worker, GET)
};
QString CollectSetCookies(const QList<QByteArray>& headerLines, CookieRule rule);

// An explanation line for the WeCom error code (none for codes without one,
// or when errcode is not a plain number), then "errcode : <code> errmsg : <msg>".
QString WxErrorText(const QString& errcode, const QString& errmsg);
// WxErrorText of the errcode and errmsg of a JSON reply; a reply that is not a
// JSON object is returned as it is.
QString WxReplyError(const QString& reply);

// What to show of the text between "<error_response>" and "</error_response>"
// of a background request's reply: for a request that failed at the network
// level (its text holds an inner "<error_response>" ... "-retry" form) the
// cause alone, without markers; for a WeCom reply the WxReplyError explanation.
QString ErrorResponseText(const QString& errorText);
// Whether that text is a network-level failure rather than a WeCom reply.
bool IsTransportFailure(const QString& errorText);

} // namespace tulvex
