#pragma once

#include <QFrame>

class QLabel;

namespace tulvex::ui {

// The title strip over the message pages (`PanelSMS_T` with `lblSMSTitle`):
// the kind of the message shown, highlighted with "预览 - " in preview mode.
class MessageTitle : public QFrame {
    Q_OBJECT
public:
    explicit MessageTitle(QWidget* parent);
    // The caption of a message of `kind` (showing or editing).
    void showKind(int kind);
    // Preview mode entered (true) or left for a message of `kind`.
    void showPreview(bool on, int kind);

private:
    QLabel* title_; // `lblSMSTitle`
};

} // namespace tulvex::ui
