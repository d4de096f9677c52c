/*
 * Stores, loads, deletes and captions the messages of a scheme, kept in the table SendSMS_Content.
 * The message being edited is named by cfg.uCurrentSendSMS_Content, where 0 means a new one;
 * SaveMessage and DeleteCurrentMessage act on that id and also pass it to RecordCurrent. The
 * message kind decides which columns are written and how the caption is built. A kind without a
 * case of its own is treated as text, except that its number is kept in the loaded data.
 */
#include "compose/Messages.h"

#include "compose/Schemes.h"
#include "store/Sql.h"
#include "store/Text.h"

#include <QSqlQuery>
#include <QVariant>

namespace tulvex {

// Both ids must match, so a message of another scheme is not found even if its id exists.
std::optional<SmsMessage> LoadMessage(const QSqlDatabase& db, qint64 scheme, qint64 id)
{
    QSqlQuery q = RunQuery(db,
                           QStringLiteral("Select Uniqid,uSendProject,msgtype,ContentText,title,description,isdescription,"
                                          "url,picurl,author,imagetype,imagestyle From SendSMS_Content "
                                          "Where uSendProject=? And Uniqid=?"),
                           {scheme, id});
    if (!q.next())
        return std::nullopt;
    // Values are read by position, so the select list and these indexes must change together.
    // Columns that are null in the row, as can be those its kind does not use, come out as an
    // empty text or 0.
    SmsMessage m;
    m.id = q.value(0).toLongLong();
    m.scheme = q.value(1).toLongLong();
    m.kind = q.value(2).toInt();
    m.content = q.value(3).toString();
    m.title = q.value(4).toString();
    m.description = q.value(5).toString();
    m.isdescription = q.value(6).toInt();
    m.url = q.value(7).toString();
    m.picurl = q.value(8).toString();
    m.author = q.value(9).toString();
    m.imagetype = q.value(10).toInt();
    m.imagestyle = q.value(11).toInt();
    return m;
}

// Where to write comes from cfg alone: m.id and m.scheme are not used. An update must be given the
// kind the stored row already has, because m.kind selects the columns but msgtype is not
// rewritten.
qint64 SaveMessage(const QSqlDatabase& db, TSMSCONFIG& cfg, const SmsMessage& m)
{
    qint64 id = cfg.uCurrentSendSMS_Content;
    // InTransaction gets its own handle because `db` is const; copies of a QSqlDatabase refer to
    // the same connection, so the statements run through `db` belong to the transaction.
    QSqlDatabase conn = db;
    InTransaction(conn, [&] {
        if (id != 0) {
            switch (m.kind) {
            case KindNews:
                ExecSQL(db,
                        QStringLiteral("Update SendSMS_Content Set ContentText=?,title=?,description=?,isdescription=?,"
                                       "url=?,picurl=? Where Uniqid=?"),
                        {m.content, m.title, m.description, m.isdescription, m.url, m.picurl, id});
                break;
            case KindHtmlNews:
                ExecSQL(db,
                        QStringLiteral("Update SendSMS_Content Set ContentText=?,title=?,description=?,url=?,author=?,"
                                       "isdescription=?,picurl=? Where Uniqid=?"),
                        {m.content, m.title, m.description, m.url, m.author, m.isdescription,
                         m.picurl, id});
                break;
            case KindPicture:
                ExecSQL(db,
                        QStringLiteral("Update SendSMS_Content Set title=?,imagetype=?,imagestyle=?,picurl=?,"
                                       "ContentText=? Where Uniqid=?"),
                        {m.title, m.imagetype, m.imagestyle, m.picurl, m.content, id});
                break;
            // Text and file messages store nothing but their content, so they share this case.
            default:
                ExecSQL(db, QStringLiteral("Update SendSMS_Content Set ContentText=? Where Uniqid=?"), {m.content, id});
                break;
            }
        } else {
            const qint64 scheme = cfg.uCurrentProject;
            // Declared outside the switch because the new row's id is read from it afterwards. The
            // type numbers 1 to 4 written in the statements must agree with MessageKind.
            QSqlQuery q(db);
            switch (m.kind) {
            case KindNews:
                q = RunQuery(db,
                             QStringLiteral("Insert Into SendSMS_Content(uSendProject,msgtype,ContentText,Title,description,"
                                            "isdescription,url,picurl) values (?,1,?,?,?,?,?,?)"),
                             {scheme, m.content, m.title, m.description, m.isdescription, m.url,
                              m.picurl});
                break;
            case KindHtmlNews:
                q = RunQuery(db,
                             QStringLiteral("Insert Into SendSMS_Content(uSendProject,msgtype,ContentText,Title,description,"
                                            "url,author,isdescription,picurl) values (?,2,?,?,?,?,?,?,?)"),
                             {scheme, m.content, m.title, m.description, m.url, m.author,
                              m.isdescription, m.picurl});
                break;
            case KindPicture:
                q = RunQuery(db,
                             QStringLiteral("Insert Into SendSMS_Content(uSendProject,msgtype,ContentText,Title,imagetype,"
                                            "imagestyle,picurl) values (?,3,?,?,?,?,?)"),
                             {scheme, m.content, m.title, m.imagetype, m.imagestyle, m.picurl});
                break;
            case KindFile:
                q = RunQuery(db, QStringLiteral("Insert Into SendSMS_Content(uSendProject,msgtype,ContentText) values (?,4,?)"),
                             {scheme, m.content});
                break;
            // No msgtype is given here, so the column's default applies. MessageEntries finds text
            // messages by MsgType=0 and relies on that default being 0.
            default:
                q = RunQuery(db, QStringLiteral("Insert Into SendSMS_Content(uSendProject,ContentText) values (?,?)"),
                             {scheme, m.content});
                break;
            }
            // Read straight after the insert, before RecordCurrent runs further statements on the
            // connection.
            id = q.lastInsertId().toLongLong();
        }
        // Part of the same transaction, so the message and the record of which one is current are
        // written together.
        RecordCurrent(db, cfg.uCurrentProject, id);
    });
    // This test has to come before the assignment below, which replaces the 0 that marks a new
    // message. After an update uPreviousSendSMS_Content keeps its value.
    if (cfg.uCurrentSendSMS_Content == 0)
        cfg.uPreviousSendSMS_Content = id;
    cfg.uCurrentSendSMS_Content = id;
    return id;
}

void DeleteCurrentMessage(const QSqlDatabase& db, TSMSCONFIG& cfg)
{
    if (cfg.uCurrentSendSMS_Content == 0)
        return;
    ExecSQL(db, QStringLiteral("Delete From SendSMS_Content where Uniqid=?"), {cfg.uCurrentSendSMS_Content});
    // Looked up after the delete, so the deleted message cannot be chosen again.
    cfg.uCurrentSendSMS_Content = FirstMessageOf(db, cfg.uCurrentProject);
    RecordCurrent(db, cfg.uCurrentProject, cfg.uCurrentSendSMS_Content);
}

// The "..." is added whatever the length: a text message "Hi" is listed as "[文本]-Hi...".
QString MessageCaption(int kind, qint64 id, const QString& title, const QString& content, int imagetype)
{
    auto first32 = [](const QString& s) { return LeftBytes(s, 32) + QStringLiteral("..."); };
    // Stands in for the content of pictures and files that have none, so that their entries can be
    // told apart: id 12 gives "(12)...".
    const QString byId = QStringLiteral("(") + QString::number(id) + QStringLiteral(")...");
    switch (kind) {
    case KindNews:
        return QStringLiteral("[图文]-") + first32(title);
    case KindHtmlNews:
        return QStringLiteral("[图文HTML]-") + first32(title);
    case KindPicture:
        // Type 0 is a picture made from text. With empty content the entry is the shortened title
        // without a "[图片]" prefix.
        if (imagetype == 0)
            return content.isEmpty() ? first32(title) : QStringLiteral("[图片]-文字转图片:") + first32(content);
        // Type 1 is a given picture; every other non-zero type is captioned as one from the
        // wizard.
        return (imagetype == 1 ? QStringLiteral("[图片]-指定图片:") : QStringLiteral("[图片]-向导图片:"))
               + (content.isEmpty() ? byId : first32(content));
    case KindFile:
        return QStringLiteral("[文件]:") + (content.isEmpty() ? byId : first32(content));
    default:
        return QStringLiteral("[文本]-") + first32(content);
    }
}

QList<MessageEntry> MessageEntries(const QSqlDatabase& db, qint64 scheme, bool textOnly)
{
    QList<MessageEntry> out;
    // Ordering by Uniqid gives the order of insertion, as long as ids are handed out in rising
    // order.
    QSqlQuery q = RunQuery(db,
                           QStringLiteral("Select MsgType,Title,ContentText,ImageType,Uniqid from SendSMS_Content "
                                          "Where uSendProject=?")
                               + (textOnly ? QStringLiteral(" and MsgType=0") : QString())
                               + QStringLiteral(" order by Uniqid"),
                           {scheme});
    while (q.next()) {
        MessageEntry e;
        e.kind = q.value(0).toInt();
        // The id is the fifth selected column, not the second; the caption's arguments follow the
        // remaining ones.
        e.id = q.value(4).toLongLong();
        e.caption = MessageCaption(e.kind, e.id, q.value(1).toString(), q.value(2).toString(), q.value(3).toInt());
        e.menuImage = e.kind == KindPicture ? 83 : e.kind == KindFile ? 89 : -1;
        out << e;
    }
    return out;
}

QString MessageKindCaption(int kind)
{
    switch (kind) {
    case KindNews:
        return QStringLiteral("消息内容(图文消息)");
    case KindHtmlNews:
        return QStringLiteral("消息内容(图文消息-HTML)");
    case KindPicture:
        return QStringLiteral("消息内容(图片消息)");
    case KindFile:
        return QStringLiteral("消息内容(文件消息)");
    default:
        return QStringLiteral("消息内容(文本消息)");
    }
}

bool IsWebPicture(const QString& picurl)
{
    const QString lower = picurl.left(8).toLower();
    return lower.startsWith(QStringLiteral("http://")) || lower.startsWith(QStringLiteral("https://"));
}

} // namespace tulvex
