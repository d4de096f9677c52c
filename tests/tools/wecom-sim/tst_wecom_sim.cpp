// The WeCom simulator, driven over loopback HTTP(S) like the program drives the real service.
#include "TestCa.h"
#include "WeComSimulator.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace tulvex::wecomsim;

namespace {

// A small company whose facts the cases below rely on:
// 1 总部 ─┬─ 2 研发部 ── 3 测试组
//         └─ 4 市场部
const char kDirectory[] = R"({
  "agents": [{"agentid": 1000002, "name": "通知助手"}, {"agentid": 1000005, "name": "工资条"}],
  "departments": [
    {"id": 1, "name": "总部", "parentid": 0, "order": 100},
    {"id": 2, "name": "研发部", "parentid": 1, "order": 90},
    {"id": 3, "name": "测试组", "parentid": 2, "order": 80},
    {"id": 4, "name": "市场部", "parentid": 1, "order": 70}
  ],
  "members": [
    {"userid": "zhangsan", "name": "张三", "department": [2], "status": 1, "gender": "1"},
    {"userid": "lisi", "name": "李四", "department": [3, 4], "status": 1, "gender": 2},
    {"userid": "wangwu", "name": "王五", "department": [4], "status": 2},
    {"userid": "zhaoliu", "name": "赵六", "department": [1], "status": 4, "external_contacts": ["wmA", "wmB"]}
  ],
  "external_contacts": [
    {"external_userid": "wmA", "name": "客户A", "gender": 1, "type": 1},
    {"external_userid": "wmB", "name": "客户B", "gender": 2, "type": 2}
  ]
})";

// The test queries and expected records spell these two values out literally, so a change here
// must be repeated there.
const QString kCorp = QStringLiteral("wwtestcorp");
const QString kSecret = QStringLiteral("test-secret");

// Gives each test its own options with the credentials and the small company above. Tests add fail
// rules, a record file or TLS files to their copy before they construct the simulator.
SimulatorOptions baseOptions()
{
    SimulatorOptions o;
    o.corpId = kCorp;
    o.secret = kSecret;
    o.directory = Directory::fromJson(kDirectory);
    return o;
}

// One HTTP answer in the form the tests compare. The defaults describe a call that got no answer:
// status 0, no bytes and an empty object.
struct Reply {
    bool answered = false; // false: no HTTP reply at all
    int status = 0;
    QByteArray raw;
    QJsonObject json;
    // Gives -1 when the key is absent or not a number, so a missing reply never looks like
    // success. As -1 is also a code the simulator can send, failRules() checks that the key is a
    // number first.
    int errcode() const { return json.value(QLatin1String("errcode")).toInt(-1); }
    // An absent key and an empty string both come back as "". Where the difference matters, tests
    // ask json.contains() as well.
    QString text(const char *key) const { return json.value(QLatin1String(key)).toString(); }
};

// Thin client around one httplib::Client. By default that client opens a new connection for each
// request; manyKeptAliveConnections() turns keep-alive on through client().
class Api {
public:
    // The base URL carries the scheme, host and port, so the same class speaks HTTP or HTTPS
    // depending on what baseUrl() returned.
    explicit Api(const QString &base) : cli_(base.toStdString())
    {
        cli_.set_connection_timeout(5);
        // Ten seconds bounds a hanging test. delayRule() and manyKeptAliveConnections() set
        // shorter limits for their own timing checks.
        cli_.set_read_timeout(10);
    }
    httplib::Client &client() { return cli_; }

    Reply get(const QString &target) { return make(cli_.Get(target.toStdString())); }
    // The default content type says form-encoded although the bodies are JSON. The simulator must
    // therefore parse the body by its content and not by this header.
    Reply post(const QString &target, const QByteArray &body,
               const char *contentType = "application/x-www-form-urlencoded")
    {
        return make(cli_.Post(target.toStdString(), body.toStdString(), contentType));
    }
    // Sends multipart/form-data. Each item is name, content, file name and content type, and an
    // item with an empty file name is an ordinary field.
    Reply upload(const QString &target, const httplib::MultipartFormDataItems &items)
    {
        return make(cli_.Post(target.toStdString(), items));
    }
    // Uploads bytes as the part "media" with the filelength field the program adds.
    QString uploadMedia(const QString &token, const QString &type, const QByteArray &bytes)
    {
        const Reply r = upload("/cgi-bin/media/upload?access_token=" + token + "&type=" + type,
                               {{"filelength", "31", "", ""}, {"media", bytes.toStdString(), "pic.jpg", "image/jpg"}});
        return r.text("media_id");
    }

private:
    static Reply make(const httplib::Result &res)
    {
        Reply r;
        // A false result means that no HTTP response came: refused, dropped, timed out or failed
        // in the TLS handshake. The caller sees this as answered == false.
        if (!res)
            return r;
        r.answered = true;
        r.status = res->status;
        r.raw = QByteArray::fromStdString(res->body);
        // A body that is not a JSON object, such as an image, gives an empty object here, so
        // errcode() is then -1. The bytes stay available in raw.
        r.json = QJsonDocument::fromJson(r.raw).object();
        return r;
    }
    httplib::Client cli_;
};

// Builds a text message in which agentid and safe are strings. Several recipients go into one
// string with bars between them, for example "zhangsan|nobody" or "2|4".
QByteArray textMessage(const QString &touser, const QString &toparty = {}, const QString &agentid = "1000002")
{
    QJsonObject o{{"msgtype", "text"}, {"agentid", agentid}, {"text", QJsonObject{{"content", "你好"}}}, {"safe", "0"}};
    // An empty recipient leaves its key out altogether. textMessage({}) thus names nobody, which
    // is the case that must give 81013.
    if (!touser.isEmpty())
        o.insert("touser", touser);
    if (!toparty.isEmpty())
        o.insert("toparty", toparty);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Takes the userids out of a user/list reply and sorts them, so tests don't depend on the order of
// the reply. Expected lists in the data rows must be sorted too. A reply without "userlist" gives
// an empty list.
QStringList useridsOf(const Reply &r)
{
    QStringList ids;
    for (const QJsonValue &v : r.json.value("userlist").toArray())
        ids << v.toObject().value("userid").toString();
    ids.sort();
    return ids;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot of the same name. Tests that need a simulator start their own, so tokens, rule
// counters and recorded calls don't carry over from one row to the next.
class TestWeComSim : public QObject {
    Q_OBJECT

private slots:
    void gettoken_data();
    void gettoken();
    void tokenChecks_data();
    void tokenChecks();
    void tokenIsKeptUntilItExpires();
    void expireAfterRule();

    void departmentList_data();
    void departmentList();
    void userList_data();
    void userList();
    void customerContacts();
    void generatedDirectory();
    void directoryFileRejected_data();
    void directoryFileRejected();

    void messageSend_data();
    void messageSend();
    void uploadThenSend_data();
    void uploadThenSend();
    void uploadRejected_data();
    void uploadRejected();
    void imageHost();

    void failRules_data();
    void failRules();
    void delayRule();
    void postWithoutLength_data();
    void postWithoutLength();
    void manyKeptAliveConnections();
    void failRuleText_data();
    void failRuleText();
    void badFailRuleText_data();
    void badFailRuleText();

    void recordFile();
    void https();
    void executable();
    void executableRejectsBadArguments_data();
    void executableRejectsBadArguments();
};

// ------------------------------------------------------------------ tokens

void TestWeComSim::gettoken_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("errcode");
    // The first two rows differ only in the method: GET and POST must both take the parameters
    // from the query.
    QTest::newRow("right, GET") << "GET" << "corpid=wwtestcorp&corpsecret=test-secret" << 0;
    QTest::newRow("right, POST") << "POST" << "corpid=wwtestcorp&corpsecret=test-secret" << 0;
    // Each failing row spoils one parameter. Wrong and missing values have different codes, so a
    // check that merges the two cases is noticed.
    QTest::newRow("wrong corp") << "GET" << "corpid=wwother&corpsecret=test-secret" << 40013;
    QTest::newRow("wrong secret") << "POST" << "corpid=wwtestcorp&corpsecret=nope" << 40001;
    QTest::newRow("corp missing") << "GET" << "corpsecret=test-secret" << 41002;
    QTest::newRow("secret missing") << "GET" << "corpid=wwtestcorp" << 41004;
}

void TestWeComSim::gettoken()
{
    QFETCH(QString, method);
    QFETCH(QString, query);
    QFETCH(int, errcode);
    WeComSimulator sim(baseOptions());
    sim.start();
    Api api(sim.baseUrl());
    const QString target = "/cgi-bin/gettoken?" + query;
    // The POST has an empty body, since the credentials are already in the target's query.
    const Reply r = method == "GET" ? api.get(target) : api.post(target, {});
    // API errors arrive with HTTP status 200 as well; the outcome is in errcode alone.
    QCOMPARE(r.status, 200);
    QCOMPARE(r.errcode(), errcode);
    QVERIFY(!r.text("errmsg").isEmpty());
    if (errcode == 0) {
        QVERIFY(r.text("access_token").size() >= 32);
        QCOMPARE(r.json.value("expires_in").toInt(), 7200);
        // The token opens the other paths.
        QCOMPARE(api.get("/cgi-bin/agent/list?access_token=" + r.text("access_token")).errcode(), 0);
    } else {
        // A refusal must not carry a token beside its error code.
        QVERIFY(!r.json.contains("access_token"));
    }
}

void TestWeComSim::tokenChecks_data()
{
    QTest::addColumn<QString>("token"); // "valid", "expired" or a literal token
    // Each path ends in "?" or "&", so tokenChecks() can append "access_token=..." directly,
    // whether or not the path already has a parameter.
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("errcode");
    QTest::newRow("valid, department/list") << "valid" << "/cgi-bin/department/list?" << 0;
    QTest::newRow("valid, follow users") << "valid" << "/cgi-bin/externalcontact/get_follow_user_list?" << 0;
    QTest::newRow("unknown, department/list") << "bogus" << "/cgi-bin/department/list?" << 40014;
    QTest::newRow("unknown, message/send") << "bogus" << "/cgi-bin/message/send?" << 40014;
    QTest::newRow("unknown, media/upload") << "bogus" << "/cgi-bin/media/upload?type=image&" << 40014;
    QTest::newRow("expired, agent/list") << "expired" << "/cgi-bin/agent/list?" << 42001;
    QTest::newRow("expired, user/list") << "expired" << "/cgi-bin/user/list?department_id=1&" << 42001;
    // An empty token means that the parameter is left out of the request, which has a code of its
    // own, 41001, apart from the 40014 of an unknown token.
    QTest::newRow("missing") << "" << "/cgi-bin/agent/list?" << 41001;
}

// Turns the words "valid" and "expired" into a real token of the running simulator and sends other
// text as it stands. The data rows can't hold real tokens, because those exist only after a
// simulator has started.
void TestWeComSim::tokenChecks()
{
    QFETCH(QString, token);
    QFETCH(QString, path);
    QFETCH(int, errcode);
    WeComSimulator sim(baseOptions());
    sim.start();
    if (token == "valid" || token == "expired") {
        // The token is issued first and expired afterwards. The simulator then knows it but no
        // longer accepts it, which is 42001; a token it never issued is 40014.
        const QString issued = sim.issueToken();
        if (token == "expired")
            sim.expireTokens();
        token = issued;
    }
    Api api(sim.baseUrl());
    // GET is used for message/send and media/upload too. Their rows expect 40014, so the token has
    // to be judged before the missing message or file is.
    const Reply r = api.get(path + (token.isEmpty() ? QString() : "access_token=" + token));
    QCOMPARE(r.errcode(), errcode);
}

void TestWeComSim::tokenIsKeptUntilItExpires()
{
    WeComSimulator sim(baseOptions());
    sim.start();
    Api api(sim.baseUrl());
    const QString target = "/cgi-bin/gettoken?corpid=wwtestcorp&corpsecret=test-secret";
    const QString first = api.get(target).text("access_token");
    // Asking again while the token is valid must return the same token and not a fresh one.
    QCOMPARE(api.get(target).text("access_token"), first);
    sim.expireTokens();
    const QString second = api.get(target).text("access_token");
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    // The old token must still be recognised as expired, 42001, after a new one was issued.
    // Forgetting it would turn the answer into 40014.
    QCOMPARE(api.get("/cgi-bin/agent/list?access_token=" + first).errcode(), 42001);
    QCOMPARE(api.get("/cgi-bin/agent/list?access_token=" + second).errcode(), 0);
}

// Shows that the rule counts calls with a token over all paths: with a limit of 2, the agent list
// and the department list succeed and the third call gets 42001.
void TestWeComSim::expireAfterRule()
{
    SimulatorOptions o = baseOptions();
    o.failRules << FailRule::parse("expire-after=2");
    WeComSimulator sim(o);
    sim.start();
    Api api(sim.baseUrl());
    // issueToken() gets a token without an HTTP request, so the two calls below are the first that
    // the rule sees.
    const QString token = sim.issueToken();
    const QString agents = "/cgi-bin/agent/list?access_token=";
    QCOMPARE(api.get(agents + token).errcode(), 0);
    QCOMPARE(api.get("/cgi-bin/department/list?access_token=" + token).errcode(), 0);
    QCOMPARE(api.get(agents + token).errcode(), 42001);
    // A renewal gets a new token that lasts: the rule fires once.
    const Reply renewed = api.get("/cgi-bin/gettoken?corpid=wwtestcorp&corpsecret=test-secret");
    QVERIFY(renewed.text("access_token") != token);
    // Three calls are one more than the limit of 2, so a rule that counted again for the new token
    // would fail the last of them.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(api.get(agents + renewed.text("access_token")).errcode(), 0);
}

// ------------------------------------------------------------------ directory

void TestWeComSim::departmentList_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("errcode");
    QTest::addColumn<QList<int>>("ids");
    QTest::newRow("all") << "" << 0 << QList<int>{1, 2, 3, 4};
    // A department's subtree includes the department itself: id 2 gives 2 and its child 3.
    QTest::newRow("subtree") << "&id=2" << 0 << QList<int>{2, 3};
    QTest::newRow("leaf") << "&id=4" << 0 << QList<int>{4};
    // An id that is a number but names no department gives 60003, while one that can't be read as
    // a number gives 40058.
    QTest::newRow("unknown id") << "&id=99" << 60003 << QList<int>{};
    QTest::newRow("id not a number") << "&id=x" << 40058 << QList<int>{};
}

void TestWeComSim::departmentList()
{
    QFETCH(QString, query);
    QFETCH(int, errcode);
    QFETCH(QList<int>, ids);
    WeComSimulator sim(baseOptions());
    sim.start();
    Api api(sim.baseUrl());
    const Reply r = api.get("/cgi-bin/department/list?access_token=" + sim.issueToken() + query);
    QCOMPARE(r.errcode(), errcode);
    // An error reply has no "department" array, so this list stays empty and matches the empty
    // list of the error rows.
    QList<int> got;
    for (const QJsonValue &v : r.json.value("department").toArray()) {
        const QJsonObject d = v.toObject();
        got << d.value("id").toInt();
        QVERIFY(d.contains("name") && d.contains("parentid") && d.contains("order"));
        // Department 3 stands for the others when values are checked: its name must survive as
        // UTF-8 and its parent must be 2.
        if (d.value("id").toInt() == 3) {
            QCOMPARE(d.value("name").toString(), QString("测试组"));
            QCOMPARE(d.value("parentid").toInt(), 2);
        }
    }
    // The order of the reply is not part of the check; the expected ids are written in ascending
    // order.
    std::sort(got.begin(), got.end());
    QCOMPARE(got, ids);
}

void TestWeComSim::userList_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("errcode");
    QTest::addColumn<QStringList>("userids");
    // Without fetch_child only direct members count. lisi belongs to department 3, below 2, and so
    // appears only in the fetch_child=1 row.
    QTest::newRow("one department") << "department_id=2" << 0 << QStringList{"zhangsan"};
    // status=0 does not filter: zhangsan has status 1 and is still listed.
    QTest::newRow("fetch_child=0") << "department_id=2&fetch_child=0&status=0" << 0 << QStringList{"zhangsan"};
    QTest::newRow("fetch_child=1") << "department_id=2&fetch_child=1" << 0 << QStringList{"lisi", "zhangsan"};
    QTest::newRow("member of two departments") << "department_id=4" << 0 << QStringList{"lisi", "wangwu"};
    // lisi is in departments 3 and 4, both below 1, but must be listed once.
    QTest::newRow("whole company") << "department_id=1&fetch_child=1" << 0
                                   << QStringList{"lisi", "wangwu", "zhangsan", "zhaoliu"};
    QTest::newRow("disabled only") << "department_id=1&fetch_child=1&status=2" << 0 << QStringList{"wangwu"};
    // The status filter works as a sum of bits: 5 is 1 + 4, which takes zhangsan and lisi with
    // status 1 and zhaoliu with status 4, and leaves out wangwu with status 2.
    QTest::newRow("active or not activated") << "department_id=1&fetch_child=1&status=5" << 0
                                             << QStringList{"lisi", "zhangsan", "zhaoliu"};
    QTest::newRow("unknown department") << "department_id=99" << 60003 << QStringList{};
    // A missing department_id is an error; it does not stand for the whole company.
    QTest::newRow("no department") << "fetch_child=1" << 40058 << QStringList{};
}

void TestWeComSim::userList()
{
    QFETCH(QString, query);
    QFETCH(int, errcode);
    QFETCH(QStringList, userids);
    WeComSimulator sim(baseOptions());
    sim.start();
    Api api(sim.baseUrl());
    // Sent as a POST with an empty body, so all parameters must be read from the query.
    const Reply r = api.post("/cgi-bin/user/list?access_token=" + sim.issueToken() + "&" + query, {});
    QCOMPARE(r.errcode(), errcode);
    QCOMPARE(useridsOf(r), userids);
    for (const QJsonValue &v : r.json.value("userlist").toArray()) {
        const QJsonObject m = v.toObject();
        // These keys must be present for each member, even though the test directory gives no
        // alias, mobile or email, for example.
        for (const char *key : {"name", "alias", "department", "position", "mobile", "gender", "email", "weixinid",
                                "avatar", "status", "extattr"})
            QVERIFY2(m.contains(key), key);
        if (m.value("userid") == "lisi") {
            QCOMPARE(m.value("name").toString(), QString("李四"));
            QCOMPARE(m.value("department").toArray(), (QJsonArray{3, 4}));
            // The directory gives lisi's gender as the number 2 and zhangsan's as the string "1".
            // The reply must use a string whichever form the directory had.
            QCOMPARE(m.value("gender").toString(), QString("2"));
        }
    }
}

void TestWeComSim::customerContacts()
{
    WeComSimulator sim(baseOptions());
    sim.start();
    Api api(sim.baseUrl());
    const QString token = "access_token=" + sim.issueToken();
    const Reply follow = api.get("/cgi-bin/externalcontact/get_follow_user_list?" + token);
    // Only zhaoliu has external_contacts in the test directory, so he is the only follow user.
    QCOMPARE(follow.json.value("follow_user").toArray(), QJsonArray{"zhaoliu"});

    const Reply list = api.get("/cgi-bin/externalcontact/list?" + token + "&userid=zhaoliu");
    QCOMPARE(list.errcode(), 0);
    QCOMPARE(list.json.value("external_userid").toArray(), (QJsonArray{"wmA", "wmB"}));
    // zhangsan is a known member without contacts, and that is answered with 84061, not with an
    // empty list.
    QCOMPARE(api.get("/cgi-bin/externalcontact/list?" + token + "&userid=zhangsan").errcode(), 84061);

    const Reply contact = api.get("/cgi-bin/externalcontact/get?" + token + "&external_userid=wmB");
    const QJsonObject c = contact.json.value("external_contact").toObject();
    QCOMPARE(c.value("external_userid").toString(), QString("wmB"));
    QCOMPARE(c.value("name").toString(), QString("客户B"));
    // Here gender is a number, unlike the string in user/list. toInt() would give 0 for a string.
    QCOMPARE(c.value("gender").toInt(), 2);
    QCOMPARE(c.value("type").toInt(), 2);
    QVERIFY(c.contains("avatar"));
    // Any non-zero code will do for an unknown contact; the test does not fix which one.
    QVERIFY(api.get("/cgi-bin/externalcontact/get?" + token + "&external_userid=wmZ").errcode() != 0);
}

// Checks the rules a generated directory must keep: equal arguments give equal content, names are
// unique, references resolve and the departments form one tree. Then it serves that directory
// through the API.
void TestWeComSim::generatedDirectory()
{
    const Directory a = Directory::generate(40, 7);
    const Directory b = Directory::generate(40, 7);
    QCOMPARE(a.members.size(), 40);
    QCOMPARE(a.departments.size(), 7);
    QSet<QString> names;
    // These collect over the loop whether the less usual cases occur at all: a member of two
    // departments, a disabled one and an active one. It doesn't matter which members they are.
    bool twoDepartments = false, disabled = false, active = false;
    for (qsizetype i = 0; i < a.members.size(); ++i) {
        const Member &m = a.members[i];
        QCOMPARE(m.userid, b.members[i].userid); // deterministic
        QCOMPARE(m.name, b.members[i].name);
        QCOMPARE(m.departments, b.members[i].departments);
        // U+4E00 starts the main block of Chinese characters, so this asks for at least one
        // character at or above it in each name.
        QVERIFY2(std::any_of(m.name.begin(), m.name.end(), [](QChar c) { return c.unicode() >= 0x4e00; }),
                 qPrintable(m.name));
        names.insert(m.name);
        // A member may only name departments that exist in the same directory.
        for (qint64 d : m.departments)
            QVERIFY(a.department(d));
        twoDepartments |= m.departments.size() > 1;
        disabled |= m.status == 2;
        active |= m.status == 1;
    }
    QCOMPARE(names.size(), a.members.size()); // recipients are found by name: no two alike
    QVERIFY(twoDepartments);
    QVERIFY(disabled);
    QVERIFY(active);
    // Parent 0 marks a root; any other parent id must belong to a department in the list.
    for (const Department &d : a.departments)
        QVERIFY(d.parentId == 0 || a.department(d.parentId));
    // The subtree of 1 counts department 1 itself. Being as large as the whole list, 7, means that
    // no department is cut off from that root.
    QCOMPARE(a.subtree(1).size(), a.departments.size()); // one tree

    // Served as generated: the whole company is listed under the root.
    SimulatorOptions o;
    // Only the directory is set here, without corp id or secret. That is enough, as the token
    // comes from issueToken() and not from gettoken.
    o.directory = a;
    WeComSimulator sim(o);
    sim.start();
    Api api(sim.baseUrl());
    const Reply r = api.get("/cgi-bin/user/list?access_token=" + sim.issueToken() + "&department_id=1&fetch_child=1");
    // Some members are in two departments, so the size 40 also shows that nobody is listed twice.
    QCOMPARE(r.json.value("userlist").toArray().size(), a.members.size());
}

// Broken directories that must be refused when they are read, before a simulator could serve
// dangling references or ambiguous userids.
void TestWeComSim::directoryFileRejected_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("not JSON") << QByteArray("{\"departments\": [");
    QTest::newRow("no departments") << QByteArray("{\"members\": []}");
    // The member names department 2, but only department 1 exists. The rows for the parent and the
    // external contact break the same kind of reference elsewhere.
    QTest::newRow("unknown department") << QByteArray(
        R"({"departments":[{"id":1,"name":"a"}],"members":[{"userid":"u","name":"n","department":[2]}]})");
    QTest::newRow("duplicate userid") << QByteArray(
        R"({"departments":[{"id":1,"name":"a"}],"members":[{"userid":"u","department":[1]},{"userid":"u","department":[1]}]})");
    QTest::newRow("unknown parent") << QByteArray(R"({"departments":[{"id":2,"name":"a","parentid":7}]})");
    QTest::newRow("unknown external contact") << QByteArray(
        R"({"departments":[{"id":1}],"members":[{"userid":"u","department":[1],"external_contacts":["wmX"]}]})");
}

void TestWeComSim::directoryFileRejected()
{
    QFETCH(QByteArray, json);
    // The macro accepts std::runtime_error and classes derived from it; another exception, or
    // none, fails the row.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Directory::fromJson(json));
}

// ------------------------------------------------------------------ message/send

void TestWeComSim::messageSend_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("errcode");
    QTest::addColumn<QString>("invaliduser");
    QTest::addColumn<QString>("invalidparty");
    // Most rows use this type for a JSON body. The application/json row shows that the correct
    // type works as well.
    const QByteArray form = "application/x-www-form-urlencoded";
    QTest::newRow("one member") << textMessage("zhangsan") << form << 0 << "" << "";
    QTest::newRow("as application/json") << textMessage("lisi") << QByteArray("application/json") << 0 << "" << "";
    // Keeps the spacing, the string agentid and the curly quotes of the text. Curly quotes need no
    // escaping in JSON, so this body must parse.
    QTest::newRow("the program's text layout")
        << QByteArray("{\"touser\": \"zhangsan\",\"msgtype\": \"text\",\"agentid\": \"1000002\",\"text\": {    "
                      "\"content\": \"你好“世界”\"},\"safe\":\"0\"}")
        << form << 0 << "" << "";
    // agentid may be a number or a string, and the second agent of the directory must be accepted
    // like the first.
    QTest::newRow("numeric agentid, second agent")
        << QByteArray(R"({"touser":"zhangsan","msgtype":"text","agentid":1000005,"text":{"content":"x"}})") << form << 0
        << "" << "";
    // An unknown recipient does not fail the call. errcode stays 0 and the name comes back in
    // invaliduser, while the known recipient isn't mentioned.
    QTest::newRow("unknown member") << textMessage("zhangsan|nobody") << form << 0 << "nobody" << "";
    // This holds even when no valid recipient remains: still 0, with the name in invaliduser.
    QTest::newRow("only unknown member") << textMessage("ghost") << form << 0 << "ghost" << "";
    // wangwu exists but has status 2, and a disabled member is reported like an unknown one.
    QTest::newRow("disabled member") << textMessage("wangwu|lisi") << form << 0 << "wangwu" << "";
    // @all covers the disabled wangwu too, yet invaliduser must stay absent, because nobody was
    // named individually.
    QTest::newRow("@all") << textMessage("@all") << form << 0 << "" << "";
    QTest::newRow("departments") << textMessage({}, "2|4") << form << 0 << "" << "";
    QTest::newRow("unknown department") << textMessage({}, "2|77") << form << 0 << "" << "77";
    // Users and departments are checked independently, so one reply can report both kinds.
    QTest::newRow("users and parties") << textMessage("nobody", "88") << form << 0 << "nobody" << "88";
    // The bare quote inside "a"b" ends the string early, so the whole body is refused with 47001
    // before its msgtype or recipients count.
    QTest::newRow("not JSON: unescaped quote")
        << QByteArray(R"({"touser": "zhangsan","msgtype": "news","agentid": "1000002","news": {"articles":[{"title": "a"b"}]}})")
        << form << 47001 << "" << "";
    QTest::newRow("not JSON: empty body") << QByteArray() << form << 47001 << "" << "";
    QTest::newRow("JSON but not an object") << QByteArray("[1,2]") << form << 47001 << "" << "";
    // 42 is not among the agents of the test directory, which are 1000002 and 1000005.
    QTest::newRow("wrong agentid") << textMessage("zhangsan", {}, "42") << form << 40056 << "" << "";
    QTest::newRow("no recipient") << textMessage({}) << form << 81013 << "" << "";
    QTest::newRow("unknown msgtype")
        << QByteArray(R"({"touser":"zhangsan","msgtype":"voice","agentid":"1000002","voice":{"media_id":"x"}})") << form
        << 40008 << "" << "";
    QTest::newRow("empty text")
        << QByteArray(R"({"touser":"zhangsan","msgtype":"text","agentid":"1000002","text":{"content":""}})") << form
        << 44004 << "" << "";
    // An empty picurl must not make the article invalid.
    QTest::newRow("news")
        << QByteArray(R"({"touser": "lisi","msgtype": "news","agentid": "1000002","news": {"articles":[{"title": "标题","description": "d","url": "https://example.com/a","picurl": ""}]}})")
        << form << 0 << "" << "";
    QTest::newRow("news without articles")
        << QByteArray(R"({"touser":"lisi","msgtype":"news","agentid":"1000002","news":{"articles":[]}})") << form
        << 41016 << "" << "";
    // A media id counts only if this simulator handed it out. uploadThenSend() covers the accepted
    // case.
    QTest::newRow("mpnews with an unknown thumb")
        << QByteArray(R"({"touser":"lisi","msgtype":"mpnews","agentid":"1000002","mpnews":{"articles":[{"title":"t","thumb_media_id":"nope","content":"c"}]},"safe":"0"})")
        << form << 40007 << "" << "";
    QTest::newRow("image with an unknown media_id")
        << QByteArray(R"({"touser":"lisi","msgtype":"image","agentid":"1000002","image":{"media_id":"3simNOPE" },"safe":0})")
        << form << 40007 << "" << "";
}

// Sends one body to a fresh simulator and compares both the reply and what the simulator recorded
// about the call.
void TestWeComSim::messageSend()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(int, errcode);
    QFETCH(QString, invaliduser);
    QFETCH(QString, invalidparty);
    WeComSimulator sim(baseOptions());
    sim.start();
    Api api(sim.baseUrl());
    const QString token = sim.issueToken();
    const Reply r = api.post("/cgi-bin/message/send?access_token=" + token, body, contentType.constData());
    QCOMPARE(r.status, 200);
    QCOMPARE(r.errcode(), errcode);
    QCOMPARE(r.text("invaliduser"), invaliduser);
    QCOMPARE(r.text("invalidparty"), invalidparty);
    // text() can't tell an absent key from an empty one, so this makes sure that invaliduser
    // appears only when it has something to report.
    QCOMPARE(r.json.contains("invaliduser"), !invaliduser.isEmpty());
    // errmsg is "ok" for partly delivered messages too, so invaliduser is the only sign of a
    // skipped member.
    if (errcode == 0)
        QCOMPARE(r.text("errmsg"), QString("ok"));
    // The body reaches the record unchanged and the form-encoded body does not leak into the query.
    const RecordedCall call = sim.calls().last();
    // Holds for refused bodies as well: the empty one and the broken JSON are recorded as they
    // were sent.
    QCOMPARE(call.body, QString::fromUtf8(body));
    QCOMPARE(call.query, (QJsonObject{{"access_token", token}}));
}

// The media type given at upload decides where the id may be used later. An image may also go out
// as a file, but a file may not go out as an image.
void TestWeComSim::uploadThenSend_data()
{
    QTest::addColumn<QString>("uploadType");
    QTest::addColumn<QString>("msgtype");
    QTest::addColumn<int>("errcode");
    QTest::newRow("image") << "image" << "image" << 0;
    QTest::newRow("file") << "file" << "file" << 0;
    QTest::newRow("image sent as file") << "image" << "file" << 0;
    QTest::newRow("file sent as image") << "file" << "image" << 40007;
    QTest::newRow("mpnews thumb") << "image" << "mpnews" << 0;
}

void TestWeComSim::uploadThenSend()
{
    QFETCH(QString, uploadType);
    QFETCH(QString, msgtype);
    QFETCH(int, errcode);
    WeComSimulator sim(baseOptions());
    sim.start();
    Api api(sim.baseUrl());
    const QString token = sim.issueToken();
    // The media part has 14 bytes while filelength says 31. The upload must succeed all the same,
    // so the field is not held against the real size. The Chinese file name must reach the record
    // below.
    const Reply up = api.upload("/cgi-bin/media/upload?access_token=" + token + "&type=" + uploadType,
                                {{"filelength", "31", "", ""}, {"media", "\x89PNG\r\n\x1a\n-bytes", "图片.png", "image/jpg"}});
    QCOMPARE(up.errcode(), 0);
    QCOMPARE(up.text("errmsg"), QString("ok"));
    QCOMPARE(up.text("type"), uploadType);
    const QString mediaId = up.text("media_id");
    QVERIFY(!mediaId.isEmpty());
    bool isNumber = false;
    // created_at must be a string holding seconds since the epoch. text() gives "" for a JSON
    // number, and then isNumber is false. The 60 seconds leave room for a slow run.
    QVERIFY(qAbs(up.text("created_at").toLongLong(&isNumber) - QDateTime::currentSecsSinceEpoch()) < 60);
    QVERIFY(isNumber);
    // For an upload the recorded body is a summary of the parts, not the raw multipart bytes.
    const QString summary = sim.calls().last().body;
    QVERIFY2(summary.contains("filelength=31") && summary.contains("图片.png"), qPrintable(summary));

    QJsonObject msg{{"touser", "zhangsan"}, {"msgtype", msgtype}, {"agentid", "1000002"}, {"safe", 0}};
    // In mpnews the id sits in each article as thumb_media_id. The other types carry it as
    // media_id in an object named after the msgtype.
    if (msgtype == "mpnews")
        msg.insert("mpnews", QJsonObject{{"articles", QJsonArray{QJsonObject{
                                                          {"title", "t"}, {"thumb_media_id", mediaId}, {"content", "c"}}}}});
    else
        msg.insert(msgtype, QJsonObject{{"media_id", mediaId}});
    // toJson() without an argument gives indented JSON, so line breaks in the body must be
    // accepted too.
    const Reply sent = api.post("/cgi-bin/message/send?access_token=" + token, QJsonDocument(msg).toJson());
    QCOMPARE(sent.errcode(), errcode);
}

void TestWeComSim::uploadRejected_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("partName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("errcode");
    QTest::newRow("unknown type") << "picture" << "media" << QByteArray("x") << 40004;
    // The request then ends in "&type=": the parameter is there but empty, and is treated like an
    // unknown type.
    QTest::newRow("no type") << "" << "media" << QByteArray("x") << 40004;
    QTest::newRow("part not named media") << "file" << "upload" << QByteArray("x") << 41005;
    // The part has the right name and a file name but no bytes. That has its own code, apart from
    // the 41005 of a part that isn't found.
    QTest::newRow("empty file") << "file" << "media" << QByteArray() << 40006;
}

void TestWeComSim::uploadRejected()
{
    QFETCH(QString, type);
    QFETCH(QString, partName);
    QFETCH(QByteArray, content);
    QFETCH(int, errcode);
    WeComSimulator sim(baseOptions());
    sim.start();
    Api api(sim.baseUrl());
    // No filelength field is sent here, so the expected codes come from the type and the file part
    // alone.
    const Reply r = api.upload("/cgi-bin/media/upload?access_token=" + sim.issueToken() + "&type=" + type,
                               {{partName.toStdString(), content.toStdString(), "a.txt", "application/octet-stream"}});
    QCOMPARE(r.errcode(), errcode);
    QVERIFY(!r.json.contains("media_id"));
}

void TestWeComSim::imageHost()
{
    WeComSimulator sim(baseOptions());
    sim.start();
    Api api(sim.baseUrl());
    // The length is given explicitly: 4 marker bytes, 17 of text and 2 at the end make 23. It must
    // be changed together with the literal.
    const QByteArray bytes("\xff\xd8\xff\xe0 a jpeg of sorts \xff\xd9", 23);
    // /upload gets the corp id as its access_token, not an issued token, and must accept it. The
    // last check of this test sends no token and still expects the file error 41005.
    const Reply r = api.upload("/upload?access_token=" + kCorp,
                               {{"filelength", "31", "", ""}, {"media", bytes.toStdString(), "cover.jpg", "image/jpg"}});
    QCOMPARE(r.errcode(), 0);
    const QString url = r.text("url");
    QVERIFY2(url.startsWith(sim.baseUrl() + "/images/") && url.endsWith(".jpg"), qPrintable(url));
    // The client already knows the host, so the base is cut off and only the path, "/images/..."
    // with its .jpg ending, is requested.
    const Reply image = api.get(url.mid(sim.baseUrl().size()));
    QCOMPARE(image.status, 200);
    // The image must come back byte for byte, including bytes that are not valid UTF-8.
    QCOMPARE(image.raw, bytes);
    // A missing image is a real HTTP 404, unlike the API paths, which report errors in errcode
    // under status 200.
    QCOMPARE(api.get("/images/none.jpg").status, 404);
    QCOMPARE(api.upload("/upload", {{"note", "no file", "", ""}}).errcode(), 41005);
}

// ------------------------------------------------------------------ faults

void TestWeComSim::failRules_data()
{
    // Each step is "WHAT=>EXPECTED": WHAT is agents, departments, send:USERID or sendparty:ID;
    // EXPECTED is the errcode, or "drop" for a connection closed without a reply.
    QTest::addColumn<QStringList>("rules");
    // The steps of a row run in order against one simulator, so skip and times count on from one
    // step to the next.
    QTest::addColumn<QStringList>("steps");
    // A path without a leading "/cgi-bin/" still matches, and without times the rule keeps firing.
    // The agent list between the two sends must not be affected.
    QTest::newRow("errcode for a path")
        << QStringList{"errcode=45009,path=message/send"}
        << QStringList{"send:zhangsan=>45009", "agents=>0", "send:lisi=>45009"};
    // skip=1 lets the first match through, times=1 fires on the second, and from the third on the
    // rule is used up.
    QTest::newRow("errcode for a full path, skip and times")
        << QStringList{"errcode=48002,path=/cgi-bin/agent/list,skip=1,times=1"}
        << QStringList{"agents=>0", "agents=>48002", "agents=>0", "departments=>0"};
    QTest::newRow("system busy") << QStringList{"errcode=-1,path=message/send,times=1"}
                                 << QStringList{"send:zhangsan=>-1", "send:zhangsan=>0"};
    // Without a path the two firings are shared by all paths: one goes to departments, one to
    // agents, and the next call succeeds.
    QTest::newRow("errcode for every path") << QStringList{"errcode=50001,times=2"}
                                            << QStringList{"departments=>50001", "agents=>50001", "agents=>0"};
    // A user rule looks at each recipient of the message, so "lisi|zhangsan" matches although
    // zhangsan isn't first. Calls without recipients never match it.
    QTest::newRow("errcode for a recipient")
        << QStringList{"errcode=82001,user=zhangsan"}
        << QStringList{"send:lisi=>0", "send:zhangsan=>82001", "send:lisi|zhangsan=>82001", "agents=>0"};
    // The send to department 2 does not match and so does not use up times=1; the first send to 4
    // does.
    QTest::newRow("errcode for a department") << QStringList{"errcode=60011,party=4,times=1"}
                                              << QStringList{"sendparty:2=>0", "sendparty:4=>60011", "sendparty:4=>0"};
    QTest::newRow("drop the first call") << QStringList{"drop,path=agent/list,times=1"}
                                         << QStringList{"agents=>drop", "agents=>0", "departments=>0"};
    QTest::newRow("drop every send") << QStringList{"drop,path=message/send"}
                                     << QStringList{"send:zhangsan=>drop", "agents=>0", "send:lisi=>drop"};
    QTest::newRow("drop the third call") << QStringList{"drop,path=department/list,skip=2,times=1"}
                                         << QStringList{"departments=>0", "departments=>0", "departments=>drop",
                                                        "departments=>0"};
    // Each rule keeps its own count: using up the drop rule leaves the rule for lisi in force.
    QTest::newRow("rules together")
        << QStringList{"drop,path=agent/list,times=1", "errcode=82001,user=lisi"}
        << QStringList{"agents=>drop", "send:lisi=>82001", "agents=>0", "send:zhangsan=>0"};
}

void TestWeComSim::failRules()
{
    QFETCH(QStringList, rules);
    QFETCH(QStringList, steps);
    SimulatorOptions o = baseOptions();
    for (const QString &r : rules)
        o.failRules << FailRule::parse(r);
    WeComSimulator sim(o);
    sim.start();
    Api api(sim.baseUrl());
    // The token is taken directly, because a gettoken request could be hit by a rule without a
    // path and would use up its count.
    const QString token = sim.issueToken();
    for (const QString &step : steps) {
        // "send:lisi|zhangsan=>82001" splits into "send:lisi|zhangsan" and "82001"; the part after
        // the colon goes into the message unchanged.
        const QString what = step.section("=>", 0, 0);
        const QString expected = step.section("=>", 1);
        Reply r;
        if (what == "agents")
            r = api.get("/cgi-bin/agent/list?access_token=" + token);
        else if (what == "departments")
            r = api.get("/cgi-bin/department/list?access_token=" + token);
        else if (what.startsWith("sendparty:"))
            r = api.post("/cgi-bin/message/send?access_token=" + token, textMessage({}, what.section(':', 1)));
        else
            r = api.post("/cgi-bin/message/send?access_token=" + token, textMessage(what.section(':', 1)));
        if (expected == "drop") {
            QVERIFY2(!r.answered, qPrintable(step));
            // A dropped call is recorded too and marked, so a tester can tell it from a request
            // that never arrived.
            QVERIFY(sim.calls().last().dropped);
        } else {
            QVERIFY2(r.answered, qPrintable(step));
            // errcode() also returns -1 for a missing key, which would satisfy the "system busy"
            // row by accident. The key must therefore be a number first.
            QVERIFY2(r.json.value("errcode").isDouble(), r.raw.constData());
            QCOMPARE(r.errcode(), expected.toInt());
        }
    }
}

// A delay holds the answer back without changing it. The first half measures the wait, the second
// lets the client's own timeout end it.
void TestWeComSim::delayRule()
{
    SimulatorOptions o = baseOptions();
    o.failRules << FailRule::parse("delay=400,path=agent/list,times=1");
    WeComSimulator sim(o);
    sim.start();
    Api api(sim.baseUrl());
    const QString token = sim.issueToken();
    QElapsedTimer t;
    t.start();
    QCOMPARE(api.get("/cgi-bin/agent/list?access_token=" + token).errcode(), 0);
    QVERIFY2(t.elapsed() >= 400, qPrintable(QString::number(t.elapsed())));
    // A client that gives up earlier gets no answer.
    sim.addFailRule(FailRule::parse("delay=1500,path=department/list"));
    // 0 seconds plus 300000 microseconds is 300 ms, well below the delay of 1500 ms.
    api.client().set_read_timeout(0, 300000);
    t.restart();
    QVERIFY(!api.get("/cgi-bin/department/list?access_token=" + token).answered);
    // Less than 1400 ms shows that the client's timeout ended the call, not the simulator's answer
    // after 1500 ms.
    QVERIFY(t.elapsed() < 1400);
}

void TestWeComSim::postWithoutLength_data()
{
    // A POST with neither Content-Length nor Transfer-Encoding, then a second request on the same
    // connection: the first has an empty body and both are answered.
    QTest::addColumn<QString>("target");
    // The second row expects "errmsg" because its empty body is refused with 47001, as in
    // messageSend(); the request itself must still be answered in full.
    QTest::addColumn<QString>("member");   // a member the first reply must carry
    QTest::addColumn<int>("errcode");
    QTest::newRow("gettoken") << "/cgi-bin/gettoken?corpid=wwtestcorp&corpsecret=test-secret" << "access_token" << 0;
    // TOKEN is replaced in postWithoutLength(), since no token exists while the rows are being
    // built.
    QTest::newRow("message/send") << "/cgi-bin/message/send?access_token=TOKEN" << "errmsg" << 47001;
}

// Speaks HTTP by hand over one connection. The first answer must arrive before the second request
// is sent, so the simulator has to conclude from the headers alone that the body is empty. Waiting
// for more bytes would leave the first exchange unanswered.
void TestWeComSim::postWithoutLength()
{
    QFETCH(QString, target);
    QFETCH(QString, member);
    QFETCH(int, errcode);
    WeComSimulator sim(baseOptions());
    sim.start();
    const QString token = sim.issueToken();

    // A raw socket sends exactly the headers written below, without a Content-Length that an HTTP
    // library may add.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // After 10 seconds without data recv() returns an error, so a silent simulator fails the test
    // and does not block it.
    const timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(sim.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    // One request out, then its whole answer in (headers, then Content-Length bytes of body).
    auto exchange = [fd](const QByteArray &request, QString *status, QJsonObject *body) {
        // MSG_NOSIGNAL makes a closed connection show up as a failed send; otherwise SIGPIPE could
        // end the whole test program.
        if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != ssize_t(request.size()))
            return false;
        QByteArray answer;
        char buf[4096];
        for (;;) {
            const qsizetype head = answer.indexOf("\r\n\r\n");
            if (head >= 0) {
                // head + 2 keeps the line break after the last header. The pattern needs one
                // before the name, so the status line can't match. Header names are
                // case-insensitive in HTTP.
                const QRegularExpressionMatch m =
                    QRegularExpression("\r\nContent-Length: *(\\d+)", QRegularExpression::CaseInsensitiveOption)
                        .match(answer.left(head + 2));
                // The answer is complete once the headers, the 4 bytes of the blank line and the
                // body are there. With head at 100 and a length of 20, that is 124 bytes. Until
                // then the loop reads on, because recv() may return any part of it.
                if (m.hasMatch() && answer.size() >= head + 4 + m.captured(1).toLongLong()) {
                    *status = QString::fromLatin1(answer.mid(9, 3));
                    *body = QJsonDocument::fromJson(answer.mid(head + 4)).object();
                    // "HTTP/1.1 " is nine characters long, which is why the three digits of the
                    // status start at offset 9. Another prefix makes the exchange fail.
                    return answer.startsWith("HTTP/1.1 ");
                }
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // 0 means that the simulator closed the connection, a negative value an error or the
            // timeout. Both come before a complete answer, so the exchange fails.
            if (n <= 0)
                return false;
            answer.append(buf, n);
        }
    };
    QString status;
    QJsonObject body;
    QVERIFY(exchange("POST " + QString(target).replace("TOKEN", token).toUtf8()
                         + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n\r\n",
                     &status, &body));
    QCOMPARE(status, QString("200"));
    QVERIFY2(body.contains(member), qPrintable(QJsonDocument(body).toJson()));
    // The default -999 is no expected code, so a missing errcode can't pass for one.
    QCOMPARE(body.value("errcode").toInt(-999), errcode);
    // Goes over the same socket. It fails if the simulator closed the connection or took these
    // bytes as the body of the POST.
    QVERIFY(exchange("GET /cgi-bin/agent/list?access_token=" + token.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                     &status, &body));
    QCOMPARE(status, QString("200"));
    QCOMPARE(body.value("errcode").toInt(-999), 0);
    QVERIFY(body.contains("agentlist"));
    ::close(fd);

    const QList<RecordedCall> calls = sim.calls();
    // Exactly two: issueToken() leaves no record, and the POST was not split or joined with the
    // request after it.
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].method, QString("POST"));
    QCOMPARE(calls[0].body, QString());
    QCOMPARE(calls[1].path, QString("/cgi-bin/agent/list"));
}

void TestWeComSim::manyKeptAliveConnections()
{
    // More kept-alive connections than a fixed pool of server threads would serve: every one is
    // answered at once, also again on its own connection while all the others stay open.
    WeComSimulator sim(baseOptions());
    sim.start();
    const QString token = sim.issueToken();
    // The vector keeps each client alive, and with it the open connection; a client destroyed in
    // the loop would close its own.
    std::vector<std::unique_ptr<Api>> clients;
    for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<Api>(sim.baseUrl()));
        clients.back()->client().set_keep_alive(true);
        // The limit is shorter than the stall, so a connection left waiting shows up as an
        // unanswered call with errcode -1.
        clients.back()->client().set_read_timeout(3);   // a stalled connection waits 5 s
        QCOMPARE(clients.back()->get("/cgi-bin/agent/list?access_token=" + token).errcode(), 0);
    }
    // The second round starts only after all 40 connections are open, and each client uses its own
    // again.
    for (auto &c : clients)
        QCOMPARE(c->get("/cgi-bin/department/list?access_token=" + token).errcode(), 0);
    clients.clear();
    QCOMPARE(sim.callsTo("/cgi-bin/department/list").size(), 40);
}

void TestWeComSim::failRuleText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("times");
    QTest::addColumn<QString>("errmsg");
    // The kinds are stored as int, because the rows and the comparison in failRuleText() use int
    // columns.
    const int expire = int(FailRule::Kind::ExpireAfter), errcode = int(FailRule::Kind::Errcode),
              delay = int(FailRule::Kind::Delay), drop = int(FailRule::Kind::Drop);
    // Shows the defaults: no path, no user, skip 0 and times -1, which sets no limit. An
    // expire-after rule still fires only once, as expireAfterRule() shows.
    QTest::newRow("expire") << "expire-after=5" << expire << 5 << "" << "" << 0 << -1 << "";
    // The path is kept as written, short or full. Matching the two forms is left to the moment a
    // call comes in.
    QTest::newRow("expire on a path") << "expire-after=1,path=message/send" << expire << 1 << "message/send" << ""
                                      << 0 << -1 << "";
    // Options are separated by commas, and a value may contain spaces, as this errmsg does.
    QTest::newRow("errcode") << "errcode=45009,path=/cgi-bin/message/send,errmsg=api freq out of limit" << errcode
                             << 45009 << "/cgi-bin/message/send" << "" << 0 << -1 << "api freq out of limit";
    QTest::newRow("errcode for a user") << "errcode=82001,user=zhangsan,times=2" << errcode << 82001 << "" << "zhangsan"
                                        << 0 << 2 << "";
    QTest::newRow("delay") << "delay=250,path=gettoken,skip=3" << delay << 250 << "gettoken" << "" << 3 << -1 << "";
    // drop takes no number, so value stays 0.
    QTest::newRow("drop") << "drop,path=upload,times=1" << drop << 0 << "upload" << "" << 0 << 1 << "";
    // A negative errcode is allowed, but zero is refused in the rows below.
    QTest::newRow("system busy") << "errcode=-1,times=3" << errcode << -1 << "" << "" << 0 << 3 << "";
}

void TestWeComSim::failRuleText()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(int, value);
    QFETCH(QString, path);
    QFETCH(QString, user);
    QFETCH(int, skip);
    QFETCH(int, times);
    QFETCH(QString, errmsg);
    const FailRule r = FailRule::parse(text);
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(r.value, value);
    QCOMPARE(r.path, path);
    QCOMPARE(r.user, user);
    QCOMPARE(r.skip, skip);
    QCOMPARE(r.times, times);
    QCOMPARE(r.errmsg, errmsg);
}

void TestWeComSim::badFailRuleText_data()
{
    QTest::addColumn<QString>("text");
    // Each text breaks one rule: an unknown or missing kind, a number that is absent, fractional,
    // zero or out of range, an option that is unknown or has no value, or options that don't go
    // together, such as user with party, times with expire-after, or user with drop.
    for (const char *t : {"", "explode", "errcode", "errcode=abc", "errcode=0", "errcode=-", "errcode=1.5",
                          "delay=-5", "drop=3",
                          "expire-after=0", "expire-after=2,times=1", "drop,user=zhangsan", "errcode=1,color=red",
                          "errcode=1,path=", "errcode=1,times=0", "errcode=1,user=a,party=2", "drop,path"})
        QTest::newRow(t) << QString(t);
}

void TestWeComSim::badFailRuleText()
{
    QFETCH(QString, text);
    // Bad rule text raises std::invalid_argument, while a bad directory in directoryFileRejected()
    // raises std::runtime_error.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, FailRule::parse(text));
}

// ------------------------------------------------------------------ record, HTTPS, executable

void TestWeComSim::recordFile()
{
    // Declared before the simulator and so destroyed after it; the folder must exist for as long
    // as the record file is written.
    QTemporaryDir dir;
    SimulatorOptions o = baseOptions();
    o.recordFile = dir.filePath("calls.jsonl");
    o.failRules << FailRule::parse("drop,path=agent/list");
    WeComSimulator sim(o);
    sim.start();
    Api api(sim.baseUrl());
    const Reply token = api.get("/cgi-bin/gettoken?corpid=wwtestcorp&corpsecret=test-secret");
    const QString t = token.text("access_token");
    const QByteArray message = textMessage("zhangsan|nobody");
    const Reply sent = api.post("/cgi-bin/message/send?access_token=" + t, message);
    // This call gets no answer but must still leave a line in the record.
    QVERIFY(!api.get("/cgi-bin/agent/list?access_token=" + t).answered);
    // An unknown path is an HTTP 404 and needs no token.
    QCOMPARE(api.get("/cgi-bin/nowhere?x=1").status, 404);

    // Each line is written as the call ends: readable while the simulator still runs.
    QFile f(o.recordFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.last(), QByteArray()); // every line ends with a newline
    QList<QJsonObject> rec;
    // Leaves out the empty piece after the final newline, which is not a record.
    for (const QByteArray &line : lines.mid(0, lines.size() - 1)) {
        QJsonParseError err;
        rec << QJsonDocument::fromJson(line, &err).object();
        // Each line must be a complete JSON document on its own, so line breaks inside a body have
        // to be escaped.
        QCOMPARE(err.error, QJsonParseError::NoError);
        // These must be strings even where they are empty, as in the body of a GET or the reply of
        // a dropped call. Readers then need no special cases.
        for (const char *key : {"method", "path", "body", "reply"})
            QVERIFY2(rec.last().value(key).isString(), key);
        QVERIFY(rec.last().value("query").isObject());
        QVERIFY(rec.last().value("status").isDouble());
    }
    // gettoken, message/send, the dropped agent/list and the unknown path, in the order they were
    // made.
    QCOMPARE(rec.size(), 4);
    QCOMPARE(rec[0].value("method").toString(), QString("GET"));
    QCOMPARE(rec[0].value("path").toString(), QString("/cgi-bin/gettoken"));
    QCOMPARE(rec[0].value("query").toObject(),
             (QJsonObject{{"corpid", "wwtestcorp"}, {"corpsecret", "test-secret"}}));
    // The recorded reply must equal the bytes the client received, not a newly formatted copy.
    QCOMPARE(rec[0].value("reply").toString().toUtf8(), token.raw);

    QCOMPARE(rec[1].value("method").toString(), QString("POST"));
    QCOMPARE(rec[1].value("path").toString(), QString("/cgi-bin/message/send"));
    QCOMPARE(rec[1].value("query").toObject(), (QJsonObject{{"access_token", t}}));
    QCOMPARE(rec[1].value("body").toString().toUtf8(), message);
    QCOMPARE(rec[1].value("status").toInt(), 200);
    QCOMPARE(rec[1].value("reply").toString().toUtf8(), sent.raw);

    // A dropped call has status 0, since no HTTP status was sent, and is marked by "dropped".
    QCOMPARE(rec[2].value("status").toInt(), 0);
    QCOMPARE(rec[2].value("dropped").toBool(), true);
    QCOMPARE(rec[2].value("reply").toString(), QString());
    QCOMPARE(rec[3].value("status").toInt(), 404);
    QCOMPARE(rec[3].value("query").toObject(), (QJsonObject{{"x", "1"}}));

    // The same calls are kept in memory.
    const QList<RecordedCall> calls = sim.calls();
    QCOMPARE(calls.size(), rec.size());
    // toJson() must give the same object as the line in the file, so both views of a call agree
    // field by field.
    for (qsizetype i = 0; i < calls.size(); ++i)
        QCOMPARE(calls[i].toJson(), rec[i]);
}

void TestWeComSim::https()
{
    const tulvex::test::TestCa &ca = tulvex::test::TestCa::get();
    SimulatorOptions o = baseOptions();
    o.tlsCertFile = ca.certFile;
    o.tlsKeyFile = ca.keyFile;
    WeComSimulator sim(o);
    sim.start();
    // Setting the certificate and key files is what switches the simulator to HTTPS; baseUrl()
    // must show it, because Api picks the protocol from it.
    QVERIFY2(sim.baseUrl().startsWith("https://127.0.0.1:"), qPrintable(sim.baseUrl()));

    // A client that trusts the test CA verifies the certificate and the host name as usual.
    Api api(sim.baseUrl());
    // The trust settings must be made before the first request, as that is when the client
    // connects.
    api.client().set_ca_cert_path(ca.caFile.toStdString());
    api.client().enable_server_certificate_verification(true);
    const Reply r = api.get("/cgi-bin/gettoken?corpid=wwtestcorp&corpsecret=test-secret");
    QCOMPARE(r.errcode(), 0);
    QCOMPARE(api.post("/cgi-bin/message/send?access_token=" + r.text("access_token"), textMessage("lisi")).errcode(), 0);

    // Without trusting it, the handshake fails and nothing is answered.
    Api untrusting(sim.baseUrl());
    untrusting.client().enable_server_certificate_verification(true);
    QVERIFY(!untrusting.get("/cgi-bin/gettoken?corpid=wwtestcorp&corpsecret=test-secret").answered);

    // A plain-HTTP client gets no API answer from the HTTPS port.
    Api plain(sim.baseUrl().replace("https://", "http://"));
    // No answer at all and an answer that isn't JSON both give -1 here, so the test accepts either
    // behaviour of the TLS port.
    QVERIFY(plain.get("/cgi-bin/gettoken?corpid=wwtestcorp&corpsecret=test-secret").errcode() != 0);
}

// Runs the real program once from start to stop, to check that its options reach the simulator:
// credentials, generated directory, record file and repeated --fail.
void TestWeComSim::executable()
{
    QTemporaryDir dir;
    const QString record = dir.filePath("rec.jsonl");
    QProcess sim;
    sim.start(TULVEX_WECOM_SIM_EXE, {"--corp", "wwexe", "--secret", "exe-secret", "--members", "12", "--departments",
                                     "3", "--record", record, "--fail", "errcode=48002,path=agent/list", "--fail",
                                     "errcode=-1,path=department/list"});
    QVERIFY(sim.waitForStarted());
    QVERIFY(sim.waitForReadyRead(10000));
    // The first line on stdout is the base URL. It holds the port, which the test did not choose,
    // so it must be read before any request can be made.
    const QString base = QString::fromUtf8(sim.readLine()).trimmed();
    QVERIFY2(QRegularExpression("^http://127\\.0\\.0\\.1:[0-9]+$").match(base).hasMatch(), qPrintable(base));

    Api api(base);
    const Reply token = api.get("/cgi-bin/gettoken?corpid=wwexe&corpsecret=exe-secret");
    QCOMPARE(token.errcode(), 0);
    const Reply users =
        api.get("/cgi-bin/user/list?access_token=" + token.text("access_token") + "&department_id=1&fetch_child=1");
    // Equals --members 12, asked for under the root with fetch_child=1.
    QCOMPARE(users.json.value("userlist").toArray().size(), 12);
    QCOMPARE(api.get("/cgi-bin/agent/list?access_token=" + token.text("access_token")).errcode(), 48002);
    const Reply busy = api.get("/cgi-bin/department/list?access_token=" + token.text("access_token"));
    // Compares the whole object, so nothing else may be in the reply. The rule gave no errmsg, so
    // "system busy" is what the simulator supplies for -1 by itself.
    QCOMPARE(busy.json, (QJsonObject{{"errcode", -1}, {"errmsg", "system busy"}}));

    sim.terminate(); // SIGTERM: a clean stop
    QVERIFY(sim.waitForFinished(10000));
    // A process killed by the signal itself would be reported as CrashExit, so the program has to
    // handle SIGTERM and return 0.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QFile f(record);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // One line for each of the four requests above, including the two answered by fail rules.
    QCOMPARE(f.readAll().count('\n'), 4);
}

void TestWeComSim::executableRejectsBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // expected in stdout (exit 0) or stderr
    QTest::newRow("help") << QStringList{"--help"} << 0 << "expire-after=N";
    // Exit code 2 stands for a wrong command line. Code 1, in the last two rows, stands for a
    // correct one whose files can't be used.
    QTest::newRow("bad rule") << QStringList{"--fail", "explode"} << 2 << "explode";
    QTest::newRow("corp without secret") << QStringList{"--corp", "x"} << 2 << "--secret";
    QTest::newRow("members without departments") << QStringList{"--members", "3"} << 2 << "--departments";
    // The conflict must be reported with code 2 before d.json is opened; an unreadable file would
    // end with code 1.
    QTest::newRow("directory and members")
        << QStringList{"--directory", "d.json", "--members", "3", "--departments", "1"} << 2 << "--directory";
    QTest::newRow("bad port") << QStringList{"--port", "http"} << 2 << "port";
    QTest::newRow("unknown option") << QStringList{"--verbose"} << 2 << "--verbose";
    QTest::newRow("missing directory file") << QStringList{"--directory", "/nonexistent/dir.json"} << 1
                                            << "/nonexistent/dir.json";
    QTest::newRow("missing certificate") << QStringList{"--tls-cert", "/nonexistent/c.pem", "--tls-key", "/nonexistent/k.pem"}
                                         << 1 << "certificate";
}

void TestWeComSim::executableRejectsBadArguments()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QProcess sim;
    sim.start(TULVEX_WECOM_SIM_EXE, args);
    // The program must end by itself. If it accepted the arguments and began to serve, this would
    // time out.
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), exitCode);
    // Help is what the user asked for and goes to stdout; error messages go to stderr.
    const QString text = QString::fromUtf8(exitCode == 0 ? sim.readAllStandardOutput() : sim.readAllStandardError());
    QVERIFY2(text.contains(output), qPrintable(text));
    // A script takes the first line of stdout as the base URL, as executable() does, so a failed
    // start must leave stdout empty.
    if (exitCode != 0)
        QVERIFY(sim.readAllStandardOutput().isEmpty()); // no base URL printed
}

QTEST_GUILESS_MAIN(TestWeComSim)
#include "tst_wecom_sim.moc"
