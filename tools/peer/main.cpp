// tulvex-peer: a stand-in for the company server program, for tests and demonstrations.
#include "Peer.h"

#include "common/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <csignal>
#include <pthread.h>

namespace {

// Builds the text for both --help, where it goes to stdout, and for option errors, where it goes
// to stderr. The fault options are described by FaultGrammar() so that their help stays beside the
// ParseFault() that reads them.
QString usage()
{
    return QStringLiteral(
               "Usage: tulvex-peer --admin-password PASSWORD [options]\n"
               "\n"
               "A stand-in for the company server program, for tests and demonstrations only:\n"
               "it answers the remote command channel (commands 0, 1, 2, 100, 101) on 127.0.0.1\n"
               "from a SQLite file, translating the client's T-SQL through a fixed table of\n"
               "rewrites. It is not a server for real use.\n"
               "\n"
               "Options:\n"
               "  --port N                   TCP port on 127.0.0.1 (default 8181; 0 picks a free one)\n"
               "  --data-dir DIR             folder for peer.db and files/ (default ./tulvex-peer-data)\n"
               "  --admin-user ID            user ID of the administrator (default admin)\n"
               "  --admin-password PASSWORD  the administrator's password (required)\n"
               "  --user-key TEXT            key text of user passwords (default: [server] user_key_text)\n"
               "  --demo                     fill empty tables with a demonstration data set (jobs, a system\n"
               "                             log, users \"clerk\" and \"guest\" with the password \"demo\")\n")
        + tulvex::peer::FaultGrammar()
        + QStringLiteral("  --help                     show this text\n"
                         "\n"
                         "Prints \"listening on 127.0.0.1:PORT\" once it serves; stops on SIGINT or SIGTERM.\n");
}

} // namespace

// Exit codes: 0 after --help or a signalled stop, 1 when the peer cannot start, 2 when the command
// line is wrong.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    // Defaults that the usage text also states; change both together.
    tulvex::peer::PeerOptions o;
    o.port = 8181;
    o.dataDir = QDir::current().filePath(QStringLiteral("tulvex-peer-data"));
    bool havePassword = false;
    const QStringList args = app.arguments().mid(1);
    try {
        for (int i = 0; i < args.size(); ++i) {
            const QString& a = args[i];
            // Takes the word after the current option and advances i, so the loop does not read
            // that word as an option. The word is taken as it stands: "--data-dir --demo" names a
            // folder "--demo".
            auto value = [&]() -> QString {
                if (i + 1 >= args.size())
                    throw tulvex::Error(QStringLiteral("%1 needs a value").arg(a));
                return args[++i];
            };
            if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
                out << usage();
                return 0;
            } else if (a == QLatin1String("--port")) {
                bool ok = false;
                o.port = value().toInt(&ok);
                // 0 is valid and asks for a free port, which is why the real number is printed
                // after the start.
                if (!ok || o.port < 0 || o.port > 65535)
                    throw tulvex::Error(QStringLiteral("--port needs a number from 0 to 65535"));
            } else if (a == QLatin1String("--data-dir")) {
                o.dataDir = value();
            } else if (a == QLatin1String("--admin-user")) {
                o.adminUser = value();
            } else if (a == QLatin1String("--admin-password")) {
                o.adminPassword = value();
                havePassword = true;
            } else if (a == QLatin1String("--user-key")) {
                o.userKeyText = value();
            } else if (a == QLatin1String("--demo")) {
                o.demo = true;
            } else if (a == QLatin1String("--fault")) {
                // May be given several times; the faults keep the order of the command line.
                o.faults.append(tulvex::peer::ParseFault(value()));
            } else {
                throw tulvex::Error(QStringLiteral("unknown option \"%1\"").arg(a));
            }
        }
        // Checked after the loop because options come in any order. An empty password counts as
        // none.
        if (!havePassword || o.adminPassword.isEmpty())
            throw tulvex::Error(QStringLiteral("--admin-password is required"));
    } catch (const tulvex::Error& e) {
        err << "tulvex-peer: " << e.text() << "\n\n" << usage();
        return 2;
    }

    // Both signals are blocked before start() creates a thread. Otherwise a signal could be
    // delivered there and end the process by its default action, without stop().
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);   // the serving thread inherits the mask

    tulvex::peer::Peer peer(o);
    try {
        peer.start();
    } catch (const tulvex::Error& e) {
        err << "tulvex-peer: " << e.text() << Qt::endl;
        return 1;
    }
    // Qt::endl also flushes, so a program that reads this line through a pipe gets it while main
    // waits below.
    out << "listening on 127.0.0.1:" << peer.port() << Qt::endl;
    int sig = 0;
    // Sleeps until one of the two signals is pending, so stop() runs as ordinary code and not
    // inside a signal handler.
    sigwait(&set, &sig);
    peer.stop();
    return 0;
}
