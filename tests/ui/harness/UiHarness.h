#pragma once

#include "AsPerson.h"
#include "Find.h"
#include "ScriptedPrompter.h"
#include "Screenshots.h"
#include "TempDataDir.h"

#include "ui/app/MainWindow.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QTreeWidgetItem>
#include <QWidget>

#include <functional>
#include <memory>

namespace tulvex::test {

// Starts the real main window on a throw-away data folder, with a scripted
// prompter instead of message boxes and the news address on a closed loopback
// port. `prepare` runs on the fresh database before the window is created.
class MainWindowHarness {
public:
    explicit MainWindowHarness(const std::function<void(QSqlDatabase)>& prepare = {});
    ~MainWindowHarness();

    ui::TfrmMain& window() { return *window_; }
    QSqlDatabase db() { return db_; }
    TempDataDir& dir() { return dir_; }

    // A control of the main window by its objectName (fails the test when missing).
    template <typename T>
    T* find(const QString& name, std::source_location where = std::source_location::current()) const
    {
        return test::find<T>(window_.get(), name, where);
    }
    // A visible top-level window (dialogs) by its objectName.
    template <typename T = QWidget>
    static T* topLevel(const QString& name)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == name && w->isVisible())
                if (T* t = qobject_cast<T*>(w))
                    return t;
        return nullptr;
    }
    // Triggers a menu or tool action by its objectName; false when missing or disabled.
    bool trigger(const QString& actionName);
    // The first tree node with this caption.
    QTreeWidgetItem* node(const QString& caption) const;
    // Captions of a node's children.
    static QStringList childCaptions(const QTreeWidgetItem* item);
    // Saves a PNG of the widget when TULVEX_SCREENSHOTS is set.
    static void shot(QWidget* widget, const QString& name) { SaveScreenshot(widget, name); }

    ScriptedPrompter prompter;

private:
    TempDataDir dir_;
    QSqlDatabase db_;
    std::unique_ptr<ui::TfrmMain> window_;
};

} // namespace tulvex::test

#include "ui/app/ComposerHooks.h"

namespace tulvex::test {

// Stands in for the composer window in shell tests: records what it is asked.
class RecordingComposer : public ui::ComposerHooks {
public:
    void setSchemeCaption(const QString& c) override { calls << "caption:" + c; }
    void showScheme() override { calls << "showScheme"; }
    void showMessageList() override { calls << "showMessageList"; }
    void clearMessageText() override { calls << "clearMessageText"; }
    void clearRecipientLists() override { calls << "clearRecipientLists"; }
    void newMessage(int kind) override { calls << "new:" + QString::number(kind); }
    void editMessage() override { calls << "edit"; }
    void deleteMessage() override { calls << "delete"; }
    bool isEditing() const override { return editing; }
    void saveMessage() override { calls << "save"; }
    PictureWizardState wizardState() const override { return wizard; }
    void switchToServerChannel() override { calls << "serverChannel"; }

    QStringList calls;
    bool editing = false;
    PictureWizardState wizard;
};

// The captions of a tree model's rows in display order (depth first).
QStringList ModelCaptions(const QAbstractItemModel* model);

} // namespace tulvex::test
