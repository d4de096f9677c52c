#pragma once

#include "common/Prompter.h"
#include "send/SendSetup.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <atomic>

class QThread;

namespace tulvex {

class SentMarks;
class WxMessageSender;

// A send run: walks the ticked pending recipients one by one, claims each in
// the database (a recipient sent or claimed by another run is skipped),
// personalises, splits, renders and uploads, sends through the channel, marks
// each success (status 1 and a record of the sent message) and, on failure,
// releases the claim and stops or (with automatic resend) unticks the
// recipient, moves it to the end and resumes after a countdown. A mark that
// cannot be written ends the run before the next request.
//
// Use: prepare() on the calling thread (checks and the start question), then
// start() to run on a worker thread; progress comes back through the signals,
// queued to receivers on other threads. stop() may be called from any thread;
// it acts before the next recipient, after a success and during a countdown
// (a wait that has begun runs to its end).
class SendEngine : public QObject {
    Q_OBJECT
public:
    explicit SendEngine(SendSetup setup, QObject* parent = nullptr);
    ~SendEngine() override;

    // Validation, channel and list checks, then "是否开始发送消息?" unless
    // `automatic`. Shows the reason through the prompter and returns false when
    // the run must not start.
    bool prepare(Prompter& prompter, bool automatic = false);

    void start();          // runs on a worker thread
    void runHere();        // runs on the calling thread (commands and tests)
    void stop();
    bool isRunning() const { return running_; }
    bool wait(unsigned long ms = ULONG_MAX);

    // The pending list as the run has left it (valid after finished()).
    QList<Recipient> pending() const;
    const SendOutcome& outcome() const { return outcome_; }

    // "收信人:" + name and other texts of the run.
    static QString NoTickedText();
    static QString FinalText();    // "完成消息发送，请确认."
    // The end of a run whose sent recipient could not be marked or recorded.
    static QString MarkFailedText(const QString& reason);

signals:
    void progressVisible(bool visible);
    void busyText(const QString& text);                  // empty: the busy panel is hidden
    void recipientStarted(qint64 id, const QString& caption);
    void rowMovedToEnd(qint64 id);
    void recipientSent(qint64 id, const QString& name, const QString& logText);
    // A sent recipient's mark is settled: written for good (failure empty), or
    // not (the recipient stays claimed, or in server mode stays unarchived).
    // Emitted from the thread that wrote it.
    void recipientRecorded(qint64 id, const QString& name, const QString& failure);
    // Not sent by this run: `claim` (a Claim) says why; the reason is its text.
    void recipientSkipped(qint64 id, const QString& name, const QString& reason, int claim);
    void recipientFailed(qint64 id, const QString& name, const QString& result);
    void recipientUnticked(qint64 id);
    void countdownStarted(int seconds, const QString& errMessage);
    void countdownTick(int remaining);
    void countdownEnded(bool resumed);
    void debug(const QString& text);
    void finished(const tulvex::SendOutcome& outcome);

private:
    void run();
    // The ticked recipients in calls of up to kBatchUsers members; false when
    // a call failed (the run then ends). `inFlight` holds the claimed
    // recipients of the call under way.
    bool runBatches(SentMarks& marks, const QSqlDatabase& db, QList<qint64>* inFlight);
    bool anyTicked() const;
    // The result text of one recipient; `mayHaveArrived` tells whether a failed
    // message post may still have reached WeCom.
    QString sendOne(const Recipient& r, SentRecord& rec, bool* mayHaveArrived);
    QString sendKind(WxMessageSender& s, const QString& name, const HeldTexts& f, const QString& extra,
                     SentRecord& rec);
    QString sendTextParts(WxMessageSender& s, const QString& name, const QString& content, SentRecord& rec);
    QString sendNews(WxMessageSender& s, const QString& name, const HeldTexts& f, SentRecord& rec);
    QString sendHtmlNews(WxMessageSender& s, const QString& name, const HeldTexts& f, SentRecord& rec);
    QString sendPicture(WxMessageSender& s, const QString& name, const HeldTexts& f, const QString& extra,
                        SentRecord& rec);
    QString sendFiles(WxMessageSender& s, const QString& name, const QString& content, const QString& extra,
                      SentRecord& rec);
    void fixedWait(int ms);
    void log(const QString& text);

    SendSetup setup_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    bool automatic_ = false;
    bool debugWanted_ = false;   // someone listens to debug()
    SendOutcome outcome_;
    QThread* thread_ = nullptr;
};

} // namespace tulvex
