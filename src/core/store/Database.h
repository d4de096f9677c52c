#pragma once

#include "common/Settings.h"

#include <QList>
#include <functional>
#include <QSqlDatabase>
#include <QString>

namespace tulvex {

struct AppliedStep {
    int number;   // 0 for the base tables of a new file, 1..15 for the upgrade steps
    QString what;
};

// Told of each upgrade step right after it has been committed.
using StepListener = std::function<void(const AppliedStep&)>;

struct DatabaseLocation {
    QString filePath;
    bool keepDesignTexts = false;   // the edition marker file was found
};

// Creates the data folder with StoreData/, Log/, TMP/ and db/; throws Error.
void PrepareDataFolder(const QString& dataDir);

// db/ZIZevi.db, or the edition's file name when the edition marker exists.
DatabaseLocation LocateDatabase(const QString& dataDir, const Settings& settings);

// Opens (creating when missing: owner-only, WAL, busy timeout) a SQLite file
// under the given connection name on the calling thread; throws Error.
QSqlDatabase OpenSqliteFile(const QString& path, const QString& connectionName, int busyTimeoutMs);

// The local database of the program. Each thread gets its own connection,
// opened on first use and closed when the thread ends.
class LocalDatabase {
public:
    // Prepares the folder, opens the file and brings its schema up to date.
    // Returns the steps applied (none on an up-to-date file); throws Error.
    // `committed` hears of each step as it commits, before a later one fails.
    static QList<AppliedStep> open(const QString& dataDir, const Settings& settings,
                                   const StepListener& committed = {});
    // This thread's connection; throws Error when open() has not run.
    static QSqlDatabase connection();
    static QString path();
    // Closes this thread's connection now (also done at thread exit).
    static void closeThisThread();
    // Forgets the file; connections of other threads must be closed already.
    static void close();
};

// Shorthand for LocalDatabase::connection().
inline QSqlDatabase LocalDb() { return LocalDatabase::connection(); }

} // namespace tulvex
