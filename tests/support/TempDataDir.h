#pragma once

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace tulvex::test {

// The first column of the first row of a query, or an invalid QVariant.
QVariant Scalar(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});
// The same in the program's local database (LocalDb()).
QVariant LocalScalar(const QString& sql, const QVariantList& values = {});

// Rows of the parameter table (NM, ParaValue), written straight into a database
// being prepared for a test.
void InsertParameters(const QSqlDatabase& db, const QList<QPair<int, QString>>& values);

// What a run of the headless program left behind.
struct ProgramRun {
    bool ended = false;   // ended by itself (no crash) within the time allowed
    int exitCode = -1;
    QString out;          // standard output
    QString err;          // standard error
};

// A throw-away data folder. openDatabase() opens the program's local database
// in it (creating and upgrading it); the destructor closes it again.
class TempDataDir {
public:
    TempDataDir();
    ~TempDataDir();
    // A new folder with the program's local database open in it.
    static std::unique_ptr<TempDataDir> withDatabase();

    QString path() const;                 // with a trailing '/'
    QString filePath(const QString& name) const;
    QSqlDatabase openDatabase();          // LocalDatabase::open + connection
    // A plain SQLite connection to a file in the folder, for preparing fixtures.
    QSqlDatabase rawConnection(const QString& relativeFile, const QString& name);
    void writeFile(const QString& relative, const QByteArray& content) const;
    // Creates and upgrades the folder's database by running `exe --data-dir
    // <folder> db upgrade`, as a headless command would meet it. Returns what
    // went wrong, empty on success.
    QString upgradeWithProgram(const QString& exe) const;
    // Writes settings.ini, then upgradeWithProgram(): a folder as the headless
    // commands meet it.
    QString prepareWithProgram(const QString& exe, const QByteArray& settingsIni) const;
    // Runs `exe --data-dir <folder> args...` to its end.
    ProgramRun runProgram(const QString& exe, const QStringList& args, int timeoutMs = 60000) const;

private:
    QTemporaryDir dir_;
    QStringList rawNames_;
};

// A throw-away data folder with the program's local database open in it, made
// the program's folder (App().ProgramFolder) for the rest of the test.
std::unique_ptr<TempDataDir> OpenProgramFolder();

} // namespace tulvex::test
