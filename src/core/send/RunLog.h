#pragma once

#include <QString>

namespace tulvex {

class SendEngine;
enum class SendChannel;

// Writes a send run to the daily log: its start (where it was started, the
// scheme, the ticked recipients and the channel), each recipient that failed
// with its result, and its end with the counts. Call once, after prepare()
// and before start(), and before connecting a receiver of finished() that
// deletes the engine (queued slots run in the order they were connected). Names and results are logged, never message texts,
// tokens or secrets.
void LogSendRun(SendEngine& engine, const QString& origin, qint64 scheme, SendChannel channel);

} // namespace tulvex
