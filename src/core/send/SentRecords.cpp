/*
 * Writes sent messages to the local history through the caller's connection, one row at a time or
 * as a bulk insert for a batched call.
 */
#include "send/SentRecords.h"

#include "history/History.h"
#include "store/BulkInsert.h"
#include "store/Text.h"

namespace tulvex {

void LocalHistoryRecorder::recordSent(const QSqlDatabase& db, const SentRecord& r)
{
    AddHistory(db, r.fromName, r.toName, r.logText);
}

// A throw part way leaves the earlier records to the caller's savepoint, which undoes them.
void SentRecorder::recordSentMany(const QSqlDatabase& db, const QList<SentRecord>& records)
{
    for (const SentRecord& r : records)
        recordSent(db, r);
}

void LocalHistoryRecorder::recordSentMany(const QSqlDatabase& db, const QList<SentRecord>& records)
{
    // a thousand rows of one call: SQLite's own statement, not one QSqlQuery round each
    BulkInsert rows(db, QStringLiteral("insert into history (ddatetime,fromname,toname,content)"),
                    QStringLiteral("(?,?,?,?)"));
    // Taken once, so all rows of a call carry the same time.
    const QString now = NowText();
    for (const SentRecord& r : records) {
        // The values must follow the column order of the insert statement above.
        rows << now << r.fromName << r.toName << r.logText;
        rows.insertRow();
    }
    rows.finish();
}

} // namespace tulvex
