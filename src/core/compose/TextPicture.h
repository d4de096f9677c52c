#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

namespace tulvex {

// Where everything of a text picture goes; computed before anything is drawn.
struct TextPictureLayout {
    int width = 320;
    int height = 0;
    int th = 0;                  // height of a line at size 18 (title step and row step)
    QStringList titleLines;      // pieces of 17 characters, each drawn centred
    QList<int> titleY;           // top of each title line
    // list style
    QStringList leftItems;
    QStringList rightItems;
    QList<int> ruleY;            // one rule above each item and one below the last
    // body style
    QString bodyText;
    int bodyTop = 0;
    int bodyHeight = 0;
};

// Font sizes of the picture: rows 18, title 14 bold, text 12.
// Requires a QGuiApplication (the offscreen platform serves headless runs).
TextPictureLayout LayoutTextPicture(int style, const QString& title, const QString& text);

// Draws the picture (style 0 list, 1 body; any other style draws nothing over
// the background) and saves it as a JPEG of quality 100 at targetPath, creating
// its folder. Returns targetPath, or an empty text when the text is empty or the
// file cannot be written.
QString RenderTextPicture(int style, const QString& title, const QString& text, const QImage& background,
                          const QString& targetPath);

} // namespace tulvex
