#pragma once

#include "Peer.h"

#include "server/remote/Remote.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tulvex::test {

namespace detail {
struct PeerFolder {
    QTemporaryDir folder;
};
} // namespace detail

// The stand-in company server on a loopback port for as long as the fixture
// lives, its database in a throw-away folder: started when it is made with
// the given administrator password and faults, stopped when it goes. With
// `demo` its empty tables get the demonstration data set of tulvex-peer --demo.
class PeerFixture : private detail::PeerFolder, public peer::Peer {
public:
    explicit PeerFixture(const QString& adminPassword, const QList<peer::Fault>& faults = {}, bool demo = false)
        : Peer(options(folder.path(), adminPassword, faults, demo))
    {
        start();
    }
    ~PeerFixture() { stop(); }

private:
    static peer::PeerOptions options(const QString& dataDir, const QString& adminPassword,
                                     const QList<peer::Fault>& faults, bool demo)
    {
        peer::PeerOptions o;
        o.dataDir = dataDir;
        o.adminPassword = adminPassword;
        o.faults = faults;
        o.ioTimeoutMs = 5000;
        o.demo = demo;
        return o;
    }
};

// The stand-in with the demonstration data, made the server that remote
// queries and statements go to.
inline std::unique_ptr<PeerFixture> StartDemoServer(const QString& adminPassword)
{
    auto peer = std::make_unique<PeerFixture>(adminPassword, QList<peer::Fault>{}, true);
    server::SetCurrentServer(QStringLiteral("127.0.0.1"), peer->port());
    return peer;
}

} // namespace tulvex::test
