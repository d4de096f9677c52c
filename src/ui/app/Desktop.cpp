#include "ui/app/Desktop.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "store/Database.h"
#include "ui/app/About.h"
#include "ui/app/Look.h"
#include "ui/app/MainWindow.h"
#include "ui/app/MessageBoxPrompter.h"
#include "ui/app/PromptGuard.h"
#include "ui/app/Splash.h"
#include "ui/compose/SendSMS.h"
#include "ui/contacts/MemberTreePanel.h"
#include "ui/contacts/AddressBook.h"
#include "ui/contacts/WXContacts.h"
#include "ui/webwx/InstallWebWx.h"
#include "ui/history/Blessing.h"
#include "ui/history/History.h"
#include "ui/server/ServerSession.h"
#include "ui/wizards/AttachmentGuide.h"
#include "ui/wizards/CustomGuide.h"
#include "ui/wizards/ExcelGuide.h"
#include "ui/wizards/PayslipGuide.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tulvex::ui {

void ConfigureDesktopApplication(QApplication& app)
{
    // No display name: the platform would add it to every window title, and
    // the main window's caption already starts with the product title.
    QApplication::setApplicationName(QStringLiteral("Tulvex"));
    QApplication::setApplicationVersion(App().VersionText);
    // The launcher's name and icon: desktops match the windows to the installed launcher by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.tulvex.Tulvex"));
    QApplication::setWindowIcon(AppIcon());
    QApplication::setQuitOnLastWindowClosed(true);

    QLocale::setDefault(InterfaceLocale());
    // Qt's own texts (file dialogs, standard buttons, context menus) in the interface's language.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(InterfaceLocale(), QLatin1String(catalogue), QStringLiteral("_"), folder))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

TfrmSendSMS* InstallWindows(TfrmMain& window, Prompter& prompter)
{
    // The composer is created once, after the main window, and kept.
    TfrmSendSMS* composer = TfrmSendSMS::createIn(window, prompter);
    // The member tree on the second page of the left panel, then the history window.
    TMemberTreePanel* members = TMemberTreePanel::install(window, composer, prompter);
    // The personal account's session and login page, beside the member tree it fills.
    InstallWebWx(window, composer, members, prompter);
    InstallHistoryWindow(window, prompter);
    ChooseRecipientsFromAddressBook(InstallAddressBookWindow(window, prompter), composer);
    InstallGreetingsWindow(window, prompter, composer);
    InstallWXContactsLocal(window, prompter);
    // The distribution wizards of "功能助手".
    InstallExcelGuide(window, prompter, composer);
    InstallPayslipGuide(window, prompter, composer);
    InstallCustomGuide(window, prompter, composer);
    InstallAttachmentGuide(window, prompter, composer);
    // The company server: sign-in, server node, "管理(&M)" and the server windows.
    auto* session = new ServerSession(window, prompter, composer);
    session->setMemberPanel(members);
    session->onMemberTree = [members](bool load) { load ? members->refresh() : members->clearTree(); };
    window.fitToContent();
    return composer;
}

DesktopStartup::DesktopStartup(const QString& dataDir, Prompter& prompter) : dataDir_(dataDir), prompter_(prompter) {}

DesktopStartup::~DesktopStartup()
{
    window_.reset();
    splash_.reset();
    if (databaseOpen_)
        LocalDatabase::close();
}

bool DesktopStartup::begin()
{
    App().ProgramFolder = dataDir_;
    App().settings = Settings::load(dataDir_);
    // the warning box goes to the day's log as well (MessageBoxPrompter)
    const QStringList problems = App().settings.problems();
    if (!problems.isEmpty())
        prompter_.warn(QStringLiteral("设置文件有误，以下各项使用默认值:\n") + problems.join(QLatin1Char('\n')));

    // The database first: the splash form's timer starts only once it is open.
    try {
        LocalDatabase::open(dataDir_, App().settings);
        App().KeepDesignTexts = LocateDatabase(dataDir_, App().settings).keepDesignTexts;
    } catch (const Error& e) {
        prompter_.fatal(e.text());
        return false;
    }
    databaseOpen_ = true;

    // The splash form's timer creates the main window one second after it shows.
    splash_ = std::make_unique<TfrmLoginShow>([this] { buildMainWindow(); });
    splash_->show();
    return true;
}

void DesktopStartup::buildMainWindow()
{
    try {
        window_ = std::make_unique<TfrmMain>(prompter_);
        if (auto* boxes = dynamic_cast<MessageBoxPrompter*>(&prompter_))
            boxes->setParent(window_.get());
        connect(window_.get(), &TfrmMain::programEndRequested, this, [this] { emit ended(0); }, Qt::QueuedConnection);
        window_->show();
        InstallWindows(*window_, prompter_);
    } catch (const Error& e) {
        fail(e.text());
    } catch (const std::exception& e) {
        fail(QString::fromLocal8Bit(e.what()));
    }
}

void DesktopStartup::fail(const QString& text)
{
    // Nothing of the half-built window may act behind the box.
    if (auto* boxes = dynamic_cast<MessageBoxPrompter*>(&prompter_))
        boxes->setParent(nullptr);
    window_.reset();
    splash_->hide();
    prompter_.fatal(text);
    emit ended(1);
}

int RunDesktop(int argc, char** argv, const QString& dataDir)
{
    QApplication app(argc, argv);
    ConfigureDesktopApplication(app);

    MessageBoxPrompter prompter;
    DesktopStartup startup(dataDir, prompter);
    if (!startup.begin())
        return 1;
    QObject::connect(&startup, &DesktopStartup::ended, &app, [](int code) { QCoreApplication::exit(code); });
    return app.exec();
}

} // namespace tulvex::ui
