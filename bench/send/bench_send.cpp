// bench_send: a text message to 10,000 recipients through the send engine
// against the WeCom simulator on loopback, beside a plain Python loop and a
// plain libcurl loop making the same calls to the same simulator.
#include "WeComSimulator.h"

#include "SendRuns.h"
#include "contacts/Members.h"
#include "net/HttpTransport.h"
#include "send/WxSenders.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>

using namespace tulvex;
using namespace tulvex::wecomsim;

namespace {

// TULVEX_BENCH_SEND_COUNT gives a smaller run for profiling; the figures are
// meant for the default.
const int kRecipients = bench::countFromEnv("TULVEX_BENCH_SEND_COUNT", 10000);
constexpr int kRounds = 3;
constexpr int kBatchTurns = 5;

size_t discard(char*, size_t size, size_t n, void*)
{
    return size * n;
}

// One fixed body posted kRecipients times over one kept-alive connection.
double curlLoop(const QByteArray& url, const QByteArray& body)
{
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
    const auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecipients; ++i)
        if (curl_easy_perform(c) != CURLE_OK) {
            std::fprintf(stderr, "curl loop failed\n");
            std::exit(1);
        }
    const double s = bench::seconds(t);
    curl_easy_cleanup(c);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString dataDir = tmp.path() + QLatin1Char('/');

    SimulatorOptions opt;
    opt.directory = Directory::generate(kRecipients, 50);
    for (Member& m : opt.directory.members)
        m.status = 1;   // every recipient can receive
    WeComSimulator sim(opt);
    sim.start();
    bench::openDataFolder(dataDir,
                          QStringLiteral("[wecom]\napi_base = %1\nmedia_host = %1\n").arg(sim.baseUrl()).toUtf8());

    // the member tree: recipients are named by their userid (caption mode 1)
    auto tree = std::make_shared<MemberTree>();
    TWXCORPData root;
    root.IsDepartment = 1;
    root.DeptId = QStringLiteral("1");
    root.Key = QStringLiteral("dept.1");
    root.Caption = QStringLiteral("root");
    tree->addTopLevel(root);
    for (const Member& m : opt.directory.members) {
        TWXCORPData d;
        d.UserId = d.Key = m.userid;
        d.Name = m.name;
        d.Status = StatusText(QStringLiteral("1"));
        d.FollowState = FollowText(QStringLiteral("1"));
        d.Caption = MemberCaption(d, 1);
        d.ParentKey = QStringLiteral("dept.1");
        tree->addTopLevel(d);
    }
    tree->arrange();

    QStringList userids;
    for (const Member& m : opt.directory.members)
        userids << m.userid;
    const qint64 scheme = bench::schemeOf(userids);

    WeComValues values;
    values.ApiBaseUrl = sim.baseUrl();
    values.CorpId = opt.corpId;
    values.CorpSecret = opt.secret;
    values.AccessToken = sim.issueToken();
    values.AgentId = QString::number(opt.directory.agents.value(0).agentid);
    const QString content = QStringLiteral("{收信人名称}：本月工资已发放，请查收。");

    SendSetup s = bench::textSend(SendChannel::WeCom, scheme, content, dataDir);
    s.wecom = values;
    s.members = tree;
    const QList<Recipient> pending = s.pending;
    const QList<qint64> ids = bench::keysOf(pending);

    const QString url = sim.baseUrl() + QStringLiteral("/cgi-bin/message/send?access_token=") + values.AccessToken;
    const QByteArray fixed = TextBody(AddressPart(false, pending.first().name), values.AgentId, content, false).toUtf8();

    // Engine and ceiling take turns, so both meet the machine in the same
    // states; every figure is the best of its rounds.
    // the batched run: the same message without the name keyword (nothing personalised)
    SendSetup batched = s;
    batched.options.batch = true;
    batched.message.held.content = QString(content).remove(QStringLiteral("{收信人名称}："));
    double engineS = 0, curlS = 0, batchS = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double e = bench::timedSend(s, ids, kRecipients, "engine");
        const double c = curlLoop(url.toUtf8(), fixed);
        if (e < 0)
            return 1;
        // the batched run is twenty times shorter, so one pause of the machine
        // weighs twenty times more in it: it takes several turns per round
        for (int turn = 0; turn < kBatchTurns; ++turn) {
            const double b = bench::timedSend(batched, ids, kRecipients, "batched run");
            if (b < 0)
                return 1;
            batchS = round == 0 && turn == 0 ? b : std::min(batchS, b);
        }
        engineS = round == 0 ? e : std::min(engineS, e);
        curlS = round == 0 ? c : std::min(curlS, c);
    }

    // the same bodies for the Python loop
    QFile bodies(dataDir + QStringLiteral("bodies.txt"));
    bodies.open(QIODevice::WriteOnly);
    for (const Recipient& r : pending)
        bodies.write(TextBody(AddressPart(false, r.name), values.AgentId, QString(content).replace(
                                  QStringLiteral("{收信人名称}"), r.name), false).toUtf8() + '\n');
    bodies.close();
    const double pythonS = bench::bestPythonSeconds({QStringLiteral(BENCH_SEND_PY), url, bodies.fileName()}, kRounds);
    if (pythonS < 0)
        return 1;

    CloseConnectionsOfThisThread();
    sim.stop();

    const double engineRps = kRecipients / engineS, pythonRps = kRecipients / pythonS, ceilingRps = kRecipients / curlS;
    const double batchRps = kRecipients / batchS;
    std::printf("engine_rps: %.1f\npython_rps: %.1f\nceiling_rps: %.1f\nvs_python: %.2f\nvs_ceiling: %.2f\n"
                "batch_rps: %.1f\nbatch_vs_engine: %.2f\n",
                engineRps, pythonRps, ceilingRps, engineRps / pythonRps, engineRps / ceilingRps, batchRps,
                batchRps / engineRps);
    return 0;
}
