#pragma once

#include "common/Prompter.h"

#include <QObject>
#include <QString>

#include <memory>

class QApplication;

namespace tulvex::ui {

class ServerSession;
class TfrmLoginShow;
class TfrmMain;
class TfrmSendSMS;

// Puts the program's windows into a shown main window: the composer (created
// once, kept), the member tree on the left panel's second page, the history
// window and the company-server side. Returns the composer.
TfrmSendSMS* InstallWindows(TfrmMain& window, Prompter& prompter);

// Starts the desktop program on the given data folder; returns the exit code.
int RunDesktop(int argc, char** argv, const QString& dataDir);

// The application's names, the interface language (Simplified Chinese, Qt's
// own dialogs and buttons included) and the program's fonts and style.
void ConfigureDesktopApplication(QApplication& app);

// The desktop start-up after the application exists: settings, the local
// database, then the splash form, whose timer builds the main window and the
// windows around it. The first failure ends the start-up with one error box.
class DesktopStartup : public QObject {
    Q_OBJECT
public:
    DesktopStartup(const QString& dataDir, Prompter& prompter);
    ~DesktopStartup() override;

    // Reads the settings and opens the database; on success shows the splash
    // form. False after the failure was shown: nothing else is started.
    bool begin();
    TfrmMain* mainWindow() const { return window_.get(); }
    TfrmLoginShow* splash() const { return splash_.get(); }

signals:
    // The program is to end with this exit code.
    void ended(int code);

private:
    void buildMainWindow();
    void fail(const QString& text);

    QString dataDir_;
    Prompter& prompter_;
    std::unique_ptr<TfrmLoginShow> splash_;
    std::unique_ptr<TfrmMain> window_;
    bool databaseOpen_ = false;
};

} // namespace tulvex::ui
