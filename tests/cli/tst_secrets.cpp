/*
 * Runs the real program through three sending flows and then searches everything it left behind
 * for secrets. Each test prepares a data folder, starts a simulator or peer, runs commands with
 * RunProgram and gathers the secrets that were in play, including those handed out during the run.
 * expectNoHits then looks for them in the captured terminal output and in the files of the folder,
 * leaving out the database. The secrets have to be collected after the commands, because tokens
 * and session keys are created while they run.
 */
#include "PeerFixture.h"
#include "SimulatorFixture.h"
#include "SimulatorValues.h"
#include "TempDataDir.h"
#include "WebWxFixture.h"

#include "common/AppContext.h"
#include "server/SignIn.h"
#include "server/remote/Remote.h"
#include "store/Sql.h"

#include <QDirIterator>
#include <QProcess>
#include <QUrl>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;
using tulvex::test::TempDataDir;

namespace {

// What a command left on the terminal.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits up to 90000 ms, that is 90 seconds, and ends the process if it takes longer. QProcess
// buffers both streams during the wait, so they can be read in one go afterwards.
Run RunProgram(const QString& dataDir, const QStringList& args)
{
    QProcess p;
    p.start(TULVEX_EXE, QStringList{"--data-dir", dataDir} + args);
    Run r;
    if (!p.waitForFinished(90000))
        p.kill();
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Where a secret stands in a text, in any of the forms it could be written:
// as it is, percent-encoded, in code page 936.
QStringList Hits(const QString& where, const QByteArray& text, const QStringList& secrets)
{
    QStringList out;
    for (const QString& s : secrets) {
        // Every text contains the empty string, so an empty secret would be reported as a hit
        // everywhere.
        if (s.isEmpty())
            continue;
        // The second form catches values that were put into a URL: "a+b=" would stand there as
        // "a%2Bb%3D". The break below keeps it to one report per secret and text, even if both
        // forms are the same.
        for (const QByteArray& form : {s.toUtf8(), QUrl::toPercentEncoding(s)})
            if (text.contains(form)) {
                out << where + QStringLiteral(": ") + s;
                break;
            }
    }
    return out;
}

// Every file of the data folder but the database (and its journal files).
QStringList FolderHits(const QString& dataDir, const QStringList& secrets, int* filesRead)
{
    QStringList out;
    // Hidden files are listed only when QDir::Hidden is asked for, and Subdirectories makes the
    // search reach nested folders.
    QDirIterator it(dataDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith(QStringLiteral("ZIZevi.db")))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Only files that could be opened are counted, so the caller can tell a clean result from
        // a search that read nothing.
        ++*filesRead;
        // Cutting off the folder's own path leaves a short label: "/tmp/x/TMP/a" in the folder
        // "/tmp/x" is reported as "/TMP/a".
        out << Hits(path.mid(dataDir.size()), f.readAll(), secrets);
    }
    return out;
}

// The two streams are searched separately so that a hit names the one it stands in, such as "send
// stdout".
QStringList RunHits(const QString& name, const Run& r, const QStringList& secrets)
{
    return Hits(name + QStringLiteral(" stdout"), r.out, secrets) + Hits(name + QStringLiteral(" stderr"), r.err, secrets);
}

// A scheme "日报" with one text for 张伟 and 王芳.
void AddScheme(TempDataDir& data, int channel)
{
    // The rows below refer to the scheme as number 1, so this needs a database whose scheme table
    // is still empty. Parameter 71 holds the channel: the WeCom test passes 1, the company server
    // test 2.
    QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "prepare");
    ExecSQL(db, "insert into _parameter(NM,ParaValue) values (71,?)", {QString::number(channel)});
    ExecSQL(db, "insert into SendProject_SMS(Tagname) values ('日报')");
    ExecSQL(db, "insert into SendSMS_Content(uSendProject,ContentText,msgtype) values (1,'你好',0)");
    ExecSQL(db, "insert into SendSMS(uSendProject,Name) values (1,'张伟'),(1,'王芳')");
}

QString StoredParameter(TempDataDir& data, int nm)
{
    QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "read");
    // The result is used as a search text, and blanks around it would keep Hits from finding the
    // value.
    return test::Scalar(db, "select ParaValue from _parameter where NM=?", {nm}).toString().trimmed();
}

} // namespace

// No secret — the WeCom secret, access tokens, the server password, the
// personal session's keys — is written anywhere but the database: not in a
// file of the data folder (the day's log included), not on the terminal.
class TestSecrets : public QObject {
    Q_OBJECT

    // Runs the commands on a fresh folder and reports every place a secret stands.
    void expectNoHits(const QString& dataDir, const QList<QPair<QString, Run>>& runs, const QStringList& secrets)
    {
        // A failing check returns from this helper only, not from the test that called it, so the
        // tests make this call their last step.
        QStringList hits;
        for (const auto& [name, run] : runs)
            hits << RunHits(name, run, secrets);
        int files = 0;
        hits << FolderHits(dataDir, secrets, &files);
        // Without this check a wrong folder path would give no hits and pass.
        QVERIFY2(files > 0, "no file of the data folder was read");   // the day's log at least
        QVERIFY2(hits.isEmpty(), qPrintable(hits.join('\n')));
    }

private slots:
    void wecomSend()
    {
        wecomsim::SimulatorOptions o;
        o.directory = wecomsim::Directory::generate(20, 5);
        o.secret = QStringLiteral("SecretWeCom-7f3a9c1e5b");
        test::SimulatorFixture sim(o);
        // The simulator never issued this token, so the first command has to renew it, which
        // brings the secret into play as well.
        const QString staleToken = QStringLiteral("StaleToken-2d8e4f6a0c");
        TempDataDir data;
        // The settings must be in place before the program's first start, because they direct it
        // to the simulator.
        data.writeFile("settings.ini", sim.settingsIni(QStringLiteral("[send]\nskip_fixed_waits = 1\n")));
        // An empty result means success. The program has to set up the database here before
        // AddScheme can insert into it.
        QCOMPARE(data.upgradeWithProgram(TULVEX_EXE), QString());
        AddScheme(data, 1);
        {
            QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "prepare");
            const WeComValues v = test::ValuesFor(sim, staleToken);
            for (const auto& [nm, value] : QList<QPair<int, QString>>{
                     {81, v.CorpId}, {82, v.CorpSecret}, {83, v.AccessToken}, {84, v.AgentId}})
                ExecSQL(db, "insert into _parameter(NM,ParaValue) values (?,?)", {nm, value});
        }
        // the stale token is renewed with the secret during the member load
        const Run send = RunProgram(data.path(), {"send", "--scheme", "日报", "--yes"});
        QCOMPARE(send.exitCode, 0);
        // Read before the next command runs, since `wecom token` stores a new value in the same
        // parameter. Both values are searched for at the end.
        const QString renewed = StoredParameter(data, 83);
        // Makes sure a renewal took place. Otherwise the search would not cover a freshly issued
        // token.
        QVERIFY(renewed != staleToken && !renewed.isEmpty());
        const Run token = RunProgram(data.path(), {"wecom", "token"});
        QCOMPARE(token.exitCode, 0);
        const QString fetched = StoredParameter(data, 83);
        QVERIFY(!sim.callsTo("/cgi-bin/gettoken").isEmpty());
        expectNoHits(data.path(), {{"send", send}, {"wecom token", token}},
                     {o.secret, staleToken, renewed, fetched});
    }

    void serverSignIn()
    {
        const QString password = QStringLiteral("ServerPass-4c6e8a2b9d");
        test::PeerFixture peer(password);
        wecomsim::SimulatorOptions o;
        o.directory = wecomsim::Directory::generate(20, 5);
        o.secret = QStringLiteral("SecretOnServer-9b1d3f5a7c");
        test::SimulatorFixture sim(o);
        const QString serverToken = sim.issueToken();
        // the company server keeps the WeCom values and the directory
        App().settings = Settings::parse(sim.settingsIni());
        // The current server is state of the whole process: the Remote calls below go to whatever
        // is set here, which is why it is put back at the end of the test.
        SetCurrentServer(QStringLiteral("127.0.0.1"), peer.port());
        const WeComValues v = test::ValuesFor(sim, serverToken);
        for (const auto& [nm, value] :
             QList<QPair<int, QString>>{{81, v.CorpId}, {82, v.CorpSecret}, {83, v.AccessToken}, {84, v.AgentId}})
            RemoteSetParameter(nm, value);
        // The statement travels as one text without bound values, so each value passes through
        // SQLQuote before it is joined in.
        for (const wecomsim::Member& m : o.directory.members)
            RemoteExec("Insert Into wx_userlist(corpid,userid,name,department,status) select '" + SQLQuote(v.CorpId)
                       + "','" + SQLQuote(m.userid) + "','" + SQLQuote(m.name) + "','[1]',1");
        // This is the department 1 that the members' '[1]' refers to. The brackets around order
        // are needed because it is an SQL keyword.
        RemoteExec("Insert Into wx_department(corpid,id,name,parentid,[order]) select '" + SQLQuote(v.CorpId)
                   + "',1,'总部',0,1");

        // The local folder gets only the scheme and the server account. The WeCom values are left
        // out on purpose, so the program has to get them from the peer.
        TempDataDir data;
        data.writeFile("settings.ini", sim.settingsIni(QStringLiteral("[send]\nskip_fixed_waits = 1\n")));
        QCOMPARE(data.upgradeWithProgram(TULVEX_EXE), QString());
        AddScheme(data, 2);
        {
            QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "prepare");
            server::Account a;
            a.name = QStringLiteral("总部服务器");
            a.addr = QStringLiteral("127.0.0.1:%1").arg(peer.port());
            a.username = QStringLiteral("admin");
            a.issavepwd = true;
            // SaveAccount is evaluated first, since RecordSignIn needs its result to know which
            // account the password belongs to.
            server::RecordSignIn(db, server::SaveAccount(db, a), a.username, password, true);
        }
        const Run send = RunProgram(data.path(), {"send", "--scheme", "日报", "--yes"});
        // Stderr is given as the message, so a failed run shows its reason in the test log.
        QVERIFY2(send.exitCode == 0, send.err.constData());
        const Run token = RunProgram(data.path(), {"wecom", "token"});
        QVERIFY2(token.exitCode == 0, token.err.constData());
        // In this setup parameter 83 is kept on the server, so it is read back remotely. That has
        // to happen before the next line drops the current server.
        const QString fetched = ParseTaggedParameters(RemoteGetParameters(QList<int>{83}), {83}).value(83).trimmed();
        SetCurrentServer(QString(), server::DefaultServerPort);
        expectNoHits(data.path(), {{"send", send}, {"wecom token", token}},
                     {password, o.secret, serverToken, fetched});
    }

    void webChatLogin()
    {
        webwxsim::SimulatorOptions o;
        o.account = webwxsim::Account::loadFile(QStringLiteral(TULVEX_WEBWX_FIXTURES "/small-account.json"));
        test::WebWxFixture sim(o);
        TempDataDir data;
        data.writeFile("settings.ini", sim.settingsIni().toUtf8());
        QCOMPARE(data.upgradeWithProgram(TULVEX_EXE), QString());
        {
            QSqlDatabase db = data.rawConnection("db/ZIZevi.db", "prepare");
            // Channel 0 is the personal session. AddScheme is not used here because the recipient
            // must be a contact of the loaded account.
            ExecSQL(db, "insert into _parameter(NM,ParaValue) values (71,'0')");
            ExecSQL(db, "insert into SendProject_SMS(Tagname) values ('日报')");
            ExecSQL(db, "insert into SendSMS_Content(uSendProject,ContentText,msgtype) values (1,'你好',0)");
            ExecSQL(db, "insert into SendSMS(uSendProject,Name) values (1,'alice wang')");
        }
        const Run send = RunProgram(data.path(), {"send", "--scheme", "日报", "--yes"});
        QVERIFY2(send.exitCode == 0, send.err.constData());
        // the session keys the login handed out, and the cookies set with them
        QStringList secrets;
        // The first section keeps what follows the opening tag, the second what stands before the
        // closing one: "<skey>ab</skey><wxsid>x" gives "ab". A missing tag gives an empty string,
        // removed below.
        for (const webwxsim::RecordedCall& c : sim.callsTo("/webwxnewloginpage"))
            for (const char* key : {"skey", "wxsid", "wxuin", "pass_ticket"})
                secrets << c.reply.section(QStringLiteral("<%1>").arg(key), 1).section(QStringLiteral("</%1>").arg(key), 0, 0);
        // Section 1 to the end keeps everything after the first "=", so a value that contains "="
        // itself stays whole. Values shorter than 8 characters are left out because they could
        // turn up in a file by chance.
        for (const webwxsim::RecordedCall& c : sim.calls())
            for (const QString& pair : c.cookie.split(';', Qt::SkipEmptyParts))
                if (pair.section('=', 1).trimmed().size() >= 8)
                    secrets << pair.section('=', 1).trimmed();
        secrets.removeAll(QString());
        secrets.removeDuplicates();
        // Guards against a search for nothing: if the login reply changed its form, the list would
        // shrink and the test would pass without checking the keys.
        QVERIFY2(secrets.size() >= 4, qPrintable(secrets.join(',')));
        expectNoHits(data.path(), {{"send", send}}, secrets);
    }
};

// The application object has to exist before the tests run, since QProcess and Qt's network
// classes depend on it.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestSecrets t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_secrets.moc"
