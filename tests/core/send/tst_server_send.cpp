// Sending in server mode: the directory read from the company server, runs that
// archive each sent message in the server's wx_messages, and `tulvex send` signing
// in with the saved connection. Against tulvex-peer and the WeCom simulator.
#include "PeerFixture.h"
#include "TempDataDir.h"
#include "SimulatorValues.h"
#include "SimulatorFixture.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "common/Prompter.h"
#include "compose/Recipients.h"
#include "compose/Schemes.h"
#include "contacts/Members.h"
#include "net/HttpTransport.h"
#include "send/SendEngine.h"
#include "send/ServerRecorder.h"
#include "server/SignIn.h"
#include "server/remote/Remote.h"
#include "store/Database.h"
#include "store/Sql.h"
#include "wecom/Tokens.h"
#include "wecom/WeComValues.h"
#include <QJsonArray>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;
using namespace tulvex::wecomsim;
using tulvex::test::Scalar;
using tulvex::test::TempDataDir;

namespace {

// Used both for the connection made in this process and for the account saved for the command.
const QString Host = QStringLiteral("127.0.0.1");
// The apostrophe, the blank and the Chinese characters make each sign-in also a test of quoting
// and encoding.
const QString AdminPassword = QStringLiteral("adm'in 密码");

// Returns from each wait at once, so runs inside this process do not pause. The command runs in a
// process of its own and gets the same effect from skip_fixed_waits in its settings.
class NoWait : public SendClock {
public:
    void waitMs(int) override {}
};

// Answers Yes to each prompt, so that prepare() can go on without a user.
class YesPrompter : public Prompter {
public:
    QStringList shown;
    PromptAnswer show(const Prompt& p) override
    {
        shown << p.text;
        return PromptAnswer::Yes;
    }
};

// Makes an SQL text literal. It is needed because RemoteExec gets finished statement text here,
// where the local inserts bind their values.
QString q(const QString& text)
{
    return QLatin1Char('\'') + SQLQuote(text) + QLatin1Char('\'');
}

// Flattens a tree to "caption@parent key" in its display order. Comparing two such lists checks
// captions, order and parent links in one step.
QStringList captions(const MemberTree& t)
{
    QStringList out;
    for (int i : t.absoluteOrder())
        out << t.node(i).data.Caption + QLatin1Char('@') + t.node(i).data.ParentKey;
    return out;
}

} // namespace

// The peer, the simulator, the local folder and the scheme are made once and shared by the tests.
// Rows on the server therefore pile up from test to test, which is why the tests count from a
// "before" value or use a company id of their own.
class TestServerSend : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PeerFixture> peer_;
    // The folder behind LocalDb() for runs in this process; the command tests make a separate one
    // for each row.
    std::unique_ptr<TempDataDir> dir_;
    std::unique_ptr<test::SimulatorFixture> sim_;
    // Filled before the simulator starts and read again by the tests as the expected directory,
    // credentials and applications.
    SimulatorOptions simOptions_;
    // Includes a token the simulator really issued; its CorpId is also the key of the directory
    // rows the runs look up.
    WeComValues values_;
    // Local scheme whose recipient list is replaced by each call of recipients().
    qint64 scheme_ = 0;

    // The simulator's directory in the server's tables (and, for comparison,
    // the local ones) under the given company id.
    void storeDirectory(const QString& corp, bool local)
    {
        for (const Department& d : simOptions_.directory.departments) {
            // The column order is bracketed because ORDER is a reserved word in SQL.
            RemoteExec("Insert Into wx_department(corpid,id,name,parentid,[order]) select " + q(corp) + ","
                       + QString::number(d.id) + "," + q(d.name) + "," + QString::number(d.parentId) + ","
                       + QString::number(d.order));
            if (local)
                ExecSQL(LocalDb(), "insert into wx_department(corpid,id,name,parentid,[order]) values (?,?,?,?,?)",
                        {corp, d.id, d.name, d.parentId, d.order});
        }
        for (const Member& m : simOptions_.directory.members) {
            QStringList ids;
            for (qint64 id : m.departments)
                ids << QString::number(id);
            // The departments go into one text column: ids 1 and 3 become "[1,3]". A member of two
            // departments is thus one row, yet appears twice in the tree.
            const QString dept = "[" + ids.join(',') + "]";
            RemoteExec("Insert Into wx_userlist(corpid,userid,name,alias,department,mobile,gender,status) select "
                       + q(corp) + "," + q(m.userid) + "," + q(m.name) + "," + q(m.alias) + "," + q(dept) + ","
                       + q(m.mobile) + "," + m.gender + "," + QString::number(m.status));
            if (local)
                ExecSQL(LocalDb(),
                        "insert into wx_userlist(corpid,userid,name,alias,department,mobile,gender,status) "
                        "values (?,?,?,?,?,?,?,?)",
                        {corp, m.userid, m.name, m.alias, dept, m.mobile, m.gender, m.status});
        }
    }

    // A run in server mode over the given list, members from the server.
    SendSetup serverSetup(const QList<Recipient>& pending)
    {
        SendSetup s;
        s.channel = SendChannel::Server;
        s.wecom = values_;
        // Asks whichever server is current at this moment, so a caller that wants another server
        // for the run must switch after this call.
        s.members = LoadMembersServer(values_.CorpId, 0);
        s.scheme = scheme_;
        s.message.kind = KindText;
        s.message.held.content = QStringLiteral("你好");
        s.pending = pending;
        s.dataFolder = dir_->path();
        // A setup without this clock would leave the run to its normal waits.
        s.clock = std::make_shared<NoWait>();
        s.recorder = std::make_shared<ServerSentRecorder>(values_.CorpId, values_.AgentId);
        return s;
    }

    // Empties the scheme, adds the names and reads the list back. The reload matters: it gives
    // each Recipient the Uniqid under which the tests later look up its Status.
    QList<Recipient> recipients(const QStringList& names)
    {
        ClearRecipients(LocalDb(), scheme_, false);
        for (const QString& n : names)
            AddRecipient(LocalDb(), scheme_, n, QString());
        return LoadRecipients(LocalDb(), scheme_).pending;
    }

    // A data folder made by the program, in server mode (71 is "2"), whose
    // last connection is the peer, its password saved or not.
    void prepareServerModeFolder(TempDataDir& data, bool savePassword, const QString& password)
    {
        // The child process shares no memory with the test, so the simulator's settings and the
        // skipped waits have to reach it through this file.
        data.writeFile("settings.ini", sim_->settingsIni(QStringLiteral("[send]\nskip_fixed_waits = 1\n")));
        // Running the program itself creates the tables the statements below write to. It returns
        // an error text, empty on success.
        const QString upgrade = data.upgradeWithProgram(TULVEX_EXE);
        QVERIFY2(upgrade.isEmpty(), qPrintable(upgrade));
        QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "server-mode");
        Account a;
        a.name = QStringLiteral("总部服务器");
        a.addr = Host + ":" + QString::number(peer_->port());
        a.username = QStringLiteral("admin");
        a.issavepwd = savePassword;
        // The account must be saved first, because its key ties the recorded sign-in to it.
        const qint64 key = SaveAccount(db, a);
        RecordSignIn(db, key, a.username, password, savePassword);
        ExecSQL(db, "insert into _parameter(NM,ParaValue) values (71,'2')");
    }

private slots:
    // The order matters: the settings need the running simulator, the current server needs the
    // peer's port, and the directory can be stored only once both the server and the company id in
    // values_ are set.
    void initTestCase()
    {
        dir_ = std::make_unique<TempDataDir>();
        dir_->openDatabase();
        App().ProgramFolder = dir_->path();
        simOptions_.directory = Directory::generate(20, 5);
        sim_ = std::make_unique<test::SimulatorFixture>(simOptions_);
        App().settings = Settings::parse(
            sim_->settingsIni(QStringLiteral("[server]\nconnect_timeout_ms = 2000\nreceive_timeout_ms = 5000\n")));
        peer_ = std::make_unique<test::PeerFixture>(AdminPassword);
        SetCurrentServer(Host, peer_->port());
        values_ = test::ValuesFor(*sim_, FetchTokenForTests());
        // Only the server gets this company's directory. With no local copy, a run that looked up
        // its members locally would find none of them.
        storeDirectory(values_.CorpId, false);
        TSMSCONFIG cfg;
        scheme_ = NewScheme(LocalDb(), cfg, QStringLiteral("服务器方案"));
    }

    // Closes this thread's connections while the peer still runs, and only then stops the peer and
    // the simulator.
    void cleanupTestCase()
    {
        CloseConnectionsOfThisThread();
        peer_.reset();
        sim_.reset();
        SetCurrentServer(QString(), DefaultServerPort);
    }

    // Qt Test calls this before each test and each data row, so the messages and calls a test
    // counts are its own.
    void init() { sim_->clearCalls(); }

    // A token for the simulator, fetched as the sign-in's token renewal would.
    QString FetchTokenForTests();

    // ---- the directory from the server

    // The server's tables give the same tree as the local ones (one piece of code
    // reads both); the company id is quoted into the server's statements.
    void serverDirectory_data()
    {
        // Mode 0 captions members by name, "王芳"; mode 2 puts the user id in front, "user0002王芳".
        QTest::addColumn<int>("mode");
        QTest::newRow("names") << 0;
        QTest::newRow("userid and name") << 2;
    }
    void serverDirectory()
    {
        QFETCH(int, mode);
        // The apostrophe puts the quoting to the test. The mode in the id gives each row its own
        // company, co'rp-0 and co'rp-2, so the second row does not add to the first one's
        // directory.
        const QString corp = QStringLiteral("co'rp-%1").arg(mode);
        storeDirectory(corp, true);
        QString warning;
        const auto local = LoadMembersLocal(LocalDb(), corp, mode, &warning);
        const auto remote = LoadMembersServer(corp, mode);
        QVERIFY(warning.isEmpty());
        // The count is of places in the tree, not of people: 20 members, of whom 20 / 5 = 4 appear
        // twice, make 24.
        QCOMPARE(remote->memberCount(), 24);   // every fifth member sits in two departments
        QVERIFY(remote->arranged());
        QCOMPARE(captions(*remote), captions(*local));
        const TWXCORPData* m = remote->findByCaption(mode == 0 ? QStringLiteral("王芳")
                                                               : QStringLiteral("user0002王芳"));
        QVERIFY(m);
        QCOMPARE(m->UserId, QStringLiteral("user0002"));
        QCOMPARE(m->Status, local->findByCaption(m->Caption)->Status);
        QCOMPARE(m->Mobile, local->findByCaption(m->Caption)->Mobile);
    }

    // The server load does not read aliases: mode 4 shows the names there, and an
    // unknown company is an empty tree without the offline directory's warning.
    void serverDirectoryAliasAndEmpty()
    {
        // Name and alias differ here, so the caption shows which of the two was read.
        const QString corp = QStringLiteral("alias-corp");
        RemoteExec("Insert Into wx_department(corpid,id,name,parentid,[order]) select " + q(corp) + ",1,'总部',0,1");
        RemoteExec("Insert Into wx_userlist(corpid,userid,name,alias,department,status) select " + q(corp)
                   + ",'a','甲','小甲','[1]',1");
        const auto t = LoadMembersServer(corp, 4);
        const TWXCORPData* a = t->findByCaption(QStringLiteral("甲"));
        QVERIFY(a);
        // the only status on the server is 1: read as the code, not as a yes/no value
        QCOMPARE(a->Status, QStringLiteral("已激活"));
        // The same status code also gives the follow state.
        QCOMPARE(a->FollowState, QStringLiteral("已关注"));
        QVERIFY(!t->findByCaption(QStringLiteral("小甲")));
        QVERIFY(LoadMembersServer(QStringLiteral("nobody"), 0)->isEmpty());
    }

    // ---- runs in server mode

    // Every sent message is archived on the server with the body that went out;
    // the recipients are marked sent locally and no local history row is written.
    void serverRun_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("linkTemplate");
        QTest::addColumn<QString>("msgType");
        // Plain text has no link, and the row's Id is expected to stay empty.
        QTest::newRow("text") << int(KindText) << QString() << "text";
        // The whole "[%s]", brackets included, is replaced by the Id of the archive row, so the
        // link ends in "a?id=" and 32 characters.
        QTest::newRow("news, server article") << int(KindNews) << "http://articles.test/a?id=[%s]" << "news";
    }
    void serverRun()
    {
        QFETCH(int, kind);
        QFETCH(QString, linkTemplate);
        QFETCH(QString, msgType);
        // The row count serves below as the last uniqid before the run. That holds as long as the
        // ids count up from 1 and no row of wx_messages is deleted.
        const qint64 before = RemoteCount("wx_messages", QString());
        const qint64 historyBefore = Scalar(LocalDb(), "select count(*) from history").toLongLong();
        SendSetup s = serverSetup(recipients({"张伟", "王芳"}));
        s.message.kind = kind;
        s.message.held.content = QStringLiteral("{收信人名称}'s \"报告\"\\ 已出");
        s.message.held.title = QStringLiteral("周报");
        s.message.held.url = linkTemplate;
        SendEngine engine(s);
        YesPrompter p;
        QVERIFY(engine.prepare(p));
        // Taken just before the run, as the reference for the CreateTime that the server writes.
        const qint64 startedAt = QDateTime::currentSecsSinceEpoch();
        engine.runHere();
        QCOMPARE(engine.outcome().message, QStringLiteral("完成消息发送，请确认."));
        QCOMPARE(engine.outcome().sent, 2);
        // Status 1 marks a recipient as sent; one not yet sent has 0.
        for (const Recipient& r : s.pending)
            QCOMPARE(Scalar(LocalDb(), "select Status from SendSMS where Uniqid=?", {r.id}).toInt(), 1);
        QCOMPARE(Scalar(LocalDb(), "select count(*) from history").toLongLong(), historyBefore);

        const QList<QJsonObject> bodies = sim_->sentMessages();
        QCOMPARE(bodies.size(), 2);
        const Dataset ds = [&] {
            Dataset d = RemoteQuery("select * from wx_messages where uniqid>" + QString::number(before)
                                    + " order by uniqid");
            return d;
        }();
        QCOMPARE(ds.recordCount(), 2);
        // Stepping through the rows needs an object that is not const, hence the copy.
        Dataset rows = ds;
        rows.first();
        const QStringList users{QStringLiteral("user0001"), QStringLiteral("user0002")};
        const QStringList names{QStringLiteral("张伟"), QStringLiteral("王芳")};
        for (int i = 0; i < 2; ++i, rows.next()) {
            QCOMPARE(rows.asText("corpid"), values_.CorpId);
            QCOMPARE(rows.asInteger("DataTag"), 9820);
            // The time comes from the server's clock, so up to two minutes of difference and
            // running time are allowed.
            QVERIFY(qAbs(rows.asInteger("CreateTime") - startedAt) < 120);
            QCOMPARE(rows.asText("FromUserName"), values_.CorpId);
            QCOMPARE(rows.asText("ToUserName"), users[i]);
            QCOMPARE(rows.asText("AgentID"), values_.AgentId);
            QCOMPARE(rows.asText("Content"), names[i] + QStringLiteral("'s \"报告\"\\ 已出"));
            QCOMPARE(rows.asText("MsgType"), msgType);
            // Compared as parsed objects, so the order of keys and the spacing do not matter, only
            // the content that went out.
            const QJsonObject archived = QJsonDocument::fromJson(rows.asText("XMLData").toUtf8()).object();
            QCOMPARE(archived, bodies[i]);
            // The id in the link that was sent must be the one stored in the row, or the article
            // could not be found from the link.
            if (kind == KindNews) {
                const QString id = rows.asText("Id");
                QCOMPARE(id.size(), 32);
                const QString url = bodies[i]["news"].toObject()["articles"].toArray().at(0).toObject()["url"].toString();
                QCOMPARE(url, QStringLiteral("http://articles.test/a?id=") + id);
            } else {
                QCOMPARE(rows.asText("Id"), QString());
            }
        }
    }

    // The archive does not answer in time: the recipient in flight is marked
    // sent locally first (its message went out) and the run ends at once. A
    // second run over the same, now stale, list sends the others: nobody gets
    // the message twice.
    void archiveFailureEndsTheRun()
    {
        // This second peer never gets storeDirectory(), so it can take the archive statements but
        // knows no members.
        test::PeerFixture slow(AdminPassword, {peer::ParseFault(QStringLiteral("slow:2500@2"))});
        const QList<Recipient> list = recipients({"张伟", "王芳", "李娜"});
        SendSetup s = serverSetup(list);   // the directory of the working server
        const auto useWorkingServer = [&] {
            SetCurrentServer(Host, peer_->port());
            App().settings.set(QStringLiteral("server/receive_timeout_ms"), QStringLiteral("5000"));
        };
        // A failed check returns from the test early; the guard then still puts the shared server
        // and timeout back. It runs again after the explicit call further down, which does no harm
        // as it sets the same values.
        const auto restore = qScopeGuard(useWorkingServer);
        SetCurrentServer(Host, slow.port());
        // Shorter than the delay of the slow peer, so that the archive's answer comes too late.
        App().settings.set(QStringLiteral("server/receive_timeout_ms"), QStringLiteral("800"));
        SendEngine engine(s);
        // The spy has to be connected before the run, or it would miss the signal.
        QSignalSpy recorded(&engine, &SendEngine::recipientRecorded);
        engine.runHere();
        QCOMPARE(engine.outcome().end, SendOutcome::End::Error);
        // With an empty detail the function gives the fixed start of the text; the cause of the
        // failure follows it and is not checked.
        QVERIFY2(engine.outcome().message.startsWith(SendEngine::MarkFailedText(QString())),
                 qPrintable(engine.outcome().message));
        // The message counts as sent although its archiving failed, because it has reached the
        // simulator.
        QCOMPARE(engine.outcome().sent, 1);
        QCOMPARE(int(sim_->sentMessages().size()), 1);
        QCOMPARE(recorded.count(), 1);
        QVERIFY(!recorded.at(0).at(2).toString().isEmpty());   // sent and marked, not archived
        QList<int> statuses;
        for (const Recipient& r : list)
            statuses << Scalar(LocalDb(), "select Status from SendSMS where Uniqid=?", {r.id}).toInt();
        // Only the first recipient is marked; the run stopped before it came to the other two.
        QCOMPARE(statuses, (QList<int>{1, 0, 0}));

        useWorkingServer();
        // The list still holds all three as pending. The engine has to notice the stored Status 1
        // of the first one, which gives 1 skipped and 2 sent.
        SendEngine again(serverSetup(list));
        again.runHere();
        QCOMPARE(again.outcome().end, SendOutcome::End::Completed);
        QCOMPARE(again.outcome().sent, 2);
        QCOMPARE(again.outcome().skipped, 1);
        // The simulator's calls were last cleared before this test, so the list covers both runs:
        // each user id must appear exactly once.
        QStringList to;
        for (const QJsonObject& body : sim_->sentMessages())
            to << body["touser"].toString();
        QCOMPARE(to, (QStringList{"user0001", "user0002", "user0003"}));
    }

    // The archive statement: texts quoted, the application id a number.
    void insertStatement()
    {
        // Needs no server, since InsertSql only builds the text. Each value that may hold an
        // apostrophe does, to show that it is doubled.
        SentRecord r;
        r.userId = QStringLiteral("o'neil");
        r.content = QStringLiteral("it's");
        r.messageType = QStringLiteral("text");
        r.body = QStringLiteral("{\"a\":\"b'c\"}");
        const QString sql = ServerSentRecorder::InsertSql(QStringLiteral("c'o"), QStringLiteral(" 1000002 "), r);
        // The company stands twice, as corpid and as the sender. The application id has lost its
        // blanks and its quotes, and the empty Id is written as ''.
        QVERIFY(sql.contains(QStringLiteral("'c''o',9820,dbo.UNIX_TIMESTAMP(getdate()),'c''o','o''neil',1000002,"
                                            "'it''s','text','','{\"a\":\"b''c\"}'")));
        // The application id goes into the statement without quotes, so text that is not a number
        // has to be refused, or it would run as SQL. An empty id is refused as well, as it would
        // leave a gap between two commas.
        QVERIFY_THROWS_EXCEPTION(Error, ServerSentRecorder::InsertSql("c", "1; drop table Users", r));
        QVERIFY_THROWS_EXCEPTION(Error, ServerSentRecorder::InsertSql("c", "", r));
    }

    // ---- the command in server mode

    void sendCommand_data()
    {
        // Only the first row gets as far as sending, with one "name, tab, ok" line per recipient.
        // The two others must end with exit code 1, print nothing to standard output and name the
        // reason on standard error.
        QTest::addColumn<bool>("savePassword");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutText");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("saved password") << true << AdminPassword << 0 << "张伟\tok\n王芳\tok\n" << "";
        QTest::newRow("password not saved") << false << AdminPassword << 1 << "" << "没有保存密码";
        QTest::newRow("wrong saved password") << true << "wrong" << 1 << "" << SignInFailedPassword;
    }
    void sendCommand()
    {
        QFETCH(bool, savePassword);
        QFETCH(QString, password);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutText);
        QFETCH(QString, errorText);
        // the server keeps the WeCom values
        for (const auto& [nm, v] : QList<QPair<int, QString>>{{81, values_.CorpId},
                                                              {82, values_.CorpSecret},
                                                              {83, values_.AccessToken},
                                                              {84, values_.AgentId}})
            RemoteSetParameter(nm, v);
        TempDataDir data;
        prepareServerModeFolder(data, savePassword, password);
        {
            // The block ends the use of this connection before the program opens the same
            // database. The inserts name the scheme as 1, the key its row gets as the first in a
            // new folder.
            QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "cli");
            ExecSQL(db, "insert into SendProject_SMS(Tagname) values ('日报')");
            ExecSQL(db, "insert into SendSMS_Content(uSendProject,ContentText,msgtype) values (1,'你好',0)");
            ExecSQL(db, "insert into SendSMS(uSendProject,Name) values (1,'张伟'),(1,'王芳')");
        }
        const qint64 before = RemoteCount("wx_messages", QString());
        QProcess p;
        // The scheme is found by its Tagname, and --yes takes the place of a user's confirmation.
        p.start(TULVEX_EXE, {"--data-dir", data.path(), "send", "--scheme", "日报", "--yes"});
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), exitCode);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), stdoutText);
        QVERIFY2(err.contains(errorText), qPrintable(err));
        // Neither secret may show up in the error output, and this is checked for the rows that
        // fail too.
        QVERIFY(!err.contains(values_.AccessToken));
        QVERIFY(!err.contains(password));
        const qint64 archived = RemoteCount("wx_messages", QString()) - before;
        // A run whose sign-in failed must leave no trace in the archive.
        QCOMPARE(archived, exitCode == 0 ? 2 : 0);
        if (exitCode == 0) {
            const Dataset last = RemoteQuery("select ToUserName,Content from wx_messages where uniqid>"
                                             + QString::number(before) + " order by uniqid");
            Dataset d = last;
            d.first();
            QCOMPARE(d.asText("ToUserName"), QStringLiteral("user0001"));
            QCOMPARE(d.asText("Content"), QStringLiteral("你好"));
        }
    }

    // `tulvex wecom token` in server mode: the token, its lifetime and fetch
    // time and the application list go to the company server, as the settings
    // window's fetch in server mode writes them.
    void tokenCommand()
    {
        for (const auto& [nm, v] : QList<QPair<int, QString>>{{81, values_.CorpId},
                                                              {82, values_.CorpSecret},
                                                              {83, QStringLiteral("old-token")},
                                                              {84, values_.AgentId}})
            RemoteSetParameter(nm, v);
        // Starts from an empty table, so that the count below can be exact.
        RemoteExec("delete from wx_agentlist");
        TempDataDir data;
        prepareServerModeFolder(data, true, AdminPassword);
        QProcess p;
        p.start(TULVEX_EXE, {"--data-dir", data.path(), "wecom", "token"});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        // Reads one parameter from the server's _parameter table, not from the local table of the
        // same name.
        auto serverPara = [](int nm) {
            Dataset d = RemoteQuery("select ParaValue from _parameter where NM=" + QString::number(nm));
            d.first();
            return d.asText("ParaValue");
        };
        const QString token = serverPara(83);
        // "old-token" was stored beforehand, so a different value proves that a new one was
        // fetched and written.
        QVERIFY(!token.isEmpty() && token != QStringLiteral("old-token"));
        // The application list must have been asked for with the new token. If no call was made,
        // value(0) gives an empty entry and the comparison fails without reading past the end.
        QCOMPARE(sim_->callsTo("/cgi-bin/agent/list").value(0).query.value("access_token").toString(), token);
        QVERIFY(QDateTime::fromString(serverPara(91), "yyyy-MM-dd HH:mm:ss").isValid());
        // Takes the first two lines of the output and compares them with what the server now holds
        // under 90 and 91.
        QCOMPARE(out.section('\n', 0, 1), "lifetime_s\t" + serverPara(90) + "\nfetched\t" + serverPara(91));
        const int apps = int(simOptions_.directory.agents.size());
        // Without applications the two counts below would agree at 0 and prove nothing.
        QVERIFY(apps > 0);
        QCOMPARE(RemoteCount("wx_agentlist", QString()), qint64(apps));
        // The leading line break ties each match to the start of a line. No application is missed,
        // since the lifetime and fetch time lines come first.
        QCOMPARE(out.count("\napplication\t"), apps);
        QVERIFY(!out.contains(token));
        // nothing of it is written locally
        QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "check");
        QCOMPARE(Scalar(db, "select count(*) from _parameter where NM in (83,90,91)").toInt(), 0);
        QCOMPARE(Scalar(db, "select count(*) from wx_agentlist").toInt(), 0);
    }
};

// Declared among the private slots, but Qt Test does not run it as a test because it returns a
// value. It uses the simulator's own company id and secret, as values_ is not filled until it has
// returned.
QString TestServerSend::FetchTokenForTests()
{
    return TokenOf(FetchToken(sim_->baseUrl(), simOptions_.corpId, simOptions_.secret));
}

// Written out by hand to get a QGuiApplication. It is declared before the test object, so it
// exists first and is destroyed last.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    TestServerSend t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_server_send.moc"
