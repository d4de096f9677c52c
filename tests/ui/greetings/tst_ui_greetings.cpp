/*
 * Drives the greetings window inside a real main window with simulated clicks and keys, and checks
 * paging, filtering, downloading from a fake search service, cancelling, giving up on a dead
 * service, and dealing greetings out to pending recipients. Each test builds its own Fixture,
 * which starts a main window on a fresh database, and calls open() before it uses the helpers that
 * look for controls, since they search the window that open() stores. Results are read back from
 * the widgets, the scripted prompter and the database.
 */
#include "GreetingSearchFake.h"
#include "UiHarness.h"

#include "common/AppContext.h"
#include "compose/Recipients.h"
#include "compose/SmsConfig.h"
#include "history/Greetings.h"
#include "net/HttpTransport.h"
#include "store/Database.h"
#include "store/Sql.h"
#include "ui/compose/SendSMS.h"
#include "ui/history/Blessing.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace tulvex;
using tulvex::test::GreetingSearchFake;
using tulvex::test::MainWindowHarness;

namespace {

void fiftyOne(QSqlDatabase db)
{
    // Rows 0 to 39 are 中秋节 and rows 40 to 50 are 元旦, 11 of them. One row more than a page of 50
    // forces a second page.
    for (int i = 0; i < 51; ++i)
        ExecSQL(db, "insert into _Blessing(typename,content) values (?,?)",
                {i < 40 ? QStringLiteral("中秋节") : QStringLiteral("元旦"), QStringLiteral("祝福第%1条").arg(i)});
}

void three(QSqlDatabase db)
{
    for (const char* t : {"一帆风顺", "二龙腾飞", "三羊开泰"})
        ExecSQL(db, "insert into _Blessing(typename,content) values ('元旦',?)", {QString::fromUtf8(t)});
}

// Members are initialised in declaration order, so h must stay ahead of c: createIn() needs the
// main window that h has just built.
struct Fixture {
    MainWindowHarness h;
    ui::TfrmSendSMS* c;
    ui::TfrmBlessing* w = nullptr;

    explicit Fixture(const std::function<void(QSqlDatabase)>& prepare = {})
        : h(prepare), c(ui::TfrmSendSMS::createIn(h.window(), h.prompter))
    {
        c->RunInitTimer();
        ui::InstallGreetingsWindow(h.window(), h.prompter, c);
    }
    ~Fixture() { CloseConnectionsOfThisThread(); }
    // "祝福语" on the main window's tool bar, as a person clicks it
    bool open()
    {
        if (!test::ClickAsPerson(h.find<QToolButton>(QStringLiteral("RzToolButton3")), __FILE__, __LINE__))
            return false;
        // The window is first looked for among the visible top-level windows, then as a descendant
        // of the main window, so the tests do not depend on how it is hosted. The second search
        // also finds a hidden window, hence the isVisible() check at the end.
        w = MainWindowHarness::topLevel<ui::TfrmBlessing>(QStringLiteral("TfrmBlessing"));
        if (!w)
            w = h.window().findChild<ui::TfrmBlessing*>(QStringLiteral("TfrmBlessing"));
        return w && w->isVisible();
    }
    // The default argument is evaluated at the call, so a missing control is reported with the
    // caller's line. Before open() has succeeded w is null, and the lookup ends the test program
    // through qFatal.
    template <typename T>
    T* find(const char* name, std::source_location where = std::source_location::current()) const
    {
        return test::find<T>(w, QLatin1String(name), where);
    }
    QTreeWidget* list() const { return find<QTreeWidget>("_ListView"); }
    QString status() const { return find<QLabel>("_PageStatus")->text(); }
    QStringList column(int col) const
    {
        QStringList out;
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            out << list()->topLevelItem(i)->text(col);
        return out;
    }
    // The comparison adds 0 or 1 per row; a partially checked row would not count. Only the rows
    // of the page now loaded are seen.
    int ticked() const
    {
        int n = 0;
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            n += list()->topLevelItem(i)->checkState(0) == Qt::Checked;
        return n;
    }
    void addPending(int n)
    {
        for (int i = 0; i < n; ++i)
            c->AddListItem(QStringLiteral("收信人%1\t").arg(i));
        c->GetSendSMSList();
    }
};

} // namespace

class TestGreetingsWindow : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before each test function, so search hosts, pauses and limits set by one
    // test do not reach the next.
    void init() { App().settings = Settings(); }

    void listsFiftyToAPage()
    {
        Fixture f(fiftyOne);
        QVERIFY(f.open());
        QCOMPARE(f.w->windowTitle(), QStringLiteral("祝福语管理"));
        auto* types = f.find<QComboBox>("_typename");
        QCOMPARE(types->itemText(0), QStringLiteral("全部"));
        QCOMPARE(types->currentText(), QStringLiteral("全部"));
        // 全部 is one of the 18 entries, which leaves 17 types although the database holds rows of
        // only two: the box is not filled from the stored rows alone.
        QCOMPARE(types->count(), 18);
        QCOMPARE(f.list()->headerItem()->text(0), QStringLiteral("类型"));
        QCOMPARE(f.list()->headerItem()->text(1), QStringLiteral("内容"));
        QVERIFY(f.list()->isColumnHidden(2));
        QCOMPARE(f.status(), QStringLiteral(" 第 1 页 共 2 页  [记录数: 51]"));
        QCOMPARE(f.list()->topLevelItemCount(), 50);
        QCOMPARE(f.ticked(), 50);   // every loaded row is ticked
        MainWindowHarness::shot(f.w, QStringLiteral("greetings_window"));

        // the selected row's text in the content pane
        f.list()->setCurrentItem(f.list()->topLevelItem(3));
        QCOMPARE(f.find<QTextEdit>("_content")->toPlainText(), QStringLiteral("祝福第3条"));
        QVERIFY(f.find<QTextEdit>("_content")->isReadOnly());

        QVERIFY(f.find<QCheckBox>("_CheckAll")->isChecked());
        // The box starts checked, so the first click clears every row and the second ticks them
        // all again.
        CLICK_AS_PERSON(f.find<QCheckBox>("_CheckAll"));
        QCOMPARE(f.ticked(), 0);
        CLICK_AS_PERSON(f.find<QCheckBox>("_CheckAll"));
        QCOMPARE(f.ticked(), 50);

        CLICK_AS_PERSON(f.find<QPushButton>("_NextPage"));
        QCOMPARE(f.status(), QStringLiteral(" 第 2 页 共 2 页  [记录数: 51]"));
        // Page 2 starts at row index 50, so it holds just the last row inserted.
        QCOMPARE(f.column(1), QStringList{QStringLiteral("祝福第50条")});
        QCOMPARE(f.ticked(), 1);
        // The click helper fails on a disabled control, so this also requires the button to stay
        // enabled on the last page.
        CLICK_AS_PERSON(f.find<QPushButton>("_NextPage"));   // past the end: stays
        QCOMPARE(f.w->page(), 2);
        CLICK_AS_PERSON(f.find<QPushButton>("_PrevPage"));
        CLICK_AS_PERSON(f.find<QPushButton>("_PrevPage"));   // before the start: stays
        QCOMPARE(f.status(), QStringLiteral(" 第 1 页 共 2 页  [记录数: 51]"));

        // a type and a keyword; the page stays within the pages there are
        CLICK_AS_PERSON(f.find<QPushButton>("_NextPage"));
        types->setCurrentText(QStringLiteral("元旦"));   // as chosen from the drop-down
        TYPE_AS_PERSON(f.find<QLineEdit>("_Keyword"), QStringLiteral("第4"));
        CLICK_AS_PERSON(f.find<QPushButton>("_Search"));
        // Of the 元旦 rows 40 to 50, those numbered 40 to 49 contain 第4, which gives 10. 祝福第4条
        // matches the keyword too but is 中秋节. The search began on page 2, and one page of results
        // must bring it back to page 1.
        QCOMPARE(f.status(), QStringLiteral(" 第 1 页 共 1 页  [记录数: 10]"));
        QCOMPARE(f.column(0), QStringList(10, QStringLiteral("元旦")));

        // nothing found: still page 1, and the paging buttons never reach page 0
        f.find<QLineEdit>("_Keyword")->clear();
        // Typing adds to what the field holds, so it had to be cleared first. The type is still
        // 元旦.
        TYPE_AS_PERSON(f.find<QLineEdit>("_Keyword"), QStringLiteral("无此内容"));
        CLICK_AS_PERSON(f.find<QPushButton>("_Search"));
        CLICK_AS_PERSON(f.find<QPushButton>("_NextPage"));
        CLICK_AS_PERSON(f.find<QPushButton>("_PrevPage"));
        QCOMPARE(f.status(), QStringLiteral(" 第 1 页 共 1 页  [记录数: 0]"));
        QCOMPARE(f.h.prompter.unexpected, 0);
    }

    void downloads()
    {
        // Declared before the Fixture so that it is destroyed after it: the service outlives the
        // window that sends it requests.
        GreetingSearchFake fake;
        // Four entries over two pages, but 春节 / 新年快乐 comes twice, so 3 new rows are expected.
        fake.setPages({{{"春节", "新年快乐"}, {"春节", "万事如意"}}, {{"元宵", "团圆"}, {"春节", "新年快乐"}}});
        Fixture f;
        // Has to follow the Fixture, because the harness constructor replaces App().settings and
        // would wipe the fake's address.
        fake.pointSettings(App().settings);
        f.c->toggleDebug();   // the composer's debug pane shows the requests
        QVERIFY(f.open());
        auto* panel = f.find<QWidget>("_ProcessPanel");
        QVERIFY(!panel->isVisible());
        CLICK_AS_PERSON(f.find<QToolButton>("_Download"));
        // The panel can be seen here only because the click returns while the download is still
        // going; the rest runs in the event loop that the QTRY macro below keeps turning.
        QVERIFY(panel->isVisible());
        QCOMPARE(f.find<QLabel>("_ProcessText")->text(), QStringLiteral("正在建立连接,请稍等..."));
        QTRY_VERIFY_WITH_TIMEOUT(!f.w->downloading(), 10000);
        QVERIFY(!panel->isVisible());
        QCOMPARE(f.h.prompter.texts(), QStringList{QStringLiteral("完成下载,共新增 3 项，请确认   ")});
        QCOMPARE(f.status(), QStringLiteral(" 第 1 页 共 1 页  [记录数: 3]"));
        QCOMPARE(f.column(1), (QStringList{"新年快乐", "万事如意", "团圆"}));
        const auto* types = f.find<QComboBox>("_typename");
        QCOMPARE(types->itemText(types->count() - 1), QStringLiteral("元宵"));   // the type box is rebuilt
        const QString debug = f.c->findChild<QPlainTextEdit*>(QStringLiteral("_errDebug"))->toPlainText();
        // the request as sent, the service's token shown as "***"
        const GreetingSearchOptions options = GreetingSearchOptionsFrom(App().settings);
        QVERIFY2(debug.contains(RedactUrl(GreetingSearchUrl(options, 2))), qPrintable(debug));
        QVERIFY(!debug.contains(options.token));
        QVERIFY(debug.contains(QStringLiteral("团圆")));   // the reply
    }

    void cancelStopsBeforeTheNextRequest()
    {
        GreetingSearchFake fake;
        // Each page number is answered with a greeting of its own, so the replies never run out or
        // repeat and it is the cancel that has to end the download.
        fake.setScript([](int pn) { return GreetingSearchFake::Page({{"t", QStringLiteral("第%1页").arg(pn)}}); });
        Fixture f;
        fake.pointSettings(App().settings);
        // The pause between requests leaves time to click while the download is waiting.
        App().settings.set("greetings/request_pause_ms", "150");
        QVERIFY(f.open());
        CLICK_AS_PERSON(f.find<QToolButton>("_Download"));
        QTRY_VERIFY_WITH_TIMEOUT(f.find<QLabel>("_ProcessText")->text().contains(QStringLiteral("搜索次数:2  识别:2")),
                                 10000);
        MainWindowHarness::shot(f.w, QStringLiteral("greetings_downloading"));
        // a second click while it runs does nothing
        CLICK_AS_PERSON(f.find<QToolButton>("_Download"));
        CLICK_AS_PERSON(f.find<QPushButton>("_Cancel"));
        // A request may already be on its way at this moment, so one more than this count is
        // accepted below.
        const int asked = int(fake.count());
        QTRY_VERIFY_WITH_TIMEOUT(!f.w->downloading(), 10000);
        QVERIFY2(fake.count() <= size_t(asked + 1), "requests went on after 取消");
        const size_t atEnd = fake.count();
        // 400 ms is longer than two pauses of 150 ms, so a download still running would have sent
        // another request by then.
        QTest::qWait(400);
        QCOMPARE(fake.count(), atEnd);
        // How many greetings arrive before the cancel depends on timing, so the reported number is
        // compared with the stored rows, not with a constant.
        const int stored = test::Scalar(LocalDb(), "select count(*) from _Blessing").toInt();
        QCOMPARE(f.h.prompter.texts(),
                 QStringList{QStringLiteral("完成下载,共新增 %1 项，请确认   ").arg(stored)});
        // The pages asked for must be 0, 1, 2 and so on without gaps or repeats. A second download
        // started by the extra click would have asked for page 0 again.
        QCOMPARE(fake.askedPages(), [&] {
            QList<int> pages;
            for (int i = 0; i < int(fake.count()); ++i)
                pages << i;
            return pages;
        }());
    }

    void deadServiceGivesUp()
    {
        Fixture f;
        // Nothing listens on this port, so each request fails. With no pause and a limit of 2, the
        // download stops after two failures in a row.
        App().settings.set("greetings/search_host", QStringLiteral("127.0.0.1:%1").arg(test::ClosedLoopbackPort()));
        App().settings.set("greetings/request_pause_ms", "0");
        App().settings.set("greetings/max_bad_replies", "2");
        QVERIFY(f.open());
        CLICK_AS_PERSON(f.find<QToolButton>("_Download"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.w->downloading(), 10000);
        // The warning comes first, and the closing message still follows with 0 new items.
        QCOMPARE(f.h.prompter.texts(), (QStringList{QStringLiteral("搜索服务连续 2 次没有返回可用的内容,下载已停止"),
                                                    QStringLiteral("完成下载,共新增 0 项，请确认   ")}));
        QCOMPARE(f.h.prompter.seen.first().kind, PromptKind::Warning);
    }

    void randomAssignment()
    {
        Fixture f(three);
        QVERIFY(f.open());
        auto* assign = f.find<QToolButton>("_Assign");
        CLICK_AS_PERSON(assign);
        QCOMPARE(f.h.prompter.texts(), QStringList{QStringLiteral("[待发消息列表]中没有收信人")});

        f.addPending(10);
        // Gives the first recipient an older text, so that the later checks can tell "left alone"
        // from "replaced". The list is then reloaded to pick it up.
        SetExtra(LocalDb(), f.c->pendingModel()->ids().first(), QStringLiteral("旧的附加内容"));
        f.c->GetSendSMSList();
        f.h.prompter.clear();
        CLICK_AS_PERSON(f.find<QCheckBox>("_CheckAll"));   // unticks every row
        CLICK_AS_PERSON(assign);
        QCOMPARE(f.h.prompter.texts(), QStringList{QStringLiteral("请勾选要处理的项.")});

        // "No" changes nothing
        f.h.prompter.clear();
        CLICK_AS_PERSON(f.find<QCheckBox>("_CheckAll"));
        f.h.prompter.script({PromptAnswer::No});
        CLICK_AS_PERSON(assign);
        QCOMPARE(ExtraOf(LocalDb(), f.c->pendingModel()->ids().first()), QStringLiteral("旧的附加内容"));

        // only the ticked greetings are handed out; every pending row gets one, replacing the earlier
        f.list()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        f.h.prompter.clear();
        f.h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(assign);
        QCOMPARE(f.h.prompter.texts(), (QStringList{QStringLiteral("是否祝福语随机分配给[待发消息列表]中的收信人?"),
                                                    QStringLiteral("随机分配完成,请确认")}));
        // Row 1, 二龙腾飞, was unticked, which leaves two greetings for ten recipients, so repeats are
        // expected. The draw is random, so only membership is checked.
        const QStringList allowed{QStringLiteral("一帆风顺"), QStringLiteral("三羊开泰")};
        const auto rows = f.c->pendingModel()->rows();
        QCOMPARE(rows.size(), 10);
        for (const Recipient& r : rows) {
            QVERIFY2(allowed.contains(r.extra), qPrintable(r.extra));   // shown in the list
            QCOMPARE(ExtraOf(LocalDb(), r.id), r.extra);                 // and stored
        }
        // Ten rows for ten recipients: replacing the first one's older text must not leave a
        // second row behind.
        QCOMPARE(test::Scalar(LocalDb(), "select count(*) from SendSMS_Content_Excel").toInt(), 10);
    }
};

// Supplies main() with an application object for the widgets. The .moc include after it is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestGreetingsWindow)
#include "tst_ui_greetings.moc"
