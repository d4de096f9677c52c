// bench_webwx: a text message to 2,000 personal contacts through the send
// engine against the web-chat simulator on loopback (HTTPS), beside a plain
// Python requests loop posting the same webwxsendmsg bodies over one
// kept-alive HTTPS session.
#include "WebWxSimulator.h"

#include "SendRuns.h"
#include "net/HttpTransport.h"
#include "webwx/WebWxLogin.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>

using namespace tulvex;
using namespace tulvex::webwxsim;

namespace {

// Logs in to the simulator once, then times the engine's sends over several rounds and writes
// matching request bodies for the Python loop. Both sides work from the same generated contacts,
// message text and login session, so the login has to succeed before anything is timed. The
// fastest engine round is turned into messages per second and set against the Python rate.
const int kRecipients = bench::countFromEnv("TULVEX_BENCH_WEBWX_COUNT", 2000);
constexpr int kRounds = 3;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString dataDir = tmp.path() + QLatin1Char('/');

    SimulatorOptions opt;
    opt.account = Account::generate(kRecipients);
    WebWxSimulator sim(opt);
    sim.start();
    bench::openDataFolder(dataDir, sim.settingsIni().toUtf8());

    // the login, as the window and the command run it (the simulator confirms by itself)
    WebWxLogin login;
    bool loggedIn = false;
    QObject::connect(&login, &WebWxLogin::loggedIn, &app, [&] {
        loggedIn = true;
        QCoreApplication::quit();
    });
    QObject::connect(&login, &WebWxLogin::loginEnded, &app, [](const QString& why) {
        std::fprintf(stderr, "login failed: %s\n", qPrintable(why));
        QCoreApplication::quit();
    });
    // Ends the event loop after a minute if neither login signal has arrived; loggedIn is then
    // still false and the run stops below.
    QTimer::singleShot(60000, &app, [] { QCoreApplication::quit(); });
    login.start();
    QCoreApplication::exec();
    if (!loggedIn) {
        std::fprintf(stderr, "no login\n");
        return 1;
    }

    QStringList nickNames;
    for (const Contact& c : opt.account.contacts)
        nickNames << c.nickName;
    const qint64 scheme = bench::schemeOf(nickNames);
    const QString content = QStringLiteral("{收信人名称}：本月工资已发放，请查收。");

    SendSetup s = bench::textSend(SendChannel::Personal, scheme, content, dataDir);
    const QList<qint64> ids = bench::keysOf(s.pending);

    double engineS = 0;
    for (int round = 0; round < kRounds; ++round) {
        s.personal = login.makeSender(false);
        // A negative time means failure and must be caught before the minimum is taken, or it
        // would win as the best round.
        const double e = bench::timedSend(s, ids, kRecipients, "engine");
        if (e < 0)
            return 1;
        // The first round replaces the initial 0, which no real time could beat.
        engineS = round == 0 ? e : std::min(engineS, e);
    }

    // the same bodies for the Python loop
    const WebSession& session = login.session();
    QFile bodies(dataDir + QStringLiteral("bodies.txt"));
    bodies.open(QIODevice::WriteOnly);
    QString url;
    for (const Contact& c : opt.account.contacts) {
        const HttpWxRequest r =
            SendTextRequest(session, c.userName, QString(content).replace(QStringLiteral("{收信人名称}"), c.nickName));
        // Overwritten on each pass, so the last contact's URL serves for all the bodies.
        url = r.Url;
        bodies.write(r.PostData.toUtf8() + '\n');
    }
    bodies.close();
    // Drops the seven characters of the header name, leaving only the value for the script.
    const QString cookie = session.CookieHeader.mid(int(qstrlen("Cookie:")));
    const double pythonS = bench::bestPythonSeconds(
        {QStringLiteral(BENCH_WEBWX_PY), url, bodies.fileName(), cookie, sim.caFile()}, kRounds);
    if (pythonS < 0)
        return 1;

    CloseConnectionsOfThisThread();
    sim.stop();

    // For example, 2000 recipients in 4 s give 500 per second; against 8 s for Python, vs_python
    // is 2.00.
    const double engineRps = kRecipients / engineS, pythonRps = kRecipients / pythonS;
    std::printf("engine_rps: %.1f\npython_rps: %.1f\nvs_python: %.2f\n", engineRps, pythonRps, engineRps / pythonRps);
    return 0;
}
