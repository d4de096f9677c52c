#pragma once

#include "common/Prompter.h"
#include "compose/SmsConfig.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace tulvex {

// Message schemes: rows of SendProject_SMS with their messages (SendSMS_Content)
// and recipients (SendSMS). The open scheme and its current message live in
// the one _SMSConfig row with IsCurrent = 1; every operation here keeps exactly
// one such row.

struct SchemeRow {
    qint64 id = 0;
    QString name;
};

inline QString DefaultSchemeName() { return QStringLiteral("默认消息方案"); }

// Reads the current _SMSConfig row into cfg (nothing changes without one);
// a current message that does not belong to the scheme is dropped.
void LoadSMSConfig(const QSqlDatabase& db, TSMSCONFIG& cfg);

// The schemes in their stored order. In an empty table the default scheme is
// created first and made current. cfg.ProjectName follows the open scheme.
QList<SchemeRow> InitProject_SMS(const QSqlDatabase& db, TSMSCONFIG& cfg);

// The first message of a scheme, 0 when it has none.
qint64 FirstMessageOf(const QSqlDatabase& db, qint64 scheme);

// Makes (project, message) the one current _SMSConfig row.
void RecordCurrent(const QSqlDatabase& db, qint64 project, qint64 message);

// Opens a scheme: cfg and _SMSConfig point at it and at its first message.
void OpenScheme(const QSqlDatabase& db, TSMSCONFIG& cfg, qint64 id, const QString& name);

// Adds a scheme and opens it (no current message). Throws Error for an empty name.
qint64 NewScheme(const QSqlDatabase& db, TSMSCONFIG& cfg, const QString& name);

void RenameScheme(const QSqlDatabase& db, qint64 id, const QString& name);

// What the windows have to refresh after a delete.
struct DeleteResult {
    bool deleted = false;
    bool clearMessageText = false;   // nothing left to show in the composer
    bool reloadComposer = false;     // show the (new) current scheme and message again
};

// Deletes a scheme after the checks and the question; its messages and
// recipients go with it. Deleting the open scheme opens the first remaining one.
DeleteResult DeleteScheme(const QSqlDatabase& db, TSMSCONFIG& cfg, qint64 id, const QString& caption,
                          Prompter& prompter);

// Deletes one message of the open scheme after the question.
DeleteResult DeleteMessage(const QSqlDatabase& db, TSMSCONFIG& cfg, qint64 messageId, Prompter& prompter);

} // namespace tulvex
