#pragma once

#include "WebWxSimulator.h"

#include "common/AppContext.h"
#include "net/HttpTransport.h"

#include <utility>

namespace tulvex::test {

// The web-chat simulator on loopback ports for as long as the fixture lives:
// started when made (with a certificate of its own), stopped when it goes,
// after this thread's kept-alive connections are closed.
class WebWxFixture : public webwxsim::WebWxSimulator {
public:
    explicit WebWxFixture(webwxsim::SimulatorOptions options = {}) : WebWxSimulator(std::move(options)) { start(); }
    ~WebWxFixture()
    {
        CloseConnectionsOfThisThread();
        stop();
    }

    // Points the [webwx] hosts of the settings already loaded at the simulator
    // and trusts its certificate ([network] ca_file).
    void pointSettings() const
    {
        using webwxsim::Role;
        Settings& s = App().settings;
        s.set(QStringLiteral("webwx/login_host"), hostOf(Role::Login));
        s.set(QStringLiteral("webwx/main_host"), hostOf(Role::Main));
        s.set(QStringLiteral("webwx/main_host_2"), hostOf(Role::Main2));
        s.set(QStringLiteral("webwx/main_host_intl"), hostOf(Role::MainIntl));
        s.set(QStringLiteral("webwx/push_host"), hostOf(Role::Push));
        s.set(QStringLiteral("webwx/push_host_2"), hostOf(Role::Push2));
        s.set(QStringLiteral("network/ca_file"), caFile());
    }
};

} // namespace tulvex::test
