#pragma once

#include <QDir>
#include <QWidget>

namespace tulvex::test {

// With TULVEX_SCREENSHOTS=DIR set, saves a PNG of the widget as DIR/<name>.png.
inline void SaveScreenshot(QWidget* widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("TULVEX_SCREENSHOTS");
    if (dir.isEmpty() || !widget)
        return;
    QDir().mkpath(dir);
    widget->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

} // namespace tulvex::test
