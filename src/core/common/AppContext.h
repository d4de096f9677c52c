#pragma once

#include "common/Settings.h"

#include <QLocale>
#include <QString>

namespace tulvex {

// Process-wide values, set once at start and read everywhere.
struct AppContext {
    QString ProgramFolder;   // the data folder, with a trailing '/'
    QString VersionText;     // four numbers from the build, "1.0.0.0"
    QString ProductTitle = QStringLiteral("Tulvex");
    int ProductKind = 1;
    bool KeepDesignTexts = false;
    QString BuildDate;       // the program file's last change, short date of the interface's language
    int DefaultDaysBack = 7; // date filters of the server windows start this many days back
    bool ServerMode = false; // the channel is the company server (SetChannel)
    Settings settings;
};

AppContext& App();

// The language of the interface (Simplified Chinese): dates and Qt's own texts follow it.
inline QLocale InterfaceLocale() { return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China); }

// Where the news marquee's page is fetched from ([tips] url; "Tips.asp" is appended).
QString TipsUrl();

// The data folder: the explicit choice, else $TULVEX_HOME, else ~/.local/share/tulvex.
QString ResolveDataFolder(const QString& explicitDir);

} // namespace tulvex
