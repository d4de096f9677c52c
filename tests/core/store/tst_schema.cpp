/*
 * Runs as a Qt Test program that checks what opening the local SQLite database does to a data
 * folder: which upgrade steps are applied, which tables, columns and rows result, and what stays
 * after a failure. Tests work in a temporary folder of their own; some put an older or broken file
 * there first. A file built by hand has to be complete and closed before LocalDatabase::open sees
 * the folder, because the steps judge what they find in it. Results are read back from SQLite's
 * own catalogue through the helpers at the top, so the checks do not depend on the return value of
 * open alone.
 */
#include "TempDataDir.h"

#include "common/Error.h"
#include "common/Settings.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "store/Sql.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QtTest>

#include <sys/stat.h>

using namespace tulvex;
using tulvex::test::TempDataDir;

namespace {

// Keeps the order in which the steps were applied, so comparing the result checks the sequence as
// well as the set.
QList<int> stepNumbers(const QList<AppliedStep>& steps)
{
    QList<int> n;
    for (const AppliedStep& s : steps)
        n << s.number;
    return n;
}

QStringList columns(const QSqlDatabase& db, const QString& table)
{
    QStringList out;
    QSqlQuery q = RunQuery(db, QStringLiteral("select name from pragma_table_info(?) order by cid"), {table});
    while (q.next())
        out << q.value(0).toString();
    return out;
}

QVariant scalar(const QSqlDatabase& db, const QString& sql, const QVariantList& values = {})
{
    return test::Scalar(db, sql, values);
}

// The whole schema and the row count of every table, for before/after comparisons.
QStringList snapshot(const QSqlDatabase& db)
{
    QStringList out;
    // There is no filter on SQLite's own tables here, so a sqlite_sequence table, if present, is
    // part of the comparison too.
    QSqlQuery q = RunQuery(db, QStringLiteral("select name, sql from sqlite_master where type='table' order by name"));
    QStringList tables;
    while (q.next()) {
        out << q.value(1).toString();
        tables << q.value(0).toString();
    }
    // The names are collected first and counted afterwards, since a table name cannot be bound as
    // a parameter and has to be put into the text, in double quotes. Only the number of rows is
    // recorded, so a changed value in an existing row does not show in a snapshot.
    for (const QString& t : tables)
        out << t + QStringLiteral(": ") + scalar(db, QStringLiteral("select count(*) from \"%1\"").arg(t)).toString();
    return out;
}

QList<int> allSteps()
{
    QList<int> n;
    // Both ends count: 0 to 15 gives sixteen numbers. A new step needs this bound raised, or
    // freshFolderGetsFullSchema fails.
    for (int i = 0; i <= 15; ++i)
        n << i;
    return n;
}

} // namespace

class TestSchema : public QObject {
    Q_OBJECT
private slots:
    void freshFolderGetsFullSchema()
    {
        TempDataDir dir;
        // On an empty folder every step has work to do, so the returned list must be the full run
        // in ascending order.
        const QList<AppliedStep> steps = LocalDatabase::open(dir.path(), Settings());
        QCOMPARE(stepNumbers(steps), allSteps());
        for (const char* sub : {"StoreData", "Log", "TMP", "db"})
            QVERIFY2(QFileInfo(dir.filePath(sub)).isDir(), sub);

        const QString file = dir.filePath("db/ZIZevi.db");
        QCOMPARE(LocalDatabase::path(), file);
        // The mode is read with stat to get the plain permission bits. Masking with 0777 removes
        // the file type bits, and 0600 leaves reading and writing to the owner alone. QCOMPARE
        // wants both sides of one type, hence the unsigned literal.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);

        const QSqlDatabase db = LocalDb();
        QCOMPARE(scalar(db, "PRAGMA journal_mode").toString(), QStringLiteral("wal"));

        // The position of Uniqid matters: corpsecret and the columns after it stand behind it
        // because SQLite appends added columns at the end. Rebuilding the table in another order
        // would break this list.
        QCOMPARE(columns(db, "wx_agentlist"),
                 QStringList({"corpid", "agentid", "name", "square_logo_url", "round_logo_url", "Uniqid", "corpsecret",
                              "access_token", "expires_in", "expires_starttime"}));
        QCOMPARE(columns(db, "SendSMS_Content"),
                 QStringList({"Uniqid", "uSendProject", "ContentText", "msgtype", "title", "description",
                              "isdescription", "url", "picurl", "imagetype", "imagestyle", "author"}));
        QCOMPARE(columns(db, "wx_department"),
                 QStringList({"corpid", "id", "name", "parentid", "order", "IsDel", "Uniqid"}));
        QCOMPARE(columns(db, "AddressBook"),
                 QStringList({"Name", "Aliasname", "Gender", "EmailAddress", "CountryRegion", "StateProvince", "City",
                              "Post", "Company", "Department", "office", "Tel", "Password", "Uniqid"}));
        QCOMPARE(columns(db, "wx_userlist").size(), 17);
        for (const char* t : {"wx_follow_user", "wx_follow_user_used", "_parameter", "_account", "_Blessing", "wx_pic",
                              "SendProject_SMS", "SendSMS", "SendSMS_Content_Excel", "_SMSConfig", "_Login", "history"})
            QVERIFY2(TableExists(db, t), t);
        // SQLite ignores letter case in table and column names, and the two helpers have to do the
        // same. A case-sensitive lookup would take an existing table for a missing one.
        QVERIFY(TableExists(db, "WX_AGENTLIST"));
        QVERIFY(ColumnExists(db, "sendsms_content", "TITLE"));

        QStringList names;
        // Sorting by Uniqid gives the order of insertion, so the rows must match BaseTypeNames()
        // in sequence and not just in content.
        QSqlQuery q = RunQuery(db, "select TypeName from _BaseType order by Uniqid");
        while (q.next())
            names << q.value(0).toString();
        QCOMPARE(names, BaseTypeNames());
        // The comparison above would still pass if the list and the rows changed together. The
        // fixed count and the fixed first and last names catch that.
        QCOMPARE(names.size(), 17);
        QCOMPARE(names.first(), QStringLiteral("母亲节"));
        QCOMPARE(names.last(), QStringLiteral("元旦"));

        QCOMPARE(scalar(db, "select count(*) from _Login").toInt(), 1);
        // QString treats a null and an empty string as equal, so this line does not tell NULL from
        // ''. The not-null entry for _Login in the column test covers that.
        QCOMPARE(scalar(db, "select Password from _Login").toString(), QString(""));
    }

    // Every column of every table of a new database, as the statements of the
    // upgrade steps and of the base tables give it: "name type NOT-NULL default",
    // "pk" for the identity. Written down from the table definitions, not read
    // from the code: changing a type, a NOT NULL or a default fails here.
    void everyColumnMatchesItsDefinition_data()
    {
        QTest::addColumn<QStringList>("columns");
        // The default is the SQL text of the definition, not its value. An empty string therefore
        // appears as two single quotes, while a number such as 0 appears bare.
        QTest::newRow("AddressBook") << QStringList{"Name nvarchar(254) not-null ''",
            "Aliasname nvarchar(48) not-null ''",
            "Gender nvarchar(4) not-null ''",
            "EmailAddress nvarchar(512) not-null ''",
            "CountryRegion nvarchar(254) not-null ''",
            "StateProvince nvarchar(254) not-null ''",
            "City nvarchar(254) not-null ''",
            "Post nvarchar(254) not-null ''",
            "Company nvarchar(512) not-null ''",
            "Department nvarchar(512) not-null ''",
            "office nvarchar(512) not-null ''",
            "Tel nvarchar(512) not-null ''",
            "Password nvarchar(64) not-null ''",
            "Uniqid integer pk"};
        QTest::newRow("SendProject_SMS") << QStringList{"Uniqid integer pk",
            "Tagname nvarchar(254) not-null ''"};
        QTest::newRow("SendSMS") << QStringList{"Uniqid integer pk",
            "uSendProject int not-null 0",
            "Name nvarchar(254) not-null ''",
            "FxUserId nvarchar(128) not-null ''",
            "PhoneNumber nvarchar(254) not-null ''",
            "CurrentType int not-null 0",
            "Status int not-null 0",
            "Tag int not-null 1"};
        // From msgtype on the columns accept NULL but still have a default. An insert that leaves
        // them out gets the default; one that names them with NULL stores NULL.
        QTest::newRow("SendSMS_Content") << QStringList{"Uniqid integer pk",
            "uSendProject int not-null 0",
            "ContentText ntext not-null ''",
            "msgtype int null 0",
            "title nvarchar(800) null ''",
            "description nvarchar(800) null ''",
            "isdescription int null 0",
            "url nvarchar(800) null ''",
            "picurl nvarchar(800) null ''",
            "imagetype int null 0",
            "imagestyle int null 0",
            "author nvarchar(128) null ''"};
        QTest::newRow("SendSMS_Content_Excel") << QStringList{"uSendSMS int not-null 0",
            "ExcelText ntext not-null ''",
            "IsDel int not-null 0",
            "Uniqid integer pk"};
        QTest::newRow("_BaseType") << QStringList{"TypeName nvarchar(128) not-null ''",
            "Uniqid integer pk"};
        QTest::newRow("_Blessing") << QStringList{"TypeName nvarchar(128) not-null ''",
            "Content nvarchar(800) not-null ''",
            "Uniqid integer pk"};
        QTest::newRow("_Login") << QStringList{"Password nvarchar(254) not-null ''",
            "Uniqid integer pk"};
        QTest::newRow("_MainMenu") << QStringList{"CodeID int not-null 0",
            "NM int not-null 0",
            "UpperNM int not-null -1",
            "Caption nvarchar(254) not-null ''",
            "ImageIndex int not-null 0",
            "StateImageIndex int not-null 0",
            "IsShowNM bit not-null 0",
            "Remark nvarchar(254) not-null ''",
            "IsDel int not-null 0",
            "OrderID int not-null 0",
            "Uniqid integer pk"};
        QTest::newRow("_SMSConfig") << QStringList{"IsCurrent int not-null 1",
            "uCurrentProject int not-null 0",
            "uCurrentSendSMS_Content int not-null 0",
            "PhoneNumber nvarchar(64) not-null ''",
            "Password nvarchar(254) not-null ''",
            "IsRememberPassword bit not-null 0",
            "IsAutoLogin bit not-null 0",
            "Uniqid integer pk"};
        QTest::newRow("_account") << QStringList{"name nvarchar(254) not-null ''",
            "addr nvarchar(254) not-null ''",
            "username nvarchar(64) not-null ''",
            "password nvarchar(254) not-null ''",
            "issavepwd bit not-null 1",
            "Uniqid integer pk"};
        QTest::newRow("_parameter") << QStringList{"NM int not-null 0",
            "ParaValue nvarchar(800) not-null ''",
            "Uniqid integer pk"};
        QTest::newRow("history") << QStringList{"uniqid integer pk",
            "ddatetime datetime not-null strftime('%Y-%m-%d %H:%M:%S','now','localtime')",
            "fromname nvarchar(254) not-null ''",
            "toname nvarchar(254) not-null ''",
            "content ntext not-null ''"};
        QTest::newRow("wx_agentlist") << QStringList{"corpid nvarchar(128) not-null ''",
            "agentid int not-null 0",
            "name nvarchar(128) not-null ''",
            "square_logo_url nvarchar(254) not-null ''",
            "round_logo_url nvarchar(254) not-null ''",
            "Uniqid integer pk",
            "corpsecret nvarchar(800) null ''",
            "access_token nvarchar(800) null ''",
            "expires_in nvarchar(128) null ''",
            "expires_starttime nvarchar(128) null ''"};
        // The column named order is an SQL keyword, so statements that use it have to quote it.
        QTest::newRow("wx_department") << QStringList{"corpid nvarchar(128) not-null ''",
            "id int not-null 0",
            "name nvarchar(254) not-null ''",
            "parentid int not-null 1",
            "order int not-null 0",
            "IsDel int not-null 0",
            "Uniqid integer pk"};
        QTest::newRow("wx_follow_user") << QStringList{"status int not-null 1",
            "corpid nvarchar(128) not-null ''",
            "follow_user nvarchar(128) not-null ''",
            "Uniqid integer pk"};
        QTest::newRow("wx_follow_user_used") << QStringList{"status int not-null 1",
            "corpid nvarchar(128) not-null ''",
            "follow_user nvarchar(128) not-null ''",
            "Uniqid integer pk"};
        QTest::newRow("wx_pic") << QStringList{"CRC nvarchar(128) not-null ''",
            "URL nvarchar(800) not-null ''",
            "Uniqid integer pk"};
        QTest::newRow("wx_userlist") << QStringList{"corpid nvarchar(128) not-null ''",
            "userid nvarchar(64) not-null ''",
            "name nvarchar(64) not-null ''",
            "department nvarchar(128) not-null ''",
            "position nvarchar(64) not-null ''",
            "mobile nvarchar(64) not-null ''",
            "gender int not-null 0",
            "email nvarchar(64) not-null ''",
            "weixinid nvarchar(128) not-null ''",
            "avatar nvarchar(800) not-null ''",
            "alias nvarchar(64) not-null ''",
            "status int not-null 4",
            "wxplugin_status int not-null 0",
            "extattr nvarchar(800) not-null ''",
            "rspdata nvarchar(1200) not-null ''",
            "IsDel int not-null 0",
            "Uniqid integer pk"};
    }
    void everyColumnMatchesItsDefinition()
    {
        QFETCH(QStringList, columns);
        TempDataDir dir;
        LocalDatabase::open(dir.path(), Settings());
        // The name notnull is quoted because NOTNULL is an operator in SQLite. The current row's
        // tag is bound as the table name.
        QSqlQuery q = RunQuery(LocalDb(),
                               QStringLiteral("select name, type, \"notnull\", dflt_value, pk from pragma_table_info(?) order by cid"),
                               {QString::fromUtf8(QTest::currentDataTag())});
        QStringList actual;
        while (q.next()) {
            const QString name = q.value(0).toString();
            // SQLite keeps a declared type as it was spelled, for example Int or INTEGER. Lower
            // case makes the comparison independent of that spelling, while column names are
            // compared exactly.
            const QString type = q.value(1).toString().toLower();
            // The pk value is the column's place in the primary key and 0 for other columns.
            // Uniqid with type INTEGER and pk 1 becomes "Uniqid integer pk"; its NOT NULL flag and
            // default are left out.
            if (q.value(4).toInt() != 0)
                actual << name + ' ' + type + QStringLiteral(" pk");
            else
                actual << QStringList{name, type, q.value(2).toInt() ? QStringLiteral("not-null") : QStringLiteral("null"),
                                      q.value(3).isNull() ? QStringLiteral("none") : q.value(3).toString()}
                              .join(' ');
        }
        QCOMPARE(actual, columns);
    }

    void newDatabaseHoldsExactlyTheDefinedTables()
    {
        TempDataDir dir;
        LocalDatabase::open(dir.path(), Settings());
        // Tables that SQLite makes for itself start with sqlite_ and are left out, so that only
        // the program's own tables are listed.
        QSqlQuery q = RunQuery(LocalDb(), QStringLiteral("select name from sqlite_master where type='table' "
                                                         "and name not like 'sqlite_%' order by name"));
        QStringList tables;
        while (q.next())
            tables << q.value(0).toString();
        // The names sort by byte value: capitals first, then the underscore, then small letters. A
        // new table has to be entered at that place.
        QCOMPARE(tables, (QStringList{"AddressBook", "SendProject_SMS", "SendSMS", "SendSMS_Content", "SendSMS_Content_Excel", "_BaseType", "_Blessing", "_Login", "_MainMenu", "_SMSConfig", "_account", "_parameter", "history", "wx_agentlist", "wx_department", "wx_follow_user", "wx_follow_user_used", "wx_pic", "wx_userlist"}));
    }

    void navigationRowsFitTheTree()
    {
        TempDataDir dir;
        const QSqlDatabase db = dir.openDatabase();
        // The Or brings in row 0 whatever its CodeID and IsDel are, so the root is present even
        // though the other rows are filtered.
        QSqlQuery q = RunQuery(db, "Select NM,UpperNM,Caption,ImageIndex from _MainMenu Where (CodeID=5 and IsDel=0) "
                                   "Or NM=0 Order by OrderID");
        QList<int> order;
        QHash<int, int> parent;
        QHash<int, QString> caption;
        QHash<int, int> image;
        while (q.next()) {
            order << q.value(0).toInt();
            parent[q.value(0).toInt()] = q.value(1).toInt();
            caption[q.value(0).toInt()] = q.value(2).toString();
            image[q.value(0).toInt()] = q.value(3).toInt();
        }
        // These rows must be there; further ones are accepted by this loop.
        for (int nm : {0, 10, 1100, 1200, 1300, 1310, 1320, 1330, 1340, 9000, 9001})
            QVERIFY2(order.contains(nm), qPrintable(QString::number(nm)));
        QCOMPARE(caption[10], QStringLiteral("企业自建服务器"));
        QCOMPARE(image[10], 46);
        QCOMPARE(parent[1340], 1300);
        QCOMPARE(caption[1340], QStringLiteral("图片&文件分配向导"));
        QCOMPARE(caption[1200], QStringLiteral("消息"));
        QCOMPARE(image[1200], 5);

        // Lay the rows out as the navigation tree does (top-level in query order,
        // then each row moved under its parent) and walk it depth first:
        // the scheme parent 1100 must be the node at absolute position 2.
        std::function<void(int, QList<int>&)> walk = [&](int nm, QList<int>& out) {
            // Visits a row before its children, and the children in query order. The test child !=
            // nm stops a row that is its own parent from calling itself without end.
            out << nm;
            for (int child : order)
                if (child != nm && parent[child] == nm)
                    walk(child, out);
        };
        QList<int> flat;
        // A walk starts at rows whose parent is not among the rows read, or that are their own
        // parent. Other rows are reached through their parent.
        for (int nm : order)
            if (!order.contains(parent[nm]) || parent[nm] == nm)
                walk(nm, flat);
        // Equal sizes show that no row was lost. Two rows naming each other as parent would never
        // be reached from a start row, and flat would come out shorter.
        QCOMPARE(flat.size(), order.size());
        // Position 2 counts from zero, so this is the third node visited. value() gives 0 for a
        // list that is too short, which fails the comparison instead of stopping the program.
        QCOMPARE(flat.value(2), 1100);
    }

    void columnDefaultsServeInsertsThatLeaveColumnsOut()
    {
        TempDataDir dir;
        const QSqlDatabase db = dir.openDatabase();
        // Names one column only, so IsCurrent has to come from its default. The distinct project
        // number 7 picks this row out from others the table may hold.
        ExecSQL(db, "Insert Into _SMSConfig (uCurrentProject) values (7)");
        QCOMPARE(scalar(db, "select IsCurrent from _SMSConfig where uCurrentProject=7").toInt(), 1);
        // Phonenumber is spelled differently from the column PhoneNumber, which SQLite accepts.
        // Tag, Status and FxUserId are left out and checked below.
        ExecSQL(db, "Insert Into SendSMS(uSendProject,Name,Phonenumber,CurrentType) values (7,'张三','',0)");
        QCOMPARE(scalar(db, "select Tag from SendSMS").toInt(), 1);
        QCOMPARE(scalar(db, "select Status from SendSMS").toInt(), 0);
        QCOMPARE(scalar(db, "select FxUserId from SendSMS").toString(), QString(""));
        ExecSQL(db, "Insert Into SendSMS_Content_Excel(uSendSMS,ExcelText) values (1,'x')");
        QCOMPARE(scalar(db, "select IsDel from SendSMS_Content_Excel").toInt(), 0);
        ExecSQL(db, "Insert Into SendSMS_Content(uSendProject,ContentText) values (7,'hi')");
        // Joining with || turns the whole result into NULL if one part is NULL, so a single
        // comparison covers four defaults: 0, '', 0 and '' give "0//0/".
        QCOMPARE(scalar(db, "select msgtype||'/'||title||'/'||imagetype||'/'||author from SendSMS_Content").toString(),
                 QStringLiteral("0//0/"));
        ExecSQL(db, "insert into history(fromname,toname,content) values ('a','b','c')");
        // The pattern mirrors the strftime default of ddatetime. Only the form is checked, since
        // the time itself depends on the clock.
        QVERIFY(QDateTime::fromString(scalar(db, "select ddatetime from history").toString(), "yyyy-MM-dd HH:mm:ss").isValid());
        // texts compare without regard to case, as the program expects
        QCOMPARE(scalar(db, "select count(*) from SendSMS where Name=?", {QStringLiteral("张三")}).toInt(), 1);
        // SQLite compares text byte by byte unless told otherwise, so 'Alice' can equal 'ALICE'
        // only when the column has a collation that ignores case.
        ExecSQL(db, "insert into AddressBook(Name) values ('Alice')");
        QCOMPARE(scalar(db, "select count(*) from AddressBook where Name='ALICE'").toInt(), 1);
    }

    void secondRunChangesNothing()
    {
        TempDataDir dir;
        // The snapshot is taken after the first opening, so it already contains everything the
        // steps created.
        const QStringList before = snapshot(dir.openDatabase());
        const QList<AppliedStep> again = LocalDatabase::open(dir.path(), Settings());
        QVERIFY2(again.isEmpty(), qPrintable(QString::number(again.size())));
        QCOMPARE(snapshot(LocalDb()), before);
    }

    void oldFileGetsOnlyWhatItsStepsTest()
    {
        TempDataDir dir;
        {
            // The inner block matters: close() releases the file, and the end of the block drops
            // the handle before the program's own connection opens the same file.
            QSqlDatabase raw = dir.rawConnection("db/ZIZevi.db", "fixture");
            // applications stored before the secret columns existed
            ExecSQL(raw, "create table wx_agentlist(corpid nvarchar(128) not null default '', agentid Int not null "
                         "default 0, name nvarchar(128) not null default '', square_logo_url nvarchar(254) not null "
                         "default '', round_logo_url nvarchar(254) not null default '', Uniqid INTEGER PRIMARY KEY "
                         "AUTOINCREMENT)");
            ExecSQL(raw, "insert into wx_agentlist(corpid,agentid,name) values ('ww1',1000002,'通知')");
            // greetings present without their type table
            ExecSQL(raw, "create table _Blessing(TypeName nvarchar(128), Content nvarchar(800), Uniqid INTEGER "
                         "PRIMARY KEY AUTOINCREMENT)");
            // messages with a title column but no msgtype
            ExecSQL(raw, "create table SendSMS_Content(Uniqid INTEGER PRIMARY KEY AUTOINCREMENT, uSendProject int, "
                         "ContentText ntext, title nvarchar(800) default '')");
            ExecSQL(raw, "insert into SendSMS_Content(uSendProject,ContentText,title) values (1,'kept','t')");
            raw.close();
        }
        const QList<AppliedStep> steps = LocalDatabase::open(dir.path(), Settings());
        const QList<int> numbers = stepNumbers(steps);
        // Step 4 finds corpsecret missing and runs. Steps 3, 9 and 10 must not appear, because
        // what the fixture already contains answers their tests.
        QVERIFY(numbers.contains(4));
        QVERIFY(!numbers.contains(3));
        QVERIFY(!numbers.contains(9));
        QVERIFY(!numbers.contains(10));

        {
        QSqlDatabase db = LocalDb();
        QVERIFY(ColumnExists(db, "wx_agentlist", "corpsecret"));
        QCOMPARE(scalar(db, "select count(*) from wx_agentlist").toInt(), 0);   // cleared at the first start
        // Being absent is not enough for a table or column to be created. With _Blessing and the
        // title column present, _BaseType and msgtype stay out, while imagetype and author are
        // still added to the same message table.
        QVERIFY(!TableExists(db, "_BaseType"));
        QVERIFY(!ColumnExists(db, "SendSMS_Content", "msgtype"));
        QVERIFY(ColumnExists(db, "SendSMS_Content", "imagetype"));
        QVERIFY(ColumnExists(db, "SendSMS_Content", "author"));
        QCOMPARE(scalar(db, "select ContentText from SendSMS_Content").toString(), QStringLiteral("kept"));

        // the second start keeps what was stored since
        ExecSQL(db, "insert into wx_agentlist(corpid,agentid,name,corpsecret) values ('ww1',1000002,'通知','s')");
        }
        // No step applies the second time, as corpsecret now exists, and the new row is therefore
        // still there.
        QVERIFY(LocalDatabase::open(dir.path(), Settings()).isEmpty());
        QCOMPARE(scalar(LocalDb(), "select count(*) from wx_agentlist").toInt(), 1);
    }

    void stepFailingHalfWayLeavesNothingBehind()
    {
        TempDataDir dir;
        {
            QSqlDatabase raw = dir.rawConnection("db/ZIZevi.db", "fixture");
            // step 4 adds corpsecret and access_token, then fails on expires_in
            ExecSQL(raw, "create table wx_agentlist(corpid nvarchar(128), agentid Int, expires_in nvarchar(128), "
                         "Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)");
            ExecSQL(raw, "insert into wx_agentlist(corpid,agentid) values ('ww1',7)");
            raw.close();
        }
        QString message;
        // If nothing is thrown, message stays empty and the check after the block fails, so a
        // silent success does not pass.
        try {
            LocalDatabase::open(dir.path(), Settings());
        } catch (const Error& e) {
            message = e.text();
        }
        QVERIFY2(message.startsWith("step 4: ") && message.contains("expires_in"), qPrintable(message));

        // Reads the file through a separate connection, because after a failed opening
        // LocalDatabase has none to offer, as the last check here confirms.
        QSqlDatabase check = dir.rawConnection("db/ZIZevi.db", "check");
        QVERIFY(TableExists(check, "wx_follow_user"));            // steps before the failure stay
        // SQLite can roll back ALTER TABLE like a row change. Each step stands or falls as a
        // whole: wx_follow_user from an earlier step stays, and both columns added by step 4 are
        // gone.
        QVERIFY(!ColumnExists(check, "wx_agentlist", "corpsecret"));
        QVERIFY(!ColumnExists(check, "wx_agentlist", "access_token"));
        QCOMPARE(scalar(check, "select count(*) from wx_agentlist").toInt(), 1);   // the delete was rolled back
        QVERIFY(!TableExists(check, "_parameter"));                // later steps did not run
        QVERIFY_THROWS_EXCEPTION(Error, LocalDatabase::connection());
    }

    void editionMarkerChoosesOtherFile()
    {
        TempDataDir dir;
        // The marker is empty: its presence decides, not its content. LocateDatabase works out the
        // path without a database file having to exist.
        dir.writeFile("Edition.key", "");
        DatabaseLocation loc = LocateDatabase(dir.path(), Settings());
        QVERIFY(loc.keepDesignTexts);
        QCOMPARE(loc.filePath, dir.filePath("db/ZIZeviEd.db"));

        // Edition.key is still in the folder, but with another marker name configured it no longer
        // counts, so the ordinary file is chosen until mark.txt appears. The configured file name
        // is taken relative to db.
        Settings s = Settings::parse("[database]\nedition_marker = mark.txt\nedition_file = other.db\n");
        loc = LocateDatabase(dir.path(), s);
        QVERIFY(!loc.keepDesignTexts);
        QCOMPARE(loc.filePath, dir.filePath("db/ZIZevi.db"));
        dir.writeFile("mark.txt", "");
        loc = LocateDatabase(dir.path(), s);
        QVERIFY(loc.keepDesignTexts);
        QCOMPARE(loc.filePath, dir.filePath("db/other.db"));
    }

    void unreadableFileIsAnError()
    {
        TempDataDir dir;
        // The text has 45 characters, so the file is 4500 bytes, enough for SQLite to read a
        // header and reject it. An empty file would not do, since SQLite takes that for a new
        // database.
        dir.writeFile("db/ZIZevi.db", QByteArray("this is not a database at all, just some text").repeated(100));
        QVERIFY_THROWS_EXCEPTION(Error, LocalDatabase::open(dir.path(), Settings()));
    }

    void eachThreadHasItsOwnConnection()
    {
        TempDataDir dir;
        QSqlDatabase db = dir.openDatabase();
        ExecSQL(db, "insert into _parameter(NM,ParaValue) values (1,'main')");
        QString seen;
        QString otherName;
        // Qt allows a connection to be used only in the thread that created it, so the worker asks
        // for its own. It passes back just strings, which are read after wait() has returned, so
        // no lock is needed.
        QThread* t = QThread::create([&] {
            QSqlDatabase own = LocalDb();
            otherName = own.connectionName();
            seen = scalar(own, "select ParaValue from _parameter where NM=1").toString();
            ExecSQL(own, "insert into _parameter(NM,ParaValue) values (2,'worker')");
        });
        t->start();
        QVERIFY(t->wait(10000));
        delete t;
        QCOMPARE(seen, QStringLiteral("main"));
        QVERIFY(otherName != db.connectionName());
        // Checked by name and repeatedly, since the removal need not be finished at the moment
        // wait() returns.
        QTRY_VERIFY(!QSqlDatabase::contains(otherName));   // closed when its thread ended
        // The row the worker wrote is visible to the main thread's older connection, which shows
        // that both work on one file.
        QCOMPARE(scalar(db, "select ParaValue from _parameter where NM=2").toString(), QStringLiteral("worker"));
    }
};

// Starts a QCoreApplication without a GUI. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestSchema)
#include "tst_schema.moc"
