#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace tulvex::server {

// The company server program and its three companion services, in list order;
// the position is the service index TfrmConfig edits.
struct ServiceInfo {
    QString caption;   // row caption
    QString name;      // service name
    QString program;   // program file in the program folder
    QString section;   // display name and Config.ini section
};
const QList<ServiceInfo>& ServerServices();

enum class ServiceState {
    Stopped,
    StartPending,
    StopPending,
    Running,
    ContinuePending,
    PausePending,
    Paused,
    Other,
    NotInstalled,         // the service cannot be opened or queried
    ManagerUnavailable,   // the service manager cannot be reached
};
QString ServiceStatusText(ServiceState state);

enum class InstallResult { Installed, Failed, ManagerUnavailable };

// The service manager of the machine.
class ServiceController {
public:
    virtual ~ServiceController() = default;
    virtual ServiceState query(const QString& name) = 0;
    // Asks for a start without arguments; false when the request is refused.
    virtual bool requestStart(const QString& name) = 0;
    // Sends the stop control; false when it is refused.
    virtual bool requestStop(const QString& name) = 0;
    // Registers the program as an automatically started service of its own.
    virtual InstallResult install(const QString& programPath, const QString& name, const QString& displayName) = 0;
};

// systemd through `systemctl`: the service name is the unit name ("TL_Server.service").
// Install writes a unit file that runs the program from its folder and enables it.
class SystemdServiceController : public ServiceController {
public:
    struct Options {
        QString systemctl = QStringLiteral("systemctl");
        QString unitDir = QStringLiteral("/etc/systemd/system");
        int commandTimeoutMs = 15000;
        static Options fromSettings();
    };
    explicit SystemdServiceController(Options options = Options::fromSettings());

    ServiceState query(const QString& name) override;
    bool requestStart(const QString& name) override;
    bool requestStop(const QString& name) override;
    InstallResult install(const QString& programPath, const QString& name, const QString& displayName) override;

    // The unit file install writes, by systemd's rules for each value; empty for a program
    // path systemd cannot run (a quote, a backslash or a control character in it, or a
    // folder whose name ends in white space).
    static QString UnitText(const QString& programPath, const QString& displayName);
    // systemd's ActiveState/SubState/LoadState to our states.
    static ServiceState StateFrom(const QString& loadState, const QString& activeState, const QString& subState);

private:
    // Runs systemctl; -1 when it could not be started or did not finish in time.
    int run(const QStringList& args, QByteArray* out = nullptr);
    Options options_;
};

// Which operations a row in a given state allows.
struct ServiceActions {
    bool install = false;
    bool start = false;
    bool stop = false;
    bool restart = false;
};
ServiceActions EnabledActions(bool rowSelected, const QString& statusText);

// Waits for a start or stop to settle by polling on timers (the window keeps
// running its own loop; nothing here re-enters it). A start polls every
// `pollMs` while the state is start-pending, then waits `settleMs`; a stop waits
// `settleMs` first, polls while stop-pending, then waits `settleMs` again.
// The whole wait ends after `timeoutMs`.
class ServiceOperation : public QObject {
    Q_OBJECT
public:
    enum class Kind { Start, Stop, Restart };
    struct Times {
        int startPollMs = 500;
        int startSettleMs = 500;
        int stopSettleMs = 1000;
        int timeoutMs = 60000;
        static Times fromSettings();
    };
    ServiceOperation(ServiceController& controller, Kind kind, QString name, Times times = Times::fromSettings(),
                     QObject* parent = nullptr);
    void begin();
    bool isRunning() const { return running_; }
    ServiceState lastState() const { return last_; }

signals:
    // A restart reports its stop half first.
    void stopped(bool ok);
    // ok: the start reached running (Start/Restart) or the stop reached stopped (Stop).
    // refused: the request itself was refused. timedOut: the wait ran out.
    void finished(bool ok, bool refused, bool timedOut);

private:
    void beginStart();
    void beginStop();
    void pollStart();
    void pollStop();
    void finish(bool ok, bool refused, bool timedOut);
    void after(int ms, void (ServiceOperation::*step)());

    ServiceController& controller_;
    Kind kind_;
    QString name_;
    Times times_;
    QTimer step_;
    QTimer deadline_;
    bool running_ = false;
    bool stopPhase_ = false;
    ServiceState last_ = ServiceState::Other;
};

} // namespace tulvex::server
