#pragma once

#include "server/UserAdmin.h"
#include "ui/server/Browser.h"

class QLabel;
class QToolBar;

namespace tulvex::ui {

class TfrmEditData_User;

// "权限管理": the server's users on the left, the chosen user's rights (one row per
// server menu row, paged) on the right; adds, edits and deletes users and grants
// or withdraws rights. The administrator's name, status and rights are shown but
// never changed and it is never deleted; the server has to hold the same line.
class TfrmUserPrivileges : public TBrowserWindow {
    Q_OBJECT
public:
    explicit TfrmUserPrivileges(Prompter& prompter, QWidget* parent = nullptr);

    void RefreshDataAll() override;
    void refreshUsers(bool thenRights);
    void addUser();
    void editUser();
    void deleteUsers();
    void grant(int enable);

    QTreeWidget* users() const { return users_; }
    TfrmEditData_User* editor() const { return editor_; }

signals:
    void usersShown();

protected:
    QString currentCondition(bool* noKinds) const override;
    QTreeWidgetItem* makeRow(const server::Dataset& d, int rowNo) override;
    void afterPage() override;

private:
    server::ServerUser chosen(bool* found) const;
    void showUsers(const QList<server::ServerUser>& users);
    QTreeWidgetItem* userItem(const server::ServerUser& u, int rowNo) const;
    TfrmEditData_User* ensureEditor();

    QTreeWidget* users_;
    QLabel* title_;
    QToolBar* rightsBar_;
    quint64 usersLoad_ = 0;
    mutable qint64 askedKey_ = -1;   // the user whose rights were last asked for
    TfrmEditData_User* editor_ = nullptr;
};

} // namespace tulvex::ui
