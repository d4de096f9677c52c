/*
 * Turns address-book requests into SQL on the table AddressBook and moves its rows to and from CSV
 * files and workbooks. AddressBookColumns() is the spine: entries, select lists, inserts, updates
 * and the display names are matched to it by index, so a column added or moved there has to be
 * followed in the display names and in the fixed positions used by the code. An import runs in two
 * steps, ReadImportFile turning a file into records and ImportAddressRecords inserting them row by
 * row. Merging and renewing passwords each run in one transaction.
 */
#include "contacts/AddressBook.h"

#include "common/Error.h"
#include "sheets/Sheet.h"
#include "store/Sql.h"
#include "store/Text.h"

#include <algorithm>

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QSqlQuery>

namespace tulvex {

namespace {

// Uniqid comes last, after the columns of AddressBookColumns(); entryOf reads it at exactly that
// index, so the two have to change together.
QString selectList()
{
    return AddressBookColumns().join(QLatin1Char(',')) + QStringLiteral(",Uniqid");
}

// Expects a query built on selectList() and already standing on a row.
AddressEntry entryOf(const QSqlQuery& q)
{
    AddressEntry e;
    const int n = int(AddressBookColumns().size());
    for (int i = 0; i < n; ++i)
        e.values << q.value(i).toString();
    e.uniqid = q.value(n).toLongLong();
    return e;
}

// An empty result means no grouping. The name goes into the SQL text as it is, because a column
// cannot be bound as a parameter; it therefore has to come from this fixed set.
QString groupColumn(AddressGroup g)
{
    switch (g) {
    case AddressGroup::Company: return QStringLiteral("Company");
    case AddressGroup::Department: return QStringLiteral("Department");
    case AddressGroup::Office: return QStringLiteral("office");
    case AddressGroup::Post: return QStringLiteral("Post");
    case AddressGroup::All: break;
    }
    return {};
}

// A LIKE pattern matching texts that begin with `text`, every character literal.
QString prefixPattern(const QString& text)
{
    // The backslash is doubled first; done later, it would also double the ones just added before
    // "%" and "_". For example 5%_a becomes 5\%\_a, and then gets the closing "%" that matches the
    // rest of the field.
    QString p = text;
    p.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('%'), QStringLiteral("\\%"))
        .replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return p + QLatin1Char('%');
}

// Gives "3,7,12" for an in (...) condition. The parts are plain numbers, so they need no quoting.
QString idList(const QList<qint64>& ids)
{
    QStringList parts;
    for (qint64 id : ids)
        parts << QString::number(id);
    return parts.join(QLatin1Char(','));
}

} // namespace

const QStringList& AddressBookColumns()
{
    static const QStringList c{"Name", "Aliasname", "Gender", "EmailAddress", "CountryRegion", "StateProvince",
                               "City", "Post", "Company", "Department", "office", "Tel", "Password"};
    return c;
}

// Runs parallel to AddressBookColumns(): ExportAddressRows takes the name at the index it found
// for the column.
const QStringList& AddressBookFieldNames()
{
    static const QStringList n{"名称", "别名", "性别", "手机号码", "国家/地区", "省/市", "市/县",
                               "职位", "公司", "部门", "办公室", "电话", "随机密码"};
    return n;
}

QStringList ImportableAddressColumns()
{
    // Password is the thirteenth and last column, so the first twelve leave it out.
    return AddressBookColumns().mid(0, 12);
}

QString AddressEntry::value(const QString& column) const
{
    // An unknown column gives index -1 and a short entry has no such position; QList::value
    // answers both with an empty text.
    return values.value(int(AddressBookColumns().indexOf(column)));
}

void AddressEntry::setValue(const QString& column, const QString& text)
{
    const int i = int(AddressBookColumns().indexOf(column));
    if (i < 0)
        return;
    // An entry may hold fewer texts than there are columns, so the list is padded up to the index.
    // Setting City (index 6) on an empty entry leaves seven texts, the first six empty.
    while (values.size() <= i)
        values << QString();
    values[i] = text;
}

QList<AddressEntry> SearchAddressBook(const QSqlDatabase& db, const AddressSearch& search)
{
    // The condition 1=1 lets the group and keyword conditions both start with "and", whichever of
    // them are present. Values are bound by position, so they have to be appended in the order
    // their marks appear in the text: group values first, then the keyword patterns.
    QString sql = QStringLiteral("select ") + selectList() + QStringLiteral(" from AddressBook where 1=1");
    QVariantList values;
    const QString group = groupColumn(search.group);
    if (!group.isEmpty()) {
        QStringList marks;
        for (const QString& v : search.groupValues) {
            marks << QStringLiteral("?");
            values << v;
        }
        // No value chosen matches nothing, as an empty list does.
        sql += QStringLiteral(" and trim(") + group + QStringLiteral(") in (")
               + (marks.isEmpty() ? QStringLiteral("null") : marks.join(QLatin1Char(','))) + QLatin1Char(')');
    }
    if (!search.keyword.isEmpty()) {
        // The wide search leaves out Password, so a keyword never finds an entry by its password.
        const QStringList columns = search.moreColumns ? AddressBookColumns().mid(0, 12)
                                                       : QStringList{QStringLiteral("Name"), QStringLiteral("EmailAddress")};
        QStringList likes;
        for (const QString& c : columns) {
            likes << c + QStringLiteral(" like ? escape '\\'");
            // One pattern is bound for each column searched, as every like has its own mark.
            values << prefixPattern(search.keyword);
        }
        sql += QStringLiteral(" and (") + likes.join(QStringLiteral(" or ")) + QLatin1Char(')');
    }
    sql += QStringLiteral(" order by Uniqid");
    QList<AddressEntry> out;
    QSqlQuery q = RunQuery(db, sql, values);
    while (q.next())
        out << entryOf(q);
    return out;
}

QStringList AddressGroupValues(const QSqlDatabase& db, AddressGroup group)
{
    const QString c = groupColumn(group);
    if (c.isEmpty())
        return {};
    QStringList out;
    // "order by 1" sorts by the first result column, the trimmed text.
    QSqlQuery q = RunQuery(db, QStringLiteral("select distinct trim(%1) from AddressBook order by 1").arg(c));
    while (q.next())
        out << q.value(0).toString();
    // SQL keeps NULL and '' apart under distinct, but both read as an empty text here; this leaves
    // one of them.
    out.removeDuplicates();
    return out;
}

// Rounds up: 41 rows in pages of 20 give 2 full pages and 1 for the rest, so 3. No rows still give
// 1 page, and so does a page size of 0 or less, which also avoids dividing by zero.
int PageCountOf(int rows, int pageSize)
{
    if (pageSize <= 0)
        return 1;
    return std::max(1, rows / pageSize + (rows % pageSize ? 1 : 0));
}

QString PageTotalText(int rows, int page, int pages)
{
    return QStringLiteral("共%1记录%2/%3").arg(rows).arg(page).arg(pages);
}

// Writes the full set of columns, Password included. To change one field, load the entry, set the
// field and save it; an entry with texts missing would empty the others.
qint64 SaveAddressEntry(const QSqlDatabase& db, const AddressEntry& entry)
{
    if (entry.name().trimmed().isEmpty())
        throw Error(QStringLiteral("名称不能为空,请重新输入."));
    QVariantList values;
    // value(i) gives an empty text past the end of a short entry, so the number of values always
    // equals the number of marks.
    for (int i = 0; i < AddressBookColumns().size(); ++i)
        values << entry.values.value(i);
    if (entry.uniqid == 0) {
        QStringList marks(AddressBookColumns().size(), QStringLiteral("?"));
        return InsertSQL(db, QStringLiteral("insert into AddressBook(") + AddressBookColumns().join(QLatin1Char(','))
                                 + QStringLiteral(") values (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'),
                         values).toLongLong();
    }
    QStringList sets;
    for (const QString& c : AddressBookColumns())
        sets << c + QStringLiteral("=?");
    // Appended last because the mark for Uniqid follows those of the set list.
    values << entry.uniqid;
    ExecSQL(db, QStringLiteral("update AddressBook set ") + sets.join(QLatin1Char(',')) + QStringLiteral(" where Uniqid=?"),
            values);
    return entry.uniqid;
}

AddressEntry LoadAddressEntry(const QSqlDatabase& db, qint64 uniqid)
{
    QSqlQuery q = RunQuery(db, QStringLiteral("select ") + selectList() + QStringLiteral(" from AddressBook where Uniqid=?"),
                           {uniqid});
    // An unknown id gives a blank entry with uniqid 0, which SaveAddressEntry would insert as a
    // new one once it has a name.
    if (!q.next()) {
        AddressEntry e;
        e.values = QStringList(AddressBookColumns().size());
        return e;
    }
    return entryOf(q);
}

void DeleteAddressEntries(const QSqlDatabase& db, const QList<qint64>& uniqids)
{
    // An empty list deletes nothing here, whereas RenewPasswords and ClearPasswords take an empty
    // list to mean the whole table.
    if (uniqids.isEmpty())
        return;
    ExecSQL(db, QStringLiteral("delete from AddressBook where Uniqid in (") + idList(uniqids) + QLatin1Char(')'));
}

void DeleteAllAddressEntries(const QSqlDatabase& db)
{
    ExecSQL(db, QStringLiteral("delete from AddressBook"));
}

// Goes through the entries by rising Uniqid and remembers the numbers met. With 1 "138", 2 "", 3 "
// 138 " and 4 "139", entry 3 is removed, so before is 4 and removed is 1.
MergeOutcome MergeDuplicateAddressEntries(const QSqlDatabase& db, bool backup)
{
    MergeOutcome out;
    InTransaction(db, [&] {
        if (backup) {
            // The older copy has to go first, as the create fails while the table exists. Both
            // statements belong to the merge's transaction and precede its deletes, so the copy
            // holds the entries about to be removed.
            ExecSQL(db, QStringLiteral("drop table if exists AddressBook_tmp"));
            ExecSQL(db, QStringLiteral("create table AddressBook_tmp as select * from AddressBook"));
        }
        QSqlQuery q = RunQuery(db, QStringLiteral("select Uniqid,trim(EmailAddress) from AddressBook order by Uniqid"));
        QSet<QString> seen;
        QList<qint64> remove;
        while (q.next()) {
            ++out.before;
            const QString number = q.value(1).toString();
            if (number.isEmpty())
                continue;
            if (seen.contains(number))
                remove << q.value(0).toLongLong();
            else
                seen.insert(number);
        }
        // The ids are collected first and the select is closed before the deletes, so the table
        // does not change under an open read.
        q.finish();
        for (qint64 id : remove)
            ExecSQL(db, QStringLiteral("delete from AddressBook where Uniqid=?"), {id});
        out.removed = int(remove.size());
    });
    return out;
}

int RenewPasswords(const QSqlDatabase& db, const QList<qint64>& uniqids, const PasswordRule& rule)
{
    // A copy, because an empty list is filled below with the ids of the whole table. That read
    // happens inside the transaction, so it and the updates see the same entries.
    QList<qint64> ids = uniqids;
    int changed = 0;
    InTransaction(db, [&] {
        if (ids.isEmpty()) {
            QSqlQuery q = RunQuery(db, QStringLiteral("select Uniqid from AddressBook order by Uniqid"));
            while (q.next())
                ids << q.value(0).toLongLong();
        }
        for (qint64 id : std::as_const(ids)) {
            // RandomText is called anew for each id, so entries do not share one generated
            // password.
            ExecSQL(db, QStringLiteral("update AddressBook set Password=? where Uniqid=?"),
                    {RandomText(rule.length, rule.digits, rule.lower, rule.upper, rule.symbols), id});
            ++changed;
        }
    });
    return changed;
}

void ClearPasswords(const QSqlDatabase& db, const QList<qint64>& uniqids)
{
    if (uniqids.isEmpty())
        ExecSQL(db, QStringLiteral("update AddressBook set Password=''"));
    else
        ExecSQL(db, QStringLiteral("update AddressBook set Password='' where Uniqid in (") + idList(uniqids) + QLatin1Char(')'));
}

QList<QStringList> ExportAddressRows(const QSqlDatabase& db, const QStringList& columns)
{
    QList<QStringList> rows;
    QStringList header;
    for (const QString& c : columns) {
        // Column names are joined into the select below, so each is checked against the known
        // columns first; an unknown one throws before any SQL runs. The output keeps the order in
        // which the caller listed them.
        const int i = int(AddressBookColumns().indexOf(c));
        if (i < 0)
            throw Error(QStringLiteral("未知的字段: ") + c);
        header << AddressBookFieldNames().at(i);
    }
    rows << header;
    QSqlQuery q = RunQuery(db, QStringLiteral("select ") + columns.join(QLatin1Char(',')) + QStringLiteral(" from AddressBook order by Uniqid"));
    while (q.next()) {
        QStringList r;
        for (int i = 0; i < columns.size(); ++i)
            r << q.value(i).toString();
        rows << r;
    }
    return rows;
}

void ExportAddressBookCsv(const QSqlDatabase& db, const QStringList& columns, const QString& path)
{
    const QByteArray bytes = EncodeText(WriteCsv(ExportAddressRows(db, columns)));
    // QSaveFile writes to a temporary file and puts it in place at commit(), which is reached only
    // after a complete write. A failure before that leaves an existing file at the path as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw Error(QStringLiteral("无法写入文件: ") + path + QStringLiteral("\r\n") + f.errorString());
}

QList<CsvRecord> ReadCsvFile(const QString& path)
{
    QFile f(path);
    if (!f.exists())
        throw Error(QStringLiteral("未找到文件."));
    // Checked before reading, because readAll() takes the whole file into memory. A file of
    // exactly 256 MiB still passes.
    constexpr qint64 Limit = 256LL * 1024 * 1024;
    if (f.size() > Limit)
        throw Error(QStringLiteral("文件太大: ") + path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法读取文件: ") + path + QStringLiteral("\r\n") + f.errorString());
    return ParseCsv(DecodeText(f.readAll()));
}

QList<CsvRecord> SheetRecords(const QString& path)
{
    const sheets::Sheet sheet = sheets::ReadActiveSheet(path);
    std::uint32_t width = 0;
    for (const sheets::Sheet::Entry& e : sheet.entries())
        width = std::max(width, e.column);
    QList<CsvRecord> out;
    for (const sheets::Sheet::Entry& e : sheet.entries()) {   // row by row, left to right
        // A new record starts whenever the row changes. This relies on the entries of a row
        // standing together; otherwise one row would be split over several records.
        if (out.isEmpty() || out.last().line != int(e.row)) {
            CsvRecord r;
            r.line = int(e.row);
            r.fields = QStringList(qsizetype(width));
            out << r;
        }
        // Sheet columns count from 1, fields from 0.
        out.last().fields[qsizetype(e.column) - 1] = sheet.text(e);
    }
    return out;
}

QList<CsvRecord> ReadImportFile(const QString& path)
{
    return sheets::IsWorkbookFile(path) ? SheetRecords(path) : ReadCsvFile(path);
}

ImportOutcome ImportAddressRecords(const QSqlDatabase& db, const QList<CsvRecord>& records,
                                   const QList<ImportField>& fields, const std::atomic_bool* stop,
                                   const std::function<void(int)>& progress)
{
    ImportOutcome out;
    if (fields.isEmpty()) {
        out.error = QStringLiteral("请映射字段.");
        return out;
    }
    QStringList columns;
    for (const ImportField& f : fields)
        columns << f.column;
    // The position of Name within the mapping, not within the record. It is -1 when no field is
    // mapped to Name, and then the first record ends the import as one with an empty name.
    const int nameAt = int(columns.indexOf(QStringLiteral("Name")));
    const QString sql = QStringLiteral("insert into AddressBook(") + columns.join(QLatin1Char(',')) + QStringLiteral(") values (")
                        + QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')');
    // Record 0 is the header. A file holding nothing else imports 0 entries without an error.
    for (qsizetype r = 1; r < records.size(); ++r) {
        if (stop && stop->load()) {
            out.stopped = true;
            break;
        }
        const CsvRecord& rec = records.at(r);
        QVariantList values;
        QStringList shown;
        for (const ImportField& f : fields) {
            if (f.position >= rec.fields.size()) {
                out.error = QStringLiteral("第%1行的字段不足%2个.").arg(rec.line).arg(f.position + 1);
                return out;
            }
            values << rec.fields.at(f.position);
            shown << rec.fields.at(f.position);
        }
        if (nameAt < 0 || values.at(nameAt).toString().trimmed().isEmpty()) {
            out.error = QStringLiteral("第%1行的名称为空.").arg(rec.line);
            return out;
        }
        try {
            // Inserts run one at a time with no transaction around the loop here, which is how the
            // entries before a failing record stay. The values of the failing record are added to
            // the error text so it can be found in the file.
            ExecSQL(db, sql, values);
        } catch (const Error& e) {
            out.error = e.text() + QStringLiteral("\r\n") + shown.join(QLatin1Char(','));
            return out;
        }
        ++out.imported;
        if (progress)
            progress(out.imported);
    }
    return out;
}

QString ImportResultText(const ImportOutcome& outcome)
{
    if (outcome.error.isEmpty())
        return QStringLiteral("导入完成,共成功导入%1 条记录，请确认.").arg(outcome.imported);
    // The error is appended after arg() has filled in the count, so a "%1" inside imported data
    // stays as it is.
    return QStringLiteral("共成功导入%1条记录.\r\n部分导入失败.ERROR:").arg(outcome.imported) + outcome.error
           + QStringLiteral("\r\n请检查导入文件的内容及格式是否符合要求.");
}

} // namespace tulvex
