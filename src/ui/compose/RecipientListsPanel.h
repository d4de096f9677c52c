#pragma once

#include "common/Prompter.h"
#include "compose/Recipients.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QTabWidget;
class QTableView;

namespace tulvex::ui {

class ComposerForm;

// The recipients of the open scheme: the search box with its address-book
// lookup, the lists' tool bar and menus, and the pending and the sent list.
// Every change goes to the database first, then to the list shown.
class RecipientListsPanel : public QWidget {
    Q_OBJECT
public:
    RecipientListsPanel(ComposerForm& form, Prompter& prompter, QWidget* parent);

    // Both lists read from the database.
    void GetSendSMSList();
    // Reloads both lists when the database holds other rows or states than
    // shown (another run or program changed them); true when it did.
    bool RefreshListsIfChanged();
    void AddListItem(const QString& line);
    int GetCheckCount() const;
    void SetListViewTo();
    // Both lists emptied on screen (the database is not touched).
    void clearLists();

    RecipientListModel* pendingModel() const { return pending_; }
    RecipientListModel* sentModel() const { return sent_; }
    QTableView* pendingView() const { return pendingView_; }
    QTableView* sentView() const { return sentView_; }
    // The list last selected in or changed (nullptr: none yet).
    QTableView* currentList() const { return currentList_; }
    void setCurrentList(QTableView* view) { currentList_ = view; }
    RecipientListModel* modelOf(const QTableView* view) const;
    QList<int> selectedRows(const QTableView* view) const;
    void updateCounters();
    // Selection changed in `view` (nullptr: the current list, as it is now).
    void rowChanged(QTableView* view);

    // "添加收信人" (its button, the search box's button and the list menu's
    // item) opens `chooser`; the three stay disabled until one is given.
    // `blocked` says when choosing is not possible (a run showing).
    void setRecipientChooser(std::function<void()> chooser);
    void setChooserBlocked(std::function<bool()> blocked) { chooserBlocked_ = std::move(blocked); }
    // Every 2 s while `idle` says so and no prompt is open: both lists read
    // again when the database changed (another run or program sent from the
    // scheme or added to it).
    void followDatabase(std::function<bool()> idle);

    // The run's changes to rows shown.
    void markRow(qint64 id, const std::function<void(Recipient&)>& change);
    void moveRowToEnd(qint64 id);
    void rowSent(qint64 id);
    void rowSkipped(qint64 id, Claim claim);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildListMenus();
    void guarded(const std::function<void()>& work);
    void chooseRecipients();
    void searchChanged(const QString& text);
    void searchEnter();
    void lookupChosen();
    void renameRecipient();
    void tickAll(bool ticked);
    void setStatusAll(int status);
    void setStatusSelected(int status);
    void moveSelected(bool toTop);
    void deleteSelected();
    void clearList(bool sentList);
    void clearExtra(bool sentList);
    void editExtra();
    void exportList(bool sentList);

    ComposerForm& form_;
    Prompter& prompter_;
    QLineEdit* search_;       // `_Search`
    QListWidget* lookup_;     // `_ListBoxLookup`
    QCheckBox* select_;       // `_Select`
    QTabWidget* listPages_;   // `_ListPages`
    QTableView* pendingView_; // `_RzListView`
    QTableView* sentView_;    // `_RzListViewFinished`
    RecipientListModel* pending_;
    RecipientListModel* sent_;
    QLabel* lblRecipient_;
    QLabel* lblRecipientFinished_;
    QMenu* popup_;       // `_PopupMenu`
    QMenu* popupStatus_; // `_PopupMenuStatus`
    QMenu* popupDelete_; // `PopupMenu3`
    QMenu* popupExtra_;  // `PopupMenu2`
    QTableView* currentList_ = nullptr;
    QList<QWidget*> rowButtons_; // enabled with a selected row
    std::function<void()> recipientChooser_;
    std::function<bool()> chooserBlocked_;
    qint64 dataVersion_ = -1;         // of the lists shown, as the database's watch saw it last
    QList<QObject*> chooserControls_; // `_AddUser`, `_SearchButton`, `NAddUser`
};

} // namespace tulvex::ui
