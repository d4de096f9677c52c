#pragma once

#include "compose/SmsConfig.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <functional>

namespace tulvex {

// SendSMS.Status. A send run claims a recipient (3) just before its request
// and marks it sent (1) once the message went out; a claim whose request
// failed goes back to 0. A row left at 3 was being sent by a run that is still
// working or that ended abruptly: its message may have gone out, so no run
// sends it until the operator sets its status (docs/database.md).
enum RecipientStatus { StatusPending = 0, StatusSent = 1, StatusFailed = 2, StatusClaimed = 3 };

// One recipient of a scheme (SendSMS), with its extra content joined.
struct Recipient {
    qint64 id = 0;
    QString name;         // trimmed
    QString address;      // second value when added from the search box, else empty
    QString extra;        // the extra-content rows joined in stored order
    int status = StatusPending;
    bool ticked = true;
    bool sending = false; // shown as "正在发送" while a send run works on it
};

// "未发送", "正在发送", "已发送", "发送失败" and their images 0, 29, 30, 31
// (a claimed row reads "正在发送").
QString RecipientStatusText(const Recipient& r);
int RecipientStatusImage(const Recipient& r);

struct RecipientLists {
    QList<Recipient> pending;   // status 0, 2 and 3
    QList<Recipient> sent;      // status 1
};

// Whether two readings of a scheme's lists differ in what a run depends on:
// which rows are pending or sent, claimed, ticked, named, and their extra
// content. The on-screen order and the failed caption (never stored) are not
// compared.
bool RecipientListsDiffer(const RecipientLists& shown, const RecipientLists& stored);

// Both lists of a scheme. A recipient with several extra-content rows appears
// once, its texts joined in stored order.
RecipientLists LoadRecipients(const QSqlDatabase& db, qint64 scheme);

// Changes when another connection (a run's thread, another program) has
// committed to the database since the last call on this connection: a cheap
// test of whether the lists may have changed under a window.
qint64 StoredListsVersion(const QSqlDatabase& db);

// The statement AddRecipient runs, with the scheme, the trimmed name and the
// address bound in that order (for runs that add thousands on one statement).
QString AddRecipientSql();
// Adds a ticked, unsent recipient; returns its row.
Recipient AddRecipient(const QSqlDatabase& db, qint64 scheme, const QString& name, const QString& address);
// "name<TAB>value": the recipient and its second value; cfg.uLastSendSMS follows it.
Recipient AddListItem(const QSqlDatabase& db, TSMSCONFIG& cfg, const QString& line);
void RenameRecipient(const QSqlDatabase& db, qint64 id, const QString& name);
void SetTicks(const QSqlDatabase& db, const QList<qint64>& ids, bool ticked);
void SetStatus(const QSqlDatabase& db, const QList<qint64>& ids, int status);

// A send run's claim on one recipient, taken in one statement just before its
// request: only a row at status 0 or 2 becomes claimed, so of two runs over
// one scheme exactly one gets it.
enum class Claim { Taken, AlreadySent, ClaimedElsewhere, Gone };
Claim ClaimRecipient(const QSqlDatabase& db, qint64 id);
// The claims of many recipients in one statement (a batched call): each as
// ClaimRecipient would take it, in the order of `ids`.
QList<Claim> ClaimRecipients(const QSqlDatabase& db, const QList<qint64>& ids);
// A claim whose request did not go out: the row is pending (0) again.
void ReleaseClaim(const QSqlDatabase& db, qint64 id);
// Why a run skips a recipient it could not claim.
QString ClaimRefusalText(Claim claim);
// Deletes recipients with their extra content.
void DeleteRecipients(const QSqlDatabase& db, const QList<qint64>& ids);
// Empties the pending list (sent = false: status 0 and 2) or the sent list of a
// scheme, extra content included.
void ClearRecipients(const QSqlDatabase& db, qint64 scheme, bool sent);
void ClearExtra(const QSqlDatabase& db, const QList<qint64>& ids);
// The extra content of one recipient (rows joined), and its replacement by one row.
QString ExtraOf(const QSqlDatabase& db, qint64 id, bool undeletedOnly = false);
void SetExtra(const QSqlDatabase& db, qint64 id, const QString& text);

// Export file content: one line per row, the status text followed by every
// column of the row, trimmed, each after a ","; code page 936, CR LF line ends.
QByteArray ExportRecipientLines(const QList<Recipient>& rows);

// A recipient list for the views: column 0 the status (with the tick on the
// pending list), then the row's seven values: name, (empty), address, extra
// content, (empty), key, key.
class RecipientListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColStatus = 0, ColName = 1, ColEmpty1 = 2, ColAddress = 3, ColExtra = 4, ColEmpty4 = 5,
                  ColKey = 6, ColKey2 = 7, ColumnCount = 8 };

    explicit RecipientListModel(bool checkable, QObject* parent = nullptr);

    void setRows(QList<Recipient> rows);
    const QList<Recipient>& rows() const { return rows_; }
    const Recipient& at(int row) const { return rows_.at(row); }
    int indexOfId(qint64 id) const;

    void appendRow(const Recipient& r);
    void removeRowsById(const QList<qint64>& ids);
    void updateRow(int row, const Recipient& r);
    // Moves one row to the top or the bottom (on screen only).
    void moveRowTo(int row, int target);
    void setAllTicked(bool ticked);
    QList<qint64> ids() const;
    QList<qint64> tickedIds(bool ticked) const;
    int tickedCount() const;

    // Called when the operator ticks or unticks a row; the store writes it.
    std::function<void(qint64 id, bool ticked)> onTick;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // Case-insensitive by the shown text of the column.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    static QString cellText(const Recipient& r, int column);

private:
    bool checkable_;
    QList<Recipient> rows_;
};

} // namespace tulvex
