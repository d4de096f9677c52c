#pragma once

#include "sheets/Sheet.h"
#include "wizards/Rules.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tulvex {
class MemberTree;
class RowStatement;
}

namespace tulvex::wizards {

// What a run reports while it works; called on the run's thread.
struct RunReport {
    std::function<void(int percent)> progress;
    std::function<void(const QString& line)> status;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled() const { return cancel && cancel->load(); }
};

struct RunResult {
    bool cancelled = false;   // nothing was written
    int written = 0;          // recipients whose extra content was written
    int added = 0;            // recipients added to the list
};

// ---- recipients to match ("对比来源")
enum class Source { List = 0, Members = 1 };
// With the member tree: "成员" (no departments), "部门" (departments only), "所有".
enum class Restriction { Members = 0, Departments = 1, All = 2 };

struct Target {
    QString name;   // trimmed, "${DEPT}" removed: the name of the recipient row
    QString key;    // the text compared: trimmed, upper-cased, "${DEPT}" removed
    QString shown;  // as read, for the status line
};
// The composer's rows, by record number, of the scheme.
QList<Target> ListTargets(const QSqlDatabase& db, qint64 scheme, const QList<qint64>& ids);
// The member tree through Temp_SendSMS, by restriction. Throws Error with the
// wizards' text when the tree cannot be stored.
QList<Target> MemberTargets(const QSqlDatabase& db, const MemberTree* tree, Restriction restriction);

// The pending recipients of a scheme by name, read once for a run.
class ListRows {
public:
    ListRows(const QSqlDatabase& db, qint64 scheme, bool caseBlind);
    ~ListRows();
    ListRows(const ListRows&) = delete;
    ListRows& operator=(const ListRows&) = delete;
    // The first pending recipient named `name` (trimmed; case-blind when asked),
    // else a new one added as the composer adds "name<TAB>" rows (`added` set).
    qint64 rowFor(const QString& name, bool* added);
    // Room for `more` new recipients.
    void reserve(qsizetype more) { ids_.reserve(ids_.size() + more); }

private:
    QString keyOf(const QString& name) const;
    QSqlDatabase db_;
    qint64 scheme_;
    bool caseBlind_;
    QHash<QString, qint64> ids_;
    std::unique_ptr<RowStatement> add_;   // the composer's insert, prepared at the first new row
};

// ---- the content wizard
struct ContentSettings {
    int keyColumn = 1;
    Compare compare = Compare::Equal;
    QList<Column> columns;   // the columns taking part, in order
    TextStyle style;
    bool append = false;     // else replace
};
// The key column read once: the sheet from row 2 down the key column to its
// first empty cell. textFor gives the text of the rows matching one key, in
// sheet order.
class ContentIndex {
public:
    ContentIndex(const sheets::Sheet& sheet, const ContentSettings& s);
    QString textFor(const QString& key) const;

private:
    const sheets::Sheet& sheet_;
    ContentSettings settings_;
    struct KeyHash {
        std::size_t operator()(const QString& key) const noexcept { return qHash(key); }
    };
    QStringList keys_;   // upper-cased, of rows 2, 3, ...
    // for "等于": each key's first and last place in keys_, and from each place
    // the next place of the same key (-1 after the last), so the rows of a key
    // are found in sheet order without a list per key
    std::unordered_map<QString, std::pair<int, int>, KeyHash> equal_;
    std::vector<int> nextSame_;
};
// Writes every target's text as its extra content, in one transaction: a
// cancelled or failed run leaves the list and the extra content as they were.
RunResult RunContent(const QSqlDatabase& db, qint64 scheme, const sheets::Sheet& sheet, const QList<Target>& targets,
                     const ContentSettings& s, const RunReport& report);

// ---- the payslip wizard
struct Payslip {
    int row = 0;     // the sheet row
    QString name;    // the name column's text, trimmed; empty without a name column
    QString text;
};
// Data rows run from row 2 to the first row whose column 1 is empty.
// `nameColumn` 0: none (the data-import mode of public data, which has no owner).
QList<Payslip> Payslips(const sheets::Sheet& sheet, int nameColumn, const QList<Column>& columns,
                        const TextStyle& style, const RunReport& report = {});
// The name check: rows with column 1 set whose name cell is empty after
// trimming; at most ten, as "第 N 行" lines.
QStringList WrongNameRows(const sheets::Sheet& sheet, int nameColumn);
// Adds one recipient per payslip with its text as extra content, in one
// transaction: "name<TAB>name" (the name as its number too), or "name<TAB>"
// without `nameAsNumber` (the custom-style wizard's rows).
RunResult RunPayslips(const QSqlDatabase& db, qint64 scheme, const QList<Payslip>& payslips, const RunReport& report,
                      bool nameAsNumber = true);

// ---- the custom-style wizard
struct CustomTitles {
    QList<Column> columns;   // every column, titles trimmed
    QString duplicate;       // the first title seen twice, empty when none
};
// Titles of row 1 up to the first empty one (after trimming).
CustomTitles ReadCustomTitles(const sheets::Sheet& sheet);
// The placeholder name of a column item "第n列.title": the text after its first "列.".
QString PlaceholderName(const QString& item);
// One field list per data row: "{title}value{/}" for every column.
QList<Payslip> FieldLists(const sheets::Sheet& sheet, int nameColumn, const QList<Column>& columns,
                          const NumberRule& rule, const RunReport& report = {});

// ---- the picture and file wizard
struct Attachment {
    QString path;   // full path, from the platform's folder join
    QString name;   // the file name
    qint64 size = 0;
};
// "%8.2f" of the size in KB below 1048576 bytes, else in MB, trimmed, with "KB"/"MB".
QString SizeText(qint64 bytes);
// The plain files of a folder (names that no longer exist are skipped).
QList<Attachment> FolderAttachments(const QString& folder);
Attachment AttachmentOf(const QString& path);
// The file name without its extension; a name without one is compared whole.
QString BaseNameOf(const QString& fileName);
// "<image>path</image>" or "<file>path</file>"; a path holding a marker is refused (empty).
QString AttachmentLine(const QString& path, bool image);

enum class AttachMode { Replace = 0, Append = 1 };
struct AttachmentSettings {
    Compare compare = Compare::Equal;
    bool images = false;
    AttachMode mode = AttachMode::Append;
};
// Every matching file becomes extra content of its recipient, in one transaction.
RunResult RunAttachments(const QSqlDatabase& db, qint64 scheme, const QList<Target>& targets,
                         const QList<Attachment>& files, const AttachmentSettings& s, const RunReport& report);
// With the member tree as source the pending recipients go first, with their extra content.
void DeletePendingRecipients(const QSqlDatabase& db, qint64 scheme);

// ---- after a run: the message text of the text page gets "{附加消息内容}" when it lacks it
QString WithExtraKeyword(const QString& messageText);

} // namespace tulvex::wizards
