// The remote operations against the stand-in server on loopback, the stand-in's
// rewrite table, file store and faults, and the remote commands of the tulvex program.
#include "PeerFixture.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "server/UserPassword.h"
#include "server/remote/Frame.h"
#include "server/remote/Remote.h"
#include "store/Sql.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tulvex;
using namespace tulvex::server;

namespace {

const QString Host = QStringLiteral("127.0.0.1");
// The quote and the non-ASCII characters make the password a test of quoting and encoding on its
// way into the server's database and back.
const QString AdminPassword = QStringLiteral("pa'ss 密码");

// The peer under test, started on a loopback port with the administrator password above.
struct RunningPeer : test::PeerFixture {
    // Without faults the peer answers normally; tests that pass some start a peer of their own, so
    // the shared one stays unaffected.
    explicit RunningPeer(const QList<peer::Fault>& faults = {}) : PeerFixture(AdminPassword, faults) {}
};

// Runs f and returns the text of the Error it throws. Where nothing is thrown the marker comes
// back, which matches none of the expected messages, so a missing error fails the comparison
// instead of passing unnoticed. Exceptions of other types pass through to the test framework.
QString errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.text();
    }
    return QStringLiteral("<no error>");
}

struct CliResult {
    int code;
    QString out;
    QString err;
};

// Runs the built program with `--data-dir` in front of the arguments. A run that does not finish
// within 30 seconds ends the whole test process: the QVERIFY macros return without a value and so
// cannot be used in a function that returns a result.
CliResult runCli(const QStringList& args, const QString& dataDir)
{
    QProcess p;
    p.start(QStringLiteral(TULVEX_EXE), QStringList{QStringLiteral("--data-dir"), dataDir} + args);
    if (!p.waitForFinished(30000))
        qFatal("tulvex did not finish");
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot with a `_data`
// partner once per data row. They share one peer and its database, so rows written by one test are
// still there for the next; tests therefore use names and numbers of their own or clean up behind
// them.
class TestPeer : public QObject {
    Q_OBJECT

    std::unique_ptr<RunningPeer> shared_;
    int port() const { return shared_->port(); }

private slots:
    void initTestCase()
    {
        // Short limits, so that a server which does not answer fails a test within seconds.
        // faultsBreakTheAnswer() changes the receive timeout and puts this value back.
        App().settings.set(QStringLiteral("server/connect_timeout_ms"), QStringLiteral("2000"));
        App().settings.set(QStringLiteral("server/receive_timeout_ms"), QStringLiteral("5000"));
        shared_ = std::make_unique<RunningPeer>();
        // fixtures through the channel itself
        RemoteExec(QStringLiteral("Insert Into wx_agentlist(corpid,agentid,name) select 'corp1',1000002,'应用'"), Host, port());
        RemoteExec(QStringLiteral("Insert Into wx_department(corpid,id,name) select 'corp1',5,'研发部'"), Host, port());
        // Seconds since 1970 counted from the local date and time without a zone shift: midnight
        // of 1970-01-02 on the local clock gives 1 * 86400 + 0 = 86400. The "unix timestamp" row
        // of clientSqlIsTranslated_data() expects the same convention from the server.
        const qint64 now = QDate(1970, 1, 1).daysTo(QDate::currentDate()) * 86400 + QTime::currentTime().msecsSinceStartOfDay() / 1000;
        // Three messages one second apart, at now-100, now-99 and now-98: 消息0 and 消息1 from
        // zhangsan, 消息2 from lisi. The later conversation tests count on this: two senders, with
        // lisi's message the newest.
        for (int i = 0; i < 3; ++i)
            RemoteExec(QStringLiteral("Insert Into wx_messages(corpid,DataTag,CreateTime,FromUserName,ToUserName,AgentID,Content,MsgType) "
                                      "select 'corp1',9810,%1,'%2','corp1',1000002,'消息%3','text'")
                           .arg(now - 100 + i)
                           .arg(i == 2 ? "lisi" : "zhangsan")
                           .arg(i),
                       Host, port());
    }

    // Stops the peer while the test application is still running, not later with the test object.
    void cleanupTestCase() { shared_.reset(); }

    void probeAnswersWithoutDataset()
    {
        // An empty text is the answer of a successful probe.
        QCOMPARE(RemoteProbe(0, Host, port()), QString());
        SetCurrentServer(Host, port());
        QCOMPARE(CurrentServerPort(), port());
        QCOMPARE(RemoteProbe(0), QString());   // empty host: the current server
        // The counter also holds the inserts of initTestCase(), so only a lower bound is checked.
        QCOMPARE(shared_->answered() >= 2, true);
        // The current server is process-wide state, so it is put back for the tests that follow.
        SetCurrentServer(QString(), DefaultServerPort);
    }

    void queryExecCountRoundTrip()
    {
        // An insert answers with the uniqid of the new row, which the statements below use to find
        // it again. The doubled quote in the SQL text is a single one in the stored name.
        const qint64 first = RemoteExec(QStringLiteral("Insert Into wx_template(name,pic_url,url,isDescription,Description)\r\n"
                                                       "select '模版''一','','http://x',1,'摘要'"),
                                        Host, port());
        QVERIFY(first > 0);
        const qint64 second = RemoteExec(QStringLiteral("Insert Into wx_template(name,isDescription) select 'b',0"), Host, port());
        // Holds because nothing else inserts into wx_template between the two calls.
        QCOMPARE(second, first + 1);
        // A statement that inserts nothing answers 0, even though it changed a row.
        QCOMPARE(RemoteExec(QStringLiteral("update wx_template set url='y' where uniqid=%1").arg(second), Host, port()), qint64(0));

        Dataset ds = RemoteQuery(QStringLiteral("select * from wx_template(nolock) where uniqid in (%1,%2) order by uniqid").arg(first).arg(second),
                                 Host, port());
        QCOMPARE(ds.recordCount(), 2);
        ds.first();
        QCOMPARE(ds.asText("name"), QStringLiteral("模版'一"));
        // A bit column arrives as a Boolean field whose text is "True" or "False", not 1 or 0.
        QCOMPARE(ds.asText("isDescription"), QStringLiteral("True"));
        QCOMPARE(ds.field(ds.fieldIndex("isDescription")).type, FieldType::Boolean);
        QCOMPARE(ds.asInteger("uniqid"), first);
        ds.next();
        QCOMPARE(ds.asText("isDescription"), QStringLiteral("False"));
        QCOMPARE(ds.asText("url"), QStringLiteral("y"));

        // a column is typed by its own table: Status is bit in w_report, an integer in wx_userlist
        RemoteExec(QStringLiteral("insert into wx_userlist(corpid,userid,status) select 'c','u1',1"), Host, port());
        RemoteExec(QStringLiteral("insert into w_report(Memo,Status) select 'r',1"), Host, port());
        Dataset users = RemoteQuery(QStringLiteral("select userid,status from wx_userlist where userid='u1'"), Host, port());
        QCOMPARE(users.field(users.fieldIndex("status")).type, FieldType::Integer);
        Dataset reports = RemoteQuery(QStringLiteral("select Status from w_report where Memo='r'"), Host, port());
        QCOMPARE(reports.field(reports.fieldIndex("Status")).type, FieldType::Boolean);

        // An empty condition counts the whole table. With a condition the count is exact, as just
        // one template is named b.
        const qint64 all = RemoteCount(QStringLiteral("wx_template"), QString(), Host, port());
        QVERIFY(all >= 2);
        QCOMPARE(RemoteCount(QStringLiteral("wx_template"), QStringLiteral("name='b'"), Host, port()), qint64(1));
        // A table name cannot be passed as a quoted value, so one that carries a second statement
        // has to be refused by its form.
        QVERIFY(errorOf([&] { RemoteCount(QStringLiteral("wx_template;drop table Users"), QString(), Host, port()); })
                    .startsWith(QStringLiteral("表名无效")));
    }

    void serverErrorsBecomeErrors_data()
    {
        // 1 sends the text through RemoteQuery(), 2 through RemoteExec().
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("contains");
        QTest::newRow("unknown table") << 1 << "select * from nosuch" << "no such table: nosuch";
        QTest::newRow("statement outside the table") << 2 << "drop table Users" << "不支持的语句";
        QTest::newRow("attach refused") << 2 << "attach database '/tmp/x.db' as x" << "不支持的语句";
        QTest::newRow("variable refused") << 2 << "select @x from Users" << "不支持变量";
        QTest::newRow("permanent table refused") << 2 << "create table made(x int)" << "只支持临时表";
        QTest::newRow("drop of a permanent table refused") << 2 << "drop table if exists Users" << "只支持临时表";
        QTest::newRow("merge with a condition on matched refused")
            << 2 << "merge wx_department as t using wx_department as s on t.id=s.id when matched and s.id=1 then delete"
            << "MERGE 的 when 子句只支持 then";
        // The insert comes first and would succeed by itself; the failing select after it has to
        // undo it. The count at the end of the test looks for the row it would have left.
        QTest::newRow("failed batch rolls back") << 2 << "Insert Into systemlogs(remark) select 'rolled back';select * from nosuch"
                                                 << "no such table";
    }
    void serverErrorsBecomeErrors()
    {
        QFETCH(int, command);
        QFETCH(QString, sql);
        QFETCH(QString, contains);
        // The two calls return different types, and a conditional expression needs one common
        // type, so both results are cast to void.
        const QString e = errorOf([&] { command == 1 ? (void)RemoteQuery(sql, Host, port()) : (void)RemoteExec(sql, Host, port()); });
        QVERIFY2(e.contains(contains), qPrintable(e));
        QCOMPARE(RemoteCount(QStringLiteral("systemlogs"), QStringLiteral("remark='rolled back'"), Host, port()), qint64(0));
    }

    void clientSqlIsTranslated_data()
    {
        // Statements in the SQL Server dialect, each with the number of records and the first
        // column of the first record it should give. An empty firstValue leaves the value
        // unchecked. Many rows rest on the data of initTestCase(): one application, one department
        // with id 5 and three messages.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("firstValue");
        // The password is stored with random characters in front, so there is no fixed value to
        // compare. ADMIN in capitals has to find the same user that other tests look up as admin.
        QTest::newRow("top and nolock") << "Select Top 1 Password,UserName,Uniqid from Users(nolock) Where status=0 and userid='ADMIN'" << 1
                                        << QString();
        QTest::newRow("top on the menu") << "select top 3 NM from dbo._MainMenu with (nolock) where CodeID=5 order by NM" << 3 << "10";
        // ORDER BY 2 means the second column of the result, not the number 2. The two casts leave
        // one row, whose first column is the application's number as text.
        QTest::newRow("text + and casts")
            << "SELECT distinct cast(agentid as varchar(12)),corpid+':'+name+'('+cast(agentid as varchar(12))+')' FROM wx_agentlist(nolock) ORDER BY 2"
            << 1 << "1000002";
        // `+` has to join text here: corp1, a colon, 应用 and the number in parentheses. There is
        // also no space between 'corp1' and ORDER, so the closing quote alone must end the value.
        QTest::newRow("text + builds the caption")
            << "SELECT corpid+':'+name+'('+cast(agentid as varchar(12))+')' FROM wx_agentlist(nolock) where isdel=0 and corpid='corp1'ORDER BY agentid"
            << 1 << "corp1:应用(1000002)";
        // One row for the company and one for its application make two records.
        QTest::newRow("union of corps and applications")
            << "select distinct corpid as NM,'' as UpperNM,corpid as caption from wx_agentlist(nolock) union all "
               "select cast(agentid as varchar(32)) as NM,corpid as UpperNM,name as caption from wx_agentlist(nolock)"
            << 2 << "corp1";
        // The brackets stand inside quotes and are text, not the marks around a name, so
        // department 5 gives [5]. In convert() the type comes before the value, the reverse of
        // cast().
        QTest::newRow("convert and brackets") << "select '['+convert(nvarchar,id)+']' from wx_department where isdel=0 and name like N'研发%'" << 1
                                              << "[5]";
        // The counterpart to the text rows: between numbers `+` stays an addition, 5 + 1 = 6.
        QTest::newRow("numbers still add") << "select id+1 from wx_department" << 1 << "6";
        QTest::newRow("unix timestamp") << "select dbo.UNIX_TIMESTAMP('1970-01-02 00:00:00') as t" << 1 << "86400";
        // A full date and time is 10 characters of date, a space and 8 of time, 19 together.
        QTest::newRow("getdate") << "select len(convert(varchar(19),getdate())) as n" << 1 << "19";
        QTest::newRow("menu of the signed-in user")
            << "select * from _mainmenu where codeid=5 and isdel=0 and NM In (Select NM from UserPrivileges Where enable=1 and uUsers=1)" << 10
            << "5";
        QTest::newRow("paged query") << BuildPagedSQL(QStringLiteral("_MainMenu"), QStringLiteral("*"), QStringLiteral("codeid=5"),
                                                      QStringLiteral("NM"), QStringLiteral("NM"), 2, 4)
                                     << 4 << "5";
        // Conversations are counted, not messages: three messages from two senders give 2.
        QTest::newRow("conversation count") << "exec sp_chat_wx_messages_from_rows 'corp1',7" << 1 << "2";
        // lisi comes first because the newest of the three messages is from there.
        QTest::newRow("conversations") << "exec sp_chat_wx_messages_from 'corp1',7,1,10" << 2 << "lisi";
        // zhangsan's two messages; the first column of the answer is the message type.
        QTest::newRow("one conversation") << "exec sp_chat_wx_messages_from_username 'corp1',7,1,10,'zhangsan','1000002',0" << 2
                                          << "text";
    }
    void clientSqlIsTranslated()
    {
        QFETCH(QString, sql);
        QFETCH(int, records);
        QFETCH(QString, firstValue);
        Dataset ds = RemoteQuery(sql, Host, port());
        QCOMPARE(ds.recordCount(), records);
        ds.first();
        if (!firstValue.isEmpty())
            QCOMPARE(ds.asText(0), firstValue);
    }

    // Reads one conversation, then asks again with the newest creation time seen as the last
    // argument. The first call passes 0 and gets zhangsan's messages; the second passes the time
    // of 消息1, now-99, and gets nothing, since no later message from zhangsan exists. A client can
    // poll for new messages this way.
    void conversationContent()
    {
        Dataset ds = RemoteQuery(QStringLiteral("exec sp_chat_wx_messages_from_username 'corp1',7,1,10,'zhangsan','1000002',0"), Host, port());
        ds.first();
        QCOMPARE(ds.asText("Content"), QStringLiteral("消息1"));   // newest first
        const qint64 marker = ds.asInteger("createtime");
        ds = RemoteQuery(QStringLiteral("exec sp_chat_wx_messages_from_username 'corp1',7,1,10,'zhangsan','1000002',%1").arg(marker),
                         Host, port());
        QCOMPARE(ds.recordCount(), 0);
    }

    void batchesAndConditionalStatements()
    {
        // The line break between the column list and the select has to count as ordinary space.
        const qint64 id = RemoteExec(QStringLiteral("Insert Into jobschedule(datatag,name,enable,xmldata) \r\nselect 6820,'作业''A',1,'<x/>'"),
                                     Host, port());
        QVERIFY(id > 0);
        // Two statements in one request. The first joins 'B'+'C' to BC inside an update; the
        // second matches no report and must not turn the batch into an error.
        RemoteExec(QStringLiteral("update jobschedule set\r\nname='B'+'C',enable=0,status=0,xmldata='' where uniqid=%1;\r\n"
                                  "update w_report set UpdateDate=Getdate() where ReportId=-1")
                       .arg(id),
                   Host, port());
        Dataset ds = RemoteQuery(QStringLiteral("select name, enable from jobschedule where uniqid=%1").arg(id), Host, port());
        ds.first();
        QCOMPARE(ds.asText(0), QStringLiteral("BC"));
        QCOMPARE(ds.asBoolean(1), false);
        // The semicolon after the last statement must not be taken for the start of another, empty
        // one.
        QCOMPARE(RemoteExec(QStringLiteral("Delete From jobschedule where uniqid in (%1);\r\nDelete From UserPrivileges where uUsers in (-5);").arg(id),
                            Host, port()),
                 qint64(0));
        QCOMPARE(RemoteCount(QStringLiteral("jobschedule"), QStringLiteral("uniqid=%1").arg(id), Host, port()), qint64(0));
    }

    // The pattern of a batch that loads rows into a temporary table and merges
    // them into a table: existence test, create, multi-row insert, merge. The
    // temporary table is gone once the request has been answered.
    void temporaryTablesAndMerge()
    {
        // Three starting rows for the three cases: mcorp 1 is also in the batch, mcorp 9 is not,
        // and mother 1 has the same id under another company and must stay as it is. `order` is a
        // keyword, hence the brackets.
        RemoteExec(QStringLiteral("insert into wx_department(corpid,id,name,parentid,[order]) select 'mcorp',1,'旧',0,1;"
                                  "insert into wx_department(corpid,id,name,parentid,[order]) select 'mcorp',9,'留',0,9;"
                                  "insert into wx_department(corpid,id,name,parentid,[order]) select 'mother',1,'别家',0,1"),
                   Host, port());
        // The update first marks the company's departments as deleted, and the merge then clears
        // the mark on those that the temporary table holds. Department 1 is matched, renamed and
        // revived, 2 is inserted, and 9 keeps Isdel=1 because it is missing from the new list.
        // Without company in the merge condition, department 1 of mother would match as well.
        const QString batch = QStringLiteral(
            "if OBJECT_ID('tempdb.dbo.#dep_tmp') is not null drop table #dep_tmp;\r\n"
            "create table #dep_tmp(corpid nvarchar(128),id int,name nvarchar(254),parentid int,[order] int);\r\n"
            "insert into #dep_tmp(corpid,id,name,parentid,[order]) values\r\n"
            "(N'mcorp',1,N'新''一',0,5),\r\n(N'mcorp',2,N'二',1,6);\r\n"
            "update wx_department set Isdel=1 where corpid=N'mcorp';\r\n"
            "merge wx_department as t using #dep_tmp as s on t.corpid=s.corpid and t.id=s.id\r\n"
            "when matched then update set t.name=s.name,t.parentid=s.parentid,t.[order]=s.[order],t.isdel=0\r\n"
            "when not matched then insert (corpid,id,name,parentid,[order]) values (s.corpid,s.id,s.name,s.parentid,s.[order]);");
        // In the second round department 2 exists already and takes the matched branch, so the
        // same rows must come out of both branches.
        for (int round = 0; round < 2; ++round) {   // the second round finds no table left by the first
            RemoteExec(batch, Host, port());
            QStringList rows;
            Dataset ds = RemoteQuery(QStringLiteral("select corpid,id,name,parentid,[order],IsDel from wx_department "
                                                    "where corpid in ('mcorp','mother') order by corpid,id"),
                                     Host, port());
            // One string per row, with the columns joined by bars, lets a single comparison cover
            // the whole table state.
            for (ds.first(); !ds.eof(); ds.next())
                rows << QStringLiteral("%1|%2|%3|%4|%5|%6").arg(ds.asText(0), ds.asText(1), ds.asText(2), ds.asText(3),
                                                                 ds.asText(4), ds.asText(5));
            QCOMPARE(rows, (QStringList{"mcorp|1|新'一|0|5|0", "mcorp|2|二|1|6|0", "mcorp|9|留|0|9|1", "mother|1|别家|0|1|0"}));
        }
        QVERIFY(errorOf([&] { RemoteQuery(QStringLiteral("select * from #dep_tmp"), Host, port()); })
                    .contains(QStringLiteral("no such table")));
        // "is null" runs the statement when the table is missing, "else" when it exists
        Dataset ds = RemoteQuery(QStringLiteral("if OBJECT_ID('wx_department') is null select 'missing' else select 'there'"),
                                 Host, port());
        ds.first();
        QCOMPARE(ds.asText(0), QStringLiteral("there"));
        ds = RemoteQuery(QStringLiteral("if object_id('tempdb.dbo.#nothing') is null select 'missing'"), Host, port());
        ds.first();
        QCOMPARE(ds.asText(0), QStringLiteral("missing"));
        // Leaves wx_department with just the row from initTestCase().
        RemoteExec(QStringLiteral("delete from wx_department where corpid in ('mcorp','mother')"), Host, port());
    }

    void setParameterQuotesAndUpdates_data()
    {
        QTest::addColumn<QString>("value");
        // Quotes inside and at the end of the value: one left single in the SQL text would end the
        // literal too early.
        QTest::newRow("quotes") << "it's 'quoted'''";
        QTest::newRow("tags inside") << "a<b>c</b>";
        QTest::newRow("chinese") << "企业微信";
        // An empty value has to be stored as a row too, or the second call would have nothing to
        // update.
        QTest::newRow("empty") << "";
    }
    void setParameterQuotesAndUpdates()
    {
        QFETCH(QString, value);
        // Parameter 4711 survives from one data row to the next, so this call inserts in the first
        // row and updates in the later ones. The second call always meets an existing row; the
        // count of 1 shows that it replaced the value instead of adding a second row.
        QCOMPARE(RemoteSetParameter(4711, value, Host, port()), 1);
        QCOMPARE(RemoteSetParameter(4711, value + QStringLiteral("'2"), Host, port()), 1);
        QCOMPARE(RemoteCount(QStringLiteral("_parameter"), QStringLiteral("NM=4711"), Host, port()), qint64(1));
        QCOMPARE(RemoteGetParameters(QStringLiteral("4711"), Host, port()), value + QStringLiteral("'2"));
    }

    void setParameterSqlText()
    {
        // Compares the text itself, without a server. The quote in a'b has to be doubled in both
        // branches, the insert and the update.
        QCOMPARE(SetParameterSql(81, QStringLiteral("a'b")),
                 QStringLiteral("if not exists(select * from _parameter where NM=81)\r\n"
                                " Insert Into _parameter(ParaValue,NM) select 'a''b',81\r\n"
                                " else \r\n"
                                " Update _parameter set ParaValue='a''b' where NM=81"));
        QCOMPARE(GetParametersSql({81, 82}), QStringLiteral("select * from _parameter where NM in(81,82)"));
    }

    void getParametersForms_data()
    {
        QTest::addColumn<QString>("numbers");
        QTest::addColumn<QString>("answer");
        // The form of the answer depends on how many numbers are asked for, not on how many are
        // found: one number gives the bare value, several give each value between tags bearing its
        // number. That is why 9101,9199 is still tagged although just one row exists. The value is
        // not escaped, so x<y stands between the tags as it is.
        QTest::newRow("one number, bare value") << "9101" << "x<y";
        QTest::newRow("one number missing") << "9199" << "";
        QTest::newRow("two rows, tags in answer order") << "9101,9102" << "<9101>x<y</9101><9102>二</9102>";
        QTest::newRow("several asked, one found: still tagged") << "9101,9199" << "<9101>x<y</9101>";
        QTest::newRow("several asked, none found") << "9198,9199" << "";
        QTest::newRow("spaces around numbers") << " 9102 " << "二";
    }
    void getParametersForms()
    {
        QFETCH(QString, numbers);
        QFETCH(QString, answer);
        // Both parameters are written again for each data row, so a row can also run alone. 9198
        // and 9199 are not written by these tests, which makes them the missing ones.
        RemoteSetParameter(9101, QStringLiteral("x<y"), Host, port());
        RemoteSetParameter(9102, QStringLiteral("二"), Host, port());
        QCOMPARE(RemoteGetParameters(numbers, Host, port()), answer);
    }

    void getParametersRefusesNonNumbers_data()
    {
        QTest::addColumn<QString>("numbers");
        // GetParametersSql() puts the numbers into `NM in(...)`. This text would turn that into
        // `NM in(81) or (1=1)`, which is true for each row of the table, so the list has to be
        // refused before a statement is built from it.
        QTest::newRow("injection") << "81) or (1=1";
        QTest::newRow("empty item") << "81,,82";
        QTest::newRow("word") << "abc";
    }
    void getParametersRefusesNonNumbers()
    {
        QFETCH(QString, numbers);
        // Taken before the call, since the counter already includes the requests of earlier tests.
        const std::uint64_t before = shared_->answered();
        QVERIFY(errorOf([&] { RemoteGetParameters(numbers, Host, port()); }).startsWith(QStringLiteral("参数编号必须是整数")));
        QCOMPARE(shared_->answered(), before);   // nothing was sent
    }

    // Reads the stored password as a sign-in would and checks it with ServerPasswordMatches().
    // Enciphering the same password again gives another text because of the random part, so
    // comparing two enciphered texts cannot work.
    void adminPasswordIsStoredForTheSignIn()
    {
        Dataset ds = RemoteQuery(QStringLiteral("Select Top 1 Password,UserName,Uniqid from Users Where status=0 and userid='admin'"), Host, port());
        QCOMPARE(ds.recordCount(), 1);
        ds.first();
        const QString stored = ds.asText(QStringLiteral("Password"));
        QVERIFY(ServerPasswordMatches(QStringLiteral("admin"), AdminPassword, stored));
        // The part of the password before the space: a value cut off there must not match.
        QVERIFY(!ServerPasswordMatches(QStringLiteral("admin"), QStringLiteral("pa'ss"), stored));
        QVERIFY(stored != EncipherServerPassword(QStringLiteral("admin"), AdminPassword));   // four random characters in front
    }

    void uploadAndDownloadStayInTheFileFolder()
    {
        // The eight bytes of the PNG signature and filler after them. RemoteUpload() is given no
        // file name, so the .png in the returned path has to come from the content.
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(5000, '\x07');
        const QString path = RemoteUpload(png, Host, port());
        // A folder of eight digits, then a name of 32 hexadecimal digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}/[0-9a-f]{32}\\.png$")).match(path).hasMatch(), qPrintable(path));
        QVERIFY(QFileInfo(shared_->filesDir() + QLatin1Char('/') + path).isFile());
        QCOMPARE(RemoteDownload(path, Host, port()), png);
        QCOMPARE(errorOf([&] { RemoteDownload(QStringLiteral("x"), Host, port()); }), QStringLiteral("文件不存在: x"));
    }

    void downloadPathsAreConfined_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("parent") << "../peer.db";
        // Goes one folder down and two up, so it ends beside the file folder although it does not
        // begin with dots.
        QTest::newRow("parent inside") << "20240101/../../peer.db";
        QTest::newRow("absolute") << "/etc/hostname";
        QTest::newRow("backslashes") << "..\\peer.db";
        QTest::newRow("drive") << "C:/peer.db";
        // The name itself is harmless; the link made in the test leads to the database outside the
        // file folder, so the target has to be looked at as well.
        QTest::newRow("symlink out") << "link-out";
        QTest::newRow("the folder itself") << ".";
        QTest::newRow("missing") << "nothing-here.png";
    }
    void downloadPathsAreConfined()
    {
        QFETCH(QString, path);
        // From the second data row on the link exists already and QFile::link() just returns
        // false, which does not matter here.
        QFile::link(shared_->databasePath(), shared_->filesDir() + QStringLiteral("/link-out"));
        const QString e = errorOf([&] { RemoteDownload(path, Host, port()); });
        // Either message will do: what counts is that the call ends in one of these two errors and
        // hands out no content.
        QVERIFY2(e.startsWith(QStringLiteral("文件路径无效")) || e.startsWith(QStringLiteral("文件不存在")), qPrintable(e));
    }

    void faultsBreakTheAnswer_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("bad-magic") << "bad-magic" << BadMagicText();
        QTest::newRow("bad-checksum") << "bad-checksum" << BadChecksumText();
        QTest::newRow("bad-length") << "bad-length" << BadLengthText();
        // The connection ends in the middle of the answer, so the client reports that the other
        // side closed it.
        QTest::newRow("truncate") << "truncate:3" << "接收数据失败: 连接已被对方关闭";
        // 1500 ms is longer than the 400 ms receive timeout set in the test, so the client gives
        // up first. The reason is the system's text for ETIMEDOUT, taken from strerror() because
        // it depends on the language.
        QTest::newRow("slow") << "slow:1500" << QStringLiteral("接收数据失败: ") + QString::fromLocal8Bit(std::strerror(ETIMEDOUT));
        // The limit in the message is the max_answer_bytes that the test sets: 4 << 20 = 4194304
        // bytes.
        QTest::newRow("zlib-bomb") << "zlib-bomb:8" << InflatedTooLargeText(4 << 20);
        QTest::newRow("limited to command 2") << "bad-magic@2" << BadMagicText();
    }
    void faultsBreakTheAnswer()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        // A short timeout keeps the slow case quick, and a small size limit lets the inflated
        // answer exceed it without using much memory.
        App().settings.set(QStringLiteral("server/receive_timeout_ms"), QStringLiteral("400"));
        App().settings.set(QStringLiteral("server/max_answer_bytes"), QString::number(4 << 20));
        RunningPeer p({peer::ParseFault(fault)});
        // The condition 1=0 matches no row, so the statement changes nothing and the answer is all
        // that is tested.
        QCOMPARE(errorOf([&] { RemoteExec(QStringLiteral("update _parameter set NM=NM where 1=0"), Host, p.port()); }), error);
        if (fault.contains(QLatin1Char('@')))
            QCOMPARE(RemoteProbe(0, Host, p.port()), QString());   // other commands are answered normally
        // Settings are shared by the whole process: the timeout returns to the value of
        // initTestCase(), and the size limit becomes 1 << 30 = 1073741824 bytes.
        App().settings.set(QStringLiteral("server/receive_timeout_ms"), QStringLiteral("5000"));
        App().settings.set(QStringLiteral("server/max_answer_bytes"), QString::number(1LL << 30));
    }

    // A refusal that carries no message raises no Error; each function returns its own value for
    // failure instead. They differ: a null dataset, 0 from RemoteExec(), -1 from RemoteCount(), an
    // empty text or byte array. RemoteProbe() gives the empty text and RemoteSetParameter() gives
    // 1, both the same as on success, so a caller cannot recognise such a refusal from these two.
    void refusalWithoutMessageGivesFailedValues()
    {
        RunningPeer p({peer::ParseFault(QStringLiteral("refuse"))});
        QCOMPARE(RemoteProbe(0, Host, p.port()), QString());
        QVERIFY(RemoteQuery(QStringLiteral("select 1"), Host, p.port()).isNull());
        QCOMPARE(RemoteExec(QStringLiteral("select 1"), Host, p.port()), qint64(0));
        QCOMPARE(RemoteCount(QStringLiteral("Users"), QString(), Host, p.port()), qint64(-1));
        QCOMPARE(RemoteUpload(QByteArray("x"), Host, p.port()), QString());
        QCOMPARE(RemoteDownload(QStringLiteral("a.png"), Host, p.port()), QByteArray());
        QCOMPARE(RemoteGetParameters(QStringLiteral("81,82"), Host, p.port()), QString());
        QCOMPARE(RemoteSetParameter(81, QStringLiteral("v"), Host, p.port()), 1);
        // Eight calls, eight answers: each call above sent exactly one request, and none was
        // repeated after the refusal.
        QCOMPARE(p.answered(), std::uint64_t(8));
    }

    void connectFailureNamesTheServer()
    {
        // a port that nobody listens on: bound for a moment, then released
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system picks a free one, which getsockname() then
        // reports.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        // The port is kept in network byte order and has to be turned round before it is used as a
        // number.
        const int closed = ntohs(addr.sin_port);
        ::close(fd);
        // The text after the port is the system's reason and may vary, so just the beginning is
        // compared.
        const QString e = errorOf([&] { RemoteProbe(0, Host, closed); });
        QVERIFY2(e.startsWith(QStringLiteral("无法连接到服务器 127.0.0.1:%1: ").arg(closed)), qPrintable(e));
    }

    void faultGrammar_data()
    {
        // The form is a name, then optionally `:argument` and `@command`. In the valid rows -1
        // means that the part was not given. Rows that are not valid fill the last three columns
        // with zeros because a data row needs a value for each column; the test does not read
        // them.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("argument");
        QTest::addColumn<int>("command");
        QTest::newRow("plain") << "bad-magic" << true << int(peer::Fault::BadMagic) << qint64(-1) << -1;
        QTest::newRow("argument") << "slow:250" << true << int(peer::Fault::Slow) << qint64(250) << -1;
        QTest::newRow("command") << "truncate:7@101" << true << int(peer::Fault::Truncate) << qint64(7) << 101;
        // 4294967295 is 2^32 - 1, the largest value of an unsigned 32-bit number. The row "length
        // too big" is one more and has to be refused.
        QTest::newRow("length") << "bad-length:4294967295" << true << int(peer::Fault::BadLength) << qint64(4294967295LL) << -1;
        QTest::newRow("unknown") << "explode" << false << 0 << qint64(0) << 0;
        QTest::newRow("argument where none") << "bad-magic:3" << false << 0 << qint64(0) << 0;
        QTest::newRow("length too big") << "bad-length:4294967296" << false << 0 << qint64(0) << 0;
        QTest::newRow("junk") << "slow:fast" << false << 0 << qint64(0) << 0;
        QTest::newRow("refuse") << "refuse@1" << true << int(peer::Fault::Refuse) << qint64(-1) << 1;
    }
    void faultGrammar()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        if (!valid) {
            QVERIFY(errorOf([&] { peer::ParseFault(text); }).startsWith(QStringLiteral("bad --fault")));
            return;
        }
        QFETCH(int, kind);
        QFETCH(qint64, argument);
        QFETCH(int, command);
        const peer::Fault f = peer::ParseFault(text);
        QCOMPARE(int(f.kind), kind);
        QCOMPARE(f.argument, argument);
        QCOMPARE(f.command, command);
    }

    // Checks what the remote commands print and return: results on standard output, messages on
    // standard error, and exit code 0 for success, 1 for a failed request and 2 for a wrong
    // command line.
    void commandLineOutput()
    {
        QTemporaryDir home;
        const QStringList at = {QStringLiteral("--host"), Host, QStringLiteral("--port"), QString::number(port())};
        // In the C++ text \t and \n are a real tab and a real line break, while \\d is a backslash
        // followed by d.
        RemoteExec(QStringLiteral("Insert Into systemlogs(createtime,errcode,remark) select '2024-01-02 03:04:05','0','a\tb\nc\\d'"),
                   Host, port());

        CliResult r = runCli(QStringList{QStringLiteral("remote"), QStringLiteral("query")} + at
                                 + QStringList{QStringLiteral("select createtime, remark, errcode, NULL as missing from systemlogs where errcode='0'")},
                             home.path());
        QCOMPARE(r.err, QString());
        // Columns are parted by tabs and rows by line breaks, so those characters inside a value
        // are printed as \t and \n and a backslash is doubled. The remark a, tab, b, line break,
        // c\d therefore becomes a\tb\nc\\d on one line. NULL is printed as \N, which sets it apart
        // from an empty text.
        QCOMPARE(r.out, QStringLiteral("createtime\tremark\terrcode\tmissing\n2024-01-02 03:04:05\ta\\tb\\nc\\\\d\t0\t\\N\n"));
        QCOMPARE(r.code, 0);

        // Relies on the template with isDescription set that queryExecCountRoundTrip() inserted
        // first, so that test has to run before this one.
        r = runCli(QStringList{QStringLiteral("remote"), QStringLiteral("query")} + at
                       + QStringList{QStringLiteral("select isDescription from wx_template where isDescription=1 and uniqid=(select min(uniqid) from wx_template)")},
                   home.path());
        QCOMPARE(r.out, QStringLiteral("isDescription\nTrue\n"));

        r = runCli(QStringList{QStringLiteral("remote"), QStringLiteral("exec")} + at
                       + QStringList{QStringLiteral("Insert Into systemlogs(remark) select 'cli'")},
                   home.path());
        QCOMPARE(r.code, 0);
        // exec prints the uniqid of the inserted row. Nothing else writes to the log between the
        // two requests, so it is the highest one.
        QCOMPARE(r.out, QString::number(RemoteQuery(QStringLiteral("select max(uniqid) from systemlogs"), Host, port()).asInteger(0)) + "\n");

        r = runCli(QStringList{QStringLiteral("remote"), QStringLiteral("probe")} + at, home.path());
        QCOMPARE(r.out, QStringLiteral("OK\n"));

        r = runCli(QStringList{QStringLiteral("remote"), QStringLiteral("query")} + at + QStringList{QStringLiteral("select * from nosuch")},
                   home.path());
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains(QStringLiteral("no such table: nosuch")), qPrintable(r.err));

        // A peer of its own whose answers carry a wrong checksum: the program must end with the
        // error alone and exit code 1.
        RunningPeer broken({peer::ParseFault(QStringLiteral("bad-checksum"))});
        r = runCli({QStringLiteral("remote"), QStringLiteral("exec"), QStringLiteral("--host"), Host, QStringLiteral("--port"),
                    QString::number(broken.port()), QStringLiteral("select 1")},
                   home.path());
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, BadChecksumText() + "\n");

        r = runCli({QStringLiteral("remote"), QStringLiteral("query"), QStringLiteral("select 1")}, home.path());
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains(QStringLiteral("--host is required")));
    }

    // Starts the peer as a program, first for its help text and then twice as a server, without
    // and with the demonstration data. One QProcess serves the three runs, so each has to be
    // finished before the next start.
    void peerExecutableSaysWhatItIs()
    {
        QProcess p;
        p.start(QStringLiteral(TULVEX_PEER_EXE), {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(10000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(out.contains(QStringLiteral("for tests and demonstrations only")));
        QVERIFY(out.contains(QStringLiteral("zlib-bomb")));
        QVERIFY(out.contains(QStringLiteral("--demo")));

        // plain, and with the demonstration data set: rows to browse in the log, the jobs and the users
        for (const bool demo : {false, true}) {
            // Port 0 lets the system choose a free port; the real one is read from the line that
            // the peer prints when it is ready.
            QTemporaryDir dir;
            QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), dir.path(),
                             QStringLiteral("--admin-password"), QStringLiteral("x")};
            if (demo)
                args << QStringLiteral("--demo");
            p.start(QStringLiteral(TULVEX_PEER_EXE), args);
            QVERIFY(p.waitForReadyRead(10000));
            const QString line = QString::fromUtf8(p.readLine());
            // The match covers the complete line, and its group is the port for the requests
            // below.
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\\n$")).match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const int port = m.captured(1).toInt();
            QCOMPARE(RemoteProbe(0, Host, port), QString());
            // Without --demo the log and the jobs are empty and the administrator is the one
            // active user; the demonstration data brings 108 log rows, three jobs and a second
            // user.
            QCOMPARE(RemoteCount(QStringLiteral("systemlogs"), QString(), Host, port), demo ? qint64(108) : qint64(0));
            QCOMPARE(RemoteCount(QStringLiteral("jobschedule"), QStringLiteral("DataTag=6810"), Host, port), demo ? qint64(3) : qint64(0));
            QCOMPARE(RemoteCount(QStringLiteral("Users"), QStringLiteral("Status=0"), Host, port), demo ? qint64(2) : qint64(1));
            // terminate() sends SIGTERM on Unix. A process that died of the signal would be
            // reported as a crash, so a normal exit with code 0 shows that the peer shut down by
            // itself.
            p.terminate();
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), 0);
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPeer)
#include "tst_peer.moc"
