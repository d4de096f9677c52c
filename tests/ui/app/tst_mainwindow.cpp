#include "Screenshots.h"

#include "common/AppContext.h"
#include "ui/app/MainWindow.h"

#include <QLabel>
#include <QMdiArea>
#include <QtTest>

using namespace tulvex;

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void captionAndVersionPane_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("caption");
        QTest::newRow("6.7.6.5") << "6.7.6.5" << "Tulvex 6.7.";
        QTest::newRow("10.2.0.1") << "10.2.0.1" << "Tulvex 10.2";
    }
    void captionAndVersionPane()
    {
        QFETCH(QString, version);
        QFETCH(QString, caption);
        const QString saved = App().VersionText;
        App().VersionText = version;
        ui::TfrmMain w;
        App().VersionText = saved;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), caption);
        auto* pane = w.findChild<QLabel*>("_VersionStatus");
        QVERIFY(pane);
        QCOMPARE(pane->text(), "版本:" + version);
        QVERIFY(w.mdiArea());
        test::SaveScreenshot(&w, "main-window-" + version);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
