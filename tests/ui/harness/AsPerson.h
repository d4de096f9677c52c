#pragma once

#include <QString>
#include <QStringList>

class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tulvex::test {

// Why a person could not use the control now (empty: they could). A person
// reaches a control that is shown, enabled, has a size, and lies wholly inside
// every widget that holds it up to its window (a tool button pushed into a
// tool bar's overflow is hidden; one cut off by a narrow panel sticks out).
QString WhyNotReachable(const QWidget* control);
// The same without the enabled check: whether the control is on screen at all.
QString WhyNotShown(const QWidget* control);

// Clicks the control with the mouse at its centre after checking that a person
// could reach it. A test failure naming the control is recorded and false is
// returned when they could not; nothing is clicked then.
bool ClickAsPerson(QWidget* control, const char* file, int line);

// Focuses the control by a click and types the text key by key.
bool TypeAsPerson(QWidget* control, const QString& text, const char* file, int line);

// Opens the drop-down of a tool button with the mouse and picks the item at
// `path` (captions, one per menu level, submenus included), as a person does.
// Every item on the way must be visible and enabled.
bool ChooseFromMenu(QToolButton* button, const QStringList& path, const char* file, int line);

// Double-clicks a tree node where it is drawn.
bool DoubleClickNode(QTreeWidget* tree, QTreeWidgetItem* item, const char* file, int line);

} // namespace tulvex::test

// Test-function forms: the test stops where a person could not go on.
#define CLICK_AS_PERSON(control)                                                                                       \
    do {                                                                                                               \
        if (!::tulvex::test::ClickAsPerson((control), __FILE__, __LINE__))                                             \
            return;                                                                                                    \
    } while (false)
#define TYPE_AS_PERSON(control, text)                                                                                  \
    do {                                                                                                               \
        if (!::tulvex::test::TypeAsPerson((control), (text), __FILE__, __LINE__))                                      \
            return;                                                                                                    \
    } while (false)
#define CHOOSE_FROM_MENU(button, ...)                                                                                  \
    do {                                                                                                               \
        if (!::tulvex::test::ChooseFromMenu((button), QStringList{__VA_ARGS__}, __FILE__, __LINE__))                   \
            return;                                                                                                    \
    } while (false)
#define DOUBLE_CLICK_NODE(tree, item)                                                                                  \
    do {                                                                                                               \
        if (!::tulvex::test::DoubleClickNode((tree), (item), __FILE__, __LINE__))                                      \
            return;                                                                                                    \
    } while (false)
