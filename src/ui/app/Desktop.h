#pragma once

#include "common/Prompter.h"

#include <QString>

namespace tulvex::ui {

class TfrmMain;
class TfrmSendSMS;

// Puts the program's windows into a shown main window: the composer (created
// once, kept), the member tree on the left panel's second page, the history
// window and the company-server side. Returns the composer.
TfrmSendSMS* InstallWindows(TfrmMain& window, Prompter& prompter);

// Starts the desktop program on the given data folder; returns the exit code.
int RunDesktop(int argc, char** argv, const QString& dataDir);

} // namespace tulvex::ui
