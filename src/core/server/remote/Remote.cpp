/*
 * Runs numbered commands on a remote server and turns the answers into text, numbers, datasets or
 * file contents. The Remote functions build the command's data and pass it through exchange, which
 * picks the server and calls RunCommand for one round trip on a connection of its own. A refusal
 * with a message surfaces as an Error from RunCommand; a refusal without one comes back as ok =
 * false, and each wrapper decides what that means for its caller. The current server is the shared
 * state here and is guarded by a mutex.
 */
#include "server/remote/Remote.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "server/remote/Document.h"
#include "server/remote/Frame.h"
#include "server/remote/TcpLink.h"
#include "store/Sql.h"

#include <QMutex>
#include <QRegularExpression>

namespace tulvex::server {

namespace {

// Guards currentHost and currentPort, which belong together and are replaced as a pair.
QMutex currentLock;
QString currentHost;
int currentPort = DefaultServerPort;

struct Target {
    QString host;
    int port;
};

// An empty host selects the current server, and the port argument is then ignored. Both parts are
// copied under one lock, so a concurrent SetCurrentServer cannot pair a new host with an old port.
// The lock is released before any network work starts.
Target target(const QString& host, int port)
{
    if (!host.isEmpty())
        return {host, port};
    QMutexLocker lock(&currentLock);
    return {currentHost, currentPort};
}

// RunCommand replaces its data argument with the answer, so it works on a copy and the caller's
// request value stays intact.
QVariant exchange(std::int32_t index, const QVariant& data, const QString& host, int port, bool* ok)
{
    const Target t = target(host, port);
    QVariant value = data;
    *ok = RunCommand(t.host, t.port, index, value);
    return value;
}

// Checks for records and fields first, because reading at eof() or at an unknown position throws.
// An answer without either gives an empty string.
QString firstText(const QVariant& data)
{
    Dataset ds = Dataset::fromValue(data);
    if (ds.recordCount() == 0 || ds.fieldCount() == 0)
        return QString();
    ds.first();
    return ds.asText(0);
}

// Zero can mean an answer without records, a NULL in the first field or a real zero.
qint64 firstInteger(const QVariant& data)
{
    Dataset ds = Dataset::fromValue(data);
    if (ds.recordCount() == 0 || ds.fieldCount() == 0)
        return 0;
    ds.first();
    return ds.asInteger(0);
}

// Splits at commas and trims each part: "12, 15" gives 12 and 15. Empty parts are kept and fail
// the conversion, so "", "1,,2" and a number beyond int range all throw.
QList<int> parseNumbers(const QString& numbers)
{
    QList<int> list;
    for (const QString& part : numbers.split(QLatin1Char(','))) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (!ok)
            throw Error(QStringLiteral("参数编号必须是整数: \"%1\"").arg(part.trimmed()));
        list.append(n);
    }
    return list;
}

} // namespace

ChannelOptions ChannelOptions::fromSettings()
{
    ChannelOptions o;
    const Settings& s = App().settings;
    o.connectTimeoutMs = qMax(1, s.integer(QStringLiteral("server/connect_timeout_ms"), o.connectTimeoutMs));
    o.receiveTimeoutMs = qMax(1, s.integer(QStringLiteral("server/receive_timeout_ms"), o.receiveTimeoutMs));
    // Clamped while still signed, because -1 cast to uint64 would become an enormous limit. Zero
    // does not mean unlimited: Decompress then refuses any answer that inflates to even one byte.
    o.maxAnswerBytes = static_cast<std::uint64_t>(
        qMax<qint64>(0, s.integer64(QStringLiteral("server/max_answer_bytes"), static_cast<qint64>(o.maxAnswerBytes))));
    return o;
}

void SetCurrentServer(const QString& host, int port)
{
    QMutexLocker lock(&currentLock);
    currentHost = host;
    currentPort = port;
}

QString CurrentServerHost()
{
    QMutexLocker lock(&currentLock);
    return currentHost;
}

int CurrentServerPort()
{
    QMutexLocker lock(&currentLock);
    return currentPort;
}

// data carries the request in and the answer out. It is replaced when an answer is decoded, even
// if the result is false, and keeps the request value when anything throws. A false return
// therefore means a refusal that came without a message.
bool RunCommand(const QString& host, int port, std::int32_t index, QVariant& data, const ChannelOptions& options)
{
    const QByteArray document = EncodeRequest(index, data);
    const QByteArray request = Compress(document);
    if (static_cast<std::uint64_t>(request.size()) > MaxPayloadBytes)
        throw Error(TooLargeText());   // refused before a connection is even opened

    TcpLink link = TcpLink::connectTo(host, port, options.connectTimeoutMs, options.receiveTimeoutMs);
    WriteFrame(link, request);
    QByteArray payload = ReadFrame(link);
    // The frame is complete at this point, so the connection is not held open while the answer is
    // inflated and decoded.
    link.close();

    QByteArray plain = Decompress(payload.constData(), static_cast<std::size_t>(payload.size()), options.maxAnswerBytes);
    payload = QByteArray();   // up to 100 MiB that the decoding no longer needs
    // Moving selects the overload that reuses this buffer for byte-array data, which avoids a
    // second copy of a large dataset or file.
    Answer answer = DecodeAnswer(std::move(plain));
    if (!answer.ok && !answer.message.isEmpty())
        throw Error(answer.message);
    data = std::move(answer.data);
    return answer.ok;
}

QString RemoteProbe(int index, const QString& host, int port)
{
    bool ok = false;
    const QVariant data = exchange(index, QString(QLatin1String("")), host, port, &ok);
    return ok ? firstText(data) : QString();
}

Dataset RemoteQuery(const QString& sql, const QString& host, int port)
{
    bool ok = false;
    const QVariant data = exchange(1, sql, host, port, &ok);
    return ok ? Dataset::fromValue(data) : Dataset();
}

// A refusal without a message gives 0, the same as a reported count of zero; RemoteExecConfirmed
// tells the two apart.
qint64 RemoteExec(const QString& sql, const QString& host, int port)
{
    bool ok = false;
    const QVariant data = exchange(2, sql, host, port, &ok);
    return ok ? firstInteger(data) : 0;
}

// Differs from RemoteExec in one case: a refusal without a message throws instead of returning 0.
qint64 RemoteExecConfirmed(const QString& sql, const QString& host, int port)
{
    bool ok = false;
    const QVariant data = exchange(2, sql, host, port, &ok);
    if (!ok)
        throw Error(QStringLiteral("服务器拒绝执行, 没有保存任何改动."));
    return firstInteger(data);
}

// The table must be identifiers joined by dots, with # allowed only as the very first character:
// "dbo.Orders" and "#tmp" pass, while "dbo.#tmp" and "a b" throw.
QString CountSql(const QString& table, const QString& condition)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_#][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)*$"));
    if (!name.match(table).hasMatch())
        throw Error(QStringLiteral("表名无效: \"%1\"").arg(table));
    QString sql = QStringLiteral("select count(*) from ") + table;
    if (!condition.isEmpty())
        sql += QStringLiteral(" where ") + condition;
    return sql;
}

// -1 marks a refusal without a message, so it cannot be confused with an empty table's 0.
qint64 RemoteCount(const QString& table, const QString& condition, const QString& host, int port)
{
    bool ok = false;
    const QVariant data = exchange(1, CountSql(table, condition), host, port, &ok);
    return ok ? firstInteger(data) : -1;
}

// The server's reply may arrive as bytes, read as UTF-8, or as another value that is turned into
// text. Refusal without a message and missing data both give an empty string.
QString RemoteUpload(const QByteArray& content, const QString& host, int port)
{
    bool ok = false;
    const QVariant data = exchange(100, content, host, port, &ok);
    if (!ok || !data.isValid() || data.isNull())
        return QString();
    if (data.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(data.toByteArray());
    return data.toString();
}

// An empty result can be an empty file, missing data or a refusal without a message. Data of
// another type, such as text, throws rather than being passed off as file content.
QByteArray RemoteDownload(const QString& path, const QString& host, int port)
{
    bool ok = false;
    const QVariant data = exchange(101, path, host, port, &ok);
    if (!ok || !data.isValid() || data.isNull())
        return QByteArray();
    if (data.typeId() != QMetaType::QByteArray)
        throw Error(QStringLiteral("应答数据不是文件内容"));
    return data.toByteArray();
}

// For 12 and 15 the condition reads "NM in(12,15)". The list must not be empty, which
// RemoteGetParameters ensures before calling.
QString GetParametersSql(const QList<int>& numbers)
{
    QStringList parts;
    for (int n : numbers)
        parts.append(QString::number(n));
    return QStringLiteral("select * from _parameter where NM in(") + parts.join(QLatin1Char(',')) + QLatin1Char(')');
}

// Check, insert and update travel as one batch, so a single command creates the row or changes the
// existing one. The quote marks around the value are written here, outside what SQLQuote returns.
QString SetParameterSql(int number, const QString& value)
{
    const QString n = QString::number(number);
    const QString v = SQLQuote(value);
    return QStringLiteral("if not exists(select * from _parameter where NM=") + n + QStringLiteral(")\r\n")
        + QStringLiteral(" Insert Into _parameter(ParaValue,NM) select '") + v + QStringLiteral("',") + n
        + QStringLiteral("\r\n else \r\n Update _parameter set ParaValue='") + v + QStringLiteral("' where NM=") + n;
}

// An empty string throws in parseNumbers, whereas an empty list in the other overload returns an
// empty string.
QString RemoteGetParameters(const QString& numbers, const QString& host, int port)
{
    return RemoteGetParameters(parseNumbers(numbers), host, port);
}

QString RemoteGetParameters(const QList<int>& numbers, const QString& host, int port)
{
    if (numbers.isEmpty())
        return QString();
    Dataset ds = RemoteQuery(GetParametersSql(numbers), host, port);
    if (ds.recordCount() == 0)
        return QString();
    ds.first();
    // The form depends on how many numbers were asked for, not on how many rows came back. One
    // number gives the bare value; 12 and 15 give "<12>a</12><15>b</15>", and if only 12 exists
    // the result is still tagged: "<12>a</12>". Tags follow the order of the returned rows, and
    // numbers without a row are left out.
    if (numbers.size() == 1)
        return ds.asText(QStringLiteral("ParaValue"));
    QString out;
    for (; !ds.eof(); ds.next()) {
        const QString nm = ds.asText(QStringLiteral("NM"));
        out += QLatin1Char('<') + nm + QLatin1Char('>') + ds.asText(QStringLiteral("ParaValue")) + QStringLiteral("</") + nm
            + QLatin1Char('>');
    }
    return out;
}

int RemoteSetParameter(int number, const QString& value, const QString& host, int port)
{
    RemoteExec(SetParameterSql(number, value), host, port);
    return 1;
}

} // namespace tulvex::server
