/*
 * Supplies the shared appearance of the windows: colours, the style sheet, icons, the drawn splash
 * picture and helpers for tool bars. The functions keep no state of their own and work from the
 * constants in look, so a colour changed there reaches the style sheet and the picture alike.
 * Icons and bar buttons draw on a Qt style, which means the application object has to exist before
 * they are used.
 */
#include "ui/app/Look.h"

#include "common/AppContext.h"

#include <QApplication>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QStyle>
#include <QLayout>
#include <QToolBar>
#include <QToolButton>

namespace tulvex::ui {

QColor ColorFromBGR(int value)
{
    // The lowest byte is red: 3397653 is 0x33D815, which gives red 21, green 216 and blue 51. Bits
    // above the third byte are dropped.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

QToolButton* AddBarButton(QToolBar* bar, const char* name, const QString& text, int standardPixmap)
{
    // The bar is the parent and so owns the button; the name set next is what findChild() and
    // style rules can refer to.
    auto* b = new QToolButton(bar);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setIcon(bar->style()->standardIcon(QStyle::StandardPixmap(standardPixmap)));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    bar->addWidget(b);
    return b;
}

void SetBarWidgetVisible(QWidget* widget, bool visible)
{
    // A tool bar decides the visibility of its widgets from their actions, so a direct
    // setVisible() on the button would not hold.
    if (auto* bar = qobject_cast<QToolBar*>(widget->parentWidget())) {
        for (QAction* a : bar->actions())
            if (bar->widgetForAction(a) == widget) {
                a->setVisible(visible);
                return;
            }
    }
    // Reached for a widget outside a tool bar, and also for one whose parent is a bar but which no
    // action of that bar carries.
    widget->setVisible(visible);
}

QString SplitButtonStyle()
{
    return QStringLiteral("QToolButton[popupMode=\"1\"] { padding-right: 14px; }"
                          "QToolButton::menu-button { border: 1px solid transparent; width: 12px; }"
                          "QToolButton::menu-button:hover { border-left: 1px solid #a0a0a0; }");
}

QString ShellStyleSheet()
{
    const QString sel = look::Highlight().name();
    const QString frame = look::HighlightFrame().name();
    // Two lighter shades of this one colour make the main tool bar's gradient: %7, at 190, sits at
    // 0.55 of the height and %6, at 150, at the bottom edge.
    const QColor bar = ColorFromBGR(look::ToolbarGradient);
    // The arguments below are numbered by their position, and one arg() call fills them all in a
    // single pass. A new colour therefore goes at the end of the list, or the numbers in the text
    // have to be shifted with it. Rules with a # apply to widgets of exactly that object name, so
    // renaming such a widget loses its look.
    return QStringLiteral(
               "QMainWindow#frmMain, QWidget#PanelLeft, QTabWidget::pane { background: %1; }\n"
               "QMenu { background: %2; border: 1px solid #b8b8b8; }\n"
               "QMenu::item { padding: 4px 24px 4px 28px; border: 1px solid transparent; }\n"
               "QMenu::item:selected { background: %3; border: 1px solid %4; color: black; }\n"
               "QMenu::item:disabled { color: #9a9a9a; }\n"
               "QMenu::icon { padding-left: 6px; }\n"
               "QMenu::separator { height: 1px; background: #d0d0d0; margin: 3px 6px 3px 28px; }\n"
               "QMenuBar { background: %1; }\n"
               "QMenuBar::item:selected { background: %3; border: 1px solid %4; }\n"
               "QToolBar#_ToolBarMain { border-bottom: 1px solid %5; spacing: 2px; padding: 2px;"
               " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:0.55 %7, stop:1 %6); }\n"
               "QToolBar QToolButton, QWidget#PageToolBar QToolButton { border: 1px solid transparent;"
               " border-radius: 2px; padding: 3px 5px; background: transparent; }\n"
               "QToolBar QToolButton:hover, QToolBar QToolButton:pressed, QWidget#PageToolBar QToolButton:hover,"
               " QWidget#PageToolBar QToolButton:pressed { background: %3; border: 1px solid %4; }\n"
               "QToolButton:disabled { color: #9a9a9a; }\n"
               "QWidget#PageToolBar { background: %1; border-bottom: 1px solid #d0d0d0; }\n"
               "QStatusBar { background: %1; border-top: 1px solid #c8c8c8; }\n"
               "QStatusBar QLabel { padding: 0 6px; }\n")
        .arg(ColorFromBGR(look::FormColor).name(), look::MenuColor().name(), sel, frame,
             ColorFromBGR(look::TopPanelBorder).name(), bar.lighter(150).name(), bar.lighter(190).name());
}

QIcon AppIcon()
{
    // Rendered from the one drawing at build time and compiled in (see cmake/Packaging.cmake).
    static const int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
    // Each size is registered with its own picture, so Qt can pick the nearest one instead of
    // scaling a single image. Both %1 marks take the same number: 16 leads to the folder 16x16.
    QIcon icon;
    for (int size : sizes)
        icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/com.tulvex.Tulvex.png").arg(size), QSize(size, size));
    return icon;
}

QIcon TreeIcon(int imageIndex)
{
    // Icons come from the application's current style, so they follow the desktop's look. Numbers
    // without a case get the plain file icon, the same one as number 5.
    QStyle* s = QApplication::style();
    switch (imageIndex) {
    case 0:
        return s->standardIcon(QStyle::SP_ComputerIcon);
    case 4:
    case 7:
        return s->standardIcon(QStyle::SP_DirIcon);
    case 5:
        return s->standardIcon(QStyle::SP_FileIcon);
    case 6:
        return s->standardIcon(QStyle::SP_DialogApplyButton);
    case 9:
        return s->standardIcon(QStyle::SP_DirHomeIcon);
    case 10:
        return s->standardIcon(QStyle::SP_FileDialogDetailedView);
    case 46:
        return s->standardIcon(QStyle::SP_DriveNetIcon);
    case 47:
        return s->standardIcon(QStyle::SP_DialogYesButton);
    case 80:
    case 81:
    case 82:
    case 84:
        return s->standardIcon(QStyle::SP_FileDialogContentsView);
    default:
        return s->standardIcon(QStyle::SP_FileIcon);
    }
}

QPixmap SplashPicture(const QSize& size)
{
    // A new pixmap has undefined content, so the gradient is painted over its whole area before
    // anything else.
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(255, 255, 255));
    g.setColorAt(1, look::Highlight().lighter(108));
    p.fillRect(pm.rect(), g);
    const QColor green = ColorFromBGR(look::ToolbarGradient);
    p.fillRect(QRect(0, 0, size.width(), 6), green);
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    // The round shapes are placed from the right edge and the texts from the left: at a width of
    // 467 this circle's centre is at x = 397. The white ellipses have to come after it, or the
    // green would cover them.
    p.drawEllipse(QPoint(size.width() - 70, 84), 38, 38);
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(size.width() - 84, 80), 10, 9);
    p.drawEllipse(QPoint(size.width() - 58, 90), 8, 7);
    QFont title = p.font();
    title.setPixelSize(40);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(40, 60, 40));
    p.drawText(QRect(34, 50, size.width() - 140, 60), Qt::AlignLeft | Qt::AlignVCenter, App().ProductTitle);
    QFont sub = p.font();
    sub.setPixelSize(15);
    sub.setBold(false);
    p.setFont(sub);
    p.setPen(QColor(80, 90, 80));
    p.drawText(QRect(36, 112, size.width() - 72, 26), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("企业微信消息群发"));
    return pm;
}

void FitToolBars(QWidget* window)
{
    for (QToolBar* bar : window->findChildren<QToolBar*>())
        if (bar->orientation() == Qt::Horizontal) {
            // A tool bar hides the buttons of hidden actions when it lays itself
            // out next; until then its size hint still counts them.
            if (QLayout* l = bar->layout())
                l->activate();
            // The width is set afresh on each call, so a bar whose buttons were hidden gets
            // narrower again. Vertical bars are left alone.
            bar->setMinimumWidth(bar->sizeHint().width());
        }
}

} // namespace tulvex::ui
