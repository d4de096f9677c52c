#pragma once

#include "server/remote/Dataset.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>

namespace tulvex::server {

constexpr int DefaultServerPort = 8181;

// Timeouts and limits of one exchange; read from the [server] settings.
struct ChannelOptions {
    int connectTimeoutMs = 15000;
    int receiveTimeoutMs = 660000;
    std::uint64_t maxAnswerBytes = 1073741824;   // inflated size of one answer

    static ChannelOptions fromSettings();
};

// The server chosen at sign-in; used by every operation given an empty host.
void SetCurrentServer(const QString& host, int port);
QString CurrentServerHost();
int CurrentServerPort();

// One exchange on a connection of its own: sends {index, data}, reads the answer,
// replaces `data` with the answer's data and returns its flag. A false flag with a
// message throws that message; every channel failure throws Error.
bool RunCommand(const QString& host, int port, std::int32_t index, QVariant& data,
                const ChannelOptions& options = ChannelOptions::fromSettings());

// The operations the windows use. An empty host means CurrentServerHost/Port (the
// port argument is then ignored). Each opens one connection and closes it again.

// Command `index` with empty text: "" when refused, else the first value of the
// answer as text ("" when the answer has no record or the value is NULL).
QString RemoteProbe(int index, const QString& host = {}, int port = 0);
// Command 1: the answer's dataset; the null dataset (isNull()) when refused without message.
Dataset RemoteQuery(const QString& sql, const QString& host = {}, int port = 0);
// Command 2: the first value of the answer as integer (the new row's identity); 0 when refused.
qint64 RemoteExec(const QString& sql, const QString& host = {}, int port = 0);
// Command 2 for a save, delete or grant that must be confirmed: a refusal without
// a message throws Error too, where RemoteExec would answer 0 as for an update.
qint64 RemoteExecConfirmed(const QString& sql, const QString& host = {}, int port = 0);
// "select count(*) from TABLE[ where CONDITION]"; the table must be a plain
// (optionally dotted) name, else Error.
QString CountSql(const QString& table, const QString& condition);
// Command 1 with CountSql; -1 when refused.
// The table must be a plain (optionally dotted) name.
qint64 RemoteCount(const QString& table, const QString& condition, const QString& host = {}, int port = 0);
// Command 100: the path under which the server stored the bytes; "" when refused.
QString RemoteUpload(const QByteArray& content, const QString& host = {}, int port = 0);
// Command 101: the stored file's bytes; empty when refused.
QByteArray RemoteDownload(const QString& path, const QString& host = {}, int port = 0);

// Server parameters from _parameter. With one number asked: that parameter's bare
// value ("" when missing). With several: "<NM>value</NM>" for every row found, in the
// server's order, so a reader can always tell which value is which.
// `numbers` is a comma-separated list; anything but whole numbers throws.
QString RemoteGetParameters(const QString& numbers, const QString& host = {}, int port = 0);
QString RemoteGetParameters(const QList<int>& numbers, const QString& host = {}, int port = 0);
// Inserts or updates one server parameter; the value is quoted. Returns 1.
int RemoteSetParameter(int number, const QString& value, const QString& host = {}, int port = 0);

// The SQL texts the parameter operations send (exposed for tests and docs).
QString GetParametersSql(const QList<int>& numbers);
QString SetParameterSql(int number, const QString& value);

} // namespace tulvex::server
