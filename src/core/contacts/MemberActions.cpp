/*
 * Works on a finished member tree: searching it, describing a node as text, and writing its nodes
 * into two local tables. All walks over the whole tree use absoluteOrder(), so search hits and
 * written rows follow the order in which the tree is displayed. The two writers report failures
 * differently: the address book export returns a result with the row count, the SMS list returns
 * the error text. Both also hand back a readable form of the failed statement, while the rows
 * themselves are written through bound parameters.
 */
#include "contacts/MemberActions.h"

#include "codecs/Gbk.h"
#include "common/Error.h"
#include "store/Sql.h"

#include <QSqlError>
#include <QSqlQuery>

namespace tulvex {

// Lower and upper case ASCII letters lie 32 apart, so "a" (97) becomes "A" (65). Other characters,
// such as Chinese or accented letters, stay as they are.
QString AsciiUpper(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return out;
}

// position_ is a place in display order, while the returned value is a node index; the two differ
// once children are shown below their parents. Repeated calls step from match to match, and a call
// that reaches the end without a match returns -1 and lets the next call begin at the top.
int MemberSearch::next(const MemberTree& tree, const QString& keyword)
{
    const QString key = AsciiUpper(keyword);
    if (key.isEmpty())
        return -1;
    const QList<int> order = tree.absoluteOrder();
    if (order.isEmpty()) {
        position_ = 0;
        return -1;
    }
    // The tree may have become shorter since the last call, so a position past its end starts
    // over.
    if (position_ >= order.size())
        position_ = 0;
    for (int i = position_; i < order.size(); ++i) {
        const bool last = i == order.size() - 1;
        if (AsciiUpper(tree.node(order.at(i)).data.Caption).contains(key)) {
            // The position moves behind the match so that the same node is not found again. In a
            // tree of five nodes, a match at place 2 leaves 3, and a match at place 4 leaves 0.
            position_ = last ? 0 : i + 1;
            return order.at(i);
        }
        if (last)
            position_ = 0;
    }
    return -1;
}

QString MemberPath(const MemberTree& tree, int node)
{
    QStringList parts;
    // Walks upwards from the parent, so the node itself is not part of the path, and prepending
    // puts the outermost ancestor first. With A > B > C > D > node, the result is "B -> C -> D".
    for (int p = tree.node(node).parent; p >= 0 && parts.size() < 3; p = tree.node(p).parent)
        parts.prepend(tree.node(p).data.Caption);
    return parts.join(QStringLiteral(" -> "));
}

QString MemberDetailText(const MemberTree& tree, int node)
{
    const TWXCORPData& d = tree.node(node).data;
    const QString path = MemberPath(tree, node);
    QString t;
    auto line = [&t](const char* label, const QString& value) {
        t += QString::fromUtf8(label) + value + QStringLiteral("\r\n");
    };
    if (d.IsDepartment) {
        line("[部 门 ID]：", d.DeptId);
        line("[部    门]：", d.Caption);
        // A top-level department has no ancestors, so its line is left out; a member's department
        // line below is written even when empty.
        if (!path.isEmpty())
            line("[上级部门]：", path);
        return t;
    }
    line("[姓    名]：", d.Name);
    line("[帐    号]：", d.Key);
    line("[别    名]：", d.Alias);
    line("[性    别]：", d.Gender);
    line("[手 机 号]：", d.Mobile);
    line("[微 信 号]：", d.WeixinId);
    line("[邮    箱]：", d.Email);
    line("[所在部门]：", path);
    line("[职    位]：", d.Position);
    line("[激活状态]：", d.Status);
    line("[微信插件状态]：", d.FollowState);
    return t;
}

QString MemberDetailCaption(const MemberTree& tree, int node)
{
    const TWXCORPData& d = tree.node(node).data;
    return (d.IsDepartment ? QStringLiteral("部门：") : QStringLiteral("成员：")) + d.Caption
        + QStringLiteral("- 详细信息");
}

QString AddressBookName(const TWXCORPData& m, int mode)
{
    return MemberCaption(m, mode);
}

QString AddressBookAlias(const TWXCORPData& m, int mode)
{
    // In mode 0 the display name is already the person's name, so the alias column takes the user
    // id; in the other modes it takes the name.
    return mode == 0 ? m.UserId : m.Name;
}

MemberExportResult ExportMembersToAddressBook(const QSqlDatabase& db, const MemberTree& tree, int mode)
{
    MemberExportResult r;
    // A copied QSqlDatabase refers to the same connection, so the transaction opened on this copy
    // also covers the query.
    QSqlDatabase conn = db;
    BeginTransaction(conn);
    QSqlQuery q(conn);
    const QString sql = QStringLiteral(
        "insert into AddressBook(Name,AliasName,Gender,Tel,DepartMent,EmailAddress) values (?,?,?,?,?,?)");
    if (!q.prepare(sql)) {
        r.error = q.lastError().text();
        r.failedStatement = sql;
        RollbackTransaction(conn);
        return r;
    }
    for (int i : tree.absoluteOrder()) {
        const MemberTree::Node& n = tree.node(i);
        // Nodes with image 1, the one department records carry, are passed over even when
        // IsDepartment is not set.
        if (n.data.IsDepartment || n.data.ImageIndex == 1)
            continue;
        const QString parent = n.parent >= 0 ? tree.node(n.parent).data.Caption : QString();
        const QStringList values{AddressBookName(n.data, mode), AddressBookAlias(n.data, mode), n.data.Gender,
                                 n.data.Mobile, parent, n.data.Email};
        // A null QString would be bound as SQL NULL; a non-null empty text is stored in its place.
        for (int v = 0; v < values.size(); ++v)
            q.bindValue(v, values.at(v).isNull() ? QString(QLatin1String("")) : values.at(v));
        if (!q.exec()) {
            r.error = q.lastError().text();
            QStringList quoted;
            for (const QString& v : values)
                quoted << QLatin1Char('\'') + SQLQuote(v) + QLatin1Char('\'');
            // This text is only for display: it shows the values of the failed row, which the
            // prepared statement with its question marks would not.
            r.failedStatement = QStringLiteral("insert into AddressBook(Name,AliasName,Gender,Tel,DepartMent,EmailAddress)\r\nSelect ")
                + quoted.join(QLatin1Char(','));
            break;
        }
        ++r.count;
    }
    // Rows written before a failure stay, as when every row was its own statement.
    CommitTransaction(conn);
    return r;
}

QString StoreMember2Temp_SendSMS(const QSqlDatabase& db, const MemberTree* tree, QString* failedStatement)
{
    // Holds the statement being worked on and is updated before each step, so the catch block can
    // report the one that failed.
    QString statement;
    try {
        statement = QStringLiteral("select name from sqlite_master where type='table' and name='Temp_SendSMS'");
        if (!RunQuery(db, statement).next()) {
            statement = QStringLiteral("create table Temp_SendSMS(Name nvarchar(200))");
            ExecSQL(db, statement);
        }
        statement = QStringLiteral("delete from Temp_SendSMS");
        InTransaction(db, [&] {
            ExecSQL(db, statement);
            // By now the table has been emptied, so a null or empty tree leaves it without rows
            // and counts as success.
            if (!tree || tree->isEmpty())
                return;
            const QList<int> order = tree->absoluteOrder();
            QSqlQuery q(db);
            q.prepare(QStringLiteral("insert into Temp_SendSMS(Name) values (?)"));
            for (int k = 0; k < order.size(); ++k) {
                const TWXCORPData& d = tree->node(order.at(k)).data;
                // Only a department in first place is skipped; a member in first place gets a row,
                // and later departments are written with their prefix.
                if (k == 0 && d.IsDepartment)
                    continue;
                const QString text = d.IsDepartment ? QStringLiteral("${DEPT}") + d.Caption : d.Caption;
                statement = QStringLiteral("insert into Temp_SendSMS(Name)\r\nSelect '") + SQLQuote(text)
                    + QLatin1Char('\'');
                q.bindValue(0, text.isNull() ? QString(QLatin1String("")) : text);
                // exec() reports failure by its return value; throwing brings it to the same catch
                // block as the failures of the other calls.
                if (!q.exec())
                    throw Error(q.lastError().text());
            }
        });
    } catch (const Error& e) {
        if (failedStatement)
            *failedStatement = statement;
        return e.text();
    }
    return {};
}

QByteArray MemberCsvWeCom()
{
    return ToGbk(QStringLiteral("昵称,备注\r\n"));
}

} // namespace tulvex
