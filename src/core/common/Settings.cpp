#include "common/Settings.h"

#include <QDir>
#include <QFile>
#include <QMutex>

namespace tulvex {

Settings Settings::load(const QString& dataDir)
{
    const QString path = QDir(dataDir).filePath(QStringLiteral("settings.ini"));
    QFile file(path);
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
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const QString text = QString::fromUtf8(data);
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString section;
    bool sectionOk = false;
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3) {
                s.problems_ << QStringLiteral("%1 line %2: malformed section header \"%3\"; its keys are ignored")
                                   .arg(origin).arg(lineNo).arg(line);
                sectionOk = false;
                continue;
            }
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            sectionOk = !section.isEmpty();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            s.problems_ << QStringLiteral("%1 line %2: expected \"key = value\", got \"%3\"; line ignored")
                               .arg(origin).arg(lineNo).arg(line);
            continue;
        }
        if (!sectionOk) {
            s.problems_ << QStringLiteral("%1 line %2: key outside a valid [section]; line ignored").arg(origin).arg(lineNo);
            continue;
        }
        const QString key = line.left(eq).trimmed().toLower();
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        const QString full = section + QLatin1Char('/') + key;
        s.values_.insert(full, value);
        s.lines_.insert(full, lineNo);
    }
    return s;
}

QString Settings::text(const QString& key, const QString& fallback) const
{
    const auto it = values_.constFind(key.toLower());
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
                            .arg(where, key, values_.value(k), expected);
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
    if (!ok) {
        noteBadValue(key, QStringLiteral("a whole number"));
        return fallback;
    }
    return v;
}

int Settings::integer(const QString& key, int fallback) const
{
    const qint64 v = integer64(key, fallback);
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
    const QString v = it.value().toLower();
    if (v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on"))
        return true;
    if (v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off"))
        return false;
    noteBadValue(key, QStringLiteral("a yes/no value"));
    return fallback;
}

} // namespace tulvex
