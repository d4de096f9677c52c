/*
 * Stores, pages, exports and deletes rows of the history table. A page load turns the filter into
 * a where clause plus bound values, and QueryPage uses that same pair twice, first to count the
 * matching rows and then to fetch one page of them. Deletion works on the database first and on
 * the disk afterwards, with RenderedPictureOf deciding which files it may touch.
 */
#include "history/History.h"

#include "codecs/Gbk.h"
#include "net/Between.h"
#include "store/Sql.h"
#include "store/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

namespace tulvex {

qint64 AddHistory(const QSqlDatabase& db, const QString& fromName, const QString& toName, const QString& content)
{
    return InsertSQL(db, QStringLiteral("insert into history (ddatetime,fromname,toname,content) values (?,?,?,?)"),
                     {NowText(), fromName, toName, content})
        .toLongLong();
}

QSqlQuery QueryPage(const QSqlDatabase& db, const QString& table, const QString& columns, const QString& where,
                    const QVariantList& values, int page, int pageSize, PageSpan& span)
{
    // The table, columns and where texts become part of the statement itself, so they must come
    // from program code; user input belongs in the bound values.
    QSqlQuery c = RunQuery(db, QStringLiteral("select count(*) from ") + table + where, values);
    span = PageSpan::Of(c.next() ? c.value(0).toLongLong() : 0, page, pageSize);
    QVariantList pageValues = values;
    // These two go last because their placeholders follow those of the where clause. The offset
    // uses the clamped page in span, so the count has to run first: page 9 of 120 records at 50 a
    // page becomes page 3, offset 100. The qint64 keeps the product from overflowing int.
    pageValues << pageSize << qint64(span.page - 1) * pageSize;
    return RunQuery(db, QStringLiteral("select ") + columns + QStringLiteral(" from ") + table + where
                            + QStringLiteral(" order by uniqid limit ? offset ?"),
                    pageValues);
}

PageSpan PageSpan::Of(qint64 recordCount, int page, int pageSize)
{
    PageSpan span;
    span.recordCount = recordCount;
    // Rounds up: 120 records at 50 a page give (120 + 49) / 50 = 3. No records still give one
    // page, which keeps the bounds of the clamp below valid. pageSize is the divisor and must be
    // above 0.
    span.pageCount = int(qMax<qint64>(1, (recordCount + pageSize - 1) / pageSize));
    span.page = qBound(1, page, span.pageCount);
    return span;
}

QString PageSpan::statusText(const QString& countLabel) const
{
    return QStringLiteral(" 第 ") + QString::number(page) + QStringLiteral(" 页 ") + QStringLiteral("共 ")
           + QString::number(pageCount) + QStringLiteral(" 页  [") + countLabel + QStringLiteral(": ")
           + QString::number(recordCount) + QStringLiteral("]");
}

namespace {
QString whereClause(const HistoryFilter& f, QVariantList* values)
{
    // The dates are compared as text, which sorts by time because the stored format has fixed
    // width with the largest unit first. Both days count in full, so equal begin and end select
    // one whole day.
    QString where = QStringLiteral(" where ddatetime between ? and ?");
    *values << f.begin.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00")
            << f.end.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59");
    const QString kw = f.keyword.left(800);
    if (!kw.isEmpty()) {
        static const char* const columns[] = {"fromname", "toname", "content"};
        // A column name cannot be bound as a value, so it is picked from the fixed list; a field
        // outside 0..2 searches toname.
        const int field = f.field < 0 || f.field > 2 ? HistoryTo : f.field;
        // A plain substring, ASCII letters without case (as LIKE compares):
        // "%" and "_" in the keyword are the characters themselves.
        where += QStringLiteral(" and instr(lower(") + QLatin1String(columns[field]) + QStringLiteral("), lower(?)) > 0");
        *values << kw;
    }
    return where;
}

QString csvField(const QString& v)
{
    QString s = v;
    // Doubling comes before the outer quotes are added, or those would be doubled too: a"b becomes
    // "a""b".
    s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}
} // namespace

HistoryPage LoadHistoryPage(const QSqlDatabase& db, const HistoryFilter& filter, int page, int pageSize)
{
    HistoryPage out;
    QVariantList values;
    const QString where = whereClause(filter, &values);
    QSqlQuery q = QueryPage(db, QStringLiteral("history"), QStringLiteral("uniqid,ddatetime,fromname,toname,content"),
                            where, values, page, pageSize, out);
    while (q.next()) {
        HistoryRow r;
        r.uniqid = q.value(0).toLongLong();
        r.ddatetime = q.value(1).toString();
        r.fromname = q.value(2).toString();
        r.toname = q.value(3).toString();
        r.content = q.value(4).toString();
        out.rows << r;
    }
    return out;
}

int StepHistoryPage(int page, int pageCount, int delta, bool* reload)
{
    const int last = qMax(1, pageCount);
    const int next = page + delta;
    // Stepping +1 from page 3 of 3 gives 4, so the result is 3 without a reload.
    if (next > last) {
        *reload = false;
        return last;
    }
    if (next < 1) {
        *reload = false;
        return 1;
    }
    *reload = true;
    return next;
}

QString HistoryCsvText(const QList<HistoryRow>& rows)
{
    QString out;
    for (const HistoryRow& r : rows) {
        out += csvField(r.ddatetime);
        for (const QString& v : {r.fromname, r.toname, r.content, QString::number(r.uniqid)})
            out += QLatin1Char(',') + csvField(v.trimmed());
        out += QStringLiteral("\r\n");
    }
    return out;
}

QByteArray HistoryCsv(const QList<HistoryRow>& rows)
{
    return ToGbk(HistoryCsvText(rows));
}

QString HistoryDetailText(const HistoryRow& r)
{
    return QStringLiteral("[日    期]：") + r.ddatetime + QStringLiteral("\r\n") + QStringLiteral("[发 信 人]：") + r.fromname
           + QStringLiteral("\r\n") + QStringLiteral("[收 信 人]：") + r.toname + QStringLiteral("\r\n")
           + QStringLiteral("[消息内容]：") + r.content + QStringLiteral("\r\n");
}

QString RenderedPictureOf(const QString& content, const QString& dataFolder)
{
    if (!content.contains(QStringLiteral("#图片消息#")))
        return {};
    const QString path = Between(content, QStringLiteral("<image>"), QStringLiteral("</image>"));
    if (path.isEmpty())
        return {};
    const QFileInfo file(path);
    const QString store = QFileInfo(QDir(dataFolder).filePath(QStringLiteral("StoreData"))).canonicalFilePath();
    const QString canonical = file.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. An empty store must stop here,
    // since the prefix tested below would shrink to "/" and match every absolute Unix path.
    if (store.isEmpty() || canonical.isEmpty() || !file.isFile())
        return {};
    // Both paths have links and ".." resolved, so real locations are compared. The added slash
    // keeps out a sibling folder such as StoreData2.
    if (!canonical.startsWith(store + QLatin1Char('/')))
        return {};
    // the program names what it renders PICTURE_ + 12 characters + .jpg
    if (!file.fileName().startsWith(QStringLiteral("PICTURE_")))
        return {};
    return canonical;
}

int DeleteHistory(const QSqlDatabase& db, const QList<qint64>& ids, const QString& dataFolder)
{
    QStringList candidates;
    // The content must be read before its row goes. Files wait until after the transaction,
    // because removing one cannot be rolled back.
    InTransaction(db, [&] {
        for (qint64 id : ids) {
            QSqlQuery q = RunQuery(db, QStringLiteral("select content from history where uniqid=?"), {id});
            if (q.next()) {
                const QString content = q.value(0).toString();
                const QString path = Between(content, QStringLiteral("<image>"), QStringLiteral("</image>"));
                if (!RenderedPictureOf(content, dataFolder).isEmpty())
                    candidates << path;
            }
            ExecSQL(db, QStringLiteral("delete from history where uniqid=?"), {id});
        }
    });
    int removed = 0;
    candidates.removeDuplicates();
    for (const QString& path : candidates) {
        // Searches for the path as it was written in the message, not its canonical form. The tags
        // around it make the whole path match, so a longer path that merely ends the same way does
        // not count.
        QSqlQuery q = RunQuery(db, QStringLiteral("select count(*) from history where instr(content, ?) > 0"),
                               {QStringLiteral("<image>") + path + QStringLiteral("</image>")});
        if (q.next() && q.value(0).toLongLong() > 0)
            continue;
        // Repeats the location checks just before removal, as the file may have gone or changed
        // since the row was read.
        const QString canonical = RenderedPictureOf(QStringLiteral("#图片消息#<image>") + path + QStringLiteral("</image>"),
                                                    dataFolder);
        if (!canonical.isEmpty() && QFile::remove(canonical))
            ++removed;
    }
    return removed;
}

} // namespace tulvex
