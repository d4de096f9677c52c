/*
 * Runs a small loopback server that answers framed requests from an SQLite file and a folder of
 * uploads, and can spoil its answers on demand. start() opens the listening socket, then a worker
 * thread opens the database and runs serve(), which takes one connection at a time and one request
 * per connection. Each request is unpacked, passed to State::handle, changed by any matching
 * fault, packed and sent. The database connection lives and dies on the worker thread, so stop()
 * raises stopping_ and joins that thread before it closes the socket.
 */
#include "Peer.h"

#include "Demo.h"
#include "PeerSchema.h"
#include "SqlRewrite.h"

#include "common/Error.h"
#include "server/UserPassword.h"
#include "server/remote/Dataset.h"
#include "server/remote/Document.h"
#include "server/remote/Frame.h"
#include "server/remote/TcpLink.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <zlib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tulvex::peer {

using server::Dataset;
using server::DatasetWriter;
using server::FieldDef;
using server::FieldType;

// ---------------------------------------------------------------- faults

QString FaultGrammar()
{
    // The fault names here are repeated in ParseFault, and the defaults (104857601, 5000, 1100,
    // half the payload) in serve(), so a change to one needs the same change in the other.
    return QStringLiteral(
        "  --fault NAME[:ARG][@CMD]   misbehave on answers (repeatable); @CMD limits it to one command\n"
        "      bad-magic              answer starts with 0x0D 0x12 (magic byte-swapped)\n"
        "      bad-checksum           checksum field one more than the payload's sum\n"
        "      bad-length[:N]         length field N (default 104857601), no payload\n"
        "      truncate[:N]           header and N payload bytes (default half), then close\n"
        "      slow[:MS]              answer after MS milliseconds (default 5000)\n"
        "      zlib-bomb[:MIB]        payload inflates to MIB MiB of zeros (default 1100)\n"
        "      refuse                 answer failure without a message\n");
}

// Turns one option text into a Fault or throws an Error that quotes it. For example
// "bad-length:20@1" gives kind BadLength, argument 20 and command 1. Parts left out keep the
// values Fault starts with; serve() reads a negative argument as "use the default" and a negative
// command as "every command".
Fault ParseFault(const QString& text)
{
    // The digit counts keep the later conversions in range: 12 digits fit a qint64, and 999999999
    // fits an int. Anchoring both ends rejects trailing text such as "slow:5x".
    static const QRegularExpression re(QStringLiteral("^([a-z-]+)(?::(\\d{1,12}))?(?:@(\\d{1,9}))?$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        throw Error(QStringLiteral("bad --fault \"%1\": expected NAME[:ARG][@CMD]").arg(text));
    static const QHash<QString, Fault::Kind> names = {
        {QStringLiteral("bad-magic"), Fault::BadMagic},   {QStringLiteral("bad-checksum"), Fault::BadChecksum},
        {QStringLiteral("bad-length"), Fault::BadLength}, {QStringLiteral("truncate"), Fault::Truncate},
        {QStringLiteral("slow"), Fault::Slow},            {QStringLiteral("zlib-bomb"), Fault::ZlibBomb},
        {QStringLiteral("refuse"), Fault::Refuse},
    };
    if (!names.contains(m.captured(1)))
        throw Error(QStringLiteral("bad --fault \"%1\": unknown fault \"%2\"").arg(text, m.captured(1)));
    Fault f;
    f.kind = names.value(m.captured(1));
    if (!m.captured(2).isEmpty()) {
        // An argument for a kind that would ignore it is an error, so a mistaken option does not
        // pass unnoticed.
        if (f.kind == Fault::BadMagic || f.kind == Fault::BadChecksum || f.kind == Fault::Refuse)
            throw Error(QStringLiteral("bad --fault \"%1\": %2 takes no argument").arg(text, m.captured(1)));
        f.argument = m.captured(2).toLongLong();
    }
    if (!m.captured(3).isEmpty())
        f.command = m.captured(3).toInt();
    // The length field of a frame is four bytes wide, so a larger number would be cut when serve()
    // casts it to 32 bits.
    if (f.kind == Fault::BadLength && f.argument > 0xFFFFFFFFLL)
        throw Error(QStringLiteral("bad --fault \"%1\": length above 4294967295").arg(text));
    if (f.kind == Fault::ZlibBomb && f.argument > 65536)
        throw Error(QStringLiteral("bad --fault \"%1\": at most 65536 MiB").arg(text));
    return f;
}

namespace {

// The largest file commands 100 and 101 take or give.
constexpr qint64 MaxFileBytes = 90 * 1024 * 1024;

// A zlib stream of `mib` MiB of zeros (about a thousandth of that in size).
QByteArray zlibBomb(qint64 mib)
{
    // zlib reads its allocator pointers from this structure before it sets anything up, and null
    // pointers select its own allocator.
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Run-length matching suits input that is one long run of the same byte. Window bits of 15 ask
    // for the zlib wrapper rather than a raw or gzip stream.
    deflateInit2(&zs, 9, Z_DEFLATED, 15, 9, Z_RLE);
    // One shared block of 1 MiB is fed in again for every MiB asked for, so memory grows with the
    // compressed output and not with the inflated size.
    static const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (qint64 i = 0; i < mib; ++i) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        zs.avail_in = static_cast<uInt>(zeros.size());
        // Only the last block ends the stream: with mib = 3 the blocks i = 0 and 1 go in with
        // Z_NO_FLUSH and i = 2 with Z_FINISH. Without the finish the stream would lack its end
        // marker and checksum.
        const int flush = i + 1 == mib ? Z_FINISH : Z_NO_FLUSH;
        // A full output chunk means zlib may still hold data back, so the same block goes on until
        // the chunk is left partly empty and the input is used up.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
            zs.avail_out = static_cast<uInt>(chunk.size());
            deflate(&zs, flush);
            out.append(chunk.constData(), chunk.size() - zs.avail_out);
        } while (zs.avail_out == 0 || zs.avail_in > 0);
    }
    // With "zlib-bomb:0" the loop above never runs and nothing would be written. This finishes the
    // stream with no input, which gives a complete zlib stream that inflates to zero bytes.
    if (mib <= 0) {
        zs.next_in = nullptr;
        zs.avail_in = 0;
        zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
        zs.avail_out = static_cast<uInt>(chunk.size());
        deflate(&zs, Z_FINISH);
        out.append(chunk.constData(), chunk.size() - zs.avail_out);
    }
    deflateEnd(&zs);
    return out;
}

// sendSome may take fewer bytes than it is offered, so the pointer and the remainder move on by
// what it reports until nothing is left. An empty array sends nothing.
void sendAll(server::TcpLink& link, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const std::size_t n = link.sendSome(p, left);
        p += n;
        left -= n;
    }
}

// Counts seconds since 1970 on the local clock, as if local time were UTC: at 00:01:00 local time
// on 2 January 1970 it gives 86460 in every time zone. The message procedures subtract days from
// it and compare the result with CreateTime, so that column has to be counted the same way; a true
// epoch time would shift the limit by the zone's offset.
qint64 wallSecondsNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    return QDate(1970, 1, 1).daysTo(now.date()) * 86400 + now.time().msecsSinceStartOfDay() / 1000;
}

// The outcome of one command before it is encoded. A default QVariant in data means that there is
// no result, which differs from a packet with no rows.
struct Answer {
    bool ok = true;
    QString message;
    QVariant data;
};

Answer failure(const QString& message)
{
    return {false, message, QVariant()};
}

} // namespace

// ---------------------------------------------------------------- database side

struct Peer::State {
    // The name Qt registers the connection under. It is random, so several peers in one process do
    // not replace each other's connection, and it is needed again to remove the connection at the
    // end.
    QString connection;
    QSqlDatabase db;
    // Declared "bit" / "datetime" columns: by table and column, and by column
    // name alone for result columns whose table is unknown (expressions, aliases).
    QHash<QString, QHash<QString, QString>> tableColumns;   // table -> column -> type ("" for other types)
    QHash<QString, QString> declared;                       // column name (lower case) -> "bit" / "datetime"
    // Runs parallel to the column names of the kept result and is filled by runStatement, so it
    // describes the latest request that returned rows. packet() has to run before another request
    // replaces it.
    QStringList resultTables;                               // the table of each column of the rows kept
    // download() compares resolved paths with this prefix, so a root that still held a symbolic
    // link would make it refuse every file.
    QString filesRoot;                  // canonical, no trailing '/'

    // Brings a new or existing database to a usable state, and runs at every start. The order
    // matters: the schema comes first, the menu rows before the administrator whose rights are
    // copied from them, and the column types last, when the tables exist. Any failure throws and
    // start() passes it on.
    void open(const PeerOptions& o, const QString& path)
    {
        connection = QStringLiteral("tulvex-peer-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open())
            throw Error(QStringLiteral("cannot open %1: %2").arg(path, db.lastError().text()));
        run(QStringLiteral("pragma journal_mode=WAL"));
        // Lets a statement wait up to five seconds for a lock held by another connection to the
        // same file instead of failing at once.
        run(QStringLiteral("pragma busy_timeout=5000"));
        for (const QString& s : SchemaStatements())
            run(s);
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("select count(*) from _MainMenu")) || !q.next())
            throw Error(q.lastError().text());
        if (q.value(0).toInt() == 0) {
            // Rows get OrderID 10, 20, 30 and so on in list order. They are added only to an empty
            // table, so menu rows changed since an earlier start stay as they are.
            int order = 0;
            for (const MenuRow& r : SeedMenuRows()) {
                QSqlQuery ins(db);
                ins.prepare(QStringLiteral("insert into _MainMenu(CodeID,NM,UpperNM,Caption,ImageIndex,StateImageIndex,OrderID) "
                                           "values(?,?,?,?,?,?,?)"));
                for (const QVariant& v : QVariantList{r.codeId, r.nm, r.upperNm, r.caption, r.imageIndex, r.imageIndex, order += 10})
                    ins.addBindValue(v);
                if (!ins.exec())
                    throw Error(ins.lastError().text());
            }
        }
        seedAdmin(o);
        if (o.demo)
            SeedDemo(db, o.userKeyText.isEmpty() ? server::ServerUserKeyText() : o.userKeyText);
        collectDeclaredTypes();
    }

    // Makes sure that the configured administrator can sign in after each start. An existing user
    // of that name gets the configured password back and is enabled and undeleted, even if those
    // values were changed in the meantime; otherwise a new row is inserted. Both branches leave
    // the row's id for the rights below.
    void seedAdmin(const PeerOptions& o)
    {
        const QString key = o.userKeyText.isEmpty() ? server::ServerUserKeyText() : o.userKeyText;
        const QString stored = server::EncipherServerPassword(o.adminUser, o.adminPassword, key);
        QSqlQuery q(db);
        q.prepare(QStringLiteral("select uniqid from Users where UserID=?"));
        q.addBindValue(o.adminUser);
        if (!q.exec())
            throw Error(q.lastError().text());
        qint64 id;
        if (q.next()) {
            id = q.value(0).toLongLong();
            QSqlQuery u(db);
            u.prepare(QStringLiteral("update Users set Password=?, Status=0, isdel=0 where uniqid=?"));
            u.addBindValue(stored);
            u.addBindValue(id);
            if (!u.exec())
                throw Error(u.lastError().text());
        } else {
            QSqlQuery u(db);
            u.prepare(QStringLiteral("insert into Users(UserID,UserName,Password,Status) values(?,?,?,0)"));
            u.addBindValue(o.adminUser);
            u.addBindValue(QStringLiteral("系统管理员"));
            u.addBindValue(stored);
            if (!u.exec())
                throw Error(u.lastError().text());
            id = u.lastInsertId().toLongLong();
        }
        // the administrator holds every server right
        QSqlQuery g(db);
        // Rights are rows of UserPrivileges named after the menu entries under CodeID 5, UpperNM
        // 10. The "not in" part skips those the user already has, so repeated starts add no
        // duplicates.
        g.prepare(QStringLiteral("insert into UserPrivileges(uUsers,NM,enable) select ?,NM,1 from _MainMenu "
                                 "where CodeID=5 and UpperNM=10 and NM not in (select NM from UserPrivileges where uUsers=?)"));
        g.addBindValue(id);
        g.addBindValue(id);
        if (!g.exec())
            throw Error(g.lastError().text());
    }

    // Reads the declared column types back from SQLite, which keeps the declaration text but
    // stores such values as plain integers or text. The by-name map holds one type per name, so
    // where two tables declare a name differently the table read last wins.
    void collectDeclaredTypes()
    {
        QSqlQuery tables(db);
        tables.exec(QStringLiteral("select name from sqlite_master where type='table'"));
        QStringList names;
        while (tables.next())
            names.append(tables.value(0).toString());
        for (const QString& t : names) {
            QSqlQuery cols(db);
            cols.exec(QStringLiteral("select name, type from pragma_table_info('%1')").arg(t));
            QHash<QString, QString>& columns = tableColumns[t.toLower()];
            while (cols.next()) {
                const QString column = cols.value(0).toString().toLower();
                QString type = cols.value(1).toString().toLower();
                // Other types are stored as an empty string rather than left out. declaredType()
                // then finds the column in its own table and stops there, so an "int" column is
                // not taken for a "bit" because another table has a bit column of the same name.
                if (type != QLatin1String("bit") && type != QLatin1String("datetime"))
                    type.clear();
                columns.insert(column, type);
                if (!type.isEmpty())
                    declared.insert(column, type);
            }
        }
    }

    void run(const QString& sql)
    {
        QSqlQuery q(db);
        if (!q.exec(sql))
            throw Error(q.lastError().text());
    }

    // -- statements

    // Runs one SQLite statement; rows (if any) go to `rows` when it is still empty.
    void runStatement(const QString& sql, const QVariantList& binds, QStringList* names, QList<QVariantList>* rows,
                      bool* haveRows, qint64* lastInsert)
    {
        QSqlQuery q(db);
        // Rows are read once from first to last, so Qt need not keep its own cache of them beside
        // the list filled here.
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            throw Error(q.lastError().databaseText().isEmpty() ? q.lastError().text() : q.lastError().databaseText());
        for (const QVariant& b : binds)
            q.addBindValue(b);
        if (!q.exec())
            throw Error(q.lastError().databaseText().isEmpty() ? q.lastError().text() : q.lastError().databaseText());
        if (q.isSelect()) {
            // Only the first select of a batch supplies the result; later ones run but their rows
            // are not read. The flag is set before any row is seen, so a select that finds nothing
            // still gives a packet with its columns.
            if (!*haveRows) {
                *haveRows = true;
                const QSqlRecord rec = q.record();
                resultTables.clear();
                for (int i = 0; i < rec.count(); ++i) {
                    names->append(rec.fieldName(i));
                    resultTables.append(rec.field(i).tableName());
                }
                const int n = rec.count();
                while (q.next()) {
                    QVariantList row;
                    row.reserve(n);
                    for (int i = 0; i < n; ++i)
                        row.append(q.value(i));
                    rows->append(std::move(row));
                }
            }
        } else if (sql.trimmed().startsWith(QLatin1String("insert"), Qt::CaseInsensitive)) {
            // SQLite remembers the last row id for the whole connection. Reading it only after an
            // insert keeps an update or delete from reporting an id left by earlier work.
            const QVariant id = q.lastInsertId();
            if (id.isValid())
                *lastInsert = id.toLongLong();
        }
    }

    // Runs the translated steps in order and calls itself for the branches of a condition. All
    // levels share the same output pointers, so "first select wins" and "last insert wins" hold
    // across nested branches as well.
    void runSteps(const QList<Step>& steps, QStringList* names, QList<QVariantList>* rows, bool* haveRows, qint64* lastInsert)
    {
        for (const Step& s : steps) {
            switch (s.kind) {
            case Step::Sql:
                runStatement(s.sql, {}, names, rows, haveRows, lastInsert);
                break;
            case Step::IfExists: {
                QSqlQuery q(db);
                if (!q.exec(QStringLiteral("select exists(") + s.sql + QLatin1Char(')')) || !q.next())
                    throw Error(q.lastError().databaseText());
                const bool exists = q.value(0).toBool();
                // The comparison picks the branch for both forms of the test: for "not exists"
                // with a row found, exists and negate are both true, so the else steps run.
                runSteps(exists != s.negate ? s.thenSteps : s.elseSteps, names, rows, haveRows, lastInsert);
                break;
            }
            case Step::Procedure:
                runProcedure(s, names, rows, haveRows, lastInsert);
                break;
            }
        }
    }

    // Reads argument i, counted from 0, as an integer; the message counts from 1. A missing
    // argument converts no better than a text one and raises the same error.
    static qint64 number(const Step& s, int i)
    {
        bool ok = false;
        const qint64 n = s.arguments.value(i).toLongLong(&ok);
        if (!ok)
            throw Error(QStringLiteral("%1: 第 %2 个参数必须是整数").arg(s.procedure).arg(i + 1));
        return n;
    }

    // Replaces three stored procedures with SQLite queries, chosen by name. Each branch checks the
    // argument count before it indexes the list, and an unknown name is an error. Argument 1 is an
    // age in days: 3 keeps messages from the last 259200 seconds.
    void runProcedure(const Step& s, QStringList* names, QList<QVariantList>* rows, bool* haveRows, qint64* lastInsert)
    {
        const auto needArgs = [&](int n) {
            if (s.arguments.size() != n)
                throw Error(QStringLiteral("%1 需要 %2 个参数").arg(s.procedure).arg(n));
        };
        // Shared by the count and the list, so that both cover the same messages. It holds two
        // placeholders, and each caller must bind the corpid first and the time limit second.
        const QString userMessages = QStringLiteral("isdel=0 and corpid=? and DataTag=9810 and CreateTime>=?");
        if (s.procedure == QLatin1String("sp_chat_wx_messages_from_rows")) {
            needArgs(2);
            const qint64 since = wallSecondsNow() - number(s, 1) * 86400;
            // Counts distinct pairs of sender and agent, not messages, which is the number of rows
            // the listing below can page through.
            runStatement(QStringLiteral("select count(*) as \"rows\" from (select FromUserName,AgentID from wx_messages where ")
                             + userMessages + QStringLiteral(" group by FromUserName,AgentID)"),
                         {s.arguments[0], since}, names, rows, haveRows, lastInsert);
        } else if (s.procedure == QLatin1String("sp_chat_wx_messages_from")) {
            needArgs(4);
            const qint64 since = wallSecondsNow() - number(s, 1) * 86400;
            // The inner numbering k restarts for each sender and agent, so k=1 keeps the newest
            // message of each pair. The outer numbering rn then orders those pairs from the
            // newest. Arguments 2 and 3 are the first and last row wanted, counted from 1 and both
            // included: 11 and 20 give the second page of ten. The uniqid settles equal times, so
            // pages do not overlap.
            runStatement(QStringLiteral(
                             "select FromUserName,msgtype,Content,AgentID,CreateTime from ("
                             "select FromUserName,MsgType as msgtype,Content,AgentID,CreateTime,"
                             "row_number() over (order by CreateTime desc, uniqid desc) as rn from ("
                             "select m.*, row_number() over (partition by m.FromUserName,m.AgentID "
                             "order by m.CreateTime desc, m.uniqid desc) as k from wx_messages m where ")
                             + userMessages
                             + QStringLiteral(") where k=1) where rn between ? and ? order by rn"),
                         {s.arguments[0], since, number(s, 2), number(s, 3)}, names, rows, haveRows, lastInsert);
        } else if (s.procedure == QLatin1String("sp_chat_wx_messages_from_username")) {
            needArgs(7);
            const qint64 since = wallSecondsNow() - number(s, 1) * 86400;
            // A lower limit on CreateTime that excludes the given time itself; 0 turns it off. It
            // is bound twice because the query tests it in two places and the placeholders are
            // positional.
            const qint64 marker = number(s, 6);
            runStatement(QStringLiteral(
                             "select msgtype,Content,FromUserName,ToUserName,CreateTime from ("
                             "select MsgType as msgtype,Content,FromUserName,ToUserName,CreateTime,"
                             "row_number() over (order by CreateTime desc, uniqid desc) as rn from wx_messages "
                             "where isdel=0 and corpid=? and CreateTime>=? and (FromUserName=? or ToUserName=?) "
                             "and cast(AgentID as text)=? and (?=0 or CreateTime>?)) "
                             "where rn between ? and ? order by rn"),
                         {s.arguments[0], since, s.arguments[4], s.arguments[4], s.arguments[5], marker, marker,
                          number(s, 2), number(s, 3)},
                         names, rows, haveRows, lastInsert);
        } else {
            throw Error(QStringLiteral("存储过程 %1 不存在").arg(s.procedure));
        }
    }

    // -- answers

    // The declared type of a result column: its own table's when the column
    // comes straight from one, else any table's column of that name.
    QString declaredType(const QString& name, int c) const
    {
        const QString column = name.toLower();
        // Columns made by an expression have no table and give an empty name here, which leads to
        // the lookup by column name alone.
        const QString table = resultTables.value(c).toLower();
        const auto columns = tableColumns.constFind(table);
        if (!table.isEmpty() && columns != tableColumns.constEnd() && columns->contains(column))
            return columns->value(column);
        return declared.value(column);
    }

    // Chooses the type that fits every value of the column, since SQLite lets each row hold a
    // different one. The declared type wins only if all values agree with it: a "bit" column
    // holding 0 and 2 becomes Integer. Otherwise the narrowest match is taken, so 1, NULL and 2.5
    // give Float, and 1 with "a" gives Text.
    FieldType columnType(const QString& name, const QList<QVariantList>& rows, int c) const
    {
        const QString decl = declaredType(name, c);
        // The flags start true and are only ever cleared, so for a column of nulls they all stay
        // true. The test of "any" must therefore come before the integer test, or such a column
        // would be reported as Integer.
        bool allInt = true, allNumber = true, allBytes = true, allBits = true, allDates = true, any = false;
        for (const QVariantList& r : rows) {
            const QVariant& v = r[c];
            if (v.isNull())
                continue;
            any = true;
            const int t = v.typeId();
            const bool isInt = t == QMetaType::LongLong || t == QMetaType::Int;
            allInt &= isInt;
            allNumber &= isInt || t == QMetaType::Double;
            allBytes &= t == QMetaType::QByteArray;
            allBits &= isInt && (v.toLongLong() == 0 || v.toLongLong() == 1);
            // Only the first 19 characters are parsed, so fractions of a second are ignored:
            // "2024-03-05 10:20:30.123" counts as 10:20:30. One value that does not parse makes
            // the whole column fall back to another type.
            if (allDates && decl == QLatin1String("datetime"))
                allDates = t == QMetaType::QString
                    && QDateTime::fromString(v.toString().left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid();
        }
        if (decl == QLatin1String("bit") && allBits)
            return FieldType::Boolean;
        if (decl == QLatin1String("datetime") && allDates)
            return FieldType::DateTime;
        if (!any)
            return decl == QLatin1String("bit") ? FieldType::Boolean
                 : decl == QLatin1String("datetime") ? FieldType::DateTime : FieldType::Text;
        if (allInt)
            return FieldType::Integer;
        if (allNumber)
            return FieldType::Float;
        if (allBytes)
            return FieldType::Bytes;
        return FieldType::Text;
    }

    // Works in two passes, because the writer needs the type of each column before the first value
    // and the type depends on all rows. Values are then added row by row in column order.
    QByteArray packet(const QStringList& names, const QList<QVariantList>& rows) const
    {
        std::vector<FieldDef> fields;
        for (int c = 0; c < names.size(); ++c)
            fields.push_back({names[c], columnType(names[c], rows, c)});
        DatasetWriter w(fields);
        for (const QVariantList& r : rows)
            for (int c = 0; c < names.size(); ++c) {
                const QVariant& v = r[c];
                // A Text column may hold mixed values, so numbers are turned into text and byte
                // arrays are read as UTF-8. Nulls go on to the last branch and stay null.
                if (fields[static_cast<std::size_t>(c)].type == FieldType::Text && !v.isNull() && v.typeId() != QMetaType::QString)
                    w.add(v.typeId() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray()) : v.toString());
                else if (fields[static_cast<std::size_t>(c)].type == FieldType::DateTime && !v.isNull())
                    w.add(QDateTime::fromString(v.toString().left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                else
                    w.add(v);
            }
        return w.take();
    }

    // Temporary tables belong to one request, as they belong to one session on
    // the company server: whatever a request made is gone before the next one.
    void dropTemporaryTables()
    {
        QSqlQuery q(db);
        q.exec(QStringLiteral("select name from sqlite_temp_master where type='table'"));
        QStringList names;
        while (q.next())
            names << q.value(0).toString();
        // SQLite refuses to drop a table while a select is still open on the connection, so the
        // names are gathered first and the query is ended here.
        q.finish();
        // A double quote inside a table name is doubled to stay within the quoted identifier: a"b
        // is written as "a""b".
        for (QString& n : names)
            run(QStringLiteral("drop table temp.\"%1\"").arg(n.replace(QLatin1Char('"'), QStringLiteral("\"\""))));
    }

    // Answers with the rows of the first select, or with success and no data if the batch has
    // none. Unlike exec() it opens no transaction of its own. Translation comes before the try
    // block because at that point there is nothing to clean up.
    Answer query(const QString& sql)
    {
        const QList<Step> steps = TranslateBatch(sql);
        QStringList names;
        QList<QVariantList> rows;
        bool haveRows = false;
        qint64 lastInsert = 0;
        try {
            runSteps(steps, &names, &rows, &haveRows, &lastInsert);
        } catch (...) {
            dropTemporaryTables();
            throw;
        }
        dropTemporaryTables();
        if (!haveRows)
            return {true, QString(), QVariant()};
        return {true, QString(), packet(names, rows)};
    }

    // Runs the whole batch in one transaction, so a failing step undoes the ones before it. Rows
    // from selects are collected but not sent; the answer is one value, the id of the last insert,
    // or 0 if nothing was inserted.
    Answer exec(const QString& sql)
    {
        const QList<Step> steps = TranslateBatch(sql);
        QStringList names;
        QList<QVariantList> rows;
        bool haveRows = false;
        qint64 lastInsert = 0;
        if (!db.transaction())
            throw Error(db.lastError().text());
        try {
            runSteps(steps, &names, &rows, &haveRows, &lastInsert);
        } catch (...) {
            // The transaction ends before the temporary tables are listed, so the drops see what
            // is left after the rollback and are not part of it.
            db.rollback();
            dropTemporaryTables();
            throw;
        }
        if (!db.commit())
            throw Error(db.lastError().text());
        dropTemporaryTables();
        return {true, QString(), server::SingleValuePacket(QStringLiteral("Uniqid"), FieldType::Integer, lastInsert)};
    }

    // -- files

    Answer upload(const QVariant& data)
    {
        if (data.typeId() != QMetaType::QByteArray)
            return failure(QStringLiteral("上传的数据不是文件内容"));
        const QByteArray bytes = data.toByteArray();
        if (bytes.size() > MaxFileBytes)
            return failure(QStringLiteral("文件太大: %1 字节").arg(bytes.size()));
        QString ext = QStringLiteral("bin");
        if (bytes.startsWith("\xFF\xD8\xFF"))
            ext = QStringLiteral("jpg");
        else if (bytes.startsWith("\x89PNG"))
            ext = QStringLiteral("png");
        else if (bytes.startsWith("GIF8"))
            ext = QStringLiteral("gif");
        else if (bytes.startsWith("BM"))
            ext = QStringLiteral("bmp");
        const QString day = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
        // The random part gives each upload its own file, even when the same content arrives twice
        // on one day.
        const QString relative = day + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('.') + ext;
        QDir().mkpath(filesRoot + QLatin1Char('/') + day);
        QFile f(filesRoot + QLatin1Char('/') + relative);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return failure(QStringLiteral("保存文件失败: %1").arg(f.errorString()));
        return {true, QString(), relative};
    }

    // Checks the path twice: first as text, before the disk is touched, then as the real location
    // after links are resolved.
    Answer download(const QVariant& data)
    {
        if (data.typeId() != QMetaType::QString)
            return failure(QStringLiteral("下载需要文件路径"));
        const QString path = data.toString();
        // Only a whole segment of ".." is refused, so "20240305/a..b.jpg" passes while
        // "20240305/../x" does not.
        if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)) || path.startsWith(QLatin1Char('/'))
            || path.contains(QLatin1Char(':')) || path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            return failure(QStringLiteral("文件路径无效: %1").arg(path));
        const QFileInfo info(filesRoot + QLatin1Char('/') + path);
        // Resolves symbolic links and comes back empty if nothing exists at that path.
        const QString real = info.canonicalFilePath();
        if (real.isEmpty() || !info.isFile())
            return failure(QStringLiteral("文件不存在: %1").arg(path));
        // Catches a link inside the folder that leads out of it. The slash is part of the prefix,
        // since without it a root of "/data/files" would also match "/data/files2/x".
        if (!real.startsWith(filesRoot + QLatin1Char('/')))
            return failure(QStringLiteral("文件路径无效: %1").arg(path));
        QFile f(real);
        if (f.size() > MaxFileBytes)
            return failure(QStringLiteral("文件太大: %1").arg(path));
        if (!f.open(QIODevice::ReadOnly))
            return failure(QStringLiteral("读取文件失败: %1").arg(f.errorString()));
        return {true, QString(), f.readAll()};
    }

    // Maps a command number to its work and turns an Error into a failure answer, so the client
    // gets the text and the connection completes normally. Other exceptions pass through to
    // serve(), which drops the connection without an answer.
    Answer handle(qint64 index, const QVariant& data)
    {
        try {
            switch (index) {
            case 0:
                return {true, QString(), QVariant()};
            case 1:
            case 2:
                if (data.typeId() != QMetaType::QString)
                    return failure(QStringLiteral("命令 %1 需要 SQL 文本").arg(index));
                return index == 1 ? query(data.toString()) : exec(data.toString());
            case 100:
                return upload(data);
            case 101:
                return download(data);
            default:
                return failure(QStringLiteral("未知的命令: %1").arg(index));
            }
        } catch (const Error& e) {
            return failure(e.text());
        }
    }
};

// ---------------------------------------------------------------- server

Peer::Peer(PeerOptions options)
    : options_(std::move(options))
{
}

// A std::thread destroyed while still joinable ends the program, so the worker has to be joined
// here.
Peer::~Peer()
{
    stop();
}

QString Peer::filesDir() const
{
    return QDir(options_.dataDir).filePath(QStringLiteral("files"));
}

QString Peer::databasePath() const
{
    return QDir(options_.dataDir).filePath(QStringLiteral("peer.db"));
}

// Returns once requests can be answered, or throws. Binding is done on the caller's thread and the
// database is opened on the worker, because Qt allows a connection to be used only in the thread
// that created it. A call while the worker is running does nothing.
void Peer::start()
{
    if (thread_.joinable())
        return;
    if (options_.dataDir.isEmpty())
        throw Error(QStringLiteral("the peer needs a data folder"));
    if (!QDir().mkpath(filesDir()))
        throw Error(QStringLiteral("cannot create %1").arg(filesDir()));

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw Error(QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Binds to the loopback address alone, so other machines cannot connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
        // close() may change errno, so the reason is kept before the socket goes.
        const int err = errno;
        ::close(listenFd_);
        listenFd_ = -1;
        throw Error(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(options_.port).arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // With port 0 the system picks a free port, and only the bound socket can tell which one.
    port_ = ntohs(addr.sin_port);

    // Carries the result of opening the database from the worker back to start(), which waits for
    // it and rethrows a failure on the caller's thread.
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    // An earlier stop() leaves the flag set. It has to be cleared before the thread exists, or
    // serve() would return at once.
    stopping_ = false;
    thread_ = std::thread([this, &ready] {
        try {
            state_ = std::make_unique<State>();
            state_->filesRoot = QFileInfo(filesDir()).canonicalFilePath();
            state_->open(options_, databasePath());
            ready.set_value();
        } catch (...) {
            if (state_) {
                // Qt expects no QSqlDatabase object to refer to a connection when it is removed,
                // so the member is emptied first.
                state_->db = QSqlDatabase();
                QSqlDatabase::removeDatabase(state_->connection);
            }
            ready.set_exception(std::current_exception());
            return;
        }
        serve();
        // The name is copied because state_ is destroyed before the connection can be removed, and
        // the name would go with it.
        const QString name = state_->connection;
        state_->db.close();
        state_->db = QSqlDatabase();
        state_.reset();
        QSqlDatabase::removeDatabase(name);
    });
    try {
        started.get();
    } catch (...) {
        // After a failed open the worker ends by itself. Joining it and resetting the socket
        // leaves the object as it was before, so start() can be called again.
        thread_.join();
        ::close(listenFd_);
        listenFd_ = -1;
        throw;
    }
}

// The worker polls listenFd_, so it must have ended before the descriptor is closed; otherwise the
// number could be reused while still being polled. A second call finds no thread and no socket and
// changes nothing.
void Peer::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

void Peer::serve()
{
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms timeout is what lets an idle loop notice stopping_, as nothing else wakes the
        // poll.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        server::TcpLink link = server::TcpLink::adopt(fd, options_.ioTimeoutMs);
        try {
            const QByteArray payload = server::ReadFrame(link);
            const QByteArray plain = server::Decompress(payload.constData(), static_cast<std::size_t>(payload.size()),
                                                        256u * 1024 * 1024);
            const server::Request request = server::DecodeRequest(plain.constData(), static_cast<std::size_t>(plain.size()));
            // The command is carried out before any fault is looked at. With "refuse@2" an insert
            // therefore takes effect although the client is told that it failed.
            Answer answer = state_->handle(request.index, request.data);

            const Fault* frameFault = nullptr;
            // Slow and refuse combine with each other and with one fault of the frame. Of the
            // faults that damage the frame, the first matching one in option order is used and the
            // rest are ignored.
            for (const Fault& f : options_.faults) {
                if (f.command >= 0 && f.command != request.index)
                    continue;
                if (f.kind == Fault::Slow) {
                    const auto until = std::chrono::steady_clock::now()
                        + std::chrono::milliseconds(f.argument < 0 ? 5000 : f.argument);
                    // Sleeps in short steps so that a long delay does not hold up stop().
                    while (!stopping_ && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                } else if (f.kind == Fault::Refuse) {
                    answer = Answer{false, QString(), QVariant()};
                } else if (!frameFault) {
                    frameFault = &f;
                }
            }
            QByteArray body = server::Compress(server::EncodeAnswer(answer.ok, answer.message, answer.data));
            // The body is replaced before the frame is built, so the header agrees with the
            // payload and the client fails only when it inflates it.
            if (frameFault && frameFault->kind == Fault::ZlibBomb)
                body = zlibBomb(frameFault->argument < 0 ? 1100 : frameFault->argument);
            QByteArray frame = server::BuildFrame(body);
            if (frameFault) {
                switch (frameFault->kind) {
                case Fault::BadMagic:
                    std::swap(frame[0], frame[1]);
                    break;
                case Fault::BadChecksum: {
                    // The checksum sits at offset 2, lowest byte first: a sum of 0x1234 becomes
                    // 0x1235 and is written as 35 12 00 00.
                    std::uint32_t sum = server::ByteSum(body.constData(), static_cast<std::size_t>(body.size())) + 1;
                    for (int i = 0; i < 4; ++i)
                        frame[2 + i] = char((sum >> (8 * i)) & 0xFF);
                    break;
                }
                case Fault::BadLength: {
                    // The length sits at offset 6, highest byte first, the reverse of the
                    // checksum: the default 104857601 is 0x06400001 and is written as 06 40 00 01.
                    // Only the header is sent after it.
                    const auto length = static_cast<std::uint32_t>(frameFault->argument < 0 ? 104857601 : frameFault->argument);
                    for (int i = 0; i < 4; ++i)
                        frame[6 + i] = char((length >> (8 * (3 - i))) & 0xFF);
                    frame.truncate(static_cast<qsizetype>(server::FrameHeaderSize));
                    break;
                }
                case Fault::Truncate: {
                    // The header still announces the full payload. A body of 1001 bytes is cut to
                    // 500 by default, while an argument above the body size is lowered to it and
                    // leaves the frame whole.
                    const qint64 keep = frameFault->argument < 0 ? body.size() / 2 : qMin<qint64>(frameFault->argument, body.size());
                    frame.truncate(static_cast<qsizetype>(server::FrameHeaderSize + keep));
                    break;
                }
                default:
                    break;
                }
            }
            ++answered_;   // counted before it leaves, so a client that has it sees the count
            sendAll(link, frame);
            link.shutdownSend();
            // Let the client read to the end before the socket goes away.
            char sink[256];
            // The socket becomes readable when the client closes or sends more. The wait ends
            // after one second, so a client that keeps its connection open does not block the next
            // one for longer.
            pollfd w{fd, POLLIN, 0};
            if (::poll(&w, 1, 1000) > 0)
                (void)::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        } catch (const std::exception&) {
            // a broken request or a client that went away: drop the connection
        }
    }
}

} // namespace tulvex::peer
