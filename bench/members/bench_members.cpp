// The online member load: 50,000 members in 500 departments from the WeCom
// simulator into the member tree model and its view, against the same 501
// requests made (through the same request threads) and parsed without
// building any tree; and the longest the window's thread kept a 10 ms timer
// waiting during the loads (wall clock, both rounds).
#include "WeComSimulator.h"

#include "common/AppContext.h"
#include "contacts/Members.h"
#include "net/Between.h"
#include "store/ParameterStore.h"
#include "ui/contacts/MemberTreeModel.h"
#include "wecom/Json.h"
#include "wecom/RequestWorker.h"
#include "wecom/WeComValues.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <cstdio>

using namespace tulvex;

namespace {

constexpr int Members = 50000;
constexpr int Departments = 500;

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class MemoryStore : public ParameterStore {
public:
    QString get(int nm) override { return values.value(nm); }
    void set(int nm, const QString& value) override { values.insert(nm, value); }
    QHash<int, QString> values;
};

TThreadHttpWX* request(const QString& url, const QString& tag, const QString& value)
{
    auto* t = new TThreadHttpWX;
    t->Tag = tag;
    t->Value = value;
    t->Url = url;
    t->Method = QStringLiteral("GET");
    t->WeComCheck = 1;
    return t;
}

// The anchor: department list, then one user list per department, all replies
// parsed as JSON and their members read; nothing is kept.
double fetchOnly(const WeComValues& v, qint64* membersSeen)
{
    QEventLoop loop;
    int outstanding = 0;
    qint64 seen = 0;
    const auto t0 = std::chrono::steady_clock::now();
    TThreadHttpWX* dep = request(MemberLoader::DepartmentListUrl(v.ApiBaseUrl, v.AccessToken), QStringLiteral("1000"), {});
    QObject::connect(dep, &TThreadHttpWX::resultReady, &loop, [&](int, const QString& envelope) {
        QJsonObject o;
        ParseJsonObject(Between(envelope, QStringLiteral("<response>"), QStringLiteral("</response>")), &o);
        const QJsonArray list = o.value(QStringLiteral("department")).toArray();
        outstanding = int(list.size());
        for (const QJsonValue& d : list) {
            const QString id = QString::number(d.toObject().value(QStringLiteral("id")).toInteger());
            TThreadHttpWX* u = request(MemberLoader::UserListUrl(v.ApiBaseUrl, v.AccessToken, id, QStringLiteral("0"),
                                                                 QStringLiteral("0")),
                                       QStringLiteral("1001"), id);
            QObject::connect(u, &TThreadHttpWX::resultReady, &loop, [&](int, const QString& text) {
                QJsonObject r;
                ParseJsonObject(Between(text, QStringLiteral("<response>"), QStringLiteral("</response>")), &r);
                for (const QJsonValue& m : r.value(QStringLiteral("userlist")).toArray())
                    seen += !m.toObject().value(QStringLiteral("userid")).toString().isEmpty();
                if (--outstanding == 0)
                    loop.quit();
            });
            u->start();
        }
    });
    dep->start();
    loop.exec();
    *membersSeen = seen;
    return since(t0);
}

// The load as the member page runs it: the loader, then the model and the view.
// `maxWaitMs`: the longest a 10 ms timer on this thread waited for its turn meanwhile.
double load(WeComValues& v, ParameterStore& store, ui::MemberTreeModel& model, QTreeView& view, int* copies,
            double* maxWaitMs)
{
    QEventLoop loop;
    MemberLoader loader(v, store);
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(10);
    auto last = std::chrono::steady_clock::now();
    *maxWaitMs = 0;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        *maxWaitMs = std::max(*maxWaitMs, 1000 * std::chrono::duration<double>(now - last).count());
        last = now;
    });
    beat.start();
    const auto t0 = std::chrono::steady_clock::now();
    QObject::connect(&loader, &MemberLoader::finished, &loop,
                     [&](int, std::shared_ptr<MemberTree> tree, bool) {
                         *copies = tree->memberCount();
                         model.setTree(std::move(tree));
                         const QModelIndex first = model.index(0, 0);
                         view.collapseAll();
                         view.expand(first);
                         view.setCurrentIndex(first);
                         loop.quit();
                     });
    QObject::connect(&loader, &MemberLoader::failed, &loop, [&](int, const QString& text) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(text));
        loop.exit(1);
    });
    loader.start();
    if (loop.exec() != 0)
        return -1;
    const double seconds = since(t0);
    // the tree as shown: laid out and drawn, still under the timer
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    wecomsim::SimulatorOptions opt;
    opt.directory = wecomsim::Directory::generate(Members, Departments);
    wecomsim::WeComSimulator sim(opt);
    sim.start();

    WeComValues v;
    v.ApiBaseUrl = sim.baseUrl();
    v.CorpId = opt.corpId;
    v.CorpSecret = opt.secret;
    v.AccessToken = sim.issueToken();
    MemoryStore store;

    ui::MemberTreeModel model;
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setHeaderHidden(true);
    view.setModel(&model);
    view.resize(260, 700);
    view.show();

    // Two rounds, alternating, best of each: the first warms up the simulator.
    double bestFetch = 1e9;
    double bestLoad = 1e9;
    double maxWait = 0;
    for (int round = 0; round < 2; ++round) {
        qint64 seen = 0;
        bestFetch = std::min(bestFetch, fetchOnly(v, &seen));
        model.clear();
        int copies = 0;
        double waitMs = 0;
        const double l = load(v, store, model, view, &copies, &waitMs);
        maxWait = std::max(maxWait, waitMs);
        if (l < 0 || copies < Members) {
            std::fprintf(stderr, "load incomplete: %d member nodes\n", copies);
            return 1;
        }
        bestLoad = std::min(bestLoad, l);
    }
    sim.stop();

    std::printf("load_50k_s: %.4g\n", bestLoad);
    std::printf("fetch_only_s: %.4g\n", bestFetch);
    std::printf("load_ratio: %.4g\n", bestLoad / bestFetch);
    std::printf("load_max_wait_ms: %.0f\n", maxWait);
    return 0;
}
