// The background request worker: result texts delivered as queued signals.

#include "LoopbackServer.h"
#include "TestCa.h"

#include "common/AppContext.h"
#include "wecom/Http.h"
#include "wecom/RequestWorker.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>

using namespace tulvex;
using namespace tulvex::test;

namespace {

// Stands for the window that handles the results.
class Receiver : public QObject {
    Q_OBJECT
public:
    // onResult() appends to both lists together, so threads[i] is the thread on which results[i]
    // arrived.
    QList<QPair<int, QString>> results;
    QList<QThread*> threads;

public slots:
    void onResult(int messageNo, const QString& text)
    {
        results << qMakePair(messageNo, text);
        threads << QThread::currentThread();
    }
};

// A default Outcome is also what RunAndWait() hands back after a failure: number 0 and an empty
// text. The callers go on with it, so their comparison with a non-empty expected text fails as
// well.
struct Outcome {
    int messageNo = 0;
    QString text;
    qint64 elapsedMs = 0;
};

// Starts the request and waits (in the test's event loop) for its one result.
Outcome RunAndWait(TThreadHttpWX* job, int timeoutMs = 15000)
{
    Receiver receiver;
    // Both connections are made before start(), so a quick result can't slip by. Qt serves
    // connections in the order they were made, so the receiver's call is made or posted before the
    // spy ends the wait.
    QObject::connect(job, &TThreadHttpWX::resultReady, &receiver, &Receiver::onResult);
    QSignalSpy spy(job, &TThreadHttpWX::resultReady);
    QElapsedTimer timer;
    timer.start();
    job->start();
    if (!spy.wait(timeoutMs)) {
        // QFAIL can't be used here: it expands to a bare return, which a function with a return
        // value doesn't accept. qFail only records the failure, so each failing branch must return
        // by itself.
        QTest::qFail("no result delivered", __FILE__, __LINE__);
        return {};
    }
    Outcome out;
    out.elapsedMs = timer.elapsed();
    // The size test comes first, since value(0) gives a null thread for an empty list. The thread
    // test holds the delivery to the caller's thread, not the one that does the request.
    if (receiver.results.size() != 1 || receiver.threads.value(0) != QThread::currentThread()) {
        QTest::qFail("result not delivered once on the receiving thread", __FILE__, __LINE__);
        return {};
    }
    out.messageNo = receiver.results[0].first;
    out.text = receiver.results[0].second;
    return out;
}

// Looks at the first recorded request only, and gives an empty string when there is none instead
// of indexing an empty vector.
std::string Header(const std::vector<SeenRequest>& seen, const char* name)
{
    return seen.empty() ? std::string() : seen[0].header(name);
}

} // namespace

// QtTest runs a slot once for each row of the _data slot with the same name. The tests wait for
// their job through RunAndWait(), except the deletion test, where no result may come.
class TestRequestWorker : public QObject {
    Q_OBJECT

private slots:
    // Runs after each row, passed or failed. requestHeaders() puts a main_host into the
    // process-wide settings, and the next row must not inherit it.
    void cleanup() { App().settings = Settings(); }
    void results_data();
    void results();
    void requestHeaders_data();
    void requestHeaders();
    void getRetry_data();
    void getRetry();
    void postResend_data();
    void postResend();
    void stopEndsAWaitingRequest();
    void deletedBeforeDeliveryDropsTheResult();
};

// ---------------------------------------------------------------- result texts

void TestRequestWorker::results_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("cookieMode");
    QTest::addColumn<QString>("cookie");
    QTest::addColumn<int>("weComCheck");
    QTest::addColumn<int>("storeMode");
    // Zero stands for a job without a number of its own: the rows with 0 expect 2224 back, those
    // with 2234 get 2234 back.
    QTest::addColumn<int>("messageNo");
    QTest::addColumn<QByteArray>("replyBody");
    QTest::addColumn<QStringList>("setCookies");
    QTest::addColumn<int>("expectedMessageNo");
    QTest::addColumn<QString>("expected");

    // results() gives each job tag 1000 and value 17, so each expected text starts with these two
    // elements, whether the reply is good or bad.
    const QString head = QStringLiteral("<tag>1000</tag><value>17</value>");
    const QByteArray ok = R"({"errcode":0,"errmsg":"ok","department":[]})";
    const QByteArray bad = R"({"errcode":40014,"errmsg":"invalid access_token"})";
    const QByteArray tokenOnly = R"({"access_token":"abc","expires_in":7200})";

    QTest::newRow("GET, plain")
        << "GET" << "" << "" << 0 << 0 << 0 << QByteArray("window.QRLogin.code = 200;") << QStringList() << 2224
        << head + "<response>window.QRLogin.code = 200;</response>";
    // The lower-case method still makes a GET. The six reply bytes are two UTF-8 sequences, E9 83
    // A8 and E9 97 A8, and must come out as the two characters 部门.
    QTest::newRow("GET, reply decoded from UTF-8")
        << "get" << "" << "" << 0 << 0 << 2234 << QByteArray("\xE9\x83\xA8\xE9\x97\xA8") << QStringList() << 2234
        << head + QStringLiteral("<response>部门</response>");
    QTest::newRow("WeCom check passes errcode 0")
        << "GET" << "" << "" << 1 << 0 << 2234 << ok << QStringList() << 2234
        << head + "<response>" + QString::fromUtf8(ok) + "</response>";
    QTest::newRow("WeCom check wraps an error reply")
        << "GET" << "" << "" << 1 << 0 << 2234 << bad << QStringList() << 2234
        << head + "<response><error_response>" + QString::fromUtf8(bad) + "</error_response></response>";
    // The check asks for errcode 0, not just for the absence of an error code: this reply holds a
    // token but no errcode, and it is wrapped like a refusal.
    QTest::newRow("WeCom check wraps a reply without errcode")
        << "GET" << "" << "" << 1 << 0 << 0 << tokenOnly << QStringList() << 2224
        << head + "<response><error_response>" + QString::fromUtf8(tokenOnly) + "</error_response></response>";
    QTest::newRow("WeCom check off leaves an error reply plain")
        << "GET" << "" << "" << 0 << 0 << 0 << bad << QStringList() << 2224
        << head + "<response>" + QString::fromUtf8(bad) + "</response>";
    // Each Set-Cookie line is cut at its first ';', so "wxuin=42; Domain=test; Path=/" leaves
    // wxuin=42, and the pieces are joined with "; ". wxloadtime gets _expired appended to its
    // value. The job's earlier old=1 is not carried over.
    QTest::newRow("GET cookie mode: pairs, wxloadtime, pair without ';'")
        << "GET"
        << "get"
        << "old=1" << 0 << 0 << 0 << QByteArray("<error><ret>0</ret></error>")
        << QStringList{"wxuin=42; Domain=test; Path=/", "wxloadtime=1700000000; Path=/", "bare=1"} << 2224
        << head
            + "<response><error><ret>0</ret></error></response><cookie>wxuin=42; wxloadtime=1700000000_expired; "
              "bare=1</cookie>";
    // In this mode the job's own cookie text comes back untouched, with its leading "Cookie:", and
    // the reply's Set-Cookie line leaves no trace.
    QTest::newRow("SET cookie mode returns the lines sent")
        << "GET" << "SET" << "Cookie:wxsid=s1; wxuin=42" << 0 << 0 << 0 << QByteArray("window.synccheck={retcode:\"0\"}")
        << QStringList{"ignored=1; Path=/"} << 2224
        << head + "<response>window.synccheck={retcode:\"0\"}</response><cookie>Cookie:wxsid=s1; wxuin=42</cookie>";
    QTest::newRow("cookie kept when no cookie mode")
        << "GET" << "" << "kept=1" << 0 << 0 << 0 << QByteArray("x") << QStringList{"new=2; Path=/"} << 2224
        << head + "<response>x</response><cookie>kept=1</cookie>";
    // The text returned by Store takes the place of the whole response element, while tag and
    // value stay in front.
    QTest::newRow("store hook replaces the response part")
        << "GET" << "" << "" << 1 << 1 << 2234 << ok << QStringList() << 2234
        << head + QStringLiteral("<sucess>成功</sucess>");
    QTest::newRow("store hook skipped for an error reply")
        << "GET" << "" << "" << 1 << 1 << 2234 << bad << QStringList() << 2234
        << head + "<response><error_response>" + QString::fromUtf8(bad) + "</error_response></response>";
    // Check and store mode are both on, yet a POST passes the refusal through unwrapped, and
    // results() also verifies that the hook wasn't called.
    QTest::newRow("POST, no WeCom check")
        << "post" << "" << "" << 1 << 1 << 0 << bad << QStringList() << 2224
        << head + "<response>" + QString::fromUtf8(bad) + "</response>";
    // Cookies are collected as for a GET, except that wxloadtime=5 stays as it is. The cookie mode
    // GET has nothing to do with the request method.
    QTest::newRow("POST cookie mode: no wxloadtime mark, pair without ';' kept whole")
        << "POST"
        << "GET"
        << "" << 0 << 0 << 0 << QByteArray("{\"BaseResponse\":{\"Ret\":0}}")
        << QStringList{"wxloadtime=5; Path=/", "webwx_data_ticket=t; Path=/", "mm_lang=zh_CN"} << 2224
        << head
            + "<response>{\"BaseResponse\":{\"Ret\":0}}</response><cookie>wxloadtime=5; webwx_data_ticket=t; "
              "mm_lang=zh_CN</cookie>";
}

void TestRequestWorker::results()
{
    QFETCH(QString, method);
    QFETCH(QString, cookieMode);
    QFETCH(QString, cookie);
    QFETCH(int, weComCheck);
    QFETCH(int, storeMode);
    QFETCH(int, messageNo);
    QFETCH(QByteArray, replyBody);
    QFETCH(QStringList, setCookies);
    QFETCH(int, expectedMessageNo);
    QFETCH(QString, expected);

    LoopbackServer server;
    // The handler captures by reference. The columns it uses are declared before the server, so
    // they outlive it.
    server.onRequest([&](const httplib::Request&, httplib::Response& res) {
        for (const QString& c : setCookies)
            res.set_header("Set-Cookie", c.toStdString());
        res.set_content(replyBody.toStdString(), "application/json");
    });

    // Store adds the tag and the composed text on each call, so one call gives exactly two entries
    // and a second one would show in the comparison below.
    QStringList storeCalls;
    auto* job = new TThreadHttpWX;
    job->MessageNo = messageNo;
    job->Tag = QStringLiteral("1000");
    job->Value = QStringLiteral("17");
    job->StoreMode = storeMode;
    job->Url = server.url(QStringLiteral("/cgi-bin/department/list?access_token=T"));
    job->Method = method;
    job->Cookie = cookie;
    job->CookieMode = cookieMode;
    job->WeComCheck = weComCheck;
    job->Store = [&storeCalls](const QString& composed, const QString& tag) {
        storeCalls << tag << composed;
        return QStringLiteral("<sucess>成功</sucess>");
    };

    const Outcome out = RunAndWait(job);
    QCOMPARE(out.text, expected);
    QCOMPARE(out.messageNo, expectedMessageNo);
    QCOMPARE(server.count(), size_t(1));
    QCOMPARE(QString::fromStdString(server.seen()[0].method), method.toUpper() == QLatin1String("POST") ? "POST" : "GET");

    // The expected text tells whether the hook had to run. If so, it must have got the composed
    // text with the response element still in it, the part that its return value then replaces.
    if (expected.contains(QLatin1String("<sucess>"))) {
        const QString composed = QStringLiteral("<tag>1000</tag><value>17</value><response>")
                               + QString::fromUtf8(replyBody) + QStringLiteral("</response>");
        QCOMPARE(storeCalls, (QStringList{QStringLiteral("1000"), composed}));
    } else {
        QCOMPARE(storeCalls, QStringList());
    }
}

// ---------------------------------------------------------------- what goes out

void TestRequestWorker::requestHeaders_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("cookieMode");
    QTest::addColumn<QString>("referer");
    QTest::addColumn<QString>("mainHost");       // [webwx] main_host; empty: not set
    QTest::addColumn<QStringList>("expected");   // "Name=value"; empty value: must be absent

    const QString ua58 = QStringLiteral("Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/58.0.3029.110 Safari/537.36");
    const QString ua41 = QStringLiteral("Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/41.0.2272.118 Safari/537.36");

    // requestHeaders() sets a cookie text on the job in each row, so the empty Cookie here shows
    // that it isn't sent without the SET mode.
    QTest::newRow("GET") << "GET" << "" << "" << ""
        << QStringList{"User-Agent=" + ua58, "Cookie=", "X-AjaxPro-Method=", "Content-Type="};
    // The mode is matched without regard to case. The job's two-line cookie text becomes two
    // headers, Cookie and X-Extra.
    QTest::newRow("GET with SET cookies") << "GET" << "Set" << "" << ""
        << QStringList{"User-Agent=" + ua58, "Cookie=wxsid=s1; wxuin=42", "X-Extra=1", "X-AjaxPro-Method="};
    QTest::newRow("POST without Referer: the main host's base") << "POST" << "" << "" << ""
        << QStringList{"Referer=https://wx.qq.com"};
    QTest::newRow("POST without Referer, main host set") << "POST" << "" << " " << "wx.test"
        << QStringList{"Referer=https://wx.test"};
    QTest::newRow("POST") << "POST" << "" << "https://main.test" << "wx.test"
        << QStringList{"User-Agent=" + ua41, "Content-Type=text/javascript; charset=utf-8", "Referer=https://main.test",
                       "Cookie=", "X-AjaxPro-Method="};
    // X-AjaxPro-Method goes out just for this combination: the GET with SET cookies and the POST
    // without them both expect it absent.
    QTest::newRow("POST with SET cookies") << "POST" << "SET" << "https://main.test" << ""
        << QStringList{"User-Agent=" + ua41, "Cookie=wxsid=s1; wxuin=42", "X-Extra=1", "X-AjaxPro-Method=xhs"};
}

void TestRequestWorker::requestHeaders()
{
    QFETCH(QString, method);
    QFETCH(QString, cookieMode);
    QFETCH(QString, referer);
    QFETCH(QString, mainHost);
    QFETCH(QStringList, expected);

    // Must be in place before the job starts. An empty column parses empty input, which leaves the
    // default host that the first POST row expects.
    App().settings = Settings::parse(mainHost.isEmpty() ? QByteArray() : "[webwx]\nmain_host = " + mainHost.toUtf8() + "\n");
    LoopbackServer server;
    auto* job = new TThreadHttpWX;
    job->Tag = QStringLiteral("4");
    job->Url = server.url(QStringLiteral("/cgi-bin/mmwebwx-bin/webwxinit?r=1"));
    job->Method = method;
    job->Referer = referer;
    // Set for the GET rows too, where the body check at the end demands that none of it is sent.
    // The non-ASCII Sid makes that check fail for a POST body that isn't UTF-8.
    job->PostData = QStringLiteral("{\"BaseRequest\":{\"Uin\":\"42\",\"Sid\":\"昵称\"}}");
    job->Cookie = QStringLiteral("Cookie: wxsid=s1; wxuin=42\r\nX-Extra: 1");
    job->CookieMode = cookieMode;
    RunAndWait(job);

    const auto seen = server.seen();
    QCOMPARE(seen.size(), size_t(1));
    for (const QString& pair : expected) {
        // Only the first '=' separates name and value, as values contain it too: "Cookie=wxsid=s1;
        // wxuin=42" gives Cookie and "wxsid=s1; wxuin=42".
        const QByteArray name = pair.section(QLatin1Char('='), 0, 0).toUtf8();
        QCOMPARE(QString::fromStdString(Header(seen, name.constData())), pair.section(QLatin1Char('='), 1));
    }
    const bool post = method == QLatin1String("POST");
    QCOMPARE(QString::fromStdString(seen[0].body), post ? job->PostData : QString());
}

// ---------------------------------------------------------------- retries

void TestRequestWorker::getRetry_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<int>("weComCheck");
    QTest::addColumn<QString>("expectedResponse");
    QTest::addColumn<int>("requestsSeen");

    QTest::newRow("second attempt succeeds") << "fail once" << 1 << R"(<response>{"errcode":0}</response>)" << 2;
    // getRetry() fills in {url}, since the port is known only at run time. The line break and
    // -retry at the end belong to the text of a failed second attempt.
    QTest::newRow("both attempts fail")
        << "fail always" << 0
        << "<response><error_response>服务器返回HTTP错误500，地址:{url}\r\n-retry</error_response></response>" << 2;
    // The error text of a failed request is already wrapped once. It has no errcode 0, so the
    // check wraps it a second time.
    QTest::newRow("both fail, WeCom check wraps once more")
        << "fail always" << 1
        << "<response><error_response><error_response>服务器返回HTTP错误500，地址:{url}\r\n-retry</error_response>"
           "</error_response></response>"
        << 2;
    QTest::newRow("refused twice")
        << "refused" << 0
        << "<response><error_response>无法连接到服务器(连接被拒绝或不可达)，地址:{url}\r\n-retry</error_response></response>"
        << 0;
}

void TestRequestWorker::getRetry()
{
    QFETCH(QString, behaviour);
    QFETCH(int, weComCheck);
    QFETCH(QString, expectedResponse);
    QFETCH(int, requestsSeen);

    LoopbackServer server;
    std::atomic_int calls{0};
    server.onRequest([&](const httplib::Request&, httplib::Response& res) {
        // For "fail once" the first call sees 0 and answers 500, the second sees 1 and answers
        // errcode 0. With "fail always" the || stops early and calls stays at 0.
        if (behaviour == QLatin1String("fail always") || calls++ == 0) {
            res.status = 500;
            res.set_content("busy", "text/plain");
        } else {
            res.set_content(R"({"errcode":0})", "application/json");
        }
    });

    auto* job = new TThreadHttpWX;
    job->Tag = QStringLiteral("1001");
    job->Value = QStringLiteral("3");
    job->WeComCheck = weComCheck;
    job->Url = behaviour == QLatin1String("refused")
        ? QStringLiteral("http://127.0.0.1:%1/cgi-bin/user/list").arg(ClosedLoopbackPort())
        : server.url(QStringLiteral("/cgi-bin/user/list?access_token=T&department_id=3"));
    const Outcome out = RunAndWait(job);

    const QString head = QStringLiteral("<tag>1001</tag><value>3</value>");
    QVERIFY2(out.text.startsWith(head), qPrintable(out.text));
    const QString response = out.text.mid(head.size());
    // Error texts show the address with the token masked. The refused address has no token, so
    // nothing changes there.
    const QString shownUrl = QString(job->Url).replace(QLatin1String("access_token=T"), QLatin1String("access_token=***"));
    QCOMPARE(response, QString(expectedResponse).replace(QLatin1String("{url}"), shownUrl));
    QCOMPARE(int(server.count()), requestsSeen);
    // Holds for each row, as the first attempt fails in all of them.
    QVERIFY2(out.elapsedMs >= TThreadHttpWX::kRetryDelayMs, "the second attempt waits a second");
}

void TestRequestWorker::postResend_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("connectionsSeen");
    QTest::addColumn<QString>("inMessage");

    QTest::newRow("HTTP error: not resent") << "500" << 1 << "服务器返回HTTP错误500";
    // A POST may already have had its effect on the server, so it is repeated only when it can't
    // have got there. Here the connection stood and the request may have been read; in the row
    // below the handshake failed before the request could go out, hence two connections.
    QTest::newRow("reached, no reply: not resent") << "silent plain" << 1 << "连接在回复前中断，请求可能已到达服务器，未重发";
    QTest::newRow("TLS handshake failed: resent") << "silent tls" << 2 << "无法建立安全连接(TLS握手失败)";
}

void TestRequestWorker::postResend()
{
    QFETCH(QString, target);
    QFETCH(int, connectionsSeen);
    QFETCH(QString, inMessage);

    SilentListener silent;
    LoopbackServer server;
    server.onRequest([](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    const QString query = QStringLiteral("/cgi-bin/mmwebwx-bin/webwxlogout?redirect=1&skey=SK1&pass_ticket=PT1");
    QString url = server.url(query);
    // Points the job at the silent listener, with https as the scheme for "silent tls". The query
    // is the last arg(), so a % in it can't be taken for a later placeholder.
    if (target.startsWith(QLatin1String("silent")))
        url = QStringLiteral("%1://127.0.0.1:%2%3")
                  .arg(target.endsWith(QLatin1String("tls")) ? QStringLiteral("https") : QStringLiteral("http"))
                  .arg(silent.port())
                  .arg(query);

    auto* job = new TThreadHttpWX;
    job->Tag = QStringLiteral("99");
    job->Method = QStringLiteral("POST");
    job->Url = url;
    job->PostData = QStringLiteral("sid=S&uin=1");
    const Outcome out = RunAndWait(job);

    const QString redacted = QString(url).replace(QLatin1String("SK1"), QLatin1String("***")).replace(QLatin1String("PT1"), QLatin1String("***"));
    QCOMPARE(out.text, "<tag>99</tag><value></value><response><error_response>" + inMessage + "，地址:" + redacted
                           + "</error_response></response>");
    QVERIFY(!out.text.contains(QLatin1String("SK1")) && !out.text.contains(QLatin1String("PT1")));
    const int seen = target.startsWith(QLatin1String("silent")) ? silent.accepted() : int(server.count());
    QCOMPARE(seen, connectionsSeen);
}

// ---------------------------------------------------------------- stopping

void TestRequestWorker::stopEndsAWaitingRequest()
{
    LoopbackServer server;
    server.onRequest([](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        res.set_content("late", "text/plain");
    });
    auto* job = new TThreadHttpWX;
    job->Tag = QStringLiteral("88");
    job->Url = server.url(QStringLiteral("/synccheck"));
    // With job as its context, the timer fires in the thread the job object lives in, and needs
    // the event loop that RunAndWait() runs while it waits. At 200 ms the reply, held back for
    // 2500 ms, is still outstanding.
    QTimer::singleShot(200, job, &TThreadHttpWX::stop);
    const Outcome out = RunAndWait(job);
    // A stopped job still delivers its one result, as an error. The wording after this prefix is
    // left open.
    QVERIFY2(out.text.startsWith(QStringLiteral("<tag>88</tag><value></value><response><error_response>")), qPrintable(out.text));
    QVERIFY(!out.text.contains(QLatin1String("late")));
    QCOMPARE(server.count(), size_t(1));   // no second attempt after a stop
}

void TestRequestWorker::deletedBeforeDeliveryDropsTheResult()
{
    LoopbackServer server;
    server.onRequest([](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        res.set_content("x", "text/plain");
    });
    Receiver receiver;
    auto* job = new TThreadHttpWX;
    job->Url = server.url();
    // Connected by hand, since RunAndWait() would record the missing result as a failure.
    QObject::connect(job, &TThreadHttpWX::resultReady, &receiver, &Receiver::onResult);
    job->start();
    // Makes sure the request is under way before the job is deleted: the server has seen it and
    // holds its reply back for 200 ms.
    QTRY_COMPARE_WITH_TIMEOUT(server.count(), size_t(1), 5000);
    delete job;
    QTest::qWait(500);   // long enough for the reply and a (wrong) delivery
    QCOMPARE(receiver.results.size(), 0);
}

// A QCoreApplication is enough for the event loops and queued signals used here. The moc include
// below must stay, as this .cpp declares Q_OBJECT classes.
QTEST_GUILESS_MAIN(TestRequestWorker)
#include "tst_request_worker.moc"
