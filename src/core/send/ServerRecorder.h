#pragma once

#include "send/SentRecords.h"

namespace tulvex {

// The record of sent messages in server mode: one row of the server's message
// archive (wx_messages) per recipient, written through the remote channel on
// the server chosen at sign-in, after the recipient's local status 1 is
// written; no local history row is written.
class ServerSentRecorder : public SentRecorder {
public:
    // The company and application of the server's WeCom values at sign-in.
    ServerSentRecorder(QString corpId, QString agentId);

    void recordSent(const QSqlDatabase& db, const SentRecord& record) override;
    bool writesLocally() const override { return false; }

    // The statement sent to the server; every text is quoted and the
    // application id must be a whole number (else Error).
    static QString InsertSql(const QString& corpId, const QString& agentId, const SentRecord& record);

private:
    QString corpId_;
    QString agentId_;
};

} // namespace tulvex
