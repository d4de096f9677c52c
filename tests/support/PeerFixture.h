#pragma once

#include "Peer.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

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

} // namespace tulvex::test
