#pragma once

// The stand-in company server as a process of its own for a benchmark: started
// on a free loopback port with its database in `dataDir`.
#include "common/Error.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>

namespace bench {

// Starts `program` (tulvex-peer) and returns the port it says it listens on;
// throws tulvex::Error when it does not start or says nothing about its port.
inline int StartPeer(QProcess& peer, const QString& program, const QString& dataDir)
{
    peer.setProcessChannelMode(QProcess::SeparateChannels);
    peer.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), dataDir,
                         QStringLiteral("--admin-password"), QStringLiteral("bench")});
    if (!peer.waitForReadyRead(20000))
        throw tulvex::Error(QStringLiteral("tulvex-peer did not start: ") + QString::fromUtf8(peer.readAllStandardError()));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)")).match(QString::fromUtf8(peer.readLine()));
    if (!m.hasMatch())
        throw tulvex::Error(QStringLiteral("tulvex-peer said nothing about its port"));
    return m.captured(1).toInt();
}

} // namespace bench
