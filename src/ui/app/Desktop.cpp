#include "ui/app/Desktop.h"

#include "common/AppContext.h"
#include "common/DailyLog.h"
#include "common/Error.h"
#include "store/Database.h"
#include "ui/app/MainWindow.h"
#include "ui/app/MessageBoxPrompter.h"
#include "ui/app/Splash.h"
#include "ui/compose/SendSMS.h"
#include "ui/contacts/MemberTreePanel.h"
#include "ui/history/History.h"
#include "ui/server/ServerSession.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>

namespace tulvex::ui {

TfrmSendSMS* InstallWindows(TfrmMain& window, Prompter& prompter)
{
    // The composer is created once, after the main window, and kept.
    TfrmSendSMS* composer = TfrmSendSMS::createIn(window, prompter);
    // The member tree on the second page of the left panel, then the history window.
    TMemberTreePanel::install(window, composer, prompter);
    InstallHistoryWindow(window, prompter);
    // The company server: sign-in, server node, "管理(&M)" and the server windows.
    auto* session = new ServerSession(window, prompter, composer);
    if (TMemberTreePanel* members = TMemberTreePanel::of(window))
        session->onMemberTree = [members](bool load) { load ? members->refresh() : members->clearTree(); };
    window.fitToContent();
    return composer;
}

int RunDesktop(int argc, char** argv, const QString& dataDir)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tulvex"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tulvex"));
    QApplication::setApplicationVersion(App().VersionText);
    QApplication::setQuitOnLastWindowClosed(true);

    App().ProgramFolder = dataDir;
    App().settings = Settings::load(dataDir);
    const QStringList problems = App().settings.problems();
    for (const QString& problem : problems)
        log::Warning(problem);
    if (!problems.isEmpty())
        QMessageBox::warning(nullptr, CommonCaption(), problems.join(QLatin1Char('\n')));

    MessageBoxPrompter prompter;
    std::unique_ptr<TfrmMain> window;
    // The splash form's timer creates the main window one second after it shows.
    TfrmLoginShow splash([&] {
        try {
            window = std::make_unique<TfrmMain>(prompter);
            prompter.setParent(window.get());
            QObject::connect(window.get(), &TfrmMain::programEndRequested, &app, &QCoreApplication::quit,
                             Qt::QueuedConnection);
            window->show();
            InstallWindows(*window, prompter);
        } catch (const Error& e) {
            QMessageBox::critical(nullptr, ErrorCaption(), e.text());
            QCoreApplication::exit(1);
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, ErrorCaption(), QString::fromLocal8Bit(e.what()));
            QCoreApplication::exit(1);
        }
    });
    splash.show();

    try {
        LocalDatabase::open(dataDir, App().settings);
        App().KeepDesignTexts = LocateDatabase(dataDir, App().settings).keepDesignTexts;
    } catch (const Error& e) {
        splash.hide();
        log::Error(e.text());
        QMessageBox::critical(nullptr, ErrorCaption(), e.text());
        return 1;
    }

    const int rc = app.exec();
    window.reset();
    LocalDatabase::close();
    return rc;
}

} // namespace tulvex::ui
