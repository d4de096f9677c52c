// The HTTP transport and the response envelope against loopback servers.

#include "LoopbackServer.h"
#include "TestCa.h"

#include "common/AppContext.h"
#include "net/Between.h"
#include "net/HttpTransport.h"
#include "wecom/Http.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>

using namespace tulvex;
using namespace tulvex::test;

// Lets the enum travel through QVariant, which addColumn and QFETCH need for the HttpFailure
// columns. The macro has to stand at global scope with the fully qualified name.
Q_DECLARE_METATYPE(tulvex::HttpFailure)

namespace {

// envelope() compares this with the header that arrived, character for character, so it must
// change together with the value the transport sends.
const QString kUserAgent = QStringLiteral(
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/58.0.3029.110 Safari/537.36");

// Works through the application settings, which outlive a single test; cleanup() therefore calls
// it with false after every data row.
void TrustTestCa(bool trust)
{
    App().settings.set(QStringLiteral("network/ca_file"), trust ? TestCa::get().caFile : QString());
}

// Strips the error wrapper and leaves the cause and the address. A success envelope lacks the
// start marker, so the result is then empty and a comparison with an expected cause fails.
QString ErrorForm(const QString& envelope)
{
    return Between(envelope, QStringLiteral("<response><error_response>"), QStringLiteral("</error_response></response>"));
}

// A label longer than 63 octets cannot be encoded in a DNS query: the resolver
// fails on this machine and no query leaves it.
QString UnresolvableHost()
{
    // 64 letters make the first label exactly one octet too long.
    return QString(64, QLatin1Char('a')) + QStringLiteral(".invalid");
}

} // namespace

// Qt Test runs each slot once per row of the _data slot with the same name, or once if there is
// none. Every row builds its own servers as locals, so no recorded requests carry over from one
// row to the next.
class TestHttp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestCa::get(); }
    // Runs after each data row, also after a failed one, so a trusted CA cannot leak into the next
    // row.
    void cleanup() { TrustTestCa(false); }

    void envelope_data();
    void envelope();
    void tls_data();
    void tls();
    void errors_data();
    void errors();
    void resend_data();
    void resend();
    void readTimeoutIsQuietTime();
    void performOutcomes_data();
    void performOutcomes();
    void connectionsKeptPerThread();
    void redactUrl_data();
    void redactUrl();
    void between_data();
    void between();
    void wxErrorText_data();
    void wxErrorText();
    void wxReplyError_data();
    void wxReplyError();
};

// ---------------------------------------------------------------- envelope

void TestHttp::envelope_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("headerText");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("sentHeaders");     // "name=value" that must arrive
    QTest::addColumn<QStringList>("absentHeaders");   // names that must not arrive

    // The server always answers "grüß" in UTF-8 and sets two cookies with attributes.
    const QString reply = QStringLiteral("<response>grüß</response>");
    // The X-AjaxPro-Method header belongs to SET mode alone, so its absence is checked in the
    // other modes.
    QTest::newRow("read call: empty body, no cookie part")
        << QString() << QString() << QByteArray() << reply << QStringList() << QStringList{"X-AjaxPro-Method"};
    QTest::newRow("body sent as given")
        << QString() << QString() << QByteArray("{\"touser\":\"张三\"}") << reply << QStringList()
        << QStringList{"X-AjaxPro-Method"};
    QTest::newRow("GET mode collects the cookie pairs")
        << QStringLiteral("GET") << QString() << QByteArray() << reply + QStringLiteral("<cookie>a=1; b=2</cookie>")
        << QStringList() << QStringList{"X-AjaxPro-Method"};
    QTest::newRow("mode compared without case")
        << QStringLiteral("gEt") << QString() << QByteArray() << reply + QStringLiteral("<cookie>a=1; b=2</cookie>")
        << QStringList() << QStringList();
    // The text passed in must neither be sent nor show up in the result: the cookie part still
    // holds the server's a=1 and b=2.
    QTest::newRow("GET mode ignores headerText")
        << QStringLiteral("GET") << QStringLiteral("Cookie: s=1") << QByteArray()
        << reply + QStringLiteral("<cookie>a=1; b=2</cookie>") << QStringList() << QStringList{"Cookie"};
    // Here the cookie part is the caller's own text, line break included, and not the cookies the
    // server set. X-AjaxPro-Method=xhs is not among the given lines; the call adds it in this
    // mode.
    QTest::newRow("SET mode sends the lines and returns them")
        << QStringLiteral("set") << QStringLiteral("Cookie: wxsid=9; wxuin=7\r\nX-Extra: yes") << QByteArray("sid=9")
        << reply + QStringLiteral("<cookie>Cookie: wxsid=9; wxuin=7\r\nX-Extra: yes</cookie>")
        << QStringList{"Cookie=wxsid=9; wxuin=7", "X-Extra=yes", "X-AjaxPro-Method=xhs"} << QStringList();
}

void TestHttp::envelope()
{
    QFETCH(QString, mode);
    QFETCH(QString, headerText);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QFETCH(QStringList, sentHeaders);
    QFETCH(QStringList, absentHeaders);

    LoopbackServer server;
    server.onRequest([](const httplib::Request&, httplib::Response& res) {
        // Only the pair before the first semicolon should survive: "a=1; Path=/; HttpOnly" gives
        // a=1, and with the second cookie the envelope reads "a=1; b=2". httplib keeps both
        // headers, as set_header adds and does not replace.
        res.set_header("Set-Cookie", "a=1; Path=/; HttpOnly");
        res.set_header("Set-Cookie", "b=2; Max-Age=60");
        // The bytes of "grüß" in UTF-8, written out so that the reply does not depend on the
        // encoding of this source. The text/plain type names no charset, so the decoding to UTF-8
        // is the client's own choice.
        res.set_content("gr\xC3\xBC\xC3\x9F", "text/plain");
    });

    QCOMPARE(HttpRequest(server.url(QStringLiteral("/cgi-bin/x?k=1")), body, mode, 15000, headerText), expected);

    const auto seen = server.seen();
    // Guards the seen[0] accesses below and shows that a successful call is made just once.
    QCOMPARE(seen.size(), size_t(1));
    // The request is a POST even in "GET" mode: mode selects how cookies are handled, not the HTTP
    // method.
    QCOMPARE(QString::fromStdString(seen[0].method), QStringLiteral("POST"));
    QCOMPARE(QByteArray::fromStdString(seen[0].body), body);
    // An empty body must still announce a length of "0". Were the header left out, header() would
    // return an empty string and the comparison would fail.
    QCOMPARE(QString::fromStdString(seen[0].header("Content-Length")), QString::number(body.size()));
    QCOMPARE(QString::fromStdString(seen[0].header("User-Agent")), kUserAgent);
    for (const QString& pair : sentHeaders) {
        // Splits at the first equals sign only. "Cookie=wxsid=9; wxuin=7" gives the name "Cookie"
        // and the value "wxsid=9; wxuin=7", since section() from field 1 onwards keeps the later
        // separators.
        const QString name = pair.section(QLatin1Char('='), 0, 0);
        QCOMPARE(QString::fromStdString(seen[0].header(name.toUtf8().constData())), pair.section(QLatin1Char('='), 1));
    }
    for (const QString& name : absentHeaders)
        QVERIFY2(seen[0].headers.count(name.toStdString()) == 0, qPrintable(name));
}

// ---------------------------------------------------------------- TLS

void TestHttp::tls_data()
{
    QTest::addColumn<QString>("certificate");   // "good", "untrusted", "wrong host"
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<QString>("urlPattern");    // %1 = port
    QTest::addColumn<bool>("accepted");

    QTest::newRow("test CA trusted by settings") << "good" << true << "https://127.0.0.1:%1/t" << true;
    QTest::newRow("host name localhost") << "good" << true << "https://localhost:%1/t" << true;
    // The server speaks only TLS, so a client that compared the scheme with case and fell back to
    // plain HTTP would get no reply here.
    QTest::newRow("scheme in capitals still goes over TLS") << "good" << true << "HTTPS://127.0.0.1:%1/t" << true;
    // The same certificate as in the accepted rows; only the setting differs, which shows that
    // trust comes from there.
    QTest::newRow("CA not trusted without the setting") << "good" << false << "https://127.0.0.1:%1/t" << false;
    QTest::newRow("self-signed certificate") << "untrusted" << true << "https://127.0.0.1:%1/t" << false;
    // The CA is trusted in this row, so the host name check alone has to refuse the certificate.
    QTest::newRow("certificate for another host") << "wrong host" << true << "https://127.0.0.1:%1/t" << false;
}

void TestHttp::tls()
{
    QFETCH(QString, certificate);
    QFETCH(bool, trustCa);
    QFETCH(QString, urlPattern);
    QFETCH(bool, accepted);

    const TestCa& ca = TestCa::get();
    const QString cert = certificate == QLatin1String("good") ? ca.certFile
                       : certificate == QLatin1String("untrusted") ? ca.untrustedCertFile : ca.wrongHostCertFile;
    // The certificate for the wrong host is served with the same key as the good one; only the
    // untrusted certificate has a key of its own.
    const QString key = certificate == QLatin1String("untrusted") ? ca.untrustedKeyFile : ca.keyFile;
    LoopbackServer server(cert, key);
    server.onRequest([](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
    // Has to be set before the request, as the handshake depends on it.
    TrustTestCa(trustCa);

    const QString url = urlPattern.arg(server.port());
    const QString envelope = HttpRequest(url, QByteArray(), QString(), 15000);
    if (accepted) {
        QCOMPARE(envelope, QStringLiteral("<response>secure</response>"));
        QCOMPARE(server.count(), size_t(1));
    } else {
        QCOMPARE(ErrorForm(envelope), QStringLiteral("服务器证书被拒绝，地址:") + url);
        // The count is of HTTP requests, not connections: the client has to break off during the
        // handshake, before any part of the request reaches the handler.
        QCOMPARE(server.count(), size_t(0));
    }
}

// ---------------------------------------------------------------- failures in the envelope

void TestHttp::errors_data()
{
    QTest::addColumn<QString>("target");   // "closed", "dns", or a status to answer
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("cause");    // what the operator reads before the URL
    QTest::addColumn<int>("requestsSeen");

    QTest::newRow("unreachable host") << "closed" << QByteArray("{}") << "无法连接到服务器(连接被拒绝或不可达)" << 0;
    QTest::newRow("name does not resolve") << "dns" << QByteArray("{}") << "找不到主机名，请检查网络或地址" << 0;
    QTest::newRow("HTTP 500, not resent") << "500" << QByteArray("{}") << "服务器返回HTTP错误500" << 1;
    QTest::newRow("HTTP 404") << "404" << QByteArray("{}") << "服务器返回HTTP错误404" << 1;
    // The two stall rows differ only in the body. With one, the call may have changed something on
    // the server, so the operator is told that it may have arrived and was not resent. Without
    // one, the text is just the timeout. Neither is repeated.
    QTest::newRow("read timeout, not resent")
        << "stall" << QByteArray("{}") << "等待服务器回复超时，请求可能已到达服务器，未重发" << 1;
    QTest::newRow("read timeout of a read call") << "stall" << QByteArray() << "等待服务器回复超时" << 1;
}

// The error form carries a cause in Chinese and the URL with its secrets
// hidden; the library's own words go to the diagnostics only.
void TestHttp::errors()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(QString, cause);
    QFETCH(int, requestsSeen);

    LoopbackServer server;
    // target is captured by value because the handler runs on a server thread. For "closed" and
    // "dns" the handler is never reached, as the URL is replaced below.
    server.onRequest([target](const httplib::Request&, httplib::Response& res) {
        if (target == QLatin1String("stall")) {
            // Well beyond the 400 ms read timeout used below, so the client has given up long
            // before the reply is ready. The server waits for this handler when it stops, which
            // makes a stall row last nearly two seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(1800));
            res.set_content("late", "text/plain");
        } else {
            res.status = target.toInt();
            res.set_content("{\"errcode\":1}", "application/json");
        }
    });
    QString url = server.url(QStringLiteral("/cgi-bin/gettoken?corpid=c1&corpsecret=S3CRET"));
    if (target == QLatin1String("closed"))
        url = QStringLiteral("http://127.0.0.1:%1/cgi-bin/gettoken?corpid=c1&corpsecret=S3CRET").arg(ClosedLoopbackPort());
    else if (target == QLatin1String("dns"))
        url = QStringLiteral("http://%1/cgi-bin/gettoken?corpid=c1&corpsecret=S3CRET").arg(UnresolvableHost());
    // The expected address: corpsecret is masked while corpid stays readable, so the operator can
    // still tell which account was meant.
    const QString shown = QString(url).replace(QLatin1String("S3CRET"), QLatin1String("***"));

    // Created before the request, since a spy records only signals emitted during its lifetime.
    QSignalSpy details(&TransportDiagnostics::instance(), &TransportDiagnostics::detail);
    const QString envelope = HttpRequest(url, body, QStringLiteral("GET"), 400);
    // Compares the whole envelope, so extra text would fail. Although the mode is "GET", a failed
    // call carries no cookie part.
    QCOMPARE(envelope, "<response><error_response>" + cause + "，地址:" + shown + "</error_response></response>");
    QCOMPARE(int(server.count()), requestsSeen);

    // every attempt's own wording, for the debug pane, secrets hidden as well
    QVERIFY(!details.isEmpty());
    // A resent call may report more than one line, and every line has to meet the same conditions.
    for (const QList<QVariant>& d : details) {
        const QString line = d.at(0).toString();
        const QString prefix = "POST " + shown + ": ";
        // The second condition demands that some wording follows the address; the bare prefix
        // would tell a maintainer nothing.
        QVERIFY2(line.startsWith(prefix) && line.size() > prefix.size(), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("S3CRET")), qPrintable(line));
        // What follows the prefix is the library's wording, which must not turn up in the text
        // shown to the operator.
        QVERIFY2(!envelope.contains(line.mid(prefix.size())), qPrintable(line));
    }
}

// ---------------------------------------------------------------- resend rule

void TestHttp::resend_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("connectionsSeen");   // -1: no server to ask
    QTest::addColumn<HttpFailure>("failure");
    QTest::addColumn<bool>("notSent");
    QTest::addColumn<bool>("mayHaveReached");   // the request may have arrived, and was not sent again

    // A call is repeated once, and only if nothing of the request was sent. notSent and
    // mayHaveReached are not opposites: in the 503 row both are false, because the request did
    // arrive and was answered.
    QTest::newRow("connection refused: resent") << "refused" << 2 << -1 << HttpFailure::Connect << true << false;
    QTest::newRow("DNS failure: resent") << "dns" << 2 << -1 << HttpFailure::Dns << true << false;
    // The listener takes the first handshake bytes and hangs up. No HTTP data has gone out by
    // then, so a second attempt is harmless and the listener sees two connections.
    QTest::newRow("TLS handshake fails: resent") << "silent tls" << 2 << 2 << HttpFailure::Tls << true << false;
    // The same listener without TLS: now the bytes it reads are the request itself. The client
    // cannot know whether it was processed, so sending it again could deliver a message twice.
    QTest::newRow("request reached, reply lost: not resent")
        << "silent plain" << 1 << 1 << HttpFailure::Broken << false << true;
    QTest::newRow("timed out: not resent") << "stall" << 1 << 1 << HttpFailure::Timeout << false << true;
    QTest::newRow("HTTP error status: not resent") << "503" << 1 << 1 << HttpFailure::HttpStatus << false << false;
}

void TestHttp::resend()
{
    QFETCH(QString, target);
    QFETCH(int, attempts);
    QFETCH(int, connectionsSeen);
    QFETCH(HttpFailure, failure);
    QFETCH(bool, notSent);
    QFETCH(bool, mayHaveReached);

    SilentListener silent;
    LoopbackServer server;
    server.onRequest([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    // By default the requests recorded by the server are counted. The silent rows swap in the
    // count of accepted connections, since no HTTP request is ever parsed there.
    std::function<int()> seen = [&] { return int(server.count()); };

    HttpCall call;
    // Short enough to expire during the 1800 ms stall; the silent listener ends its connections
    // without waiting for it.
    call.readTimeoutMs = 300;
    if (target == QLatin1String("refused")) {
        call.url = QStringLiteral("http://127.0.0.1:%1/send").arg(ClosedLoopbackPort());
    } else if (target == QLatin1String("dns")) {
        call.url = QStringLiteral("https://%1/send").arg(UnresolvableHost());
    } else if (target.startsWith(QLatin1String("silent"))) {
        call.url = QStringLiteral("%1://127.0.0.1:%2/send")
                       .arg(target.endsWith(QLatin1String("tls")) ? QStringLiteral("https") : QStringLiteral("http"))
                       .arg(silent.port());
        seen = [&] { return silent.accepted(); };
    } else {
        // Replaces the 503 handler for this row; the request is made only afterwards, so the new
        // handler is sure to be used.
        if (target == QLatin1String("stall"))
            server.onRequest([](const httplib::Request&, httplib::Response& res) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1800));
                res.set_content("late", "text/plain");
            });
        call.url = server.url(QStringLiteral("/send"));
    }
    call.body = "{\"msgtype\":\"text\"}";

    // Receives the number of attempts, which is the only evidence for rows where no server counts
    // anything.
    int made = 0;
    const HttpReply reply = PerformWithResend(call, &made);
    QCOMPARE(made, attempts);
    QCOMPARE(reply.failure, failure);
    QCOMPARE(reply.notSent, notSent);
    QCOMPARE(reply.mayHaveReachedServer(), mayHaveReached);
    // The operator's text and the flag must agree: the words "the request may have reached the
    // server" appear exactly when the flag is set.
    QCOMPARE(FailureCause(reply, call.url).contains(QStringLiteral("请求可能已到达服务器")), mayHaveReached);
    QVERIFY(!reply.errorText.isEmpty());
    if (connectionsSeen >= 0) {
        // The silent listener counts accepted connections as they happen.
        QTRY_COMPARE_WITH_TIMEOUT(seen(), connectionsSeen, 2000);
    }
}

// The read timeout bounds a quiet stretch, not the whole transfer.
void TestHttp::readTimeoutIsQuietTime()
{
    LoopbackServer server;
    server.onRequest([](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            // The offset is the number of bytes written so far. Calls at 0, 2 and 4 each sleep 250
            // ms and write "ab"; the call at 6 ends the reply. That is 750 ms in all, with no gap
            // near the 600 ms limit.
            if (offset >= 6) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            sink.write("ab", 2);
            return true;
        });
    });
    HttpCall call;
    call.url = server.url();
    call.readTimeoutMs = 600;   // shorter than the whole reply (about 1 s), longer than each gap
    QElapsedTimer timer;
    timer.start();
    const HttpReply reply = Perform(call);
    QVERIFY2(reply.ok(), qPrintable(reply.errorText));
    QCOMPARE(reply.body, QByteArray("ababab"));
    // Proves that the transfer really outlasted the timeout; without it the test would also pass
    // with a reply that came too quickly to matter.
    QVERIFY(timer.elapsed() > call.readTimeoutMs);
}

// ---------------------------------------------------------------- redirects, size, status

void TestHttp::performOutcomes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("maxBody");
    QTest::addColumn<HttpFailure>("failure");
    QTest::addColumn<long>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("redirect followed") << "/moved" << qint64(1 << 20) << HttpFailure::None << 200L << QByteArray("target");
    // Five redirects are allowed, so the loop ends with the status of the last redirect reply and
    // not with a 200.
    QTest::newRow("redirect loop stops") << "/loop" << qint64(1 << 20) << HttpFailure::TooManyRedirects << 302L
                                         << QByteArray();
    // "target" has 6 bytes against a limit of 3. The status stays 200: the server answered
    // properly, and the failure is the client's own limit.
    QTest::newRow("reply above the size limit") << "/target" << qint64(3) << HttpFailure::TooLarge << 200L
                                                << QByteArray();
    QTest::newRow("error status keeps body") << "/missing" << qint64(1 << 20) << HttpFailure::HttpStatus << 404L
                                             << QByteArray("nothing here");
}

void TestHttp::performOutcomes()
{
    QFETCH(QString, path);
    QFETCH(qint64, maxBody);
    QFETCH(HttpFailure, failure);
    QFETCH(long, status);
    QFETCH(QByteArray, body);

    LoopbackServer server;
    server.onRequest([](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/moved")
            res.set_redirect("/target");
        else if (req.path == "/loop")
            res.set_redirect("/loop");
        else if (req.path == "/target")
            res.set_content("target", "text/plain");
        else {
            res.status = 404;
            res.set_content("nothing here", "text/plain");
        }
    });
    HttpCall call;
    call.method = "GET";
    call.url = server.url(path);
    call.maxBodyBytes = maxBody;
    call.maxRedirects = 5;
    const HttpReply reply = Perform(call);
    QCOMPARE(reply.failure, failure);
    QCOMPARE(reply.status, status);
    // Rows that fail and expect no body, the redirect loop and the oversized reply, leave the body
    // unchecked: what remains in it then is not part of the contract tested here.
    if (!body.isEmpty() || failure == HttpFailure::None)
        QCOMPARE(reply.body, body);
    // Header lines are kept as "Name: value" without a line end. The check applies to successful
    // rows only; any failure satisfies the second half.
    QVERIFY(reply.headerLines.contains(QByteArray("Content-Type: text/plain")) || failure != HttpFailure::None);
}

// Two requests on one thread share a connection; another thread has its own.
void TestHttp::connectionsKeptPerThread()
{
    LoopbackServer server;
    // Needed before the first request: with the default "Connection: close" the second one would
    // have to open a new connection, and the port comparison below would fail.
    server.keepConnections(true);
    QCOMPARE(HttpRequest(server.url(QStringLiteral("/1")), QByteArray(), QString(), 15000), QStringLiteral("<response>ok</response>"));
    QCOMPARE(HttpRequest(server.url(QStringLiteral("/2")), QByteArray(), QString(), 15000), QStringLiteral("<response>ok</response>"));
    QString other;
    // Joined at once, so that the result is complete before it is read and "/3" is the third
    // recorded request.
    std::thread([&] { other = HttpRequest(server.url(QStringLiteral("/3")), QByteArray(), QString(), 15000); }).join();
    QCOMPARE(other, QStringLiteral("<response>ok</response>"));

    const auto seen = server.seen();
    QCOMPARE(seen.size(), size_t(3));
    // remotePort is the client's end of the connection. An equal port on consecutive requests
    // means the same connection was used again; a different one means a connection of its own.
    QCOMPARE(seen[1].remotePort, seen[0].remotePort);
    QVERIFY(seen[2].remotePort != seen[0].remotePort);
}

// ---------------------------------------------------------------- redaction

void TestHttp::redactUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    QTest::newRow("token")
        << "https://api.test/cgi-bin/user/list?access_token=T0K3N&department_id=2"
        << "https://api.test/cgi-bin/user/list?access_token=***&department_id=2";
    QTest::newRow("corp secret after corp id")
        << "https://api.test/cgi-bin/gettoken?corpid=ww1&corpsecret=S3CR3T"
        << "https://api.test/cgi-bin/gettoken?corpid=ww1&corpsecret=***";
    // Parameter names match in any case, and a value ends at "&" or "#", so the fragment "#x"
    // survives. The escaped "p%2Bq" is hidden as a whole, while deviceid is not treated as secret.
    QTest::newRow("web session keys, any case")
        << "https://h/cgi-bin/synccheck?r=1&SKEY=@crypt_1&sid=abc&uin=42&deviceid=e1&pass_ticket=p%2Bq#x"
        << "https://h/cgi-bin/synccheck?r=1&SKEY=***&sid=***&uin=***&deviceid=e1&pass_ticket=***#x";
    // The whole name has to match: "monkey" and "hotkey" end in "key" and "sidebar" starts with
    // "sid", yet only "key" itself is masked.
    QTest::newRow("names that only end like a secret key stay")
        << "https://h/p?monkey=1&hotkey=2&sidebar=3&key=4"
        << "https://h/p?monkey=1&hotkey=2&sidebar=3&key=***";
    QTest::newRow("a cookie carried in the query")
        << "https://h/pae/asyncqury?format=json&Cookie=5C0E19B7&query=q"
        << "https://h/pae/asyncqury?format=json&Cookie=***&query=q";
    // Nothing is hidden where there is no value, so a reader can see that the ticket was missing.
    QTest::newRow("empty value stays empty") << "https://h/p?ticket=&a=1" << "https://h/p?ticket=&a=1";
    // Log lines may hold several addresses. A blank also ends a value, otherwise the text after
    // "hunter2" would vanish with it.
    QTest::newRow("inside a longer text")
        << "failed: http://h/x?password=hunter2 then https://h/y?secret=s&ok=1"
        << "failed: http://h/x?password=*** then https://h/y?secret=***&ok=1";
    QTest::newRow("nothing secret") << "https://h/cgi-bin/gettoken?corpid=ww1" << "https://h/cgi-bin/gettoken?corpid=ww1";
}

void TestHttp::redactUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(RedactUrl(url), expected);
}

// ---------------------------------------------------------------- Between

void TestHttp::between_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("expected");

    QTest::newRow("both in order") << "<response>body</response>" << "<response>" << "</response>" << "body";
    QTest::newRow("first start, first end after it") << "x<a>1</a><a>2</a>" << "<a>" << "</a>" << "1";
    // The end marker is searched only after the start marker. The one in front does not count, and
    // with none behind it the result is empty, not the rest of the text.
    QTest::newRow("end only before start") << "</a>x<a>1" << "<a>" << "</a>" << "";
    QTest::newRow("start missing") << "abc</a>" << "<a>" << "</a>" << "";
    // An empty marker stands for the edge of the text: as start it means the beginning, as end the
    // end.
    QTest::newRow("empty start: up to the end marker") << "head</a>tail" << "" << "</a>" << "head";
    QTest::newRow("empty end: rest of the text") << "a<tag>rest</x>" << "<tag>" << "" << "rest</x>";
    QTest::newRow("both empty: whole text") << "all" << "" << "" << "all";
    // Gives the same result as a missing marker, so callers cannot tell the two apart from the
    // return value.
    QTest::newRow("empty value") << "<a></a>" << "<a>" << "</a>" << "";
    QTest::newRow("case matters") << "<A>x</A>" << "<a>" << "</a>" << "";
    QTest::newRow("wide text") << "<value>部门一</value>" << "<value>" << "</value>" << "部门一";
}

void TestHttp::between()
{
    QFETCH(QString, text);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, expected);
    QCOMPARE(Between(text, start, end), expected);
    // Checks the byte variant against the same rows. In the wide row each character takes three
    // bytes in UTF-8, so the positions differ from the QString call though the result must not.
    QCOMPARE(Between(text.toUtf8(), start.toUtf8(), end.toUtf8()), expected.toUtf8());
}

// ---------------------------------------------------------------- WeCom error texts

void TestHttp::wxErrorText_data()
{
    QTest::addColumn<QString>("errcode");
    QTest::addColumn<QString>("errmsg");
    QTest::addColumn<QString>("expected");

    // Known codes give an explanation, a line break and then the raw code and message. Code 0 has
    // one as well, although its message is "ok".
    QTest::newRow("0") << "0" << "ok"
        << QStringLiteral("接收人不在应用的可见范围内,请登录[企业微信]管理后台配置应用可见范围.\r\nerrcode : 0 errmsg : ok");
    QTest::newRow("40001") << "40001" << "invalid credential"
        << QStringLiteral("不合法的Secret参数，需要确认Secret是否填写正确，请登录[企业微信]管理后台查看.\r\nerrcode : 40001 errmsg : invalid credential");
    QTest::newRow("40013") << "40013" << "invalid corpid"
        << QStringLiteral("不合法的CorpID参数，需要确认CorpID是否填写正确，请登录[企业微信]管理后台查看.\r\nerrcode : 40013 errmsg : invalid corpid");
    QTest::newRow("42001") << "42001" << "access_token expired"
        << QStringLiteral("企业微信授权AccessToken已过期，请点击软件上的 [企业微信配置] 重新获取.\r\nerrcode : 42001 errmsg : access_token expired");
    QTest::newRow("48002") << "48002" << "api forbidden"
        << QStringLiteral("API接口无权限调用，请登录[企业微信]管理后台授权.\r\nerrcode : 48002 errmsg : api forbidden");
    QTest::newRow("60011 has two lines") << "60011" << "no privilege"
        << QStringLiteral("权限受限。请登录[企业微信]管理后台授权.\r\n指定的成员/部门标签参数无权限\r\nerrcode : 60011 errmsg : no privilege");
    QTest::newRow("82001") << "82001" << "m"
        << QStringLiteral("该成员未关注企业微信号，无法向他/她发送消息.\r\nerrcode : 82001 errmsg : m");
    QTest::newRow("84061") << "84061" << "m" << QStringLiteral("没有外部联系人\r\nerrcode : 84061 errmsg : m");
    QTest::newRow("unknown code") << "40014" << "invalid access_token" << "errcode : 40014 errmsg : invalid access_token";
    // The code must match as a whole; leading digits of a known code are not enough to bring up
    // its explanation.
    QTest::newRow("not a number") << "42001x" << "m" << "errcode : 42001x errmsg : m";
    // The blank is neither trimmed for the lookup nor for the output, hence the two spaces after
    // the colon.
    QTest::newRow("blank around a number") << " 42001" << "m" << "errcode :  42001 errmsg : m";
    QTest::newRow("empty code") << "" << "" << "errcode :  errmsg : ";
}

void TestHttp::wxErrorText()
{
    QFETCH(QString, errcode);
    QFETCH(QString, errmsg);
    QFETCH(QString, expected);
    QCOMPARE(WxErrorText(errcode, errmsg), expected);
}

void TestHttp::wxReplyError_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");

    QTest::newRow("number code") << R"({"errcode":42001,"errmsg":"access_token expired"})"
        << QStringLiteral("企业微信授权AccessToken已过期，请点击软件上的 [企业微信配置] 重新获取.\r\nerrcode : 42001 errmsg : access_token expired");
    // The code may arrive as a JSON number or as a string; both have to end up as the same text.
    // 40014 has no explanation, so only the raw line is left.
    QTest::newRow("text code") << R"({"errcode":"40014","errmsg":"bad"})" << "errcode : 40014 errmsg : bad";
    // A reply without the two members is still reported, with empty places, and does not count as
    // success.
    QTest::newRow("members missing") << R"({"access_token":"t"})" << "errcode :  errmsg : ";
    // Text that is not a JSON object comes back unchanged, so a gateway's error page reaches the
    // reader as it was. The array in the next row shows that valid JSON alone is not enough.
    QTest::newRow("not JSON") << "<html>bad gateway</html>" << "<html>bad gateway</html>";
    QTest::newRow("JSON but not an object") << "[1,2]" << "[1,2]";
}

void TestHttp::wxReplyError()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QCOMPARE(WxReplyError(reply), expected);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
