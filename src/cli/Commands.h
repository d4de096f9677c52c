#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace tulvex::cli {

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

// Runs a headless command; returns the process exit code. Output goes to out,
// errors to err.
int RunCommand(const Invocation& inv, QTextStream& out, QTextStream& err);

} // namespace tulvex::cli
