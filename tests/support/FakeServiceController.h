#pragma once

#include "server/Services.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace tulvex::test {

// The service manager of the tests: services live in memory; what a start or
// stop passes through is scripted.
class FakeServiceController : public server::ServiceController {
public:
    server::ServiceState query(const QString& name) override;
    bool requestStart(const QString& name) override;
    bool requestStop(const QString& name) override;
    server::InstallResult install(const QString& programPath, const QString& name, const QString& displayName) override;

    void setState(const QString& name, server::ServiceState state) { states_[name] = state; }
    // The states a start (or stop) goes through, one per query after the request;
    // the last one stays.
    void scriptStart(const QString& name, QList<server::ServiceState> states) { startScript_[name] = std::move(states); }
    void scriptStop(const QString& name, QList<server::ServiceState> states) { stopScript_[name] = std::move(states); }
    bool managerAvailable = true;
    bool refuseStop = false;
    bool failInstall = false;
    QStringList calls;                       // "start:NAME", "stop:NAME", "install:PATH|NAME|DISPLAY"

private:
    QHash<QString, server::ServiceState> states_;
    QHash<QString, QList<server::ServiceState>> startScript_, stopScript_;
    QHash<QString, QList<server::ServiceState>> pending_;
};

} // namespace tulvex::test
