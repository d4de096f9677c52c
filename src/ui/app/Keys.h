#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace tulvex::ui {

// Return in a data-entry dialog moves the focus on, like Tab. Install on the
// dialog's edits; widgets named in `except` keep their own Return handling.
class EnterAsTab : public QObject {
public:
    explicit EnterAsTab(QObject* parent) : QObject(parent) {}
    static void installOn(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Puts the text on the clipboard as Unicode text.
void CopyUnicodeToClipboard(const QString& text);

} // namespace tulvex::ui
