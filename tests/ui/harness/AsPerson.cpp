#include "AsPerson.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

namespace tulvex::test {

namespace {

QString describe(const QWidget* w)
{
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        text = b->text();
    const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    return text.isEmpty() ? name : name + QStringLiteral(" \"") + text + QLatin1Char('"');
}

QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool fail(const QString& why, const char* file, int line)
{
    QTest::qFail(qPrintable(why), file, line);
    return false;
}

// A caption as a person reads it: without the mnemonic marks.
QString readable(QString caption)
{
    caption.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    caption.remove(QLatin1Char('&'));
    caption.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return caption.trimmed();
}

// What a person sees is the window after its layouts have settled: tool bars
// lay out (and show) their buttons only when their layout request is handled,
// one level of the widget tree at a time.
void settleLayouts()
{
    for (int level = 0; level < 12; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Where a person clicks: the middle, except on a check box or a radio button,
// which react only to their box and caption at the left.
QPoint clickPoint(const QWidget* control)
{
    if (qobject_cast<const QCheckBox*>(control) || qobject_cast<const QRadioButton*>(control))
        return QPoint(qMin(8, control->width() / 2), control->height() / 2);
    return control->rect().center();
}

} // namespace

QString WhyNotReachable(const QWidget* control)
{
    const QString why = WhyNotShown(control);
    if (!why.isEmpty())
        return why;
    if (!control->isEnabled())
        return describe(control) + QStringLiteral(" is disabled");
    return {};
}

QString WhyNotShown(const QWidget* control)
{
    if (!control)
        return QStringLiteral("the control does not exist");
    settleLayouts();
    if (!control->isVisible())
        return describe(control) + QStringLiteral(" is not shown");
    QRect r = control->rect();
    if (r.isEmpty())
        return describe(control) + QStringLiteral(" has no size");
    for (const QWidget* w = control; !w->isWindow(); w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        r.translate(w->pos());
        if (!parent->rect().contains(r))
            return describe(control) + QStringLiteral(" lies at ") + rectText(r) + QStringLiteral(", outside ")
                   + describe(parent) + QStringLiteral(" (") + rectText(parent->rect()) + QLatin1Char(')');
    }
    return {};
}

bool ClickAsPerson(QWidget* control, const char* file, int line)
{
    const QString why = WhyNotReachable(control);
    if (!why.isEmpty())
        return fail(QStringLiteral("a person cannot click it: ") + why, file, line);
    QTest::mouseClick(control, Qt::LeftButton, {}, clickPoint(control));
    return true;
}

bool TypeAsPerson(QWidget* control, const QString& text, const char* file, int line)
{
    if (!ClickAsPerson(control, file, line))
        return false;
    // Some controls take the focus only in an active window; the click put it there for a person.
    control->setFocus(Qt::MouseFocusReason);
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(control, c.toLatin1());
        else   // beyond the keys QTest knows by name: the character as a keyboard would send it
            QTest::sendKeyEvent(QTest::Click, control, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    return true;
}

bool ChooseFromMenu(QToolButton* button, const QStringList& path, const char* file, int line)
{
    const QString why = WhyNotReachable(button);
    if (!why.isEmpty())
        return fail(QStringLiteral("a person cannot open its menu: ") + why, file, line);
    if (!button->menu())
        return fail(describe(button) + QStringLiteral(" has no menu"), file, line);
    if (path.isEmpty())
        return fail(QStringLiteral("no item to choose"), file, line);

    // The menu runs its own loop while it is open; the steps are taken from a timer inside it.
    // Each menu level may take this long to come up (a loaded machine is slow to show popups).
    constexpr qint64 LevelWaitMs = 10000;
    QString problem;
    int level = 0;
    QPointer<QMenu> clickedIn;
    QElapsedTimer clock;
    clock.start();
    QTimer step;
    auto closeAll = [] {
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    };
    QObject::connect(&step, &QTimer::timeout, &step, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (clock.elapsed() > LevelWaitMs) {
            problem = QStringLiteral("the menu for \"") + path.at(level) + QStringLiteral("\" did not open");
            step.stop();
            closeAll();
            return;
        }
        if (!menu || !menu->isVisible() || menu == clickedIn)
            return;   // not open yet, or the submenu has not come up yet
        QAction* found = nullptr;
        QStringList seen;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            seen << readable(a->text());
            if (readable(a->text()) == readable(path.at(level)))
                found = a;
        }
        if (!found || !found->isVisible())
            problem = QStringLiteral("no item \"") + path.at(level) + QStringLiteral("\" is shown in the menu; it shows: ")
                      + seen.join(QStringLiteral(" | "));
        else if (!found->isEnabled())
            problem = QStringLiteral("the item \"") + path.at(level) + QStringLiteral("\" is disabled");
        else if (menu->actionGeometry(found).isEmpty())
            problem = QStringLiteral("the item \"") + path.at(level) + QStringLiteral("\" has no place in the menu");
        if (!problem.isEmpty()) {
            step.stop();
            closeAll();
            return;
        }
        const bool last = level == path.size() - 1;
        if (found->menu() == nullptr && !last) {
            problem = QStringLiteral("the item \"") + path.at(level) + QStringLiteral("\" has no submenu");
            step.stop();
            closeAll();
            return;
        }
        clickedIn = menu;
        ++level;
        clock.restart();
        if (last)
            step.stop();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(found).center());
    });
    step.start(10);

    if (button->popupMode() == QToolButton::MenuButtonPopup)
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() - 4, button->height() / 2));
    else
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    // A menu opened without a loop of its own (or one still closing) is waited for here.
    while (step.isActive() && clock.elapsed() <= LevelWaitMs + 500)
        QTest::qWait(10);
    if (step.isActive()) {
        step.stop();
        closeAll();
        if (problem.isEmpty())
            problem = QStringLiteral("the menu of ") + describe(button) + QStringLiteral(" did not open");
    }
    if (!problem.isEmpty())
        return fail(QStringLiteral("choosing ") + path.join(QStringLiteral(" > ")) + QStringLiteral(": ") + problem,
                    file, line);
    return true;
}

bool DoubleClickNode(QTreeWidget* tree, QTreeWidgetItem* item, const char* file, int line)
{
    if (!tree || !item)
        return fail(QStringLiteral("no such tree node"), file, line);
    const QString why = WhyNotReachable(tree);
    if (!why.isEmpty())
        return fail(QStringLiteral("a person cannot reach the tree: ") + why, file, line);
    tree->scrollToItem(item);
    const QRect r = tree->visualItemRect(item);
    if (r.isEmpty() || !tree->viewport()->rect().contains(r.center()))
        return fail(QStringLiteral("the node \"") + item->text(0) + QStringLiteral("\" is not shown in the tree"), file,
                    line);
    // A person's double click: a click, then the second press that the system reports as a double click.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, r.center());
    return true;
}

} // namespace tulvex::test
