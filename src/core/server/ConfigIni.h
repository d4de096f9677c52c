#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tulvex::server {

// A Windows-style INI file in code page 936. Lines we do not touch (comments,
// unknown keys and sections, blank lines) are written back as they were read;
// a changed key keeps its place, a new key goes to the end of its section and
// a new section to the end of the file. Section and key names compare without case.
class IniFile {
public:
    IniFile() = default;
    // Reads the file; a missing file gives an empty document bound to the path.
    static IniFile open(const QString& path);
    static IniFile parse(const QByteArray& gbkBytes);

    QString path() const { return path_; }
    bool existedOnOpen() const { return existed_; }

    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    // The raw value after "=" with surrounding blanks removed; `fallback` when missing.
    QString read(const QString& section, const QString& key, const QString& fallback = {}) const;
    void write(const QString& section, const QString& key, const QString& value);
    QStringList sections() const;

    QByteArray toBytes() const;
    // Writes the document to its path (atomically); throws Error on failure.
    void save() const;

private:
    struct Line {
        QString text;      // the line as read; empty for a key line written anew
        QString key;       // non-empty for key lines
        QString value;
    };
    struct Section {
        QString name;      // empty: lines before the first section
        QString header;    // the "[name]" line as read
        QList<Line> lines;
    };
    Section* find(const QString& name);
    const Section* find(const QString& name) const;

    QString path_;
    bool existed_ = false;
    QString eol_ = QStringLiteral("\r\n");
    QList<Section> sections_;
};

// ---- the company server's settings (section ServerConfig)

inline const QString ServerConfigSection = QStringLiteral("ServerConfig");
constexpr int DefaultClientPort = 8181;

struct ServerConfig {
    QString connType;        // "0" SQL Server (SQLOLEDB.1), "1" SQL Native Client (SQLNCLI.1)
    QString validMode;       // "0" SQL login, "1" integrated security
    QString serverName;
    QString serverId;
    QString serverPwd;       // enciphered, lower-case hex
    QString dynamicPort;     // "1" yes, "0" use serverPort
    QString serverPort;
    QString database;
    QString picStorePath;
    int clientPort = DefaultClientPort;   // IOCPServerPort

    int providerIndex() const { return connType == QLatin1String("1") ? 1 : 0; }
    int authIndex() const { return validMode == QLatin1String("1") ? 1 : 0; }
    bool isDynamicPort() const { return dynamicPort != QLatin1String("0"); }
};

// A port text counts as a number when it is made of decimal digits only.
bool IsPortText(const QString& text);
// The number of a port text, `fallback` when it is not one.
int PortOr(const QString& text, int fallback = DefaultClientPort);

ServerConfig ReadServerConfig(const IniFile& ini);
// Writes every key of the section; ServerPWD only when `writePassword`.
void WriteServerConfig(IniFile& ini, const ServerConfig& config, bool writePassword);

// The companion services' sections: where each finds the company server.
struct CompanionConfig {
    QString serverIp = QStringLiteral("127.0.0.1");
    int serverPort = DefaultClientPort;
};
CompanionConfig ReadCompanionConfig(const IniFile& ini, const QString& section);
void WriteCompanionConfig(IniFile& ini, const QString& section, const CompanionConfig& config);

// The keys written when Config.ini is created.
void WriteConfigDefaults(IniFile& ini);

// ---- the SQL password in ServerPWD

// Key text of ServerPWD ([server] built_in_key_text); the login ID is appended, upper-cased.
QString BuiltInKeyText();
// Four random characters + the 6-bit encoding of the password, DES-enciphered, lower-case hex.
QString EncipherConfigPassword(const QString& loginId, const QString& password,
                               const QString& keyText = BuiltInKeyText());
// The clear password; "" for an empty value. Throws Error when the value is not hex text.
QString DecipherConfigPassword(const QString& loginId, const QString& stored,
                               const QString& keyText = BuiltInKeyText());

// What the password field shows in place of the stored password.
inline const QString StoredPasswordPlaceholder = QStringLiteral("Vvzuf15087542");

// ---- the database connection test

struct DbTestConnection {
    QString provider;           // "SQLOLEDB.1" or "SQLNCLI.1"
    QString connectionString;
    QString openUserId;         // arguments of the open call (fixed port with SQL login)
    QString openPassword;
    bool openWithArguments = false;
};
// Builds the test's connection. With `quoteValues` a password (or login ID or
// server name) holding ";", "'" or "\"" is written in double quotes with inner
// double quotes doubled, as connection strings require; without it the value is
// pasted as it is (the old form, which breaks on such passwords).
DbTestConnection BuildDbTestConnection(int providerIndex, int authIndex, bool dynamicPort,
                                       const QString& serverName, const QString& loginId,
                                       const QString& password, const QString& port,
                                       bool quoteValues = true);
// A connection-string value, quoted when it has to be.
QString ConnectionStringValue(const QString& value);

} // namespace tulvex::server
