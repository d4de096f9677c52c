/*
 * Runs the send engine against a simulated WeCom server and a temporary database, then compares
 * the requests, signals, SendSMS states and history rows. initTestCase() builds the shared folder,
 * simulator and scheme; onlineLoad() fills the member tree and renews the token that later tests
 * use, so the order of the slots matters. recipients() makes the pending list, setup() wraps it
 * with a clock that does not wait, and the test calls runHere() or start(). The command tests
 * start the built program on a data folder of its own and read its output, log and database.
 */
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
#include "send/NewsLink.h"
#include "send/SendEngine.h"
#include "send/SentMarks.h"
#include "store/Database.h"
#include "store/ParameterStore.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "wecom/WeComValues.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tulvex;
using tulvex::test::TempDataDir;
using namespace tulvex::wecomsim;

namespace {

// Returns at once and notes the length asked for, so pauses of many seconds cost no time and a
// test can compare their order and lengths.
class FakeClock : public SendClock {
public:
    QList<int> waits;
    void waitMs(int ms) override { waits << ms; }
};

// Answers without a user and keeps the texts shown. From them a test can tell a refusal by
// prepare() from the question it asks before a start.
class ScriptedPrompter : public Prompter {
public:
    QStringList shown;
    bool answer = true;
    PromptAnswer show(const Prompt& p) override
    {
        shown << p.text;
        return answer ? PromptAnswer::Yes : PromptAnswer::No;
    }
};

// Gives the first column of the first row, or an invalid QVariant when there is no row. toInt()
// turns the latter into 0, which is also the state of a pending row, so claims() checks isValid()
// to tell them apart.
QVariant scalar(const QString& sql, const QVariantList& v = {})
{
    QSqlQuery q = RunQuery(LocalDb(), sql, v);
    return q.next() ? q.value(0) : QVariant();
}

// Records like the local history, but fails at the record whose recipient is `failAt`.
class FailingRecorder : public SentRecorder {
public:
    // -1 matches none of the recipients, so nothing fails until a test sets an id.
    qint64 failAt = -1;
    // Throws before anything is written, so the failing record itself leaves no history row. The
    // other records go to the real local recorder, which lets the tests read the history table
    // afterwards.
    void recordSent(const QSqlDatabase& db, const SentRecord& r) override
    {
        if (r.recipientId == failAt)
            throw Error(QStringLiteral("archive unreachable"));
        LocalHistoryRecorder().recordSent(db, r);
    }
};

} // namespace

// The send engine against the WeCom simulator, and the member loads it resolves in.
class TestSendEngine : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDataDir> dir;
    // One simulator serves the whole class. init() clears it before every test function and data
    // row, so message counts start from zero and rules of one test do not reach the next.
    std::unique_ptr<test::SimulatorFixture> sim;
    // Null until onlineLoad() has succeeded. setup() passes it to the engines, so the runs after
    // it resolve names in that tree.
    std::shared_ptr<MemberTree> members;
    // Shared and changed in place: the member load writes the renewed access token into it, and
    // later runs and command folders use that token.
    WeComValues values;
    qint64 scheme = 0;
    // The clock of the latest setup() call. Read the waits of a run before the next setup()
    // replaces it.
    std::shared_ptr<FakeClock> clock;

    // Adds recipients to a fresh pending list; unticked names start with "-".
    QList<Recipient> recipients(const QStringList& names, const QStringList& extras = {})
    {
        ClearRecipients(LocalDb(), scheme, false);
        QList<Recipient> out;
        for (int i = 0; i < names.size(); ++i) {
            const bool unticked = names[i].startsWith('-');
            // The mark is cut off before the name is stored, so the lookup by name still works for
            // unticked recipients.
            Recipient r = AddRecipient(LocalDb(), scheme, unticked ? names[i].mid(1) : names[i], QString());
            // The extras may be fewer than the names: recipients past their end get none, while a
            // given empty text is still stored.
            if (i < extras.size())
                SetExtra(LocalDb(), r.id, extras[i]);
            // A new recipient starts ticked, so only the marked ones need a change.
            if (unticked)
                SetTicks(LocalDb(), {r.id}, false);
        }
        // Read back from the database, so the engine gets the ids, ticks and extra contents that
        // are really stored.
        return LoadRecipients(LocalDb(), scheme).pending;
    }

    // Describes a WeCom run with the shared values. The result is a copy, and tests change single
    // fields of it, such as the recorder, channel or tree, before they build the engine.
    SendSetup setup(const SendMessage& m, const QList<Recipient>& pending, SendOptions o = {})
    {
        SendSetup s;
        s.channel = SendChannel::WeCom;
        s.wecom = values;
        s.members = members;
        s.scheme = scheme;
        s.message = m;
        s.options = o;
        s.pending = pending;
        s.dataFolder = dir->path();
        clock = std::make_shared<FakeClock>();
        s.clock = clock;
        return s;
    }

    // Takes the first member with that name. Generated names can repeat, so a test that counts by
    // user needs names that are unique in the directory. An unknown name gives an empty id.
    QString userOf(const QString& name) const
    {
        for (const Member& m : sim->options().directory.members)
            if (m.name == name)
                return m.userid;
        return {};
    }

    // Messages the simulator received for one user.
    int sentTo(const QString& userId) const
    {
        // Compares the whole touser field, so this suits runs with one recipient per call: a
        // batched "user0001|user0002" counts for neither user.
        int n = 0;
        for (const QJsonObject& body : sim->sentMessages())
            n += body["touser"].toString() == userId;
        return n;
    }

    // Rows of a failure test: the run stops at the failure, or resends automatically.
    static void autoResendRows()
    {
        QTest::addColumn<bool>("autoResend");
        QTest::newRow("stop at the failure") << false;
        QTest::newRow("automatic resend") << true;
    }

    // batchRefusals() starts from this for the other kinds as well and changes the kind and title
    // afterwards.
    static SendMessage text(const QString& content)
    {
        SendMessage m;
        m.kind = KindText;
        m.held.content = content;
        return m;
    }

    // A simulator with 1001 members and a member tree naming each once.
    struct BigDirectory {
        std::unique_ptr<test::SimulatorFixture> sim;
        std::shared_ptr<MemberTree> tree = std::make_shared<MemberTree>();
        QStringList names;             // captions in directory order
        QSet<QString> disabled;        // user ids the simulator names in invaliduser
        explicit BigDirectory(int members)
        {
            SimulatorOptions opt;
            opt.directory = Directory::generate(members, 3);
            sim = std::make_unique<test::SimulatorFixture>(opt);
            for (const Member& m : opt.directory.members) {
                TWXCORPData d;
                d.Key = d.UserId = m.userid;
                // The prefix is three characters long, and batchedRun() gets the user id back with
                // mid(3).
                d.Caption = QStringLiteral("成员-") + m.userid;   // unique, unlike the generated names
                tree->addTopLevel(d);
                names << d.Caption;
                // These members are expected back in invaliduser and decide how many failures
                // batchedRun() counts.
                if (m.status == 2)
                    disabled << m.userid;
            }
            // The members have no department, so the tree stays flat and needs the lookup index
            // but no arranging.
            tree->buildIndex();
        }
    };

    QList<Recipient> manyRecipients(const QStringList& names)
    {
        ClearRecipients(LocalDb(), scheme, false);
        // One transaction for the whole list, rather than a commit for each of up to 1001 inserts.
        InTransaction(LocalDb(), [&] {
            for (const QString& n : names)
                AddRecipient(LocalDb(), scheme, n, QString());
        });
        return LoadRecipients(LocalDb(), scheme).pending;
    }

    // setup() fills in the shared simulator and its tree. The tree and the connection values have
    // to be replaced together, because the user ids and the token belong to the simulator of the
    // big directory.
    SendSetup batchSetup(const BigDirectory& big, const SendMessage& m, const QList<Recipient>& pending)
    {
        SendOptions o;
        o.batch = true;
        SendSetup s = setup(m, pending, o);
        s.members = big.tree;
        s.wecom = test::ValuesFor(*big.sim, big.sim->issueToken());
        return s;
    }

    // A data folder made by the program for `tulvex send`: the channel, the
    // WeCom values of the simulator, scheme 1 "日报" with the text "你好" for
    // 张伟 and 王芳, then `prepareSql`.
    void prepareCommandFolder(TempDataDir& data, const QString& channel, const QString& prepareSql)
    {
        // Returns the reason of a failure, or an empty text when the folder is ready.
        const QString upgrade = data.prepareWithProgram(TULVEX_EXE, sim->settingsIni());
        QVERIFY2(upgrade.isEmpty(), qPrintable(upgrade));
        QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "cli");
        test::InsertParameters(db, {{71, channel},
                                    {81, values.CorpId},
                                    {82, values.CorpSecret},
                                    {83, values.AccessToken},
                                    {84, values.AgentId}});
        // The insertion order fixes the ids: 日报 gets 1 and the two 重名 get 2 and 3. The inserts
        // below and the "2, 3" looked for in the error text depend on it.
        ExecSQL(db, "insert into SendProject_SMS(Tagname) values ('日报'),('重名'),('重名')");
        ExecSQL(db, "insert into SendSMS_Content(uSendProject,ContentText,msgtype) values (1,'你好',0)");
        // 张伟 becomes recipient 1 and 王芳 recipient 2. sendCommandBatched_data() attaches extra
        // content to recipient 2 by that number.
        ExecSQL(db, "insert into SendSMS(uSendProject,Name) values (1,'张伟'),(1,'王芳')");
        // Runs last, so that it can change the rows just inserted, for example untick them or mark
        // one as claimed.
        if (!prepareSql.isEmpty())
            ExecSQL(db, prepareSql);
    }

private slots:
    void initTestCase()
    {
        dir = test::OpenProgramFolder();
        sim = test::SimulatorServing(Directory::generate(20, 5));
        // Global settings that point this process at the simulator, so it must be running first.
        // The command tests put the same text into the folder of the started program.
        App().settings = Settings::parse(sim->settingsIni());
        values = test::ValuesFor(*sim, QStringLiteral("stale-token"));   // the load renews it (40014)
        TSMSCONFIG cfg;
        scheme = NewScheme(LocalDb(), cfg, QStringLiteral("测试方案"));
    }

    void cleanupTestCase()
    {
        // Resets the pointer and thereby ends the simulator. init() calls reset() on the object
        // instead, which clears it and keeps it running.
        sim.reset();
    }

    void init()
    {
        sim->reset();
    }

    // ---- the member list

    void onlineLoad()
    {
        LocalParameterStore store;
        MemberLoader loader(values, store);
        // The signal carries the number of the load, the tree and a success flag, in that order.
        QSignalSpy done(&loader, &MemberLoader::finished);
        const int first = loader.start();
        const int id = loader.start();   // a second load: replies of the first are dropped
        QVERIFY(done.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 200);
        QCOMPARE(done.at(0).at(0).toInt(), id);
        QVERIFY(first != id);
        QVERIFY(done.at(0).at(2).toBool());
        // The stale token was replaced in the shared values and also stored in the parameter
        // table, as the next check shows.
        QVERIFY(values.AccessToken != QLatin1String("stale-token"));
        QCOMPARE(GetParaValue(LocalDb(), ParaNo::AccessToken), values.AccessToken);
        // Kept for the tests below. QtTest runs the slots in the order of their declaration, so
        // this one has to stay ahead of the runs that use the tree.
        members = done.at(0).at(1).value<std::shared_ptr<MemberTree>>();
        QVERIFY(members && members->arranged());
        // every fifth member sits in two departments: one node under each
        const int copies = members->memberCount();
        // Members 5, 10, 15 and 20 of the 20 count twice: 20 + 4 = 24.
        QCOMPARE(copies, 24);
        const MemberTree::Node& root = members->node(members->absoluteOrder().first());
        // The count in the caption is of nodes, not of people: 24 for 20 members.
        QVERIFY(root.data.Caption.endsWith(QStringLiteral("(24)")));
        int underTwo = 0;
        for (int i = 0; i < members->size(); ++i)
            underTwo += members->node(i).data.UserId == QLatin1String("user0005");
        QCOMPARE(underTwo, 2);
        // A member left at the top would have no parent and fail here; the others must hang under
        // the department that their ParentKey names.
        for (int i = 0; i < members->size(); ++i) {
            const auto& n = members->node(i);
            if (!n.data.IsDepartment)
                QVERIFY(n.parent >= 0 && members->node(n.parent).data.Key == n.data.ParentKey);
        }
    }

    void offlineLoad()
    {
        const QSqlDatabase db = LocalDb();
        // A corp id of its own keeps these rows apart from those of the online load.
        const QString corp = QStringLiteral("corpX");
        QString warning;
        // With no rows for this corp the load still returns a tree, an empty one, and puts the
        // reason into the warning.
        QVERIFY(LoadMembersLocal(db, corp, 0, &warning)->isEmpty());
        QCOMPARE(warning, QStringLiteral("离线企业微信通讯录中未找到任何成员，请先到功能[企业微信通讯录]执行同步"));
        // Department 3 names a parent that does not exist. It must not get lost, so it becomes a
        // second top-level entry beside 总部.
        ExecSQL(db, "insert into wx_department(corpid,id,name,parentid,[order]) values (?,1,'总部',0,1),(?,2,'研发',1,2),(?,3,'孤儿',99,3)",
                {corp, corp, corp});
        // 甲 sits in departments 1 and 2 and 乙 in 2, which makes 2 + 1 = 3 member nodes. All three
        // are at or below 总部, hence its caption "总部(3)".
        ExecSQL(db, "insert into wx_userlist(corpid,userid,name,alias,department,gender,status) values "
                    "(?,'a','甲','',?,2,1),(?,'b','乙',' ','[2]',1,4)",
                {corp, QStringLiteral("[1,2]"), corp});
        // Still holds the text of the empty load; cleared, so that the next check shows the second
        // load adds none.
        warning.clear();
        auto t = LoadMembersLocal(db, corp, 4, &warning);
        QVERIFY(warning.isEmpty());
        QCOMPARE(t->memberCount(), 3);
        QCOMPARE(t->topLevel().size(), 2);   // the root and the department whose parent is absent
        QCOMPARE(t->node(t->absoluteOrder().first()).data.Caption, QStringLiteral("总部(3)"));
        const TWXCORPData* b = t->findByCaption(QStringLiteral("乙"));   // mode 4, blank alias: the name
        QVERIFY(b);
        // Code 4 gives two texts: not activated, and not followed.
        QCOMPARE(b->Status, QStringLiteral("未激活"));
        QCOMPARE(b->FollowState, QStringLiteral("未关注"));
        QCOMPARE(t->findByCaption(QStringLiteral("甲"))->ImageIndex, 40);
    }

    // ---- runs

    void fullRunWorkerThread()
    {
        QVERIFY(members);
        const QList<Recipient> list = recipients({"张伟", "王芳", "李娜"});
        // The keyword in braces is replaced for each recipient, so the second body must read 王芳您好.
        SendEngine engine(setup(text(QStringLiteral("{收信人名称}您好")), list));
        ScriptedPrompter p;
        QVERIFY(engine.prepare(p));
        QCOMPARE(p.shown, QStringList{QStringLiteral("是否开始发送消息?")});
        // The spies are connected before start(), because the worker thread may emit its first
        // signal right after it.
        QSignalSpy sent(&engine, &SendEngine::recipientSent);
        QSignalSpy finished(&engine, &SendEngine::finished);
        engine.start();
        // Waits in the event loop, which also delivers the signals of the worker thread to this
        // one. The outcome, requests and clock are read once the run has ended.
        QVERIFY(finished.wait(20000));
        const SendOutcome o = finished.at(0).at(0).value<SendOutcome>();
        QCOMPARE(o.message, QStringLiteral("完成消息发送，请确认."));
        QCOMPARE(o.sent, 3);
        QCOMPARE(sent.count(), 3);
        const QList<QJsonObject> bodies = sim->sentMessages();
        QCOMPARE(bodies.size(), 3);
        QCOMPARE(bodies[1]["touser"].toString(), QStringLiteral("user0002"));
        QCOMPARE(bodies[1]["text"].toObject()["content"].toString(), QStringLiteral("王芳您好"));
        QCOMPARE(scalar("select count(*) from SendSMS where uSendProject=? and Status=1", {scheme}).toInt(), 3);
        QCOMPARE(scalar("select content from history where toname='王芳'").toString(),
                 QStringLiteral("#文本消息# \r\n王芳您好"));
        // The sender's name in the history is a fixed prefix followed by the corp id.
        QCOMPARE(scalar("select fromname from history where toname='王芳'").toString(),
                 QStringLiteral("企业号ID-") + values.CorpId);
        // One wait of 100 ms for each of the three messages.
        QCOMPARE(clock->waits, (QList<int>{100, 100, 100}));
    }

    void pauseAndRotation()
    {
        const QList<Recipient> list = recipients({"-张伟", "-王芳", "李娜"});
        SendOptions o;
        o.pauseSeconds = 5;
        SendEngine engine(setup(text("x"), list, o));
        QSignalSpy moved(&engine, &SendEngine::rowMovedToEnd);
        // Runs on the calling thread and returns at the end of the run, so the outcome can be read
        // on the next line without waiting for signals.
        engine.runHere();
        // three pauses of five seconds before the first send, then its 100 ms
        QCOMPARE(clock->waits, (QList<int>{5000, 5000, 5000, 100}));
        // Both unticked rows take their pause and go to the end, which brings 李娜 to the front.
        // Sent, that row leaves the list, and 张伟 and 王芳 remain in their old order.
        QCOMPARE(moved.count(), 2);
        QCOMPARE(engine.pending().size(), 2);
        QCOMPARE(engine.pending().at(0).name, QStringLiteral("张伟"));
        QCOMPARE(engine.outcome().message, QStringLiteral("完成消息发送，请确认."));
    }

    void splitting()
    {
        const QList<Recipient> list = recipients({"张伟"});
        SendOptions o;
        o.split = true;
        o.splitChars = 400;
        QString content;
        // A thousand characters that cycle through fifty, with no braces that could be taken for a
        // keyword.
        for (int i = 0; i < 1000; ++i)
            content += QChar(0x4e00 + i % 50);
        SendEngine engine(setup(text(content), list, o));
        engine.runHere();
        const QList<QJsonObject> bodies = sim->sentMessages();
        QCOMPARE(bodies.size(), 3);
        // 1000 characters at 400 to a part give 400, 400 and 200.
        QCOMPARE(bodies[0]["text"].toObject()["content"].toString().size(), 400);
        QCOMPARE(bodies[1]["text"].toObject()["content"].toString().size(), 400);
        QCOMPARE(bodies[2]["text"].toObject()["content"].toString().size(), 200);
        // The first part has the usual wait, and the two that follow wait 500 ms each.
        QCOMPARE(clock->waits, (QList<int>{100, 500, 500}));
        // The history has one row for the whole text, not one per part. Its length is over 1000
        // because the kind heading stands before the 1000 characters.
        QCOMPARE(scalar("select count(*) from history where toname='张伟' and length(content)>1000").toInt(), 1);

        // a failed second part fails the recipient: no history row, status stays 0
        sim->clearCalls();
        // Lets the first part through and refuses the second. The run stops there, so two requests
        // arrive and the third part is not sent.
        sim->addFailRule(FailRule::parse("errcode=45009,path=message/send,skip=1,times=1"));
        const QList<Recipient> again = recipients({"张伟"});
        SendEngine second(setup(text(content), again, o));
        second.runHere();
        QCOMPARE(sim->sentMessages().size(), 2);
        QCOMPARE(second.outcome().end, SendOutcome::End::Failed);
        QVERIFY(second.outcome().message.startsWith(QStringLiteral("发送消息失败.\r\n原因:")));
        QCOMPARE(scalar("select Status from SendSMS where Uniqid=?", {again[0].id}).toInt(), 0);
    }

    void failure_data() { autoResendRows(); }
    void failure()
    {
        QFETCH(bool, autoResend);
        // Refuses user0002, which is 王芳, the second of the three; the other two can be sent to.
        sim->addFailRule(FailRule::parse("errcode=82001,user=user0002"));
        const QList<Recipient> list = recipients({"张伟", "王芳", "李娜"});
        SendOptions o;
        o.autoResend = autoResend;
        o.resendSeconds = 3;
        SendEngine engine(setup(text("x"), list, o));
        QSignalSpy failed(&engine, &SendEngine::recipientFailed);
        QSignalSpy countdown(&engine, &SendEngine::countdownTick);
        engine.runHere();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("王芳"));
        QVERIFY(failed.at(0).at(2).toString().contains("82001"));
        const qint64 wangId = list[1].id;
        // Without automatic resend the run ends at 王芳: one message sent, two requests made, 李娜 not
        // reached, and 王芳 first in the list and still ticked for the next run.
        if (!autoResend) {
            QCOMPARE(engine.outcome().sent, 1);
            QVERIFY(engine.outcome().message.startsWith(QStringLiteral("发送消息失败.\r\n原因:该成员未关注")));
            QCOMPARE(sim->sentMessages().size(), 2);
            QVERIFY(LoadRecipients(LocalDb(), scheme).pending.at(0).ticked);
        } else {
            // With it the run counts down and goes on to 李娜. 王芳 is unticked, in the list and in
            // the Tag column, so the resend does not try the same failure again.
            QCOMPARE(engine.outcome().sent, 2);
            QCOMPARE(engine.outcome().message, QStringLiteral("完成消息发送，请确认."));
            QCOMPARE(countdown.count(), 3);
            QCOMPARE(countdown.at(2).at(0).toInt(), 0);
            QCOMPARE(engine.pending().size(), 1);
            QCOMPARE(engine.pending().at(0).id, wangId);
            QVERIFY(!engine.pending().at(0).ticked);
            QCOMPARE(scalar("select Tag from SendSMS where Uniqid=?", {wangId}).toInt(), 0);
            // 100 for 张伟, 100 for the refused 王芳, three seconds of countdown, then 100 for 李娜.
            QCOMPARE(clock->waits, (QList<int>{100, 100, 1000, 1000, 1000, 100}));
        }
        // A refusal proves that nothing was delivered, so the claim is given back in both modes.
        QCOMPARE(scalar("select Status from SendSMS where Uniqid=?", {wangId}).toInt(), 0);
    }

    // A send whose connection broke after the request went out may have reached
    // WeCom: the recipient keeps its claim and is neither resent by the automatic
    // resend nor by a later run.
    void uncertainFailureIsNotRepeated_data() { autoResendRows(); }
    void uncertainFailureIsNotRepeated()
    {
        QFETCH(bool, autoResend);
        // Cuts the connection of the first send once, after the request has been taken in. That is
        // why sentTo() counts one message although the run sees a failure.
        sim->addFailRule(FailRule::parse("drop,path=message/send,times=1"));
        const QList<Recipient> list = recipients({"张伟", "王芳"});
        SendOptions o;
        o.autoResend = autoResend;
        o.resendSeconds = 1;
        SendEngine engine(setup(text("x"), list, o));
        QSignalSpy failed(&engine, &SendEngine::recipientFailed);
        engine.runHere();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("张伟"));
        // the operator is told the message may have arrived
        QVERIFY2(failed.at(0).at(2).toString().contains(QStringLiteral("请求可能已到达服务器，未重发")),
                 qPrintable(failed.at(0).at(2).toString()));
        const qint64 zhangId = list[0].id;
        const QString zhang = userOf(QStringLiteral("张伟"));
        QCOMPARE(sentTo(zhang), 1);
        QCOMPARE(scalar("select Status from SendSMS where Uniqid=?", {zhangId}).toInt(), int(StatusClaimed));
        // The resend goes on with 王芳, and the uncertain 张伟 is no longer in the engine's list.
        if (autoResend) {
            QCOMPARE(engine.outcome().sent, 1);
            QCOMPARE(engine.outcome().message, QStringLiteral("完成消息发送，请确认."));
            for (const Recipient& r : engine.pending())
                QVERIFY(r.id != zhangId);
        } else {
            QCOMPARE(engine.outcome().sent, 0);
            QCOMPARE(engine.outcome().end, SendOutcome::End::Failed);
            QVERIFY(engine.outcome().message.contains(QStringLiteral("请求可能已到达服务器")));
        }
        // a later run over the same list leaves the uncertain recipient alone
        SetTicks(LocalDb(), {zhangId}, true);
        // Loaded again with the tick set, so what holds 张伟 back in this run is the claim in the
        // database and not a missing tick.
        SendEngine again(setup(text("x"), LoadRecipients(LocalDb(), scheme).pending, o));
        QSignalSpy skipped(&again, &SendEngine::recipientSkipped);
        again.runHere();
        QCOMPARE(sentTo(zhang), 1);
        QCOMPARE(skipped.count(), 1);
        QCOMPARE(skipped.at(0).at(0).toLongLong(), zhangId);
        // One message in both modes: the resend of the first run sent it, or else this second run
        // did.
        QCOMPARE(sentTo(userOf(QStringLiteral("王芳"))), 1);
    }

    // Only a connection that failed after the request went out makes a send
    // uncertain; a refusal is released for the next run whatever its words say.
    void refusalIsReleasedWhateverItSays()
    {
        // The server's message repeats the engine's own words for an uncertain send. If the engine
        // judged by those words, the claim would stay and a later run would skip the recipient.
        sim->addFailRule(FailRule::parse(
            QStringLiteral("errcode=82001,path=message/send,times=1,errmsg=，请求可能已到达服务器，未重发")));
        const QList<Recipient> list = recipients({"张伟"});
        SendEngine engine(setup(text("x"), list));
        QSignalSpy failed(&engine, &SendEngine::recipientFailed);
        engine.runHere();
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.at(0).at(2).toString().contains(QStringLiteral("请求可能已到达服务器")),
                 qPrintable(failed.at(0).at(2).toString()));
        QCOMPARE(scalar("select Status from SendSMS where Uniqid=?", {list[0].id}).toInt(), int(StatusPending));
    }

    void stopBetweenRecipients()
    {
        const QList<Recipient> list = recipients({"张伟", "王芳", "李娜"});
        SendEngine engine(setup(text("x"), list));
        // The engine runs on this thread, so the slot is called directly and stop() takes effect
        // before the second recipient.
        connect(&engine, &SendEngine::recipientSent, &engine, [&] { engine.stop(); });
        engine.runHere();
        QCOMPARE(engine.outcome().sent, 1);
        QCOMPARE(engine.outcome().end, SendOutcome::End::Stopped);
        QCOMPARE(engine.outcome().unsent, 2);
        QCOMPARE(sim->sentMessages().size(), 1);
    }

    // Marks are written behind the run: in order, whole, and up to the first
    // failure; every mark is settled once, written or not.
    void sentMarks()
    {
        // The names read from the history below must come from this test alone.
        ExecSQL(LocalDb(), QStringLiteral("delete from history"));
        const QList<Recipient> list = recipients({"张伟", "王芳", "李娜", "刘洋"});
        auto recorder = std::make_shared<FailingRecorder>();
        recorder->failAt = list[2].id;
        QStringList settled;
        {
            // a queue of one: add() waits for the writer
            SentMarks marks(recorder, [&](const SentRecord& r, const QString& failure) {
                // Called once for each mark, in order; the failure text is empty when the mark was
                // written.
                settled << r.toName + '/' + failure;
            }, 1, 0);
            for (const Recipient& r : list) {
                SentRecord rec;
                rec.recipientId = r.id;
                rec.toName = r.name;
                rec.logText = QStringLiteral("log ") + r.name;
                marks.add(rec);
            }
            // Waits until all marks are settled. error(), unwritten() and the settled list are
            // read only after it, since the writer works behind the caller.
            marks.finish();
            QCOMPARE(marks.error(), QStringLiteral("archive unreachable"));
            // 李娜 and 刘洋: after the first failure later marks are not tried, but they are still
            // settled, with the same error text.
            QCOMPARE(marks.unwritten(), 2);
        }
        QCOMPARE(settled, (QStringList{"张伟/", "王芳/", "李娜/archive unreachable", "刘洋/archive unreachable"}));
        QStringList names;
        QSqlQuery q = RunQuery(LocalDb(), QStringLiteral("select toname from history order by uniqid"));
        while (q.next())
            names << q.value(0).toString();
        QCOMPARE(names, (QStringList{"张伟", "王芳"}));
        QList<int> statuses;
        for (const Recipient& r : list)
            statuses << scalar("select Status from SendSMS where Uniqid=?", {r.id}).toInt();
        // The marks are added here without an engine, so no claim was taken and the unwritten rows
        // are still at 0. In the run below such rows stay at 3.
        QCOMPARE(statuses, (QList<int>{1, 1, 0, 0}));

        // A run whose record fails ends with that error, the earlier marks kept.
        // What was sent but not marked stays claimed: a second run over the
        // same list sends nobody twice.
        ExecSQL(LocalDb(), QStringLiteral("delete from history"));
        const QList<Recipient> again = recipients({"张伟", "王芳", "李娜"});
        SendSetup st = setup(text("x"), again);
        recorder->failAt = again[1].id;
        // Replaces the default recorder for this run alone; the second run below comes from a new
        // setup().
        st.recorder = recorder;
        SendEngine engine(st);
        QSignalSpy recorded(&engine, &SendEngine::recipientRecorded);
        engine.runHere();
        QCOMPARE(engine.outcome().end, SendOutcome::End::Error);
        QCOMPARE(engine.outcome().message, SendEngine::MarkFailedText(QStringLiteral("archive unreachable")));
        QCOMPARE(scalar("select Status from SendSMS where Uniqid=?", {again[0].id}).toInt(), 1);
        QCOMPARE(scalar("select Status from SendSMS where Uniqid=?", {again[1].id}).toInt(), int(StatusClaimed));
        QCOMPARE(scalar("select count(*) from history").toInt(), 1);
        // Every message sent gets its recorded signal, with or without an error. The number is not
        // fixed, because the writer runs behind and a third message may have gone out before its
        // failure is seen.
        QCOMPARE(recorded.count(), engine.outcome().sent);
        QCOMPARE(recorded.at(0).at(2).toString(), QString());
        QCOMPARE(recorded.at(1).at(2).toString(), QStringLiteral("archive unreachable"));
        for (const Recipient& r : again) {
            const int status = scalar("select Status from SendSMS where Uniqid=?", {r.id}).toInt();
            // sent exactly when no longer pending
            QVERIFY2((sentTo(userOf(r.name)) == 1) == (status != StatusPending), qPrintable(r.name));
        }
        // Two or three messages, depending on how far sending was ahead of the writer, so the
        // later checks count from here.
        const int firstRun = int(sim->sentMessages().size());
        recorder->failAt = -1;
        SendEngine second(setup(text("x"), again));
        QSignalSpy skipped(&second, &SendEngine::recipientSkipped);
        second.runHere();
        // Whoever the first run did not reach is sent to now, and the others are skipped; together
        // that must make three.
        QCOMPARE(second.outcome().skipped + second.outcome().sent, 3);
        QCOMPARE(int(sim->sentMessages().size()), firstRun + second.outcome().sent);
        // 张伟 has the written mark and counts as sent. 王芳 was sent to without a mark, so the claim
        // left behind is the reason for the skip.
        QCOMPARE(skipped.at(0).at(3).toInt(), int(Claim::AlreadySent));
        QCOMPARE(skipped.at(1).at(3).toInt(), int(Claim::ClaimedElsewhere));
        for (const Recipient& r : again)
            QCOMPARE(sentTo(userOf(r.name)), 1);
    }

    // The marks of one batched call are written all or none: a record that
    // fails takes its whole call's marks with it (they stay claimed), while
    // what was written before the call stays.
    void batchedMarksAllOrNone()
    {
        ExecSQL(LocalDb(), QStringLiteral("delete from history"));
        const QList<Recipient> list = recipients({"张伟", "王芳", "李娜", "刘洋", "陈静"});
        // State 3 is what a claim leaves, so a mark that was not written can be told from one that
        // was: 3 against 1.
        ExecSQL(LocalDb(), QStringLiteral("update SendSMS set Status=3"));
        auto recorder = std::make_shared<FailingRecorder>();
        // 刘洋 is in the middle of the second call, so the test has a record before and one after
        // the failing one.
        recorder->failAt = list[3].id;
        const auto record = [&](int i) {
            SentRecord rec;
            rec.recipientId = list[i].id;
            rec.toName = list[i].name;
            rec.logText = QStringLiteral("log ") + list[i].name;
            return rec;
        };
        QStringList settled;
        {
            SentMarks marks(recorder, [&](const SentRecord& r, const QString& failure) {
                settled << r.toName + '/' + failure;
            });
            // Hands over the records of one call as a unit, which is written in one piece.
            marks.addMany({record(0), record(1)});
            // Settles the first call before the second is handed over. More marks may be added
            // after finish().
            marks.finish();
            marks.addMany({record(2), record(3), record(4)});
            marks.finish();
            QCOMPARE(marks.error(), QStringLiteral("archive unreachable"));
            // All of the second call. 李娜 comes before the failing record and would have been
            // written on its own, yet is undone with it.
            QCOMPARE(marks.unwritten(), 3);
        }
        QCOMPARE(settled, (QStringList{"张伟/", "王芳/", "李娜/archive unreachable", "刘洋/archive unreachable",
                                       "陈静/archive unreachable"}));
        QList<int> statuses;
        for (const Recipient& r : list)
            statuses << scalar("select Status from SendSMS where Uniqid=?", {r.id}).toInt();
        QCOMPARE(statuses, (QList<int>{1, 1, 3, 3, 3}));
        QCOMPARE(scalar("select group_concat(toname, ',') from history").toString(), QStringLiteral("张伟,王芳"));

        // the local history writes a call's rows in one go, as one-by-one would
        ExecSQL(LocalDb(), QStringLiteral("delete from history"));
        // Records 2 and 4 leave a gap in the list; the rows must come out in the order given, each
        // with its own text.
        LocalHistoryRecorder().recordSentMany(LocalDb(), {record(2), record(4)});
        QCOMPARE(scalar("select group_concat(toname || ':' || content, ',') from history").toString(),
                 QStringLiteral("李娜:log 李娜,陈静:log 陈静"));
    }

    // A writer that hangs holds at most the stated number of marks; the next
    // add() waits for it.
    void markBoundWhileTheWriterHangs()
    {
        // Holds the writer inside recordSent() until a test sets open. The predicate is checked
        // again after each wake-up, so a spurious one does not let the writer go on.
        struct Hanging : SentRecorder {
            std::mutex m;
            std::condition_variable cv;
            bool open = false;
            void recordSent(const QSqlDatabase&, const SentRecord&) override
            {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [this] { return open; });
            }
        };
        auto recorder = std::make_shared<Hanging>();
        const QList<Recipient> list = recipients({"张伟"});
        // Atomic, because this thread reads it while the other still counts.
        std::atomic<int> added{0};
        {
            SentMarks marks(recorder);
            // add() blocks when the bound is reached, so it needs a thread of its own; this one
            // stays free to release the writer.
            std::thread adder([&] {
                for (int i = 0; i < 40; ++i) {
                    SentRecord rec;
                    rec.recipientId = list[0].id;
                    marks.add(rec);
                    ++added;
                }
            });
            // Time enough for the other thread to come to a stop. With no bound it would have
            // counted to 40 by then.
            QTest::qWait(500);
            QCOMPARE(added.load(), 32);   // queued and being written together
            {
                // Set under the mutex, so the change cannot fall between the writer's check and
                // its wait and be missed.
                std::lock_guard<std::mutex> g(recorder->m);
                recorder->open = true;
            }
            recorder->cv.notify_all();
            // All 40 marks have to be added before finish() waits for them, so the thread ends
            // first.
            adder.join();
            marks.finish();
            QVERIFY(marks.error().isEmpty());
        }
        QCOMPARE(added.load(), 40);
    }

    // The claim taken before each request, by what the row holds.
    void claims_data()
    {
        QTest::addColumn<int>("stored");   // -1: the row is gone
        QTest::addColumn<int>("claim");
        QTest::addColumn<int>("afterClaim");
        QTest::addColumn<int>("afterRelease");
        QTest::newRow("pending") << 0 << int(Claim::Taken) << 3 << 0;
        // A failed row can be claimed like a pending one, which is how a later run picks up the
        // members that a batched call did not reach.
        QTest::newRow("failed by another program") << 2 << int(Claim::Taken) << 3 << 0;
        QTest::newRow("sent") << 1 << int(Claim::AlreadySent) << 1 << 1;
        // Releasing sets a claimed row back to 0 whoever holds the claim. Only a run whose own
        // claim was answered with Taken may therefore release it.
        QTest::newRow("claimed by another run") << 3 << int(Claim::ClaimedElsewhere) << 3 << 0;
        QTest::newRow("deleted") << -1 << int(Claim::Gone) << -1 << -1;
    }
    void claims()
    {
        QFETCH(int, stored);
        QFETCH(int, claim);
        QFETCH(int, afterClaim);
        QFETCH(int, afterRelease);
        const QList<Recipient> two = recipients({"张伟", "王芳"});
        const Recipient r = two[0];
        if (stored < 0)
            DeleteRecipients(LocalDb(), {r.id});
        else
            SetStatus(LocalDb(), {r.id}, stored);
        // Gives -1 for a deleted row, the same value the data rows use.
        auto status = [&] {
            const QVariant v = scalar("select Status from SendSMS where Uniqid=?", {r.id});
            return v.isValid() ? v.toInt() : -1;
        };
        QCOMPARE(int(ClaimRecipient(LocalDb(), r.id)), claim);
        QCOMPARE(status(), afterClaim);
        // There is a reason to show for every answer except Taken.
        QCOMPARE(ClaimRefusalText(Claim(claim)).isEmpty(), claim == int(Claim::Taken));
        ReleaseClaim(LocalDb(), r.id);
        QCOMPARE(status(), afterRelease);

        // the claims of a batched call, in one statement, come out the same
        if (stored >= 0)
            SetStatus(LocalDb(), {r.id}, stored);
        // This recipient was added after r but is asked for first: the answers must follow the
        // order of the ids given, and a refusal of r must not cost this one its claim.
        const Recipient free = two[1];
        const QList<Claim> many = ClaimRecipients(LocalDb(), {free.id, r.id});
        QCOMPARE(many.size(), 2);
        QCOMPARE(many[0], Claim::Taken);
        QCOMPARE(int(many[1]), claim);
        QCOMPARE(status(), afterClaim);
        QCOMPARE(scalar("select Status from SendSMS where Uniqid=?", {free.id}).toInt(), int(StatusClaimed));
    }

    // Two runs over one scheme at once, each with the whole list: every
    // recipient gets one message, sent by one run and skipped by the other.
    void twoRunsNeverSendTwice()
    {
        QVERIFY(members);
        QStringList names, users;   // members who can receive
        // Takes active members with names not yet used. Recipients are looked up by name, so two
        // of one name would go to the same user and upset the counts.
        for (const Member& m : sim->options().directory.members)
            if (m.status == 1 && names.size() < 12 && !names.contains(m.name)) {
                names << m.name;
                users << m.userid;
            }
        QCOMPARE(names.size(), 12);
        const QList<Recipient> list = recipients(names);
        ExecSQL(LocalDb(), QStringLiteral("delete from history"));
        // Both engines hold their own copy of the same list, in which all twelve are pending. What
        // divides the work between them is the claim in the database.
        SendEngine first(setup(text("x"), list));
        SendEngine second(setup(text("x"), list));
        QSignalSpy firstDone(&first, &SendEngine::finished);
        QSignalSpy secondDone(&second, &SendEngine::finished);
        first.start();
        second.start();
        QTRY_COMPARE_WITH_TIMEOUT(firstDone.count(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(secondDone.count(), 1, 30000);
        const SendOutcome a = first.outcome();
        const SendOutcome b = second.outcome();
        QVERIFY2(a.end == SendOutcome::End::Completed && b.end == SendOutcome::End::Completed,
                 qPrintable(a.message + " / " + b.message));
        QCOMPARE(a.sent + b.sent, 12);
        // Both runs pass over all twelve, 24 visits in all: 12 end in a message and 12 in a skip,
        // however they are split.
        QCOMPARE(a.skipped + b.skipped, 12);
        QCOMPARE(a.failed + b.failed, 0);
        QCOMPARE(int(sim->sentMessages().size()), 12);
        for (const QString& u : users)
            QCOMPARE(sentTo(u), 1);
        // Counts from the first id of this list, so sent rows of earlier lists stay out.
        QCOMPARE(scalar("select count(*) from SendSMS where Uniqid>=? and Status=1", {list[0].id}).toInt(), 12);
        QCOMPARE(scalar("select count(*) from history").toInt(), 12);
    }

    void refusals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("warning");
        QTest::newRow("empty text") << int(KindText) << true << true << "不允许发送空消息，请新建或编辑消息内容";
        QTest::newRow("news without title") << int(KindNews) << true << true << "图文消息标题不能为空.";
        QTest::newRow("html without title") << int(KindHtmlNews) << true << true << "标题不能为空.";
        // A file message needs neither text nor title here, so this row and the next reach the
        // check they are about.
        QTest::newRow("not configured") << int(KindFile) << false << true << "企业微信尚未配置.";
        QTest::newRow("nothing ticked") << int(KindFile) << true << false << SendEngine::NoTickedText();
    }
    void refusals()
    {
        QFETCH(int, kind);
        QFETCH(bool, configured);
        QFETCH(bool, ticked);
        QFETCH(QString, warning);
        SendMessage m;
        m.kind = kind;
        SendSetup s = setup(m, recipients({ticked ? "张伟" : "-张伟"}));
        // An empty token is enough to make the WeCom values count as not configured.
        if (!configured)
            s.wecom.AccessToken.clear();
        SendEngine engine(s);
        ScriptedPrompter p;
        QVERIFY(!engine.prepare(p));
        // One prompt, and it is the warning: the question about starting was not asked.
        QCOMPARE(p.shown, QStringList{warning});
    }

    void pictureAndFileKinds()
    {
        // a given picture, and a text picture rendered into the day folder
        const QString pic = dir->filePath("given.jpg");
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(Qt::red);
        // The file stays in the shared folder, and newsAndHtmlNewsRuns() uses it again as its
        // cover.
        QVERIFY(img.save(pic, "JPG"));
        SendMessage given;
        given.kind = KindPicture;
        // Type 1 sends the file named in picture. Below, type 0 draws a picture from the title and
        // extra content, and type 2 takes the pictures named in the extra content.
        given.pictureType = 1;
        given.picture = pic;
        SendEngine e1(setup(given, recipients({"张伟"})));
        e1.runHere();
        QCOMPARE(e1.outcome().sent, 1);
        QCOMPARE(sim->sentMessages().last()["msgtype"].toString(), QStringLiteral("image"));
        // Descending by id gives the latest row, since the history still holds those of earlier
        // tests.
        QCOMPARE(scalar("select content from history order by uniqid desc").toString(),
                 QStringLiteral("#图片消息# \r\n<image>") + pic + QStringLiteral("</image>"));

        SendMessage rendered;
        rendered.kind = KindPicture;
        rendered.pictureType = 0;
        rendered.held.title = QStringLiteral("{收信人名称}的工资条");
        SendEngine e2(setup(rendered, recipients({"王芳"}, {QStringLiteral("{基本工资}5000{/}{奖金}200")})));
        e2.runHere();
        QCOMPARE(e2.outcome().sent, 1);
        const QString log = scalar("select content from history order by uniqid desc").toString();
        // Takes the text between the two tags, the path of the picture that was drawn.
        const QString path = log.section("<image>", 1).section("</image>", 0, 0);
        // A drawn picture is kept in the store below the data folder, so the path in the history
        // still leads to a file.
        QVERIFY2(path.startsWith(dir->path() + "StoreData/"), qPrintable(path));
        QVERIFY(QFileInfo(path).isFile());

        // wizard pictures and files: a missing file fails with its place
        SendMessage wizard;
        wizard.kind = KindPicture;
        wizard.pictureType = 2;
        // The first picture exists and the second does not; the failure text must name the missing
        // one with its path.
        SendEngine e3(setup(wizard, recipients({"李娜"}, {"<image>" + pic + "</image>\r\n<image>/nonexistent/x.jpg</image>"})));
        e3.runHere();
        QCOMPARE(e3.outcome().message,
                 QStringLiteral("发送消息失败.\r\n原因:找不到图片，请检查是否存在.\r\n位置:/nonexistent/x.jpg"));

        SendMessage file;
        file.kind = KindFile;
        file.held.content = QStringLiteral("请查收");
        SendEngine e4(setup(file, recipients({"张伟"}, {"<file>" + pic + "</file>"})));
        e4.runHere();
        QCOMPARE(e4.outcome().sent, 1);
        const QList<QJsonObject> b = sim->sentMessages();
        // One recipient gets two messages, first the text and then the file, so the text is the
        // last but one. The outcome still counts one sent.
        QCOMPARE(b.at(b.size() - 2)["msgtype"].toString(), QStringLiteral("text"));
        QCOMPARE(b.last()["msgtype"].toString(), QStringLiteral("file"));
        // The given picture, the drawn one and the file make three uploads. The number is open
        // above that, because the run with the missing picture may have uploaded its first one.
        QVERIFY(sim->callsTo("/cgi-bin/media/upload").size() >= 3);

        // a file message whose extra content names no file, or names a folder
        SendMessage bare;
        bare.kind = KindFile;
        SendEngine e5(setup(bare, recipients({"张伟", "王芳"}, {QString(), "<file>" + dir->path() + "</file>"})));
        e5.runHere();
        QCOMPARE(e5.outcome().message, QStringLiteral("发送消息失败.\r\n原因:错误:找不到文件,请检查是否存在."));
    }

    // A fault of the program itself (here the picture cache's table is gone) ends
    // the run with its text: no countdown, no skipping on to the next recipient.
    void programFailureEndsRun()
    {
        const QString pic = dir->filePath("cover.jpg");
        QImage img(20, 20, QImage::Format_RGB32);
        img.fill(Qt::blue);
        QVERIFY(img.save(pic, "JPG"));
        ExecSQL(LocalDb(), QStringLiteral("alter table wx_pic rename to wx_pic_gone"));
        // Renames the table back even when a failed check leaves the test early; the tests that
        // follow need it.
        const auto restore = qScopeGuard(
            [] { ExecSQL(LocalDb(), QStringLiteral("alter table wx_pic_gone rename to wx_pic")); });
        SendMessage news;
        news.kind = KindNews;
        news.held.title = QStringLiteral("通知");
        news.held.content = QStringLiteral("正文");
        news.picture = pic;
        SendOptions o;
        // Automatic resend is on, so an ordinary failure would start a countdown and go on to 王芳.
        // That neither happens shows that the engine treats a fault of its own differently.
        o.autoResend = true;
        o.resendSeconds = 1;
        const QList<Recipient> list = recipients({"张伟", "王芳"});
        SendEngine engine(setup(news, list, o));
        QSignalSpy failed(&engine, &SendEngine::recipientFailed);
        QSignalSpy countdown(&engine, &SendEngine::countdownStarted);
        engine.runHere();
        QCOMPARE(engine.outcome().end, SendOutcome::End::Error);
        QCOMPARE(engine.outcome().kind, PromptKind::Error);
        // The text is the database's own, naming the table, without the heading used for failed
        // sends.
        QVERIFY2(engine.outcome().message.contains(QStringLiteral("wx_pic")), qPrintable(engine.outcome().message));
        QVERIFY(!engine.outcome().message.startsWith(QStringLiteral("发送消息失败")));
        QCOMPARE(countdown.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toLongLong(), list[0].id);
        QCOMPARE(sim->sentMessages().size(), 0);
        // the recipient keeps its place and its tick, unsent
        QCOMPARE(engine.pending().at(0).id, list[0].id);
        QVERIFY(engine.pending().at(0).ticked);
        // Nothing went out, so the recipient is not left claimed and a later run can send.
        QCOMPARE(scalar("select Status from SendSMS where Uniqid=?", {list[0].id}).toInt(), 0);
    }

    // Two members shown under one name: the record of the sent message names the
    // member the message was addressed to, the first node of that name.
    void recordNamesTheAddressee()
    {
        // Keeps the records instead of writing history rows, because the user id checked here is a
        // field of the record.
        struct Capture : SentRecorder {
            QList<SentRecord> records;
            void recordSent(const QSqlDatabase&, const SentRecord& r) override { records << r; }
        };
        auto tree = std::make_shared<MemberTree>();
        // The order of the two ids decides: a lookup by the shared caption must find user0002,
        // which is added first.
        for (const char* id : {"user0002", "other-wang"}) {
            TWXCORPData m;
            m.Key = m.UserId = QString::fromLatin1(id);
            m.Caption = QStringLiteral("王芳");
            tree->addTopLevel(m);
        }
        tree->buildIndex();
        SendSetup s = setup(text("x"), recipients({"王芳"}));
        // Messages of this channel reach the same simulator, as the check of its last message
        // shows.
        s.channel = SendChannel::Server;
        s.members = tree;
        auto capture = std::make_shared<Capture>();
        s.recorder = capture;
        SendEngine engine(s);
        engine.runHere();
        QCOMPARE(engine.outcome().sent, 1);
        QCOMPARE(sim->sentMessages().last()["touser"].toString(), QStringLiteral("user0002"));
        QCOMPARE(capture->records.size(), 1);
        // Address and record must name the same member. A second lookup that found the other node
        // would put the wrong user into the record.
        QCOMPARE(capture->records[0].userId, QStringLiteral("user0002"));
    }

    // ---- batched runs (one message/send call for many members)

    // 1001 recipients go out in two calls; WeCom's invaliduser fails exactly
    // those members (free for a later run), everyone else is marked sent with
    // a history row as a per-recipient run writes it.
    void batchedRun()
    {
        BigDirectory big(1001);
        ExecSQL(LocalDb(), QStringLiteral("delete from history"));
        const QList<Recipient> list = manyRecipients(big.names);
        SendEngine engine(batchSetup(big, text("各位好"), list));
        ScriptedPrompter prompter;
        QVERIFY(engine.prepare(prompter));
        QSignalSpy failed(&engine, &SendEngine::recipientFailed);
        engine.runHere();
        const QList<QJsonObject> calls = big.sim->sentMessages();
        QVERIFY2(calls.size() == 2, qPrintable(engine.outcome().message.simplified()));
        QStringList addressed;
        for (const QJsonObject& c : calls)
            addressed << c["touser"].toString().split('|');
        // 999 separators mean 1000 users, so 1001 recipients need a second call with one.
        QCOMPARE(calls[0]["touser"].toString().count('|'), 999);
        QCOMPARE(calls[1]["touser"].toString(), QStringLiteral("user1001"));
        QCOMPARE(calls[0]["text"].toObject()["content"].toString(), QStringLiteral("各位好"));
        // Rebuilds the user ids from the captions by cutting the three-character prefix.
        QStringList everyone;
        for (const QString& n : big.names)
            everyone << n.mid(3);
        QCOMPARE(addressed, everyone);   // each once, in list order

        // Makes sure the directory has enough disabled members for the counts below to mean
        // something.
        QVERIFY(big.disabled.size() >= 100);
        QCOMPARE(engine.outcome().sent, 1001 - int(big.disabled.size()));
        QCOMPARE(engine.outcome().failed, int(big.disabled.size()));
        QCOMPARE(failed.count(), int(big.disabled.size()));
        // The run went through the whole list, yet it ends as failed because some members were not
        // reached.
        QCOMPARE(engine.outcome().end, SendOutcome::End::Failed);
        QVERIFY2(engine.outcome().message.contains(QStringLiteral("%1 个收信人未能送达").arg(big.disabled.size())),
                 qPrintable(engine.outcome().message));
        QSqlQuery q = RunQuery(LocalDb(), "select Name, Status from SendSMS where uSendProject=? and Name like '成员-%' "
                                          "order by Uniqid", {scheme});
        int rows = 0;
        while (q.next()) {
            ++rows;
            const bool unreached = big.disabled.contains(q.value(0).toString().mid(3));
            // Unreached members become failed, not pending. claims() shows that such a row can be
            // claimed again.
            QCOMPARE(q.value(1).toInt(), unreached ? int(StatusFailed) : int(StatusSent));
        }
        QCOMPARE(rows, 1001);
        QCOMPARE(scalar("select count(*) from history").toInt(), engine.outcome().sent);
        // The unreached leave the list too, unlike a failed recipient of a per-recipient run, who
        // stays in it.
        QVERIFY(engine.pending().isEmpty());

        // the history row of a batched recipient is the one a per-recipient run writes
        const QString batched = scalar("select fromname || '/' || content from history where toname=?",
                                       {big.names.first()}).toString();
        // Emptied, so that the last query finds just the row of the single run.
        ExecSQL(LocalDb(), QStringLiteral("delete from history"));
        SendSetup single = batchSetup(big, text("各位好"), manyRecipients({big.names.first()}));
        // The same values, tree and text, with batching as the one difference.
        single.options.batch = false;
        SendEngine one(single);
        one.runHere();
        QCOMPARE(one.outcome().sent, 1);
        QCOMPARE(scalar("select fromname || '/' || content from history").toString(), batched);
    }

    // A text split into parts: one call per part, each to the same members.
    void batchedParts()
    {
        BigDirectory big(5);
        const QList<Recipient> list = manyRecipients(big.names.mid(0, 3));
        // 60 characters of one kind and 30 of another, so the cut after 60 falls exactly between
        // them and the second part is easy to recognise.
        SendSetup s = batchSetup(big, text(QString(60, QChar(0x4E00)) + QString(30, QChar(0x4E8C))), list);
        s.options.split = true;
        s.options.splitChars = 60;
        SendEngine engine(s);
        engine.runHere();
        const QList<QJsonObject> calls = big.sim->sentMessages();
        QCOMPARE(calls.size(), 2);
        for (const QJsonObject& c : calls)
            QCOMPARE(c["touser"].toString(), QStringLiteral("user0001|user0002|user0003"));
        QCOMPARE(calls[1]["text"].toObject()["content"].toString(), QString(30, QChar(0x4E8C)));
        // Counts recipients, not calls: two calls with three users each still make 3.
        QCOMPARE(engine.outcome().sent, 3);
    }

    // Only runs in which nothing is personalised may be batched.
    void batchRefusals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("extras");   // per recipient; a name starting with "-" is unticked
        // 1 is the WeCom channel that setup() uses, 2 the server mode and 0 the personal channel.
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("refusal");      // empty: allowed
        const QString head = QStringLiteral("合并发送只用于没有个性化内容的消息:");
        QTest::newRow("plain text") << int(KindText) << "通知" << "" << QStringList{"", ""} << 1 << "";
        QTest::newRow("server channel") << int(KindText) << "通知" << "" << QStringList{"", ""} << 2 << "";
        QTest::newRow("name keyword") << int(KindText) << "{收信人名称}您好" << "" << QStringList{"", ""} << 1
                                      << head + "消息中含有关键字，请取消\"合并发送\".";
        QTest::newRow("extra keyword in a news title")
            << int(KindNews) << "正文" << "标题{附加消息内容}" << QStringList{"", ""} << 1
            << head + "消息中含有关键字，请取消\"合并发送\".";
        QTest::newRow("extra content") << int(KindText) << "通知" << "" << QStringList{"", "工资:100"} << 1
                                       << head + "收信人(b)有附加内容，请取消\"合并发送\".";
        // Refused although the extra contents are empty: with this kind the files come from there,
        // so the message differs by recipient.
        QTest::newRow("files from extra content") << int(KindFile) << "附件" << "" << QStringList{"", ""} << 1
                                                  << head + "图片或文件取自收信人的附加内容，请取消\"合并发送\".";
        QTest::newRow("personal channel") << int(KindText) << "通知" << "" << QStringList{"", ""} << 0
                                          << head + "个人微信号通道不能合并发送.";
    }
    void batchRefusals()
    {
        QFETCH(int, kind);
        QFETCH(QString, content);
        QFETCH(QString, title);
        QFETCH(QStringList, extras);
        QFETCH(int, channel);
        QFETCH(QString, refusal);
        SendMessage m = text(content);
        m.kind = kind;
        m.held.title = title;
        QList<Recipient> pending;
        for (int i = 0; i < extras.size(); ++i) {
            Recipient r;
            r.id = i + 1;
            // Gives the names a and b, which is why the expected refusal speaks of (b).
            r.name = QString(QChar('a' + i));
            r.extra = extras[i];
            pending << r;
        }
        QCOMPARE(BatchRefusal(SendChannel(channel), SendMessage(m), pending), refusal);
        // an unticked recipient's extra content does not count
        for (Recipient& r : pending)
            r.ticked = r.extra.isEmpty();
        // The one recipient with extra content is now unticked, so the reason is gone and batching
        // is allowed.
        if (refusal.contains(QStringLiteral("有附加内容")))
            QCOMPARE(BatchRefusal(SendChannel(channel), m, pending), QString());
        // the run refuses before it sends anything
        if (!refusal.isEmpty() && channel == 1) {
            // The run itself is tried for the WeCom channel alone, because setup() builds no
            // other.
            SendOptions o;
            o.batch = true;
            SendEngine engine(setup(m, recipients({"张伟", "王芳"}, extras), o));
            ScriptedPrompter prompter;
            QVERIFY(!engine.prepare(prompter));
            // The stored recipients have real names, so the (b) of the expected text is exchanged
            // for the second of them.
            QCOMPARE(prompter.shown, QStringList{refusal.replace("(b)", "(王芳)")});
        }
    }

    // Marks of a batched call are written only once WeCom accepted it: while
    // the call is under way its recipients are claimed and none is sent; a
    // refused call frees them, one whose connection broke after the request
    // keeps them claimed.
    void batchedMarksWaitForTheCall_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<int>("endStatus");
        // The delayed reply leaves time to look at the rows while the call is under way.
        QTest::newRow("accepted") << "delay=600,path=message/send" << int(StatusSent);
        // When the whole call is refused, nobody was reached and all nine go back to pending.
        // Members named in the invaliduser of an accepted call become failed instead, as in
        // batchedRun().
        QTest::newRow("refused") << "errcode=45009,path=message/send" << int(StatusPending);
        QTest::newRow("broken after the request") << "drop,path=message/send" << int(StatusClaimed);
    }
    void batchedMarksWaitForTheCall()
    {
        QFETCH(QString, rule);
        QFETCH(int, endStatus);
        BigDirectory big(9);   // none disabled
        big.sim->addFailRule(FailRule::parse(rule));
        ExecSQL(LocalDb(), QStringLiteral("delete from history"));
        const QList<Recipient> list = manyRecipients(big.names);
        SendEngine engine(batchSetup(big, text("x"), list));
        QSignalSpy started(&engine, &SendEngine::recipientStarted);
        // Reads the states from the database every time it is called, once during the call and
        // once after it.
        const auto statuses = [&] {
            QList<int> out;
            for (const Recipient& r : list)
                out << scalar("select Status from SendSMS where Uniqid=?", {r.id}).toInt();
            return out;
        };
        engine.start();
        if (rule.startsWith("delay")) {
            // the call is under way (the simulator holds its reply): claimed, nobody sent, no history
            QTRY_VERIFY_WITH_TIMEOUT(started.count() > 0, 5000);
            QCOMPARE(statuses(), QList<int>(9, int(StatusClaimed)));
            QCOMPARE(scalar("select count(*) from history").toInt(), 0);
        }
        // Waits for the end of the run, after which the states and the history no longer change.
        QVERIFY(engine.wait(20000));
        QCOMPARE(statuses(), QList<int>(9, endStatus));
        QCOMPARE(scalar("select count(*) from history").toInt(), endStatus == StatusSent ? 9 : 0);
    }

    void newsLinks_data()
    {
        QTest::addColumn<QString>("tpl");
        QTest::addColumn<int>("maxLen");
        QTest::addColumn<QString>("link");
        // & and = in the title become full-width, so they cannot be read as parts of the link. In
        // the body | stands for a line break, so a | that was typed becomes full-width too.
        QTest::newRow("two places") << "http://h/a?t=[%s]&b=[%s]" << 200 << "http://h/a?t=标题＆＝&b=一｜二|三";
        // Only [%s] is a place to fill; other percent signs pass through unchanged.
        QTest::newRow("percent stays literal") << "http://h/%d?t=[%s]" << 200 << "http://h/%d?t=标题＆＝";
        QTest::newRow("no places") << "http://h/fixed" << 200 << "http://h/fixed";
        // The link is longer than 5 even without a body. The body is dropped, while the title and
        // the fixed part stay whole.
        QTest::newRow("negative budget") << "http://h/?t=[%s]&b=[%s]" << 5 << "http://h/?t=标题＆＝&b=";
        // There is room for the first two characters of the body, and the rest is cut. The title
        // is not shortened.
        QTest::newRow("budget cuts the body") << "http://h/?t=[%s]&b=[%s]" << 27 << "http://h/?t=标题＆＝&b=一｜";
    }
    void newsLinks()
    {
        QFETCH(QString, tpl);
        QFETCH(int, maxLen);
        QFETCH(QString, link);
        const QString title = NewsTitle(QStringLiteral("标题&="));
        const QString body = NewsBodyText(QStringLiteral("一|二\r\n三"), true);
        QCOMPARE(BuildNewsLink(tpl, title, body, maxLen, false).link, link);
    }

    void newsAndHtmlNewsRuns()
    {
        SendMessage news;
        news.kind = KindNews;
        news.held.title = QStringLiteral("通知 \"A\"");
        news.held.content = QStringLiteral("第一行\r\n第二行 \\ \"q\"");
        news.held.url = QStringLiteral("http://h/?t=[%s]&b=[%s]");
        // A picture given as a web address goes into picurl as it is. The HTML news below has a
        // local file instead, which shows up as a media id.
        news.picture = QStringLiteral("https://img.example/p.jpg");
        SendEngine e1(setup(news, recipients({"张伟"})));
        e1.runHere();
        QCOMPARE(e1.outcome().sent, 1);
        const QJsonObject a = sim->sentMessages().last()["news"].toObject()["articles"].toArray()[0].toObject();
        QCOMPARE(a["title"].toString(), QStringLiteral("通知 \"A\""));
        // Line breaks become | in the description, while the quotes and the backslash come through
        // unchanged.
        QCOMPARE(a["description"].toString(), QStringLiteral("第一行|第二行 \\ \"q\""));
        QCOMPARE(a["picurl"].toString(), QStringLiteral("https://img.example/p.jpg"));

        SendMessage html;
        html.kind = KindHtmlNews;
        html.held.title = QStringLiteral("周报");
        html.held.description = QStringLiteral("摘\"要");
        html.held.content = QStringLiteral("<b class=\"x\">{收信人名称}</b>");
        html.held.author = QStringLiteral("行政");
        html.picture = dir->filePath("given.jpg");
        SendEngine e2(setup(html, recipients({"王芳"})));
        e2.runHere();
        QCOMPARE(e2.outcome().sent, 1);
        const QJsonObject m = sim->sentMessages().last()["mpnews"].toObject()["articles"].toArray()[0].toObject();
        QCOMPARE(m["content"].toString(), QStringLiteral("<b class＝\"x\">王芳</b>"));
        QCOMPARE(m["digest"].toString(), QStringLiteral("摘\"要"));
        QVERIFY(!m["thumb_media_id"].toString().isEmpty());
    }

    // ---- the command

    void sendCommand_data()
    {
        // The exit codes separate three cases: 0 when all were sent, 3 when some recipients were
        // failed or skipped, 1 when the command refused before sending.
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("failRule");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutText");
        QTest::addColumn<QString>("prepareSql");   // run on the data folder before the command
        QTest::newRow("all sent") << "1" << "" << 0 << "张伟\tok\n王芳\tok\n" << "";
        // The reason has a line break before "errcode"; the command prints a space there, so each
        // recipient stays on one line.
        QTest::newRow("one failed") << "1" << "errcode=82001,user=user0002" << 3
                                    << "张伟\tok\n王芳\t该成员未关注企业微信号，无法向他/她发送消息. errcode : 82001 errmsg : "
                                       "not allow to send message to this user\n"
                                    << "";
        // the personal channel sends text alone: refused before any login (its runs: tst_webwx_send)
        QTest::newRow("personal channel, news message") << "0"
                                                        << "" << 1 << ""
                                                        << "update SendSMS_Content set msgtype=1";
        QTest::newRow("server mode") << "2" << "" << 1 << "" << "";
        // refused before the member list is loaded
        QTest::newRow("nothing ticked") << "1" << "" << 1 << "" << "update SendSMS set Tag=0";
        QTest::newRow("empty message") << "1" << "" << 1 << "" << "update SendSMS_Content set ContentText='  '";
        // claimed by another run (or left claimed by one that died): skipped, and said so
        QTest::newRow("claimed by another run") << "1" << "" << 3
                                                << "张伟\tok\n王芳\t正由另一次发送处理，或上次发送中断(可能已发出)，跳过.\n"
                                                << "update SendSMS set Status=3 where Name='王芳'";
    }
    void sendCommand()
    {
        QFETCH(QString, channel);
        QFETCH(QString, failRule);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutText);
        QFETCH(QString, prepareSql);
        // Set on the simulator of this process. The started program reaches it through the
        // settings placed in its folder.
        if (!failRule.isEmpty())
            sim->addFailRule(FailRule::parse(failRule));
        TempDataDir data;
        prepareCommandFolder(data, channel, prepareSql);
        // --yes takes the place of the question before the start, as nobody is there to answer it.
        const test::ProgramRun run = data.runProgram(TULVEX_EXE, {"send", "--scheme", "日报", "--yes"});
        QVERIFY(run.ended);
        const QString& err = run.err;
        QCOMPARE(run.exitCode, exitCode);
        // one line per recipient; "ok" comes when the mark is written, so lines may change places
        QStringList lines = run.out.split('\n');
        QStringList expected = stdoutText.split('\n');
        lines.sort();
        expected.sort();
        QCOMPARE(lines, expected);
        QVERIFY(!err.contains(values.AccessToken));
        // Matches the two rows with nothing ticked and with an empty message. Both can be judged
        // from the database alone, so no request for members may be made.
        if (exitCode == 1 && channel == "1") {
            // a cheap refusal: the member list was never asked for
            QVERIFY2(sim->callsTo("/cgi-bin/department/list").isEmpty(), qPrintable(err));
            QVERIFY(sim->callsTo("/cgi-bin/user/list").isEmpty());
            // The row's SQL tells which refusal to expect: the one that clears Tag leaves nobody
            // ticked, the other leaves an empty text.
            QVERIFY2(err.contains(prepareSql.contains("Tag") ? SendEngine::NoTickedText()
                                                               : QStringLiteral("不允许发送空消息")),
                     qPrintable(err));
        }
        if (exitCode != 1)
            QVERIFY(!sim->callsTo("/cgi-bin/department/list").isEmpty());
        if (channel == "1") {
            // every recipient reported ok is marked sent and in the history when the command has ended
            QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "cli");
            // The expected number comes from the row's own output: 2 when all were sent, 1 when
            // one failed or was skipped, 0 for a refusal.
            const int ok = int(stdoutText.count(QStringLiteral("\tok\n")));
            QSqlQuery q = RunQuery(db, "select count(*) from SendSMS where uSendProject=1 and Status=1");
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), ok);
            q = RunQuery(db, "select count(*) from history");
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), ok);
        }
        {
            // the day's log tells of the run and its counts, and never holds the token or the secret
            QString logText;
            const QDir logDir(data.filePath("Log"));
            for (const QString& name : logDir.entryList(QDir::Files)) {
                QFile f(logDir.filePath(name));
                QVERIFY(f.open(QIODevice::ReadOnly));
                logText += QString::fromUtf8(f.readAll());
            }
            QVERIFY2(logText.contains("started: send"), qPrintable(logText));
            // contains() finds an empty text in any log, so the next two checks need real values.
            QVERIFY(!values.AccessToken.isEmpty() && !values.CorpSecret.isEmpty());
            QVERIFY2(!logText.contains(values.AccessToken), qPrintable(logText));
            QVERIFY2(!logText.contains(values.CorpSecret), qPrintable(logText));
            if (channel == "1" && exitCode != 1) {
                const int ok = int(stdoutText.count(QStringLiteral("\tok\n")));
                // Of the rows that get here, the one with a rule has one failure. The claimed
                // recipient counts as skipped, not failed.
                const int failed = failRule.isEmpty() ? 0 : 1;
                // the run is logged once: one start line and one end line
                QVERIFY2(logText.count("send run started (tulvex send): scheme 1, 2 recipients ticked, channel WeCom")
                             == 1,
                         qPrintable(logText));
                // The number of unsent recipients is left open, while sent and failed must match
                // the row.
                QVERIFY2(logText.count(
                             QRegularExpression(QStringLiteral("%1 sent, %2 failed, \\d unsent").arg(ok).arg(failed)))
                             == 1,
                         qPrintable(logText));
                QCOMPARE(logText.contains(QStringLiteral(", 1 skipped")), prepareSql.contains("Status=3"));
                QCOMPARE(logText.contains(QRegularExpression("WARN  send: 王芳: 该成员未关注")), failed == 1);
                QCOMPARE(logText.contains(QRegularExpression("WARN  send: 王芳: 正由另一次发送处理")),
                         prepareSql.contains("Status=3"));
            }
        }
        if (channel == "1") {
            // a name that several schemes share is refused with their ids
            const test::ProgramRun dup = data.runProgram(TULVEX_EXE, {"send", "--scheme", "重名", "--yes"}, 30000);
            QVERIFY(dup.ended);
            QCOMPARE(dup.exitCode, 1);
            // The ids of the two schemes named 重名 in prepareCommandFolder(), so the user can tell
            // them apart.
            QVERIFY(dup.err.contains("2, 3"));
        } else {
            // The other channels are refused with exit code 1 and no output lines, so the reason
            // has to be on the error stream.
            QVERIFY(!err.trimmed().isEmpty());
        }
    }

    // `tulvex send --batch`: one call for both, or a clear refusal of a
    // personalised message before anything is loaded.
    void sendCommandBatched_data()
    {
        QTest::addColumn<QString>("prepareSql");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutText");
        QTest::addColumn<QString>("stderrText");
        QTest::newRow("one call") << "" << 0 << "张伟\tok\n王芳\tok\n" << "";
        QTest::newRow("keyword refused") << "update SendSMS_Content set ContentText='{收信人名称}你好'" << 1 << ""
                                         << "合并发送只用于没有个性化内容的消息:消息中含有关键字";
        // Recipient 2 is 王芳, by the order of insertion, and the refusal names that recipient.
        QTest::newRow("extra content refused")
            << "insert into SendSMS_Content_Excel(uSendSMS,ExcelText) values (2,'奖金:5')" << 1 << ""
            << "合并发送只用于没有个性化内容的消息:收信人(王芳)有附加内容";
    }
    void sendCommandBatched()
    {
        QFETCH(QString, prepareSql);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutText);
        QFETCH(QString, stderrText);
        TempDataDir data;
        prepareCommandFolder(data, "1", prepareSql);
        const test::ProgramRun run = data.runProgram(TULVEX_EXE, {"send", "--scheme", "日报", "--batch", "--yes"});
        QVERIFY(run.ended);
        const QString& err = run.err;
        QVERIFY2(run.exitCode == exitCode, qPrintable(err));
        QStringList lines = run.out.split('\n');
        QStringList expected = stdoutText.split('\n');
        lines.sort();
        expected.sort();
        QCOMPARE(lines, expected);
        QVERIFY2(err.contains(stderrText), qPrintable(err));
        const QList<QJsonObject> calls = sim->sentMessages();
        if (exitCode == 0) {
            QCOMPARE(calls.size(), 1);
            // Both users are in the touser of the one call, joined by | in list order.
            QCOMPARE(calls[0]["touser"].toString(), QStringLiteral("user0001|user0002"));
        } else {
            QVERIFY(calls.isEmpty());
            QVERIFY(sim->callsTo("/cgi-bin/department/list").isEmpty());   // refused before the member load
        }
    }
};

// Written out instead of QTEST_GUILESS_MAIN, which creates no QGuiApplication. The application
// object exists before the first test and until qExec() returns, and the result of qExec(),
// nonzero after a failure, becomes the exit code.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);   // the text-picture renderer paints
    TestSendEngine t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_send_engine.moc"
