/*
 * Brings a SQLite file to the current table layout by probing what it holds instead of reading a
 * stored version number. UpgradeSchema first has the missing base tables and indexes created, then
 * walks an ordered list of steps, each pairing a probe with a change that runs only when the probe
 * finds nothing. Each step runs in its own transaction, so work finished before a failure stays
 * and the next run continues from there. Some steps alter tables that earlier ones create, so
 * their order matters.
 */
#include "store/Schema.h"

#include "common/Error.h"
#include "store/Sql.h"

#include <functional>

namespace tulvex {

namespace {

// ------------------------------------------------------------------ base tables
// The tables a new database starts with. Text columns compare without case and
// default to ''; the defaults let INSERT statements that leave columns out
// behave as the program expects (a new _SMSConfig row is current, a new
// recipient is ticked and unsent, a navigation row is visible).
const char* const BaseTables[][2] = {
    {"SendProject_SMS",
     "CREATE TABLE SendProject_SMS(\n"
     "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "Tagname nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE)"},
    {"SendSMS_Content",
     "CREATE TABLE SendSMS_Content(\n"
     "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "uSendProject int NOT NULL DEFAULT 0,\n"
     "ContentText ntext NOT NULL DEFAULT '' COLLATE NOCASE)"},
    {"SendSMS",
     "CREATE TABLE SendSMS(\n"
     "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "uSendProject int NOT NULL DEFAULT 0,\n"
     "Name nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "FxUserId nvarchar(128) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "PhoneNumber nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "CurrentType int NOT NULL DEFAULT 0,\n"
     "Status int NOT NULL DEFAULT 0,\n"
     "Tag int NOT NULL DEFAULT 1)"},
    {"SendSMS_Content_Excel",
     "CREATE TABLE SendSMS_Content_Excel(\n"
     "uSendSMS int NOT NULL DEFAULT 0,\n"
     "ExcelText ntext NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "IsDel int NOT NULL DEFAULT 0,\n"
     "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)"},
    {"_SMSConfig",
     "CREATE TABLE _SMSConfig(\n"
     "IsCurrent int NOT NULL DEFAULT 1,\n"
     "uCurrentProject int NOT NULL DEFAULT 0,\n"
     "uCurrentSendSMS_Content int NOT NULL DEFAULT 0,\n"
     "PhoneNumber nvarchar(64) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "Password nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "IsRememberPassword bit NOT NULL DEFAULT 0,\n"
     "IsAutoLogin bit NOT NULL DEFAULT 0,\n"
     "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)"},
    {"_MainMenu",
     "CREATE TABLE _MainMenu(\n"
     "CodeID int NOT NULL DEFAULT 0,\n"
     "NM int NOT NULL DEFAULT 0,\n"
     "UpperNM int NOT NULL DEFAULT -1,\n"
     "Caption nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "ImageIndex int NOT NULL DEFAULT 0,\n"
     "StateImageIndex int NOT NULL DEFAULT 0,\n"
     "IsShowNM bit NOT NULL DEFAULT 0,\n"
     "Remark nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "IsDel int NOT NULL DEFAULT 0,\n"
     "OrderID int NOT NULL DEFAULT 0,\n"
     "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)"},
    {"_Login",
     "CREATE TABLE _Login(\n"
     "Password nvarchar(254) NOT NULL DEFAULT '',\n"
     "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)"},
    {"AddressBook",
     "CREATE TABLE AddressBook(\n"
     "Name nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "Aliasname nvarchar(48) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "Gender nvarchar(4) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "EmailAddress nvarchar(512) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "CountryRegion nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "StateProvince nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "City nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "Post nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "Company nvarchar(512) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "Department nvarchar(512) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "office nvarchar(512) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "Tel nvarchar(512) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "Password nvarchar(64) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)"},
    {"history",
     "CREATE TABLE history(\n"
     "uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "ddatetime datetime NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%S','now','localtime')),\n"
     "fromname nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "toname nvarchar(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
     "content ntext NOT NULL DEFAULT '' COLLATE NOCASE)"},
};

// The rows below are filled in by position, so the field order must match them. upper is the nm of
// the parent row, or -1 at the top level, and caption is UTF-8.
struct MenuRow {
    int nm;
    int upper;
    const char* caption;
    int image;
    int order;
};

// Navigation rows of a new database. Row 10 (the server node, added by step 6)
// sorts before the root, so the scheme parent 1100 is the node at absolute
// position 2 of the tree: 10, 0, 1100.
const MenuRow BaseMenuRows[] = {
    {0, -1, "Tulvex", 0, 100},
    {1100, 0, "消息方案", 4, 1100},
    {1200, 0, "消息", 5, 1200},
    {1300, 0, "功能助手", 7, 1300},
    {1310, 1300, "Excel-内容分配向导", 80, 1310},
    {1320, 1300, "Excel-工资条处理向导", 81, 1320},
    {1330, 1300, "Excel-自定义样式处理向导", 84, 1330},
    {9000, 0, "本地通讯簿", 9, 9000},
    {9001, 0, "历史发送记录", 10, 9001},
};

// ------------------------------------------------------------------ upgrade steps
const char* const CreateFollowUser =
    "create table %1(\n"
    "status Int not null default 1,\n"
    "corpid nvarchar(128) not null default '' COLLATE NOCASE,\n"
    "follow_user nvarchar(128) not null default '' COLLATE NOCASE,\n"
    "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)";

// The columns added by step 4 must stay out of this statement. With corpsecret here, the probe of
// step 4 would succeed on a new file and its other three columns would never be added.
const char* const CreateAgentList =
    "create table wx_agentlist(\n"
    "corpid nvarchar(128) not null default '' COLLATE NOCASE,\n"
    "agentid Int not null default 0,\n"
    "name nvarchar(128) not null default '' COLLATE NOCASE,\n"
    "square_logo_url nvarchar(254) not null default '' COLLATE NOCASE,\n"
    "round_logo_url nvarchar(254) not null default '' COLLATE NOCASE,\n"
    "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)";

// NM has no unique constraint, so one row per number depends on writers looking before they
// insert, as SetParaValue does.
const char* const CreateParameter =
    "create table _parameter(\n"
    "NM Int not null default 0,\n"
    "ParaValue nvarchar(800) not null default '' COLLATE NOCASE,\n"
    "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)";

const char* const CreateAccount =
    "create table _account(\n"
    "name nvarchar(254) not null default '' COLLATE NOCASE,\n"
    "addr nvarchar(254) not null default '' COLLATE NOCASE,\n"
    "username nvarchar(64) not null default '' COLLATE NOCASE,\n"
    "password nvarchar(254) not null default '' COLLATE NOCASE,\n"
    "issavepwd bit not null default 1,\n"
    "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)";

// Created and filled by step 9 together with _Blessing.
const char* const CreateBaseType =
    "create table _BaseType(\n"
    "TypeName nvarchar(128) not null default '' COLLATE NOCASE,\n"
    "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)";

// No constraint ties TypeName to a row of _BaseType, so a name without a matching type is
// accepted.
const char* const CreateBlessing =
    "create table _Blessing(\n"
    "TypeName nvarchar(128) not null default '' COLLATE NOCASE,\n"
    "Content nvarchar(800) not null default '' COLLATE NOCASE,\n"
    "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)";

// Neither CRC nor URL is unique, so the table itself accepts the same picture twice.
const char* const CreatePic =
    "create table wx_pic(\n"
    "CRC nvarchar(128) not null default '' COLLATE NOCASE,\n"
    "URL nvarchar(800) not null default '' COLLATE NOCASE,\n"
    "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)";

// The key is Uniqid, not id, so the same department id can be stored under several corpid values.
// order is an SQL keyword and needs its brackets.
const char* const CreateDepartment =
    "create table wx_department(\n"
    "corpid NVARCHAR(128) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "id INT NOT NULL DEFAULT 0,\n"
    "name NVARCHAR(254) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "parentid INT NOT NULL DEFAULT 1,\n"
    "[order] INT NOT NULL DEFAULT 0,\n"
    "IsDel INT NOT NULL DEFAULT 0,\n"
    "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)";

// As with departments, userid is not unique by itself or together with corpid. SQLite does not
// enforce the declared lengths, so longer values are stored whole.
const char* const CreateUserList =
    "create table wx_userlist(\n"
    "corpid NVARCHAR(128) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "userid NVARCHAR(64) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "name NVARCHAR(64) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "department NVARCHAR(128) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "position NVARCHAR(64) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "mobile NVARCHAR(64) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "gender INT NOT NULL DEFAULT 0,\n"
    "email NVARCHAR(64) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "weixinid NVARCHAR(128) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "avatar NVARCHAR(800) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "alias NVARCHAR(64) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "status int NOT NULL DEFAULT 4,\n"
    "wxplugin_status int NOT NULL DEFAULT 0,\n"
    "extattr NVARCHAR(800) NOT NULL DEFAULT '' COLLATE NOCASE,\n"
    "rspdata NVARCHAR(1200) not null default '' COLLATE NOCASE,\n"
    "IsDel INT NOT NULL DEFAULT 0,\n"
    "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)";

// Builds the statement as text because table and column names cannot be bound as parameters;
// callers pass fixed literals. For msgtype of type int it gives "alter table SendSMS_Content add
// column msgtype int default 0".
QString addColumn(const char* table, const char* column, const char* type)
{
    const QString t = QLatin1String(type);
    // Types starting with nvarchar get an empty-text default and compare without case, like the
    // base tables; any other type gets 0. Existing rows then read as that default instead of null.
    const bool text = t.startsWith(QLatin1String("nvarchar"), Qt::CaseInsensitive);
    return QStringLiteral("alter table %1 add column %2 %3 default %4%5")
        .arg(QLatin1String(table), QLatin1String(column), t, text ? QStringLiteral("''") : QStringLiteral("0"),
             text ? QStringLiteral(" COLLATE NOCASE") : QString());
}

// Looks only for a row, whatever its columns hold: a navigation row with IsDel set still counts,
// so its step does not add it again.
bool rowExists(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q = RunQuery(db, sql);
    return q.next();
}

// One upgrade step. It has no record of its own in the file: present decides from the schema or
// rows whether the work is already done.
struct Step {
    int number;
    std::function<bool(const QSqlDatabase&)> present;
    // The text must not be empty when something was changed, because UpgradeSchema takes empty
    // text to mean that the step was skipped.
    std::function<QString(const QSqlDatabase&)> apply;   // returns what it did
};

// The returned lambda keeps the bare pointer, so the name has to outlive the step list; string
// literals do.
auto tablePresent(const char* table)
{
    return [table](const QSqlDatabase& db) { return TableExists(db, QLatin1String(table)); };
}

auto columnPresent(const char* table, const char* column)
{
    return [table, column](const QSqlDatabase& db) {
        return ColumnExists(db, QLatin1String(table), QLatin1String(column));
    };
}

// Steps 1 and 2 share one statement whose %1 becomes the table name. The other statements hold no
// %1 and pass through unchanged, so the name given with them must repeat the one in their SQL: it
// is used for the report.
auto createTable(const char* sql, const char* name)
{
    return [sql, name](const QSqlDatabase& db) {
        ExecSQL(db, QString::fromUtf8(sql).replace(QLatin1String("%1"), QLatin1String(name)));
        return QStringLiteral("created table %1").arg(QLatin1String(name));
    };
}

// Fills ImageIndex and StateImageIndex with the same image. Columns not named here, such as IsDel
// and Remark, take their table defaults.
QString insertMenuRow(const QSqlDatabase& db, int nm, int upper, const QString& caption, int image, int order)
{
    ExecSQL(db,
            QStringLiteral("insert into _MainMenu (CodeID,NM,UpperNM,Caption,ImageIndex,StateImageIndex,orderID)\n"
                           "values (5,?,?,?,?,?,?)"),
            {nm, upper, caption, image, image, order});
    return QStringLiteral("added navigation row %1 (%2)").arg(nm).arg(caption);
}

// Built once and kept until the program ends. Step 4 needs the table from step 3, while steps 6,
// 7, 10, 11 and 15 need base tables, so createBaseTables has to run before this list.
const QList<Step>& upgradeSteps()
{
    static const QList<Step> steps = {
        {1, tablePresent("wx_follow_user"), createTable(CreateFollowUser, "wx_follow_user")},
        {2, tablePresent("wx_follow_user_used"), createTable(CreateFollowUser, "wx_follow_user_used")},
        {3, tablePresent("wx_agentlist"), createTable(CreateAgentList, "wx_agentlist")},
        {4, columnPresent("wx_agentlist", "corpsecret"),
         [](const QSqlDatabase& db) {
             // The probe looks at corpsecret alone, so these four columns must be added together
             // in the one transaction around the step.
             ExecSQL(db, addColumn("wx_agentlist", "corpsecret", "nvarchar(800)"));
             ExecSQL(db, addColumn("wx_agentlist", "access_token", "nvarchar(800)"));
             ExecSQL(db, addColumn("wx_agentlist", "expires_in", "nvarchar(128)"));
             ExecSQL(db, addColumn("wx_agentlist", "expires_starttime", "nvarchar(128)"));
             // Runs only in the upgrade that adds the columns, since afterwards the probe finds
             // corpsecret. On a new file step 3 has just created the table, so there is nothing to
             // delete.
             ExecSQL(db, QStringLiteral("delete from wx_agentlist"));
             return QStringLiteral("added columns corpsecret, access_token, expires_in, expires_starttime to "
                                   "wx_agentlist and cleared its stored applications");
         }},
        {5, tablePresent("_parameter"), createTable(CreateParameter, "_parameter")},
        {6, [](const QSqlDatabase& db) { return rowExists(db, QStringLiteral("select * from _MainMenu where nm=10")); },
         [](const QSqlDatabase& db) {
             // Parent -1 puts this row beside the root, not below it, and order 10 sorts it ahead
             // of the root's 100.
             return insertMenuRow(db, 10, -1, QStringLiteral("企业自建服务器"), 46, 10);
         }},
        {7, [](const QSqlDatabase& db) { return rowExists(db, QStringLiteral("select * from _MainMenu where nm=1340")); },
         [](const QSqlDatabase& db) {
             // Goes under 1300 with order 1340, so it follows the last base row there, 1330.
             return insertMenuRow(db, 1340, 1300, QStringLiteral("图片&文件分配向导"), 82, 1340);
         }},
        {8, tablePresent("_account"), createTable(CreateAccount, "_account")},
        {9, tablePresent("_Blessing"),
         [](const QSqlDatabase& db) {
             // The probe checks only _Blessing and treats the two tables as a pair, so both are
             // created here.
             ExecSQL(db, QString::fromUtf8(CreateBaseType));
             ExecSQL(db, QString::fromUtf8(CreateBlessing));
             // Inserting in list order into the new table gives the 17 names ascending Uniqid
             // values in that same order.
             for (const QString& name : BaseTypeNames())
                 ExecSQL(db, QStringLiteral("insert into _BaseType(typename) values (?)"), {name});
             return QStringLiteral("created tables _BaseType and _Blessing and added %1 greeting types")
                 .arg(BaseTypeNames().size());
         }},
        {10, columnPresent("SendSMS_Content", "title"),
         [](const QSqlDatabase& db) {
             // These columns must not move into the base table: a new file would then already have
             // title, the probe column, and this step would be skipped with whatever else it adds.
             ExecSQL(db, addColumn("SendSMS_Content", "msgtype", "int"));
             ExecSQL(db, addColumn("SendSMS_Content", "title", "nvarchar(800)"));
             ExecSQL(db, addColumn("SendSMS_Content", "description", "nvarchar(800)"));
             ExecSQL(db, addColumn("SendSMS_Content", "isdescription", "int"));
             ExecSQL(db, addColumn("SendSMS_Content", "url", "nvarchar(800)"));
             ExecSQL(db, addColumn("SendSMS_Content", "picurl", "nvarchar(800)"));
             return QStringLiteral("added columns msgtype, title, description, isdescription, url, picurl to "
                                   "SendSMS_Content");
         }},
        {11, columnPresent("SendSMS_Content", "imagetype"),
         [](const QSqlDatabase& db) {
             // A step of its own, so a file that already has the columns of step 10 still gets
             // these two.
             ExecSQL(db, addColumn("SendSMS_Content", "imagetype", "int"));
             ExecSQL(db, addColumn("SendSMS_Content", "imagestyle", "int"));
             return QStringLiteral("added columns imagetype, imagestyle to SendSMS_Content");
         }},
        {12, tablePresent("wx_pic"), createTable(CreatePic, "wx_pic")},
        {13, tablePresent("wx_department"), createTable(CreateDepartment, "wx_department")},
        {14, tablePresent("wx_userlist"), createTable(CreateUserList, "wx_userlist")},
        {15, columnPresent("SendSMS_Content", "author"),
         [](const QSqlDatabase& db) {
             ExecSQL(db, addColumn("SendSMS_Content", "author", "nvarchar(128)"));
             return QStringLiteral("added column author to SendSMS_Content");
         }},
    };
    return steps;
}

// Creates the base tables that are missing. Rows are seeded only into tables
// created here, so a file prepared by other tools keeps its own rows.
QString createBaseTables(QSqlDatabase& db)
{
    // Filled inside the first transaction but used only after it: if a statement throws, the
    // function is left and nothing is reported.
    QStringList created;
    InTransaction(db, [&] {
        for (const auto& table : BaseTables) {
            const QString name = QLatin1String(table[0]);
            // An existing table is left exactly as it is, even if its columns differ from the
            // statement above; column changes come only from the numbered steps.
            if (TableExists(db, name))
                continue;
            ExecSQL(db, QString::fromUtf8(table[1]));
            created << name;
            if (name == QLatin1String("_MainMenu")) {
                // The text returned for each row is dropped, because the report names the table as
                // a whole.
                for (const MenuRow& row : BaseMenuRows)
                    insertMenuRow(db, row.nm, row.upper, QString::fromUtf8(row.caption), row.image, row.order);
            } else if (name == QLatin1String("_Login")) {
                ExecSQL(db, QStringLiteral("insert into _Login(Password) values ('')"));
            }
        }
    });
    // Lookups by scheme and by recipient run on every list load and send.
    static const char* const Indexes[][2] = {
        {"ix_SendSMS_uSendProject", "CREATE INDEX ix_SendSMS_uSendProject ON SendSMS(uSendProject)"},
        {"ix_SendSMS_Content_Excel_uSendSMS",
         "CREATE INDEX ix_SendSMS_Content_Excel_uSendSMS ON SendSMS_Content_Excel(uSendSMS)"},
        {"ix_SendSMS_Content_uSendProject", "CREATE INDEX ix_SendSMS_Content_uSendProject ON SendSMS_Content(uSendProject)"},
    };
    QStringList indexes;
    // Runs after the tables are in place, since an index needs its table. Indexes are checked by
    // name separately from the tables, so an older file with all its tables still gains the
    // missing ones.
    InTransaction(db, [&] {
        for (const auto& index : Indexes) {
            QSqlQuery q = RunQuery(db, QStringLiteral("select 1 from sqlite_master where type='index' and name=?"),
                                   {QLatin1String(index[0])});
            if (q.next())
                continue;
            // Ends the lookup before the schema is changed on the same connection.
            q.finish();
            ExecSQL(db, QLatin1String(index[1]));
            indexes << QLatin1String(index[0]);
        }
    });
    // Stays empty when nothing was created, which UpgradeSchema reads as no step 0. A file that
    // lacked only indexes yields just "created indexes ...", without the table part.
    QStringList parts;
    if (!created.isEmpty())
        parts << QStringLiteral("created base tables %1").arg(created.join(QStringLiteral(", ")));
    if (!indexes.isEmpty())
        parts << QStringLiteral("created indexes %1").arg(indexes.join(QStringLiteral(", ")));
    return parts.join(QStringLiteral("; "));
}

} // namespace

// SQLite treats table names without regard to case but compares text exactly, hence lower() on
// both sides. Equality is used rather than LIKE, where the underscore in a name such as _Login
// would match any character. Views do not count.
bool TableExists(const QSqlDatabase& db, const QString& table)
{
    QSqlQuery q = RunQuery(db, QStringLiteral("select 1 from sqlite_master where type='table' and lower(name)=lower(?)"),
                           {table});
    return q.next();
}

bool ColumnExists(const QSqlDatabase& db, const QString& table, const QString& column)
{
    QSqlQuery q = RunQuery(db, QStringLiteral("select 1 from pragma_table_info(?) where lower(name)=lower(?)"),
                           {table, column});
    return q.next();
}

// The order matters to step 9, which inserts the names as they stand here. The reference stays
// valid until the program ends.
const QStringList& BaseTypeNames()
{
    static const QStringList names = {
        QStringLiteral("母亲节"), QStringLiteral("儿童节"), QStringLiteral("端午节"), QStringLiteral("父亲节"),
        QStringLiteral("七夕节"), QStringLiteral("中秋节"), QStringLiteral("感恩节"), QStringLiteral("升学"),
        QStringLiteral("乔迁"),   QStringLiteral("建军节"), QStringLiteral("重阳节"), QStringLiteral("教师节"),
        QStringLiteral("国庆节"), QStringLiteral("光棍节"), QStringLiteral("复活节"), QStringLiteral("万圣节"),
        QStringLiteral("元旦"),
    };
    return names;
}

// Takes the handle by value; copies of a QSqlDatabase share one connection. The result lists only
// what this call changed, so a second call on the same file returns an empty list. If step 9
// fails, steps 1 to 8 stay in the file, and the next call finds them present and tries 9 again.
QList<AppliedStep> UpgradeSchema(QSqlDatabase db, const StepListener& committed)
{
    QList<AppliedStep> applied;
    // Called only after the transaction of a step has returned, so the listener does not hear of
    // work that was rolled back. It runs outside the try blocks, so an exception from the listener
    // itself ends the upgrade without a step number in front.
    const auto commit = [&](const AppliedStep& step) {
        applied.append(step);
        if (committed)
            committed(step);
    };
    // Puts the step number before the database's message, as in "step 4: ...". The message is
    // filled in last, so percent signs inside it are not taken for placeholders.
    const auto numbered = [](int number, const QString& text) {
        return Error(QStringLiteral("step %1: %2").arg(number).arg(text));
    };
    QString base;
    try {
        base = createBaseTables(db);
    } catch (const Error& e) {
        throw numbered(0, e.text());
    }
    // Step 0 is reported for an existing file too if a base table or an index was missing.
    if (!base.isEmpty())
        commit({0, base});
    for (const Step& step : upgradeSteps()) {
        // Declared anew for each step, so it is still empty afterwards when the probe found the
        // work done.
        QString what;
        try {
            InTransaction(db, [&] {
                // Probe and change share one transaction, so the change acts on the state the
                // probe has just seen.
                if (!step.present(db))
                    what = step.apply(db);
            });
        } catch (const Error& e) {
            throw numbered(step.number, e.text());
        }
        // A new file reports steps 1 to 15 here, while one that lacks only the author column
        // reports just step 15.
        if (!what.isEmpty())
            commit({step.number, what});
    }
    return applied;
}

} // namespace tulvex
