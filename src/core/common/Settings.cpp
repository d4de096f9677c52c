/*
 * Reads settings.ini into a map from "section/key" to text, and converts values when they are
 * asked for. Loading passes the file's bytes to the parser, which skips faulty lines and records
 * each as a problem with its line number. The typed getters return the caller's fallback for a
 * missing, empty or unusable value, and add a problem for an unusable one. Names are lowered both
 * when stored and when looked up, so case does not matter.
 */
#include "common/Settings.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <optional>

namespace tulvex {

namespace {

// Keys whose value is a number or a flag; every other key is text.
const QHash<QString, Settings::Kind>& kinds()
{
    using K = Settings::Kind;
    // Lets the parser report a bad number or flag while loading, before anything reads it. Names
    // must be in lower case here, because the lookup lowers its key.
    static const QHash<QString, K> table = {
        {QStringLiteral("database/busy_timeout_ms"), K::Integer},
        {QStringLiteral("network/connect_timeout_ms"), K::Integer},
        {QStringLiteral("send/skip_fixed_waits"), K::Flag},
        {QStringLiteral("server/connect_timeout_ms"), K::Integer},
        {QStringLiteral("webwx/login_timeout_s"), K::Integer},
        {QStringLiteral("server/receive_timeout_ms"), K::Integer},
        {QStringLiteral("server/max_answer_bytes"), K::Integer},
        {QStringLiteral("services/command_timeout_ms"), K::Integer},
        {QStringLiteral("services/wait_timeout_ms"), K::Integer},
        {QStringLiteral("log/keep_days"), K::Integer},
        {QStringLiteral("greetings/request_pause_ms"), K::Integer},
        {QStringLiteral("greetings/max_bad_replies"), K::Integer},
    };
    return table;
}

std::optional<bool> flagValue(const QString& text)
{
    const QString v = text.toLower();
    if (v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on"))
        return true;
    if (v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off"))
        return false;
    return std::nullopt;
}

// Empty when the value fits the kind, else what it should have been.
QString kindMismatch(Settings::Kind kind, const QString& value)
{
    bool ok = true;
    switch (kind) {
    case Settings::Kind::Integer:
        // Checks against 64 bits only; a number too large for an int passes here and is caught by
        // integer().
        value.toLongLong(&ok);
        return ok ? QString() : QStringLiteral("a whole number");
    case Settings::Kind::Flag:
        return flagValue(value) ? QString() : QStringLiteral("a yes/no value");
    case Settings::Kind::Text:
        break;
    }
    return {};
}

} // namespace

Settings::Kind Settings::kindOf(const QString& key)
{
    return kinds().value(key.toLower(), Kind::Text);
}

// Makes raw bytes fit for a message: readable characters are copied, other bytes are written as
// escapes, and the text is cut after 60 of either.
QString Settings::displayed(const QByteArray& raw)
{
    constexpr int kMaxChars = 60;
    QString out;
    int shown = 0;
    qsizetype i = 0;
    while (i < raw.size() && shown < kMaxChars) {
        const auto b = static_cast<unsigned char>(raw[i]);
        // The lead byte tells the length of a UTF-8 sequence: 0xE4 announces 3 bytes. A stray
        // continuation byte gives 0 and is escaped.
        qsizetype len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // A missing or wrong continuation byte sets the length to 0, which also ends this loop.
        for (qsizetype k = 1; k < len; ++k)
            if (i + k >= raw.size() || (static_cast<unsigned char>(raw[i + k]) & 0xC0) != 0x80)
                len = 0;
        const QString ch = len > 0 ? QString::fromUtf8(raw.mid(i, len)) : QString();
        // A size above 1 means a surrogate pair, accepted as it is because isPrint() looks at a
        // single UTF-16 unit. The replacement character shows that decoding failed.
        const bool printable = !ch.isEmpty() && !ch.contains(QChar::ReplacementCharacter)
                               && (ch.size() > 1 || ch[0].isPrint());
        if (printable) {
            out += ch;
            i += len;
        } else {
            // a control character or a byte that is not part of valid UTF-8
            out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
            ++i;
        }
        ++shown;
    }
    if (i < raw.size())
        out += QStringLiteral("…");
    return out;
}

Settings Settings::load(const QString& dataDir)
{
    const QString path = QDir(dataDir).filePath(QStringLiteral("settings.ini"));
    QFile file(path);
    // A missing file is normal and gives plain defaults without a problem; a file that exists but
    // cannot be opened is reported.
    if (!file.exists())
        return Settings();
    if (!file.open(QIODevice::ReadOnly)) {
        Settings s;
        s.origin_ = path;
        s.problems_ << QStringLiteral("%1: cannot be read (%2); defaults are used").arg(path, file.errorString());
        return s;
    }
    return parse(file.readAll(), path);
}

Settings Settings::parse(const QByteArray& content, const QString& origin)
{
    Settings s;
    s.origin_ = origin;
    QByteArray data = content;
    // A byte order mark would otherwise stand before the first '[' and spoil that header.
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const QList<QByteArray> lines = data.split('\n');
    QString section;
    bool sectionOk = false;
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        // Trimming also removes the '\r' left by Windows line ends.
        const QByteArray raw = lines[i].trimmed();
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3) {
                s.problems_ << QStringLiteral("%1 line %2: malformed section header \"%3\"; its keys are ignored")
                                   .arg(origin).arg(lineNo).arg(displayed(raw));
                // Without this, the keys below a broken header would be filed under the section
                // before it.
                sectionOk = false;
                continue;
            }
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            sectionOk = !section.isEmpty();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // Zero means that nothing stands before the '='. The first '=' divides the line, so a
        // value may contain more of them.
        if (eq <= 0) {
            s.problems_ << QStringLiteral("%1 line %2: expected \"key = value\", got \"%3\"; line ignored")
                               .arg(origin).arg(lineNo).arg(displayed(raw));
            continue;
        }
        if (!sectionOk) {
            s.problems_ << QStringLiteral("%1 line %2: key outside a valid [section]; line ignored").arg(origin).arg(lineNo);
            continue;
        }
        const QString key = line.left(eq).trimmed().toLower();
        QString value = line.mid(eq + 1).trimmed();
        // Quotes preserve spaces at the ends of a value. The size check keeps a lone quote from
        // counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        const QString full = section + QLatin1Char('/') + key;
        // An empty value is accepted for every kind, since the typed getters treat it as not set.
        if (!value.isEmpty()) {
            const QString expected = kindMismatch(kindOf(full), value);
            if (!expected.isEmpty()) {
                s.problems_ << QStringLiteral("%1 line %2: %3 = \"%4\" is not %5; the default is used")
                                   .arg(origin).arg(lineNo).arg(full, displayed(value.toUtf8()), expected);
                // Also discards a valid value from an earlier line with the same key, so that the
                // default is used as the message says.
                s.values_.remove(full);
                continue;
            }
        }
        // When a key is repeated, the last usable line wins, and its number is the one quoted
        // later.
        s.values_.insert(full, value);
        s.lines_.insert(full, lineNo);
    }
    return s;
}

QString Settings::text(const QString& key, const QString& fallback) const
{
    const auto it = values_.constFind(key.toLower());
    // The condition covers both tests: a missing key and an empty value each give the fallback.
    return it == values_.constEnd() || it.value().isEmpty() ? fallback : it.value();
}

QString Settings::textEmptyAllowed(const QString& key, const QString& fallback) const
{
    const auto it = values_.constFind(key.toLower());
    // Here an empty value counts as a choice, and only a missing key gives the fallback.
    return it == values_.constEnd() ? fallback : it.value();
}

void Settings::noteBadValue(const QString& key, const QString& expected) const
{
    // values are read from worker threads too
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    const QString k = key.toLower();
    const QString where = lines_.contains(k) ? QStringLiteral("%1 line %2").arg(origin_).arg(lines_.value(k)) : origin_;
    const QString msg = QStringLiteral("%1: %2 = \"%3\" is not %4; the default is used")
                            .arg(where, key, displayed(values_.value(k).toUtf8()), expected);
    // A value may be read many times, but the same message is recorded once.
    if (!problems_.contains(msg))
        problems_ << msg;
}

qint64 Settings::integer64(const QString& key, qint64 fallback) const
{
    const auto it = values_.constFind(key.toLower());
    if (it == values_.constEnd() || it.value().isEmpty())
        return fallback;
    bool ok = false;
    const qint64 v = it.value().toLongLong(&ok);
    // Reached for keys that are not listed as numbers, whose values the parser took as plain text.
    if (!ok) {
        noteBadValue(key, QStringLiteral("a whole number"));
        return fallback;
    }
    return v;
}

int Settings::integer(const QString& key, int fallback) const
{
    const qint64 v = integer64(key, fallback);
    // For example, 3000000000 fits 64 bits but exceeds INT_MAX, so it is noted and the fallback
    // returned. The fallback itself is an int and passes this test.
    if (v < INT_MIN || v > INT_MAX) {
        noteBadValue(key, QStringLiteral("a whole number in range"));
        return fallback;
    }
    return int(v);
}

bool Settings::flag(const QString& key, bool fallback) const
{
    const auto it = values_.constFind(key.toLower());
    if (it == values_.constEnd() || it.value().isEmpty())
        return fallback;
    if (const std::optional<bool> v = flagValue(it.value()))
        return *v;
    noteBadValue(key, QStringLiteral("a yes/no value"));
    return fallback;
}

} // namespace tulvex
