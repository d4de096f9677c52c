#pragma once

#include "compose/SmsConfig.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <optional>

namespace tulvex {

// Message kinds; equal to the composer's page index.
enum MessageKind { KindText = 0, KindNews = 1, KindHtmlNews = 2, KindPicture = 3, KindFile = 4 };

// One row of SendSMS_Content. Which fields a kind uses:
//   text:      content
//   news:      content (body), title, description, isdescription (0/1), url, picurl
//   HTML news: content, title, description (digest), url (source link), author,
//              isdescription (template index), picurl (cover)
//   picture:   content, title, imagetype, imagestyle, picurl (background)
//   file:      content
struct SmsMessage {
    qint64 id = 0;
    qint64 scheme = 0;
    int kind = KindText;
    QString content;
    QString title;
    QString description;
    int isdescription = 0;
    QString url;
    QString picurl;
    QString author;
    int imagetype = 0;
    int imagestyle = 0;
};

// The message `id` of `scheme`, if there is one.
std::optional<SmsMessage> LoadMessage(const QSqlDatabase& db, qint64 scheme, qint64 id);

// Writes the columns of the message's kind: updates cfg.uCurrentSendSMS_Content
// when it is not 0, otherwise inserts a new message into the open scheme and
// makes it current (cfg.uCurrentSendSMS_Content and uPreviousSendSMS_Content).
// The current message is recorded in _SMSConfig. Returns the message id.
qint64 SaveMessage(const QSqlDatabase& db, TSMSCONFIG& cfg, const SmsMessage& message);

// Deletes the current message; the first remaining one of the scheme (or none)
// becomes current. Recipients are not touched.
void DeleteCurrentMessage(const QSqlDatabase& db, TSMSCONFIG& cfg);

// One entry of the message menus and of the scheme tree's message nodes.
struct MessageEntry {
    qint64 id = 0;
    int kind = KindText;
    QString caption;
    int menuImage = -1;   // 83 pictures, 89 files, -1 none
};
// The scheme's messages in stored order; textOnly lists text messages alone
// (the personal channel sends nothing else).
QList<MessageEntry> MessageEntries(const QSqlDatabase& db, qint64 scheme, bool textOnly);
QString MessageCaption(int kind, qint64 id, const QString& title, const QString& content, int imagetype);

// Caption of the composer for a kind ("消息内容(文本消息)" ...).
QString MessageKindCaption(int kind);

// Picture values that name a web address rather than a file ("http://" and,
// unlike older versions, "https://").
bool IsWebPicture(const QString& picurl);

} // namespace tulvex
