#pragma once

#include "contacts/Members.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

namespace tulvex {

// The search of the member tree: walks the nodes in display order from the
// remembered position; the position goes back to the top after the last node.
class MemberSearch {
public:
    // The node index of the next match, -1 when none lies between the position
    // and the end. An empty keyword finds nothing and leaves the position.
    int next(const MemberTree& tree, const QString& keyword);
    int position() const { return position_; }
    void reset() { position_ = 0; }

private:
    int position_ = 0;
};

// Upper case for the ASCII letters only (the search compares so).
QString AsciiUpper(const QString& text);

// The path of a node: the captions of up to three ancestors, outermost first,
// joined by " -> ".
QString MemberPath(const MemberTree& tree, int node);
// The details of a node and the caption of their window.
QString MemberDetailText(const MemberTree& tree, int node);
QString MemberDetailCaption(const MemberTree& tree, int node);

// Display name and alias value written into the local address book.
QString AddressBookName(const TWXCORPData& m, int mode);
QString AddressBookAlias(const TWXCORPData& m, int mode);

struct MemberExportResult {
    int count = 0;
    QString error;            // empty on success
    QString failedStatement;  // the statement that failed, for the debug pane
};
// One AddressBook row per member node: each value into its own column (name,
// alias, gender, mobile into Tel, department into Department, email into
// EmailAddress). Stops at the first failure.
MemberExportResult ExportMembersToAddressBook(const QSqlDatabase& db, const MemberTree& tree, int mode);

// Fills Temp_SendSMS with the captions of the tree in display order (creating
// the table when missing): departments as "${DEPT}" + caption, the first node
// skipped when it is a department. Returns an empty text on success, else the
// error; `failedStatement` receives the statement that failed.
QString StoreMember2Temp_SendSMS(const QSqlDatabase& db, const MemberTree* tree, QString* failedStatement = nullptr);

// The contact export of the WeCom channels: the header line only.
QByteArray MemberCsvWeCom();

} // namespace tulvex
