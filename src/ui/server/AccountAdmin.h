/*
 * Declares the window that shows the saved connections and passes the entry of a single one to a
 * child dialog.
 */
#pragma once

#include "common/Prompter.h"
#include "ui/server/AccountModi.h"

#include <QDialog>

class QLabel;
class QMenu;
class QTreeWidget;

namespace tulvex::ui {

// "连接管理": the saved connections.
class TfrmAccountAdmin : public QDialog {
    Q_OBJECT
public:
    TfrmAccountAdmin(Prompter& prompter, QWidget* parent = nullptr);
    void reload();
    void newConnection();
    void editConnection();
    void deleteConnections();
    TfrmAccountModi* editor() const { return editor_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Prompter& prompter_;
    QTreeWidget* list_;
    QLabel* status_;
    QMenu* popup_;
    // Null until a connection is first created or edited, then the same dialog is used for both.
    TfrmAccountModi* editor_ = nullptr;
};

} // namespace tulvex::ui
