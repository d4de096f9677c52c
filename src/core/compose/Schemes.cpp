/*
 * Keeps the open scheme and its current message in step between the caller's TSMSCONFIG and the
 * _SMSConfig table. At start LoadSMSConfig fills the record, and InitProject_SMS then lists the
 * schemes and falls back to the first one when the loaded id matches none. Opening, adding and
 * deleting change the scheme tables first and store the resulting pair through RecordCurrent,
 * which runs its own transaction. The two deletes ask through the Prompter before they touch any
 * row, and report in a DeleteResult what has to be redrawn.
 */
#include "compose/Schemes.h"

#include "common/Error.h"
#include "store/Sql.h"

#include <QSqlRecord>

namespace tulvex {

void LoadSMSConfig(const QSqlDatabase& db, TSMSCONFIG& cfg)
{
    QSqlQuery q = RunQuery(db, QStringLiteral(
        "Select PhoneNumber,Password,IsRememberPassword,IsAutoLogin,uCurrentProject,uCurrentSendSMS_Content "
        "from _SMSConfig where IsCurrent=1 Order by Uniqid"));
    if (!q.next())
        return;
    cfg.PhoneNumber = q.value(0).toString().trimmed();
    cfg.Password = q.value(1).toString().trimmed();
    cfg.IsRememberPassword = q.value(2).toInt() != 0;
    cfg.IsAutoLogin = q.value(3).toInt() != 0;
    cfg.uCurrentProject = q.value(4).toLongLong();
    cfg.uCurrentSendSMS_Content = q.value(5).toLongLong();
    // The stored message id may outlive its message or belong to another scheme, so it is looked
    // up together with the scheme; without a match it becomes 0, the value for no message.
    QSqlQuery m = RunQuery(db, QStringLiteral("Select Uniqid From SendSMS_Content Where uSendProject=? And Uniqid=?"),
                           {cfg.uCurrentProject, cfg.uCurrentSendSMS_Content});
    if (!m.next())
        cfg.uCurrentSendSMS_Content = 0;
}

static QList<SchemeRow> ListSchemes(const QSqlDatabase& db)
{
    QSqlQuery q = RunQuery(db, QStringLiteral("Select Uniqid,Tagname from SendProject_SMS Order by Uniqid"));
    QList<SchemeRow> rows;
    while (q.next())
        rows << SchemeRow{q.value(0).toLongLong(), q.value(1).toString()};
    return rows;
}

// Of several flagged rows the one with the lowest Uniqid is kept: with rows 2 and 5 flagged, row 2
// takes the new pair and row 5 is set to IsCurrent=0. Both updates share a transaction, so a
// failure between them cannot leave the table half changed.
void RecordCurrent(const QSqlDatabase& db, qint64 project, qint64 message)
{
    InTransaction(db, [&] {
        QSqlQuery q = RunQuery(db, QStringLiteral("Select Uniqid from _SMSConfig where IsCurrent=1 Order by Uniqid"));
        if (q.next()) {
            const qint64 row = q.value(0).toLongLong();
            // Ends the select before the table it reads is updated.
            q.finish();
            ExecSQL(db, QStringLiteral("Update _SMSConfig Set uCurrentProject=?,uCurrentSendSMS_Content=? where Uniqid=?"),
                    {project, message, row});
            ExecSQL(db, QStringLiteral("Update _SMSConfig Set IsCurrent=0 where IsCurrent=1 and Uniqid<>?"), {row});
        } else {
            ExecSQL(db, QStringLiteral("Insert Into _SMSConfig (uCurrentProject,uCurrentSendSMS_Content,IsCurrent) "
                                       "values (?,?,1)"),
                    {project, message});
        }
    });
}

// Expects LoadSMSConfig to have run on cfg: with uCurrentProject still 0 no scheme would match,
// and the first one would be opened over the stored choice.
QList<SchemeRow> InitProject_SMS(const QSqlDatabase& db, TSMSCONFIG& cfg)
{
    QList<SchemeRow> rows = ListSchemes(db);
    // After this block rows holds at least the default scheme, which the call to rows.first()
    // below depends on.
    if (rows.isEmpty()) {
        InTransaction(db, [&] {
            QSqlQuery q = RunQuery(db, QStringLiteral("Insert Into SendProject_SMS(Tagname) Values (?)"),
                                   {DefaultSchemeName()});
            cfg.uCurrentProject = q.lastInsertId().toLongLong();
        });
        cfg.uCurrentSendSMS_Content = 0;
        RecordCurrent(db, cfg.uCurrentProject, 0);
        rows = ListSchemes(db);
    }
    bool found = false;
    for (const SchemeRow& r : rows) {
        if (r.id == cfg.uCurrentProject) {
            cfg.ProjectName = r.name;
            found = true;
        }
    }
    // A current row naming a scheme that is gone: the first scheme is opened.
    if (!found)
        OpenScheme(db, cfg, rows.first().id, rows.first().name);
    return rows;
}

qint64 FirstMessageOf(const QSqlDatabase& db, qint64 scheme)
{
    QSqlQuery q = RunQuery(db, QStringLiteral("Select Uniqid from SendSMS_Content Where uSendProject=? Order by Uniqid"),
                           {scheme});
    return q.next() ? q.value(0).toLongLong() : 0;
}

// The row is written before cfg changes, so an exception from the database leaves cfg on the
// previous scheme.
void OpenScheme(const QSqlDatabase& db, TSMSCONFIG& cfg, qint64 id, const QString& name)
{
    const qint64 message = FirstMessageOf(db, id);
    RecordCurrent(db, id, message);
    cfg.uCurrentProject = id;
    cfg.ProjectName = name;
    cfg.uCurrentSendSMS_Content = message;
}

qint64 NewScheme(const QSqlDatabase& db, TSMSCONFIG& cfg, const QString& name)
{
    if (name.isEmpty())
        throw Error(QStringLiteral("方案名称不能为空."));
    qint64 id = 0;
    // The new id is carried out of the lambda because RecordCurrent is called once this
    // transaction has ended.
    InTransaction(db, [&] {
        QSqlQuery q = RunQuery(db, QStringLiteral("Insert Into SendProject_SMS(Tagname) Values (?)"), {name});
        id = q.lastInsertId().toLongLong();
    });
    RecordCurrent(db, id, 0);
    cfg.uCurrentProject = id;
    cfg.ProjectName = name;
    cfg.uCurrentSendSMS_Content = 0;
    return id;
}

void RenameScheme(const QSqlDatabase& db, qint64 id, const QString& name)
{
    // A null QString would be bound as SQL NULL, so it is stored as an empty string. cfg is not
    // touched here: after renaming the open scheme the caller has to update ProjectName.
    ExecSQL(db, QStringLiteral("Update SendProject_SMS Set Tagname=? Where Uniqid=?"),
            {name.isNull() ? QStringLiteral("") : name, id});
}

DeleteResult DeleteScheme(const QSqlDatabase& db, TSMSCONFIG& cfg, qint64 id, const QString& caption,
                          Prompter& prompter)
{
    DeleteResult result;
    QSqlQuery c = RunQuery(db, QStringLiteral("Select Count(*) as iCNT From SendProject_SMS"));
    if (c.next() && c.value(0).toInt() == 1) {
        prompter.warn(QStringLiteral("无法删除该消息方案，至少要存在个消息方案."));
        return result;
    }
    c.finish();
    if (!prompter.askWarning(QStringLiteral("是否要删除消息方案 \"") + caption + QStringLiteral("\" ?")))
        return result;

    // Messages and recipients go in the same transaction as their scheme, so a failed statement
    // cannot leave rows that point at a missing scheme.
    InTransaction(db, [&] {
        ExecSQL(db, QStringLiteral("Delete From SendSMS_Content where uSendProject=?"), {id});
        ExecSQL(db, QStringLiteral("Delete From SendSMS where uSendProject=?"), {id});
        ExecSQL(db, QStringLiteral("Delete from SendProject_SMS where Uniqid=?"), {id});
        // Rows left by other schemes' history; the current row is re-pointed below.
        ExecSQL(db, QStringLiteral("Delete From _SMSConfig where uCurrentProject=? and IsCurrent<>1"), {id});
    });
    result.deleted = true;

    const QList<SchemeRow> rest = ListSchemes(db);
    // The count was taken before the question was answered, so the table can be empty by now; the
    // pair 0, 0 then records that nothing is open.
    if (rest.isEmpty()) {
        cfg.uCurrentProject = 0;
        cfg.uCurrentSendSMS_Content = 0;
        cfg.ProjectName.clear();
        result.clearMessageText = true;
        RecordCurrent(db, 0, 0);
        return result;
    }
    // With schemes 1, 4 and 7, deleting the open scheme 4 moves cfg to 1 and its first message. If
    // 7 is open instead, cfg keeps 7 and its message, and the call below stores the same pair
    // again.
    if (cfg.uCurrentProject == id || cfg.uCurrentProject == 0) {
        cfg.uCurrentProject = rest.first().id;
        cfg.ProjectName = rest.first().name;
        cfg.uCurrentSendSMS_Content = FirstMessageOf(db, cfg.uCurrentProject);
    }
    RecordCurrent(db, cfg.uCurrentProject, cfg.uCurrentSendSMS_Content);
    result.reloadComposer = true;
    result.clearMessageText = cfg.uCurrentSendSMS_Content == 0;
    return result;
}

DeleteResult DeleteMessage(const QSqlDatabase& db, TSMSCONFIG& cfg, qint64 messageId, Prompter& prompter)
{
    DeleteResult result;
    if (!prompter.ask(QStringLiteral("是否删除所选消息?")))
        return result;
    ExecSQL(db, QStringLiteral("Delete From SendSMS_Content where Uniqid=?"), {messageId});
    result.deleted = true;
    // Looked up after the delete, so the removed message cannot be chosen. With messages 3, 8 and
    // 9 and 8 current, deleting 8 selects 3, while deleting 9 leaves 8 current.
    const qint64 first = FirstMessageOf(db, cfg.uCurrentProject);
    if (first == 0) {
        cfg.uCurrentSendSMS_Content = 0;
        result.clearMessageText = true;
    } else if (cfg.uCurrentSendSMS_Content == messageId || cfg.uCurrentSendSMS_Content == 0) {
        cfg.uCurrentSendSMS_Content = first;
    }
    RecordCurrent(db, cfg.uCurrentProject, cfg.uCurrentSendSMS_Content);
    result.reloadComposer = true;
    return result;
}

} // namespace tulvex
