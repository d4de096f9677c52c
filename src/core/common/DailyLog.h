#pragma once

#include <QDate>
#include <QString>

namespace tulvex::log {

// The program's daily log: one file per day, Log/tulvex-YYYY-MM-DD.log in the
// data folder, one line per event:
//   2026-12-14 18:50:01 [4711] INFO  text
// Several processes and threads may write at once; each line is appended
// whole. Every line passes the URL redaction of secrets, and callers never
// hand it secrets: the log holds what happened, not the data sent.

enum class Level { Info, Warning, Error };

// Directs the log to <dataDir>/Log/ and reads [log] keep_days from the data
// folder's settings. Until it is called nothing is written.
void Open(const QString& dataDir);
// Stops writing (tests, the end of the program).
void Close();

void Write(Level level, const QString& text);
inline void Info(const QString& text) { Write(Level::Info, text); }
inline void Warning(const QString& text) { Write(Level::Warning, text); }
inline void Error(const QString& text) { Write(Level::Error, text); }

// The file of one day in a log folder.
QString FileOf(const QString& logDir, const QDate& day);

// Deletes the day files of a log folder older than `keepDays` days before
// `today` (today's file counts as one of them); 0 or less keeps everything.
// Files not named like a day file are left alone. Returns how many were deleted.
int Prune(const QString& logDir, const QDate& today, int keepDays);

} // namespace tulvex::log
