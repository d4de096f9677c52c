#include "UiHarness.h"

#include "common/AppContext.h"
#include "ui/app/Desktop.h"
#include "ui/app/Splash.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QtTest>

// The platform's own window title formatting (exported by QtGui); it adds the
// application display name when one was set, which is what the operator sees.
class QPlatformWindow {
public:
    static QString formatWindowTitle(const QString& title, const QString& separator);
};

using namespace tulvex;

namespace {

// A box that stays open a while, as an operator reads it: events (timers
// included) go on being processed until it is answered.
class SlowPrompter : public test::ScriptedPrompter {
public:
    PromptAnswer show(const Prompt& p) override
    {
        QTest::qWait(1500);
        return ScriptedPrompter::show(p);
    }
};

int visibleMainWindows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("frmMain") && w->isVisible())
            ++n;
    return n;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        ui::ConfigureDesktopApplication(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }

    // A database that cannot be opened ends the start-up with one box, in Chinese, and nothing after it.
    void databaseFailureShowsOneBox_data()
    {
        QTest::addColumn<QString>("blocker");   // what stands where the database file should be
        QTest::newRow("not a database") << "file";
        QTest::newRow("folder in the way") << "folder";
    }
    void databaseFailureShowsOneBox()
    {
        QFETCH(QString, blocker);
        test::TempDataDir dir;
        if (blocker == QLatin1String("file"))
            dir.writeFile("db/ZIZevi.db", QByteArray("plain text, not a database; ").repeated(200));
        else
            QVERIFY(QDir().mkpath(dir.filePath("db/ZIZevi.db/inside")));
        SlowPrompter prompter;
        ui::DesktopStartup startup(dir.path(), prompter);
        QSignalSpy ended(&startup, &ui::DesktopStartup::ended);
        QVERIFY(!startup.begin());
        QTest::qWait(1500);   // longer than the splash form's second
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].kind, PromptKind::Error);
        QVERIFY2(prompter.seen[0].text.contains(QStringLiteral("无法")), qPrintable(prompter.seen[0].text));
        QVERIFY(!prompter.seen[0].text.contains(QStringLiteral("Cannot")));
        QVERIFY(!startup.splash() || !startup.splash()->isVisible());
        QVERIFY(!startup.mainWindow());
        QCOMPARE(visibleMainWindows(), 0);
    }

    // The splash form, then the main window a second later; its title has the product name once.
    void startsWithSplashThenMainWindow()
    {
        test::TempDataDir dir;
        test::ScriptedPrompter prompter;
        App().settings = Settings();
        {
            ui::DesktopStartup startup(dir.path(), prompter);
            QVERIFY(startup.begin());
            QVERIFY(startup.splash() && startup.splash()->isVisible());
            QVERIFY(!startup.mainWindow());
            QTRY_VERIFY_WITH_TIMEOUT(startup.mainWindow() && startup.mainWindow()->isVisible(), 5000);
            QVERIFY(!startup.splash()->isVisible());
            const QString title = startup.mainWindow()->windowTitle();
            QVERIFY2(title.startsWith("Tulvex " + App().VersionText.left(4)), qPrintable(title));
            QCOMPARE(title.count(QStringLiteral("Tulvex")), 1);
            QCOMPARE(QPlatformWindow::formatWindowTitle(title, QStringLiteral(" — ")), title);
            test::SaveScreenshot(startup.mainWindow(), "startup-main-window");
            QCOMPARE(prompter.texts(), QStringList());
        }
        QCOMPARE(visibleMainWindows(), 0);
    }

    // The main window, its dialogs and the tray show the program's own icon, in every size the
    // launcher has, drawn from the same picture that is installed for the launcher.
    void windowsAndTrayShowTheProgramIcon()
    {
        test::TempDataDir dir;
        test::ScriptedPrompter prompter;
        App().settings = Settings();
        ui::DesktopStartup startup(dir.path(), prompter);
        QVERIFY(startup.begin());
        QTRY_VERIFY_WITH_TIMEOUT(startup.mainWindow() && startup.mainWindow()->isVisible(), 5000);
        const QList<QPair<QString, QIcon>> icons = {
            {QStringLiteral("main window"), startup.mainWindow()->windowIcon()},
            {QStringLiteral("tray"), startup.mainWindow()->trayIcon()->icon()},
            {QStringLiteral("a dialog"), QDialog().windowIcon()},
        };
        for (const auto& [where, icon] : icons) {
            for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
                const QImage installed = QImage(QStringLiteral(TULVEX_ICON_DIR "/%1x%1/apps/com.tulvex.Tulvex.png").arg(size))
                                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
                QVERIFY2(!installed.isNull(), qPrintable(QString::number(size)));
                QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(where));
                const QImage shown = icon.pixmap(QSize(size, size)).toImage().convertToFormat(installed.format());
                QVERIFY2(shown == installed, qPrintable(QStringLiteral("%1 at %2 px").arg(where).arg(size)));
            }
        }
    }

    // Qt's own buttons and dialogs speak the interface's language.
    void qtTextsAreChinese()
    {
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
        QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        QCOMPARE(box.button(QDialogButtonBox::Save)->text(), QStringLiteral("保存"));
        QCOMPARE(QLocale().language(), QLocale::Chinese);

        // The save dialog of an export, as Qt draws it on this desktop.
        QFileDialog dialog(nullptr, QString(), QDir::tempPath(), QStringLiteral("CSV文件 (*.csv)"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        test::SaveScreenshot(&dialog, "startup-save-dialog");
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QStringList texts;
        for (QAbstractButton* b : buttons->buttons())
            texts << b->text();
        QVERIFY2(texts.join(' ').contains(QStringLiteral("保存")) && texts.join(' ').contains(QStringLiteral("取消")),
                 qPrintable(texts.join(' ')));
        dialog.reject();
    }
};

QTEST_MAIN(TestStartup)
#include "tst_ui_startup.moc"
