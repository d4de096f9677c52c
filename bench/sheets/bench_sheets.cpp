// bench_sheets: the workbook readers on generated sheets of 10 columns (texts,
// numbers, dates, percentages): 100,000 rows in .xlsx (libxlsxwriter) and
// 65,535 rows in .xls (python3-xlwt; the format holds at most 65,536 rows).
// Anchors: python3-openpyxl in read-only mode and python3-xlrd reading the same
// values, and inflating the .xlsx sheet part alone. The peak memory is that of
// a child process that only reads. Times are CPU seconds of the reading process
// on both sides, best of several rounds: the machine the benchmarks run on is
// shared, and wall-clock time there measures the neighbours. The content
// wizard's run (reading included) for 10,000 recipients is put against reading
// the sheet alone.
#include "../compose/BenchUtil.h"

#include "common/Error.h"
#include "common/Settings.h"
#include "sheets/Sheet.h"
#include "store/Database.h"
#include "wizards/Runs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <xlsxwriter.h>
#include <zip.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr int XlsxRows = 100000;
constexpr int XlsRows = 65535;
constexpr int Rounds = 5;

using Clock = std::chrono::steady_clock;

// CPU seconds of this process (the reading runs on one thread).
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void writeXlsx(const QString& path)
{
    lxw_workbook* wb = workbook_new(path.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "数据");
    lxw_format* day = workbook_add_format(wb);
    format_set_num_format(day, "yyyy-mm-dd");
    lxw_format* percent = workbook_add_format(wb);
    format_set_num_format(percent, "0.00%");
    lxw_format* money = workbook_add_format(wb);
    format_set_num_format(money, "#,##0.00");
    const char* titles[] = {"姓名", "部门", "工号", "基本工资", "奖金", "扣款", "实发", "比例", "入职日期", "备注"};
    for (int c = 0; c < 10; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], nullptr);
    char text[64];
    for (int r = 1; r <= XlsxRows; ++r) {
        const lxw_row_t row = lxw_row_t(r);
        std::snprintf(text, sizeof text, "员工%06d", r);
        worksheet_write_string(ws, row, 0, text, nullptr);
        std::snprintf(text, sizeof text, "部门%02d", r % 20);
        worksheet_write_string(ws, row, 1, text, nullptr);
        worksheet_write_number(ws, row, 2, r, nullptr);
        worksheet_write_number(ws, row, 3, 5000 + r % 1000 + 0.5, money);
        worksheet_write_number(ws, row, 4, (r * 37) % 2000, nullptr);
        worksheet_write_number(ws, row, 5, -((r * 13) % 300) / 4.0, nullptr);
        worksheet_write_number(ws, row, 6, 6000.25 + r % 777, money);
        worksheet_write_number(ws, row, 7, (r % 100) / 100.0, percent);
        worksheet_write_number(ws, row, 8, 36526 + r % 9000, day);   // from 2000-01-01
        std::snprintf(text, sizeof text, "备注%d", r % 50);
        worksheet_write_string(ws, row, 9, text, nullptr);
    }
    if (workbook_close(wb) != LXW_NO_ERROR) {
        std::fprintf(stderr, "libxlsxwriter failed\n");
        std::exit(1);
    }
}

QString python()
{
    // the Debian interpreter, which has the Debian packages the anchors use
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                              : QStringLiteral("python3");
}

QByteArray runPython(const QStringList& args)
{
    QProcess p;
    p.start(python(), QStringList{QStringLiteral(BENCH_SHEETS_PY)} + args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "python anchor %s failed: %s\n", qPrintable(args.join(' ')),
                     p.readAllStandardError().constData());
        std::exit(1);
    }
    return p.readAllStandardOutput();
}

// Seconds the anchor reports for reading, best of `rounds`; checks it saw `cells` values.
double pythonRead(const QString& reader, const QString& path, std::size_t cells, int rounds)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const QList<QByteArray> parts = runPython({reader, path}).trimmed().split('\t');
        if (parts.size() != 2 || parts[1].toULongLong() != cells) {
            std::fprintf(stderr, "%s read %s values, we read %zu\n", qPrintable(reader),
                         parts.value(1).constData(), cells);
            std::exit(1);
        }
        best = std::min(best, parts[0].toDouble());
    }
    return best;
}

// Best of the rounds of reading the file; the sheet of the last round is returned.
double ourRead(const QString& path, tulvex::sheets::Sheet& sheet)
{
    double best = 1e9;
    for (int i = 0; i < Rounds; ++i) {
        sheet = {};   // the previous round's sheet is freed outside the time
        const double start = cpuSeconds();
        sheet = tulvex::sheets::ReadActiveSheet(path);
        best = std::min(best, cpuSeconds() - start);
    }
    return best;
}

double inflateSheetPart(const QString& path)
{
    int code = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!zip) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    std::vector<char> buffer(1 << 16);
    double best = 1e9;
    for (int i = 0; i < Rounds; ++i) {
        const double start = cpuSeconds();
        zip_file_t* f = zip_fopen(zip, "xl/worksheets/sheet1.xml", 0);
        while (zip_fread(f, buffer.data(), buffer.size()) > 0) {
        }
        zip_fclose(f);
        best = std::min(best, cpuSeconds() - start);
    }
    zip_discard(zip);
    return best;
}

// The content wizard's run over the sheet for 10,000 recipients of the list
// (every tenth employee), after reading the sheet; CPU seconds of both.
double wizardRound(const QString& xlsx, const QString& dataDir)
{
    namespace w = tulvex::wizards;
    tulvex::LocalDatabase::open(dataDir, tulvex::Settings());
    QList<w::Target> targets;
    for (int r = 10; r <= XlsxRows; r += 10) {
        const QString name = QString::asprintf("员工%06d", r);
        targets.append({name, name.toUpper(), name});
    }
    const double start = cpuSeconds();
    const tulvex::sheets::Sheet sheet = tulvex::sheets::ReadActiveSheet(xlsx);
    w::ContentSettings settings;
    settings.columns = w::ReadColumns(sheet).mid(1);
    const w::RunResult result = w::RunContent(tulvex::LocalDatabase::connection(), 1, sheet, targets, settings, {});
    const double seconds = cpuSeconds() - start;
    if (result.written != targets.size()) {
        std::fprintf(stderr, "the wizard wrote %d of %lld recipients\n", result.written, qlonglong(targets.size()));
        std::exit(1);
    }
    tulvex::LocalDatabase::close();
    return seconds;
}

// Best of the rounds of the wizard's run, each into a new data folder, as the
// reading is timed.
double wizardRun(const QString& xlsx, const QDir& dir)
{
    double best = 1e9;
    for (int i = 0; i < Rounds; ++i)
        best = std::min(best, wizardRound(xlsx, dir.filePath(QStringLiteral("data%1").arg(i))));
    return best;
}

// Peak resident memory, in MiB, of this program run as a child that only reads `path`.
double childPeakRssMb(const QString& self, const QString& path)
{
    QProcess p;
    p.start(self, {QStringLiteral("--read-only"), path});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "reading child failed: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    return p.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--read-only") {
        try {
            const auto sheet = tulvex::sheets::ReadActiveSheet(QFile::decodeName(argv[2]));
            std::printf("%.1f\n", bench::peakRssMb());
            return sheet.entries().empty() ? 1 : 0;
        } catch (const tulvex::Error& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.text()));
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    // --wizard FILE: only the wizard's run over FILE, once (to profile it)
    if (argc == 3 && QByteArray(argv[1]) == "--wizard") {
        QTemporaryDir data;
        try {
            std::printf("%.3f\n", wizardRound(QFile::decodeName(argv[2]), data.path()));
        } catch (const tulvex::Error& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.text()));
            return 1;
        }
        return 0;
    }
    // --write DIR: only write the two workbooks into DIR (to profile a reader on them)
    const bool writeOnly = argc == 3 && QByteArray(argv[1]) == "--write";
    QTemporaryDir temporary;
    const QDir dir(writeOnly ? QFile::decodeName(argv[2]) : temporary.path());
    const QString xlsx = dir.filePath(QStringLiteral("bench.xlsx"));
    const QString xls = dir.filePath(QStringLiteral("bench.xls"));
    auto start = Clock::now();
    writeXlsx(xlsx);
    std::fprintf(stderr, "wrote %s in %.1f s\n", qPrintable(xlsx), bench::seconds(start));
    start = Clock::now();
    runPython({QStringLiteral("xlwt"), xls, QString::number(XlsRows)});
    std::fprintf(stderr, "wrote %s in %.1f s\n", qPrintable(xls), bench::seconds(start));
    if (writeOnly)
        return 0;

    try {
        tulvex::sheets::Sheet sheet;
        const double xlsxS = ourRead(xlsx, sheet);
        const std::size_t xlsxCells = sheet.entries().size();
        const double inflateS = inflateSheetPart(xlsx);
        const double openpyxlS = pythonRead(QStringLiteral("openpyxl"), xlsx, xlsxCells, 1);
        const double xlsS = ourRead(xls, sheet);
        const std::size_t xlsCells = sheet.entries().size();
        const double xlrdS = pythonRead(QStringLiteral("xlrd"), xls, xlsCells, 2);
        const double wizardS = wizardRun(xlsx, dir);
        const QString self = QCoreApplication::applicationFilePath();
        const double rss = std::max(childPeakRssMb(self, xlsx), childPeakRssMb(self, xls));

        bench::print("xlsx_read_s", xlsxS);
        bench::print("xlsx_vs_python", openpyxlS / xlsxS);
        bench::print("xlsx_read_ratio", xlsxS / inflateS);
        bench::print("xls_read_s", xlsS);
        bench::print("xls_vs_python", xlrdS / xlsS);
        bench::print("peak_rss_mb", rss);
        bench::print("wizard_100k_s", wizardS);
        bench::print("wizard_ratio", wizardS / xlsxS);
    } catch (const tulvex::Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.text()));
        return 1;
    }
    return 0;
}
