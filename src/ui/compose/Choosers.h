#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace tulvex::ui {

// The operator's choices of files and short texts that the composer windows
// ask for. They default to Qt's standard dialogs; window tests put scripted
// answers in their place.
struct ComposeChoosers {
    // Existing files to open ("图片文件(*.JPG,*.PNG)|*.jpg;*.png" style filters).
    std::function<QStringList(QWidget* parent, const QString& filter, bool several)> openFiles;
    // A file to write, with a proposed name.
    std::function<QString(QWidget* parent, const QString& filter, const QString& fileName)> saveFile;
    // A line of text; nullopt when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& label,
                                         const QString& preset)> text;
    // Opens a folder or a document with the desktop's default handler.
    std::function<void(const QString& path)> openWithDesktop;
};
ComposeChoosers& Choosers();

// Where a save dialog for an export starts: the proposed file name in the
// user's documents folder (the home folder when there is none).
QString ExportStartPath(const QString& fileName);

// "描述|*.a;*.b" as Qt's "描述 (*.a *.b)".
QString QtFilter(const QString& filter);

} // namespace tulvex::ui
