/*
 * Keeps services as hash entries and plays their state changes back one query at a time. A start
 * or stop request fills the service's pending queue from its script, and later queries drain it. A
 * service must first be entered by install or setState, or requests for it fail.
 */
#include "FakeServiceController.h"

namespace tulvex::test {

using server::InstallResult;
using server::ServiceState;

ServiceState FakeServiceController::query(const QString& name)
{
    if (!managerAvailable)
        return ServiceState::ManagerUnavailable;
    if (!states_.contains(name))
        return ServiceState::NotInstalled;
    // After an unscripted start the first query gives StartPending and the second Running; from
    // then on the queue is empty and Running is repeated.
    QList<ServiceState>& p = pending_[name];
    if (!p.isEmpty()) {
        states_[name] = p.takeFirst();
    }
    return states_.value(name);
}

bool FakeServiceController::requestStart(const QString& name)
{
    calls << QStringLiteral("start:") + name;
    if (!managerAvailable || !states_.contains(name) || states_.value(name) == ServiceState::Running)
        return false;
    pending_[name] = startScript_.value(name, {ServiceState::StartPending, ServiceState::Running});
    states_[name] = ServiceState::StartPending;
    return true;
}

bool FakeServiceController::requestStop(const QString& name)
{
    calls << QStringLiteral("stop:") + name;
    if (!managerAvailable || refuseStop || !states_.contains(name) || states_.value(name) == ServiceState::Stopped)
        return false;
    // Assigning replaces the queue, so states left over from an unfinished start are dropped.
    pending_[name] = stopScript_.value(name, {ServiceState::StopPending, ServiceState::Stopped});
    states_[name] = ServiceState::StopPending;
    return true;
}

InstallResult FakeServiceController::install(const QString& programPath, const QString& name,
                                             const QString& displayName)
{
    calls << QStringLiteral("install:%1|%2|%3").arg(programPath, name, displayName);
    if (!managerAvailable)
        return InstallResult::ManagerUnavailable;
    if (failInstall || states_.contains(name))
        return InstallResult::Failed;
    states_[name] = ServiceState::Stopped;
    return InstallResult::Installed;
}

} // namespace tulvex::test
