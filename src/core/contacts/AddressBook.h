// The local address book (table AddressBook): searching, paging, editing,
// merging duplicates, random passwords, and moving entries to and from CSV files.
#pragma once

#include "contacts/Csv.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace tulvex {

// One entry; values in the order of AddressBookColumns().
struct AddressEntry {
    qint64 uniqid = 0;
    QStringList values;   // 13 texts: Name .. Tel, Password

    QString value(const QString& column) const;
    void setValue(const QString& column, const QString& text);
    QString name() const { return values.value(0); }
    QString mobile() const { return values.value(3); }
    QString password() const { return values.value(12); }
};

// Name, Aliasname, Gender, EmailAddress, CountryRegion, StateProvince, City,
// Post, Company, Department, office, Tel, Password.
const QStringList& AddressBookColumns();
// The fields' names as the window, the editor, the import and the export show
// them ("名称", "别名", ... "手机号码" for EmailAddress ... "随机密码").
const QStringList& AddressBookFieldNames();
// The twelve columns an import may fill (every column but Password).
QStringList ImportableAddressColumns();

enum class AddressGroup { All, Company, Department, Office, Post };

struct AddressSearch {
    QString keyword;
    bool moreColumns = false;           // false: name and mobile number only
    AddressGroup group = AddressGroup::All;
    QStringList groupValues;            // exact values of the group column (commas and quotes included)
};

// Entries whose fields begin with the keyword (every character literal: "'",
// "%", "_" included), within the group values, in table order.
QList<AddressEntry> SearchAddressBook(const QSqlDatabase& db, const AddressSearch& search);
// The distinct values of a group column, trimmed, sorted.
QStringList AddressGroupValues(const QSqlDatabase& db, AddressGroup group);

// Paging of a result: pages of pageSize rows, at least one page.
int PageCountOf(int rows, int pageSize);
// "共" rows "记录" page "/" pages
QString PageTotalText(int rows, int page, int pages);

// Inserts (uniqid 0) or updates the entry; returns its uniqid. Throws Error
// "名称不能为空,请重新输入." for an empty (blank) name.
qint64 SaveAddressEntry(const QSqlDatabase& db, const AddressEntry& entry);
AddressEntry LoadAddressEntry(const QSqlDatabase& db, qint64 uniqid);
void DeleteAddressEntries(const QSqlDatabase& db, const QList<qint64>& uniqids);
void DeleteAllAddressEntries(const QSqlDatabase& db);

struct MergeOutcome {
    int before = 0;
    int removed = 0;
};
// Keeps the first entry (in table order) of every mobile number (compared
// trimmed) and every entry without a number; removes the rest, in one
// transaction. With `backup`, the table as it was is copied first to
// AddressBook_tmp (replacing an older copy).
MergeOutcome MergeDuplicateAddressEntries(const QSqlDatabase& db, bool backup);

struct PasswordRule {
    int length = 8;
    bool digits = true;
    bool lower = true;
    bool upper = true;
    bool symbols = false;
};
// New random passwords for the given entries (all entries when the list is
// empty), in one transaction; returns the number of entries changed.
int RenewPasswords(const QSqlDatabase& db, const QList<qint64>& uniqids, const PasswordRule& rule);
// Removes the passwords of the given entries (all when the list is empty).
void ClearPasswords(const QSqlDatabase& db, const QList<qint64>& uniqids);

// ---- CSV

// The export's lines: the header of the chosen fields' names, then one line per
// entry in table order. Passwords only when "Password" is among the columns.
QList<QStringList> ExportAddressRows(const QSqlDatabase& db, const QStringList& columns);
// Writes them as CSV (see EncodeText for the encoding); throws Error.
void ExportAddressBookCsv(const QSqlDatabase& db, const QStringList& columns, const QString& path);

// A file to import: its records as read (header first).
QList<CsvRecord> ReadCsvFile(const QString& path);
// The active sheet of a workbook (.xlsx or .xls) as records: one per row that
// holds a value, each as wide as the widest row (empty cells read as empty
// fields); `line` is the row number. Throws Error with the reader's reason.
QList<CsvRecord> SheetRecords(const QString& path);
// A file to import, whichever kind: a workbook when its first bytes are those
// of a .xlsx or .xls file (the name plays no part), CSV text otherwise.
QList<CsvRecord> ReadImportFile(const QString& path);

struct ImportField {
    int position = 0;     // field of the file's records
    QString column;       // address-book column it fills
};

struct ImportOutcome {
    int imported = 0;
    bool stopped = false;
    QString error;        // the failure text, empty when every line went in
};

// Inserts one entry per record after the header, in file order. Stops at the
// first record that is too short for a mapped position or whose name would be
// empty (the text names its line); the entries before it stay.
ImportOutcome ImportAddressRecords(const QSqlDatabase& db, const QList<CsvRecord>& records,
                                   const QList<ImportField>& fields, const std::atomic_bool* stop = nullptr,
                                   const std::function<void(int imported)>& progress = {});
// The text shown at the end of an import: the count, and for a failure the
// reason and the advice to check the file.
QString ImportResultText(const ImportOutcome& outcome);

} // namespace tulvex
