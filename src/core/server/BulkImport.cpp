/*
 * Turns the bytes of a text file into insert statements for CorpData and sends them in batches.
 * DecodeImportLines and ParseImportLines produce rows, ValidateImportRow checks a row and writes
 * its share of the SQL values, BuildImportBatches groups these into statements, and
 * RunImportBatches sends them in order and notes in an ImportOutcome which were stored. The kind
 * has to be the same in each step, because it decides whether the owner columns exist. Row indexes
 * travel with the batches, so a stored batch can be traced back to its rows.
 */
#include "server/BulkImport.h"

#include "codecs/Gbk.h"
#include "common/Error.h"
#include "server/DataCentre.h"
#include "server/remote/Remote.h"
#include "store/Sql.h"
#include "store/Text.h"

#include <QStringDecoder>

namespace tulvex::server {

namespace {

// Columns, parsing, validation and the insert's column list all ask this one question, which keeps
// their field counts in step. Any kind but PublicData has an owner.
bool withOwner(int kind)
{
    return kind != PublicData;
}

QString quoted(const QString& text)
{
    return QLatin1Char('\'') + SQLQuote(text) + QLatin1Char('\'');
}

// Returns the parsed number printed anew, fit to stand unquoted in a statement. `what` opens the
// error text, so the operator sees which setting is wrong.
QString wholeNumber(const QString& text, const QString& what)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw Error(what + QStringLiteral("不是数字: ") + text);
    return QString::number(n);
}

// Seconds of a date-time text, or the failure message.
bool seconds(const QString& text, qint64* out)
{
    // Turns the parser's Error into a result, so each caller can word its own message. On failure
    // *out keeps its old value.
    try {
        *out = UnixSeconds(ParseDateTimeText(text));
        return true;
    } catch (const Error&) {
        return false;
    }
}

// The members whose value (or name) equals `text`, ignoring case.
QList<int> matches(const MemberList& members, const QString& text, bool byId)
{
    // Collects every match instead of stopping at the first, so the caller can tell an ambiguous
    // name from an unknown one. In a member entry the ID comes first, the name second.
    QList<int> found;
    for (int i = 0; i < members.size(); ++i)
        if ((byId ? members[i].first : members[i].second).compare(text, Qt::CaseInsensitive) == 0)
            found << i;
    return found;
}

} // namespace

QStringList ImportColumns(int kind)
{
    // The order is that of the fields in a tabbed file. The first column (row number) and the
    // empty last one are not part of the file, which is why other methods take 2 off the size.
    QStringList c = {QStringLiteral("NO"), QStringLiteral("有效开始日期"), QStringLiteral("有效结束日期"),
                     QStringLiteral("交互标签"), QStringLiteral("标题")};
    if (withOwner(kind))
        c << QStringLiteral("数据归属ID(成员ID)") << QStringLiteral("数据归属(成员姓名)");
    c << QStringLiteral("消息内容") << QString();
    return c;
}

QString ImportTemplateHeader(int kind)
{
    const QStringList c = ImportColumns(kind);
    // Drops the first and last columns: for PublicData 7 columns leave 5 headings, for the kinds
    // with an owner 9 leave 7.
    return c.mid(1, c.size() - 2).join(QLatin1Char('\t'));
}

QString ImportTemplateFileName(int code)
{
    switch (code) {
    case PublicData:
        return QStringLiteral("公共数据_导入模版_(制表分隔符).txt");
    case PersonalData:
        return QStringLiteral("个人数据_导入模版_(制表分隔符).txt");
    case EventData:
        return QStringLiteral("事件数据_导入模版_(制表分隔符).txt");
    // Any other code means the sample for the format with blank lines between records, matching
    // the fallback in ImportTemplateText.
    default:
        return QStringLiteral("公共数据_导入模版_(空行分隔符).txt");
    }
}

QString ImportTemplateText(int code)
{
    if (code == PublicData || code == PersonalData || code == EventData)
        return ImportTemplateHeader(code) + QStringLiteral("\r\n");
    QString text;
    // Writes three records of two equal lines with a blank line between them, which
    // ParseImportLines reads back as three rows of two-line content.
    for (int i = 1; i <= 3; ++i) {
        if (i > 1)
            text += QStringLiteral("\r\n");
        const QString line = QStringLiteral("消息内容数据%1\r\n").arg(i);
        text += line + line;
    }
    return text;
}

bool IsValidUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back and wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a proxy, and the conversion to QString is what does the decoding. Without
    // this variable hasError() would have nothing to report.
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

QStringList DecodeImportLines(const QByteArray& bytes)
{
    QStringList lines;
    qsizetype begin = 0;
    // Each line is decoded by itself: one that is not valid UTF-8 is read as GBK, so a file may
    // mix both. Cutting at the raw bytes first works because neither encoding uses CR or LF inside
    // a multibyte character.
    const auto take = [&](qsizetype end) {
        const QByteArray line = bytes.mid(begin, end - begin);
        lines << (IsValidUtf8(line) ? QString::fromUtf8(line) : FromGbk(line));
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        take(i);
        // CR LF is one break, not two. Blank lines are kept, since they separate records in one
        // format and count towards line numbers in the other: "a", CR LF, CR LF, "b" gives "a", ""
        // and "b".
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        begin = i + 1;
    }
    // Takes a last line without a break. A file that ends with a break gets no extra empty line.
    if (begin < bytes.size())
        take(bytes.size());
    // a byte-order mark belongs to the file, not to the first line
    if (!lines.isEmpty() && lines.first().startsWith(QChar(0xFEFF)))
        lines.first().remove(0, 1);
    return lines;
}

ParsedImport ParseImportLines(const QStringList& lines, ImportFormat format, int kind, int firstNo)
{
    ParsedImport p;
    const int fields = static_cast<int>(ImportColumns(kind).size()) - 2;
    if (format == ImportFormat::Tabbed) {
        // The first line holds the headings, so a single line means there is no data.
        if (lines.size() <= 1) {
            p.error = QStringLiteral("处理失败,数据文件没有任何数据.");
            return p;
        }
        for (int i = 1; i < lines.size(); ++i) {
            if (lines[i].isEmpty())
                continue;
            QStringList f = SplitTextMax(lines[i], QStringLiteral("\t"), 9999);
            // A tab inside the content makes one field too many, and the whole file is refused
            // rather than the text cut. Rows parsed before that line remain in p.rows, so callers
            // must look at the error first. The number shown is the line in the file, headings and
            // blank lines included.
            if (f.size() > fields) {
                p.error = QStringLiteral("格式错误，请检查数据文件. 第 ") + QString::number(i + 1) + QStringLiteral(" 行");
                p.formatError = true;
                return p;
            }
            // Missing fields at the end become empty, so the reads by position below stay in
            // range. Whether they may be empty is left to ValidateImportRow.
            while (f.size() < fields)
                f << QString();
            ImportRow r;
            // Counts accepted rows, not lines, so skipped blank lines leave no gaps in the
            // numbering.
            r.no = firstNo + static_cast<int>(p.rows.size());
            // The reads follow the order of ImportColumns; a column added there needs its read at
            // the same place here.
            int k = 0;
            r.start = f[k++];
            r.expiry = f[k++];
            r.keyword = f[k++];
            r.title = f[k++];
            if (withOwner(kind)) {
                r.userId = f[k++];
                r.userName = f[k++];
            }
            r.content = f[k++];
            r.status = QStringLiteral("状态:就绪");
            p.rows << r;
        }
        return p;
    }
    QStringList record;
    // Ends the current record. Several blank lines in a row make no empty records, because nothing
    // is added while `record` is empty. Just the content is filled: dates and tag must be set
    // before ValidateImportRow accepts the row.
    const auto flush = [&] {
        if (record.isEmpty())
            return;
        ImportRow r;
        r.no = firstNo + static_cast<int>(p.rows.size());
        r.content = record.join(QStringLiteral("\r\n"));
        r.status = QStringLiteral("状态:就绪");
        p.rows << r;
        record.clear();
    };
    for (const QString& line : lines) {
        if (line.isEmpty())
            flush();
        else
            record << line;
    }
    // The last record usually has no blank line after it and would be lost without this call.
    flush();
    return p;
}

// The name goes in without an ID, so ValidateImportRow looks the owner up by name. Start date and
// tag are not set here and must be filled before that check can pass.
ImportRow WizardImportRow(int no, const QString& name, const QString& text)
{
    ImportRow r;
    r.no = no;
    r.userName = name;
    r.content = text;
    return r;
}

// Returns the text of the first failed check, or an empty text when the row is good. A null
// `record` means check only. The row itself is changed once its owner is found, even if the
// content check after it fails.
QString ValidateImportRow(ImportRow& row, int index, int kind, const MemberList& members, ValidatedRecord* record)
{
    const QString start = row.start.trimmed();
    if (start.isEmpty())
        return QStringLiteral("\"有效开始时间\"不能为空.");
    qint64 s = 0;
    if (!seconds(start, &s))
        return QStringLiteral("\"有效开始时间\" 日期格式不正确.");
    const QString end = row.expiry.trimmed();
    // An empty end date stays 0, the value that the DateColumn::NoExpiry filter looks for.
    qint64 x = 0;
    if (!end.isEmpty() && !seconds(end, &x))
        return QStringLiteral("\"有效结束时间\" 日期格式不正确.");
    const QString tag = row.keyword.trimmed();
    if (tag.isEmpty())
        return QStringLiteral("\"交互标签\"不能为空.");
    if (withOwner(kind)) {
        // Only PersonalData insists on an owner; other kinds with owner columns may leave both
        // empty, and an empty user ID is then stored.
        if (row.userId.isEmpty() && row.userName.isEmpty()) {
            if (kind == PersonalData)
                return QStringLiteral("\"数据归属ID(成员ID)或数据归属(成员姓名)\" 不能同时为空.");
        } else {
            // The ID wins when both are given, and the typed name is then not compared but
            // replaced by the member's own below.
            const bool byId = !row.userId.isEmpty();
            const QString typed = byId ? row.userId : row.userName;
            const QList<int> found = matches(members, typed, byId);
            const QString caption = byId ? QStringLiteral("\"数据归属ID(成员ID)\" ") : QStringLiteral("\"数据归属(成员姓名)\" ");
            if (found.isEmpty())
                return caption + typed + QStringLiteral(" 不存在.");
            if (found.size() > 1)
                return caption + typed + QStringLiteral(" 对应 ") + QString::number(found.size())
                       + QStringLiteral(" 个成员, 请改用成员ID (第 ") + QString::number(row.no) + QStringLiteral(" 行).");
            // Takes over ID and name as the member list spells them, since the match ignored case
            // and the ID goes into the statement.
            row.userId = members[found.first()].first;
            row.userName = members[found.first()].second;
        }
    }
    if (row.content.trimmed().isEmpty())
        return QStringLiteral("\"消息内容\"不能为空.");
    if (record) {
        record->index = index;
        // The order must match the column list in BuildImportBatches from StartTime on: start,
        // expiry, tag, title, user ID if the kind has owners, content. Tag and content are
        // trimmed, the title is stored as typed.
        record->sqlData = QString::number(s) + QLatin1Char(',') + QString::number(x) + QLatin1Char(',') + quoted(tag)
                          + QLatin1Char(',') + quoted(row.title)
                          + (withOwner(kind) ? QLatin1Char(',') + quoted(row.userId) : QString()) + QLatin1Char(',')
                          + quoted(row.content.trimmed());
    }
    return {};
}

QList<ImportBatch> BuildImportBatches(const QList<ValidatedRecord>& records, const ImportFixed& fixed, int batchRows)
{
    // An empty template counts as 0, while an empty application ID is an error. Both are checked
    // before any batch is built, so a bad setting throws with nothing sent.
    const QString tmpl = wholeNumber(fixed.templateId.isEmpty() ? QStringLiteral("0") : fixed.templateId,
                                     QStringLiteral("图文模版"));
    const QString agent = wholeNumber(fixed.agentId, QStringLiteral("应用ID"));
    // fixed.kind must be the kind the records were validated with: it decides on the UserID column
    // here and on its value there, and a mismatch gives the wrong number of values.
    const QString head = withOwner(fixed.kind)
                             ? QStringLiteral("Insert Into CorpData (uTemplate,CreateTime,DataTag,CorpID,AgentID,StartTime,"
                                              "ExpireTime,Keyword,Title,UserID,Content) Values ")
                             : QStringLiteral("Insert Into CorpData (uTemplate,CreateTime,DataTag,CorpID,AgentID,StartTime,"
                                              "ExpireTime,Keyword,Title,Content) Values ");
    const QString fixedPart = QLatin1Char('(') + tmpl + QLatin1Char(',') + QString::number(fixed.created)
                              + QLatin1Char(',') + QString::number(fixed.kind) + QLatin1Char(',') + quoted(fixed.corpId)
                              + QLatin1Char(',') + agent + QLatin1Char(',');
    QList<ImportBatch> batches;
    QString values;
    ImportBatch current;
    for (int j = 0; j < records.size(); ++j) {
        if (!values.isEmpty())
            values += QLatin1Char(',');
        values += fixedPart + records[j].sqlData + QLatin1Char(')');
        current.indexes << records[j].index;
        // Closes a batch when it is full or the records run out: 5 records at 2 a batch give 2, 2
        // and 1. A batchRows of 0 or less is never reached, so everything lands in one batch.
        if (current.indexes.size() == batchRows || j == records.size() - 1) {
            current.sql = head + values;
            batches << current;
            current = ImportBatch();
            values.clear();
        }
    }
    return batches;
}

int ImportOutcome::storedRows(const QList<ImportBatch>& all) const
{
    int n = 0;
    // value() gives an empty batch for an unknown index, which then counts as 0 rows. `all` must
    // be the list that was passed to RunImportBatches, as `stored` holds positions in it.
    for (int b : stored)
        n += static_cast<int>(all.value(b).indexes.size());
    return n;
}

QString ImportOutcome::report(const QList<ImportBatch>& all) const
{
    int total = 0;
    for (const ImportBatch& b : all)
        total += static_cast<int>(b.indexes.size());
    const int saved = storedRows(all);
    if (stored.size() == all.size() && failedBatch < 0 && !cancelled)
        return QStringLiteral("完成导入，请确认.共 ") + QString::number(total) + QStringLiteral(" 条记录");
    QString text = cancelled ? QStringLiteral("导入已取消.")
                             : QStringLiteral("导入失败 (第 ") + QString::number(failedBatch + 1)
                                   + QStringLiteral(" 批): ") + error;
    QStringList numbers;
    for (int b : stored)
        numbers << QString::number(b + 1);
    // With batches of 100, 100 and 50 rows and a failure in the third, this reports 2 batches (200
    // records) as saved, names them 1 and 2, and then 1 batch (50 records) as not saved. Numbers
    // are shown from 1, indexes count from 0.
    text += QStringLiteral("\r\n已保存 ") + QString::number(stored.size()) + QStringLiteral(" 批 (")
            + QString::number(saved) + QStringLiteral(" 条记录)");
    if (!numbers.isEmpty())
        text += QStringLiteral(": 第 ") + numbers.join(QStringLiteral(", ")) + QStringLiteral(" 批");
    text += QStringLiteral("\r\n未保存 ") + QString::number(all.size() - stored.size()) + QStringLiteral(" 批 (")
            + QString::number(total - saved) + QStringLiteral(" 条记录), 仍保持勾选, 可再次导入.");
    return text;
}

ImportOutcome RunImportBatches(const QList<ImportBatch>& batches, const QString& host, int port,
                               const std::atomic<bool>& stop, const std::function<void(int, int)>& progress)
{
    ImportOutcome o;
    o.batches = static_cast<int>(batches.size());
    for (int b = 0; b < batches.size(); ++b) {
        // The flag is read between batches, so a cancel lets the running statement finish. Batches
        // stored before it stay stored.
        if (stop) {
            o.cancelled = true;
            break;
        }
        try {
            RemoteExecConfirmed(batches[b].sql, host, port);
        } catch (const Error& e) {
            // The first failure ends the run, and later batches are not tried. What was stored
            // earlier is not undone, so a repeat should send just the batches missing from
            // `stored`.
            o.failedBatch = b;
            o.error = e.text();
            break;
        } catch (const std::exception& e) {
            o.failedBatch = b;
            o.error = QString::fromUtf8(e.what());
            break;
        }
        // Noted after the confirmed call returned, so a batch that threw is never listed as
        // stored.
        o.stored << b;
        if (progress)
            progress(b + 1, o.batches);
    }
    return o;
}

} // namespace tulvex::server
