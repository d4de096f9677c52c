#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

namespace tulvex::test {

// The first column of the first row of a query, or an invalid QVariant.
QVariant Scalar(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {});

// A throw-away data folder. openDatabase() opens the program's local database
// in it (creating and upgrading it); the destructor closes it again.
class TempDataDir {
public:
    TempDataDir();
    ~TempDataDir();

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

private:
    QTemporaryDir dir_;
    QStringList rawNames_;
};

} // namespace tulvex::test
