/*
 * Turns the command line into one of three runs: printing help or version, a headless command, or
 * the desktop program. Options are parsed before a Qt application object exists, then the data
 * folder is resolved and the log opened on it; both kinds of run close the log at their end. A
 * headless command writes its errors through a device that copies them to the log and remembers
 * the last line, which becomes the logged reason when the command fails.
 */
#include "cli/Commands.h"
#include "common/AppContext.h"
#include "common/DailyLog.h"
#include "ui/app/Desktop.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIODevice>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

struct Parsed {
    QString dataDir;
    QStringList words;
    bool help = false;
    bool version = false;
    QString error;
};

// Global options may stand anywhere; everything else is the command and its arguments.
Parsed parse(int argc, char** argv)
{
    Parsed p;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--data-dir")) {
            // The value is the next argument whatever it looks like, so only a trailing
            // "--data-dir" is an error.
            if (i + 1 >= argc) {
                p.error = QStringLiteral("--data-dir needs a folder");
                return p;
            }
            p.dataDir = QString::fromLocal8Bit(argv[++i]);
        } else if (a.startsWith(QLatin1String("--data-dir="))) {
            // Drops the 11 characters of "--data-dir=": "--data-dir=/tmp/x" gives "/tmp/x", and
            // nothing after the sign gives an empty folder without an error.
            p.dataDir = a.mid(11);
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            p.help = true;
        } else if (a == QLatin1String("--version") || a == QLatin1String("-v")) {
            p.version = true;
        } else {
            // Unknown options land here too and are left to the command.
            p.words << a;
        }
    }
    return p;
}

// Standard error of a headless command: written through at once, and each
// whole line also goes to the day's log ("warning:" lines as warnings).
class LoggedStderr : public QIODevice {
public:
    LoggedStderr() { open(QIODevice::WriteOnly); }
    ~LoggedStderr() override
    {
        if (!pending_.isEmpty())
            logLine(pending_);
    }
    // The last whole line written: the reason of a failed command.
    QString lastLine() const { return last_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        std::fwrite(data, 1, static_cast<size_t>(len), stderr);
        std::fflush(stderr);
        pending_.append(data, len);
        // One write may hold several lines or part of one: "a\nb\nc" logs "a" and "b" and keeps
        // "c" for the next write. Decoding whole lines only also keeps a UTF-8 character split
        // between two writes intact.
        for (qsizetype nl; (nl = pending_.indexOf('\n')) >= 0;) {
            logLine(pending_.left(nl));
            pending_.remove(0, nl + 1);
        }
        return len;
    }

private:
    void logLine(const QByteArray& bytes)
    {
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.isEmpty())
            return;
        // Kept before the prefix is cut, so lastLine() returns warnings with their "warning:".
        last_ = line;
        if (line.startsWith(QLatin1String("warning:")))
            tulvex::log::Warning(line.mid(8).trimmed());
        else
            tulvex::log::Info(QStringLiteral("stderr: ") + line);
    }

    QByteArray pending_;
    QString last_;
};

// Headless commands print only their own lines. Qt's platform start-up asks
// for the runtime folder and warns when XDG_RUNTIME_DIR is unset (ssh, cron,
// systemd services), though a command never uses that folder: that one
// message is dropped; every other message passes to Qt's own handler.
QtMessageHandler qtHandler = nullptr;

void headlessMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    // Null until qInstallMessageHandler has returned the previous handler; messages are then
    // printed directly.
    if (qtHandler)
        qtHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

int runHeadless(int argc, char** argv, const QString& dataDir, const QStringList& words)
{
    // Installed before the application object, whose construction can already raise the message to
    // be dropped.
    qtHandler = qInstallMessageHandler(headlessMessages);
    std::unique_ptr<QCoreApplication> app;
    if (tulvex::cli::NeedsGui(words)) {
        // Must be set before QGuiApplication is constructed, which picks its platform then; it
        // lets such commands run without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const QString command = tulvex::cli::CommandName(words);
    tulvex::log::Open(dataDir);
    tulvex::log::Info(QStringLiteral("tulvex %1 started: %2").arg(tulvex::App().VersionText, command));
    LoggedStderr errDevice;
    int rc;
    {
        // The streams live in their own block because QTextStream buffers: leaving it flushes err
        // into errDevice, so lastLine() below sees the command's final message.
        QTextStream out(stdout);
        QTextStream err(&errDevice);
        rc = tulvex::cli::RunCommand({dataDir, words}, out, err);
    }
    if (rc == tulvex::cli::ExitOk)
        tulvex::log::Info(QStringLiteral("tulvex %1 ended").arg(command));
    else
        tulvex::log::Error(QStringLiteral("tulvex %1 failed (exit code %2): %3").arg(command).arg(rc).arg(errDevice.lastLine()));
    tulvex::log::Close();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    const Parsed p = parse(argc, argv);
    if (!p.error.isEmpty()) {
        std::fprintf(stderr, "tulvex: %s\n", qPrintable(p.error));
        return tulvex::cli::ExitUsage;
    }
    // Answered before the data folder is resolved or a log opened; with both options given, the
    // version wins.
    if (p.help || p.version) {
        QTextStream out(stdout);
        if (p.version)
            out << "tulvex " << tulvex::App().VersionText << Qt::endl;
        else
            out << tulvex::cli::UsageText();
        return 0;
    }
    const QString dataDir = tulvex::ResolveDataFolder(p.dataDir);
    if (tulvex::cli::IsHeadless(p.words))
        return runHeadless(argc, argv, dataDir, p.words);
    tulvex::log::Open(dataDir);
    tulvex::log::Info(QStringLiteral("tulvex %1 started: desktop program").arg(tulvex::App().VersionText));
    const int rc = tulvex::ui::RunDesktop(argc, argv, dataDir);
    tulvex::log::Info(QStringLiteral("tulvex desktop program ended (exit code %1)").arg(rc));
    tulvex::log::Close();
    return rc;
}
