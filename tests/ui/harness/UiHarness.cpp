/*
 * Builds and tears down the main window that UI tests run against, and offers helpers that trigger
 * its actions and read its tree. The constructor resets the global application state, opens the
 * database, lets the caller fill it and only then creates the window.
 */
#include "UiHarness.h"

#include "common/AppContext.h"
#include "compose/SmsConfig.h"
#include "store/Database.h"

#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <functional>

namespace tulvex::test {

MainWindowHarness::MainWindowHarness(const std::function<void(QSqlDatabase)>& prepare)
{
    // These globals outlive a single harness, so they are set afresh here; otherwise values from
    // an earlier test would carry over.
    App().ProgramFolder = dir_.path();
    App().settings = Settings();
    App().settings.set(QStringLiteral("tips/url"), QStringLiteral("http://127.0.0.1:9/"));
    App().ServerMode = false;
    App().KeepDesignTexts = false;
    SmsConfig() = TSMSCONFIG{};
    db_ = dir_.openDatabase();
    if (prepare)
        prepare(db_);
    window_ = std::make_unique<ui::TfrmMain>(prompter);
    window_->show();
    // Only a warning: the test goes on even if the window system never reports the window as
    // exposed.
    if (!QTest::qWaitForWindowExposed(window_.get()))
        qWarning("main window not exposed");
}

MainWindowHarness::~MainWindowHarness()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != window_.get() && w->isVisible())
            w->hide();
    // Destroys the window while the database, data folder and prompter members still exist.
    window_.reset();
}

bool MainWindowHarness::trigger(const QString& actionName)
{
    QAction* a = window_->findChild<QAction*>(actionName);
    if (!a || !a->isEnabled())
        return false;
    a->trigger();
    return true;
}

QTreeWidgetItem* MainWindowHarness::node(const QString& caption) const
{
    for (QTreeWidgetItemIterator it(window_->tree()); *it; ++it)
        if ((*it)->text(0) == caption)
            return *it;
    return nullptr;
}

QStringList MainWindowHarness::childCaptions(const QTreeWidgetItem* item)
{
    QStringList out;
    // A null item gives an empty list.
    for (int i = 0; item && i < item->childCount(); ++i)
        out << item->child(i)->text(0);
    return out;
}

QStringList ModelCaptions(const QAbstractItemModel* model)
{
    QStringList out;
    // A std::function, because the lambda has to call itself by name. Each row is added before its
    // children, from column 0 only.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            out << i.data().toString();
            walk(i);
        }
    };
    walk({});
    return out;
}

} // namespace tulvex::test
