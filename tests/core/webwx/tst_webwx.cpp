/*
 * Exercises the web login, the contact tree, remarks and sending against a simulated service, and
 * some helpers without any network. The offline tests feed URLs, texts and contact lists straight
 * to the functions. The others fill SimulatorOptions, start a WebWxFixture with them, call
 * pointSettings() and only then create a WebWxLogin, which talks to the simulator. What happened
 * is judged from two sides: the signals and state of the login object, and the calls the simulator
 * recorded. Signal spies have to exist before the action whose signals they count.
 */
#include "WebWxFixture.h"

#include "common/AppContext.h"
#include "net/HttpTransport.h"
#include "webwx/WebContacts.h"
#include "webwx/WebSession.h"
#include "webwx/WebWxLogin.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::webwxsim;
using tulvex::test::WebWxFixture;

namespace {

// A small account: a Latin name, a remark with blanks, a caption shared by a
// contact and a group chat, two contacts of one caption, an official account.
Account SmallAccount()
{
    // The folder comes from a macro that the build defines, joined to the file name as adjacent
    // literals. The account is loaded anew on each call, so tests cannot change each other's data.
    return Account::loadFile(QStringLiteral(TULVEX_WEBWX_FIXTURES "/small-account.json"));
}

// Returns a copy that a test may alter before it builds the fixture. Unless confirmAfterPolls is
// set to 0, the simulator confirms the login by itself, which is what LogIn relies on.
SimulatorOptions Options(int pageSize = 0)
{
    SimulatorOptions o;
    o.account = SmallAccount();
    o.pageSize = pageSize;
    return o;
}

// Logs in and waits until the contact list is complete.
bool LogIn(WebWxLogin& login)
{
    // The spy is connected before start(). wait() runs the event loop, which the login's replies
    // and timers need, and gives false if nothing arrives within 15 seconds.
    QSignalSpy done(&login, &WebWxLogin::loggedIn);
    login.start();
    return done.wait(15000);
}

} // namespace

class TestWebWx : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and every data row. App().settings outlives a
    // single test, so without the reset the addresses of an earlier simulator could carry over.
    void init() { App().settings = Settings(); }
    void cleanup() { CloseConnectionsOfThisThread(); }

    void regions_data();
    void regions();
    void redaction_data();
    void redaction();
    void contactTree();
    void resolve_data();
    void resolve();

    void login_data();
    void login();
    void initFailureLogsOutAndShowsNewCode();
    void switchingAccountsLogsOutAndShowsNewCode();
    void pollWaitsBetweenUnchangedAnswers();
    void serviceFaults_data();
    void serviceFaults();
    void remark_data();
    void remark();
    void send_data();
    void send();
    void sessionEndedBySend();
};

void TestWebWx::regions_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("region");
    QTest::addColumn<QString>("push");
    // The enum values are passed as int so that the type need not be registered with Qt's
    // meta-type system to serve as a test column.
    const int first = int(WebRegion::First), second = int(WebRegion::Second), intl = int(WebRegion::International),
              other = int(WebRegion::Other);
    QTest::newRow("first") << "https://127.0.0.1:4000/cgi-bin/x" << first << "127.0.0.1:4100";
    // The query contains the first region's address, but only the host and port of the URL itself
    // may decide.
    QTest::newRow("second") << "https://127.0.0.1:40001/cgi-bin/x?a=127.0.0.1:4000" << second << "127.0.0.1:4101";
    QTest::newRow("international") << "https://127.0.0.1:4002" << intl << "127.0.0.1:4100";
    QTest::newRow("port that only contains another") << "https://127.0.0.1:40002/" << other << "127.0.0.1:4100";
    QTest::newRow("host named in the query only")
        << "https://evil.example/?h=127.0.0.1:40001" << other << "127.0.0.1:4100";
    // Without a scheme the text has no host part, so even the second region's exact address counts
    // as another host.
    QTest::newRow("not a URL") << "127.0.0.1:40001" << other << "127.0.0.1:4100";
}

void TestWebWx::regions()
{
    QFETCH(QString, url);
    QFETCH(int, region);
    QFETCH(QString, push);
    // The ports are chosen so that one is the beginning of another: 4000 and 40001.
    WebWxHosts h;
    h.main = "127.0.0.1:4000";
    h.main2 = "127.0.0.1:40001";
    h.mainIntl = "127.0.0.1:4002";
    h.push = "127.0.0.1:4100";
    h.push2 = "127.0.0.1:4101";
    QCOMPARE(int(RegionOf(h, url)), region);
    QCOMPARE(PushHostFor(h, url), push);
    const QString expectedBase = region == int(WebRegion::Second) ? "https://127.0.0.1:40001"
        : region == int(WebRegion::International)                 ? "https://127.0.0.1:4002"
                                                                  : "https://keep";
    QCOMPARE(BaseUrlForRedirect(h, url, "https://keep"), expectedBase);
}

void TestWebWx::redaction_data()
{
    // The values in secrets must vanish from the output, and the parts in kept must survive, so
    // blanking the whole text would not pass. No secret value may also occur in a harmless part of
    // its text.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("URL") << "https://h/cgi-bin/mmwebwx-bin/synccheck?r=1&skey=@crypt_K1&sid=S1&uin=77&pass_ticket=P1"
                         << QStringList{"@crypt_K1", "S1", "77", "P1"} << QStringList{"synccheck", "r=1"};
    // The same values stand in tags and again in the cookie, and both places have to be covered.
    // The name webwx_data_ticket= stays while its value goes.
    QTest::newRow("redirect reply")
        << "<tag>3</tag><response><error><skey>@crypt_K2</skey><wxsid>S2</wxsid><wxuin>78</wxuin>"
           "<pass_ticket>P2</pass_ticket></error></response><cookie>wxuin=78; wxsid=S2; webwx_data_ticket=D2</cookie>"
        << QStringList{"@crypt_K2", "S2", "78", "P2", "D2"} << QStringList{"<tag>3</tag>", "webwx_data_ticket="};
    // Uin is a bare number here and the other values are quoted strings, so both JSON forms are
    // needed.
    QTest::newRow("JSON body") << R"({"BaseRequest":{"Uin":79,"Sid":"S3","Skey":"@crypt_K3","DeviceID":"e1"}})"
                               << QStringList{"79", "S3", "@crypt_K3"} << QStringList{"DeviceID"};
    QTest::newRow("cookie line") << "Cookie:wxuin=80; wxsid=S4; mm_lang=zh_CN" << QStringList{"80", "S4"}
                                 << QStringList{"mm_lang="};
}

void TestWebWx::redaction()
{
    QFETCH(QString, text);
    QFETCH(QStringList, secrets);
    QFETCH(QStringList, kept);
    const QString shown = RedactSession(text);
    // Searches the entire output, so a value that is masked in one place and left in another is
    // still found.
    for (const QString& s : secrets)
        QVERIFY2(!shown.contains(s), qPrintable(s + " in " + shown));
    for (const QString& k : kept)
        QVERIFY2(shown.contains(k), qPrintable(k + " missing in " + shown));
}

void TestWebWx::contactTree()
{
    const Account a = SmallAccount();
    QJsonArray members;
    // Stands for the user's own entry: its Uin equals the one set in the session below. It also
    // counts as a contact in the group caption.
    members.append(QJsonObject{{"Uin", 2100000009},
                               {"UserName", "@me"},
                               {"NickName", "我自己"},
                               {"VerifyFlag", 0},
                               {"Province", "浙江"},
                               {"City", "杭州"},
                               {"Signature", "签名"}});
    for (const Contact& c : a.contacts)
        members.append(QJsonObject{{"Uin", c.uin.toLongLong()},
                                   {"UserName", c.userName},
                                   {"NickName", c.nickName},
                                   {"RemarkName", c.remarkName},
                                   {"VerifyFlag", c.verifyFlag}});
    QJsonArray chats;
    for (const Contact& c : a.chats)
        chats.append(QJsonObject{{"UserName", c.userName}, {"NickName", c.nickName}, {"RemarkName", c.remarkName}});
    // addChats takes the text of a whole reply with its ContactList, while addMembers takes the
    // bare array.
    const QString init = QString::fromUtf8(QJsonDocument(QJsonObject{{"ContactList", chats}}).toJson());

    // Only these three fields are set beforehand, so the province, city and signature compared
    // later must have been copied by addMembers from the own entry.
    WebSession s;
    s.Uin = "2100000009";
    s.NickName = "我自己";
    s.SexText = "女";
    WebContactTree t;
    t.addChats(init);
    t.addMembers(members, &s);
    QCOMPARE(t.groupCaption(WebContactTree::Chats), QString("聊天(2)"));
    QCOMPARE(t.groupCaption(WebContactTree::Contacts), QString("联系人(6)"));
    QCOMPARE(t.groupCaption(WebContactTree::Official), QString("公众号(1)"));
    QCOMPARE(t.children(WebContactTree::Contacts).at(2).Caption, QString("同事李")); // remark trimmed
    QCOMPARE(t.children(WebContactTree::Chats).at(1).Caption, QString(" 群备注 "));  // chat remark kept
    QCOMPARE(t.children(WebContactTree::Official).at(0).ParentKey, QString("-8"));
    QCOMPARE(s.Province + s.City + s.Signature, QString("浙江杭州签名"));
    QCOMPARE(s.profileText(), QString("昵称：我自己\r\n性别：女\r\n地区：浙江 杭州\r\n个性签名：签名"));
    const QStringList csv = t.csvLines();
    QCOMPARE(csv.first(), QString("昵称,备注"));
    QCOMPARE(csv.size(), 7);
    // The export keeps the remark with its blanks, although the caption built from the same remark
    // is trimmed. One header and six rows make the seven lines checked above.
    QVERIFY(csv.contains(QString("老李,  同事李  ")));
    // an operator's remark is shown as typed; an empty one shows the nickname without its markup
    QVERIFY(t.setRemark("@li", " 老同事 "));
    QCOMPARE(t.children(WebContactTree::Contacts).at(2).Caption, QString(" 老同事 "));
    QCOMPARE(t.find("@li")->RemarkName, QString(" 老同事 "));
    QVERIFY(t.setRemark("@li", ""));
    QCOMPARE(t.children(WebContactTree::Contacts).at(2).Caption, QString("老李"));
    // An unknown user name gives false and creates no entry, as the following lookup confirms.
    QVERIFY(!t.setRemark("@nobody", "x"));
    QVERIFY(!t.find("@nobody"));
}

void TestWebWx::resolve_data()
{
    // An empty refusal means that the name must be resolved; otherwise userName is empty and
    // refusal holds the full text.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("letter case ignored") << "ALICE wang"
                                         << "@alice"
                                         << "";
    QTest::newRow("remark caption") << "同事李"
                                    << "@li"
                                    << "";
    // The name belongs to one contact and one group chat. The chat is not counted, so this is a
    // match and not an ambiguous name.
    QTest::newRow("contact before group chat") << "张三"
                                               << "@zhang"
                                               << "";
    // Group chats are no candidates even when nothing else has the name, so the answer is the same
    // as for an unknown one.
    QTest::newRow("group chat alone") << "项目群"
                                      << ""
                                      << "[ERR001].微信中找不到联系人：项目群";
    // With two equal candidates nothing is chosen, since picking one could send a message to the
    // wrong person.
    QTest::newRow("two contacts of one caption") << "重名"
                                                 << ""
                                                 << "[ERR002].微信中有多个联系人名为：重名，未发送";
    QTest::newRow("missing") << "无此人"
                             << ""
                             << "[ERR001].微信中找不到联系人：无此人";
    QTest::newRow("group caption with count") << "联系人(6)"
                                              << ""
                                              << "[ERR001].微信中找不到联系人：联系人(6)";
}

void TestWebWx::resolve()
{
    QFETCH(QString, name);
    QFETCH(QString, userName);
    QFETCH(QString, refusal);
    WebContactTree t;
    QJsonArray members, chats;
    for (const Contact& c : SmallAccount().contacts)
        members.append(QJsonObject{{"UserName", c.userName},
                                   {"NickName", c.nickName},
                                   {"RemarkName", c.remarkName},
                                   {"VerifyFlag", c.verifyFlag}});
    for (const Contact& c : SmallAccount().chats)
        chats.append(QJsonObject{{"UserName", c.userName}, {"NickName", c.nickName}, {"RemarkName", c.remarkName}});
    t.addChats(QString::fromUtf8(QJsonDocument(QJsonObject{{"ContactList", chats}}).toJson()));
    // A null session is allowed: the entries are added and no profile is filled in.
    t.addMembers(members, nullptr);
    QString why;
    // resolve returns the user name and writes the reason for a refusal to why, which must stay
    // empty on success.
    QCOMPARE(t.resolve(name, &why), userName);
    QCOMPARE(why, refusal);
}

void TestWebWx::login_data()
{
    QTest::addColumn<int>("region");
    // When move is set, the service sends the login to the region through a redirect, and the base
    // and push host must follow it. The expected roles are then the same as for a direct login
    // there.
    QTest::addColumn<bool>("move");
    QTest::addColumn<int>("baseRole");
    QTest::addColumn<int>("pushRole");
    QTest::newRow("first region") << int(Region::First) << false << int(Role::Main) << int(Role::Push);
    QTest::newRow("second region") << int(Region::Second) << false << int(Role::Main2) << int(Role::Push2);
    QTest::newRow("international") << int(Region::International) << false << int(Role::MainIntl) << int(Role::Push);
    QTest::newRow("moved to the second region by <redirecturl>")
        << int(Region::Second) << true << int(Role::Main2) << int(Role::Push2);
}

void TestWebWx::login()
{
    QFETCH(int, region);
    QFETCH(bool, move);
    QFETCH(int, baseRole);
    QFETCH(int, pushRole);
    SimulatorOptions o = Options(4); // the contact list comes in two pages
    o.region = Region(region);
    o.moveOnRedirect = move;
    WebWxFixture sim(o);
    sim.pointSettings();

    WebWxLogin login;
    // A short interval makes the first sync check come soon, and the quiet period at the end is
    // measured against it.
    login.setSyncIntervalMs(50);
    QSignalSpy qr(&login, &WebWxLogin::qrCodeReady);
    QSignalSpy tips(&login, &WebWxLogin::tipChanged);
    QSignalSpy tabs(&login, &WebWxLogin::tabCaptionChanged);
    QVERIFY(LogIn(login));

    QCOMPARE(qr.size(), 1);
    // FF D8 are the first two bytes of a JPEG image, so the signal carries a picture and not an
    // error page.
    QVERIFY(qr.first().first().toByteArray().startsWith("\xFF\xD8"));
    QVERIFY(tips.contains(QVariantList{QString("扫描成功\r\n\r\n请在手机上点确认以登录")}));
    QCOMPARE(tabs.last().first().toString(), QString("个人微信号-我自己"));
    QCOMPARE(login.session().BaseUrl, "https://" + sim.hostOf(Role(baseRole)));
    QCOMPARE(login.session().UserName, QString("@me"));
    QCOMPARE(login.session().SexText, QString("女"));
    // Each pair of the sync key is written as key_value and the pairs are joined with a bar: 1
    // with 650000001 and 2 with 650000002.
    QCOMPARE(login.session().SyncKeyText, QString("1_650000001|2_650000002"));
    QCOMPARE(login.contacts().groupCaption(WebContactTree::Contacts), QString("联系人(6)")); // own entry included
    QCOMPARE(login.contacts().groupCaption(WebContactTree::Chats), QString("聊天(2)"));
    QCOMPARE(sim.callsTo("/webwxgetcontact").size(), 2);
    // Both page requests must go to the host of the chosen region, not just the first one.
    for (const RecordedCall& c : sim.callsTo("/webwxgetcontact"))
        QCOMPARE(c.role, RoleName(Role(baseRole)));
    // One request gets the redirect, and the second repeats the step at the address it names.
    if (move)
        QCOMPARE(sim.callsTo("/webwxnewloginpage").size(), 2);

    // the sync check goes to the region's push host with the session's cookie exactly
    QTRY_VERIFY_WITH_TIMEOUT(!sim.callsTo("/synccheck").isEmpty(), 5000);
    const RecordedCall check = sim.callsTo("/synccheck").first();
    QCOMPARE(check.role, RoleName(Role(pushRole)));
    QVERIFY2(check.reply.contains("retcode:\"0\""), qPrintable(check.reply));
    // The expression is anchored at both ends and fixes the names and their order, so an
    // additional, missing or moved cookie fails.
    QVERIFY2(QRegularExpression("^wxuin=2100000009; wxsid=[^;]+; wxloadtime=\\d+_expired; webwx_data_ticket=[^;]+; "
                                "mm_lang=zh_CN$")
                 .match(check.cookie)
                 .hasMatch(),
             qPrintable(check.cookie));
    QCOMPARE(login.state(), WebWxLogin::State::LoggedIn);

    // the service ends the session: the sync check stops, nothing is shown
    QSignalSpy messages(&login, &WebWxLogin::message);
    sim.endSession();
    // The login remains, but without sync checks. This is a state of its own and not LoggedOut, so
    // the user is not interrupted.
    QTRY_COMPARE_WITH_TIMEOUT(login.state(), WebWxLogin::State::LoggedInNoSync, 5000);
    // one check at a time: the one whose answer stopped the timer was the last
    const auto checks = sim.callsTo("/synccheck").size();
    QTest::qWait(300); // six intervals
    QCOMPARE(sim.callsTo("/synccheck").size(), checks);
    QVERIFY(messages.isEmpty());
}

void TestWebWx::initFailureLogsOutAndShowsNewCode()
{
    SimulatorOptions o = Options();
    o.failRules << FailRule::parse("init-ret=1101");
    o.confirmAfterPolls = 0; // the second login waits for a scan
    WebWxFixture sim(o);
    sim.pointSettings();
    WebWxLogin login;
    QSignalSpy messages(&login, &WebWxLogin::message);
    QSignalSpy qr(&login, &WebWxLogin::qrCodeReady);
    login.start();
    // There must be a code before the scan can be confirmed.
    QTRY_VERIFY_WITH_TIMEOUT(!qr.isEmpty(), 5000);
    sim.confirm();
    QTRY_COMPARE_WITH_TIMEOUT(qr.size(), 2, 10000); // logged out, a new code
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().at(0).toString(), QString("ret: 1101 与服务器会话失效，请重新登录微信."));
    QCOMPARE(messages.first().at(1).value<PromptKind>(), PromptKind::Warning);
    QCOMPARE(sim.callsTo("/webwxlogout").size(), 1);
    // The new code alone does not make a session; that comes only with the next completed login.
    QVERIFY(!login.hasSession());
    QCOMPARE(sim.callsTo("/jslogin").size(), 2);
}

void TestWebWx::switchingAccountsLogsOutAndShowsNewCode()
{
    SimulatorOptions o = Options();
    o.confirmAfterPolls = 0; // logged in by a scan, below
    WebWxFixture sim(o);
    sim.pointSettings();
    WebWxLogin login;
    QSignalSpy done(&login, &WebWxLogin::loggedIn);
    login.start();
    QTRY_VERIFY_WITH_TIMEOUT(!sim.currentUuid().isEmpty(), 5000);
    sim.confirm();
    QVERIFY(done.wait(10000));
    // Read before logout(), which drops the session, so that the recorded request can be compared
    // with it.
    const QString skey = login.session().Skey;
    // Created after the first code was shown, so the single signal expected below is the new code.
    QSignalSpy qr(&login, &WebWxLogin::qrCodeReady);
    login.logout();
    // The session is gone as soon as logout() returns, without waiting for the service's answer.
    QVERIFY(!login.hasSession());
    QTRY_COMPARE_WITH_TIMEOUT(qr.size(), 1, 10000);
    // value(0) gives an empty record if no call was made, so the checks below fail with a message
    // instead of reading past the end.
    const RecordedCall out = sim.callsTo("/webwxlogout").value(0);
    QVERIFY2(out.query.contains("skey=" + skey), qPrintable(out.query));
    QVERIFY(out.body.startsWith("sid="));
    QVERIFY(out.cookie.startsWith("wxuin=2100000009; wxsid="));
    QCOMPARE(sim.callsTo("/jslogin").size(), 2);
    QCOMPARE(login.state(), WebWxLogin::State::WaitingScan);
    QVERIFY(!login.makeSender()); // nothing can be sent any more
}

void TestWebWx::pollWaitsBetweenUnchangedAnswers()
{
    SimulatorOptions o = Options();
    o.confirmAfterPolls = 3; // polls 1 and 2 answer 408
    WebWxFixture sim(o);
    sim.pointSettings();
    WebWxLogin login;
    QElapsedTimer t;
    t.start();
    QVERIFY(LogIn(login));
    // Two unchanged answers mean two waits of kPollDelayMs. The 50 ms allow for timers that fire
    // slightly early; there is no upper limit, as a slow machine may take longer.
    QVERIFY2(t.elapsed() >= 2 * WebWxLogin::kPollDelayMs - 50, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(sim.callsTo("/login").size(), 4); // 408, 408, 201, 200
}

// Answers of a faulty service end the login with a text or end the paging,
// after a bounded number of requests.
void TestWebWx::serviceFaults_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("ended"); // the text the login ends with; empty: logged in
    QTest::addColumn<QString>("path");  // the requests counted
    QTest::addColumn<int>("calls");
    QTest::newRow("unknown poll code") << "poll-code=502" << "登录失败：登录服务回复了未知的状态 502" << "/login" << 2;
    // Three redirects make 1 + 3 = 4 requests. In the next row the fourth request is answered with
    // another redirect, which is not followed, so the count is again 4 but the login ends.
    QTest::newRow("three redirects are followed") << "redirect-hops=3" << "" << "/webwxnewloginpage" << 4;
    QTest::newRow("a fourth redirect is not") << "redirect-hops=4" << "登录失败：登录服务的跳转次数过多"
                                              << "/webwxnewloginpage" << 4;
    // The second page names the same position as before. Asking again would go on forever, so
    // paging stops after two requests and the login still succeeds.
    QTest::newRow("contact paging with a repeating Seq") << "repeat-seq=4" << "" << "/webwxgetcontact" << 2;
}

void TestWebWx::serviceFaults()
{
    QFETCH(QString, rule);
    QFETCH(QString, ended);
    QFETCH(QString, path);
    QFETCH(int, calls);
    SimulatorOptions o = Options();
    o.failRules << FailRule::parse(rule);
    WebWxFixture sim(o);
    sim.pointSettings();
    WebWxLogin login;
    QSignalSpy done(&login, &WebWxLogin::loggedIn);
    QSignalSpy end(&login, &WebWxLogin::loginEnded);
    QSignalSpy panel(&login, &WebWxLogin::panelChanged);
    login.start();
    // Waits for either outcome, so a wrong one is reported by the checks below and not as a
    // timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty() || !end.isEmpty(), 10000);
    // Longer than the delay between polls, so a poll still scheduled after the end would arrive
    // and raise the count.
    QTest::qWait(WebWxLogin::kPollDelayMs + 300); // nothing more follows: no poll, hop or page
    QCOMPARE(sim.callsTo(path).size(), calls);
    if (ended.isEmpty()) {
        QCOMPARE(done.size(), 1);
        QVERIFY(end.isEmpty());
        QVERIFY(login.hasSession());
        QCOMPARE(login.state(), WebWxLogin::State::LoggedIn);
    } else {
        QVERIFY(done.isEmpty());
        QCOMPARE(end.size(), 1);
        QCOMPARE(end.first().first().toString(), ended);
        QCOMPARE(panel.last().first().toString(), ended); // the progress caption says why
        QVERIFY(!login.hasSession());
        QCOMPARE(login.state(), WebWxLogin::State::LoggedOut);
    }
}

// A remark: its request and the contact's caption, or the refusal's text.
void TestWebWx::remark_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("remark");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("caption"); // of @zhang afterwards
    // Straight quotes are replaced, and both become the same opening mark: 老"张" turns into 老“张“.
    // The caption must show the replaced text.
    QTest::newRow("set") << "" << "老\"张\"" << "" << "老“张“";
    // The contact has no remark, so an empty one changes nothing. setRemark returns false and no
    // request may go out.
    QTest::newRow("unchanged: nothing asked") << "" << "" << "" << "张三";
    // After a refusal the caption must still be the old one, so the local entry may change only
    // when the service has accepted the remark.
    QTest::newRow("session ended") << "remark-ret=1101" << "x" << "ret: 1101 ErrMsg: simulated\r\n\r\n 与服务器会话超时，请重新登录微信."
                                   << "张三";
    QTest::newRow("new account")
        << "remark-ret=1203" << "x"
        << "ret: 1203 ErrMsg: simulated\r\n\r\n为了你的帐号安全，新注册的微信号不能登录网页微信。你可以使用Windows微信或Mac微信在电脑端登录。"
        << "张三";
    QTest::newRow("1102 has no text of its own") << "remark-ret=1102" << "x"
                                                 << "ret: 1102 ErrMsg: simulated\r\n\r\n 您的帐号已被微信禁用网页微信" << "张三";
}

void TestWebWx::remark()
{
    QFETCH(QString, rule);
    QFETCH(QString, remark);
    QFETCH(QString, failure);
    QFETCH(QString, caption);
    SimulatorOptions o = Options();
    if (!rule.isEmpty())
        o.failRules << FailRule::parse(rule);
    WebWxFixture sim(o);
    sim.pointSettings();
    WebWxLogin login;
    QVERIFY(LogIn(login));
    QSignalSpy done(&login, &WebWxLogin::remarkDone);
    const bool asked = login.setRemark("@zhang", remark);
    // Holds for these rows because @zhang starts without a remark, so only an empty text leaves it
    // unchanged.
    QCOMPARE(asked, !remark.isEmpty());
    if (asked) {
        QVERIFY(done.wait(10000));
        QCOMPARE(done.first().at(0).toString(), QString("@zhang"));
        const QString text = done.first().at(1).toString();
        // An empty text means success. For a refusal only the beginning is compared, so more text
        // may follow it.
        QVERIFY2(failure.isEmpty() ? text.isEmpty() : text.startsWith(failure), qPrintable(text));
        const RecordedCall call = sim.callsTo("/webwxoplog").value(0);
        QCOMPARE(call.role, QString("main"));
        // Compares the raw body, which fixes the order of the keys and the absence of blanks as
        // well as the values.
        QVERIFY2(call.body.startsWith("{\"UserName\":\"@zhang\",\"CmdId\":2,\"RemarkName\":\""), qPrintable(call.body));
    }
    QCOMPARE(sim.callsTo("/webwxoplog").size(), asked ? 1 : 0);
    QCOMPARE(login.contacts().find("@zhang")->Caption, caption);
}

void TestWebWx::send_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content");
    // An empty value means that nothing may reach the service; the result then holds the reason.
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("result");
    QTest::newRow("letter case ignored") << "alice WANG"
                                         << "你好"
                                         << "@alice"
                                         << "";
    QTest::newRow("contact before its group chat") << "张三"
                                                   << "hi"
                                                   << "@zhang"
                                                   << "";
    // These characters need escaping in JSON. A missing or doubled escape would break the request
    // or change the text.
    QTest::newRow("backslash, line break, quote") << "同事李"
                                                  << "a\\b\nc\"d"
                                                  << "@li"
                                                  << "";
    QTest::newRow("missing name") << "无此人"
                                  << "x"
                                  << ""
                                  << "[ERR001].微信中找不到联系人：无此人";
    QTest::newRow("two contacts of one caption") << "重名"
                                                 << "x"
                                                 << ""
                                                 << "[ERR002].微信中有多个联系人名为：重名，未发送";
}

void TestWebWx::send()
{
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(QString, to);
    QFETCH(QString, result);
    WebWxFixture sim(Options());
    sim.pointSettings();
    WebWxLogin login;
    QVERIFY(LogIn(login));
    const auto sender = login.makeSender();
    QVERIFY(sender);
    // sendText returns only when the outcome is known; an empty text means the message was
    // accepted.
    QCOMPARE(sender->sendText(name, content), result);
    const QList<QJsonObject> sent = sim.sentMessages();
    QCOMPARE(sent.size(), to.isEmpty() ? 0 : 1);
    if (!to.isEmpty()) {
        QCOMPARE(sent.first().value("ToUserName").toString(), to);
        QCOMPARE(sent.first().value("FromUserName").toString(), QString("@me"));
        QString expected = content;
        // The quote is the only character that is changed. The backslash and the line break of the
        // third row must arrive as they were typed.
        expected.replace('"', QString("“"));
        QCOMPARE(sent.first().value("Content").toString(), expected);
        QCOMPARE(sent.first().value("Type").toInt(), 1);
        QCOMPARE(sent.first().value("LocalID").toString().size(), 17);
    }
}

void TestWebWx::sessionEndedBySend()
{
    SimulatorOptions o = Options();
    // The service accepts one message and treats the session as ended from then on.
    o.failRules << FailRule::parse("end-session-after=1");
    WebWxFixture sim(o);
    sim.pointSettings();
    WebWxLogin login;
    // Keeps the login from requesting a new code after the logout, so the test ends in a settled
    // state.
    login.setRestartAfterLogout(false);
    QVERIFY(LogIn(login));
    const auto sender = login.makeSender();
    QSignalSpy out(&login, &WebWxLogin::loggedOut);
    QCOMPARE(sender->sendText("Alice Wang", "1"), QString());
    // The second message reaches the service and is refused with 1101. The caller gets the caption
    // for that code.
    QCOMPARE(sender->sendText("张三", "2"), retToCaption(1101));
    QVERIFY(sender->sessionEnded());
    // The sender remembers the ended session and refuses the third message itself: one message was
    // accepted, two requests were made.
    QVERIFY(!sender->sendText("同事李", "3").isEmpty());
    QCOMPARE(sim.sentMessages().size(), 1);
    QCOMPARE(sim.callsTo("/webwxsendmsg").size(), 2); // nothing went out through the ended session
    // The logout runs through the event loop, so it is waited for after the sends.
    QVERIFY(out.wait(5000));                          // the session itself is logged out
    QVERIFY(!login.hasSession());
    QCOMPARE(sim.callsTo("/webwxlogout").size(), 1);
}

// The login and the signal spies need a running event loop, which the QCoreApplication made here
// supports without a GUI.
QTEST_GUILESS_MAIN(TestWebWx)
#include "tst_webwx.moc"
