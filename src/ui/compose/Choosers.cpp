/*
 * Supplies the standard dialogs behind ComposeChoosers and prepares their filters and start path.
 * Choosers() hands out one shared object that can be changed, so a function replaced in it serves
 * all later calls. A cancelled file dialog shows as an empty list or path, a cancelled text dialog
 * as nullopt.
 */
#include "ui/compose/Choosers.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QStandardPaths>
#include <QUrl>

namespace tulvex::ui {

QString QtFilter(const QString& filter)
{
    // Splits at the first bar; a filter without one is returned unchanged.
    const int bar = filter.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return filter;
    QString patterns = filter.mid(bar + 1);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return filter.left(bar) + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

QString ExportStartPath(const QString& fileName)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return QDir(folder).filePath(fileName);
}

ComposeChoosers& Choosers()
{
    // Built at the first call and kept until the program ends. The functions must stand in the
    // order of the struct's fields, since they are matched by position.
    static ComposeChoosers c{
        [](QWidget* parent, const QString& filter, bool several) {
            if (several)
                return QFileDialog::getOpenFileNames(parent, QString(), QString(), QtFilter(filter));
            const QString one = QFileDialog::getOpenFileName(parent, QString(), QString(), QtFilter(filter));
            // Cancelling yields an empty string, which must not become a list holding one empty
            // path.
            return one.isEmpty() ? QStringList() : QStringList{one};
        },
        [](QWidget* parent, const QString& filter, const QString& fileName) {
            return QFileDialog::getSaveFileName(parent, QString(), ExportStartPath(fileName), QtFilter(filter));
        },
        [](QWidget* parent, const QString& title, const QString& label, const QString& preset) -> std::optional<QString> {
            // Tells an accepted empty text, which is returned as it is, from a cancelled dialog.
            bool ok = false;
            const QString t = QInputDialog::getText(parent, title, label, QLineEdit::Normal, preset, &ok);
            if (!ok)
                return std::nullopt;
            return t;
        },
        [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); },
    };
    return c;
}

} // namespace tulvex::ui
