#pragma once

#include "common/Prompter.h"
#include "compose/Messages.h"

#include <QList>
#include <QMetaType>
#include <QSqlDatabase>
#include <QString>

namespace tulvex {

// What a successful send leaves behind, for the record of sent messages.
struct SentRecord {
    qint64 recipientId = 0;
    QString fromName;      // "企业号ID-" + CorpId, or the personal account's nickname
    QString toName;
    QString userId;        // the recipient's userid in the member tree (server record)
    int kind = KindText;
    QString logText;       // "#文本消息# ..." as the history keeps it
    QString content;       // the personalised content of the message (server record)
    QString body;          // the JSON body of the last message sent (what follows "<post_success>")
    QString messageType;   // "text", "news", "mpnews", "image", "file"
    QString linkId;        // news links of the server article style
};

// Records a sent message (SentMarks). A recorder that writes locally is called
// on the run's writer thread, inside the transaction that marks the recipient
// sent; throwing Error leaves the recipient unmarked (still claimed). One that
// writes elsewhere is called on the run's thread after the recipient was marked
// sent; throwing Error leaves it marked but unrecorded. Either ends the run.
class SentRecorder {
public:
    virtual ~SentRecorder() = default;
    virtual void recordSent(const QSqlDatabase& db, const SentRecord& record) = 0;
    // The records of one batched call, all or none (a local recorder runs
    // inside the caller's savepoint); by default one recordSent each.
    virtual void recordSentMany(const QSqlDatabase& db, const QList<SentRecord>& records);
    virtual bool writesLocally() const { return true; }
};

// The local send history (table history).
class LocalHistoryRecorder : public SentRecorder {
public:
    void recordSent(const QSqlDatabase& db, const SentRecord& record) override;
    void recordSentMany(const QSqlDatabase& db, const QList<SentRecord>& records) override;
};

struct SendOutcome {
    enum class End { Completed, Failed, Stopped, Error, Refused };
    End end = End::Completed;
    QString message;       // the final box's text; empty: nothing is shown
    PromptKind kind = PromptKind::Information;
    int sent = 0;
    int failed = 0;
    int skipped = 0;       // sent or claimed by another run
    int unsent = 0;        // ticked rows that were never sent
};

} // namespace tulvex

Q_DECLARE_METATYPE(tulvex::SendOutcome)
