// bench_remote: the client side of one large query answer.
// Starts tulvex-peer on a free loopback port, fills 100,000 rows of ten columns,
// fetches them once with command 1, then times on the answer's payload:
//   decode_s        inflate + answer document + dataset packet loaded and checked
//   inflate_only_s  inflating the same payload alone (zlib one-shot, output size known)
//   decode_ratio    decode_s / inflate_only_s
//   peak_rss_mb     the benchmark process's peak resident size (the peer runs apart)
// Each time is the best of several runs. Only these four lines go to standard output.
#include "PeerProcess.h"

#include "common/Error.h"
#include "server/remote/Dataset.h"
#include "server/remote/Document.h"
#include "server/remote/Frame.h"
#include "server/remote/TcpLink.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <chrono>
#include <zlib.h>
#include <cstdio>
#include <sys/resource.h>

using namespace tulvex;
using namespace tulvex::server;

namespace {

constexpr int Rows = 100000;
constexpr int Runs = 7;

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void fill(const QString& dbPath)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
    db.setDatabaseName(dbPath);
    if (!db.open())
        throw Error(db.lastError().text());
    QSqlQuery q(db);
    q.exec(QStringLiteral("pragma busy_timeout=10000"));
    const QString sql = QStringLiteral(
        "insert into wx_userlist(corpid,userid,name,department,position,mobile,gender,email,status) "
        "with recursive n(i) as (select 1 union all select i+1 from n where i<%1) "
        "select 'corp-bench', 'user'||i, '成员'||i, '['||(i%50)||']', '职位'||(i%17), '1380000'||substr('0000'||i,-5), "
        "i%3, 'user'||i||'@example.com', i%5 from n")
                            .arg(Rows);
    if (!q.exec(sql))
        throw Error(q.lastError().text());
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        QTemporaryDir dir;
        QProcess peer;
        const int port = bench::StartPeer(peer, QStringLiteral(TULVEX_PEER_EXE), dir.path());
        fill(dir.filePath(QStringLiteral("peer.db")));

        const QString sql = QStringLiteral("select corpid,userid,name,department,position,mobile,gender,email,status,Uniqid "
                                           "from wx_userlist(nolock) order by Uniqid");
        TcpLink link = TcpLink::connectTo(QStringLiteral("127.0.0.1"), port, 5000, 120000);
        WriteFrame(link, Compress(EncodeRequest(1, sql)));
        const QByteArray payload = ReadFrame(link);
        link.close();
        peer.terminate();
        peer.waitForFinished(10000);

        const std::uint64_t limit = 1ull << 30;
        double inflateBest = 1e9, decodeBest = 1e9;
        qsizetype inflated = 0;
        int records = 0;
        // The anchor: zlib's own one-shot inflate into a buffer of exactly the right size
        // (the client cannot know that size in advance; the anchor is given it for free).
        inflated = Decompress(payload.constData(), static_cast<std::size_t>(payload.size()), limit).size();
        for (int run = 0; run < Runs; ++run) {
            auto t0 = std::chrono::steady_clock::now();
            QByteArray plain(inflated, Qt::Uninitialized);
            uLongf size = static_cast<uLongf>(inflated);
            if (uncompress(reinterpret_cast<Bytef*>(plain.data()), &size, reinterpret_cast<const Bytef*>(payload.constData()),
                           static_cast<uLong>(payload.size())) != Z_OK || size != static_cast<uLongf>(inflated))
                throw Error(QStringLiteral("zlib could not inflate the payload"));
            inflateBest = std::min(inflateBest, seconds(std::chrono::steady_clock::now() - t0));
        }
        double firstDecode = 0;
        for (int run = 0; run < Runs; ++run) {
            auto t0 = std::chrono::steady_clock::now();
            QByteArray plain = Decompress(payload.constData(), static_cast<std::size_t>(payload.size()), limit);
            const Answer a = DecodeAnswer(std::move(plain));   // as the client does it
            const Dataset ds = Dataset::fromValue(a.data);
            decodeBest = std::min(decodeBest, seconds(std::chrono::steady_clock::now() - t0));
            if (run == 0)
                firstDecode = seconds(std::chrono::steady_clock::now() - t0);
            records = ds.recordCount();
        }
        if (records != Rows)
            throw Error(QStringLiteral("expected %1 records, got %2").arg(Rows).arg(records));

        // for the curious, on standard error: the cost of reading every value as text once
        {
            const QByteArray plain = Decompress(payload.constData(), static_cast<std::size_t>(payload.size()), limit);
            Dataset ds = Dataset::fromValue(DecodeAnswer(plain.constData(), static_cast<std::size_t>(plain.size())).data);
            auto t0 = std::chrono::steady_clock::now();
            qsizetype chars = 0;
            for (ds.first(); !ds.eof(); ds.next())
                for (int f = 0; f < ds.fieldCount(); ++f)
                    chars += ds.asText(f).size();
            err << "first (cold) decode " << firstDecode << " s; payload " << payload.size() << " bytes, inflated " << inflated << " bytes; reading all "
                << Rows * 10 << " values as text: " << seconds(std::chrono::steady_clock::now() - t0) << " s (" << chars
                << " chars)" << Qt::endl;
        }

        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        out << "decode_s: " << QString::number(decodeBest, 'f', 4) << '\n'
            << "inflate_only_s: " << QString::number(inflateBest, 'f', 4) << '\n'
            << "decode_ratio: " << QString::number(decodeBest / inflateBest, 'f', 2) << '\n'
            << "peak_rss_mb: " << QString::number(usage.ru_maxrss / 1024.0, 'f', 1) << '\n';
        out.flush();
        return 0;
    } catch (const Error& e) {
        err << "bench_remote: " << e.text() << Qt::endl;
        return 1;
    }
}
