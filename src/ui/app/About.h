#pragma once

#include <QDialog>

class QLabel;

namespace tulvex::ui {

// The about box: borderless; a click closes it, a drag moves it, Ctrl+W closes it.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    void setPicture(const QPixmap& picture);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* picture_;
    QPoint pressAt_;
    bool dragged_ = false;
};

// The build date: the program file's last change, as a short local date.
QString BuildDateText();

} // namespace tulvex::ui
