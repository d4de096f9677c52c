#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace tulvex {

// settings.ini in the data folder: "[section]" lines and "key = value" lines,
// ";" or "#" starting a comment line. Keys are addressed as "section/key".
// Unknown keys are kept but never looked at; a malformed line or value is
// recorded in problems() and the default is used instead. A key given with an
// empty value counts as not given (its default is used), except where a reader
// asks for textEmptyAllowed(). Nothing here throws.
class Settings {
public:
    enum class Kind { Text, Integer, Flag };

    Settings() = default;

    // The kind of a known key's value; numbers and flags are checked as the
    // file is read, so a wrong one is reported with its line like a malformed line.
    static Kind kindOf(const QString& key);

    // A line of the file as problem texts show it: control characters and bytes
    // that are not UTF-8 escaped (\xNN), cut after 60 characters.
    static QString displayed(const QByteArray& raw);

    // Reads <dataDir>/settings.ini; a missing file gives an empty store.
    static Settings load(const QString& dataDir);
    // Parses the text of an ini file; `origin` names it in problem texts.
    static Settings parse(const QByteArray& content, const QString& origin = QStringLiteral("settings.ini"));

    // The value, or `fallback` when the key is missing or empty.
    QString text(const QString& key, const QString& fallback = {}) const;
    // The value as written, empty included; `fallback` only when the key is missing.
    QString textEmptyAllowed(const QString& key, const QString& fallback = {}) const;
    int integer(const QString& key, int fallback) const;
    qint64 integer64(const QString& key, qint64 fallback) const;
    bool flag(const QString& key, bool fallback) const;
    bool contains(const QString& key) const { return values_.contains(key.toLower()); }

    // Overrides a value in memory (tests, command-line switches).
    void set(const QString& key, const QString& value) { values_.insert(key.toLower(), value); }

    // Malformed lines and values met so far, one readable text each.
    QStringList problems() const { return problems_; }

private:
    void noteBadValue(const QString& key, const QString& expected) const;

    QString origin_;
    QHash<QString, QString> values_;
    QHash<QString, int> lines_;
    mutable QStringList problems_;
};

} // namespace tulvex
