/*
 * Fetches the external customers of the given follow users one HTTP request at a time and turns
 * them into member tree nodes. FetchExternalCustomers asks for a user's list of customer ids
 * first, then for each customer on it, so the number of requests grows with the customers. Groups
 * and customers are added as a flat list, and the closing arrange() hangs each customer below its
 * group by ParentKey. The request helpers return only the cut-out response text, so success is
 * judged here from the JSON and its errcode.
 */
#include "contacts/ExternalCustomers.h"

#include "common/Error.h"
#include "net/Between.h"
#include "wecom/Http.h"
#include "wecom/Json.h"

#include <QJsonArray>
#include <QUrl>

namespace tulvex {

namespace {

QString enc(const QString& value)
{
    // Percent-encoded text is pure ASCII, so the Latin-1 conversion loses nothing. Without the
    // encoding, a "&" or "+" in a token or id would change the query.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString readCall(const QString& url)
{
    return Between(HttpRequest(url, QByteArray(), QStringLiteral("GET"), 15000), QStringLiteral("<response>"),
                   QStringLiteral("</response>"));
}

} // namespace

QString ListExternalContacts(const QString& apiBase, const QString& token, const QString& followUser)
{
    return readCall(apiBase + QStringLiteral("/cgi-bin/externalcontact/list?access_token=") + enc(token)
                    + QStringLiteral("&userid=") + enc(followUser));
}

QString GetExternalContact(const QString& apiBase, const QString& token, const QString& externalUserId)
{
    return readCall(apiBase + QStringLiteral("/cgi-bin/externalcontact/get?access_token=") + enc(token)
                    + QStringLiteral("&external_userid=") + enc(externalUserId));
}

QString ExternalCustomersCheck(bool customerContactOn, const QStringList& chosenFollowUsers)
{
    // The switch is tested before the selection, so with both missing the text about the switch is
    // returned.
    if (!customerContactOn)
        return QStringLiteral("请先启用客户联系功能.");
    if (chosenFollowUsers.isEmpty())
        return QStringLiteral("［客户联系配置］中，未找到已选定的配置了客户联系功能的成员.");
    return {};
}

std::shared_ptr<MemberTree> FetchExternalCustomers(const QString& apiBase, const QString& token,
                                                   const QStringList& followUsers, const ExternalCustomersHooks& hooks)
{
    // The log hook may be unset, and calling an empty std::function would throw.
    auto log = [&](const QString& line) {
        if (hooks.log)
            hooks.log(line);
    };
    auto tree = std::make_shared<MemberTree>();
    for (int i = 0; i < followUsers.size(); ++i) {
        const QString user = followUsers.at(i);
        // Progress is reported before the user's requests and counts from 1: the first of three
        // users gives (1, 3).
        if (hooks.progress)
            hooks.progress(i + 1, int(followUsers.size()));
        TWXCORPData group;
        group.DeptId = user;
        group.Caption = user;
        // The customers below carry this same key as their ParentKey, which is how arrange() finds
        // their group.
        group.Key = QStringLiteral("dept.") + user;
        group.ParentKey = QStringLiteral("dept.0");
        group.Order = QStringLiteral("0");
        group.IsDepartment = 1;
        group.ImageIndex = group.SelectedIndex = 1;

        const QString reply = ListExternalContacts(apiBase, token, user);
        QJsonObject o;
        if (!ParseJsonObject(reply, &o)) {
            log(QStringLiteral("[异常错误-获取客户列表]") + reply);
            // A user whose list cannot be read still gets a group node, with the plain user id as
            // caption and no count.
            tree->addTopLevel(group);
            continue;
        }
        const QString errcode = JsonText(o, QStringLiteral("errcode"));
        // These two codes concern the token, which all requests of the run share, so the run stops
        // here and the tree built so far is dropped.
        if (errcode == QLatin1String("40014") || errcode == QLatin1String("42001"))
            throw Error(QStringLiteral("无权限访问或微信授权失效，请检查企业网配置或网络.\r\n") + reply);
        if (errcode != QLatin1String("0")) {
            log(QStringLiteral("[获取客户列表-错误]") + reply);
            tree->addTopLevel(group);
            continue;
        }
        const QJsonArray ids = o.value(QStringLiteral("external_userid")).toArray();
        QList<TWXCORPData> customers;
        for (const QJsonValue& v : ids) {
            const QString id = JsonValueText(v).trimmed();
            log(id);
            const QString got = GetExternalContact(apiBase, token, id);
            QJsonObject g;
            if (!ParseJsonObject(got, &g) || JsonText(g, QStringLiteral("errcode")) != QLatin1String("0")) {
                log(QStringLiteral("[获取客户列表-错误]") + got);
                // A customer that cannot be read gets no node but still counts in the caption:
                // five listed ids with one failed reply give "(5)" above four nodes.
                continue;
            }
            const QJsonObject c = g.value(QStringLiteral("external_contact")).toObject();
            TWXCORPData m;
            m.Key = m.UserId = JsonText(c, QStringLiteral("external_userid"));
            m.Caption = m.Name = JsonText(c, QStringLiteral("name"));
            m.Department = user;
            m.ParentKey = group.Key;
            const QString gender = JsonText(c, QStringLiteral("gender"));
            m.Gender = gender == QLatin1String("1")   ? QStringLiteral("男")
                       : gender == QLatin1String("2") ? QStringLiteral("女")
                                                      : QStringLiteral("未定义");
            // The image follows the raw code just like the text above: "2" gives "女" and image 40,
            // and a code other than 1 or 2 gives image 0.
            m.ImageIndex = m.SelectedIndex = gender == QLatin1String("1") ? 42 : gender == QLatin1String("2") ? 40 : 0;
            m.Avatar = JsonText(c, QStringLiteral("avatar"));
            customers << m;
        }
        // The group's caption counts the customers the list named.
        group.Caption = user + QStringLiteral("(%1)").arg(ids.size());
        // addTopLevel() stores a copy of the record, so the caption has to be final before this
        // call.
        tree->addTopLevel(group);
        for (const TWXCORPData& m : std::as_const(customers))
            tree->addTopLevel(m);
    }
    // With false, the first node's caption gets no member total added to the customer count it
    // already shows.
    tree->arrange(false);
    return tree;
}

} // namespace tulvex
