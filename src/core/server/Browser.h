#pragma once

#include "server/remote/Dataset.h"

#include <QDate>
#include <QList>
#include <QString>

namespace tulvex::server {

// Text of a record-kind number (job kinds, data kinds, message kinds, log kinds,
// the server menu rows); empty for any other number.
QString DataTagName(int nm);

// How a browser compares its dates.
enum class DateColumn {
    CreatedSeconds,   // " and createtime between B and E", Unix seconds
    StartSeconds,     // " and StartTime between B and E"
    ExpirySeconds,    // " and ExpireTime between B and E"
    CreatedText,      // " and createtime between 'B' and 'E'", date-time text
    NoExpiry,         // " and ExpireTime=0", whatever the dates say
};

struct DateKind {
    QString caption;
    DateColumn column;
};

// A searchable column: its caption in the field list and how a keyword is compared.
struct SearchField {
    enum Match {
        Kind,     // the kind names under the browser's kinds row (Caption like ...)
        Agent,    // the application names of the corp
        Member,   // the member names of the corp
        Like,     // the column itself with like
        YesNo,    // "是" = 1, "否" = 0, anything else -1, compared with "="
        Template, // the names of the article templates
        Number,   // the column equal to a whole number (anything else matches nothing)
    };
    QString caption;
    QString field;
    Match match = Like;
};

// One browser's parameters: where its rows and kinds come from and how it filters.
struct BrowserParams {
    int codeId = 0;             // _MainMenu CodeID of the filter tree
    int kindsUnder = 0;         // the kinds' parent row
    QString table;
    QString baseCondition;
    bool corpScoped = false;    // " and corpid='<corp ID>'" follows the base condition
    int initialDateKind = 0;    // the date kind selected on showing
    int initialField = 0;       // the search field selected on showing
    QString selectList = QStringLiteral("*");
    QString pageOrder;
    QString masterCaption;      // the master check box
    QList<DateKind> dateKinds;  // empty: no date filter
    QList<SearchField> fields;  // the field list, first entry first
    int detailsWidth = 8;
};

// The browsers of the job schedule and the system log. The other server windows
// fill a BrowserParams of their own the same way.
BrowserParams JobScheduleBrowser();
BrowserParams SystemLogBrowser();

// What the operator chose in the window.
struct BrowserFilter {
    bool haveTree = true;       // the filter tree has nodes
    bool allKinds = true;       // every node checked
    QList<int> kinds;           // the checked nodes' numbers (when not all)
    int dateKind = -1;          // index into dateKinds; -1: none
    QDate begin;
    QDate end;
    int field = 0;              // index into fields
    QString keyword;            // as typed
    QString corpId;             // for the application and member lookups
};

// The filter as a condition: the base condition, the kinds, the dates and the
// keyword. `noKinds` is set (and an empty text returned) when the tree has nodes
// and none is checked: the caller warns with NoKindsWarning() and sends nothing.
QString BrowserCondition(const BrowserParams& p, const BrowserFilter& f, bool* noKinds);
QString NoKindsWarning(const BrowserParams& p);

// A keyword for "like '...' escape '!'": quoted, and "%", "_", "[" and "!" made literal.
QString LikeLiteral(const QString& keyword);
// The same text between the quotes, without them (for prefix patterns: body + "%").
QString LikeBody(const QString& keyword);

// Local wall-clock seconds since 1970-01-01 00:00:00.
qint64 LocalUnixSeconds(const QDateTime& t);

// The statement of one page: rows (page-1)*size+1 .. page*size of the page order.
QString BrowserPageSql(const BrowserParams& p, const QString& condition, int page, int pageSize);

// The lookup of the filter tree.
QString FilterTreeSql(int codeId);

// The page sizes of the "分页显示" menu: caption and size.
struct PageSizeItem {
    QString caption;
    int size;
};
const QList<PageSizeItem>& PageSizeItems();

// Paging of a browser. The page always stays between 1 and the page count (1 when
// there is no record).
class PageState {
public:
    int page() const { return page_; }
    int pageSize() const { return pageSize_; }
    int pageCount() const { return pageCount_; }
    qint64 total() const { return total_; }

    void setPageSize(int size) { pageSize_ = size > 0 ? size : 100; }
    void firstPage() { page_ = 1; }
    void setPage(int page) { page_ = page < 1 ? 1 : page; }
    // After a count: the page count, the page kept within it.
    void setTotal(qint64 total);
    // A record appended to the shown page: the total grows, the page count stays.
    void addRecord() { ++total_; }
    // "上一页" / "下一页": true when the page changed and a load is due.
    bool previous();
    bool next();
    // " 第 P 页 共 N 页  [总记录数: T]"
    QString statusText() const;

private:
    int page_ = 1;
    int pageSize_ = 100;
    int pageCount_ = 0;
    qint64 total_ = 0;
};

// One loaded page: the count, then the rows of the page (kept within the page count).
struct BrowserPage {
    int page = 1;
    int pageSize = 100;
    int pageCount = 0;
    qint64 total = 0;
    QString pageSql;      // the statement of the page, also when it failed
    Dataset rows;
    QString failure;      // empty when the page came
};
// Runs the count and the page statement on the calling thread (a worker's) against
// the given server; never throws: a failure is in `failure`.
BrowserPage LoadBrowserPage(const BrowserParams& p, const QString& condition, int page, int pageSize,
                            const QString& host, int port);

// A value that goes into a statement unquoted: the whole number `text` holds
// (blanks around it allowed), else Error naming `what`.
QString WholeNumber(const QString& text, const char* what);

// Sends a save (command 2) and makes sure it happened: a new record (key 0) must
// come back with its key, an existing one must still be found afterwards (exactly
// one row of `table` meets `existsCondition`). Otherwise Error
// "服务器没有确认保存, " + what + "未保存." or ... + what + "已不存在.". Returns the key.
qint64 SaveConfirmed(const QString& sql, qint64 key, const QString& table, const QString& existsCondition,
                     const QString& what, const QString& host = {}, int port = 0);

// Row keys for "uniqid in (...)": the numbers joined by ",".
QString KeyList(const QList<qint64>& keys);

// The details of a row: "[caption]:value" lines, captions padded to width+1 when shorter.
QString DetailsText(const QStringList& captions, const QStringList& values, int width);

} // namespace tulvex::server
