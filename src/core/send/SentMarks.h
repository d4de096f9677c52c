#pragma once

#include "send/SendEngine.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tulvex {

// Writes what a run has sent — the recipient's status and the sent record —
// on a thread of its own, so the next recipient's request does not wait for
// the disk. A mark is written at the latest `windowMs` after it was added;
// marks added within that window (or until half of `maxQueued` wait) go into
// one transaction. At most `maxQueued` marks wait; add() blocks beyond that,
// so a run that dies leaves at most that many sent recipients unmarked (a
// run with the usual waits between recipients leaves none or one).
//
// Each mark is written whole or not at all (a savepoint per mark): when the
// recorder or the database fails, the marks before it stay written, the
// failed one and everything after it are not, and error() tells why.
class SentMarks {
public:
    explicit SentMarks(std::shared_ptr<SentRecorder> recorder, int maxQueued = 64, int windowMs = 50);
    ~SentMarks();   // finish()

    SentMarks(const SentMarks&) = delete;
    SentMarks& operator=(const SentMarks&) = delete;

    void add(SentRecord record);
    // Waits until every added mark is written (or the writing failed).
    void finish();
    // The first failure's text; empty while all went well.
    QString error() const;
    // Marks added but not written because of the failure.
    int unwritten() const;

private:
    void writeLoop();
    void writeBatch(const QList<SentRecord>& batch);

    std::shared_ptr<SentRecorder> recorder_;
    const int maxQueued_;
    const int windowMs_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    QList<SentRecord> queue_;
    int writing_ = 0;
    int unwritten_ = 0;
    bool closing_ = false;
    int flushing_ = 0;   // finish() calls waiting
    QString error_;
    std::thread thread_;
};

} // namespace tulvex
