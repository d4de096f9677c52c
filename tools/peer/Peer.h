#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace tulvex::peer {

// Scripted misbehaviour of the answers: NAME[:ARG][@CMD]
//   bad-magic            the answer starts with 0x0D 0x12 (the magic byte-swapped)
//   bad-checksum         the checksum field is one more than the payload's sum
//   bad-length[:N]       the length field says N (default 104857601); no payload follows
//   truncate[:N]         only the header and N payload bytes (default: half) are sent
//   slow[:MS]            the answer waits MS milliseconds (default 5000)
//   zlib-bomb[:MIB]      the payload is a valid zlib stream of MIB MiB of zeros (default 1100)
//   refuse               the answer says failure without a message (and carries no data)
// "@CMD" limits a fault to answers of that command number; without it every answer has it.
struct Fault {
    enum Kind { BadMagic, BadChecksum, BadLength, Truncate, Slow, ZlibBomb, Refuse };
    Kind kind = BadMagic;
    qint64 argument = -1;   // -1: the default of the kind
    int command = -1;       // -1: every command
};

// Throws tulvex::Error naming the mistake.
Fault ParseFault(const QString& text);
QString FaultGrammar();

struct PeerOptions {
    QString dataDir;                  // peer.db and files/ live here; created when missing
    QString adminUser = QStringLiteral("admin");
    QString adminPassword;            // stored the way the sign-in checks it
    QString userKeyText;              // empty: the [server] user_key_text setting
    int port = 0;                     // 0: any free port
    QList<Fault> faults;
    int ioTimeoutMs = 30000;          // per connection
    bool demo = false;                // fill empty tables with the demonstration data set
};

// The stand-in for the company server: answers commands 0, 1, 2, 100 and 101 on
// 127.0.0.1, one request per connection, one connection at a time, from a thread
// of its own. Runs in a test process or in tulvex-peer.
class Peer {
public:
    explicit Peer(PeerOptions options);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Creates or opens the database, binds and starts serving; throws Error on failure.
    void start();
    void stop();
    int port() const { return port_; }
    QString dataDir() const { return options_.dataDir; }
    QString filesDir() const;            // where commands 100/101 keep files
    QString databasePath() const;
    std::uint64_t answered() const { return answered_; }

private:
    void serve();

    PeerOptions options_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> answered_{0};
    std::thread thread_;
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tulvex::peer
