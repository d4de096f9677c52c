#pragma once

#include <QLabel>
#include <QTimer>

namespace tulvex::ui {

// A status pane whose text scrolls from right to left, one pixel per tick.
class Marquee : public QLabel {
    Q_OBJECT
public:
    explicit Marquee(QWidget* parent = nullptr, int delayMs = 20);
    void setScrollText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize minimumSizeHint() const override;

private:
    QTimer timer_;
    int offset_ = 0;
};

} // namespace tulvex::ui
