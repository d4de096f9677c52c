/*
 * Converts between file bytes and text, and between text and CSV records. Reading goes through
 * DecodeText and then ParseCsv, writing through WriteCsv and then EncodeText. ParseCsv is a single
 * pass over the characters whose state is whether it stands inside quotes and whether a field is
 * under way.
 */
#include "contacts/Csv.h"

#include "codecs/Gbk.h"
#include "common/Error.h"

#include <QStringDecoder>

namespace tulvex {

QString DecodeText(const QByteArray& bytes, TextEncoding* detected)
{
    auto tell = [&](TextEncoding e) {
        if (detected)
            *detected = e;
    };
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        tell(TextEncoding::Utf8WithBom);
        return QString::fromUtf8(bytes.mid(3));
    }
    // Stateless makes a sequence cut off at the end of the bytes count as an error instead of
    // waiting for more input. Plain ASCII and empty input pass as UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        tell(TextEncoding::Utf8);
        return text;
    }
    tell(TextEncoding::Gbk);
    return FromGbk(bytes);
}

QByteArray EncodeText(const QString& text, TextEncoding* chosen)
{
    const QByteArray gbk = ToGbk(text);
    // Converting back shows whether anything was lost: a character outside the code page does not
    // return as itself, and the whole text then goes out as UTF-8.
    if (FromGbk(gbk) == text) {
        if (chosen)
            *chosen = TextEncoding::Gbk;
        return gbk;
    }
    if (chosen)
        *chosen = TextEncoding::Utf8WithBom;
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QList<CsvRecord> ParseCsv(const QString& text)
{
    QList<CsvRecord> out;
    CsvRecord record;
    QString field;
    bool quoted = false;       // inside a quoted field
    bool fieldStarted = false; // the record has a field under way (even an empty one after ",")
    int line = 1;
    int quoteLine = 0;
    record.line = 1;
    const qsizetype n = text.size();
    // Also closes the last field, so a blank line becomes a record with one empty field.
    auto endRecord = [&] {
        record.fields << field;
        out << record;
        record = CsvRecord();
        field.clear();
        fieldStarted = false;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // Line breaks inside quotes stay in the field but still count as lines, so later
                // records report their true line. CR LF counts once, at its LF.
                if (c == QLatin1Char('\n') || (c == QLatin1Char('\r') && !(i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))))
                    ++line;
                field += c;
            }
            continue;
        }
        // A quote opens a quoted field only at its start; in ab"c it is an ordinary character.
        if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
            quoteLine = line;
            fieldStarted = true;
        } else if (c == QLatin1Char(',')) {
            record.fields << field;
            field.clear();
            fieldStarted = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            endRecord();
            ++line;
            record.line = line;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (quoted)
        throw Error(QStringLiteral("第%1行的引号没有结束.").arg(quoteLine));
    // Ends a last record that has no line break. After "a," the empty second field is kept; after
    // a final line break nothing is pending and no record is added.
    if (fieldStarted || !field.isEmpty() || !record.fields.isEmpty())
        endRecord();
    return out;
}

QString WriteCsv(const QList<QStringList>& records)
{
    QString out;
    for (const QStringList& r : records) {
        for (qsizetype i = 0; i < r.size(); ++i) {
            if (i)
                out += QLatin1Char(',');
            const QString& v = r.at(i);
            const bool quote = v.contains(QLatin1Char(',')) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\r'))
                               || v.contains(QLatin1Char('\n')) || v.startsWith(QLatin1Char(' ')) || v.endsWith(QLatin1Char(' '));
            // The value say "hi" is written as "say ""hi""".
            if (quote)
                out += QLatin1Char('"') + QString(v).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
            else
                out += v;
        }
        out += QStringLiteral("\r\n");
    }
    return out;
}

} // namespace tulvex
