#include "send/SentRecords.h"

#include "history/History.h"

namespace tulvex {

void LocalHistoryRecorder::recordSent(const QSqlDatabase& db, const SentRecord& r)
{
    AddHistory(db, r.fromName, r.toName, r.logText);
}

} // namespace tulvex
