#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace tulvex::server {

// The data-centre bulk import: text files of two formats read into rows, the
// rows checked against the data-centre rules, and the checked rows written to
// CorpData in insert statements of at most ImportBatchRows rows.

constexpr int ImportBatchRows = 500;

// A row of the preview list.
struct ImportRow {
    int no = 0;              // the running number ("NO"), kept when rows are deleted
    QString start;
    QString expiry;
    QString keyword;
    QString title;
    QString userId;          // kinds other than public data
    QString userName;
    QString content;
    QString status;
    bool checked = true;
    bool saved = false;      // its statement was confirmed by the server
};

// The columns of a kind: "NO" ... "消息内容", the status column last; public data
// has no owner columns (7 columns, else 9).
QStringList ImportColumns(int kind);
// The tab template's header line: columns 1 .. count-2 joined by tabs.
QString ImportTemplateHeader(int kind);
// The default file name and the lines (CR LF each) of a template: the tab one of
// a kind, or the blank-line one (code 7800).
QString ImportTemplateFileName(int code);
QString ImportTemplateText(int code);

// Lines of a file: CR LF, CR or LF end a line. Each line that is valid UTF-8 is
// read as UTF-8, any other line in code page 936.
QStringList DecodeImportLines(const QByteArray& bytes);
bool IsValidUtf8(const QByteArray& bytes);

enum class ImportFormat { BlankLines = 0, Tabbed = 1 };

// The rows a file's lines give, numbered from `firstNo`. A tab line with more
// fields than the kind has columns stops the reading: the rows before it are
// kept and `error` names the line. A tab file without data lines gives `error`
// "处理失败,数据文件没有任何数据." and no row.
struct ParsedImport {
    QList<ImportRow> rows;
    QString error;
    bool formatError = false;
};
ParsedImport ParseImportLines(const QStringList& lines, ImportFormat format, int kind, int firstNo);

// The rows of the spreadsheet wizard's data-import mode: the name (owner name
// for kinds with an owner) and the text as content, status empty.
ImportRow WizardImportRow(int no, const QString& name, const QString& text);

// The members lookup (user ID, name).
using MemberList = QList<QPair<QString, QString>>;

// One checked row that passed: its position in the list and its values for the
// insert ("S,X,'tag','title'[,'user'],'content'").
struct ValidatedRecord {
    int index = 0;
    QString sqlData;
};

// Checks one row in the order of the data-centre rules; an empty text when it
// passes (the owner's ID or name filled in from the lookup, `record` set), else
// the message for "状态:[ERROR] ". A name or ID that matches more than one
// member is refused, naming the row.
QString ValidateImportRow(ImportRow& row, int index, int kind, const MemberList& members, ValidatedRecord* record);

// Values fixed for one import.
struct ImportFixed {
    QString templateId = QStringLiteral("0");
    qint64 created = 0;
    int kind = 0;
    QString corpId;
    QString agentId;
};

// One insert statement and the list positions of its rows.
struct ImportBatch {
    QList<int> indexes;
    QString sql;
};
// Statements of at most `batchRows` rows each, in order. The template and the
// application must be whole numbers (else Error).
QList<ImportBatch> BuildImportBatches(const QList<ValidatedRecord>& records, const ImportFixed& fixed,
                                      int batchRows = ImportBatchRows);

// What a run of the statements achieved: the batches the server confirmed, the
// batch that failed (with the error), and the ones never sent.
struct ImportOutcome {
    int batches = 0;
    QList<int> stored;       // batch numbers from 0, confirmed
    int failedBatch = -1;
    QString error;
    bool cancelled = false;

    int storedRows(const QList<ImportBatch>& all) const;
    // "完成导入，请确认.共 N 条记录" when everything was stored, else what was stored and what not.
    QString report(const QList<ImportBatch>& all) const;
};

// Sends the statements one by one (command 2, confirmed) on the calling thread;
// `progress(batch done, batches)` after each; stops before the next statement
// once `stop` is set. Never throws.
ImportOutcome RunImportBatches(const QList<ImportBatch>& batches, const QString& host, int port,
                               const std::atomic<bool>& stop,
                               const std::function<void(int done, int total)>& progress = {});

} // namespace tulvex::server
