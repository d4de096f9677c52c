/*
 * Runs table-driven checks on the choices made before a send run, from parsing the stored channel
 * to building the setup. Each slot ending in _data fills a table, and Qt Test calls the slot of
 * the same name once per row. Tests that need stored parameters open a new temporary database
 * inside the slot, so no row sees what an earlier one wrote. The last test also works on
 * process-wide state, App() and WeCom(), which a temporary folder does not isolate, so it sets
 * both before the call and puts them back afterwards.
 */
#include "TempDataDir.h"

#include "common/AppContext.h"
#include "common/Settings.h"
#include "send/SendChannel.h"
#include "send/SendSetup.h"
#include "send/ServerRecorder.h"
#include "store/NamedParameters.h"
#include "store/ParameterStore.h"
#include "store/Parameters.h"
#include "wecom/WeComValues.h"

#include <QtTest>

#include <optional>

using namespace tulvex;
using tulvex::test::TempDataDir;

// QTest::addColumn and QFETCH carry values through Qt's meta-type system, which has to know these
// types. The macro must stand at global scope, outside any namespace, hence the full names.
Q_DECLARE_METATYPE(std::optional<tulvex::SendChannel>)
Q_DECLARE_METATYPE(tulvex::SendChannel)
Q_DECLARE_METATYPE(tulvex::MemberSource)

namespace {
// All four fields are filled, so a test can blank one and see the effect of that field alone. The
// company differs from the "stored-corp" used in setChannel, which lets that test tell old values
// from reloaded ones.
WeComValues complete()
{
    WeComValues v;
    v.CorpId = QStringLiteral("ww-corp");
    v.CorpSecret = QStringLiteral("secret");
    v.AccessToken = QStringLiteral("token");
    v.AgentId = QStringLiteral("1000002");
    return v;
}
} // namespace

// The decisions the composer window and `tulvex send` share before a run:
// the channel, whether WeCom is configured, where members come from, and the
// setup the run gets.
class TestSendSetup : public QObject {
    Q_OBJECT
private slots:
    // "channel" is what the text parses to, empty when it names no channel; "inUse" is what the
    // program works with then. Blanks and line breaks around the digit are dropped, but the rest
    // must match exactly: " 2 " gives Server, while "02" gives nothing although it would convert
    // to the number 2.
    void storedChannel_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<SendChannel>>("channel");
        QTest::addColumn<SendChannel>("inUse");
        using C = std::optional<SendChannel>;
        QTest::newRow("0") << "0" << C(SendChannel::Personal) << SendChannel::Personal;
        QTest::newRow("1") << "1" << C(SendChannel::WeCom) << SendChannel::WeCom;
        QTest::newRow("2") << "2" << C(SendChannel::Server) << SendChannel::Server;
        QTest::newRow("2 with blanks") << " 2 " << C(SendChannel::Server) << SendChannel::Server;
        QTest::newRow("1 with line break") << "1\r\n" << C(SendChannel::WeCom) << SendChannel::WeCom;
        // From here on nothing valid is stored. C() keeps that apart from a stored "0", although
        // both end up with Personal in use.
        QTest::newRow("empty") << "" << C() << SendChannel::Personal;
        QTest::newRow("blank") << "  " << C() << SendChannel::Personal;
        QTest::newRow("3") << "3" << C() << SendChannel::Personal;
        QTest::newRow("-1") << "-1" << C() << SendChannel::Personal;
        QTest::newRow("02") << "02" << C() << SendChannel::Personal;
        QTest::newRow("word") << "WeCom" << C() << SendChannel::Personal;
    }
    // The same text is parsed directly and read back through a store, so both ways must agree
    // before the fallback is checked.
    void storedChannel()
    {
        QFETCH(QString, stored);
        QFETCH(std::optional<SendChannel>, channel);
        QFETCH(SendChannel, inUse);
        QCOMPARE(ParseChannel(stored), channel);
        TempDataDir dir;
        LocalParameterStore store(dir.openDatabase());
        store.set(ParaNo::Channel, stored);
        QCOMPARE(StoredChannel(store), channel);
        QCOMPARE(ChannelInUse(store), inUse);
    }

    // The offline flag decides only for WeCom. The personal row and one server row set it to "1"
    // to show that their source stays the same.
    void memberSource_data()
    {
        QTest::addColumn<SendChannel>("channel");
        QTest::addColumn<QString>("offline");   // the stored offline-mode flag
        QTest::addColumn<MemberSource>("source");
        QTest::newRow("personal") << SendChannel::Personal << "1" << MemberSource::PersonalContacts;
        QTest::newRow("WeCom, online") << SendChannel::WeCom << "0" << MemberSource::OnlineLoad;
        // An empty flag counts as off, so a folder where it was never set loads online.
        QTest::newRow("WeCom, nothing stored") << SendChannel::WeCom << "" << MemberSource::OnlineLoad;
        QTest::newRow("WeCom, offline") << SendChannel::WeCom << "1" << MemberSource::StoredDirectory;
        QTest::newRow("WeCom, offline with blanks") << SendChannel::WeCom << " 1\n" << MemberSource::StoredDirectory;
        QTest::newRow("server, offline ignored") << SendChannel::Server << "1" << MemberSource::ServerLoad;
        QTest::newRow("server") << SendChannel::Server << "0" << MemberSource::ServerLoad;
    }
    void memberSource()
    {
        QFETCH(SendChannel, channel);
        QFETCH(QString, offline);
        QFETCH(MemberSource, source);
        TempDataDir dir;
        LocalParameterStore store(dir.openDatabase());
        store.set(ParaNo::OfflineDirectory, offline);
        // One overload reads the flag from the store, the other takes it already decoded by
        // ParaFlagValue. Comparing both with the same expected source keeps them in step, also for
        // texts such as " 1\n".
        QCOMPARE(ChooseMemberSource(channel, store), source);
        QCOMPARE(ChooseMemberSource(channel, ParaFlagValue(offline)), source);
    }

    // An empty "text" means ready. The rows fix which field matters to which channel: WeCom needs
    // the company and the secret, the server channel needs the token but can do without the agent,
    // and Personal passes without a company.
    void weComNotReady_data()
    {
        QTest::addColumn<SendChannel>("channel");
        QTest::addColumn<QString>("missing");   // the field left empty
        QTest::addColumn<QString>("text");
        const QString notReady = QStringLiteral("企业微信尚未配置.");
        QTest::newRow("WeCom, complete") << SendChannel::WeCom << "" << "";
        QTest::newRow("WeCom, no company") << SendChannel::WeCom << "CorpId" << notReady;
        QTest::newRow("WeCom, no secret") << SendChannel::WeCom << "CorpSecret" << notReady;
        QTest::newRow("server, no token") << SendChannel::Server << "AccessToken" << notReady;
        QTest::newRow("server, no agent") << SendChannel::Server << "AgentId" << "";
        QTest::newRow("personal, no company") << SendChannel::Personal << "CorpId" << "";
    }
    void weComNotReady()
    {
        QFETCH(SendChannel, channel);
        QFETCH(QString, missing);
        QFETCH(QString, text);
        WeComValues v = complete();
        // A name that matches no branch clears nothing; the "complete" row relies on this with its
        // empty text.
        if (missing == QLatin1String("CorpId"))
            v.CorpId.clear();
        else if (missing == QLatin1String("CorpSecret"))
            v.CorpSecret.clear();
        else if (missing == QLatin1String("AccessToken"))
            v.AccessToken.clear();
        else if (missing == QLatin1String("AgentId"))
            v.AgentId.clear();
        QCOMPARE(WeComNotReadyText(channel, v), text);
    }

    // "fixedWaits" is the inverse of the ini key: skip_fixed_waits = 1 gives false, and 0 or a
    // missing key gives true.
    void prepareSetup_data()
    {
        QTest::addColumn<SendChannel>("channel");
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("fixedWaits");
        QTest::newRow("WeCom") << SendChannel::WeCom << QByteArray() << true;
        QTest::newRow("WeCom, waits skipped") << SendChannel::WeCom << QByteArray("[send]\nskip_fixed_waits = 1\n")
                                              << false;
        QTest::newRow("server") << SendChannel::Server << QByteArray("[send]\nskip_fixed_waits = 0\n") << true;
    }
    void prepareSetup()
    {
        QFETCH(SendChannel, channel);
        QFETCH(QByteArray, ini);
        QFETCH(bool, fixedWaits);
        TempDataDir dir;
        LocalParameterStore store(dir.openDatabase());
        // Stored with a leading blank on purpose: the flag must still read as on below. The split
        // length is stored as text too and has to arrive as the number 120.
        store.set(ParaNo::AutoResend, QStringLiteral(" 1"));
        store.set(ParaNo::SplitChars, QStringLiteral("120"));

        SendRunInput in;
        in.channel = channel;
        in.wecom = complete();
        in.scheme = 7;
        in.message.kind = KindPicture;
        in.message.imagetype = 1;   // a given picture: its title is not sent
        in.message.title = QStringLiteral("标题");
        in.message.picurl = QStringLiteral("/tmp/p.png");
        Recipient r;
        r.id = 3;
        r.name = QStringLiteral("张三");
        in.pending = {r};
        in.dataFolder = dir.path();

        // The settings are parsed straight from the row's bytes, so no ini file is involved.
        const SendSetup s = PrepareSendSetup(in, store, Settings::parse(ini));
        QCOMPARE(s.channel, channel);
        QCOMPARE(s.scheme, qint64(7));
        QCOMPARE(s.wecom.CorpId, QStringLiteral("ww-corp"));
        QCOMPARE(s.message.kind, int(KindPicture));
        QCOMPARE(s.message.picture, QStringLiteral("/tmp/p.png"));
        // For this image type the title given above must be dropped, not carried along into the
        // held message.
        QVERIFY(s.message.held.title.isEmpty());
        QCOMPARE(s.pending.size(), 1);
        QCOMPARE(s.pending.first().name, QStringLiteral("张三"));
        QCOMPARE(s.dataFolder, dir.path());
        QCOMPARE(s.options.autoResend, true);
        QCOMPARE(s.options.splitChars, 120);
        QCOMPARE(s.options.fixedWaits, fixedWaits);
        if (channel == SendChannel::Server) {
            // The recorder is held through a base pointer, so the cast yields null, and the check
            // fails, for any other recorder type.
            QVERIFY(dynamic_cast<ServerSentRecorder*>(s.recorder.get()));
            QVERIFY(!s.recorder->writesLocally());
        } else {
            QVERIFY(!s.recorder);   // the local history
        }
    }

    // "corpId" tells the three outcomes apart: only WeCom loads the stored company, while Personal
    // and Server leave the process's values empty.
    void setChannel_data()
    {
        QTest::addColumn<SendChannel>("channel");
        QTest::addColumn<bool>("serverMode");
        QTest::addColumn<QString>("corpId");   // the company of the process's WeCom values afterwards
        QTest::addColumn<QString>("stored");
        QTest::newRow("personal") << SendChannel::Personal << false << "" << "0";
        QTest::newRow("WeCom") << SendChannel::WeCom << false << "stored-corp" << "1";
        QTest::newRow("server") << SendChannel::Server << true << "" << "2";
    }
    void setChannel()
    {
        QFETCH(SendChannel, channel);
        QFETCH(bool, serverMode);
        QFETCH(QString, corpId);
        QFETCH(QString, stored);
        TempDataDir dir;
        const QSqlDatabase db = dir.openDatabase();
        SetParaValue(db, ParaNo::CorpId, QStringLiteral("stored-corp"));
        SetParaValue(db, ParaNo::CorpSecret, QStringLiteral("stored-secret"));
        SetParaValue(db, ParaNo::AccessToken, QStringLiteral("stored-token"));
        // Start from values that no row expects. If SetChannel left them alone, "ww-corp" would
        // remain and fail against both "" and "stored-corp".
        WeCom() = complete();
        // The flag starts at the opposite of the expected value, so a call that does not touch it
        // fails.
        App().ServerMode = !serverMode;

        SetChannel(channel);
        QCOMPARE(App().ServerMode, serverMode);
        QCOMPARE(WeCom().CorpId, corpId);
        // Secret and token must follow the company: all three loaded or all three empty, never a
        // mix.
        QCOMPARE(WeCom().CorpSecret.isEmpty(), corpId.isEmpty());
        QCOMPARE(WeCom().AccessToken.isEmpty(), corpId.isEmpty());
        QCOMPARE(GetParaValue(db, ParaNo::Channel), stored);
        LocalParameterStore store(db);
        QCOMPARE(StoredChannel(store), std::optional<SendChannel>(channel));
        WeCom() = WeComValues();
        App().ServerMode = false;
    }
};

// Guiless: the macro makes a QCoreApplication, so the test needs no display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSendSetup)
#include "tst_send_setup.moc"
