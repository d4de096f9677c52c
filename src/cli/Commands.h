#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace tulvex::cli {

// Exit codes of every command. A wrong command line (unknown command or
// option, a missing or malformed value, an extra argument) is always
// ExitUsage and is reported with UsageError, before anything is touched.
enum ExitCode : int {
    ExitOk = 0,
    ExitFailed = 1,          // the command ran and failed; the reason is on standard error
    ExitUsage = 2,           // the command line is wrong
    ExitIncomplete = 3,      // a send run ended with recipients failed or unsent
};

struct Invocation {
    QString dataDir;        // resolved data folder, trailing '/'
    QStringList words;      // command words and their own arguments
};

// Usage text for --help.
QString UsageText();

// True when the words name a headless command (they need no display).
bool IsHeadless(const QStringList& words);

// True when a headless command needs a GUI-capable application (painting,
// fonts); it runs on the offscreen platform.
bool NeedsGui(const QStringList& words);

// The command's own words ("send", "remote probe") without its arguments,
// for the log; "unknown command" when the words name none.
QString CommandName(const QStringList& words);

// Writes "tulvex COMMAND: why" and the command's usage line to err and
// returns ExitUsage. `command` is the command's words ("remote probe").
int UsageError(QTextStream& err, const QString& command, const QString& why);

// Runs a headless command; returns the process exit code. Output goes to out,
// errors to err.
int RunCommand(const Invocation& inv, QTextStream& out, QTextStream& err);

} // namespace tulvex::cli
