#include "ui/app/Desktop.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "store/Database.h"
#include "ui/app/MainWindow.h"

#include <QApplication>
#include <QMessageBox>

namespace tulvex::ui {

int RunDesktop(int argc, char** argv, const QString& dataDir)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(App().ProductTitle);
    QApplication::setApplicationVersion(App().VersionText);

    App().ProgramFolder = dataDir;
    App().settings = Settings::load(dataDir);
    const QStringList problems = App().settings.problems();
    if (!problems.isEmpty())
        QMessageBox::warning(nullptr, QStringLiteral("提示"), problems.join(QLatin1Char('\n')));

    try {
        LocalDatabase::open(dataDir, App().settings);
        App().KeepDesignTexts = LocateDatabase(dataDir, App().settings).keepDesignTexts;
    } catch (const Error& e) {
        QMessageBox::critical(nullptr, QStringLiteral("错误"), e.text());
        return 1;
    }

    TfrmMain window;
    window.show();
    const int rc = app.exec();
    LocalDatabase::close();
    return rc;
}

} // namespace tulvex::ui
