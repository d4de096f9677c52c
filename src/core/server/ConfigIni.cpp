/*
 * Reads and writes an INI file in GBK and maps its sections to the server and companion settings.
 * IniFile keeps the original text of lines and section headers, so a change to one key leaves
 * comments, order and spacing elsewhere as they were. The usual path is open, then read or write
 * on the object in memory, then save; nothing reaches the disk before save. The password functions
 * convert the stored form of the login password and are not called by the reading and writing
 * functions, which pass that value on as it is. The last part builds connection strings for a
 * database test.
 */
#include "server/ConfigIni.h"

#include "codecs/Codecs.h"
#include "codecs/Gbk.h"
#include "common/AppContext.h"
#include "common/Error.h"
#include "store/Text.h"

#include <QFile>
#include <cctype>
#include <QSaveFile>

namespace tulvex::server {

// ================================================================ IniFile

IniFile IniFile::open(const QString& path)
{
    IniFile ini;
    QFile f(path);
    // A file that does not exist is no error: the result is an empty object with its path set, and
    // save() can then create it.
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("无法读取文件 %1: %2").arg(path, f.errorString()));
        ini = parse(f.readAll());
        ini.existed_ = true;
    }
    // Set after parse(), whose result replaces the whole object and has no path.
    ini.path_ = path;
    return ini;
}

IniFile IniFile::parse(const QByteArray& gbkBytes)
{
    IniFile ini;
    // LF is used just for a file that has LF and no CR LF. One CR LF is enough to have the whole
    // file written with CR LF.
    if (!gbkBytes.contains("\r\n") && gbkBytes.contains('\n'))
        ini.eol_ = QStringLiteral("\n");
    const QString text = FromGbk(gbkBytes);
    // The first section has no header and takes the lines before the first bracketed one. The
    // lookups skip it, so keys up there are kept in the file but not found.
    ini.sections_.append(Section{});
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Text ending in a line break splits into one extra empty piece. Keeping it would add a
        // blank line at each save.
        if (i == lines.size() - 1 && line.isEmpty())
            break;   // the file's last line break
        const QString t = line.trimmed();
        // Text after the closing bracket stays in the header line but is not part of the name.
        if (t.startsWith(QLatin1Char('[')) && t.contains(QLatin1Char(']'))) {
            Section s;
            s.name = t.mid(1, t.indexOf(QLatin1Char(']')) - 1).trimmed();
            s.header = line;
            ini.sections_.append(s);
            continue;
        }
        // The text is kept for every line; key and value are added when the line is a setting.
        // Comments, blank lines and lines without a name before "=" keep an empty key, which the
        // rest of the class takes to mean "not a setting".
        Line l;
        l.text = line;
        // The first "=" divides the line, so "a = b=c" gives key "a" and value "b=c".
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && !t.startsWith(QLatin1Char(';')) && !line.left(eq).trimmed().isEmpty()) {
            l.key = line.left(eq).trimmed();
            l.value = line.mid(eq + 1).trimmed();
        }
        ini.sections_.last().lines.append(l);
    }
    return ini;
}

IniFile::Section* IniFile::find(const QString& name)
{
    // If a section name occurs twice, the first one is found and the later one is neither read nor
    // changed.
    for (Section& s : sections_)
        if (!s.header.isEmpty() && s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

const IniFile::Section* IniFile::find(const QString& name) const
{
    return const_cast<IniFile*>(this)->find(name);
}

bool IniFile::hasSection(const QString& section) const
{
    return find(section) != nullptr;
}

bool IniFile::hasKey(const QString& section, const QString& key) const
{
    if (const Section* s = find(section))
        for (const Line& l : s->lines)
            if (!l.key.isEmpty() && l.key.compare(key, Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

QString IniFile::read(const QString& section, const QString& key, const QString& fallback) const
{
    if (const Section* s = find(section))
        for (const Line& l : s->lines)
            if (!l.key.isEmpty() && l.key.compare(key, Qt::CaseInsensitive) == 0)
                return l.value;
    return fallback;
}

void IniFile::write(const QString& section, const QString& key, const QString& value)
{
    // Such names would not read back as written: "=" would end the key early and "]" the section
    // name.
    if (key.trimmed().isEmpty() || key.contains(QLatin1Char('=')) || section.contains(QLatin1Char(']')))
        throw Error(QStringLiteral("Config.ini: invalid key %1/%2").arg(section, key));
    QString v = value;
    // A line break inside a value would begin a new line of the file, so each one becomes a blank.
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    Section* s = find(section);
    if (!s) {
        // a blank line between sections, as Windows writes them
        if (sections_.isEmpty())
            sections_.append(Section{});
        Section& last = sections_.last();
        // An empty file gets no blank line at its top, and a section already ending in a blank
        // line gets no second one.
        const bool emptyFile = sections_.size() == 1 && last.lines.isEmpty();
        const bool endsBlank = !last.lines.isEmpty() && last.lines.last().key.isEmpty()
            && last.lines.last().text.trimmed().isEmpty();
        if (!emptyFile && !endsBlank)
            last.lines.append(Line{});
        Section n;
        n.name = section;
        n.header = QLatin1Char('[') + section + QLatin1Char(']');
        sections_.append(n);
        // The pointer is taken after the append, since growing the list may move its sections.
        s = &sections_.last();
    }
    for (Line& l : s->lines)
        if (!l.key.isEmpty() && l.key.compare(key, Qt::CaseInsensitive) == 0) {
            // An unchanged value keeps the line's original text, including the spacing around "=".
            if (l.value != v) {
                l.value = v;
                l.text.clear();   // written anew
            }
            return;
        }
    // after the last key line, before trailing blank lines and comments
    int at = s->lines.size();
    // With lines "a=1", "b=2" and a blank one, this stops at position 2, so the new key goes
    // before the blank line. A section without keys gives position 0, right below the header.
    while (at > 0 && s->lines[at - 1].key.isEmpty())
        --at;
    // The empty text tells toBytes() to build the line from key and value.
    s->lines.insert(at, Line{{}, key, v});
}

QStringList IniFile::sections() const
{
    QStringList out;
    for (const Section& s : sections_)
        if (!s.header.isEmpty())
            out << s.name;
    return out;
}

QByteArray IniFile::toBytes() const
{
    QString out;
    for (const Section& s : sections_) {
        if (!s.header.isEmpty())
            out += s.header + eol_;
        // The original text wins where there is one; a changed or added setting is written as
        // key=value. Every line gets a line break, so a file that lacked the last one gains it.
        for (const Line& l : s.lines)
            out += (l.key.isEmpty() || !l.text.isEmpty() ? l.text : l.key + QLatin1Char('=') + l.value) + eol_;
    }
    return ToGbk(out);
}

void IniFile::save() const
{
    // QSaveFile writes to a temporary file and replaces the old one in commit(), so a failed write
    // leaves the existing file as it was.
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly) || f.write(toBytes()) < 0 || !f.commit())
        throw Error(QStringLiteral("无法写入文件 %1: %2").arg(path_, f.errorString()));
}

// ================================================================ ServerConfig

bool IsPortText(const QString& text)
{
    if (text.isEmpty())
        return false;
    // Compares with the ASCII digits, so a sign or a digit of another script is refused.
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

int PortOr(const QString& text, int fallback)
{
    const QString t = text.trimmed();
    if (!IsPortText(t))
        return fallback;
    bool ok = false;
    // Digits alone can still exceed the range of int; the conversion then fails and the fallback
    // is used.
    const int n = t.toInt(&ok);
    return ok ? n : fallback;
}

ServerConfig ReadServerConfig(const IniFile& ini)
{
    const QString& s = ServerConfigSection;
    ServerConfig c;
    c.connType = ini.read(s, QStringLiteral("ServerConnType"));
    c.validMode = ini.read(s, QStringLiteral("ServerValidMode"));
    c.serverName = ini.read(s, QStringLiteral("ServerName"));
    c.serverId = ini.read(s, QStringLiteral("ServerID"));
    // Taken in its stored form; DecipherConfigPassword is a separate step for the caller.
    c.serverPwd = ini.read(s, QStringLiteral("ServerPWD"));
    c.dynamicPort = ini.read(s, QStringLiteral("DynamicServerPort"));
    c.serverPort = ini.read(s, QStringLiteral("ServerPort"));
    c.database = ini.read(s, QStringLiteral("Database"));
    c.picStorePath = ini.read(s, QStringLiteral("PicStorePath"));
    c.clientPort = PortOr(ini.read(s, QStringLiteral("IOCPServerPort")));
    return c;
}

void WriteServerConfig(IniFile& ini, const ServerConfig& c, bool writePassword)
{
    const QString& s = ServerConfigSection;
    ini.write(s, QStringLiteral("ServerConnType"), c.connType.trimmed());
    ini.write(s, QStringLiteral("ServerValidMode"), c.validMode.trimmed());
    ini.write(s, QStringLiteral("ServerName"), c.serverName.trimmed());
    ini.write(s, QStringLiteral("ServerID"), c.serverId.trimmed());
    // The password is written exactly as given, without trimming or enciphering. With the flag
    // off, the value already in the file stays.
    if (writePassword)
        ini.write(s, QStringLiteral("ServerPWD"), c.serverPwd);
    ini.write(s, QStringLiteral("DynamicServerPort"), c.dynamicPort.trimmed());
    ini.write(s, QStringLiteral("ServerPort"), c.serverPort.trimmed());
    ini.write(s, QStringLiteral("Database"), c.database.trimmed());
    ini.write(s, QStringLiteral("PicStorePath"), c.picStorePath.trimmed());
    ini.write(s, QStringLiteral("IOCPServerPort"), QString::number(c.clientPort));
}

CompanionConfig ReadCompanionConfig(const IniFile& ini, const QString& section)
{
    CompanionConfig c;
    const QString ip = ini.read(section, QStringLiteral("IOCPServerIP"));
    // A missing or empty address leaves the default of CompanionConfig in place.
    if (!ip.isEmpty())
        c.serverIp = ip;
    c.serverPort = PortOr(ini.read(section, QStringLiteral("IOCPServerPort")));
    return c;
}

void WriteCompanionConfig(IniFile& ini, const QString& section, const CompanionConfig& c)
{
    ini.write(section, QStringLiteral("IOCPServerIP"), c.serverIp.trimmed());
    ini.write(section, QStringLiteral("IOCPServerPort"), QString::number(c.serverPort));
}

void WriteConfigDefaults(IniFile& ini)
{
    const QString& s = ServerConfigSection;
    // These calls overwrite values already present. Keys not listed here, such as PicStorePath,
    // are left alone.
    ini.write(s, QStringLiteral("ServerConnType"), QStringLiteral("0"));
    ini.write(s, QStringLiteral("ServerValidMode"), QStringLiteral("1"));
    ini.write(s, QStringLiteral("ServerName"), QStringLiteral("."));
    ini.write(s, QStringLiteral("ServerID"), QString());
    ini.write(s, QStringLiteral("ServerPWD"), QString());
    ini.write(s, QStringLiteral("DynamicServerPort"), QStringLiteral("1"));
    ini.write(s, QStringLiteral("ServerPort"), QStringLiteral("1433"));
    ini.write(s, QStringLiteral("Database"), QStringLiteral("ZIZevi"));
}

// ================================================================ ServerPWD

QString BuiltInKeyText()
{
    // The text is part of the password key, so a password stored under one setting has to be
    // deciphered under the same one.
    return App().settings.text(QStringLiteral("server/built_in_key_text"), QStringLiteral("Tv9$cfgK"));
}

namespace {

QByteArray configKey(const QString& keyText, const QString& loginId)
{
    // The login ID is part of the key, in capitals so that its case does not matter. After a
    // change of login ID the password must be enciphered again.
    return ToGbk(keyText + loginId.toUpper());
}

} // namespace

QString EncipherConfigPassword(const QString& loginId, const QString& password, const QString& keyText)
{
    // Four random characters go in front, so the same password gives different stored texts.
    // DecipherConfigPassword drops them by count, so both places must agree on four.
    const QByteArray plain = ToGbk(RandomText(4, true, true, true, true)) + EncodeSixBit(ToGbk(password));
    return QString::fromLatin1(DesEncryptHex(plain, configKey(keyText, loginId)));
}

QString DecipherConfigPassword(const QString& loginId, const QString& stored, const QString& keyText)
{
    // No stored password means an empty one, without any deciphering.
    if (stored.isEmpty())
        return {};
    // Characters beyond ASCII are replaced by "x", which is no hex digit, so they are refused and
    // isxdigit never gets a value outside its range. The message quotes at most 16 characters of
    // the stored text.
    for (QChar c : stored)
        if (!isxdigit(c.unicode() < 128 ? c.toLatin1() : 'x'))
            throw Error(QStringLiteral("\"%1\" is not a valid hex text.").arg(stored.left(16)));
    const QByteArray plain = DesDecryptHex(stored.toLatin1(), configKey(keyText, loginId));
    // Undoes the steps of EncipherConfigPassword in reverse: decrypt, drop the random front,
    // decode, then convert from GBK.
    return FromGbk(DecodeSixBit(plain.mid(4)));
}

// ================================================================ connection test

QString ConnectionStringValue(const QString& value)
{
    // Plain values stay unquoted. A semicolon would end the value early, a quote could open a
    // quoted one, and outer blanks could be lost.
    if (!value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('\'')) && !value.contains(QLatin1Char('"'))
        && value.trimmed() == value)
        return value;
    QString v = value;
    // Quotes inside are doubled before the outer ones are added, so a"b becomes "a""b".
    v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

DbTestConnection BuildDbTestConnection(int providerIndex, int authIndex, bool dynamicPort, const QString& serverName,
                                       const QString& loginId, const QString& password, const QString& port,
                                       bool quoteValues)
{
    auto val = [quoteValues](const QString& v) { return quoteValues ? ConnectionStringValue(v) : v; };
    DbTestConnection c;
    // Any index other than 1 selects SQLOLEDB.1.
    c.provider = providerIndex == 1 ? QStringLiteral("SQLNCLI.1") : QStringLiteral("SQLOLEDB.1");
    const QString p = QStringLiteral("Provider=") + c.provider + QStringLiteral(";App=");
    const QString a = QStringLiteral("Tulvex Connection Test");
    if (authIndex == 0) {
        if (dynamicPort) {
            c.connectionString = p + a + QStringLiteral(";Password=") + val(password)
                + QStringLiteral(";Persist Security Info=True;User ID=") + val(loginId)
                + QStringLiteral(";Data Source=") + val(serverName);
        } else {
            // Server and port form one value, such as "db,1433", so any quoting goes around both.
            // Login and password stay out of this string and are returned separately for the open
            // call, which openWithArguments announces.
            c.connectionString = p + a + QStringLiteral(";Persist Security Info=False;Data Source=")
                + val(serverName + QLatin1Char(',') + port);
            c.openWithArguments = true;
            c.openUserId = loginId;
            c.openPassword = password;
        }
    } else {
        c.connectionString = p + a + QStringLiteral(";Integrated Security=SSPI;Persist Security Info=False;Data Source=")
            + val(serverName + (dynamicPort ? QString() : QStringLiteral(",1433")));
    }
    return c;
}

} // namespace tulvex::server
