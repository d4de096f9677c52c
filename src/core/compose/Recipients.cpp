/*
 * Keeps the recipients of a scheme in the database and shows them in a table model. LoadRecipients
 * reads SendSMS with its extra content into a pending and a sent list, which setRows can put into
 * a RecipientListModel. The model changes only its own rows; writing to the database is left to
 * the free functions, called by the owner or through onTick. Sending first claims a row by setting
 * Status to 3, so that two senders do not take the same recipient, and then releases it or sets
 * its final status.
 */
#include "compose/Recipients.h"

#include "codecs/Gbk.h"
#include "store/Sql.h"

#include <QCollator>
#include <QHash>
#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <numeric>

namespace tulvex {

namespace {

// The ids as one JSON array, for "json_each(?)": one bound value for any number of rows.
QString IdArray(const QList<qint64>& ids)
{
    QString out;
    // Eight characters for each id is only an estimate to save reallocations; longer ids still
    // fit. The ids 5 and 12 give "[5,12]".
    out.reserve(ids.size() * 8 + 2);
    out += QLatin1Char('[');
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += QString::number(ids[i]);
    }
    out += QLatin1Char(']');
    return out;
}

// Leaves one "?" open, to be bound to the text from IdArray. The column name becomes part of the
// SQL, so it must be a fixed name from the code.
QString idIn(const char* column)
{
    return QStringLiteral(" where %1 in (select value from json_each(?))").arg(QLatin1String(column));
}

// Runs `change` ("update ... set ...", "delete from ...") on the rows whose
// `column` is one of `ids`, in one statement.
void forEachId(const QSqlDatabase& db, const QList<qint64>& ids, const QString& change, QVariantList values = {},
               const char* column = "Uniqid")
{
    // With no ids there is nothing to change, so no statement is run.
    if (ids.isEmpty())
        return;
    // The array goes last because its "?" comes after those in `change`. SetTicks for ids 5 and 12
    // binds 1 and then "[5,12]".
    values << IdArray(ids);
    ExecSQL(db, change + idIn(column), values);
}

// Asked after a claim has failed, to tell why. The row is read anew, so one that was released to 0
// in between is also reported as ClaimedElsewhere.
Claim refusalOf(const QSqlDatabase& db, qint64 id)
{
    QSqlQuery now = RunQuery(db, QStringLiteral("select Status from SendSMS where Uniqid=?"), {id});
    if (!now.next())
        return Claim::Gone;
    return now.value(0).toInt() == StatusSent ? Claim::AlreadySent : Claim::ClaimedElsewhere;
}

} // namespace

QString RecipientStatusText(const Recipient& r)
{
    // `sending` lives only in memory and wins over the stored status. A claimed row reads the
    // same, whether this or another sender holds it.
    if (r.sending || r.status == StatusClaimed)
        return QStringLiteral("正在发送");
    switch (r.status) {
    case StatusSent:
        return QStringLiteral("已发送");
    case StatusFailed:
        return QStringLiteral("发送失败");
    default:
        return QStringLiteral("未发送");
    }
}

// Tests in the same order as RecipientStatusText, so that picture and text agree.
int RecipientStatusImage(const Recipient& r)
{
    if (r.sending || r.status == StatusClaimed)
        return 29;
    return r.status == StatusSent ? 30 : r.status == StatusFailed ? 31 : 0;
}

// The join returns one row for each piece of extra content, and consecutive rows with the same id
// are merged. Rows 7 "ab", 7 "cd", 9 null become recipient 7 with "abcd" and recipient 9 with
// empty extra content. Sorting by a.Uniqid keeps a recipient's rows together, and b.Uniqid keeps
// the pieces in order. The address is not loaded.
RecipientLists LoadRecipients(const QSqlDatabase& db, qint64 scheme)
{
    RecipientLists lists;
    QSqlQuery q = RunQuery(db,
                           QStringLiteral("Select a.Tag,a.Status,a.Name,a.Uniqid,b.ExcelText From SendSMS a "
                                          "Left join SendSMS_Content_Excel b on a.Uniqid=b.uSendSMS "
                                          "where a.uSendProject=? order by a.Uniqid, b.Uniqid"),
                           {scheme});
    Recipient current;
    bool have = false;
    // Files the finished recipient: sent ones in `sent`, and pending, failed and claimed ones in
    // `pending`. `current` has been moved from, so it is replaced before its next use.
    auto flush = [&] {
        if (!have)
            return;
        (current.status == StatusSent ? lists.sent : lists.pending).append(std::move(current));
        current = Recipient();
        have = false;
    };
    while (q.next()) {
        const qint64 id = q.value(3).toLongLong();
        if (have && id == current.id) {
            current.extra += q.value(4).toString();
            continue;
        }
        flush();
        current.id = id;
        current.ticked = q.value(0).toInt() != 0;
        current.status = q.value(1).toInt();
        current.name = q.value(2).toString().trimmed();
        current.extra = q.value(4).toString();
        have = true;
    }
    // The loop files a recipient only when the next id appears, so the last one is still waiting
    // here. With no rows this does nothing.
    flush();
    return lists;
}

// SQLite changes this number when another connection commits to the database, not for commits of
// this connection. Only values read on the same connection can be compared; -1 means that none was
// returned.
qint64 StoredListsVersion(const QSqlDatabase& db)
{
    QSqlQuery q = RunQuery(db, QStringLiteral("PRAGMA data_version"));
    return q.next() ? q.value(0).toLongLong() : -1;
}

QString AddRecipientSql()
{
    // The values to bind are scheme, name and address, in that order. Status is not named, so a
    // new row gets the column's default.
    return QStringLiteral("Insert Into SendSMS(uSendProject,Name,FxUserId,PhoneNumber,CurrentType) values (?,?,'',?,0)");
}

// The result is put together from the arguments and the new id, not read back; fields not set here
// keep the defaults of Recipient.
Recipient AddRecipient(const QSqlDatabase& db, qint64 scheme, const QString& name, const QString& address)
{
    Recipient r;
    r.id = InsertSQL(db, AddRecipientSql(), {scheme, name.trimmed(), address}).toLongLong();
    r.name = name.trimmed();
    r.address = address;
    return r;
}

Recipient AddListItem(const QSqlDatabase& db, TSMSCONFIG& cfg, const QString& line)
{
    // Only the first tab separates: "Li\tb\tc" gives the name "Li" and the value "b\tc". A line
    // without a tab is all name, with an empty value.
    const qsizetype tab = line.indexOf(QLatin1Char('\t'));
    const QString name = (tab < 0 ? line : line.left(tab)).trimmed();
    const QString value = tab < 0 ? QString() : line.mid(tab + 1);
    Recipient r = AddRecipient(db, cfg.uCurrentProject, name, value);
    r.address.clear();   // the list shows the value only for rows added from the search box
    cfg.uLastSendSMS = r.id;
    return r;
}

void RenameRecipient(const QSqlDatabase& db, qint64 id, const QString& name)
{
    ExecSQL(db, QStringLiteral("Update SendSMS Set Name=? where Uniqid=?"), {name, id});
}

void SetTicks(const QSqlDatabase& db, const QList<qint64>& ids, bool ticked)
{
    forEachId(db, ids, QStringLiteral("Update SendSMS set tag=?"), {ticked ? 1 : 0});
}

// Overwrites whatever status is stored, without the check that ClaimRecipient makes.
void SetStatus(const QSqlDatabase& db, const QList<qint64>& ids, int status)
{
    forEachId(db, ids, QStringLiteral("update sendsms set status=?"), {status});
}

// Test and change are one statement, so of two senders only one can succeed: the other finds
// Status 3, changes no row and gets the reason from refusalOf. Only pending (0) and failed (2)
// rows can be claimed.
Claim ClaimRecipient(const QSqlDatabase& db, qint64 id)
{
    QSqlQuery q = RunQuery(db, QStringLiteral("update SendSMS set Status=3 where Uniqid=? and Status in (0,2)"), {id});
    if (q.numRowsAffected() == 1)
        return Claim::Taken;
    return refusalOf(db, id);
}

// Claims the rows in one statement, where "returning" names those that were really changed. The
// answers follow the order of `ids`, one for each entry: ids 4, 5, 6 with status 0, 1, 3 give
// Taken, AlreadySent, ClaimedElsewhere.
QList<Claim> ClaimRecipients(const QSqlDatabase& db, const QList<qint64>& ids)
{
    QSet<qint64> taken;
    if (!ids.isEmpty()) {
        QSqlQuery q = RunQuery(db, QStringLiteral("update SendSMS set Status=3") + idIn("Uniqid")
                                       + QStringLiteral(" and Status in (0,2) returning Uniqid"),
                               {IdArray(ids)});
        while (q.next())
            taken.insert(q.value(0).toLongLong());
    }
    QList<Claim> out;
    out.reserve(ids.size());
    for (qint64 id : ids)
        out << (taken.contains(id) ? Claim::Taken : refusalOf(db, id));
    return out;
}

void ReleaseClaim(const QSqlDatabase& db, qint64 id)
{
    // The condition on Status 3 leaves a row alone that has already been marked sent or failed. A
    // row that was failed before its claim comes back as pending.
    ExecSQL(db, QStringLiteral("update SendSMS set Status=0 where Uniqid=? and Status=3"), {id});
}

QString ClaimRefusalText(Claim claim)
{
    switch (claim) {
    case Claim::AlreadySent:
        return QStringLiteral("已由另一次发送发出，跳过.");
    case Claim::ClaimedElsewhere:
        return QStringLiteral("正由另一次发送处理，或上次发送中断(可能已发出)，跳过.");
    case Claim::Gone:
        return QStringLiteral("收信人已被删除，跳过.");
    case Claim::Taken:
        break;
    }
    return {};
}

// Compares by id, so a different order of rows is no difference, but a row that moved between
// pending and sent is. The address is not compared, since LoadRecipients does not fill it.
bool RecipientListsDiffer(const RecipientLists& shown, const RecipientLists& stored)
{
    // what matters of a row, by id; failed (2) is shown for rows stored as 0
    auto key = [](const Recipient& r, bool sent) {
        const int state = sent ? StatusSent : r.status == StatusClaimed ? StatusClaimed : StatusPending;
        // A sent row always counts as ticked, so its tick never makes the lists differ.
        return QStringList{QString::number(state), r.ticked || sent ? QStringLiteral("1") : QStringLiteral("0"),
                           r.name, r.extra};
    };
    auto index = [&](const RecipientLists& l) {
        QHash<qint64, QStringList> out;
        for (const Recipient& r : l.pending)
            out.insert(r.id, key(r, false));
        for (const Recipient& r : l.sent)
            out.insert(r.id, key(r, true));
        return out;
    };
    return index(shown) != index(stored);
}

void DeleteRecipients(const QSqlDatabase& db, const QList<qint64>& ids)
{
    QSqlDatabase conn = db;
    InTransaction(conn, [&] {
        for (qint64 id : ids) {
            ExecSQL(db, QStringLiteral("Delete From SendSMS_Content_Excel Where uSendSMS=?"), {id});
            ExecSQL(db, QStringLiteral("delete from sendsms where uniqid=?"), {id});
        }
    });
}

void ClearRecipients(const QSqlDatabase& db, qint64 scheme, bool sent)
{
    // Together the two sets cover the four statuses used here; claimed rows (3) are cleared along
    // with the pending ones.
    const QString statuses = sent ? QStringLiteral("(1)") : QStringLiteral("(0,2,3)");
    QSqlDatabase conn = db;
    InTransaction(conn, [&] {
        // The extra content has to go first: it is found through the recipients' rows, and once
        // those were deleted the subselect would return nothing and the content would stay behind.
        ExecSQL(db,
                QStringLiteral("Delete From SendSMS_Content_Excel Where uSendSMS in "
                               "(select Uniqid from SendSMS where uSendProject=? and status in %1)")
                    .arg(statuses),
                {scheme});
        ExecSQL(db, QStringLiteral("delete from sendsms where usendproject=? and status in %1").arg(statuses), {scheme});
    });
}

void ClearExtra(const QSqlDatabase& db, const QList<qint64>& ids)
{
    // `ids` are recipients' ids, so they are matched against uSendSMS and not against the content
    // rows' own Uniqid.
    forEachId(db, ids, QStringLiteral("Delete From SendSMS_Content_Excel"), {}, "uSendSMS");
}

// Joins the pieces in stored order, as LoadRecipients does. That function does not look at IsDel,
// so it corresponds to undeletedOnly being false.
QString ExtraOf(const QSqlDatabase& db, qint64 id, bool undeletedOnly)
{
    QSqlQuery q = RunQuery(db,
                           QStringLiteral("Select ExcelText from SendSMS_Content_Excel Where uSendSMS=?")
                               + (undeletedOnly ? QStringLiteral(" and IsDel=0") : QString())
                               + QStringLiteral(" order by Uniqid"),
                           {id});
    QString text;
    while (q.next())
        text += q.value(0).toString();
    return text;
}

void SetExtra(const QSqlDatabase& db, qint64 id, const QString& text)
{
    QSqlDatabase conn = db;
    // Replaces however many pieces there were by a single one. An empty text also leaves a row.
    InTransaction(conn, [&] {
        ExecSQL(db, QStringLiteral("Delete From SendSMS_Content_Excel Where uSendSMS=?"), {id});
        ExecSQL(db, QStringLiteral("Insert Into SendSMS_Content_Excel(uSendSMS,ExcelText) values (?,?)"), {id, text});
    });
}

QByteArray ExportRecipientLines(const QList<Recipient>& rows)
{
    QString text;
    for (const Recipient& r : rows) {
        // The status is written apart from the loop because no comma precedes it; the columns from
        // ColName on each bring their own.
        text += RecipientListModel::cellText(r, RecipientListModel::ColStatus).trimmed();
        for (int c = RecipientListModel::ColName; c < RecipientListModel::ColumnCount; ++c)
            text += QLatin1Char(',') + RecipientListModel::cellText(r, c).trimmed();
        text += QStringLiteral("\r\n");
    }
    return ToGbk(text);
}

// ---------------------------------------------------------------- model

RecipientListModel::RecipientListModel(bool checkable, QObject* parent)
    : QAbstractTableModel(parent), checkable_(checkable)
{
}

// A reset makes attached views drop their selection and current row, so single changes are better
// made with the row methods below.
void RecipientListModel::setRows(QList<Recipient> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int RecipientListModel::indexOfId(qint64 id) const
{
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id)
            return i;
    return -1;
}

void RecipientListModel::appendRow(const Recipient& r)
{
    beginInsertRows({}, int(rows_.size()), int(rows_.size()));
    rows_.append(r);
    endInsertRows();
}

// Goes from the last row to the first, so removing one does not shift the rows still to be
// checked. Every row with a listed id goes, also when a recipient is listed twice.
void RecipientListModel::removeRowsById(const QList<qint64>& ids)
{
    const QSet<qint64> gone(ids.begin(), ids.end());
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
        if (!gone.contains(rows_[i].id))
            continue;
        beginRemoveRows({}, i, i);
        rows_.removeAt(i);
        endRemoveRows();
    }
}

void RecipientListModel::updateRow(int row, const Recipient& r)
{
    if (row < 0 || row >= rows_.size())
        return;
    rows_[row] = r;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// `target` is the row's place after the move. Moving row 1 to 3 announces destination 4, the row
// it will stand before in the old numbering; moving row 3 to 1 announces 1.
void RecipientListModel::moveRowTo(int row, int target)
{
    if (row < 0 || row >= rows_.size() || target < 0 || target >= rows_.size() || row == target)
        return;
    // beginMoveRows counts the destination before the move
    if (!beginMoveRows({}, row, row, {}, target > row ? target + 1 : target))
        return;
    rows_.move(row, target);
    endMoveRows();
}

// Does not call onTick, so the caller has to store the ticks, for instance with SetTicks.
void RecipientListModel::setAllTicked(bool ticked)
{
    for (Recipient& r : rows_)
        r.ticked = ticked;
    if (!rows_.isEmpty())
        emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, 0), {Qt::CheckStateRole});
}

QList<qint64> RecipientListModel::ids() const
{
    QList<qint64> out;
    out.reserve(rows_.size());
    for (const Recipient& r : rows_)
        out << r.id;
    return out;
}

QList<qint64> RecipientListModel::tickedIds(bool ticked) const
{
    QList<qint64> out;
    for (const Recipient& r : rows_)
        if (r.ticked == ticked)
            out << r.id;
    return out;
}

int RecipientListModel::tickedCount() const
{
    return int(std::count_if(rows_.begin(), rows_.end(), [](const Recipient& r) { return r.ticked; }));
}

int RecipientListModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent must give 0.
    return parent.isValid() ? 0 : int(rows_.size());
}

int RecipientListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Used for display, export and sorting alike, so a change here affects all three.
QString RecipientListModel::cellText(const Recipient& r, int column)
{
    switch (column) {
    case ColStatus:
        return RecipientStatusText(r);
    case ColName:
        return r.name;
    case ColAddress:
        return r.address;
    case ColExtra:
        return r.extra;
    case ColKey:
    case ColKey2:
        return QString::number(r.id);
    default:
        return {};
    }
}

QVariant RecipientListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Recipient& r = rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return cellText(r, index.column());
    case Qt::CheckStateRole:
        // A list that is not checkable returns no value, and so the view draws no box.
        if (checkable_ && index.column() == ColStatus)
            return r.ticked ? Qt::Checked : Qt::Unchecked;
        return {};
    // The user roles give a view or delegate the recipient's id and status picture for any column.
    case Qt::UserRole:
        return r.id;
    case Qt::UserRole + 1:
        return RecipientStatusImage(r);
    default:
        return {};
    }
}

QVariant RecipientListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColStatus:
        return QStringLiteral("状态");
    case ColName:
        return QStringLiteral("收信人名称");
    case ColExtra:
        return QStringLiteral("附加消息内容");
    default:
        return QString();
    }
}

Qt::ItemFlags RecipientListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (checkable_ && index.column() == ColStatus)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool RecipientListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!checkable_ || role != Qt::CheckStateRole || index.column() != ColStatus || index.row() >= rows_.size())
        return false;
    Recipient& r = rows_[index.row()];
    const bool ticked = value.toInt() == Qt::Checked;
    // Setting the same state again counts as success but does not call onTick, which avoids a
    // needless write.
    if (r.ticked == ticked)
        return true;
    // Set before the callback, so that code run by onTick already sees the new state in the model.
    r.ticked = ticked;
    if (onTick)
        onTick(r.id, ticked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

void RecipientListModel::sort(int column, Qt::SortOrder order)
{
    // Cells are compared as text by locale rules, and numeric mode is off by default: in the id
    // columns "10" comes before "9".
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Must come before the rows change: views answer this signal by turning what they hold into
    // persistent indexes, which are collected further down.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Sort positions, not rows: a recipient may be listed twice (one row per
    // extra-content row), and every row the views hold on to (selection,
    // current row) must follow its own row to the new place.
    QList<int> from(rows_.size());
    std::iota(from.begin(), from.end(), 0);
    std::stable_sort(from.begin(), from.end(), [&](int a, int b) {
        const int c = collator.compare(cellText(rows_[a], column), cellText(rows_[b], column));
        // Descending order tests c > 0 instead of reversing the result, so rows with equal text
        // keep their order in both directions.
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    QList<Recipient> sorted;
    sorted.reserve(rows_.size());
    // The inverse of `from`. With `from` 2, 0, 1 the old row 2 comes first, and `newRow` is 1, 2,
    // 0: old row 0 is now row 1.
    QList<int> newRow(rows_.size());
    for (int i = 0; i < from.size(); ++i) {
        sorted.append(rows_[from[i]]);
        newRow[from[i]] = i;
    }
    rows_ = std::move(sorted);
    const QModelIndexList held = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(held.size());
    for (const QModelIndex& i : held)
        moved << (i.row() < newRow.size() ? index(newRow[i.row()], i.column()) : QModelIndex());
    changePersistentIndexList(held, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace tulvex
