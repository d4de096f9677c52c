/*
 * Carries out the wizards' batch work: choosing recipients, building their texts from a sheet or a
 * folder, and storing those texts as extra message content. Content and attachment runs match each
 * target against keys or file names, find or add its list row through ListRows, and write through
 * ExtraStore. Payslips are first read into a list and stored afterwards, so reading needs no
 * database. A writing run is one transaction: a cancel throws Cancelled and leaves no partial
 * result, while errors go on to the caller. The reading loops instead stop on cancel and return
 * what they have.
 */
#include "wizards/Runs.h"

#include "common/Error.h"
#include "compose/Recipients.h"
#include "contacts/MemberActions.h"
#include "store/BulkInsert.h"
#include "store/Sql.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>

#include <cmath>

namespace tulvex::wizards {

namespace {

// Thrown inside a run's transaction to roll it back when the operator cancels.
struct Cancelled {};

void Progress(const RunReport& report, qsizetype done, qsizetype total)
{
    // The check on total avoids a division by zero. Step 1 of 3 reports 33, step 2 reports 67.
    if (report.progress && total > 0)
        report.progress(static_cast<int>(std::lround(100.0 * double(done) / double(total))));
}

void Status(const RunReport& report, const QString& line)
{
    if (report.status)
        report.status(line);
}

Target TargetOf(const QString& stored)
{
    // " ${DEPT}Sales " gives "Sales" as the name, "SALES" as the key, and the stored text
    // unchanged for display. Keys are upper-cased because the comparisons ignore case.
    return {WithoutDeptMark(stored.trimmed()), WithoutDeptMark(stored.trimmed().toUpper()), stored};
}

// Writes recipients' extra content, each text as its recipient's only row, on
// SQLite's own statements: a run writes thousands of them in one transaction.
class ExtraStore {
public:
    // Both statements live as long as the store and are run again for each recipient, so create it
    // once per run and not inside the loop.
    explicit ExtraStore(const QSqlDatabase& db)
        : clear_(db, QStringLiteral("Delete from SendSMS_Content_Excel where uSendSMS=?")),
          insert_(db, QStringLiteral("Insert Into SendSMS_Content_Excel(uSendSMS,ExcelText) values (?,?)"))
    {
    }
    // Deleting first is what replaces the old text; a caller that wants to append must read it
    // beforehand and pass the joined text.
    void store(qint64 id, const QString& text)
    {
        (clear_ << id).run();
        (insert_ << id << text).run();
    }

private:
    RowStatement clear_;
    RowStatement insert_;
};

// Runs `work` in one transaction; a cancel rolls it back and is reported, an error is passed on.
RunResult Transaction(const QSqlDatabase& db, const std::function<void(RunResult&)>& work)
{
    RunResult result;
    try {
        InTransaction(db, [&] { work(result); });
    } catch (const Cancelled&) {
        // A fresh result is returned because work may already have raised the counts for rows that
        // were rolled back.
        return RunResult{true, 0, 0};
    }
    return result;
}

} // namespace

QList<Target> ListTargets(const QSqlDatabase& db, qint64 scheme, const QList<qint64>& ids)
{
    // The leading 0 keeps the SQL valid for an empty selection; ids 5 and 9 give "in (0,5,9)". The
    // ids are integers, so joining them into the text needs no quoting.
    QString in = QStringLiteral("0");
    for (const qint64 id : ids)
        in += QLatin1Char(',') + QString::number(id);
    QSqlQuery q = RunQuery(db, QStringLiteral("Select Name,Uniqid from SendSMS where uSendProject=?\n and Uniqid in (") +
                                   in + QLatin1Char(')'),
                           {scheme});
    QList<Target> targets;
    while (q.next())
        targets.append(TargetOf(q.value(0).toString()));
    return targets;
}

QList<Target> MemberTargets(const QSqlDatabase& db, const MemberTree* tree, Restriction restriction)
{
    // Fills Temp_SendSMS from the tree, so it must run before the select below. A non-empty return
    // is the error text.
    const QString error = StoreMember2Temp_SendSMS(db, tree);
    if (!error.isEmpty())
        throw Error(QStringLiteral("出错：成员处理失败,请刷新后重试.\r\nInfo:") + error);
    QString sql = QStringLiteral("Select Name from Temp_SendSMS");
    // Departments are recognised by the mark at the start of the name, which must therefore still
    // be there; TargetOf strips it afterwards.
    if (restriction == Restriction::Members)
        sql += QStringLiteral(" where Name not like '${DEPT}%'");
    else if (restriction == Restriction::Departments)
        sql += QStringLiteral(" where Name like '${DEPT}%'");
    QSqlQuery q = RunQuery(db, sql);
    QList<Target> targets;
    while (q.next())
        targets.append(TargetOf(q.value(0).toString()));
    return targets;
}

// Defined here, where RowStatement is a complete type, as std::unique_ptr requires to destroy it.
ListRows::~ListRows() = default;

// Rows with status 1 are left out, so a name that exists only there is treated as new by rowFor.
ListRows::ListRows(const QSqlDatabase& db, qint64 scheme, bool caseBlind) : db_(db), scheme_(scheme), caseBlind_(caseBlind)
{
    QSqlQuery q = RunQuery(db, QStringLiteral("Select Uniqid, Name from SendSMS where uSendProject=? and Status<>1 "
                                              "order by Uniqid"),
                           {scheme});
    while (q.next())
        ids_.insert(keyOf(q.value(1).toString()), q.value(0).toLongLong());   // the first row of a name wins
}

QString ListRows::keyOf(const QString& name) const
{
    // Loading and lookup both go through this function; a key built differently would miss
    // existing rows and add duplicates.
    return caseBlind_ ? name.trimmed().toUpper() : name.trimmed();
}

qint64 ListRows::rowFor(const QString& name, bool* added)
{
    *added = false;
    const QString key = keyOf(name);
    if (const auto it = ids_.constFind(key); it != ids_.constEnd())
        return *it;
    *added = true;
    // as the composer adds a "name<TAB>" row: the trimmed name, no address
    if (!add_)
        add_ = std::make_unique<RowStatement>(db_, AddRecipientSql());
    const qint64 id = (*add_ << scheme_ << name.trimmed() << QString()).run();
    // Remembers the new row, so a later request for the same name in this run gets it back with
    // added = false.
    ids_.insert(key, id);
    return id;
}

// Keeps a reference to the sheet, which must outlive the index because textFor reads the cells
// later.
ContentIndex::ContentIndex(const sheets::Sheet& sheet, const ContentSettings& s) : sheet_(sheet), settings_(s)
{
    for (int row = 2; row <= sheets::MaxRows; ++row) {
        // The first empty key cell ends the data. The list has no gaps, so keys_[i] belongs to
        // sheet row i + 2.
        const QString cell = ReadValue(sheet, row, s.keyColumn);
        if (cell.isEmpty())
            break;
        keys_.append(cell.toUpper());
    }
    // The other comparisons have to test each key, so the lookup tables would not help them.
    if (s.compare != Compare::Equal)
        return;
    equal_.reserve(std::size_t(keys_.size()));
    // Links rows with equal keys: equal_ holds the first and last index of a key, nextSame_ the
    // following one, and -1 ends the chain. Keys A, B, A give A the pair (0, 2) and nextSame_[0] =
    // 2.
    nextSame_.assign(std::size_t(keys_.size()), -1);
    for (int i = 0; i < int(keys_.size()); ++i) {
        const auto [it, fresh] = equal_.try_emplace(keys_[i], i, i);
        if (!fresh) {
            nextSame_[std::size_t(it->second.second)] = i;
            it->second.second = i;
        }
    }
}

QString ContentIndex::textFor(const QString& key) const
{
    QString text;
    const QString k = key.toUpper();
    if (settings_.compare == Compare::Equal) {
        const auto it = equal_.find(k);
        // The chain runs upwards, so the rows appear in sheet order, as they do in the scan below.
        for (int i = it == equal_.end() ? -1 : it->second.first; i >= 0; i = nextSame_[std::size_t(i)])
            AppendRowText(text, sheet_, i + 2, settings_.columns, settings_.style);
        return text;
    }
    for (qsizetype i = 0; i < keys_.size(); ++i)
        if (Matches(settings_.compare, keys_[i], k))
            AppendRowText(text, sheet_, int(i) + 2, settings_.columns, settings_.style);
    return text;
}

RunResult RunContent(const QSqlDatabase& db, qint64 scheme, const sheets::Sheet& sheet, const QList<Target>& targets,
                     const ContentSettings& s, const RunReport& report)
{
    // Built before the transaction opens, so an error cell in the key column stops the run before
    // anything is written.
    const ContentIndex index(sheet, s);
    return Transaction(db, [&](RunResult& result) {
        // Names are looked up case-sensitively here, although the sheet keys are compared without
        // regard to case.
        ListRows rows(db, scheme, false);
        rows.reserve(targets.size());
        ExtraStore extras(db);
        for (qsizetype i = 0; i < targets.size(); ++i) {
            Progress(report, i + 1, targets.size());
            if (report.cancelled())
                throw Cancelled{};
            const Target& t = targets[i];
            if (report.status)
                report.status(QStringLiteral("对比数据:") + t.shown);
            const QString text = index.textFor(t.key);
            // A target without text is skipped before rowFor, so it gets no list row and keeps the
            // extra content it has.
            if (text.isEmpty())
                continue;
            bool added = false;
            const qint64 id = rows.rowFor(t.name, &added);
            result.added += added ? 1 : 0;
            // ExtraOf reads the stored text first because store replaces the whole row. The two
            // texts are joined with nothing between them.
            extras.store(id, s.append ? ExtraOf(db, id) + text : text);
            ++result.written;
        }
    });
}

QList<Payslip> Payslips(const sheets::Sheet& sheet, int nameColumn, const QList<Column>& columns,
                        const TextStyle& style, const RunReport& report)
{
    QList<Payslip> out;
    for (int row = 2; row <= sheets::MaxRows; ++row) {
        // A cancel returns the slips read so far, so the caller has to check for it before using
        // the list.
        if (report.cancelled())
            break;
        // Column 1 decides where the data ends, whichever column holds the name.
        if (ReadValue(sheet, row, 1).isEmpty())
            break;
        Status(report, QStringLiteral("正在处理中...\r\n(第%1份工资条)").arg(row));
        // A nameColumn of 0 or less means no name column; the name is then empty.
        out.append({row, nameColumn > 0 ? ReadValue(sheet, row, nameColumn).trimmed() : QString(),
                    RowText(sheet, row, columns, style)});
    }
    return out;
}

QStringList WrongNameRows(const sheets::Sheet& sheet, int nameColumn)
{
    QStringList wrong;
    // Stops after ten entries, which keeps the list short enough to show; a result of ten can mean
    // there are more.
    for (int row = 2; row <= sheets::MaxRows && wrong.size() < 10; ++row) {
        if (ReadValue(sheet, row, 1).trimmed().isEmpty())
            break;
        if (ReadValue(sheet, row, nameColumn).trimmed().isEmpty())
            wrong.append(QStringLiteral("第 %1 行").arg(row));
    }
    return wrong;
}

RunResult RunPayslips(const QSqlDatabase& db, qint64 scheme, const QList<Payslip>& payslips, const RunReport& report,
                      bool nameAsNumber)
{
    return Transaction(db, [&](RunResult& result) {
        TSMSCONFIG cfg;
        cfg.uCurrentProject = scheme;
        ExtraStore extras(db);
        for (qsizetype i = 0; i < payslips.size(); ++i) {
            Progress(report, i + 1, payslips.size());
            if (report.cancelled())
                throw Cancelled{};
            const Payslip& p = payslips[i];
            // The item text is the name, a tab and the number: "123" becomes "123<TAB>123" with
            // nameAsNumber, otherwise the part after the tab is empty. No ListRows lookup is made,
            // so both counts rise together.
            const qint64 id = AddListItem(db, cfg, p.name + QLatin1Char('\t') + (nameAsNumber ? p.name : QString())).id;
            extras.store(id, p.text);
            ++result.added;
            ++result.written;
        }
    });
}

CustomTitles ReadCustomTitles(const sheets::Sheet& sheet)
{
    CustomTitles t;
    t.columns = ReadColumns(sheet, true);
    QStringList seen;
    for (Column& c : t.columns) {
        // ReadColumns keeps the title untrimmed, so it is trimmed here before the comparison; "
        // Name" and "Name" count as duplicates.
        c.title = c.title.trimmed();
        // Keeps the first repeated title and ignores later ones; the comparison is case-sensitive.
        if (t.duplicate.isEmpty() && seen.contains(c.title))
            t.duplicate = c.title;
        seen.append(c.title);
    }
    return t;
}

QString PlaceholderName(const QString& item)
{
    const qsizetype at = item.indexOf(QStringLiteral("列."));
    // The marker is two characters long, so "A列.姓名" gives "姓名". An item without the marker is
    // returned whole.
    return at < 0 ? item : item.mid(at + 2);
}

QList<Payslip> FieldLists(const sheets::Sheet& sheet, int nameColumn, const QList<Column>& columns,
                          const NumberRule& rule, const RunReport& report)
{
    QList<Payslip> out;
    for (int row = 2; row <= sheets::MaxRows; ++row) {
        if (report.cancelled())
            break;
        Status(report, QStringLiteral("正在处理中...\r\n(第 %1 份工资条)").arg(row));
        if (ReadValue(sheet, row, 1).isEmpty())
            break;
        QString list;
        for (const Column& c : columns) {
            const sheets::Cell cell = ReadCell(sheet, row, c.number);
            // Whole numbers keep their text here because wholeStays is true. Zero and empty values
            // are written too, so each row holds the same fields. The empty separator is fine
            // since the field list ignores it.
            AppendStyledPiece(list, FieldList, c.title, FormatCellValue(cell.value, cell.format, rule, true), QString());
        }
        out.append({row, ReadValue(sheet, row, nameColumn), list});
    }
    return out;
}

QString SizeText(qint64 bytes)
{
    // The unit changes at 1048576 bytes: 1536 gives "1.50KB" and 1572864 gives "1.50MB". The
    // padding from the field width is trimmed away.
    const bool kb = bytes < 1048576;
    const double value = kb ? double(bytes) / 1024.0 : double(bytes) / 1048576.0;
    return QString::asprintf("%8.2f", value).trimmed() + (kb ? QStringLiteral("KB") : QStringLiteral("MB"));
}

Attachment AttachmentOf(const QString& path)
{
    const QFileInfo info(path);
    return {QDir::toNativeSeparators(info.absoluteFilePath()), info.fileName(), info.size()};
}

QList<Attachment> FolderAttachments(const QString& folder)
{
    QList<Attachment> out;
    const QDir dir(folder);
    // Lists files in name order without entering subfolders; that order is also the order in which
    // a run attaches them.
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (info.exists())
            out.append(AttachmentOf(dir.filePath(info.fileName())));
    }
    return out;
}

QString BaseNameOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A name without a dot, or with its single dot in front, is kept whole. "a.tar.gz" loses just
    // ".gz".
    return dot <= 0 ? fileName : fileName.left(dot);
}

QString AttachmentLine(const QString& path, bool image)
{
    // A path that itself contains a marker would break the tags around it, so an empty line is
    // returned and RunAttachments skips the file.
    for (const char* m : {"<image>", "</image>", "<file>", "</file>"})
        if (path.contains(QLatin1String(m), Qt::CaseInsensitive))
            return {};
    return image ? QStringLiteral("<image>") + path + QStringLiteral("</image>")
                 : QStringLiteral("<file>") + path + QStringLiteral("</file>");
}

RunResult RunAttachments(const QSqlDatabase& db, qint64 scheme, const QList<Target>& targets,
                         const QList<Attachment>& files, const AttachmentSettings& s, const RunReport& report)
{
    return Transaction(db, [&](RunResult& result) {
        // Names are matched without regard to case here, unlike in RunContent.
        ListRows rows(db, scheme, true);
        ExtraStore extras(db);
        for (qsizetype i = 0; i < targets.size(); ++i) {
            Progress(report, i + 1, targets.size());
            const Target& t = targets[i];
            Status(report, t.shown);
            for (const Attachment& f : files) {
                // Checked for each file, so a cancel takes effect within one target's file list.
                if (report.cancelled())
                    throw Cancelled{};
                Status(report, QStringLiteral("文件:") + f.name);
                // The extension is left out of the comparison: "Li.pdf" equals the key "LI".
                if (!Matches(s.compare, BaseNameOf(f.name), t.key))
                    continue;
                const QString line = AttachmentLine(f.path, s.images);
                if (line.isEmpty())
                    continue;
                bool added = false;
                const qint64 id = rows.rowFor(t.name, &added);
                result.added += added ? 1 : 0;
                const QString old = ExtraOf(db, id);
                // Append puts the new line below the old text, including lines stored earlier in
                // this run. Otherwise the line replaces it, so the last matching file remains.
                extras.store(id,
                             s.mode == AttachMode::Append && !old.isEmpty() ? old + QStringLiteral("\r\n") + line : line);
                ++result.written;
            }
        }
    });
}

void DeletePendingRecipients(const QSqlDatabase& db, qint64 scheme)
{
    InTransaction(db, [&] {
        // Must come before the recipients are deleted, because the subselect finds the content
        // rows through them.
        ExecSQL(db,
                QStringLiteral("delete from SendSMS_Content_Excel where uSendSMS in "
                               "(select Uniqid from sendsms where usendproject=? and status=0)"),
                {scheme});
        ExecSQL(db, QStringLiteral("delete from sendsms where usendproject=?\nand status=0"), {scheme});
    });
}

QString WithExtraKeyword(const QString& messageText)
{
    const QString keyword = QStringLiteral("{附加消息内容}");
    // Adding it only when absent makes repeated calls harmless and leaves a placeholder set by the
    // operator in its place.
    return messageText.contains(keyword) ? messageText : messageText + keyword;
}

} // namespace tulvex::wizards
