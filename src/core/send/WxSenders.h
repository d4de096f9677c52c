#pragma once

#include <QSet>
#include <QString>

#include <functional>

namespace tulvex {

class MemberTree;

// Every `\`, `"` and control character of a value escaped for a JSON string
// (without the enclosing quotes); everything else, Chinese included, as it is.
QString JsonEscape(const QString& value);

// The address part of a body for a resolved recipient: "\"touser\": \"KEY\"," or
// "\"toparty\": \"DEPTID\",", values escaped.
QString AddressPart(bool department, const QString& id);

// The message bodies, one line each, every value escaped exactly once.
// text: double quotes of the content become "“" first.
QString TextBody(const QString& address, const QString& agentId, const QString& content, bool safe);
QString NewsBody(const QString& address, const QString& agentId, const QString& title, const QString& description,
                 const QString& url, const QString& picUrl);
QString MpNewsBody(const QString& address, const QString& agentId, const QString& title,
                   const QString& thumbMediaId, const QString& author, const QString& sourceUrl,
                   const QString& content, const QString& digest, const QString& safe);
QString ImageBody(const QString& address, const QString& agentId, const QString& mediaId, bool safe);
QString FileBody(const QString& address, const QString& agentId, const QString& mediaId, bool safe);

// The judgement of a message/send reply body: "<post_success>" + body on success,
// else the error text. Throws Error when the reply is not a JSON object. With
// `checkInvalid` off, errcode 0 alone is a success (invaliduser and the like ignored).
QString JudgeSendReply(const QString& reply, const QString& body, bool checkInvalid = true);

// The judgement of a reply to a call addressed to many members at once: the
// call succeeded ("<post_success>" + body) when errcode is 0; the members it
// could not reach (invaliduser, invalidparty) are added to the sets. Any other
// errcode is the error text. Throws Error when the reply is not a JSON object.
QString JudgeBatchSendReply(const QString& reply, const QString& body, QSet<QString>* invalidUsers,
                            QSet<QString>* invalidParties);

// A result text is a success when empty or holding "<post_success>".
bool IsSendSuccess(const QString& result);

// The five message senders of the WeCom channel. Each resolves the recipient in
// the member tree, posts one body to message/send and returns the result text.
// Blocks the calling thread for the request; usable on any thread.
class WxMessageSender {
public:
    struct Target {
        QString apiBase;
        QString accessToken;
        QString agentId;
    };

    WxMessageSender(const MemberTree* members, Target target);

    // Lines for the debug pane (secrets redacted); none when not set.
    std::function<void(const QString&)> debug;
    // The recipient is a user ID addressed as "touser" as it stands (no member
    // lookup, no status check), and errcode 0 alone is a success.
    bool addressAsUser = false;

    QString wxapi_message_send_text(const QString& name, const QString& content, bool safe);
    QString wxapi_message_send_news(const QString& name, const QString& title, const QString& picUrl,
                                    const QString& url, const QString& description);
    QString wxapi_message_send_mpnews(const QString& name, const QString& title, const QString& safe,
                                      const QString& digest, const QString& content, const QString& sourceUrl,
                                      const QString& author, const QString& thumbMediaId);
    QString wxapi_message_send_image(const QString& name, const QString& mediaId, bool safe);
    QString wxapi_message_send_file(const QString& name, const QString& mediaId, bool safe);

    // Resolution alone: empty when the recipient may receive (address set),
    // else the refusal text.
    QString Resolve(const QString& name, QString* address) const;
    // The same giving the member's key (its userid, or the department id) and
    // whether it is a department.
    QString ResolveId(const QString& name, QString* id, bool* department) const;

    // Addresses every following post to this address part ("touser" with ids
    // joined by "|", or "toparty") instead of resolving a name. A reply with
    // errcode 0 is then a success even when it names members it could not
    // reach; those are collected in invalidUsers()/invalidParties().
    void setBatchAddress(const QString& address) { batchAddress_ = address; }
    const QSet<QString>& invalidUsers() const { return invalidUsers_; }
    const QSet<QString>& invalidParties() const { return invalidParties_; }
    QString SendUrl() const;

    // The last message posted failed in a way that may still have delivered
    // it (the connection failed after the request went out); false after a
    // success, a refusal or a failure that sent nothing.
    bool lastMayHaveReachedServer() const { return lastMayHaveReached_; }

private:
    QString post(const char* senderName, const QString& name,
                 const std::function<QString(const QString& address)>& build);

    const MemberTree* members_;
    Target target_;
    bool lastMayHaveReached_ = false;
    QString batchAddress_;
    QSet<QString> invalidUsers_;
    QSet<QString> invalidParties_;
};

} // namespace tulvex
