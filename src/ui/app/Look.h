#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QToolBar;
class QToolButton;
class QWidget;

namespace tulvex::ui {

// A colour stored as 0x00BBGGRR (15921906 is #F2F2F2).
QColor ColorFromBGR(int value);

namespace look {
inline constexpr int FormColor = 15921906;
inline constexpr int ToolbarGradient = 3397653;
inline constexpr int TopPanelBorder = 10841658;
inline constexpr int BusyPanelColor = 12910591;
inline QColor MenuColor() { return QColor(246, 246, 246); }
inline QColor MenuIconBar() { return QColor(233, 238, 238); }
inline QColor Highlight() { return QColor(206, 255, 177); }
inline QColor HighlightFrame() { return QColor(112, 214, 53); }
} // namespace look

// The program's style sheet (menus, tool buttons, panels).
QString ShellStyleSheet();
// For a tool bar holding split tool buttons: the drop-down part needs its own
// frame under the program's tool button style, or it is painted as a dark block.
QString SplitButtonStyle();

// A tool button with text beside its standard icon, raised under the mouse,
// added to the end of `bar`.
QToolButton* AddBarButton(QToolBar* bar, const char* name, const QString& text, int standardPixmap);
// Shows or hides a widget placed on a tool bar (through its action, so that
// the bar closes the gap); any other widget directly.
void SetBarWidgetVisible(QWidget* widget, bool visible);

// Icons of the navigation tree and tool bars, by image number.
QIcon TreeIcon(int imageIndex);

// The program's own icon, every size the launcher has: for its windows and its tray icon.
QIcon AppIcon();

// The picture of the splash form and the about box.
QPixmap SplashPicture(const QSize& size);

// Gives every horizontal tool bar inside `window` the width its shown buttons
// need, so that the layouts around it make room for them instead of pushing
// buttons into the bar's overflow. Called again whenever buttons are shown,
// hidden or renamed.
void FitToolBars(QWidget* window);

} // namespace tulvex::ui
