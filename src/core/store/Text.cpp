/*
 * Helpers that cut, fill and measure text, draw random values, convert date texts and look up
 * files. A few build on each other: ApplyFieldValues cuts its list with SplitTextMax, RandomTag
 * and RandomDigits draw through RandomInt, and UnixNowText goes through UnixSeconds. Byte lengths
 * are measured with GbkLength, while SplitWideChunks counts characters. ParseDateTimeText throws
 * on malformed input, whereas the file lookups answer with an empty list or -1. Apart from
 * constants, the state kept between calls is NowText's cache, one per thread.
 */
#include "store/Text.h"

#include "codecs/Gbk.h"
#include "common/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>

namespace tulvex {

QStringList SplitText(const QString& text, QChar separator)
{
    return text.split(separator, Qt::KeepEmptyParts);
}

QStringList SplitTextMax(const QString& text, const QString& separator, int maximum)
{
    // An empty separator matches at once without moving `from` on, so without this test the loop
    // could run forever.
    if (separator.isEmpty())
        return {text};
    QStringList out;
    qsizetype from = 0;
    for (;;) {
        // The maximum counts the cuts, not the items: "a,b,c" with maximum 1 gives "a" and "b,c",
        // so up to maximum + 1 items come back.
        if (maximum > 0 && out.size() >= maximum)
            break;
        const qsizetype at = text.indexOf(separator, from);
        if (at < 0)
            break;
        out << text.mid(from, at - from);
        from = at + separator.size();
    }
    out << text.mid(from);
    return out;
}

QStringList SplitWideChunks(const QString& text, int n)
{
    // size() counts UTF-16 units, never fewer than the characters, so a text that passes here
    // surely fits one piece. An empty text gives one empty item.
    if (n <= 0 || text.size() <= n)
        return {text};
    QStringList out;
    QString piece;
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        piece += text[i];
        // A surrogate pair is taken in one turn and so counts as one character; a piece may
        // therefore hold more than n units.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            piece += text[++i];
        if (++count == n) {
            out << piece;
            piece.clear();
            count = 0;
        }
    }
    if (!piece.isEmpty())
        out << piece;
    return out;
}

QString ApplyFieldValues(const QString& text, const QString& fieldList)
{
    QString result = text;
    if (fieldList.isEmpty())
        return result;
    // "{name}Ann{/}{city}Rome" becomes "{name}Ann" and "{city}Rome". Pieces without a complete,
    // non-empty "{name}" are skipped below, such as the empty one after a trailing "{/}".
    const QStringList pieces = SplitTextMax(fieldList, QStringLiteral("{/}"), 9999);
    for (const QString& piece : pieces) {
        const qsizetype open = piece.indexOf(QLatin1Char('{'));
        if (open < 0)
            continue;
        const qsizetype close = piece.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0)
            continue;
        const QString name = piece.mid(open + 1, close - open - 1);
        if (name.isEmpty())
            continue;
        const QString value = piece.mid(piece.indexOf(QLatin1Char('}')) + 1);
        // Replaces every occurrence, matching case; a placeholder that no piece names stays in the
        // text.
        result.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    }
    return result;
}

QString StripSpanTags(const QString& text)
{
    static const QString Open = QStringLiteral("<span");
    static const QString Close = QStringLiteral("</span>");
    QString s = text;
    // Each turn removes at least one "</span>", so the loop ends. Nested spans go from the inside:
    // "<span>a<span>b</span>c</span>" first becomes "c</span>", then "c". A "<span" that is never
    // closed stays.
    while (s.contains(Close)) {
        const qsizetype start = s.indexOf(Open);
        const qsizetype end = start < 0 ? -1 : s.indexOf(Close, start);
        if (end < 0) {
            s.remove(Close);
            break;
        }
        const QString element = s.mid(start, end + Close.size() - start);
        s.remove(element);
    }
    return s;
}

QString LeftBytes(const QString& text, int n)
{
    QString out;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString ch(text[i]);
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ch += text[++i];
        // ASCII counts as one byte without a conversion. After a pair, text[i] is its low
        // surrogate, so the whole pair in ch is measured.
        const qsizetype len = text[i].unicode() < 0x80 ? 1 : GbkLength(ch);
        // With n = 2, "a中" gives "a": the second character would bring the count to 3.
        if (bytes + len > n)
            break;
        bytes += len;
        out += ch;
    }
    return out;
}

bool IsNumberText(const QString& text)
{
    // Also refuses "5." and ".5"; signs and exponents fail in the loop below.
    if (text.isEmpty() || text.startsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('.')))
        return false;
    int dots = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('.'))
            ++dots;
        else if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    if (dots > 1)
        return false;
    if (dots == 1) {
        const QString whole = text.left(text.indexOf(QLatin1Char('.')));
        // Zeros count wherever they stand in the whole part: "10000.5" passes with four,
        // "100000.5" fails with five. Numbers without a point have no such limit.
        if (whole.count(QLatin1Char('0')) > 4)
            return false;
    }
    return true;
}

QString PadCaption(const QString& text, int n)
{
    const qsizetype len = GbkLength(text);
    if (len >= n)
        return text;
    // A text one byte short of n gets two blanks, while one of exactly n bytes gets none.
    return text + QString(n + 1 - len, QLatin1Char(' '));
}

int RandomInt(int a, int b)
{
    const int lo = qMin(a, b);
    const int hi = qMax(a, b);
    // bounded() leaves out its upper end, so 1 is added to make both ends possible; in 64 bits
    // this cannot overflow when hi is the largest int.
    return int(QRandomGenerator::global()->bounded(qint64(lo), qint64(hi) + 1));
}

QString RandomText(int length, bool digits, bool lower, bool upper, bool symbols)
{
    static const QString Digits = QStringLiteral("1234567890");
    static const QString Lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    static const QString Upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    static const QString Symbols = QStringLiteral("~`!@#$%^&*()_+=-0[];'.,/{}:\"<>?|\\");
    QString pool;
    if (digits)
        pool += Digits;
    if (lower)
        pool += Lower;
    if (upper)
        pool += Upper;
    if (symbols)
        pool += Symbols;
    // With no class chosen, letters and digits are used. Chosen classes only widen the pool; the
    // result need not hold a character of each.
    if (pool.isEmpty())
        pool = Lower + Upper + Digits;
    QString out;
    for (int i = 0; i < length; ++i)
        out += pool[int(QRandomGenerator::system()->bounded(int(pool.size())))];
    return out;
}

QString RandomTag()
{
    // The range has five digits throughout, so the tag is always "e" and 15 digits.
    QString s = QStringLiteral("e");
    for (int i = 0; i < 3; ++i)
        s += QString::number(RandomInt(10000, 99999));
    return s;
}

QString RandomDigits()
{
    QString s;
    for (int i = 0; i < 3; ++i)
        s += QString::number(RandomInt(10000, 99999));
    // Three draws of five digits and one of two make 17 digits, never starting with 0.
    return s + QString::number(RandomInt(10, 99));
}

QDateTime ParseDateTimeText(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        throw Error(QStringLiteral("\"%1\" is not a valid date and time").arg(text));
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Groups that did not match read as 0, so "2024-3-5" means midnight and "2024-3-5 7:30" has 0
    // seconds.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks only the digit counts; dates such as 2024-2-30 or an hour of 25 are
    // caught here.
    if (!date.isValid() || !time.isValid())
        throw Error(QStringLiteral("\"%1\" is not a valid date and time").arg(text));
    return QDateTime(date, time);
}

qint64 UnixSeconds(const QDateTime& dateTime)
{
    // The wall-clock fields are relabelled as UTC, not converted: 1970-01-01 08:00:00 gives 28800
    // in any zone. UnixToText formats in UTC for the same reason, so the two match.
    const qint64 ms = QDateTime(dateTime.date(), dateTime.time(), Qt::UTC).toMSecsSinceEpoch();
    return qint64(std::floor((double(ms) + 500.0) / 1000.0));
}

QString UnixToText(qint64 seconds)
{
    // Zero gives an empty text instead of 1970-01-01 00:00:00.
    if (seconds == 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString UnixNowText(bool withMilliseconds)
{
    const QDateTime now = QDateTime::currentDateTime();
    QString s = QString::number(UnixSeconds(now));
    if (withMilliseconds)
        s += QStringLiteral("%1").arg(now.time().msec(), 3, 10, QLatin1Char('0'));
    return s;
}

QString NowText()
{
    // Converting to local time reads the zone file on every call; the text
    // only changes once a second, so each thread keeps the current second's.
    thread_local qint64 second = -1;
    thread_local QString text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Compares for any difference, so a clock set back also renews the text; the starting -1 makes
    // a thread's first call fill it.
    if (now != second) {
        second = now;
        text = QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return text;
}

QString ExcelErrorText(const QString& message)
{
    // The line break is added even when no hint follows; when both patterns occur, the first one
    // decides.
    QString s = message + QStringLiteral("\r\n");
    if (message.contains(QStringLiteral("(Error) into type")))
        s += QStringLiteral("原因：Excel文档内容中含有错误的计算公式或值 如 N/A、#DIV,请更正.");
    else if (message.contains(QStringLiteral("(String) into type (Double)")))
        s += QStringLiteral("原因：Excel文档内容中标题行不允许数值标题,请更正.");
    return s;
}

QStringList ListFiles(const QString& folder, const QString& mask)
{
    QDir dir(folder);
    // QDir takes an empty path as the current directory, hence the separate test.
    if (folder.isEmpty() || !dir.exists())
        return {};
    QString filter = mask.trimmed();
    // To Qt "*.*" matches only names with a dot, so it is widened to "*".
    if (filter.isEmpty() || filter == QLatin1String("*.*"))
        filter = QStringLiteral("*");
    return dir.entryList({filter}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

qint64 FileSizeOf(const QString& path)
{
    const QFileInfo info(path);
    // A folder also gives -1, while an empty file gives 0.
    if (!info.exists() || info.isDir())
        return -1;
    return info.size();
}

QString NewGuidText()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

QString Utf8ToWide(const QByteArray& utf8)
{
    return QString::fromUtf8(utf8);
}

QByteArray Utf8ToCodePage(const QByteArray& utf8, int codePage)
{
    return ToCodePage(QString::fromUtf8(utf8), codePage);
}

} // namespace tulvex
