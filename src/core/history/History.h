#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariantList>
#include <QString>

namespace tulvex {

// One row of the local send history.
struct HistoryRow {
    qint64 uniqid = 0;
    QString ddatetime;   // "yyyy-MM-dd HH:mm:ss"
    QString fromname;
    QString toname;
    QString content;
};

// Adds a row stamped with the local time now; returns its uniqid.
qint64 AddHistory(const QSqlDatabase& db, const QString& fromName, const QString& toName, const QString& content);

enum HistoryField { HistoryFrom = 0, HistoryTo = 1, HistoryContent = 2 };

struct HistoryFilter {
    QDate begin;
    QDate end;
    int field = HistoryTo;
    // Found as a plain substring of the field, ASCII letters without case; at
    // most 800 characters are used; empty: no keyword condition.
    QString keyword;
};

constexpr int kHistoryPageSize = 50;

// Where a page lies among the pages of a list of records.
struct PageSpan {
    int page = 1;        // always between 1 and pageCount
    int pageCount = 1;   // at least 1, also for an empty result
    qint64 recordCount = 0;

    // The span of `recordCount` records at `pageSize` to a page, with `page`
    // clamped into 1..pageCount.
    static PageSpan Of(qint64 recordCount, int page, int pageSize);
    // " 第 1 页 共 3 页  [" + countLabel + ": 120]"
    QString statusText(const QString& countLabel) const;
};

// One page of a local table's rows in uniqid order: counts the rows of
// `table` + `where` (bound with `values`) into `span`, then returns the query
// of `columns` for page `page` of them.
QSqlQuery QueryPage(const QSqlDatabase& db, const QString& table, const QString& columns, const QString& where,
                    const QVariantList& values, int page, int pageSize, PageSpan& span);

struct HistoryPage : PageSpan {
    QList<HistoryRow> rows;   // insertion order
    // " 第 1 页 共 3 页  [总记录数: 120]"
    QString statusText() const { return PageSpan::statusText(QStringLiteral("总记录数")); }
};

// The rows of one page; the page is clamped into 1..pageCount.
HistoryPage LoadHistoryPage(const QSqlDatabase& db, const HistoryFilter& filter, int page,
                            int pageSize = kHistoryPageSize);

// Next/previous page: the page after adding delta and whether to reload
// (false when the step ran past either end and the page was clamped).
int StepHistoryPage(int page, int pageCount, int delta, bool* reload);

// The export of a page: one line per row with date, sender, recipient, content
// and uniqid, each quoted as CSV (RFC 4180: quotes doubled), values trimmed
// after the date, CR LF line ends, no header; code page 936.
QByteArray HistoryCsv(const QList<HistoryRow>& rows);
QString HistoryCsvText(const QList<HistoryRow>& rows);

// The details text of a row.
QString HistoryDetailText(const HistoryRow& row);

// Whether a history row's content names a picture this program rendered: a
// picture message whose path lies inside <dataFolder>/StoreData/.
QString RenderedPictureOf(const QString& content, const QString& dataFolder);

// Deletes the rows; a picture that the program itself rendered into its
// StoreData folder is removed from disk as well, unless another remaining row
// still names it. Returns the number of files removed.
int DeleteHistory(const QSqlDatabase& db, const QList<qint64>& ids, const QString& dataFolder);

} // namespace tulvex
