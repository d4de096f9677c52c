/*
 * Holds the process-wide context, created on first use with the build's version, and works out two
 * values from outside: the news address and the data folder.
 */
#include "common/AppContext.h"

#include "BuildInfo.h"

#include <QDir>
#include <QStandardPaths>

namespace tulvex {

AppContext& App()
{
    static AppContext context = [] {
        AppContext c;
        c.VersionText = QStringLiteral(TULVEX_VERSION_TEXT);
        return c;
    }();
    return context;
}

QString TipsUrl()
{
    return App().settings.text(QStringLiteral("tips/url"), QStringLiteral("https://www.tulvex.com/"));
}

QString ResolveDataFolder(const QString& explicitDir)
{
    QString dir = explicitDir;
    if (dir.isEmpty())
        dir = qEnvironmentVariable("TULVEX_HOME");
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/tulvex");
    // Cleaning removes a trailing slash, which is then put back; the root folder "/" already ends
    // in one.
    dir = QDir::cleanPath(QDir(dir).absolutePath());
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

} // namespace tulvex
