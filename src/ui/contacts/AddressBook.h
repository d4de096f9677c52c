#pragma once

#include "common/Prompter.h"
#include "contacts/AddressBook.h"

#include <QDialog>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;
class QTreeWidget;
class QWidget;

namespace tulvex::ui {

class TfrmMain;
class TfrmSendSMS;

// One address-book entry: add (uniqid 0) or edit.
class TfrmAddressbookedit : public QDialog {
    Q_OBJECT
public:
    TfrmAddressbookedit(qint64 uniqid, Prompter& prompter, QWidget* parent = nullptr);
    // The entry as saved (valid after Accepted).
    const AddressEntry& entry() const { return entry_; }

private:
    void save();

    Prompter& prompter_;
    AddressEntry entry_;
    QList<QLineEdit*> edits_;   // one per column, named "_" + column
};

// The local address book: search, groups, pages, add/edit/delete, merge,
// random passwords, CSV import and export, and (opened for the composer) the
// recipients chosen from it.
class TfrmAddressBook : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAddressBook(Prompter& prompter, QWidget* parent = nullptr);

    // Shown as the plain address book (no recipient panel) or for picking recipients.
    void showBook(bool forRecipients);
    void search();
    int page() const { return page_; }
    int pages() const;
    const QList<AddressEntry>& rows() const { return rows_; }

signals:
    // "确定" with recipient lines: each "name<TAB>mobile", in order.
    void recipientsChosen(const QStringList& lines);

private:
    void showPage();
    void fillGroupValues();
    QList<qint64> selectedIds() const;
    QString selectedName() const;
    bool needSelection();
    void addEntry();
    void editEntry();
    void deleteSelected();
    void deleteAll();
    void merge();
    void renewPasswords(bool selectedOnly);
    void clearPasswords(bool selectedOnly);
    void addRecipients();
    void importCsv();
    void exportCsv();
    PasswordRule passwordRule() const;
    void guarded(const std::function<void()>& work);

    Prompter& prompter_;
    QList<AddressEntry> rows_;
    int page_ = 1;
    QLineEdit* find_;            // `_Find`
    QRadioButton* nameColumn_;   // `_NameColumn`
    QRadioButton* moreColumn_;   // `_MoreColumn`
    QLabel* total_;              // `_TotalCaption`
    QSpinBox* pageCount_;        // `_Pagecount`
    QPushButton* last_;          // `_Last` "上一页"
    QPushButton* next_;          // `_Next` "下一页"
    QComboBox* groups_;          // `_Groups`
    QToolButton* groupValue_;    // `_GroupValue`: a menu of checkable values
    QMenu* groupMenu_;
    QSpinBox* length_;           // `_L`
    QToolButton* abcd_;          // `_ABCD`: the character sets
    QMenu* abcdMenu_;
    QCheckBox* showPasswords_;   // `_ShowPasswords`
    QTreeWidget* list_;          // `_ListView`
    QWidget* recipientPanel_;    // `_StatusBar`
    QListWidget* recipients_;    // `_ListBoxRecipient`
    QLabel* recipientCount_;     // `_lblRecipicent`
    QPushButton* addRecipient_;  // `_Recipient` "添加>"
    QWidget* okPanel_;           // `_PanelOK`
};

// The address book opens from the main window's row 9000 (tool button and menu item).
TfrmAddressBook* InstallAddressBookWindow(TfrmMain& main, Prompter& prompter);

// The composer's "添加收信人" (its button, the search box's button, the list
// menu's item) opens the book for picking; the people chosen with "确定"
// become recipients of the current scheme, in order, through AddListItem.
void ChooseRecipientsFromAddressBook(TfrmAddressBook* book, TfrmSendSMS* composer);

} // namespace tulvex::ui
