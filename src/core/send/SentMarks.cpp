#include "send/SentMarks.h"

#include "common/Error.h"
#include "compose/Recipients.h"
#include "store/Database.h"
#include "store/Sql.h"

namespace tulvex {

namespace {
QString textOf(const std::exception& e)
{
    const auto* err = dynamic_cast<const Error*>(&e);
    return err ? err->text() : QString::fromUtf8(e.what());
}
} // namespace

SentMarks::SentMarks(std::shared_ptr<SentRecorder> recorder, int maxQueued, int windowMs)
    : recorder_(std::move(recorder)), maxQueued_(qMax(1, maxQueued)), windowMs_(qMax(0, windowMs))
{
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
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SentMarks::add(SentRecord record)
{
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [this] { return !error_.isEmpty() || queue_.size() < maxQueued_; });
    if (!error_.isEmpty()) {
        ++unwritten_;
        return;
    }
    queue_.append(std::move(record));
    // the writer waits for the first mark, then for a batch
    if (queue_.size() == 1 || queue_.size() == qMax(1, maxQueued_ / 2))
        changed_.notify_all();
}

void SentMarks::finish()
{
    std::unique_lock<std::mutex> g(lock_);
    ++flushing_;
    changed_.notify_all();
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
        changed_.wait(g, [this] { return closing_ || !queue_.isEmpty(); });
        if (queue_.isEmpty())
            return;   // closing with nothing left
        changed_.wait_for(g, std::chrono::milliseconds(windowMs_), [this] {
            return closing_ || flushing_ > 0 || queue_.size() >= qMax(1, maxQueued_ / 2);
        });
        QList<SentRecord> batch;
        batch.swap(queue_);
        writing_ = int(batch.size());
        changed_.notify_all();   // room in the queue again
        g.unlock();
        writeBatch(batch);
        g.lock();
        writing_ = 0;
        changed_.notify_all();
    }
}

void SentMarks::writeBatch(const QList<SentRecord>& batch)
{
    int written = 0;
    QString failure;
    try {
        const QSqlDatabase db = LocalDb();
        InTransaction(db, [&] {
            for (const SentRecord& r : batch) {
                ExecSQL(db, QStringLiteral("SAVEPOINT sent_mark"));
                try {
                    recorder_->recordSent(db, r);
                    SetStatus(db, {r.recipientId}, StatusSent);
                } catch (const std::exception& e) {
                    ExecSQL(db, QStringLiteral("ROLLBACK TO sent_mark"));
                    ExecSQL(db, QStringLiteral("RELEASE sent_mark"));
                    failure = textOf(e);
                    return;   // the marks before this one are committed
                }
                ExecSQL(db, QStringLiteral("RELEASE sent_mark"));
                ++written;
            }
        });
    } catch (const std::exception& e) {
        written = 0;   // the transaction did not commit
        failure = textOf(e);
    }
    if (failure.isEmpty())
        return;
    std::lock_guard<std::mutex> g(lock_);
    error_ = failure;
    unwritten_ += int(batch.size()) - written;
    unwritten_ += int(queue_.size());
    queue_.clear();
}

} // namespace tulvex
