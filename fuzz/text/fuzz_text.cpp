// libFuzzer targets: the readers of text files that another program or a person writes.
// One source, four programs (the macro picks the reader):
//   FUZZ_CSV           address-book CSV import: encoding detection, then the CSV records
//   FUZZ_CONFIG_INI    Config.ini of the company server's services (code page 936)
//   FUZZ_SETTINGS_INI  settings.ini of the data folder
//   FUZZ_TIPS          the tips file shown in the status bar
//   FUZZ_BULK_IMPORT   the data centre's import files; the first byte picks the format
//                      (bit 0) and the kind (the rest), then the rows are checked
// Besides crashes, each checks what must hold for any input (abort on violation).
#include "app/Shell.h"
#include "common/Error.h"
#include "common/Settings.h"
#include "contacts/Csv.h"
#include "server/BulkImport.h"
#include "server/ConfigIni.h"
#include "server/DataCentre.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

#if defined(FUZZ_TIPS)
// The tips reader takes a path: each input is written to one file in a folder of its own.
QString tipsFile(const QByteArray& bytes)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tips.txt"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
    return path;
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    using namespace tulvex;
#if defined(FUZZ_CSV)
    const QString text = DecodeText(bytes);
    QList<CsvRecord> records;
    try {
        records = ParseCsv(text);
    } catch (const Error&) {
        return 0;   // a quoted field never closed: refused with its line
    }
    // What we write from the records reads back as the same records.
    QList<QStringList> fields;
    int lastLine = 0;
    for (const CsvRecord& r : records) {
        require(r.line > lastLine);
        lastLine = r.line;
        fields << r.fields;
    }
    const QList<CsvRecord> again = ParseCsv(WriteCsv(fields));
    require(again.size() == records.size());
    for (qsizetype i = 0; i < again.size(); ++i)
        require(again[i].fields == records[i].fields);
    (void)EncodeText(text);
#elif defined(FUZZ_CONFIG_INI)
    server::IniFile ini = server::IniFile::parse(bytes);
    const server::ServerConfig config = server::ReadServerConfig(ini);
    (void)server::PortOr(config.serverPort);
    try {
        (void)server::DecipherConfigPassword(config.serverId, config.serverPwd);
    } catch (const Error&) {
        // not a hex text: refused with a message
    }
    for (const QString& section : ini.sections())
        (void)server::ReadCompanionConfig(ini, section);
    // A key written is read back, and the lines we did not touch survive a save.
    ini.write(server::ServerConfigSection, QStringLiteral("FuzzKey"), QStringLiteral("value 1"));
    const server::IniFile reread = server::IniFile::parse(ini.toBytes());
    require(reread.read(server::ServerConfigSection, QStringLiteral("FuzzKey")) == QStringLiteral("value 1"));
#elif defined(FUZZ_SETTINGS_INI)
    const Settings settings = Settings::parse(bytes);
    for (const char* key : {"database/busy_timeout_ms", "server/max_answer_bytes", "log/keep_days"})
        (void)settings.integer64(QLatin1String(key), 7);
    (void)settings.flag(QStringLiteral("send/skip_fixed_waits"), false);
    (void)settings.text(QStringLiteral("wecom/api_base"));
    (void)settings.textEmptyAllowed(QStringLiteral("tips/url"));
    for (const QString& problem : settings.problems())
        require(!problem.isEmpty());
    (void)Settings::displayed(bytes);
#elif defined(FUZZ_TIPS)
    const TipsText tips = ReadTipsFile(tipsFile(bytes));
    require(tips.found);
    require(!tips.text.contains(QLatin1Char('\n')) && !tips.text.contains(QLatin1Char('\r')));
#elif defined(FUZZ_BULK_IMPORT)
    if (bytes.isEmpty())
        return 0;
    const auto format = (bytes[0] & 1) ? server::ImportFormat::Tabbed : server::ImportFormat::BlankLines;
    static const int kinds[] = {server::PublicData, server::PersonalData, server::EventData};
    const int kind = kinds[(static_cast<unsigned char>(bytes[0]) >> 1) % 3];
    const QStringList lines = server::DecodeImportLines(bytes.mid(1));
    server::ParsedImport parsed = server::ParseImportLines(lines, format, kind, 1);
    const server::MemberList members = {{QStringLiteral("zs"), QStringLiteral("张三")},
                                        {QStringLiteral("ls"), QStringLiteral("李四")},
                                        {QStringLiteral("ls2"), QStringLiteral("李四")}};
    for (qsizetype i = 0; i < parsed.rows.size(); ++i) {
        require(parsed.rows[i].no == static_cast<int>(i) + 1);
        server::ValidatedRecord record;
        (void)server::ValidateImportRow(parsed.rows[i], static_cast<int>(i), kind, members, &record);
    }
#else
#error "define one of FUZZ_CSV, FUZZ_CONFIG_INI, FUZZ_SETTINGS_INI, FUZZ_TIPS, FUZZ_BULK_IMPORT"
#endif
    return 0;
}
