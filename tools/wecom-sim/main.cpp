// tulvex-wecom-sim: serves the WeCom simulator until SIGTERM or SIGINT.
#include "WeComSimulator.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <pthread.h>

using namespace tulvex::wecomsim;

namespace {

// Printed in full to stdout by --help. The defaults quoted here (port 0, the company id and
// secret, 20 members, 5 departments) repeat the initial values in SimulatorOptions, so change both
// together.
const char kUsage[] =
    "usage: tulvex-wecom-sim [--port P] [--corp ID --secret S]\n"
    "                        [--members N --departments M | --directory FILE]\n"
    "                        [--record FILE] [--fail RULE]... [--tls-cert F --tls-key K]\n"
    "\n"
    "Serves the WeCom server interface and an image host on 127.0.0.1 and prints the base URL\n"
    "as its first line. Runs until SIGTERM or SIGINT.\n"
    "\n"
    "  --port P              port to listen on (default 0: a free port)\n"
    "  --corp ID --secret S  the only company id and secret that get a token\n"
    "                        (default wwsim0000000000001 / sim-secret)\n"
    "  --members N --departments M\n"
    "                        generate a directory (default 20 members, 5 departments)\n"
    "  --directory FILE      load the directory from a JSON file (see docs/wecom-sim.md)\n"
    "  --record FILE         write one JSON object per call and line\n"
    "  --tls-cert F --tls-key K\n"
    "                        serve HTTPS with this PEM certificate and key\n"
    "  --fail RULE           a scripted fault (repeatable):\n"
    "      expire-after=N    tokens issued so far expire after N calls carrying a valid token\n"
    "      errcode=CODE      answer {\"errcode\":CODE,...} instead of the normal reply\n"
    "                        (any whole number but 0; -1 is \"system busy\")\n"
    "      delay=MS          wait MS milliseconds before answering\n"
    "      drop              close the connection without a reply\n"
    "    followed by any of ,path=P ,user=ID ,party=ID ,skip=S ,times=K ,errmsg=TEXT\n"
    "      path=P            only calls to P (\"/cgi-bin/message/send\" or \"message/send\")\n"
    "      user=ID party=ID  (errcode) only message/send calls naming this recipient\n"
    "      skip=S times=K    let S matching calls pass, then apply to K calls (default: all)\n"
    "    e.g. --fail errcode=45009,path=message/send,skip=2,times=1  --fail drop,path=gettoken,times=1\n"
    "\n"
    "Image host: POST /upload with a multipart file part answers {\"errcode\":0,\"url\":...};\n"
    "GET /images/NAME serves the uploaded bytes.\n";

// Returns the exit status so that main can write "return usageError(...)". Status 2 marks a bad
// command line, while failures while loading or starting give 1. The text goes to stderr because a
// caller reads the base URL from stdout.
int usageError(const QString &message)
{
    std::fprintf(stderr, "tulvex-wecom-sim: %s\nTry tulvex-wecom-sim --help.\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    SimulatorOptions opt;
    QString members, departments, directory;
    // Options are handled left to right. A repeated option overwrites its earlier value, except
    // --fail, which appends a rule each time.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Every name in this list takes exactly one value. A name added here also needs its own
        // branch below, because the final else treats whatever is left as a --fail rule.
        static const QStringList valued{"--port", "--corp", "--secret", "--members", "--departments",
                                        "--directory", "--record", "--fail", "--tls-cert", "--tls-key"};
        if (!valued.contains(a))
            return usageError("unknown argument " + a);
        if (i + 1 >= args.size())
            return usageError(a + " needs a value");
        // Steps past the value so the loop does not read it as an option. The value is taken as it
        // stands, even with leading dashes: "--record --x" records to a file named "--x".
        const QString v = args[++i];
        if (a == QLatin1String("--port")) {
            bool isNumber = false;
            // toInt yields 0 on bad text, which is also the valid "free port" setting, so only the
            // flag tells "abc" from "0".
            opt.port = v.toInt(&isNumber);
            if (!isNumber || opt.port < 0 || opt.port > 65535)
                return usageError("bad port " + v);
        } else if (a == QLatin1String("--corp")) {
            opt.corpId = v;
        } else if (a == QLatin1String("--secret")) {
            opt.secret = v;
        } else if (a == QLatin1String("--members")) {
            // Kept as text until the pairing checks are done, with empty meaning not given.
            members = v;
        } else if (a == QLatin1String("--departments")) {
            departments = v;
        } else if (a == QLatin1String("--directory")) {
            directory = v;
        } else if (a == QLatin1String("--record")) {
            opt.recordFile = v;
        } else if (a == QLatin1String("--tls-cert")) {
            opt.tlsCertFile = v;
        } else if (a == QLatin1String("--tls-key")) {
            opt.tlsKeyFile = v;
        } else {
            try {
                // parse throws on bad text. This loop runs outside the later try block, so the
                // exception has to be caught here, and it then counts as a usage error.
                opt.failRules.append(FailRule::parse(v));
            } catch (const std::exception &e) {
                return usageError(QString::fromUtf8(e.what()));
            }
        }
    }
    // Looks at the arguments rather than at opt, because corpId and secret have non-empty defaults
    // and cannot show whether they were given.
    if (args.contains(QLatin1String("--corp")) != args.contains(QLatin1String("--secret")))
        return usageError("--corp and --secret go together");
    if (opt.tlsCertFile.isEmpty() != opt.tlsKeyFile.isEmpty())
        return usageError("--tls-cert and --tls-key go together");
    if (!directory.isEmpty() && (!members.isEmpty() || !departments.isEmpty()))
        return usageError("--directory cannot be combined with --members/--departments");
    if (members.isEmpty() != departments.isEmpty())
        return usageError("--members and --departments go together");

    try {
        if (!directory.isEmpty()) {
            opt.directory = Directory::loadFile(directory);
        } else if (!members.isEmpty()) {
            bool okMembers = false, okDepartments = false;
            const int n = members.toInt(&okMembers), m = departments.toInt(&okDepartments);
            // generate makes department 1 the root, so at least one department is required, while
            // a directory with no members is accepted: 0 and 1 pass, 0 and 0 do not.
            if (!okMembers || !okDepartments || n < 0 || m < 1)
                return usageError("--members needs a number >= 0 and --departments a number >= 1");
            opt.directory = Directory::generate(n, m);
        }

        // The server threads inherit this mask, so the two signals reach sigwait below.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        // Must come before start() creates its thread. A signal that arrives during startup then
        // stays pending until sigwait takes it, instead of killing the process before stop() can
        // run.
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

        WeComSimulator sim(opt);
        sim.start();
        // Printed only after start() has bound the socket, since with port 0 the real port is not
        // known earlier. A caller that has read this line can connect.
        std::printf("%s\n", qPrintable(sim.baseUrl()));
        // Stdout is usually fully buffered when piped, and main blocks next, so without the flush
        // the reader would wait for the URL until exit.
        std::fflush(stdout);

        int received = 0;
        // Parks the main thread while the background thread serves requests. Either signal leads
        // to the same orderly stop and status 0.
        sigwait(&stopSignals, &received);
        sim.stop();
    } catch (const std::exception &e) {
        // Reached when the directory file cannot be loaded or start() fails, for example on a port
        // already in use.
        std::fprintf(stderr, "tulvex-wecom-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
