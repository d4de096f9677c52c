#pragma once

#include "server/Browser.h"
#include "server/remote/Dataset.h"

#include <QHash>
#include <QList>
#include <QString>

namespace tulvex::server {

// Kinds of archived WeCom messages (wx_messages.DataTag).
constexpr int UserMessage = 9810;
constexpr int AppMessage = 9820;

// What a chat request asks the server for.
enum class ChatTag {
    Count = 3000,          // the number of conversation rows of a period
    Page = 1000,           // one page of conversations
    Conversation = 2000,   // the messages of one conversation
    Record = 100,          // archive a sent message, then load the conversation
};

constexpr int ChatPageSize = 15;
constexpr int ConversationDays = 9999;
constexpr int ConversationRows = 500;

// The period list: caption and days; the first is selected at start.
struct ChatPeriod {
    QString caption;
    int days;
};
const QList<ChatPeriod>& ChatPeriods();

// The text shown for a message type ("text" shows the content itself).
QString ChatTypeText(const QString& msgType, const QString& content);
// Rows whose type holds "-auto" are never shown in a conversation.
bool IsAutoMessage(const QString& msgType);

// The three stored procedures; texts quoted, numbers written from integers.
QString ChatCountSql(const QString& corpId, int days);
QString ChatPageSql(const QString& corpId, int days, int first, int last);
QString ChatConversationSql(const QString& corpId, int days, int first, int last, const QString& member,
                            const QString& application, qint64 marker);
// The archive row of a message sent as the application. The application must be
// a whole number (else Error); every text is quoted.
QString ChatRecordSql(const QString& corpId, const QString& application, const QString& recipient,
                      const QString& content, const QString& msgType, const QString& messageId, const QString& body);
// Every member of the server ("SELECT UserID,Name FROM wx_userlist(nolock)").
QString ChatMemberLookupSql();

// The message log's browser: wx_messages of the corp, created date only.
BrowserParams ChatLogBrowser();

// Paging of the conversation list, set by a count answer.
struct ChatPaging {
    int page = 0;
    int pageSize = 0;
    qint64 records = 0;
    int pages = 0;

    // page 1, page size 15 and the page count of `rows` records; all 0 without an answer.
    static ChatPaging fromCount(qint64 rows, bool answered);
    // The row range of the page: first 0 and last = page size below page 2 (the
    // page then becomes 1), else (page-1)*size+1 .. page*size.
    void range(int* first, int* last);
    // "上一页" / "下一页": true when the page changed and a load is due.
    bool previous();
    bool next();
    // "成员消息 - 第 P 页 共 N 页  [总记录数: R]"
    QString statusText() const;
};

// One request of a chat worker.
struct ChatRequest {
    ChatTag tag = ChatTag::Count;
    QString corpId;
    int days = 3;
    int first = 0;
    int last = 0;
    QString member;
    QString application;
    qint64 marker = 0;       // the marker as sent to the server (see ChatConversation)
    QString recordSql;       // Record: the archive statement
    quint64 conversation = 0; // which opened conversation asked (Conversation, Record)
    QString host;            // empty: the current server
    int port = 0;
};

// A worker's answer: the result text ("<tag>T</tag><response>…</response>" or
// "<tag>T</tag><error_response>…</error_response>") and what was read.
struct ChatAnswer {
    ChatTag tag = ChatTag::Count;
    quint64 conversation = 0;
    QString resultText;
    QString error;           // the load failed (count, page or conversation)
    QString recordError;     // Record: the message was sent but could not be archived
    ChatPaging paging;       // Count
    Dataset rows;            // Page, Conversation, Record
};

// Runs one request on the calling thread (a worker's); never throws.
ChatAnswer RunChatRequest(const ChatRequest& request);

// Where a reply goes: the WeCom values of the signed-in server.
struct ChatSendTarget {
    QString apiBase;
    QString accessToken;
    QString agentId;         // used when the conversation names no application
};
// Sends a reply as the application to a member (addressed as "touser", no member
// lookup) and returns the result text ("<post_success>" + body on success).
// `kind` "text" sends `payload` as text; "image" and "file" upload the file at
// `payload` first. Blocks for the requests; never throws.
QString SendChatReply(const ChatSendTarget& target, const QString& application, const QString& userId,
                      const QString& kind, const QString& payload);
// The failure warning of a reply of that kind: "发送文本消息失败.\r\n原因:" + result, ...
QString ChatSendFailureText(const QString& kind, const QString& result);

// One line pair of the conversation pane.
struct ChatLine {
    QString sender;          // the member's name, or "企业微信" for the application
    QString fromUser;
    bool fromApplication = false;
    QString time;            // UnixToText(CreateTime)
    QString text;            // the type text
};

// The conversation on screen: which one it is, the last-seen marker and the
// rows of the marker's second already shown. The server answers rows newer than
// the marker it is sent; asking with the marker one second back and leaving out
// rows already shown keeps a message that arrived in the same second as the
// newest one shown.
class ChatConversation {
public:
    // A new conversation: the marker 0, a new serial (older answers are dropped).
    void open(const QString& member, const QString& name, const QString& application);
    void close();
    bool isOpen() const { return !member_.isEmpty(); }
    quint64 serial() const { return serial_; }
    const QString& member() const { return member_; }
    const QString& name() const { return name_; }
    const QString& application() const { return application_; }
    qint64 marker() const { return marker_; }
    // The marker to send: 0 for a first load, else one second before the marker.
    qint64 requestMarker() const { return marker_ > 0 ? marker_ - 1 : 0; }

    // A load of this conversation (Conversation, or Record with its statement to add):
    // days 9999, rows 1 to 500, the member, the application and the marker to send.
    ChatRequest request(ChatTag tag, const QString& corpId) const;

    // The rows of an answer (newest first) that are not on screen yet, oldest
    // first, "-auto" rows left out; the marker moves to the newest row.
    QList<ChatLine> take(Dataset rows, const QString& corpId);

private:
    QString member_;
    QString name_;
    QString application_;
    quint64 serial_ = 0;
    qint64 marker_ = 0;
    QHash<QString, int> shownAtMarker_;   // fingerprint -> rows of the marker second shown
};

} // namespace tulvex::server
