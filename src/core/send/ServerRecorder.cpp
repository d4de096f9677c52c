/*
 * Records a sent message as a row in the server's archive. The statement is built as one text with
 * its values inside, then run through the remote channel.
 */
#include "send/ServerRecorder.h"

#include "common/Error.h"
#include "server/remote/Remote.h"
#include "store/Sql.h"

namespace tulvex {

namespace {
// Messages sent from this program are archived as application messages.
constexpr int ApplicationMessageTag = 9820;

QString quoted(const QString& text)
{
    return QLatin1Char('\'') + SQLQuote(text) + QLatin1Char('\'');
}
} // namespace

ServerSentRecorder::ServerSentRecorder(QString corpId, QString agentId)
    : corpId_(std::move(corpId)), agentId_(std::move(agentId))
{
}

QString ServerSentRecorder::InsertSql(const QString& corpId, const QString& agentId, const SentRecord& r)
{
    bool ok = false;
    // Spaces around the number are dropped: " 12 " gives 12. An empty text or "12a" throws before
    // anything is sent.
    const qint64 agent = agentId.trimmed().toLongLong(&ok);
    if (!ok)
        throw Error(QStringLiteral("应用ID不是数字，无法记录已发送的消息: ") + agentId);
    // The values must keep the order of the column list. The company id goes in twice, as corpid
    // and as FromUserName, and the time comes from the server's clock, not this machine's.
    return QStringLiteral("Insert Into wx_messages (corpid,DataTag,CreateTime,FromUserName,ToUserName,AgentID,"
                          "Content,MsgType,Id,XMLData) select ")
        + quoted(corpId) + QLatin1Char(',') + QString::number(ApplicationMessageTag)
        + QStringLiteral(",dbo.UNIX_TIMESTAMP(getdate())") + QLatin1Char(',') + quoted(corpId) + QLatin1Char(',')
        + quoted(r.userId) + QLatin1Char(',') + QString::number(agent) + QLatin1Char(',') + quoted(r.content)
        + QLatin1Char(',') + quoted(r.messageType) + QLatin1Char(',') + quoted(r.linkId) + QLatin1Char(',')
        + quoted(r.body);
}

// The local connection goes unused: the row lies outside any local transaction, so a local
// rollback would not remove it.
void ServerSentRecorder::recordSent(const QSqlDatabase&, const SentRecord& record)
{
    server::RemoteExec(InsertSql(corpId_, agentId_, record));
}

} // namespace tulvex
