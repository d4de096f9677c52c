// The local directory sync: 50,000 members in 500 departments from the WeCom
// simulator into the local database, against the same 501 requests made and
// parsed without storing (sync_ratio), and the sync's store against one
// autocommit INSERT per member into the same SQLite file (naive_ratio).
//
// The fetch alone and the sync take turns for three rounds, each sync into a
// new, empty database file; the figures are the medians, so that one round
// slowed by other work on the machine does not decide the ratio.
#include "BenchUtil.h"
#include "WeComSimulator.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "contacts/DirectorySync.h"
#include "net/HttpTransport.h"
#include "store/Database.h"
#include "store/Sql.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace tulvex;

namespace {

constexpr int Members = 50000;
constexpr int Departments = 500;
constexpr int Rounds = 3;

// Processor time of the whole process (the simulator's threads included) since c0.
double cpuSeconds(std::clock_t c0)
{
    return double(std::clock() - c0) / CLOCKS_PER_SEC;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One autocommit INSERT per member, under another company id, removed again.
double naiveInsert(const DirectorySnapshot& snap)
{
    const QSqlDatabase db = LocalDb();
    const auto t0 = std::chrono::steady_clock::now();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("insert into wx_userlist(corpid,userid,name,alias,department,position,mobile,gender,"
                             "email,weixinid,avatar,status,wxplugin_status,extattr,rspdata) "
                             "values ('naive',?,?,?,?,?,?,?,?,?,?,?,?,?,'')"));
    for (const DirectoryMember& m : snap.members) {
        for (const QString* v : {&m.userid, &m.name, &m.alias, &m.department, &m.position, &m.mobile, &m.gender,
                                 &m.email, &m.weixinid, &m.avatar, &m.status, &m.status, &m.extattr})
            q.addBindValue(*v);
        if (!q.exec())
            throw Error(q.lastError().text());
    }
    const double s = bench::seconds(t0);
    ExecSQL(db, QStringLiteral("delete from wx_userlist where corpid='naive'"));
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    try {
        wecomsim::SimulatorOptions opt;
        opt.directory = wecomsim::Directory::generate(Members, Departments);
        wecomsim::WeComSimulator sim(opt);
        sim.start();

        DirectorySyncRequest request;
        request.apiBase = sim.baseUrl();
        request.corpId = opt.corpId;
        request.secret = opt.secret;
        request.token = sim.issueToken();

        FetchDirectory(request);   // warm-up: connections, the simulator's indexes
        std::vector<double> fetches;
        std::vector<double> syncs;
        std::vector<double> fetchCpus;
        std::vector<double> syncCpus;
        DirectorySnapshot snap;
        for (int round = 0; round < Rounds; ++round) {
            auto t0 = std::chrono::steady_clock::now();
            std::clock_t c0 = std::clock();
            snap = FetchDirectory(request);
            fetches.push_back(bench::seconds(t0));
            fetchCpus.push_back(cpuSeconds(c0));

            LocalDatabase::open(dir.path() + QStringLiteral("/round%1/").arg(round), App().settings);
            t0 = std::chrono::steady_clock::now();
            c0 = std::clock();
            const DirectorySyncResult r = RunLocalDirectorySync(request);
            syncs.push_back(bench::seconds(t0));
            syncCpus.push_back(cpuSeconds(c0));
            if (!r.ok || r.members != Members) {
                std::fprintf(stderr, "sync failed: %s (%d members)\n", qPrintable(r.error), r.members);
                return 1;
            }
            std::fprintf(stderr, "round %d: fetch %.3f s (processor %.3f s), sync %.3f s (processor %.3f s)\n",
                         round + 1, fetches.back(), fetchCpus.back(), syncs.back(), syncCpus.back());
        }
        const double fetchOnly = median(fetches);
        const double sync = median(syncs);

        // The store again over the rows the sync wrote, as every later sync does.
        const auto t0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        StoreDirectoryLocal(LocalDb(), request.corpId, snap);
        const double store = bench::seconds(t0);
        const double storeCpu = cpuSeconds(c0);
        const std::clock_t c1 = std::clock();
        const double naive = naiveInsert(snap);
        std::fprintf(stderr, "store %.3f s (processor %.3f s), naive inserts %.3f s (processor %.3f s)\n", store,
                     storeCpu, naive, cpuSeconds(c1));

        bench::print("sync_50k_s", sync);
        bench::print("fetch_only_s", fetchOnly);
        bench::print("sync_ratio", sync / fetchOnly);
        bench::print("sync_cpu_ratio", median(syncCpus) / median(fetchCpus));
        bench::print("naive_ratio", store / naive);
        CloseConnectionsOfThisThread();
        LocalDatabase::closeThisThread();
        sim.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
