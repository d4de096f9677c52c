/*
 * Appends timestamped lines to a file named after the current day and deletes old day files. A
 * folder, a retention period and the last pruning date are shared under one mutex; Open sets them,
 * and Write does nothing while the folder is empty. Each write opens the day's file anew, so the
 * change at midnight needs no extra step.
 */
#include "common/DailyLog.h"

#include "common/Settings.h"
#include "net/HttpTransport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>

namespace tulvex::log {

namespace {

constexpr int kDefaultKeepDays = 30;

struct State {
    QMutex mutex;
    QString dir;             // empty: closed
    int keepDays = kDefaultKeepDays;
    QDate prunedOn;          // the day the folder was last pruned
};

State& state()
{
    static State s;
    return s;
}

const char* levelName(Level level)
{
    switch (level) {
    case Level::Info: return "INFO ";
    case Level::Warning: return "WARN ";
    case Level::Error: return "ERROR";
    }
    return "INFO ";
}

// One line of text: line breaks become " | ", secrets in URLs are masked.
QString oneLine(const QString& text)
{
    QString t = RedactUrl(text);
    // The pair is replaced first; otherwise a Windows line break would produce two separators.
    t.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
    t.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    t.replace(QLatin1Char('\r'), QStringLiteral(" | "));
    return t;
}

} // namespace

void Open(const QString& dataDir)
{
    const int keep = Settings::load(dataDir).integer(QStringLiteral("log/keep_days"), kDefaultKeepDays);
    QMutexLocker lock(&state().mutex);
    state().dir = QDir(dataDir).filePath(QStringLiteral("Log"));
    state().keepDays = keep;
    // Forgets the last pruning, so that the first write after opening cleans the new folder even
    // on the same day.
    state().prunedOn = QDate();
}

void Close()
{
    QMutexLocker lock(&state().mutex);
    state().dir.clear();
}

QString FileOf(const QString& logDir, const QDate& day)
{
    return QDir(logDir).filePath(QStringLiteral("tulvex-%1.log").arg(day.toString(QStringLiteral("yyyy-MM-dd"))));
}

int Prune(const QString& logDir, const QDate& today, int keepDays)
{
    if (keepDays <= 0)
        return 0;
    static const QRegularExpression dayFile(QStringLiteral("^tulvex-(\\d{4}-\\d{2}-\\d{2})\\.log$"));
    // Today counts as one of the days: with 3 days kept on the 14th, the 12th is the oldest that
    // stays.
    const QDate oldestKept = today.addDays(-(keepDays - 1));
    int deleted = 0;
    const QStringList names = QDir(logDir).entryList({QStringLiteral("tulvex-*.log")}, QDir::Files);
    for (const QString& name : names) {
        const auto m = dayFile.match(name);
        if (!m.hasMatch())
            continue;
        const QDate day = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
        // The pattern also accepts impossible dates such as 2026-02-31; these are invalid and
        // their files stay. A file that cannot be removed is not counted.
        if (day.isValid() && day < oldestKept && QFile::remove(QDir(logDir).filePath(name)))
            ++deleted;
    }
    return deleted;
}

void Write(Level level, const QString& text)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString line = QStringLiteral("%1 [%2] %3 %4\n")
                             .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                             .arg(QCoreApplication::applicationPid())
                             .arg(QLatin1String(levelName(level)), oneLine(text));
    // Held until the line is written, so threads of this process take turns at pruning, creating
    // and appending.
    QMutexLocker lock(&state().mutex);
    State& s = state();
    if (s.dir.isEmpty())
        return;
    // The log never creates the data folder itself (a wrong command line must
    // leave nothing behind); in an existing one it makes Log/ when missing.
    if (!QDir(s.dir).exists() && !QDir().mkdir(s.dir))
        return;
    if (s.prunedOn != now.date()) {
        // Noted before pruning, so a file that resists deletion is tried again the next day and
        // not on every line.
        s.prunedOn = now.date();
        Prune(s.dir, now.date(), s.keepDays);
    }
    QFile file(FileOf(s.dir, now.date()));
    // Must be asked before opening, since opening creates the file.
    const bool isNew = !file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    if (isNew)   // names of people and what went wrong: for the owner only, like the database
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(line.toUtf8());
}

} // namespace tulvex::log
