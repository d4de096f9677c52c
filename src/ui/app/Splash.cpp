/*
 * Shows a window of fixed size whose every show event starts a one-second single-shot timer. The
 * timeout runs the given action and then hides the window; it goes through AfterPrompts, so an
 * open prompt delays both. The constructor also writes the product title and kind into the shared
 * App() object.
 */
#include "ui/app/Splash.h"

#include "common/AppContext.h"
#include "ui/app/Look.h"
#include "ui/app/PromptGuard.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>

namespace tulvex::ui {

namespace {
constexpr int kWidth = 467;
constexpr int kHeight = 307;
} // namespace

TfrmLoginShow::TfrmLoginShow(std::function<void()> onTimer, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), onTimer_(std::move(onTimer))
{
    setObjectName(QStringLiteral("frmLoginShow"));
    App().ProductTitle = QStringLiteral("Tulvex");
    App().ProductKind = 1;
    setWindowTitle(App().ProductTitle);
    setFixedSize(kWidth + 2, kHeight + 2);   // the client area inside a one-pixel frame
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Places the window above the middle: on a screen 1080 high, 540 - 221 (309 / 1.4 rounded)
        // gives 319, where centring would give about 385. On a low screen the result can be
        // negative, and the next line then uses the screen's top.
        const int top = int(std::lround(area.height() / 2.0)) - int(std::lround(height() / 1.4));
        move(area.x() + (area.width() - width()) / 2, area.y() + std::max(0, top));
    }
    timer_.setInterval(1000);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, AfterPrompts(this, [this] {
        if (onTimer_)
            onTimer_();
        hide();
    }));
}

void TfrmLoginShow::showEvent(QShowEvent* event)
{
    setFixedSize(kWidth + 2, kHeight + 2);
    timer_.start();
    QWidget::showEvent(event);
}

void TfrmLoginShow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.drawPixmap(1, 1, SplashPicture(QSize(kWidth, kHeight)));
    p.setPen(QColor(90, 90, 90));
    // With a one-pixel pen drawRect reaches one pixel past the right and bottom of its rectangle;
    // without the adjustment those two sides would fall outside the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(QColor(60, 60, 60));
    p.drawText(QRect(14, height() - 30, 200, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Loading..."));
}

} // namespace tulvex::ui
