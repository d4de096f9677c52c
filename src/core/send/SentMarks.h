#pragma once

#include "send/SentRecords.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tulvex {

// Writes what a run has sent: the recipient's status 1 and the record of the
// sent message. Before its request every recipient is claimed (status 3,
// Recipients.h), so a sent recipient whose mark is not written yet — or never
// will be — stays claimed and no run sends it again.
//
// A recorder that writes locally (the send history) is written behind the run
// on a thread of its own, so the next request does not wait for the disk:
// marks added within `windowMs` (or until half of `maxQueued` wait) go into one
// transaction, each whole or not at all (a savepoint per mark, or per batched
// call for the marks of one call). add() blocks
// while `maxQueued` marks are queued or being written, so a run that dies
// leaves at most `maxQueued` sent recipients unmarked (still claimed), plus the
// one whose request was under way. Measured with kill -9 during runs of 1,600
// recipients against the simulator with the fixed waits skipped: 2 to 17 sent
// recipients were left claimed (the claims slow the run enough for the writer
// to keep up), none pending; 32 + 1 is the bound when the disk stalls.
//
// A recorder that writes elsewhere (the server's archive) is written at once,
// on the caller's thread, in the order of its own: status 1 locally first, then
// the record. A failure of either is the mark's failure.
//
// After the first failure nothing more is written; error() tells why. Every
// added mark is settled exactly once, written or not, through `settled`
// (called on the writing thread; failure empty when the mark was written).
class SentMarks {
public:
    using Settled = std::function<void(const SentRecord& record, const QString& failure)>;

    explicit SentMarks(std::shared_ptr<SentRecorder> recorder, Settled settled = {}, int maxQueued = 32,
                       int windowMs = 50);
    ~SentMarks();   // finish()

    SentMarks(const SentMarks&) = delete;
    SentMarks& operator=(const SentMarks&) = delete;

    void add(SentRecord record);
    // The marks of one accepted batched call, queued together once there is
    // room (while they wait, the bound above grows by their number) and
    // written together: their statuses in one statement, their records in one
    // recordSentMany, all or none.
    void addMany(QList<SentRecord> records);
    // Waits until every added mark is written (or the writing failed).
    void finish();
    // The first failure's text; empty while all went well.
    QString error() const;
    // Marks added but not written because of the failure.
    int unwritten() const;

private:
    void writeNow(const SentRecord& record);
    void writeLoop();
    // Units: one mark, or the marks of one batched call.
    using Units = QList<QList<SentRecord>>;
    void writeBatch(const Units& batch);
    void writeUnit(const QSqlDatabase& db, const QList<SentRecord>& unit);
    void fail(const QString& text, const QList<SentRecord>& lost);

    std::shared_ptr<SentRecorder> recorder_;
    Settled settled_;
    const bool behind_;   // written on the writer thread
    const int maxQueued_;
    const int windowMs_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    Units queue_;
    int queued_ = 0;    // marks in queue_
    int writing_ = 0;   // marks being written
    int unwritten_ = 0;
    bool closing_ = false;
    int flushing_ = 0;   // finish() calls waiting
    QString error_;
    std::thread thread_;
};

} // namespace tulvex
