// tulvex-webwx-sim: serves the web-chat simulator until SIGTERM or SIGINT.
#include "WebWxSimulator.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <pthread.h>

using namespace tulvex::webwxsim;

namespace {

// Turns the command line into a SimulatorOptions, runs one WebWxSimulator with it and keeps the
// process alive until a stop signal arrives. The argument loop fills the options, the checks after
// it refuse combinations that exclude each other, and the account is then loaded or generated. The
// stop signals are blocked before the simulator exists, then it is started, its settings lines are
// printed and the main thread waits. Exit status 0 means help or a signalled stop, 2 a bad command
// line, 1 an exception while loading or serving.
const char kUsage[] =
    "usage: tulvex-webwx-sim [--tls-cert F --tls-key K | --ca-out FILE]\n"
    "                        [--confirm-after N] [--poll-hold-ms MS] [--send-hold-ms MS]\n"
    "                        [--region 1|2|intl] [--move-on-redirect]\n"
    "                        [--contacts N | --contacts-file FILE] [--page-size P]\n"
    "                        [--fail RULE]... [--record FILE]\n"
    "\n"
    "Serves every role of the personal web-chat service over HTTPS on 127.0.0.1, one port per role,\n"
    "and prints the settings.ini lines that point Tulvex at it ([webwx] hosts, [network] ca_file).\n"
    "Runs until SIGTERM or SIGINT.\n"
    "\n"
    "  --tls-cert F --tls-key K   serve with this PEM certificate and key (F is also the CA file printed)\n"
    "  --ca-out FILE              without --tls-cert: write the certificate made at start to FILE\n"
    "                             (default: a file in a temporary folder, printed)\n"
    "  --confirm-after N          the poll after N polls says \"scanned\", the next \"confirmed\" (default 1);\n"
    "                             0: only a request to /control/scan or /control/confirm does\n"
    "  --poll-hold-ms MS          hold a poll without news this long before answering 408 (default 0)\n"
    "  --send-hold-ms MS          hold every message send this long before handling it (default 0)\n"
    "  --region 1|2|intl          the region a confirmed login is sent to (default 1)\n"
    "  --move-on-redirect         the first login redirect answers <redirecturl> to the region's host\n"
    "  --contacts N               generate N contacts (every fifth an official account) and N/10 group chats\n"
    "                             (default 20)\n"
    "  --contacts-file FILE       the account and its contacts from a JSON file (see docs/webwx-sim.md)\n"
    "  --page-size P              contacts per page of the contact list (default 0: one page)\n"
    "  --fail RULE                init-ret=CODE | send-ret=CODE[,skip=S][,times=T] | end-session-after=K\n"
    "                             | poll-code=CODE | redirect-hops=N | repeat-seq=S | remark-ret=CODE\n"
    "  --record FILE              write one JSON object per call and line\n"
    "\n"
    "Control paths on the login host (GET): /control/scan, /control/confirm, /control/expire,\n"
    "/control/end-session; e.g. curl --cacert CA https://127.0.0.1:PORT/control/confirm\n";

// Returns the exit status as well as printing, so a caller in main can write return
// usageError(...) and leave in one step. Status 2 keeps a wrong command line apart from the 1 used
// for runtime failures.
int usageError(const QString& message)
{
    std::fprintf(stderr, "tulvex-webwx-sim: %s\nTry tulvex-webwx-sim --help.\n", qPrintable(message));
    return 2;
}

// Accepts whole decimal numbers from 0 up. *out is written even when the result is false (0 for
// "abc", -5 for "-5"), so a caller must not use it after a failure; the callers here return at
// once.
bool number(const QString& v, int* out)
{
    bool ok = false;
    *out = v.toInt(&ok);
    return ok && *out >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the QR picture is a QImage: no display needed
    const QStringList args = app.arguments().mid(1);

    SimulatorOptions opt;
    QString contacts, contactsFile;
    // Counts by index because an option with a value also consumes the argument after it.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes effect as soon as it is reached: arguments after it are not looked at, while a
        // wrong one before it has already ended the run with status 2.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == QLatin1String("--move-on-redirect")) {
            opt.moveOnRedirect = true;
            continue;
        }
        // Options that take a value. The list and the if chain below must name the same options,
        // because the chain's last branch handles whatever is left as --fail: an option added here
        // alone would have its value parsed as a fault rule.
        static const QStringList valued{"--tls-cert",     "--tls-key", "--ca-out",   "--confirm-after",
                                        "--poll-hold-ms", "--send-hold-ms", "--region",  "--contacts", "--contacts-file",
                                        "--page-size",    "--fail",    "--record"};
        if (!valued.contains(a))
            return usageError("unknown argument " + a);
        if (i + 1 >= args.size())
            return usageError(a + " needs a value");
        // The next argument is taken as it stands, even when it begins with dashes: "--record
        // --region" records to a file named "--region".
        const QString v = args[++i];
        if (a == QLatin1String("--tls-cert")) {
            opt.tlsCertFile = v;
        } else if (a == QLatin1String("--tls-key")) {
            opt.tlsKeyFile = v;
        } else if (a == QLatin1String("--ca-out")) {
            opt.caOutFile = v;
        } else if (a == QLatin1String("--confirm-after")) {
            if (!number(v, &opt.confirmAfterPolls))
                return usageError("--confirm-after needs a number >= 0");
        } else if (a == QLatin1String("--poll-hold-ms")) {
            if (!number(v, &opt.pollHoldMs))
                return usageError("--poll-hold-ms needs a number >= 0");
        } else if (a == QLatin1String("--send-hold-ms")) {
            if (!number(v, &opt.sendHoldMs))
                return usageError("--send-hold-ms needs a number >= 0");
        } else if (a == QLatin1String("--region")) {
            if (v == QLatin1String("1"))
                opt.region = Region::First;
            else if (v == QLatin1String("2"))
                opt.region = Region::Second;
            else if (v == QLatin1String("intl"))
                opt.region = Region::International;
            else
                return usageError("--region is 1, 2 or intl");
        } else if (a == QLatin1String("--contacts")) {
            // Kept as text until all arguments are read, so that an empty string can mean "not
            // given" and the clash with --contacts-file is found in either order.
            contacts = v;
        } else if (a == QLatin1String("--contacts-file")) {
            contactsFile = v;
        } else if (a == QLatin1String("--page-size")) {
            if (!number(v, &opt.pageSize))
                return usageError("--page-size needs a number >= 0");
        } else if (a == QLatin1String("--record")) {
            opt.recordFile = v;
        } else {
            try {
                // Repeated --fail options add up in the order given; for the other options a later
                // value replaces the earlier one.
                opt.failRules.append(FailRule::parse(v));
            } catch (const std::exception& e) {
                // Caught here rather than by the handler at the end of main, so a malformed rule
                // counts as a usage error with status 2, not 1.
                return usageError(QString::fromUtf8(e.what()));
            }
        }
    }
    // Unequal emptiness means that just one of the two was given; both or neither pass.
    if (opt.tlsCertFile.isEmpty() != opt.tlsKeyFile.isEmpty())
        return usageError("--tls-cert and --tls-key go together");
    if (!opt.tlsCertFile.isEmpty() && !opt.caOutFile.isEmpty())
        return usageError("--ca-out is for the certificate made at start, not with --tls-cert");
    if (!contacts.isEmpty() && !contactsFile.isEmpty())
        return usageError("--contacts and --contacts-file exclude each other");

    try {
        if (!contactsFile.isEmpty()) {
            opt.account = Account::loadFile(contactsFile);
        } else if (!contacts.isEmpty()) {
            int n = 0;
            if (!number(contacts, &n))
                return usageError("--contacts needs a number >= 0");
            opt.account = Account::generate(n);
        }

        // The server threads inherit this mask, so the two signals reach sigwait below.
        sigset_t stopSignals;
        // Must come before the simulator starts its threads. Blocking also covers the time until
        // sigwait: a SIGTERM during start() stays pending and is taken as soon as the wait begins,
        // instead of ending the process without stop().
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

        WebWxSimulator sim(opt);
        sim.start();
        // Printed after start(), which binds the ports that these lines name.
        std::printf("%s", qPrintable(sim.settingsIni()));
        // When stdout is a pipe or file its buffer is not flushed per line, and the process now
        // blocks; without this a script reading the settings would wait until shutdown.
        std::fflush(stdout);

        int received = 0;
        // Which of the two signals came makes no difference, so the number received is not looked
        // at.
        sigwait(&stopSignals, &received);
        sim.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tulvex-webwx-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
