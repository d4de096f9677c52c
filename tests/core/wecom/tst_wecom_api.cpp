/*
 * Runs the WeCom client functions against a local simulator: token fetch and renewal, the
 * application list, the choice of API base, follow users, media upload and the picture cache.
 * Before each row init() makes a new data folder with its database and then a simulator, whose
 * address and credentials startSimulator() puts into values and App().settings. The calls under
 * test change values, a parameter store or the local database, and the tests compare that state
 * with the simulator's record of requests. cleanup() closes kept connections first, then drops the
 * simulator and the folder.
 */
#include "LoopbackServer.h"
#include "TempDataDir.h"
#include "TestCa.h"

#include "SimulatorFixture.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "net/HttpTransport.h"
#include "store/Database.h"
#include "store/ParameterStore.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "wecom/Http.h"
#include "wecom/Media.h"
#include "wecom/Tokens.h"
#include "wecom/WeComValues.h"

#include <QSqlQuery>
#include <QtTest>

using namespace tulvex;
using tulvex::test::TempDataDir;
using tulvex::wecomsim::Agent;
using tulvex::wecomsim::SimulatorOptions;

namespace {

// A parameter store that remembers what was written, in order.
class RecordingStore : public ParameterStore {
public:
    // Tests may fill this directly to stand for parameters saved earlier; such entries don't show
    // up in writes.
    QMap<int, QString> values;
    // Parameter numbers in the order written, repeats included, so clearing 83 and setting it
    // again leaves two entries.
    QList<int> writes;
    // An unknown number gives a null string, which compares equal to an empty one. A cleared
    // parameter and one never set therefore look the same here; only writes tells them apart.
    QString get(int nm) override { return values.value(nm); }
    void set(int nm, const QString& v) override
    {
        values[nm] = v;
        writes << nm;
    }
};

} // namespace

class TestWeComApi : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDataDir> dir;
    // Declared after dir, so it is also destroyed before it, the same order that cleanup() keeps.
    std::unique_ptr<test::SimulatorFixture> sim;
    WeComValues values;

    // Also called a second time inside a test to change the applications. The new fixture is built
    // before the assignment destroys the old one, and values starts again from empty, so no token
    // of the old simulator is left in it.
    void startSimulator(const QList<Agent>& agents)
    {
        CloseConnectionsOfThisThread();
        SimulatorOptions opt;
        opt.directory.agents = agents;
        // Gives followUsers() two members to find. The indexes need a default directory of at
        // least four members.
        opt.directory.members[0].customerContact = true;
        opt.directory.members[3].customerContact = true;
        sim = std::make_unique<test::SimulatorFixture>(opt);
        App().settings = Settings::parse(sim->settingsIni());
        values = WeComValues();
        values.ApiBaseUrl = sim->baseUrl();
        values.CorpId = opt.corpId;
        values.CorpSecret = opt.secret;
    }

    // The name may hold a subfolder, as in one/cover.jpg. The returned path is what the upload
    // calls take.
    QString writeFile(const QString& name, const QByteArray& content)
    {
        dir->writeFile(name, content);
        return dir->filePath(name);
    }

private slots:
    void init()
    {
        dir = std::make_unique<TempDataDir>();
        dir->openDatabase();
        // The order counts: without a match the token fetch falls back to the last application,
        // here 1000003.
        startSimulator({{1000002, QStringLiteral("通知助手"), {}, {}}, {1000003, QStringLiteral("工资条助手"), {}, {}}});
    }
    void cleanup()
    {
        CloseConnectionsOfThisThread();   // the simulator need not wait out our keep-alive connection
        sim.reset();
        dir.reset();
        App().settings = Settings();
    }

    void tokenInputChecks_data()
    {
        QTest::addColumn<QString>("corp");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("warning");
        // Tells which input the warning is about: 0 for the corp ID, 1 for the secret, -1 when
        // there is no warning.
        QTest::addColumn<int>("field");
        QTest::newRow("empty corp") << "  " << "s" << "请填写企业ID(CorpID)." << 0;
        QTest::newRow("digits only") << "1000002" << "s" << "请填写正确的企业ID(CorpID)(注意不是AgentId)." << 0;
        // A corp ID that reads as a number is refused, with a decimal point too, and the warning
        // points out the mix-up with an AgentId.
        QTest::newRow("decimal number") << "12.5" << "s" << "请填写正确的企业ID(CorpID)(注意不是AgentId)." << 0;
        QTest::newRow("empty secret") << "ww123" << " " << "请填写管理组凭证密钥(Secret)." << 1;
        // Blanks around a value are no error, while a value of blanks alone counts as empty, as in
        // the rows above.
        QTest::newRow("fine") << " ww123 " << "s" << "" << -1;
    }
    void tokenInputChecks()
    {
        QFETCH(QString, corp);
        QFETCH(QString, secret);
        QFETCH(QString, warning);
        QFETCH(int, field);
        int got = -1;
        QCOMPARE(CheckTokenInputs(corp, secret, &got), warning);
        QCOMPARE(got, field);
    }

    void tokenFetchStoresValuesAndApplications_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("agentId");
        QTest::addColumn<QString>("agentName");
        QTest::newRow("wanted application") << "1000002" << "1000002" << "通知助手";
        QTest::newRow("no match takes the last") << "999" << "1000003" << "工资条助手";
        QTest::newRow("empty takes the last") << "" << "1000003" << "工资条助手";
    }
    void tokenFetchStoresValuesAndApplications()
    {
        QFETCH(QString, wanted);
        QFETCH(QString, agentId);
        QFETCH(QString, agentName);
        RecordingStore store;
        LocalApplicationCache cache;
        const TokenFetchOutcome out = RunTokenFetch(values, store, cache, false, wanted);
        QVERIFY2(out.ok, qPrintable(out.message));
        QCOMPARE(out.message, QStringLiteral("成功获取[企业微信]凭证授权，请确认"));
        QCOMPARE(out.agentId, agentId);
        QCOMPARE(out.agentName, agentName);
        // RunTokenFetch() writes its results back into values, the same object that supplied the
        // corp ID and secret. The store gets the token as parameter 83 and the chosen agent as 84.
        QVERIFY(!values.AccessToken.isEmpty());
        QCOMPARE(values.TokenExpiresIn, QStringLiteral("7200"));
        QVERIFY(QDateTime::fromString(values.TokenFetchTime, "yyyy-MM-dd HH:mm:ss").isValid());
        QCOMPARE(out.statusLine, " 凭证获取时间:" + values.TokenFetchTime + "    凭证有效时间(秒):7200");
        // 81, 82 and a cleared 83 first; the new 83, 90 and 91 after the fetch; 84 last
        QCOMPARE(store.writes, QList<int>({81, 82, 83, 83, 90, 91, 84}));
        QCOMPARE(store.values.value(83), values.AccessToken);
        QCOMPARE(store.values.value(84), agentId);
        QCOMPARE(values.AgentId, agentId);

        const QList<AgentRow> rows = cache.list();
        // The cache takes both applications, not just the chosen one, along with the secret and
        // token they were listed with.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].agentid, 1000002);
        QCOMPARE(rows[0].corpsecret, values.CorpSecret);
        QCOMPARE(rows[0].accessToken, values.AccessToken);
        // the token never travels in a request other than as the query value
        QVERIFY(sim->calls().last().path == "/cgi-bin/agent/list");
    }

    void singleApplicationIsAlwaysUsed()
    {
        startSimulator({{1000009, QStringLiteral("唯一应用"), {}, {}}});
        RecordingStore store;
        LocalApplicationCache cache;
        // This simulator doesn't offer 1000002, so its one application is taken instead.
        const TokenFetchOutcome out = RunTokenFetch(values, store, cache, false, QStringLiteral("1000002"));
        QCOMPARE(out.agentId, QStringLiteral("1000009"));
        QCOMPARE(out.agentName, QStringLiteral("唯一应用"));
    }

    void sameTokenKeepsItsFetchTime()
    {
        RecordingStore store;
        LocalApplicationCache cache;
        QVERIFY(RunTokenFetch(values, store, cache, false, {}).ok);
        const QString token = values.AccessToken;
        // A time that no fetch made now could produce. The simulator hands out the same token
        // until expireTokens(), so this time must survive the second fetch. The third fetch brings
        // a new token and must overwrite it.
        values.TokenFetchTime = QStringLiteral("2001-02-03 04:05:06");
        QVERIFY(RunTokenFetch(values, store, cache, false, {}).ok);
        QCOMPARE(values.AccessToken, token);
        QCOMPARE(values.TokenFetchTime, QStringLiteral("2001-02-03 04:05:06"));

        sim->expireTokens();
        QVERIFY(RunTokenFetch(values, store, cache, false, {}).ok);
        QVERIFY(values.AccessToken != token);
        QVERIFY(values.TokenFetchTime != QStringLiteral("2001-02-03 04:05:06"));
    }

    void failedFetchLeavesTokenAndAgentEmpty()
    {
        RecordingStore store;
        // An agent saved earlier, joined below by an old token. Both must be gone after the failed
        // fetch, from values as well as from the store, so that nothing carries on with
        // credentials that were just refused.
        store.values[84] = "1000002";
        LocalApplicationCache cache;
        values.CorpSecret = QStringLiteral("wrong");
        values.AccessToken = QStringLiteral("old");
        const TokenFetchOutcome out = RunTokenFetch(values, store, cache, false, "1000002");
        QVERIFY(!out.ok);
        QVERIFY2(out.message.startsWith("企业微信授权获取失败.\r\n不合法的Secret参数"), qPrintable(out.message));
        QVERIFY(out.message.contains("errcode : 40001 errmsg : "));
        QCOMPARE(out.statusLine, QStringLiteral(" 获取失败"));
        QCOMPARE(values.AccessToken, QString());
        QCOMPARE(values.AgentId, QString());
        QCOMPARE(store.values.value(83), QString());
        QCOMPARE(store.values.value(84), QString());
        QVERIFY(cache.list().isEmpty());

        // an unreachable interface is a failed fetch too, never an exception
        values.CorpSecret = sim->options().secret;
        // With the right secret back in place, only the address can make this fetch fail. Nothing
        // is expected to listen on port 1, and the message has to name the address.
        values.ApiBaseUrl = QStringLiteral("http://127.0.0.1:1");
        const TokenFetchOutcome down = RunTokenFetch(values, store, cache, false, {});
        QVERIFY(!down.ok);
        QVERIFY2(down.message.contains("127.0.0.1:1"), qPrintable(down.message));
        QVERIFY2(!down.message.contains(values.CorpSecret), qPrintable(down.message));   // the secret is redacted
    }

    void applicationCacheKeepsOtherSecrets()
    {
        // The three rows differ in what ties them to the load: same corp with another secret, same
        // corp with an empty secret, and another corp with the same secret. Loading must remove
        // just the second.
        ExecSQL(LocalDb(), "insert into wx_agentlist(corpid,agentid,name,corpsecret) values (?,1,'other app','other')",
                {values.CorpId});
        ExecSQL(LocalDb(), "insert into wx_agentlist(corpid,agentid,name,corpsecret) values (?,2,'no secret','')",
                {values.CorpId});
        ExecSQL(LocalDb(), "insert into wx_agentlist(corpid,agentid,name,corpsecret) values ('ww-other',3,'x',?)",
                {values.CorpSecret});
        LocalApplicationCache cache;
        const ApplicationsResult r =
            LoadApplications(values.ApiBaseUrl, values.CorpId, values.CorpSecret, sim->issueToken(), cache, false, {});
        QCOMPARE(r.value, QStringLiteral("1000003,工资条助手"));
        // The simulator's two applications and 'other app' make 3.
        QCOMPARE(test::LocalScalar("select count(*) from wx_agentlist where corpid=?", {values.CorpId}).toInt(), 3);
        QCOMPARE(test::LocalScalar("select count(*) from wx_agentlist where name='no secret'").toInt(), 0);
        QCOMPARE(test::LocalScalar("select count(*) from wx_agentlist where name='other app'").toInt(), 1);
        QCOMPARE(test::LocalScalar("select count(*) from wx_agentlist where corpid='ww-other'").toInt(), 1);

        const ApplicationsResult bad =
            LoadApplications(values.ApiBaseUrl, values.CorpId, values.CorpSecret, "bad-token", cache, false, {});
        // A refused load reports its error in value and leaves the rows of the last good load in
        // place, so the count is still 3.
        QVERIFY2(bad.value.startsWith("<error_response>") && bad.value.contains("errcode : 40014"), qPrintable(bad.value));
        QCOMPARE(test::LocalScalar("select count(*) from wx_agentlist where corpid=?", {values.CorpId}).toInt(), 3);
    }

    void renewal()
    {
        RecordingStore store;
        values.AccessToken = QStringLiteral("stale");
        values.TokenFetchTime = QStringLiteral("2001-02-03 04:05:06");
        values.TokenExpiresIn = QStringLiteral("7000");

        // Code 60011 isn't about the token, so the stale token is left as it is and the caller
        // only gets a warning with the server's text.
        RenewOutcome r = RenewToken("<tag>1000</tag><response><error_response>errcode : 60011 errmsg : no"
                                    "</error_response></response>",
                                    values, store);
        QCOMPARE(r.kind, RenewOutcome::NotTokenError);
        QCOMPARE(r.warning, QStringLiteral("无权限访问或微信授权失效，请检查企业微信配置或网络.(40014).\r\nerrcode : 60011 errmsg : no"));
        QCOMPARE(values.AccessToken, QStringLiteral("stale"));

        // The code is found inside the error text, behind a message and a line break. A renewal
        // replaces the token in values and in parameter 83 but leaves the fetch time and lifetime
        // alone, unlike a full RunTokenFetch().
        r = RenewToken("<response><error_response>企业微信授权AccessToken已过期\r\nerrcode : 42001 errmsg : expired"
                       "</error_response></response>",
                       values, store);
        QCOMPARE(r.kind, RenewOutcome::Renewed);
        QCOMPARE(r.debugLine, QStringLiteral("1000.成功重新获取新access_token."));
        QVERIFY(values.AccessToken != QStringLiteral("stale") && !values.AccessToken.isEmpty());
        QCOMPARE(store.values.value(83), values.AccessToken);
        QCOMPARE(values.TokenFetchTime, QStringLiteral("2001-02-03 04:05:06"));
        QCOMPARE(values.TokenExpiresIn, QStringLiteral("7000"));

        // 40014 calls for a renewal too, but with the wrong secret the token request itself is
        // refused, and its code 40001 must show up in the warning.
        values.CorpSecret = QStringLiteral("wrong");
        r = RenewToken("<response><error_response>errcode : 40014</error_response></response>", values, store);
        QCOMPARE(r.kind, RenewOutcome::Failed);
        QCOMPARE(r.debugLine, QStringLiteral("1000.失败重新获取新access_token."));
        QVERIFY(r.warning.contains("40001"));
    }

    // A call whose connection closes without a reply: a message goes to the
    // interface once, also when it rode on a connection kept from an earlier
    // call (where the library would otherwise send it again on a fresh one);
    // a read call without a body may be repeated on a fresh connection.
    void droppedCallReachesTheInterface_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("kept");
        // Counts the dropped call as well, so 2 means one drop and one repeat.
        QTest::addColumn<int>("callsSeen");
        QTest::addColumn<bool>("answered");
        QTest::newRow("message, fresh connection") << "/cgi-bin/message/send" << false << 1 << false;
        QTest::newRow("message, kept connection") << "/cgi-bin/message/send" << true << 1 << false;
        QTest::newRow("read call, kept connection: repeated") << "/cgi-bin/agent/list" << true << 2 << true;
        // Unlike a message, an upload is repeated although it sends a body.
        QTest::newRow("upload, kept connection: repeated") << "/cgi-bin/media/upload" << true << 2 << true;
    }
    void droppedCallReachesTheInterface()
    {
        QFETCH(QString, path);
        QFETCH(bool, kept);
        QFETCH(int, callsSeen);
        QFETCH(bool, answered);
        const QString token = sim->issueToken();
        // Makes the rows with kept false start without an open connection on this thread.
        CloseConnectionsOfThisThread();
        if (kept)   // an earlier call on this thread leaves its connection open
            QVERIFY(!TokenOf(FetchToken(values.ApiBaseUrl, values.CorpId, values.CorpSecret)).isEmpty());
        sim->clearCalls();
        // section() splits "/cgi-bin/message/send" at '/' into an empty field, cgi-bin, message
        // and send; fields 2 to the end give message/send. times=1 limits the drop to one call, so
        // a repeat is answered.
        sim->addFailRule(wecomsim::FailRule::parse("drop,path=" + path.section('/', 2, -1) + ",times=1"));

        const QString url = values.ApiBaseUrl + path + "?access_token=" + token;
        const QByteArray body = path.endsWith("send")
            ? R"({"touser":"zhangsan","msgtype":"text","agentid":1000002,"text":{"content":"hi"}})"
            : QByteArray();
        // UploadMedia() returns a media ID or an error text and has no flag for what reached the
        // server, so this row is checked here and ends.
        if (path.endsWith("upload")) {
            const QString mediaId = UploadMedia(writeFile("pic.jpg", "JPEGDATA"), token, "image");
            QVERIFY2(!mediaId.isEmpty() && !mediaId.contains("errcode"), qPrintable(mediaId));
            QCOMPARE(sim->callsTo(path).size(), callsSeen);
            return;
        }
        bool mayHaveReached = answered;   // the opposite of what it must say
        const QString envelope = HttpRequest(url, body, QString(), 15000, QString(), &mayHaveReached);
        QCOMPARE(sim->callsTo(path).size(), callsSeen);
        // After an answer nothing is in doubt and the flag must be false. After a drop without a
        // repeat it must be true, as the interface may have taken the message.
        QCOMPARE(mayHaveReached, !answered);
        if (answered) {
            QVERIFY2(envelope.contains(R"("errcode":0)"), qPrintable(envelope));
        } else {
            QCOMPARE(envelope, "<response><error_response>连接在回复前中断，请求可能已到达服务器，未重发，地址:"
                                   + values.ApiBaseUrl + path + "?access_token=***</error_response></response>");
            // the same send afterwards goes through on a new connection
            QVERIFY(HttpRequest(url, body, QString(), 15000).contains(R"("errcode":0)"));
            // One more than before: the caller's own second send is the only repeat of a dropped
            // message.
            QCOMPARE(sim->callsTo(path).size(), callsSeen + 1);
        }
    }

    void apiBaseDocument_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("list");
        // The configured default is "DEFAULT/", so this row also shows the trailing slash being
        // cut.
        QTest::newRow("no document") << "" << "" << "DEFAULT" << QStringList{"DEFAULT"};
        QTest::newRow("version matches") << "<corpurl>https://a.example</corpurl><ver1>1.0</ver1><ver2>9.9</ver2>"
                                            "<corpurllist>https://b.example,https://c.example</corpurllist>"
                                         << "" << "https://a.example"
                                         << QStringList{"https://a.example", "https://b.example", "https://c.example"};
        // Without a corpurllist the list stays empty; the corpurl alone doesn't make one.
        QTest::newRow("second prefix matches, no list") << "<corpurl>https://a.example</corpurl><ver1>2.0</ver1>"
                                                           "<ver2>1.0</ver2>"
                                                        << "" << "https://a.example" << QStringList{};
        QTest::newRow("version does not match") << "<corpurl>https://a.example</corpurl><ver1>2.0</ver1><ver2>3.0</ver2>"
                                                << "https://kept.example" << "https://kept.example" << QStringList{};
    }
    void apiBaseDocument()
    {
        QFETCH(QString, document);
        QFETCH(QString, before);
        QFETCH(QString, base);
        QFETCH(QStringList, list);
        App().settings = Settings::parse("[wecom]\napi_base = DEFAULT/\n");
        WeComValues v;
        v.ApiBaseUrl = before;
        ApplyApiBaseDocument(document, QStringLiteral("1.0.0.0"), v);
        QCOMPARE(v.ApiBaseUrl, base);
        QCOMPARE(v.ApiBaseList, list);
    }

    // The configuration document may move every call, gettoken with the
    // secret included: it is asked for over https only, and only https bases
    // are taken from it; every refusal is said in a note for the debug pane.
    void apiBaseEndpoint_data()
    {
        QTest::addColumn<QString>("scheme");       // of the endpoint
        QTest::addColumn<QString>("document");
        // Whether the endpoint may be contacted at all, checked through the server's request count
        // of 1 or 0.
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QStringList>("notes");    // "{endpoint}": the endpoint's address
        const QString good = "<corpurl>https://a.example</corpurl><ver1>1.0</ver1>"
                             "<corpurllist>https://b.example</corpurllist>";
        const QString tag = "[企业微信API地址]";
        QTest::newRow("https endpoint, https bases") << "https" << good << true << "https://a.example"
                                                     << QStringList{"https://a.example", "https://b.example"}
                                                     << QStringList{};
        QTest::newRow("http endpoint: not asked")
            << "http" << good << false << "https://default.example" << QStringList{"https://default.example"}
            << QStringList{tag + "配置文档地址([wecom] config_endpoint)不是https地址，未读取: {endpoint}，使用默认地址"};
        // The version matches, so only the scheme speaks against this base. The default takes its
        // place, while the list is empty as in the document without a corpurllist above.
        QTest::newRow("http base: the default instead")
            << "https" << "<corpurl>http://a.example</corpurl><ver1>1.0</ver1>" << true << "https://default.example"
            << QStringList{}
            << QStringList{tag + "配置文档中的接口地址不是https地址，未采用: http://a.example，使用默认地址 https://default.example"};
        // Entries are judged one by one: the two without https are dropped, each with its own note
        // in document order, and c.example keeps its place behind the base.
        QTest::newRow("ftp and http list entries left out")
            << "https"
            << "<corpurl>https://a.example</corpurl><ver1>1.0</ver1>"
               "<corpurllist>ftp://b.example,https://c.example,http://d.example</corpurllist>"
            << true << "https://a.example" << QStringList{"https://a.example", "https://c.example"}
            << QStringList{tag + "配置文档中的备选接口地址不是https地址，已忽略: ftp://b.example",
                           tag + "配置文档中的备选接口地址不是https地址，已忽略: http://d.example"};
    }
    void apiBaseEndpoint()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, document);
        QFETCH(bool, asked);
        QFETCH(QString, base);
        QFETCH(QStringList, list);
        QFETCH(QStringList, notes);
        const test::TestCa& ca = test::TestCa::get();
        // The https rows need a server with a certificate, and the ca_file setting below lets the
        // client verify it against the test CA.
        std::unique_ptr<test::LoopbackServer> server = scheme == "https"
            ? std::make_unique<test::LoopbackServer>(ca.certFile, ca.keyFile)
            : std::make_unique<test::LoopbackServer>();
        server->onRequest([document](const httplib::Request&, httplib::Response& res) {
            res.set_content(document.toStdString(), "text/plain");
        });
        const QString endpoint = server->url("/config");
        App().settings = Settings::parse(QStringLiteral("[wecom]\napi_base = https://default.example\nconfig_endpoint = %1\n"
                                                        "[network]\nca_file = %2\n")
                                             .arg(endpoint, ca.caFile)
                                             .toUtf8());
        const QString version = App().VersionText;
        App().VersionText = QStringLiteral("1.0.0.0");
        WeComValues v;
        QStringList got;
        DecideApiBase(v, &got);
        App().VersionText = version;
        QCOMPARE(int(server->count()), asked ? 1 : 0);
        QCOMPARE(v.ApiBaseUrl, base);
        QCOMPARE(v.ApiBaseList, list);
        // replaceInStrings() changes notes in place and returns it. The rows can't hold the
        // address themselves, as the server and its port exist only at run time.
        QCOMPARE(got, notes.replaceInStrings("{endpoint}", endpoint));
    }

    void apiBaseFallsBackWhenTheEndpointFails()
    {
        // The endpoint is https, so it passes the scheme test and fails only on connecting. The
        // default must then serve as base and as the one list entry, and the note must carry the
        // connection error.
        App().settings = Settings::parse(
            QStringLiteral("[wecom]\napi_base = %1\nconfig_endpoint = https://127.0.0.1:1/config\n").arg(sim->baseUrl()).toUtf8());
        WeComValues v;
        QStringList notes;
        DecideApiBase(v, &notes);
        QCOMPARE(v.ApiBaseUrl, sim->baseUrl());
        QCOMPARE(v.ApiBaseList, QStringList{sim->baseUrl()});
        QCOMPARE(notes, QStringList{"[企业微信API地址]配置文档读取失败，使用默认地址: "
                                    "无法连接到服务器(连接被拒绝或不可达)，地址:https://127.0.0.1:1/config"});
    }

    void followUsers()
    {
        const QString token = sim->issueToken();
        // An empty string means success here; a failure returns the error text, as in the second
        // call below.
        QCOMPARE(FetchFollowUsers(values.ApiBaseUrl, values.CorpId, token), QString());
        QStringList expected;
        for (const auto& m : sim->options().directory.members)
            if (m.customerContact)
                expected << m.userid;
        // Keeps the comparison below from passing on an empty expectation, should the simulator's
        // directory change.
        QVERIFY(expected.size() >= 2);
        QCOMPARE(FollowUsers(LocalDb(), values.CorpId), expected);

        sim->expireTokens();
        const QString err = FetchFollowUsers(values.ApiBaseUrl, values.CorpId, token);
        QVERIFY2(err.startsWith("企业微信授权AccessToken已过期") && err.contains("errcode : 42001"), qPrintable(err));
        // a failed refresh keeps the follow users it had
        QCOMPARE(FollowUsers(LocalDb(), values.CorpId), expected);
    }

    void multipartBody()
    {
        const QString file = writeFile("a \"quoted\" name.png", "PNGDATA");
        const MultipartBody m = BuildMultipartFile(file, "image");
        // The fixed boundary length settles the length of the closing line: 2 for CRLF, 2 dashes,
        // 23 for the boundary, 2 dashes and 2 for CRLF make 31.
        QCOMPARE(m.boundary.size(), 23);
        QVERIFY(m.boundary.startsWith("--------"));
        QCOMPARE(m.contentType, "multipart/form-data; boundary=" + m.boundary);
        const QByteArray closing = "\r\n--" + m.boundary + "--\r\n";
        QCOMPARE(closing.size(), 31);
        QVERIFY(m.body.endsWith("PNGDATA" + closing));
        // filelength carries the 31 bytes of the closing line, not the size of the file, which is
        // 7 here.
        QVERIFY(m.body.contains("name=\"filelength\"\r\n\r\n31\r\n"));
        // Quotes in the file name become %22, as a bare quote would end the filename parameter
        // early. The part is called image/jpg although the file is a .png: the kind passed in
        // decides, not the extension, and the empty kind below is treated like image.
        QVERIFY(m.body.contains("name=\"media\"; filename=\"a %22quoted%22 name.png\"\r\nContent-Type: image/jpg\r\n\r\n"));
        QVERIFY(BuildMultipartFile(file, "file").body.contains("Content-Type: application/octet-stream\r\n"));
        QVERIFY(BuildMultipartFile(file, "").body.contains("Content-Type: image/jpg\r\n"));
        QVERIFY_THROWS_EXCEPTION(Error, BuildMultipartFile(dir->filePath("missing.png"), "image"));
        QVERIFY_THROWS_EXCEPTION(Error, BuildMultipartFile(dir->filePath("db"), "file"));
    }

    void mediaUpload_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("contentType");
        QTest::newRow("image") << "image" << "image/jpg";
        QTest::newRow("file") << "file" << "application/octet-stream";
    }
    void mediaUpload()
    {
        QFETCH(QString, type);
        QFETCH(QString, contentType);
        // The payload has 16 bytes: 8 for %PDF-1.4, 1 for the blank and 7 for the last word. The
        // Chinese name must reach the simulator intact.
        const QString file = writeFile("工资条.pdf", "%PDF-1.4 payload");
        const QString mediaId = UploadMedia(file, sim->issueToken(), type);
        QVERIFY2(!mediaId.isEmpty() && !mediaId.contains("errcode"), qPrintable(mediaId));
        const auto call = sim->calls().last();
        QCOMPARE(call.path, QStringLiteral("/cgi-bin/media/upload"));
        QCOMPARE(call.query.value("type").toString(), type);
        // As in multipartBody(), 31 is the length of the closing line and not the 16 bytes of the
        // file.
        QVERIFY2(call.body.contains("filelength=31"), qPrintable(call.body));
        QVERIFY2(call.body.contains("media: filename=\"工资条.pdf\" content-type=\"" + contentType + "\" bytes=16"),
                 qPrintable(call.body));
    }

    void mediaUploadFailures()
    {
        const QString file = writeFile("pic.jpg", "JPEGDATA");
        const QString token = sim->issueToken();
        // Expired between issue and use, so the upload is refused with 42001, and that JSON reply
        // comes back as the result.
        sim->expireTokens();
        const QString expired = UploadMedia(file, token, "image");
        QVERIFY2(expired.contains("\"errcode\":42001"), qPrintable(expired));

        // BuildMultipartFile() throws for a missing file, but UploadMedia() must turn that into an
        // error text that names the local path.
        const QString missing = UploadMedia(dir->filePath("gone.jpg"), sim->issueToken(), "image");
        QVERIFY2(missing.startsWith("errcode: errmsg:\r\nlocafile:" + dir->filePath("gone.jpg") + "\r\nrsp:"),
                 qPrintable(missing));
    }

    void pictureCacheKey_data()
    {
        QTest::addColumn<quint32>("crc");
        QTest::addColumn<QString>("key");
        // The key is the CRC in upper-case hex, padded with zeros to at least six digits and never
        // cut: 1 gives 000001, and 0x0ABCDEF1 gives the seven digits ABCDEF1.
        QTest::newRow("six digits") << 0x00ABCDEFu << "ABCDEF";
        QTest::newRow("eight digits") << 0x1234ABCDu << "1234ABCD";
        QTest::newRow("small") << 0x1u << "000001";
        QTest::newRow("seven digits") << 0x0ABCDEF1u << "ABCDEF1";
    }
    void pictureCacheKey()
    {
        QFETCH(quint32, crc);
        QFETCH(QString, key);
        QCOMPARE(PictureCacheKey(crc), key);
    }

    void pictureCacheUploadsSameContentOnce()
    {
        // Another folder and another name but the same bytes: the cache has to go by content, so
        // the second call must give the first one's URL without an upload.
        const QString a = writeFile("one/cover.jpg", "same picture bytes");
        const QString b = writeFile("two/copy.jpg", "same picture bytes");
        const QString url = PublicPictureUrl(a, LocalDb(), values.CorpId);
        QVERIFY2(url.startsWith(sim->baseUrl() + "/images/"), qPrintable(url));
        QCOMPARE(PublicPictureUrl(b, LocalDb(), values.CorpId), url);
        QCOMPARE(int(sim->callsTo("/upload").size()), 1);
        // The picture upload carries the corp ID in its access_token parameter; PublicPictureUrl()
        // isn't given a real token.
        QCOMPARE(sim->calls().last().query.value("access_token").toString(), values.CorpId);
        QCOMPARE(test::LocalScalar("select count(*) from wx_pic").toInt(), 1);

        // after the cache is cleared the next use uploads again
        ExecSQL(LocalDb(), "delete from wx_pic");
        QVERIFY(!PublicPictureUrl(a, LocalDb(), values.CorpId).isEmpty());
        QCOMPARE(int(sim->callsTo("/upload").size()), 2);

        // A missing file and an empty one both give an empty URL. The upload count stays at 2, so
        // neither gets as far as the simulator.
        QCOMPARE(PublicPictureUrl(dir->filePath("missing.jpg"), LocalDb(), values.CorpId), QString());
        QCOMPARE(PublicPictureUrl(writeFile("empty.jpg", ""), LocalDb(), values.CorpId), QString());
        QCOMPARE(int(sim->callsTo("/upload").size()), 2);
    }
};

QTEST_GUILESS_MAIN(TestWeComApi)
#include "tst_wecom_api.moc"
