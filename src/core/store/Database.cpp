/*
 * Picks the SQLite file inside a data folder and gives each thread its own connection to it.
 * open() stores path and timeout in one mutex-guarded record, then connection() copies that record
 * and opens lazily under a fresh name kept in thread-local storage. close() clears the path and
 * raises a generation number, which tells connections of other threads that they are out of date.
 * open() has to come first, since connection() throws while the path is empty.
 */
#include "store/Database.h"

#include "common/Error.h"
#include "store/Schema.h"
#include "store/Sql.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tulvex {

namespace {

// "db" has to stay in this list: LocateDatabase puts the file there and OpenSqliteFile does not
// create folders.
const char* const SubFolders[] = {"StoreData", "Log", "TMP", "db"};

// An empty path means no database is open. The fields are read and written under the mutex.
struct Shared {
    QMutex mutex;
    QString path;
    int busyTimeoutMs = 5000;
    quint64 generation = 0;   // bumped by close(), so stale thread connections reopen
};

Shared& shared()
{
    static Shared s;
    return s;
}

// Numbers are not reused, so a reopened connection cannot collide with a name still registered by
// another thread.
QAtomicInteger<quint64> connectionCounter;

// Closes the thread's connection when the thread ends.
struct ThreadConnection {
    QString name;
    quint64 generation = 0;
    ~ThreadConnection() { release(); }
    // Does nothing when the thread holds no connection, so it can be called repeatedly.
    void release()
    {
        if (name.isEmpty())
            return;
        ForgetStatements(name);
        {
            // The inner block destroys this handle before removeDatabase, which expects no live
            // copies; false fetches the connection without opening it.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        name.clear();
    }
};

thread_local ThreadConnection threadConnection;

void ensureFolder(const QString& path)
{
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        throw Error(QStringLiteral("无法创建文件夹 \"%1\".").arg(QDir::toNativeSeparators(path)));
}

} // namespace

void PrepareDataFolder(const QString& dataDir)
{
    ensureFolder(dataDir);
    for (const char* sub : SubFolders)
        ensureFolder(QDir(dataDir).filePath(QLatin1String(sub)));
    ::chmod(QFile::encodeName(QDir(dataDir).filePath(QStringLiteral("db"))).constData(), 0700);
}

DatabaseLocation LocateDatabase(const QString& dataDir, const Settings& settings)
{
    DatabaseLocation loc;
    const QString marker = settings.textEmptyAllowed(QStringLiteral("database/edition_marker"), QStringLiteral("Edition.key"));
    QString name = QStringLiteral("ZIZevi.db");
    // An empty marker name must be caught first: joined to the folder it would name the folder
    // itself, which exists, and select the edition.
    if (!marker.isEmpty() && QFileInfo::exists(QDir(dataDir).filePath(marker))) {
        name = settings.text(QStringLiteral("database/edition_file"), QStringLiteral("ZIZeviEd.db"));
        loc.keepDesignTexts = true;
    }
    loc.filePath = QDir(dataDir).filePath(QStringLiteral("db/") + name);
    return loc;
}

QSqlDatabase OpenSqliteFile(const QString& path, const QString& connectionName, int busyTimeoutMs)
{
    if (!QFileInfo::exists(path)) {
        // Created here so that it is owner-only from the first byte on; SQLite
        // gives its -wal and -shm files the same mode.
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        // EEXIST means the file appeared after the check above, which is fine: it is opened like
        // any existing file.
        if (fd < 0 && errno != EEXIST)
            throw Error(QStringLiteral("无法创建数据库文件 \"%1\": %2")
                            .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(strerror(errno))));
        if (fd >= 0)
            ::close(fd);
    }
    ForgetStatements(connectionName);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    if (!db.open()) {
        // The text is copied first because the handle is dropped before the connection can be
        // removed.
        const QString text = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        throw Error(QStringLiteral("无法打开数据库 \"%1\": %2").arg(QDir::toNativeSeparators(path), text));
    }
    QSqlQuery q(db);
    // SQLite answers with the mode now in force and need not report an error when WAL is refused,
    // so a reply such as "delete" must be compared and rejected.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()
        || q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        const QString text = q.lastError().text();
        q = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        throw Error(QStringLiteral("无法以 WAL 模式打开数据库 \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), text.isEmpty() ? QStringLiteral("不是数据库文件") : text));
    }
    // This setting belongs to the connection, not the file, so it is repeated on each open.
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    return db;
}

QList<AppliedStep> LocalDatabase::open(const QString& dataDir, const Settings& settings,
                                       const StepListener& committed)
{
    close();
    PrepareDataFolder(dataDir);
    const DatabaseLocation loc = LocateDatabase(dataDir, settings);
    const int busy = settings.integer(QStringLiteral("database/busy_timeout_ms"), 5000);
    {
        // The lock ends with this block because connection() takes the same non-recursive mutex.
        QMutexLocker lock(&shared().mutex);
        shared().path = loc.filePath;
        shared().busyTimeoutMs = busy;
    }
    try {
        return UpgradeSchema(connection(), committed);
    } catch (...) {
        close();
        throw;
    }
}

QSqlDatabase LocalDatabase::connection()
{
    QString path;
    int busy;
    quint64 generation;
    {
        QMutexLocker lock(&shared().mutex);
        path = shared().path;
        busy = shared().busyTimeoutMs;
        generation = shared().generation;
    }
    if (path.isEmpty())
        throw Error(QStringLiteral("本地数据库未打开."));
    ThreadConnection& tc = threadConnection;
    // A connection opened at generation 1 is dropped here once close() has made it 2, even if the
    // path is the same again.
    if (!tc.name.isEmpty() && tc.generation != generation)
        tc.release();
    if (tc.name.isEmpty()) {
        const QString name = QStringLiteral("tulvex-local-%1").arg(++connectionCounter);
        // The name is recorded only after a successful open, so after a throw the next call starts
        // afresh.
        OpenSqliteFile(path, name, busy);
        tc.name = name;
        tc.generation = generation;
    }
    return QSqlDatabase::database(tc.name, false);
}

QString LocalDatabase::path()
{
    QMutexLocker lock(&shared().mutex);
    return shared().path;
}

void LocalDatabase::closeThisThread()
{
    threadConnection.release();
}

// Closes only the calling thread's connection; others notice the new generation at their next
// connection() after a reopen.
void LocalDatabase::close()
{
    threadConnection.release();
    QMutexLocker lock(&shared().mutex);
    shared().path.clear();
    ++shared().generation;
}

} // namespace tulvex
