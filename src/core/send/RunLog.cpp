/*
 * Turns the signals of a send run into lines of the daily log. LogSendRun writes the start line at
 * once and leaves the rest to connections on the engine, which end when the engine is destroyed.
 * The engine is also their context object, so the handlers run in the thread it lives in, even
 * when a worker thread emits the signals.
 */
#include "send/RunLog.h"

#include "common/DailyLog.h"
#include "send/SendEngine.h"

namespace tulvex {

namespace {

QString endText(SendOutcome::End end)
{
    // There is no default case, so a compiler can warn when an enumerator is added; the empty
    // return covers values outside the list.
    switch (end) {
    case SendOutcome::End::Completed: return QStringLiteral("completed");
    case SendOutcome::End::Failed: return QStringLiteral("ended after a failure");
    case SendOutcome::End::Stopped: return QStringLiteral("stopped");
    case SendOutcome::End::Error: return QStringLiteral("ended with an error");
    case SendOutcome::End::Refused: return QStringLiteral("refused");
    }
    return {};
}

QString channelText(SendChannel channel)
{
    switch (channel) {
    case SendChannel::Personal: return QStringLiteral("personal WeChat");
    case SendChannel::WeCom: return QStringLiteral("WeCom");
    case SendChannel::Server: return QStringLiteral("WeCom through the company server");
    }
    return {};
}

} // namespace

void LogSendRun(SendEngine& engine, const QString& origin, qint64 scheme, SendChannel channel)
{
    // Counted before the run, because the run removes and unticks rows of this list.
    int ticked = 0;
    for (const Recipient& r : engine.pending())
        if (r.ticked)
            ++ticked;
    log::Info(QStringLiteral("send run started (%1): scheme %2, %3 recipients ticked, channel %4")
                  .arg(origin)
                  .arg(scheme)
                  .arg(ticked)
                  .arg(channelText(channel)));
    QObject::connect(&engine, &SendEngine::recipientFailed, &engine,
                     [](qint64, const QString& name, const QString& result) {
                         // Both texts go in with one arg call, so a "%2" inside a name is not
                         // taken for a place.
                         log::Warning(QStringLiteral("send: %1: %2").arg(name, result));
                     });
    // A skipped recipient was refused at the claim and is counted apart from the failed ones.
    QObject::connect(&engine, &SendEngine::recipientSkipped, &engine,
                     [](qint64, const QString& name, const QString& reason, int) {
                         log::Warning(QStringLiteral("send: %1: %2").arg(name, reason));
                     });
    QObject::connect(&engine, &SendEngine::recipientRecorded, &engine,
                     [](qint64, const QString& name, const QString& failure) {
                         // The signal also reports successful records, with an empty failure;
                         // those need no line.
                         if (!failure.isEmpty())
                             log::Error(QStringLiteral("send: %1: sent, not recorded: %2").arg(name, failure));
                     });
    QObject::connect(&engine, &SendEngine::finished, &engine, [](const SendOutcome& o) {
        // A run that was stopped or refused is logged as information, like a completed one.
        const bool bad = o.end == SendOutcome::End::Error || o.end == SendOutcome::End::Failed;
        // The message is filled in last, so percent signs in it cannot swallow another value. Two
        // skipped recipients add ", 2 skipped"; none adds nothing.
        log::Write(bad ? log::Level::Error : log::Level::Info,
                   QStringLiteral("send run %1: %2 sent, %3 failed, %4 unsent%5%6")
                       .arg(endText(o.end))
                       .arg(o.sent)
                       .arg(o.failed)
                       .arg(o.unsent)
                       .arg(o.skipped ? QStringLiteral(", %1 skipped").arg(o.skipped) : QString())
                       .arg(o.message.isEmpty() ? QString() : QStringLiteral("; ") + o.message));
    });
}

} // namespace tulvex
