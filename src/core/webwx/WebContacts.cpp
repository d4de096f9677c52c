/*
 * Turns contact replies in JSON into three flat groups: chats, contacts and official accounts.
 * ReadContactPage checks one page and hands out its member array, which addMembers sorts into
 * contacts or official accounts; addChats fills the chats from the init reply. Both append to the
 * same lists until clear() empties them, so reading again without clear() doubles the entries.
 * Searching, renaming and the CSV lines work on these lists, and PersonalMemberTree copies them
 * into a MemberTree.
 */
#include "webwx/WebContacts.h"

#include "contacts/Members.h"
#include "store/Text.h"
#include "webwx/WebSession.h"
#include "wecom/Json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace tulvex {

namespace {

// Only a to z are folded; all other characters must match exactly when names are compared.
QString FoldAscii(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return out;
}

TZIZevi GroupNode(const QString& caption, const QString& key)
{
    TZIZevi g;
    g.ParentKey = QStringLiteral("-1");
    g.Caption = caption;
    g.ImageIndex = g.SelectedIndex = 1;
    g.NodeKey = key;
    return g;
}

} // namespace

// A remark wins over the nickname, and only the nickname loses its span tags. With trimRemark a
// remark of blanks gives way to the nickname; without it the blanks become the caption.
QString WebContactCaption(const QString& nickName, const QString& remarkName, bool trimRemark)
{
    const QString remark = trimRemark ? remarkName.trimmed() : remarkName;
    return remark.isEmpty() ? StripSpanTags(nickName) : remark;
}

WebContactPage ReadContactPage(const QString& page)
{
    WebContactPage p;
    const QJsonDocument doc = QJsonDocument::fromJson(page.toUtf8());
    if (!doc.isObject()) {
        p.failure = QStringLiteral("解析列表失败.(1):") + QStringLiteral("not a JSON object");
        p.ret = -1;
        return p;
    }
    const QJsonObject o = doc.object();
    bool ok = false;
    // A Ret that is not a whole number ends the read with ret -1, so it cannot pass for a server
    // code.
    p.ret = JsonText(o.value(QStringLiteral("BaseResponse")).toObject(), QStringLiteral("Ret")).toInt(&ok);
    if (!ok) {
        p.failure = QStringLiteral("解析列表失败.(2):BaseResponse.Ret");
        p.ret = -1;
        return p;
    }
    if (!o.value(QStringLiteral("MemberList")).isArray()) {
        // ret keeps the server's value here, so callers must look at failure too, even when ret is
        // 0.
        p.failure = QStringLiteral("解析列表失败.(3):MemberList");
        return p;
    }
    p.members = o.value(QStringLiteral("MemberList")).toArray();
    p.memberCount = JsonText(o, QStringLiteral("MemberCount")).toLongLong();
    if (o.contains(QStringLiteral("Seq"))) {
        p.seq = JsonText(o, QStringLiteral("Seq")).toLongLong(&ok);
        // An unreadable Seq sets failure but leaves the members filled in; a page without Seq is
        // no failure.
        p.hasSeq = ok;
        if (!ok)
            p.failure = QStringLiteral("解析列表失败.(5):Seq");
    }
    return p;
}

WebContactTree::WebContactTree()
{
    clear();
}

void WebContactTree::clear()
{
    // The keys -10, -9 and -8 are repeated as ParentKey in addChats and addMembers and must stay
    // the same there.
    groups_[Chats] = GroupNode(QStringLiteral("聊天"), QStringLiteral("-10"));
    groups_[Contacts] = GroupNode(QStringLiteral("联系人"), QStringLiteral("-9"));
    groups_[Official] = GroupNode(QStringLiteral("公众号"), QStringLiteral("-8"));
    for (QList<TZIZevi>& c : children_)
        c.clear();
}

void WebContactTree::addChats(const QString& initReply)
{
    // A reply that does not parse gives an empty object, so nothing is added and no error is
    // raised.
    const QJsonObject o = QJsonDocument::fromJson(initReply.toUtf8()).object();
    for (const QJsonValue& v : o.value(QStringLiteral("ContactList")).toArray()) {
        const QJsonObject c = v.toObject();
        TZIZevi z;
        z.ParentKey = QStringLiteral("-10");
        z.NodeKey = JsonText(c, QStringLiteral("Uin"));
        z.UserName = JsonText(c, QStringLiteral("UserName"));
        z.NickName = JsonText(c, QStringLiteral("NickName"));
        z.RemarkName = JsonText(c, QStringLiteral("RemarkName"));
        z.Caption = WebContactCaption(z.NickName, z.RemarkName, false);
        children_[Chats].append(z);
    }
}

void WebContactTree::addMembers(const QJsonArray& members, WebSession* session)
{
    for (const QJsonValue& v : members) {
        const QJsonObject c = v.toObject();
        TZIZevi z;
        z.NodeKey = JsonText(c, QStringLiteral("Uin"));
        z.UserName = JsonText(c, QStringLiteral("UserName"));
        z.NickName = JsonText(c, QStringLiteral("NickName"));
        z.RemarkName = JsonText(c, QStringLiteral("RemarkName"));
        z.Province = JsonText(c, QStringLiteral("Province"));
        z.City = JsonText(c, QStringLiteral("City"));
        z.Signature = JsonText(c, QStringLiteral("Signature"));
        z.VerifyFlag = JsonText(c, QStringLiteral("VerifyFlag"));
        // The user's own entry fills in the session's profile fields and is still listed below.
        // The empty test keeps entries without a Uin from matching a session that has none yet.
        if (session && !session->Uin.isEmpty() && z.NodeKey == session->Uin) {
            session->Province = z.Province;
            session->City = z.City;
            session->Signature = z.Signature;
        }
        // Only the exact text "0" makes a contact; any other flag puts the entry among the
        // official accounts.
        const bool person = z.VerifyFlag == QLatin1String("0");
        z.ParentKey = person ? QStringLiteral("-9") : QStringLiteral("-8");
        z.Caption = WebContactCaption(z.NickName, z.RemarkName, true);
        children_[person ? Contacts : Official].append(z);
    }
}

QString WebContactTree::groupCaption(int g) const
{
    // The count is added on each call and the stored caption stays bare, so it follows the list:
    // 12 entries give "联系人(12)".
    return groups_[g].Caption + QLatin1Char('(') + QString::number(children_[g].size()) + QLatin1Char(')');
}

int WebContactTree::contactCount() const
{
    // Someone listed under both chats and contacts counts twice.
    return int(children_[Chats].size() + children_[Contacts].size() + children_[Official].size());
}

bool WebContactTree::isEmpty() const
{
    return contactCount() == 0;
}

QString WebContactTree::resolve(const QString& name, QString* refusal) const
{
    const QString wanted = FoldAscii(name);
    // Groups are searched in this order and the first with a match decides: a name unique among
    // the contacts is taken even if a chat bears it too.
    for (const int g : {Contacts, Chats, Official}) {
        QSet<QString> found;
        QString first;
        for (const TZIZevi& z : children_[g]) {
            // An entry without a UserName could not be returned as a result, so it is passed over.
            if (z.UserName.isEmpty() || FoldAscii(z.Caption) != wanted)
                continue;
            if (found.isEmpty())
                first = z.UserName;
            // Collecting UserNames in a set lets the same person listed twice count as one; only
            // different people with one caption are ambiguous.
            found.insert(z.UserName);
        }
        // Two contacts captioned "Ann" end the search with a refusal and an empty result; later
        // groups are not tried.
        if (found.size() > 1) {
            if (refusal)
                *refusal = QStringLiteral("[ERR002].微信中有多个联系人名为：") + name + QStringLiteral("，未发送");
            return {};
        }
        if (!first.isEmpty())
            return first;
    }
    if (refusal)
        *refusal = QStringLiteral("[ERR001].微信中找不到联系人：") + name;
    return {};
}

// The pointer leads into the group's list, so it must not be kept across clear(), addChats or
// addMembers.
const TZIZevi* WebContactTree::find(const QString& userName) const
{
    for (int g = 0; g < 3; ++g)
        for (const TZIZevi& z : children_[g])
            if (z.UserName == userName)
                return &z;
    return nullptr;
}

bool WebContactTree::setRemark(const QString& userName, const QString& remark)
{
    bool changed = false;
    // Goes on after a match, since the same user can stand in several groups and each entry needs
    // the new remark.
    for (int g = 0; g < 3; ++g)
        for (TZIZevi& z : children_[g])
            if (z.UserName == userName) {
                z.RemarkName = remark;
                // The caption is rebuilt because resolve compares captions; an empty remark brings
                // the nickname back.
                z.Caption = WebContactCaption(z.NickName, remark, false);
                changed = true;
            }
    return changed;
}

QStringList WebContactTree::csvLines() const
{
    QStringList lines{QStringLiteral("昵称,备注")};
    // Only the contacts group is written; chats and official accounts are left out.
    for (const TZIZevi& z : children_[Contacts])
        lines << StripSpanTags(z.NickName) + QLatin1Char(',') + StripSpanTags(z.RemarkName);
    return lines;
}

} // namespace tulvex

namespace tulvex {

std::shared_ptr<MemberTree> PersonalMemberTree(const WebContactTree& contacts)
{
    auto tree = std::make_shared<MemberTree>();
    for (int g = 0; g < 3; ++g) {
        const TZIZevi& group = contacts.group(g);
        TWXCORPData d;
        d.IsDepartment = 1;
        // The group's key serves as department id too, and its entries name it as their ParentKey.
        d.Key = d.DeptId = group.NodeKey;
        d.ParentKey = group.ParentKey;
        d.Caption = contacts.groupCaption(g);
        d.ImageIndex = d.SelectedIndex = group.ImageIndex;
        const int parent = tree->addTopLevel(d);
        for (const TZIZevi& z : contacts.children(g)) {
            TWXCORPData c;
            // Members are keyed by UserName, the value resolve returns, not by the Uin in NodeKey.
            // A user in two groups gets two nodes with the same key.
            c.Key = c.UserId = z.UserName;
            c.Caption = z.Caption;
            c.Name = z.NickName;
            c.Alias = z.RemarkName;
            c.ParentKey = z.ParentKey;
            c.Gender = z.Sex;
            c.ImageIndex = c.SelectedIndex = 39; // the member icon
            tree->addChild(parent, c);
        }
    }
    // Runs once all groups and members are in, so the index covers the whole tree.
    tree->buildIndex();
    return tree;
}

} // namespace tulvex
