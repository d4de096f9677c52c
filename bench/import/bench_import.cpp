// bench_import: the data-centre bulk import of a generated tab-separated file of
// 100,000 personal records (owners by name among 50 members) into tulvex-peer.
//   parse_only_s    decoding the file's lines, reading the rows, checking them and
//                   building the statements (no server)
//   import_100k_s   all of that and sending the statements of 500 rows
//   send_only_s     the anchor: sending the same statements, built beforehand
//   import_ratio    import_100k_s / send_only_s
//   rows_per_s      rows imported per second
// Each time is the best of three runs; the table is emptied between runs.
// TULVEX_BENCH_ROWS sets another row count. Only these lines go to standard output.
#include "compose/BenchUtil.h"
#include "remote/PeerProcess.h"

#include "common/Error.h"
#include "server/BulkImport.h"
#include "server/DataCentre.h"
#include "server/remote/Remote.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>

using namespace tulvex;
using namespace tulvex::server;

namespace {

constexpr int Runs = 3;

// The outcome of everything that precedes sending, kept so that the anchor can send the same
// statements without building them again.
struct Prepared {
    QList<ImportBatch> batches;
    int rows = 0;
};

// Builds the import file in memory. Row 30 gets day 03 (1 + 30 % 28), title gz2 (30 % 7), the
// owner at index 30 and the amount 3030. The remainder by 28 keeps the day valid in March, and
// members must not be empty because its size is a divisor.
QByteArray generate(int rows, const MemberList& members)
{
    QByteArray file = ImportTemplateHeader(PersonalData).toUtf8() + "\r\n";
    file.reserve(rows * 90);
    for (int i = 0; i < rows; ++i) {
        const auto& m = members[i % members.size()];
        file += QStringLiteral("2024-03-%1 08:00:00\t\tgz%2\t工资单\t\t%3\t{姓名}您好, 本月工资 %4 元.\r\n")
                    .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                    .arg(i % 7)
                    .arg(m.second)
                    .arg(3000 + i)
                    .toUtf8();
    }
    return file;
}

// Runs the import's local stages in order: decode and split the lines, check each row against the
// members, then build the statements. The first error throws, so a timed run cannot pass with part
// of the rows left out.
Prepared prepare(const QByteArray& file, const MemberList& members)
{
    ParsedImport p = ParseImportLines(DecodeImportLines(file), ImportFormat::Tabbed, PersonalData, 1);
    if (!p.error.isEmpty())
        throw Error(p.error);
    QList<ValidatedRecord> records;
    records.reserve(p.rows.size());
    for (int i = 0; i < p.rows.size(); ++i) {
        ValidatedRecord r;
        // An empty message means the row was accepted and r is filled in.
        const QString message = ValidateImportRow(p.rows[i], i, PersonalData, members, &r);
        if (!message.isEmpty())
            throw Error(message);
        records << r;
    }
    Prepared out;
    out.rows = static_cast<int>(records.size());
    out.batches = BuildImportBatches(records, {QStringLiteral("0"), 1700000000, PersonalData, QStringLiteral("wwbench"),
                                               QStringLiteral("1000002")});
    return out;
}

void send(const Prepared& p, int port)
{
    const std::atomic<bool> go{false};
    const ImportOutcome o = RunImportBatches(p.batches, QStringLiteral("127.0.0.1"), port, go);
    // A negative failedBatch means that no batch failed; anything else throws, so an aborted send
    // is not recorded as a fast one.
    if (o.failedBatch >= 0)
        throw Error(o.error);
}

// Called before each timed send, outside the clock, so both kinds of run insert into an empty
// table and the final count reflects a single run.
void empty(int port)
{
    RemoteExec(QStringLiteral("delete from CorpData"), QStringLiteral("127.0.0.1"), port);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    try {
        // The row count changes the work but not the labels: import_100k_s keeps its name with a
        // smaller count, so such figures don't compare with a full run.
        const int rows = bench::countFromEnv("TULVEX_BENCH_ROWS", 100000);
        MemberList members;
        for (int i = 0; i < 50; ++i)
            members.append({QStringLiteral("user%1").arg(i), QStringLiteral("成员%1").arg(i)});
        const QByteArray file = generate(rows, members);

        // Declared before peer and therefore destroyed after it: if something throws, the process
        // is killed before its data folder is removed.
        QTemporaryDir dir;
        QProcess peer;
        const int port = bench::StartPeer(peer, QStringLiteral(TULVEX_PEER_EXE), dir.path());

        // Start values far above a real run, so the first measurement replaces them.
        double parseBest = 1e9, importBest = 1e9, sendBest = 1e9;
        Prepared prepared;
        for (int run = 0; run < Runs; ++run) {
            auto t0 = std::chrono::steady_clock::now();
            prepared = prepare(file, members);
            parseBest = std::min(parseBest, bench::seconds(t0));
        }
        // The full import and the anchor alternate, so a slow spell on the machine is likelier to
        // touch both sides of the ratio.
        for (int run = 0; run < Runs; ++run) {
            empty(port);
            auto t0 = std::chrono::steady_clock::now();
            // Preparation is repeated here on purpose, inside the clock; the anchor below reuses
            // the statements left by the last parse run.
            send(prepare(file, members), port);
            importBest = std::min(importBest, bench::seconds(t0));
            empty(port);
            t0 = std::chrono::steady_clock::now();
            send(prepared, port);
            sendBest = std::min(sendBest, bench::seconds(t0));
        }
        // The table now holds what the last anchor send stored. A count other than rows means lost
        // or doubled records, and the figures are withheld.
        Dataset d = RemoteQuery(QStringLiteral("select count(*) from CorpData"), QStringLiteral("127.0.0.1"), port);
        d.first();
        if (d.asInteger(0) != rows)
            throw Error(QStringLiteral("expected %1 stored rows, found %2").arg(rows).arg(d.asInteger(0)));
        peer.terminate();
        peer.waitForFinished(10000);
        err << rows << " rows in " << prepared.batches.size() << " statements" << Qt::endl;

        bench::print("import_100k_s", importBest);
        bench::print("parse_only_s", parseBest);
        bench::print("send_only_s", sendBest);
        bench::print("import_ratio", importBest / sendBest);
        // Taken from the best full import, preparation included: 100,000 rows in 2 s would give
        // 50,000.
        bench::print("rows_per_s", rows / importBest);
    } catch (const Error& e) {
        err << "bench_import: " << e.text() << Qt::endl;
        return 1;
    }
    return 0;
}
