#include "UiHarness.h"

#include "store/Parameters.h"
#include "ui/app/Desktop.h"
#include "ui/compose/SendSMS.h"
#include "ui/server/DataCentre.h"
#include "ui/server/TemplateAdmin.h"
#include "ui/server/ZIZeviReport.h"
#include "ScriptedPrompter.h"

#include <QComboBox>
#include <QMdiArea>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using namespace tulvex;
using test::MainWindowHarness;

namespace {

// The program's windows as the desktop program puts them together.
struct Desktop {
    MainWindowHarness h;
    ui::TfrmSendSMS* composer;
    explicit Desktop(const std::function<void(QSqlDatabase)>& prepare = {})
        : h(prepare), composer(ui::InstallWindows(h.window(), h.prompter))
    {
        composer->RunInitTimer();
    }
};

// Every tool button of the window that is meant to be seen now, with the
// reason a person could not see it (empty when they can). A button on a tool
// bar is meant to be seen when its tool bar is shown and its action is not
// hidden; other tool buttons when they are shown to their window.
QStringList unseenToolButtons(QWidget* window, QStringList* checked)
{
    QStringList problems;
    auto check = [&](const QWidget* w) {
        checked->append(w->objectName());
        const QString why = test::WhyNotShown(w);
        if (!why.isEmpty())
            problems << why;
    };
    for (QToolBar* bar : window->findChildren<QToolBar*>()) {
        if (!bar->isVisible())
            continue;
        for (QAction* a : bar->actions())
            if (a->isVisible() && !a->isSeparator())
                if (QWidget* w = bar->widgetForAction(a); qobject_cast<QToolButton*>(w))
                    check(w);
        // The overflow button shows that some did not fit.
        for (QToolButton* b : bar->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
            if (b->isVisible())
                problems << bar->objectName() + QStringLiteral(" needs its overflow button");
    }
    for (QToolButton* b : window->findChildren<QToolButton*>()) {
        if (qobject_cast<QToolBar*>(b->parentWidget()) || qobject_cast<QTabBar*>(b->parentWidget())
            || b->objectName().startsWith(QLatin1String("qt_")) || !b->isVisibleTo(window))
            continue;
        check(b);
    }
    return problems;
}

// The server windows built on the paged browser, made without a server (their
// constructors ask nothing of it), and the tool buttons each must show.
struct ServerWindow {
    std::function<QWidget*(Prompter&)> make;
    QStringList expected;
};
QHash<QString, ServerWindow> serverWindows()
{
    return {
        {QStringLiteral("data centre"),
         {[](Prompter& p) -> QWidget* { return new ui::TfrmZIZeviCentre(p); },
          {"_NewData", "_EditData", "_DeleteData", "_Refresh", "_TemplateAdmin", "_Exit"}}},
        {QStringLiteral("reports"),
         {[](Prompter& p) -> QWidget* { return new ui::TfrmZIZeviReport(p); },
          {"_NewReport", "_EditReport", "_DeleteReport", "_Refresh", "_ReportAuth", "_Exit", "_AddControl",
           "_EditControl", "_DeleteControl", "_RefreshControl"}}},
        {QStringLiteral("templates"),
         {[](Prompter& p) -> QWidget* { return new ui::TfrmTemplateAdmin(p); },
          {"_NewTemplate", "_EditTemplate", "_DeleteTemplate", "_Exit"}}},
        {QStringLiteral("template"),
         {[](Prompter& p) -> QWidget* { return new ui::TfrmTemplateModi(p); }, {"_Save", "_Close", "_UrlPresets"}}},
    };
}

} // namespace

class TestReach : public QObject {
    Q_OBJECT

private slots:
    // At the size the program opens with and at the smallest size the window
    // takes, on every channel and in both states of the composer, every tool
    // button that is meant to be there is on screen (none in an overflow).
    void everyToolButtonIsOnScreen_data()
    {
        QTest::addColumn<bool>("smallest");
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("editing");
        for (bool smallest : {false, true})
            for (int channel : {0, 1, 2})
                for (bool editing : {false, true})
                    QTest::addRow("%s, channel %d, %s", smallest ? "smallest" : "default size", channel,
                                  editing ? "editing" : "showing")
                        << smallest << channel << editing;
    }
    void everyToolButtonIsOnScreen()
    {
        QFETCH(bool, smallest);
        QFETCH(int, channel);
        QFETCH(bool, editing);
        Desktop d;
        ui::TfrmMain& w = d.h.window();
        d.composer->setChannel(static_cast<SendChannel>(channel));
        if (editing)
            d.composer->NewSMS(0);
        QTest::qWait(20);
        if (smallest) {
            w.resize(1, 1);
            QVERIFY(w.width() > 1 && w.height() > 1);
        }
        QTest::qWait(20);   // let the layouts settle
        QStringList checked;
        const QStringList problems = unseenToolButtons(&w, &checked);
        MainWindowHarness::shot(&w, QStringLiteral("reach-%1-channel%2-%3")
                                        .arg(smallest ? "smallest" : "default")
                                        .arg(channel)
                                        .arg(editing ? "editing" : "showing"));
        if (!problems.isEmpty())
            QFAIL(qPrintable(QStringLiteral("window %1x%2: ").arg(w.width()).arg(w.height()) + problems.join("; ")));
        // The buttons the check is about were among those looked at.
        QStringList expected{"_EditSMS", "_ActionSMS", "RzToolButton12"};
        expected << (editing ? QStringList{"_Cancel"}
                             : QStringList{"_FileSMS", "_login", "_Start", "_RefreshSMS", "_AddUser", "_DeleteSMS"});
        for (const QString& name : expected)
            QVERIFY2(checked.contains(name), qPrintable(name));
    }

    // The server windows' tool buttons at the size they open with and at their
    // smallest: none in an overflow, none cut off.
    void serverWindowToolButtonsAreOnScreen_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("smallest");
        for (const QString& name : serverWindows().keys())
            for (bool smallest : {false, true})
                QTest::addRow("%s, %s", qPrintable(name), smallest ? "smallest" : "default size") << name << smallest;
    }
    void serverWindowToolButtonsAreOnScreen()
    {
        QFETCH(QString, window);
        QFETCH(bool, smallest);
        test::ScriptedPrompter prompter;
        const ServerWindow sw = serverWindows().value(window);
        std::unique_ptr<QWidget> w(sw.make(prompter));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        if (smallest) {
            w->resize(1, 1);
            QVERIFY(w->width() > 1 && w->height() > 1);
        }
        QTest::qWait(20);   // let the layouts settle
        QStringList checked;
        const QStringList problems = unseenToolButtons(w.get(), &checked);
        MainWindowHarness::shot(w.get(), QStringLiteral("reach-%1-%2").arg(window, smallest ? "smallest" : "default"));
        if (!problems.isEmpty())
            QFAIL(qPrintable(QStringLiteral("window %1x%2: ").arg(w->width()).arg(w->height()) + problems.join("; ")));
        for (const QString& name : sw.expected)
            QVERIFY2(checked.contains(name), qPrintable(name));
    }
};

QTEST_MAIN(TestReach)
#include "tst_ui_reach.moc"
