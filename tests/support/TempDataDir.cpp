/*
 * Gives a test its own data folder, seen from both sides: in process through LocalDatabase and raw
 * SQLite connections, and from outside by running the program with `--data-dir` on the same path.
 * Helper functions read single values and seed the parameter table. The connection names handed
 * out are remembered, so that the destructor can close them before the folder itself is removed.
 * Failures of a child program come back as text or as a ProgramRun, while a file that cannot be
 * written ends the test process.
 */
#include "TempDataDir.h"

#include "common/AppContext.h"
#include "common/Settings.h"
#include "store/Database.h"
#include "store/Sql.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>

namespace tulvex::test {

QVariant Scalar(const QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    QSqlQuery q = RunQuery(db, sql, values);
    return q.next() ? q.value(0) : QVariant();
}

void InsertParameters(const QSqlDatabase& db, const QList<QPair<int, QString>>& values)
{
    for (const auto& [nm, value] : values)
        ExecSQL(db, QStringLiteral("insert into _parameter(NM,ParaValue) values (?,?)"), {nm, value});
}

QVariant LocalScalar(const QString& sql, const QVariantList& values)
{
    return Scalar(LocalDb(), sql, values);
}

std::unique_ptr<TempDataDir> TempDataDir::withDatabase()
{
    auto dir = std::make_unique<TempDataDir>();
    dir->openDatabase();
    return dir;
}

std::unique_ptr<TempDataDir> OpenProgramFolder()
{
    auto dir = TempDataDir::withDatabase();
    App().ProgramFolder = dir->path();
    return dir;
}

TempDataDir::TempDataDir() : dir_(QDir::tempPath() + QStringLiteral("/tulvex-test-XXXXXX")) {}

TempDataDir::~TempDataDir()
{
    // Databases close in the destructor's body because dir_ is destroyed, and the folder removed,
    // after the body has run.
    LocalDatabase::close();
    for (const QString& n : rawNames_) {
        ForgetStatements(n);
        // `false` keeps Qt from opening a closed connection just to close it. The temporary handle
        // is gone at the end of the statement, so it does not count as a user when
        // removeDatabase() runs.
        QSqlDatabase::database(n, false).close();
        QSqlDatabase::removeDatabase(n);
    }
}

QString TempDataDir::path() const
{
    return dir_.path() + QLatin1Char('/');
}

QString TempDataDir::filePath(const QString& name) const
{
    return dir_.filePath(name);
}

QSqlDatabase TempDataDir::openDatabase()
{
    // Opened with default-constructed Settings, so values set in App().settings are not passed on
    // here.
    LocalDatabase::open(path(), Settings());
    return LocalDatabase::connection();
}

QSqlDatabase TempDataDir::rawConnection(const QString& relativeFile, const QString& name)
{
    const QString file = filePath(relativeFile);
    // SQLite creates a missing file but not a missing folder.
    QDir().mkpath(QFileInfo(file).absolutePath());
    rawNames_ << name;
    return OpenSqliteFile(file, name, 2000);
}

void TempDataDir::writeFile(const QString& relative, const QByteArray& content) const
{
    const QString file = filePath(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file));
    f.write(content);
}

QString TempDataDir::upgradeWithProgram(const QString& exe) const
{
    QDir().mkpath(path());
    QProcess up;
    up.start(exe, {QStringLiteral("--data-dir"), path(), QStringLiteral("db"), QStringLiteral("upgrade")});
    if (!up.waitForFinished(30000))
        return QStringLiteral("db upgrade did not finish: ") + up.errorString();
    // A crash is a failure whatever the exit code says, hence both conditions.
    if (up.exitStatus() != QProcess::NormalExit || up.exitCode() != 0)
        return QStringLiteral("db upgrade failed (%1): %2")
            .arg(up.exitCode())
            .arg(QString::fromUtf8(up.readAllStandardError()));
    return {};
}

QString TempDataDir::prepareWithProgram(const QString& exe, const QByteArray& settingsIni) const
{
    writeFile(QStringLiteral("settings.ini"), settingsIni);
    return upgradeWithProgram(exe);
}

ProgramRun TempDataDir::runProgram(const QString& exe, const QStringList& args, int timeoutMs) const
{
    QProcess p;
    p.start(exe, QStringList{QStringLiteral("--data-dir"), path()} + args);
    ProgramRun run;
    // waitForFinished() is false on a timeout and also when the program could not start; `ended`
    // is false in both cases.
    run.ended = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit;
    run.exitCode = p.exitCode();
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

} // namespace tulvex::test
