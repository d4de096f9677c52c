/*
 * Takes the marks of sent messages from a run and writes each one's status and record, either at
 * once on the caller's thread or behind it on a writer thread. In the second case add() and
 * addMany() put units into a bounded queue, writeLoop() takes the whole queue as one batch, and
 * writeBatch() writes it in one transaction. One mutex guards the queue, its counters and the
 * first error, and one condition variable serves the callers, the writer and finish(). Settled
 * callbacks run with the mutex released.
 */
#include "send/SentMarks.h"

#include "common/Error.h"
#include "compose/Recipients.h"
#include "store/Database.h"
#include "store/Sql.h"

namespace tulvex {

namespace {
// An Error carries its text as a QString; other exceptions give only what(), read here as UTF-8.
QString textOf(const std::exception& e)
{
    const auto* err = dynamic_cast<const Error*>(&e);
    return err ? err->text() : QString::fromUtf8(e.what());
}
} // namespace

SentMarks::SentMarks(std::shared_ptr<SentRecorder> recorder, Settled settled, int maxQueued, int windowMs)
    : recorder_(std::move(recorder)), settled_(std::move(settled)), behind_(recorder_->writesLocally()),
      maxQueued_(qMax(1, maxQueued)), windowMs_(qMax(0, windowMs))
{
    // Started in the body, when all members are initialised, since writeLoop() uses the lock and
    // the queue at once. The thread closes its own database connection before it ends.
    if (behind_)
        thread_ = std::thread([this] {
            writeLoop();
            LocalDatabase::closeThisThread();
        });
}

SentMarks::~SentMarks()
{
    finish();
    {
        std::lock_guard<std::mutex> g(lock_);
        // Set under the lock, so the writer cannot miss it between testing its condition and going
        // to sleep.
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void SentMarks::add(SentRecord record)
{
    if (!behind_) {
        writeNow(record);
        return;
    }
    std::unique_lock<std::mutex> g(lock_);
    // the bound: queued and being written together
    changed_.wait(g, [this] { return !error_.isEmpty() || queued_ + writing_ < maxQueued_; });
    // The wait also ends on a failure, so a blocked caller is not stuck behind a writer that has
    // given up. The mark is counted as unwritten and settled with the first failure's text.
    if (!error_.isEmpty()) {
        ++unwritten_;
        const QString failure = error_;
        g.unlock();
        if (settled_)
            settled_(record, failure);
        return;
    }
    queue_.append(QList<SentRecord>{std::move(record)});
    ++queued_;
    // the writer waits for the first mark, then for a batch
    if (queued_ == 1 || queued_ == qMax(1, maxQueued_ / 2))
        changed_.notify_all();
}

void SentMarks::addMany(QList<SentRecord> records)
{
    if (!behind_) {
        for (const SentRecord& r : records)
            writeNow(r);
        return;
    }
    std::unique_lock<std::mutex> g(lock_);
    // Waits for room for one mark, then queues the whole call. With maxQueued 32 and 31 marks
    // waiting, a call of 1,000 gets in and makes 1,031.
    changed_.wait(g, [this] { return !error_.isEmpty() || queued_ + writing_ < maxQueued_; });
    if (!error_.isEmpty()) {
        unwritten_ += int(records.size());
        const QString failure = error_;
        g.unlock();
        if (settled_)
            for (const SentRecord& r : records)
                settled_(r, failure);
        return;
    }
    // An empty unit must not enter the queue: writeUnit() expects at least one record.
    if (records.isEmpty())
        return;
    queued_ += int(records.size());
    queue_.append(std::move(records));
    // Notifies each time, because a whole call can jump past the exact counts that add() tests
    // for.
    changed_.notify_all();
}

void SentMarks::writeNow(const SentRecord& record)
{
    if (const QString failure = error(); !failure.isEmpty()) {
        fail(failure, {record});
        return;
    }
    try {
        SetStatus(LocalDb(), {record.recipientId}, StatusSent);
    } catch (const std::exception& e) {
        fail(textOf(e), {record});
        return;
    }
    // The status is already written at this point and is not taken back if the record fails.
    try {
        recorder_->recordSent(LocalDb(), record);
    } catch (const std::exception& e) {
        // marked sent, not recorded: the record is what is missing
        fail(textOf(e), {});
        if (settled_)
            settled_(record, error());
        return;
    }
    if (settled_)
        settled_(record, QString());
}

// Keeps the first failure's text and hands that same text to each lost mark. The callbacks come
// after the lock is released, since the mutex is not recursive and a callback may ask for error()
// or unwritten().
void SentMarks::fail(const QString& text, const QList<SentRecord>& lost)
{
    QString failure;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (error_.isEmpty())
            error_ = text;
        failure = error_;
        unwritten_ += int(lost.size());
    }
    if (settled_)
        for (const SentRecord& r : lost)
            settled_(r, failure);
}

void SentMarks::finish()
{
    if (!behind_)
        return;
    std::unique_lock<std::mutex> g(lock_);
    // Tells the writer to cut its batching window short. It is a count, so several callers can
    // wait at the same time.
    ++flushing_;
    changed_.notify_all();
    // writing_ goes back to 0 only after writeBatch() has returned, so the callbacks of the batch
    // have run too. For the same reason a callback on the writer thread must not call finish(): it
    // would wait for itself.
    changed_.wait(g, [this] { return queue_.isEmpty() && writing_ == 0; });
    --flushing_;
}

QString SentMarks::error() const
{
    std::lock_guard<std::mutex> g(lock_);
    return error_;
}

int SentMarks::unwritten() const
{
    std::lock_guard<std::mutex> g(lock_);
    return unwritten_;
}

void SentMarks::writeLoop()
{
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        // Closing does not end the loop while marks are queued; they are written first.
        changed_.wait(g, [this] { return closing_ || !queue_.isEmpty(); });
        if (queue_.isEmpty())
            return;   // closing with nothing left
        // Lets a batch gather. With the defaults of 32 and 50 it ends at 16 marks or after 50 ms,
        // whichever comes first, or at once on closing or finish().
        changed_.wait_for(g, std::chrono::milliseconds(windowMs_), [this] {
            return closing_ || flushing_ > 0 || queued_ >= qMax(1, maxQueued_ / 2);
        });
        Units batch;
        batch.swap(queue_);
        // The marks move from queued_ to writing_, so their sum is unchanged and add() gets no new
        // room until the batch is done.
        writing_ = queued_;
        queued_ = 0;
        // Unlocked while the disk works, so that the run can go on queuing.
        g.unlock();
        writeBatch(batch);
        g.lock();
        writing_ = 0;
        changed_.notify_all();   // room again; finish() may return
    }
}

// Runs inside the savepoint of writeBatch(), so a throw from either step undoes both the records
// and the statuses of this unit.
void SentMarks::writeUnit(const QSqlDatabase& db, const QList<SentRecord>& unit)
{
    if (unit.size() == 1) {
        recorder_->recordSent(db, unit.first());
        SetStatus(db, {unit.first().recipientId}, StatusSent);
        return;
    }
    recorder_->recordSentMany(db, unit);
    QList<qint64> ids;
    ids.reserve(unit.size());
    for (const SentRecord& r : unit)
        ids << r.recipientId;
    SetStatus(db, ids, StatusSent);
}

void SentMarks::writeBatch(const Units& batch)
{
    // Counts the units that stand. If the second of three units throws, the first is committed,
    // written is 1, and units two and three are lost.
    qsizetype written = 0;   // units
    QString failure;
    try {
        const QSqlDatabase db = LocalDb();
        InTransaction(db, [&] {
            for (const QList<SentRecord>& unit : batch) {
                ExecSQL(db, QStringLiteral("SAVEPOINT sent_mark"));
                try {
                    writeUnit(db, unit);
                } catch (const std::exception& e) {
                    // ROLLBACK TO undoes the unit but leaves the savepoint open, so it must still
                    // be released.
                    ExecSQL(db, QStringLiteral("ROLLBACK TO sent_mark"));
                    ExecSQL(db, QStringLiteral("RELEASE sent_mark"));
                    failure = textOf(e);
                    return;   // the units before this one are committed
                }
                ExecSQL(db, QStringLiteral("RELEASE sent_mark"));
                ++written;
            }
        });
    } catch (const std::exception& e) {
        written = 0;   // the transaction did not commit
        failure = textOf(e);
    }
    // Success is reported only here, after the commit; inside the transaction a later error could
    // still undo the unit.
    if (settled_)
        for (qsizetype i = 0; i < written; ++i)
            for (const SentRecord& r : batch[i])
                settled_(r, QString());
    if (failure.isEmpty())
        return;
    QList<SentRecord> lost;
    for (qsizetype i = written; i < batch.size(); ++i)
        lost += batch[i];
    {
        // Marks queued while this batch was being written are lost with it. Emptying the queue is
        // also what lets finish() return after a failure.
        std::lock_guard<std::mutex> g(lock_);
        for (const QList<SentRecord>& unit : queue_)
            lost += unit;
        queue_.clear();
        queued_ = 0;
    }
    fail(failure, lost);
}

} // namespace tulvex
