/*
 * Loads the menu rows and turns the flat list into a forest of navigation nodes. Building runs in
 * steps that depend on each other: index the rows by number, choose a parent for each row, collect
 * the children, then copy everything recursively into nodes. The recursion ends because the parent
 * step refuses links that would close a cycle.
 */
#include "app/NavTree.h"

#include "store/Sql.h"

#include <QHash>
#include <QSqlRecord>

namespace tulvex {

QList<MenuRow> LoadMenuRows(const QSqlDatabase& db)
{
    // The root row is read whatever its CodeID or IsDel says.
    QSqlQuery q = RunQuery(db, QStringLiteral(
        "Select NM,UpperNM,Caption,ImageIndex,StateImageIndex,IsShowNM,Remark from _MainMenu "
        "Where (CodeID=5 and IsDel=0) Or NM=0 Order by OrderID, Uniqid"));
    QList<MenuRow> rows;
    while (q.next()) {
        MenuRow r;
        r.NM = q.value(0).toInt();
        r.UpperNM = q.value(1).toInt();
        r.Caption = q.value(2).toString();
        r.ImageIndex = q.value(3).toInt();
        r.StateImageIndex = q.value(4).toInt();
        r.IsShowNM = q.value(5).toInt() != 0;
        r.Remark = q.value(6).toString();
        rows << r;
    }
    return rows;
}

QList<NavNode> BuildNavTree(const QList<MenuRow>& rows, const QString& rootCaption)
{
    const int n = int(rows.size());
    // The node of a row number is the first row carrying it.
    QHash<int, int> byNumber;
    // A later row with a repeated number still becomes a node, but children attach to the first
    // one.
    for (int i = 0; i < n; ++i)
        if (!byNumber.contains(rows[i].NM))
            byNumber.insert(rows[i].NM, i);

    // parent[i]: index of the row node i hangs under, -1 at the top level.
    QList<int> parent(n, -1);
    for (int i = 0; i < n; ++i) {
        const auto it = byNumber.constFind(rows[i].UpperNM);
        if (it == byNumber.constEnd())
            continue;
        // Moving i under p must not make i its own ancestor (self-parent or cycle).
        bool loops = false;
        // Example: row 0 is NM 1 under 2, row 1 is NM 2 under 1. Row 0 goes under row 1; for row 1
        // the walk goes from 0 to 1, meets itself, and row 1 stays on top. The walk ends since the
        // links made so far hold no cycle.
        for (int a = *it; a != -1; a = parent[a]) {
            if (a == i) {
                loops = true;
                break;
            }
        }
        if (!loops)
            parent[i] = *it;
    }

    QList<QList<int>> kids(n);
    QList<int> top;
    for (int i = 0; i < n; ++i)
        (parent[i] == -1 ? top : kids[parent[i]]) << i;

    // A lambda cannot name itself, so it is handed in as self to recurse.
    auto make = [&](auto&& self, int i) -> NavNode {
        const MenuRow& r = rows[i];
        NavNode node;
        node.data.NM = r.NM;
        node.data.UpperNM = r.UpperNM;
        node.data.ImageIndex = r.ImageIndex;
        node.data.StateImageIndex = r.StateImageIndex;
        node.data.Remark = r.Remark.trimmed();
        if (r.NM == nav::Root)
            node.data.Caption = rootCaption;
        else
            node.data.Caption = (r.IsShowNM ? QString::number(r.NM) + QLatin1Char(' ') : QString()) + r.Caption.trimmed();
        for (int k : kids[i])
            node.children << self(self, k);
        return node;
    };
    QList<NavNode> forest;
    for (int i : top)
        forest << make(make, i);
    return forest;
}

} // namespace tulvex
