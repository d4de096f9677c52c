#pragma once

#include "history/History.h"

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

namespace tulvex {

class Settings;

// ---- the collection of greeting texts (_BaseType, _Blessing)

// "全部": the type box's first entry, listing every type.
QString AllGreetingTypes();

// "全部" followed by every type name of _BaseType, trimmed, in stored order.
QStringList GreetingTypeChoices(const QSqlDatabase& db);

struct GreetingRow {
    qint64 uniqid = 0;
    QString typeName;
    QString content;
};

struct GreetingFilter {
    QString typeName;   // "全部" or empty: every type
    // Found as a plain substring of the text, ASCII letters without case;
    // at most 800 characters are used; empty: no keyword condition.
    QString keyword;
};

constexpr int kGreetingPageSize = 50;
constexpr int kGreetingMaxChars = 800;

struct GreetingPage : PageSpan {
    QList<GreetingRow> rows;   // stored order
    // " 第 1 页 共 3 页  [记录数: 120]"
    QString statusText() const { return PageSpan::statusText(QStringLiteral("记录数")); }
};

// The rows of one page; the page is clamped into 1..pageCount.
GreetingPage LoadGreetingPage(const QSqlDatabase& db, const GreetingFilter& filter, int page,
                              int pageSize = kGreetingPageSize);

// Adds the type when it is new, then the text when no greeting has it yet.
// Returns true when the text was added. A text of more than 800 characters
// is refused with an Error (the type is not added then either).
bool StoreGreeting(const QSqlDatabase& db, const QString& typeName, const QString& content);

// Gives every recipient one of `texts`, chosen by `pick(0, texts.size() - 1)`,
// as its only extra content, all in one transaction: either every recipient
// has its greeting afterwards or none changed. Returns the texts in the order
// of `recipients`.
QStringList AssignGreetings(const QSqlDatabase& db, const QList<qint64>& recipients, const QStringList& texts,
                            const std::function<int(int, int)>& pick);

// ---- the download from the greeting search interface

struct GreetingSearchOptions {
    QString host;         // host or host:port; always asked over HTTPS
    QString token;        // the fixed token of the query's "Cookie" value
    int pauseMs = 300;    // the wait before the first request and after each one
    // Consecutive replies that bring nothing (a failed request, an empty body,
    // a body that is no JSON or has no "data" element) after which the
    // download gives up.
    int maxBadReplies = 5;
};

// [greetings] search_host, search_token, request_pause_ms, max_bad_replies.
GreetingSearchOptions GreetingSearchOptionsFrom(const Settings& settings);

// The address of page `page` (counted from 0) of the search interface.
QString GreetingSearchUrl(const GreetingSearchOptions& options, int page);

// What one reply of the search interface held.
enum class GreetingReplyKind {
    Nothing,   // not JSON, no "data" element, or a member missing
    Texts,     // "disp_data" listed elements (possibly all known already)
    End,       // "disp_data" is an empty array: no more pages
};

struct GreetingReply {
    GreetingReplyKind kind = GreetingReplyKind::Nothing;
    // Elements in reply order: "stat0" (type) and "content" (text).
    QList<QPair<QString, QString>> items;
};

// Reads one reply body. Never throws.
GreetingReply ParseGreetingReply(const QByteArray& body);

struct GreetingDownloadResult {
    int requests = 0;      // R: replies received (failed ones included)
    int added = 0;         // A: new greetings stored
    int skipped = 0;       // texts refused (too long, or a failing statement)
    bool cancelled = false;
    // Set when the download gave up after maxBadReplies replies in a row that
    // brought nothing; the operator's text.
    QString gaveUp;
};

// Callbacks of a download. All are called on the download's thread.
struct GreetingDownloadHooks {
    std::function<bool()> stopped;                                  // polled before each request and while waiting
    std::function<void(int requests, int added)> progress;          // after each reply and each stored element
    std::function<void(const QString& url, const QString& reply)> debug;   // the address asked and its reply
};

// Asks the search interface page by page (from page 0) and stores every new
// type and text, until a page lists no greeting, `stopped` says so, or
// too many replies in a row brought nothing. A failed request is sent once
// more; its error text then stands as the reply. Runs on the calling thread
// with that thread's database connection.
GreetingDownloadResult DownloadGreetings(const GreetingSearchOptions& options, const GreetingDownloadHooks& hooks);

} // namespace tulvex
