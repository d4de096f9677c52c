#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace tulvex {

struct WebSession;
class MemberTree;

// A node of the personal contact tree: a group node or one contact.
struct TZIZevi {
    QString ParentKey; // "-10" chats, "-9" contacts, "-8" official accounts; "-1" a group node
    QString Caption;
    int ImageIndex = 8; // 8 a contact, 1 a group node
    int SelectedIndex = 8;
    QString NodeKey; // the contact's Uin; "-10", "-9", "-8" for the groups
    QString NickName;
    QString UserName; // the address of a message; empty for group nodes
    QString RemarkName;
    QString Sex;
    QString Province;
    QString City;
    QString Signature;
    QString VerifyFlag;
};

// One page of the contact list as read. `failure` names the step that could
// not be read ("解析列表失败.(N):..."), empty when the page was read whole.
struct WebContactPage {
    int ret = 0;
    QJsonArray members;
    qint64 memberCount = 0;
    bool hasSeq = false;
    qint64 seq = 0;
    QString failure;
};
WebContactPage ReadContactPage(const QString& page);

// The personal contacts as the member tree shows them: three groups, "聊天",
// "联系人" and "公众号", each with its contacts in the order received.
class WebContactTree {
public:
    enum Group { Chats = 0, Contacts = 1, Official = 2 };

    WebContactTree();

    void clear();
    // The chats of an init reply (its ContactList), added under "聊天".
    void addChats(const QString& initReply);
    // The members of a contact page: persons under "联系人", others under "公众号".
    // The own entry fills the session's Province, City and Signature.
    void addMembers(const QJsonArray& members, WebSession* session);

    const TZIZevi& group(int g) const { return groups_[g]; }
    const QList<TZIZevi>& children(int g) const { return children_[g]; }
    // "聊天(N)", "联系人(N)", "公众号(N)".
    QString groupCaption(int g) const;
    int contactCount() const;
    bool isEmpty() const;

    // The contact a message to `name` goes to: captions compared with ASCII
    // letters folded; a contact is preferred to a chat and a chat to an
    // official account of the same caption; two different ones of the first
    // group that has the caption are refused. Returns the user name, or empty
    // with the refusal text in `refusal`.
    QString resolve(const QString& name, QString* refusal) const;

    // The first contact with this user name, null when there is none.
    const TZIZevi* find(const QString& userName) const;
    // The remark of a contact changed: its caption follows (the nickname when empty).
    bool setRemark(const QString& userName, const QString& remark);

    // The CSV export: "昵称,备注" and one line per contact of the "联系人" group.
    QStringList csvLines() const;

private:
    TZIZevi groups_[3];
    QList<TZIZevi> children_[3];
};

// The personal contacts as the member tree shows them: the three groups with
// their counts in the caption, each contact below its group (Key and UserId
// its user name, Name its nickname, Alias its remark; group nodes are
// departments with the group's key).
std::shared_ptr<MemberTree> PersonalMemberTree(const WebContactTree& contacts);

// The caption of a contact: the (trimmed, for contacts) remark when there is
// one, else the nickname without its span elements.
QString WebContactCaption(const QString& nickName, const QString& remarkName, bool trimRemark);

} // namespace tulvex
