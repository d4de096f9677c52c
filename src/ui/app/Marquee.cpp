/*
 * Draws a label's text at an offset that a timer lowers by one pixel per tick, so the text slides
 * left until it is gone and comes in again from the right. Setting a text resets the offset and
 * starts or stops the timer.
 */
#include "ui/app/Marquee.h"

#include <QPainter>

namespace tulvex::ui {

Marquee::Marquee(QWidget* parent, int delayMs) : QLabel(parent)
{
    timer_.setInterval(delayMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        const int textWidth = fontMetrics().horizontalAdvance(text());
        // A text 100 pixels wide is last drawn at -100; the step to -101 puts it back just past
        // the right edge.
        if (--offset_ < -textWidth)
            offset_ = width();
        update();
    });
}

void Marquee::setScrollText(const QString& text)
{
    setText(text);
    offset_ = width();
    if (text.isEmpty())
        timer_.stop();
    else
        timer_.start();
}

void Marquee::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setClipRect(contentsRect());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(offset_, 0, fontMetrics().horizontalAdvance(text()) + 4, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
}

QSize Marquee::minimumSizeHint() const
{
    return QSize(120, fontMetrics().height());
}

} // namespace tulvex::ui
