#pragma once

#include <QFrame>

class QLabel;

namespace tulvex::ui {

// Places a panel floating over the composer's pending list: centred on the
// list's width and `up` pixels above the middle of the form it floats in.
void PlaceOverList(QWidget* panel, const QWidget* list, int up);

// The composer's busy panel (`_ProcessPanel` with `_lblCaption`): what the
// composer is busy with, floating over the pending list.
class BusyPanel : public QFrame {
    Q_OBJECT
public:
    explicit BusyPanel(QWidget* form);
    void showOver(const QWidget* list, const QString& caption);

private:
    QLabel* caption_; // `_lblCaption`
};

} // namespace tulvex::ui
