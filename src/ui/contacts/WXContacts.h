#pragma once

#include "common/Prompter.h"
#include "contacts/DirectoryView.h"

#include <QDialog>

#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QTreeWidget;

namespace tulvex {
class DirectorySyncRun;
}

namespace tulvex::ui {

class TfrmMain;

// A stored WeCom directory of the current company: its departments as a check
// tree and its members as a paged, filtered list; "执行同步" copies the
// directory from WeCom into the store. The source decides which store: the
// offline directory `TfrmWXContactsLocal` reads the local database, the server
// directory `TfrmWXContacts` the company server (without the alias column).
class TfrmWXContacts : public QDialog {
    Q_OBJECT
public:
    TfrmWXContacts(Prompter& prompter, std::unique_ptr<DirectorySource> source, QWidget* parent = nullptr);
    ~TfrmWXContacts() override;

    void showDirectory();
    void refreshAll();
    void search();
    bool busy() const;
    int pageSize() const { return pageSize_; }
    const DirectoryPage& current() const { return current_; }

private:
    void fillTree();
    void fillList();
    void execute();
    void showProgress(const QString& text);
    void showDetails();

    Prompter& prompter_;
    std::unique_ptr<DirectorySource> source_;
    QList<int> columns_;           // the shown columns (indices into the column table)
    DepartmentTree tree_;
    DirectoryPage current_;
    int page_ = 1;
    int pageSize_ = 100;
    QTreeWidget* treeView_;        // `_TreeView`
    QCheckBox* allDepartments_;    // `chkItemCheck`
    QComboBox* fields_;            // `_fields`
    QLineEdit* keyword_;           // `_Keyword`
    QCheckBox* check_;             // `_check`
    QTreeWidget* list_;            // `_ListView`
    QPlainTextEdit* debug_;        // `_debug`
    QLabel* status_;               // `_StatusBar`
    QLabel* progress_;             // `_ProcessPanel`
    QAction* showIds_;             // "组织架构显示ID"
    DirectorySyncRun* run_;
};

// The offline directory is the same window over the local database.
using TfrmWXContactsLocal = TfrmWXContacts;

// The main window's "企业微信通讯录" tool opens the offline directory.
void InstallWXContactsLocal(TfrmMain& main, Prompter& prompter);
// The offline directory window (object name "TfrmWXContactsLocal", caption "企业微信通讯录").
TfrmWXContacts* NewWXContactsLocal(Prompter& prompter, QWidget* parent);
// The server directory window (object name "TfrmWXContacts"); `caption` is the
// navigation row's, shown with the server suffix.
TfrmWXContacts* NewWXContactsServer(Prompter& prompter, const QString& caption, QWidget* parent);

} // namespace tulvex::ui
