#pragma once

#include <QList>
#include <QMetaType>
#include <QSqlDatabase>
#include <QString>

namespace tulvex {

// The record attached to every node of the navigation tree.
struct STRUMENU_NODE_DATA {
    int NM = 0;
    int UpperNM = -1;
    QString Caption;
    int ImageIndex = 0;
    int StateImageIndex = 0;
    QString Remark;
};

// One row of _MainMenu as the tree reads it.
struct MenuRow {
    int NM = 0;
    int UpperNM = -1;
    QString Caption;
    int ImageIndex = 0;
    int StateImageIndex = 0;
    bool IsShowNM = false;
    QString Remark;
};

struct NavNode {
    STRUMENU_NODE_DATA data;
    QList<NavNode> children;
};

// Navigation row numbers the program acts on.
namespace nav {
constexpr int Root = 0;
constexpr int ServerNode = 10;
constexpr int Schemes = 1100;
constexpr int Messages = 1200;
constexpr int Wizards = 1300;
constexpr int ExcelWizard = 1310;
constexpr int PayslipWizard = 1320;
constexpr int CustomWizard = 1330;
constexpr int PictureFileWizard = 1340;
constexpr int AddressBook = 9000;
constexpr int History = 9001;
constexpr int SchemeImage = 5;
constexpr int OpenSchemeImage = 6;
} // namespace nav

// Visible local rows (CodeID 5, not deleted) and the root, in OrderID order.
QList<MenuRow> LoadMenuRows(const QSqlDatabase& db);

// Builds the tree from rows in their order. Every row becomes a node; a node
// whose UpperNM names another row's node becomes that node's last child, in
// the order of the rows. A row whose parent is absent, itself, or one of its own
// descendants stays at the top level. The root row (NM 0) is captioned rootCaption;
// other captions are the trimmed Caption, prefixed by the number and a blank
// when IsShowNM is set.
QList<NavNode> BuildNavTree(const QList<MenuRow>& rows, const QString& rootCaption);

} // namespace tulvex

Q_DECLARE_METATYPE(tulvex::STRUMENU_NODE_DATA)
