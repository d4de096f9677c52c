#pragma once

#include "common/Prompter.h"
#include "contacts/DirectoryView.h"

#include <QDialog>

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

// The offline WeCom directory: the company's departments as a check tree and
// its stored members as a paged, filtered list; "执行同步" copies the directory
// from WeCom into the local database.
class TfrmWXContactsLocal : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWXContactsLocal(Prompter& prompter, QWidget* parent = nullptr);
    ~TfrmWXContactsLocal() override;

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

// The main window's "企业微信通讯录" tool opens the offline directory.
void InstallWXContactsLocal(TfrmMain& main, Prompter& prompter);

} // namespace tulvex::ui
