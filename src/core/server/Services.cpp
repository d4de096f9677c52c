/*
 * Describes the four services, works out which operations a row allows, and drives systemd by
 * running systemctl. A state travels from systemctl's text through query() and StateFrom() to a
 * ServiceState, and from there to the text that EnabledActions() compares. ServiceOperation sends
 * a request and then polls query() from timers, so control returns to the event loop between
 * steps, while each systemctl call blocks its thread until it ends or times out. A restart is a
 * stop followed by a start, whatever the stop's outcome. Every path of an operation ends in
 * finish().
 */
#include "server/Services.h"

#include "common/AppContext.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <algorithm>

namespace tulvex::server {

const QList<ServiceInfo>& ServerServices()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. Reordering the entries changes the service indexes.
    static const QList<ServiceInfo> list = {
        {QStringLiteral("企业自建服务器"), QStringLiteral("TL_Server"), QStringLiteral("DUZidava.exe"),
         QStringLiteral("DUZidava")},
        {QStringLiteral("企业号授权刷新服务"), QStringLiteral("TL_SyncRefreshToken"),
         QStringLiteral("TLSyncRefreshToken.exe"), QStringLiteral("TLSyncRefreshToken")},
        {QStringLiteral("企业号通讯录数据同步服务"), QStringLiteral("TL_SyncContact"), QStringLiteral("TLSyncContact.exe"),
         QStringLiteral("TLSyncContact")},
        {QStringLiteral("自定义作业调度服务"), QStringLiteral("TL_Agent"), QStringLiteral("TLAgent.exe"),
         QStringLiteral("TLAgent")},
    };
    return list;
}

// These texts are more than display: EnabledActions() compares against "未安装" and "已启动", so a
// change to either has to be made in both places.
QString ServiceStatusText(ServiceState state)
{
    switch (state) {
    case ServiceState::Stopped: return QStringLiteral("已停止");
    case ServiceState::StartPending: return QStringLiteral("启动中");
    case ServiceState::StopPending: return QStringLiteral("停止中");
    case ServiceState::Running: return QStringLiteral("已启动");
    case ServiceState::ContinuePending: return QStringLiteral("重启中");
    case ServiceState::PausePending: return QStringLiteral("暂停中");
    case ServiceState::Paused: return QStringLiteral("已暂停");
    case ServiceState::Other: return QStringLiteral("未知");
    case ServiceState::NotInstalled: return QStringLiteral("未安装");
    case ServiceState::ManagerUnavailable: return QStringLiteral("异常");
    }
    // Reached only by a value outside the enumerators. With no default label in the switch, a
    // compiler can warn when a new state has no text.
    return QStringLiteral("未知");
}

ServiceActions EnabledActions(bool rowSelected, const QString& statusText)
{
    ServiceActions a;
    if (!rowSelected)
        return a;
    if (statusText == QStringLiteral("未安装")) {
        a.install = true;
    } else if (statusText == QStringLiteral("已启动")) {
        a.stop = a.restart = true;
    } else {
        // Every remaining text lands here, the pending states and "异常" included, so such a row
        // offers start alone.
        a.start = true;
    }
    return a;
}

// ================================================================ systemd

SystemdServiceController::Options SystemdServiceController::Options::fromSettings()
{
    // A fresh Options carries the header's defaults, and each is passed as the fallback of its own
    // lookup, so the defaults are written down only once.
    Options o;
    o.systemctl = App().settings.text(QStringLiteral("services/systemctl"), o.systemctl);
    o.unitDir = App().settings.text(QStringLiteral("services/unit_dir"), o.unitDir);
    o.commandTimeoutMs = App().settings.integer(QStringLiteral("services/command_timeout_ms"), o.commandTimeoutMs);
    return o;
}

SystemdServiceController::SystemdServiceController(Options options) : options_(std::move(options)) {}

// Returns systemctl's own exit code, or -1 when there is none to report. Callers rely on that
// split: negative means the manager was not reached, positive means systemctl answered with a
// failure.
int SystemdServiceController::run(const QStringList& args, QByteArray* out)
{
    QProcess p;
    // Error text stays out of `out`, which query() parses line by line.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(options_.systemctl, args);
    // Starting and finishing each get the full timeout. With the default 15000 ms, a call can
    // block for about 31 s: 15 to start, 15 to finish and 1 after the kill.
    if (!p.waitForStarted(options_.commandTimeoutMs))
        return -1;
    if (!p.waitForFinished(options_.commandTimeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    // exitCode() means something only after a normal exit, so a crash is reported as -1 too.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

ServiceState SystemdServiceController::StateFrom(const QString& load, const QString& active, const QString& sub)
{
    // The load state has to be tested first: systemd reports a unit it cannot find as "inactive",
    // which would otherwise come out as Stopped. An empty value covers output without the
    // property.
    if (load == QLatin1String("not-found") || load == QLatin1String("masked") || load.isEmpty())
        return ServiceState::NotInstalled;
    if (active == QLatin1String("active"))
        return ServiceState::Running;
    if (active == QLatin1String("activating"))
        return ServiceState::StartPending;
    if (active == QLatin1String("deactivating"))
        return ServiceState::StopPending;
    if (active == QLatin1String("reloading"))
        return ServiceState::ContinuePending;
    // A failed unit is not running, so it counts as stopped, and a stop that ends in "failed"
    // still succeeds.
    if (active == QLatin1String("inactive") || active == QLatin1String("failed"))
        return ServiceState::Stopped;
    Q_UNUSED(sub);
    return ServiceState::Other;
}

ServiceState SystemdServiceController::query(const QString& name)
{
    QByteArray out;
    // `show` prints KEY=value lines and exits with 0 even for an unknown unit, so a missing
    // service is normally recognised by its LoadState and not by the exit code.
    const int rc = run({QStringLiteral("show"), QStringLiteral("--property=LoadState,ActiveState,SubState"),
                        name + QStringLiteral(".service")},
                       &out);
    if (rc < 0)
        return ServiceState::ManagerUnavailable;
    if (rc != 0)
        return ServiceState::NotInstalled;
    QHash<QString, QString> props;
    for (const QByteArray& line : out.split('\n')) {
        const int eq = line.indexOf('=');
        // Splits at the first "=", so a value may contain more of them. For "LoadState=loaded", eq
        // is 9, giving "LoadState" and "loaded". Lines without a key are skipped.
        if (eq > 0)
            props.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    return StateFrom(props.value(QStringLiteral("LoadState")), props.value(QStringLiteral("ActiveState")),
                     props.value(QStringLiteral("SubState")));
}

bool SystemdServiceController::requestStart(const QString& name)
{
    // With --no-block systemctl returns once the job is queued, so true means accepted, not
    // running; ServiceOperation polls for the result. Without it, a slow start would block here
    // and could hit the command timeout.
    return run({QStringLiteral("start"), QStringLiteral("--no-block"), name + QStringLiteral(".service")}) == 0;
}

bool SystemdServiceController::requestStop(const QString& name)
{
    return run({QStringLiteral("stop"), QStringLiteral("--no-block"), name + QStringLiteral(".service")}) == 0;
}

// How systemd reads the three values written (checked against systemd 252):
// - every value expands "%" specifiers, so a "%" is written "%%";
// - WorkingDirectory= takes the rest of the line as the path, without quotes or escapes
//   (a quoted path is refused as "not absolute"); the line is trimmed, so the folder
//   cannot end in white space;
// - ExecStart= splits words at white space unless quoted, so the program is one word in
//   double quotes; "$" is not expanded in the program's own path; a program path
//   holding a quote or a backslash is refused ("special characters");
// - nothing can hold a line break or another control character.
namespace {
bool IsControl(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }
QString SpecifiersOff(QString s) { return s.replace(QLatin1Char('%'), QStringLiteral("%%")); }
} // namespace

QString SystemdServiceController::UnitText(const QString& programPath, const QString& displayName)
{
    const QFileInfo fi(programPath);
    const QString folder = fi.absolutePath();
    const QString program = fi.absoluteFilePath();
    // The empty text is the refusal that install() tests for before it writes anything.
    if (std::any_of(program.begin(), program.end(), IsControl) || program.contains(QLatin1Char('"'))
        || program.contains(QLatin1Char('\\')) || program.contains(QLatin1Char('\'')) || folder.back().isSpace())
        return {};
    // A display name never causes a refusal: its control characters become spaces, so a line break
    // in it cannot begin a new line in the unit file.
    QString description = SpecifiersOff(displayName);
    std::replace_if(description.begin(), description.end(), IsControl, QLatin1Char(' '));
    // The three-argument arg() fills all places in one pass. Chained calls would search the
    // inserted text again: a name "Job %2" becomes "Job %%2", and the next call would put the
    // folder into it.
    return QStringLiteral("[Unit]\nDescription=%1\nAfter=network.target\n\n"
                          "[Service]\nType=simple\nWorkingDirectory=%2\nExecStart=\"%3\"\nRestart=no\n\n"
                          "[Install]\nWantedBy=multi-user.target\n")
        .arg(description, SpecifiersOff(folder), SpecifiersOff(program));
}

InstallResult SystemdServiceController::install(const QString& programPath, const QString& name,
                                                const QString& displayName)
{
    // A harmless command shows whether systemctl runs at all, so an absent manager is told apart
    // from a failed install before any file is touched.
    if (run({QStringLiteral("--version")}) != 0)
        return InstallResult::ManagerUnavailable;
    const QString unit = UnitText(programPath, displayName);
    if (unit.isEmpty())
        return InstallResult::Failed;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves an existing unit file as it was.
    QSaveFile f(QDir(options_.unitDir).filePath(name + QStringLiteral(".service")));
    if (!f.open(QIODevice::WriteOnly) || f.write(unit.toUtf8()) < 0 || !f.commit())
        return InstallResult::Failed;
    // systemd has to reread its unit files before it knows the new text. A failure from here on
    // leaves the written file in place.
    if (run({QStringLiteral("daemon-reload")}) != 0)
        return InstallResult::Failed;
    return run({QStringLiteral("enable"), name + QStringLiteral(".service")}) == 0 ? InstallResult::Installed
                                                                                  : InstallResult::Failed;
}

// ================================================================ waits

ServiceOperation::Times ServiceOperation::Times::fromSettings()
{
    // Only the overall timeout is configurable; the poll and settle times keep the header's
    // values.
    Times t;
    t.timeoutMs = App().settings.integer(QStringLiteral("services/wait_timeout_ms"), t.timeoutMs);
    return t;
}

// The controller is held by reference and must outlive this object. Both timers fire once per
// start, so each step has to arm the next one.
ServiceOperation::ServiceOperation(ServiceController& controller, Kind kind, QString name, Times times,
                                   QObject* parent)
    : QObject(parent), controller_(controller), kind_(kind), name_(std::move(name)), times_(times)
{
    step_.setSingleShot(true);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (stopPhase_ && kind_ == Kind::Restart) {
            // the stop half ran out: go on with the start, as after any stop
            emit stopped(false);
            beginStart();
            return;
        }
        finish(false, false, true);
    });
}

// Replaces the pending step. The blanket disconnect also removes the lambdas connected in
// pollStart() and pollStop(); otherwise earlier steps would run again with the new one.
void ServiceOperation::after(int ms, void (ServiceOperation::*step)())
{
    step_.disconnect();
    connect(&step_, &QTimer::timeout, this, step);
    step_.start(ms);
}

// A refused request can emit finished() before begin() returns, so connect to the signals first.
// running_ is set ahead of the request for the same reason: finish() must be able to clear it.
void ServiceOperation::begin()
{
    running_ = true;
    if (kind_ == Kind::Start)
        beginStart();
    else
        beginStop();
}

void ServiceOperation::beginStart()
{
    stopPhase_ = false;
    // Restarts the deadline at its full length, so a restart may wait up to 60 s for each half by
    // default.
    deadline_.start(times_.timeoutMs);
    if (!controller_.requestStart(name_)) {
        last_ = controller_.query(name_);
        finish(false, true, false);
        return;
    }
    after(times_.startPollMs, &ServiceOperation::pollStart);
}

void ServiceOperation::pollStart()
{
    last_ = controller_.query(name_);
    if (last_ == ServiceState::StartPending) {
        after(times_.startPollMs, &ServiceOperation::pollStart);
        return;
    }
    step_.disconnect();
    // The verdict uses the state sampled before the settle time; there is no second query. A
    // service found running at the first poll is reported after about 500 + 500 = 1000 ms.
    connect(&step_, &QTimer::timeout, this, [this] { finish(last_ == ServiceState::Running, false, false); });
    step_.start(times_.startSettleMs);
}

void ServiceOperation::beginStop()
{
    stopPhase_ = true;
    deadline_.start(times_.timeoutMs);
    if (!controller_.requestStop(name_)) {
        last_ = controller_.query(name_);
        // A refused stop does not end a restart, since the service may simply not have been
        // running.
        if (kind_ == Kind::Restart) {
            emit stopped(false);
            beginStart();
            return;
        }
        finish(false, true, false);
        return;
    }
    after(times_.stopSettleMs, &ServiceOperation::pollStop);
}

void ServiceOperation::pollStop()
{
    last_ = controller_.query(name_);
    if (last_ == ServiceState::StopPending) {
        after(times_.startPollMs, &ServiceOperation::pollStop);
        return;
    }
    step_.disconnect();
    connect(&step_, &QTimer::timeout, this, [this] {
        // Only Stopped counts as success; a state such as NotInstalled or Running gives false, and
        // a restart goes on to its start either way.
        const bool ok = last_ == ServiceState::Stopped;
        if (kind_ == Kind::Restart) {
            emit stopped(ok);
            beginStart();
            return;
        }
        finish(ok, false, false);
    });
    step_.start(times_.stopSettleMs);
}

// Both timers are silenced before the signal, so a late deadline cannot report a second result,
// and a handler already sees isRunning() as false.
void ServiceOperation::finish(bool ok, bool refused, bool timedOut)
{
    step_.stop();
    step_.disconnect();
    deadline_.stop();
    running_ = false;
    emit finished(ok, refused, timedOut);
}

} // namespace tulvex::server
