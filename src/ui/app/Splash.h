#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

namespace tulvex::ui {

// The splash form: borderless, 467 x 307, a picture and "Loading...". One
// second after it shows, its timer runs the start-up action (which creates
// the main window) and the form hides.
class TfrmLoginShow : public QWidget {
    Q_OBJECT
public:
    explicit TfrmLoginShow(std::function<void()> onTimer, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    std::function<void()> onTimer_;
};

} // namespace tulvex::ui
