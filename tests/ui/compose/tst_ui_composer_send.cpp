#include "AsPerson.h"
#include "UiHarness.h"
#include "SimulatorFixture.h"

#include "common/AppContext.h"
#include "common/DailyLog.h"
#include "compose/Recipients.h"
#include "compose/SmsConfig.h"
#include "net/HttpTransport.h"
#include "send/SendEngine.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "ui/app/PromptGuard.h"
#include "ui/compose/SendSMS.h"
#include "ui/contacts/MemberTreePanel.h"
#include "wecom/WeComValues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::wecomsim;
using tulvex::test::MainWindowHarness;
using tulvex::test::Scalar;

namespace {

QStringList names(const RecipientListModel* m)
{
    QStringList out;
    for (const Recipient& r : m->rows())
        out << r.name;
    return out;
}

} // namespace

// Send runs started from the composer's "开始发送" against the WeCom simulator.
class TestComposerSend : public QObject {
    Q_OBJECT

    std::unique_ptr<test::SimulatorFixture> sim;
    SimulatorOptions simOptions;

    struct Fixture {
        MainWindowHarness h;
        ui::TfrmSendSMS* c = nullptr;
        ui::TMemberTreePanel* members = nullptr;
        template <typename T>
        T* find(const char* name, std::source_location where = std::source_location::current()) const
        {
            return test::find<T>(c, QLatin1String(name), where);
        }
        QStringList sentTo(const WeComSimulator& s) const
        {
            QStringList out;
            for (const QJsonObject& body : s.sentMessages())
                out << body["touser"].toString();
            return out;
        }
    };

    // The member page fetches the directory as the operator does: its tab, then
    // "获取成员列表". A run resolves its recipients in the tree shown there.
    static void loadMembers(Fixture& f)
    {
        auto* tabs = test::find<QTabWidget>(&f.h.window(), QStringLiteral("PageControlLeft"));
        QTabBar* bar = tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tabs->indexOf(f.h.window().memberPage())).center());
        QCOMPARE(tabs->currentWidget(), f.h.window().memberPage());
        QSignalSpy loaded(f.members, &ui::TMemberTreePanel::treeLoaded);
        CLICK_AS_PERSON(test::find<QToolButton>(f.members, QStringLiteral("_refreshwxuser")));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 20000);
        QVERIFY(f.members->tree() && !f.members->tree()->isEmpty());
    }

    // The composer and the member page wired as the desktop program wires
    // them, on the WeCom channel of the simulator, with a saved text message,
    // the given recipients and (unless `members` is false) the directory
    // fetched by the member page.
    void setUp(Fixture& f, const QStringList& recipients, const QString& text = QStringLiteral("{收信人名称}您好"),
               bool members = true)
    {
        sim->pointSettings(App().settings);
        App().settings.set(QStringLiteral("send/skip_fixed_waits"), QStringLiteral("1"));
        f.h.window().resize(1280, 800);
        f.c = ui::TfrmSendSMS::createIn(f.h.window(), f.h.prompter);
        f.members = ui::TMemberTreePanel::install(f.h.window(), f.c, f.h.prompter);
        f.c->RunInitTimer();
        f.c->setChannel(SendChannel::WeCom);
        WeComValues& v = WeCom();
        v.ApiBaseUrl = sim->baseUrl();
        v.CorpId = simOptions.corpId;
        v.CorpSecret = simOptions.secret;
        v.AccessToken = QStringLiteral("stale-token");   // the member load renews it
        v.AgentId = QString::number(simOptions.directory.agents.value(0).agentid);
        if (members)
            loadMembers(f);
        f.c->NewSMS(0);
        f.find<QPlainTextEdit>("_SMSText")->setPlainText(text);
        CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
        CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        for (const QString& n : recipients)
            f.c->AddListItem(n + QLatin1Char('\t'));
    }

private slots:
    void initTestCase()
    {
        simOptions.directory = Directory::generate(20, 5);
        sim = std::make_unique<test::SimulatorFixture>(simOptions);
    }

    void cleanupTestCase()
    {
        CloseConnectionsOfThisThread();
        sim.reset();
    }

    void init()
    {
        sim->reset();
    }

    // Every ticked recipient is sent: rows show "正在发送" while they are
    // sent, move to the sent list, and the run ends with its message.
    void fullRun()
    {
        Fixture f;
        setUp(f, {"张伟", "王芳", "李娜"});
        f.h.prompter.script({PromptAnswer::Yes});
        QStringList seen;   // caption and status of the row being sent
        auto* pending = f.c->pendingModel();
        connect(f.c, &ui::TfrmSendSMS::runStarting, f.c, [&](SendEngine* e) {
        connect(e, &SendEngine::recipientStarted, f.c, [&](qint64 id, const QString&) {
            const int row = pending->indexOfId(id);
            seen << f.find<QLabel>("_SendShowCaption")->text() + '/' + RecipientStatusText(pending->at(row));
            QVERIFY(f.find<QWidget>("_ShowProgass")->isVisible());
            if (seen.size() == 2)
                MainWindowHarness::shot(&f.h.window(), "composer-send-progress");
        });
        });
        log::Open(f.h.dir().path());
        CLICK_AS_PERSON(f.find<QToolButton>("_Start"));
        // The window keeps working while the run is under way: a second start does nothing.
        CLICK_AS_PERSON(f.find<QToolButton>("_Start"));
        // The run starts at once and ends with its message.
        QTRY_COMPARE_WITH_TIMEOUT(f.h.prompter.texts().size(), 2, 20000);
        QVERIFY(!f.c->engine());
        QCOMPARE(f.h.prompter.texts(), (QStringList{"是否开始发送消息?", "完成消息发送，请确认."}));
        QCOMPARE(f.h.prompter.seen.last().kind, PromptKind::Information);
        QCOMPARE(seen, (QStringList{"收信人:张伟/正在发送", "收信人:王芳/正在发送", "收信人:李娜/正在发送"}));
        QCOMPARE(f.sentTo(*sim), (QStringList{"user0001", "user0002", "user0003"}));
        QCOMPARE(pending->rowCount(), 0);
        QCOMPARE(names(f.c->sentModel()), (QStringList{"张伟", "王芳", "李娜"}));
        QCOMPARE(RecipientStatusText(f.c->sentModel()->at(2)), QStringLiteral("已发送"));
        QCOMPARE(f.find<QLabel>("_lblRecipient")->text(), QStringLiteral(" 共有 0 位收信人"));
        QCOMPARE(f.find<QLabel>("_lblRecipientFinished")->text(), QStringLiteral("共 3 位收信人"));
        QCOMPARE(Scalar(f.h.db(), "select count(*) from SendSMS where Status=1").toInt(), 3);
        QCOMPARE(Scalar(f.h.db(), "select content from history where toname='王芳'").toString(),
                 QStringLiteral("#文本消息# \r\n王芳您好"));
        QVERIFY(!f.find<QWidget>("_ShowProgass")->isVisible());
        QVERIFY(!f.find<QWidget>("_ProcessPanel")->isVisible());
        // the run is in the day's log with its counts; the secret and the token are not
        log::Close();
        QFile logFile(log::FileOf(f.h.dir().filePath("Log"), QDate::currentDate()));
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QString logText = QString::fromUtf8(logFile.readAll());
        QVERIFY2(logText.contains(QRegularExpression("INFO  send run started \\(composer window\\): scheme \\d+, 3 recipients "
                                                     "ticked, channel WeCom\n")),
                 qPrintable(logText));
        QVERIFY2(logText.contains("INFO  send run completed: 3 sent, 0 failed, 0 unsent"), qPrintable(logText));
        QVERIFY(!WeCom().AccessToken.isEmpty() && !simOptions.secret.isEmpty());
        QVERIFY2(!logText.contains(WeCom().AccessToken) && !logText.contains(simOptions.secret), qPrintable(logText));
    }

    // A failing recipient with automatic resend: unticked, moved to the end,
    // the countdown runs, the rest is sent without a second question.
    void failureWithAutomaticResend()
    {
        Fixture f;
        setUp(f, {"张伟", "王芳", "李娜"});
        f.find<QCheckBox>("_chkAutoReSend")->setChecked(true);
        f.find<QSpinBox>("_AutoReSend_sec")->setValue(1);
        sim->addFailRule(FailRule::parse(QStringLiteral("errcode=60111,user=user0002")));
        f.h.prompter.script({PromptAnswer::Yes});
        QString reason, count;
        connect(f.c, &ui::TfrmSendSMS::runStarting, f.c, [&](SendEngine* e) {
        connect(e, &SendEngine::countdownStarted, f.c, [&] {
            QVERIFY(f.find<QWidget>("_AutoReSend")->isVisible());
            QVERIFY(!f.find<QWidget>("_ShowProgass")->isVisible());
            reason = f.find<QLabel>("_ErrMessage")->text();
            count = f.find<QLabel>("_AutoReSendCount")->text();
            const auto* p = f.c->pendingModel();
            QCOMPARE(names(p), (QStringList{"李娜", "王芳"}));
            QCOMPARE(RecipientStatusText(p->at(1)), QStringLiteral("发送失败"));
            QVERIFY(!p->at(1).ticked);
            MainWindowHarness::shot(&f.h.window(), "composer-send-resend-countdown");
        });
        });
        CLICK_AS_PERSON(f.find<QToolButton>("_Start"));
        QTRY_COMPARE_WITH_TIMEOUT(f.h.prompter.texts().size(), 2, 20000);
        QVERIFY(!f.c->engine());
        QVERIFY2(reason.startsWith(QStringLiteral("发送消息失败.\r\n\r\n原因:")), qPrintable(reason));
        QVERIFY2(reason.contains(QStringLiteral("60111")), qPrintable(reason));
        QCOMPARE(count, QStringLiteral("1"));
        QCOMPARE(f.h.prompter.texts(), (QStringList{"是否开始发送消息?", "完成消息发送，请确认."}));
        QCOMPARE(names(f.c->sentModel()), (QStringList{"张伟", "李娜"}));
        QCOMPARE(names(f.c->pendingModel()), QStringList{"王芳"});
        QCOMPARE(RecipientStatusText(f.c->pendingModel()->at(0)), QStringLiteral("发送失败"));
        QCOMPARE(Scalar(f.h.db(), "select Status||'/'||Tag from SendSMS where Name='王芳'").toString(),
                 QStringLiteral("0/0"));
        QVERIFY(!f.find<QWidget>("_AutoReSend")->isVisible());
    }

    // "取消" on the resend panel ends the run during the countdown: nothing
    // more is sent, the next ticked row is marked failed, no closing message.
    void stopDuringCountdown()
    {
        Fixture f;
        setUp(f, {"王芳", "李娜"});
        f.find<QCheckBox>("_chkAutoReSend")->setChecked(true);
        f.find<QSpinBox>("_AutoReSend_sec")->setValue(30);
        sim->addFailRule(FailRule::parse(QStringLiteral("errcode=60111,user=user0002")));
        f.h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(f.find<QToolButton>("_Start"));
        QTRY_VERIFY_WITH_TIMEOUT(f.find<QWidget>("_AutoReSend")->isVisible(), 20000);
        CLICK_AS_PERSON(f.find<QPushButton>("_Break1"));
        QVERIFY(!f.find<QWidget>("_AutoReSend")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!f.c->engine(), 5000);
        QCOMPARE(f.h.prompter.texts(), QStringList{"是否开始发送消息?"});
        QCOMPARE(f.sentTo(*sim), QStringList{"user0002"});
        QCOMPARE(names(f.c->pendingModel()), (QStringList{"李娜", "王芳"}));
        QCOMPARE(RecipientStatusText(f.c->pendingModel()->at(0)), QStringLiteral("发送失败"));
        QCOMPARE(Scalar(f.h.db(), "select count(*) from SendSMS where Status=1").toInt(), 0);
    }

    // `tulvex send` delivers the scheme's message while the window shows the
    // scheme: "开始发送" right after it (before the window's idle look at the
    // database) starts from the database's lists and sends nobody a second
    // time; a recipient another program adds later shows up by itself.
    void commandWhileWindowOpen()
    {
        Fixture f;
        setUp(f, {"张伟", "王芳"});
        const WeComValues& v = WeCom();
        for (const auto& [nm, value] : QList<QPair<int, QString>>{{71, QStringLiteral("1")},
                                                                  {81, v.CorpId},
                                                                  {82, v.CorpSecret},
                                                                  {83, v.AccessToken},
                                                                  {84, v.AgentId}})
            SetParaValue(f.h.db(), nm, value);
        f.h.dir().writeFile("settings.ini", sim->settingsIni(QStringLiteral("[send]\nskip_fixed_waits = 1\n")));
        const QString scheme = QString::number(SmsConfig().uCurrentProject);
        QProcess command;
        command.start(TULVEX_EXE, {"--data-dir", f.h.dir().path(), "send", "--scheme", scheme, "--yes"});
        QVERIFY(command.waitForFinished(60000));
        QCOMPARE(command.exitCode(), 0);
        QCOMPARE(f.sentTo(*sim), (QStringList{"user0001", "user0002"}));
        QCOMPARE(names(f.c->pendingModel()), (QStringList{"张伟", "王芳"}));   // not looked at yet

        f.h.prompter.clear();
        CLICK_AS_PERSON(f.find<QToolButton>("_Start"));
        QTRY_COMPARE_WITH_TIMEOUT(f.h.prompter.texts(), QStringList{SendEngine::NoTickedText()}, 20000);
        QCOMPARE(f.sentTo(*sim), (QStringList{"user0001", "user0002"}));
        QCOMPARE(f.c->pendingModel()->rowCount(), 0);
        QCOMPARE(names(f.c->sentModel()), (QStringList{"张伟", "王芳"}));
        QCOMPARE(f.find<QLabel>("_lblRecipientFinished")->text(), QStringLiteral("共 2 位收信人"));

        {
            // while a prompt waits for its answer the lists stay as the prompt was asked over
            ui::PromptGuard::Open prompt;
            {
                QSqlDatabase other = f.h.dir().rawConnection("db/ZIZevi.db", "other-program");
                ExecSQL(other, "insert into SendSMS(uSendProject,Name) values (?,'李娜')", {scheme.toLongLong()});
            }
            QTest::qWait(4500);   // two looks of the window's list watch
            QCOMPARE(f.c->pendingModel()->rowCount(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(names(f.c->pendingModel()), QStringList{"李娜"}, 10000);
        MainWindowHarness::shot(&f.h.window(), "composer-lists-follow-the-database");
    }

    // Runs that must not start, each with its reason; nothing is sent.
    void startRefused_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("membersLoaded");
        QTest::addColumn<QString>("reason");
        QTest::newRow("personal channel, news")
            << 0 << 1 << "" << true << true << "仅企业号支持图文消息，[个人微信号]请切换成文本消息";
        QTest::newRow("personal channel, not signed in")
            << 0 << 0 << "您好" << true << true << "请先登录个人微信号.      ";
        // the change to the server channel drops the WeCom credentials until a sign-in brings the server's
        QTest::newRow("server channel, not signed in") << 2 << 0 << "您好" << true << true << "企业微信尚未配置.";
        QTest::newRow("empty text") << 1 << 0 << "  " << true << true << "不允许发送空消息，请新建或编辑消息内容";
        QTest::newRow("not configured") << 1 << 0 << "您好" << false << true << "企业微信尚未配置.";
        QTest::newRow("member page empty")
            << 1 << 0 << "您好" << true << false << "尚未获取微信成员列表，请从左侧列表中获取.";
    }
    void startRefused()
    {
        QFETCH(int, channel);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(bool, configured);
        QFETCH(bool, membersLoaded);
        QFETCH(QString, reason);
        Fixture f;
        setUp(f, {"张伟"}, text, membersLoaded);
        if (kind != 0) {
            f.c->NewSMS(kind);
            CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));   // saved, so that it stays shown after 返回
            CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        }
        if (!configured)
            WeCom().CorpSecret.clear();
        if (channel != 1) {
            // chosen in the selector with the arrow keys, as the operator may
            auto* selector = f.find<QComboBox>("_WXType");
            QVERIFY2(test::WhyNotReachable(selector).isEmpty(), qPrintable(test::WhyNotReachable(selector)));
            QTest::keyClick(selector, channel < 1 ? Qt::Key_Up : Qt::Key_Down);
            QCOMPARE(f.c->channel(), static_cast<SendChannel>(channel));
        }
        f.h.prompter.clear();
        CLICK_AS_PERSON(f.find<QToolButton>("_Start"));
        QCOMPARE(f.h.prompter.texts(), QStringList{reason});
        QVERIFY(!f.c->engine());
        QVERIFY(!f.find<QWidget>("_ShowProgass")->isVisible());
        QVERIFY(f.sentTo(*sim).isEmpty());
    }
};

QTEST_MAIN(TestComposerSend)
#include "tst_ui_composer_send.moc"
