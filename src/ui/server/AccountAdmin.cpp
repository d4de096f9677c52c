/*
 * Lists the saved connections and starts creating, changing and deleting them. Each row carries
 * its record: the visible texts, plus the key and the stored password as item data, and
 * editConnection() fills the editor from these without another query. The editor does its own
 * saving; its accepted signal brings control back to reload(). Deletion is done here and also ends
 * in reload(), so the rows are always rebuilt from the database, never patched.
 */
#include "ui/server/AccountAdmin.h"

#include "common/Error.h"
#include "server/SignIn.h"
#include "store/Database.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

using namespace tulvex::server;

// Sets up toolbar, list, context menu and count line. No rows are read here; that waits for
// showEvent().
TfrmAccountAdmin::TfrmAccountAdmin(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("frmAccountAdmin"));
    setWindowTitle(QStringLiteral("连接管理"));
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Takes a pointer to a member without parameters, so any such method can be put on the toolbar
    // with one call.
    auto add = [&](const char* name, const QString& caption, void (TfrmAccountAdmin::*slot)()) {
        QAction* a = bar->addAction(caption);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add("actNew", QStringLiteral("新建连接"), &TfrmAccountAdmin::newConnection);
    add("actEdit", QStringLiteral("修改连接"), &TfrmAccountAdmin::editConnection);
    add("actDelete", QStringLiteral("删除连接"), &TfrmAccountAdmin::deleteConnections);
    QAction* quit = bar->addAction(QStringLiteral("退出"));
    quit->setObjectName(QStringLiteral("actExit"));
    connect(quit, &QAction::triggered, this, &QDialog::close);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("lvAccounts"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({QStringLiteral("连接名"), QStringLiteral("连接地址"), QStringLiteral("登录名"),
                            QStringLiteral("密码"), QStringLiteral("保存密码")});
    list_->header()->resizeSection(0, 140);
    list_->header()->resizeSection(1, 160);
    // The lambda drops the item and column of the signal, as editConnection() takes none and works
    // from the current row.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { editConnection(); });

    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("PopupMenu"));
    QAction* all = popup_->addAction(QStringLiteral("全选(&A)"));
    all->setObjectName(QStringLiteral("mSelectAll"));
    connect(all, &QAction::triggered, list_, &QTreeWidget::selectAll);
    connect(popup_->addAction(QStringLiteral("新建连接(&N)")), &QAction::triggered, this, &TfrmAccountAdmin::newConnection);
    connect(popup_->addAction(QStringLiteral("修改连接(&E)")), &QAction::triggered, this, &TfrmAccountAdmin::editConnection);
    connect(popup_->addAction(QStringLiteral("删除连接(&D)")), &QAction::triggered, this,
            &TfrmAccountAdmin::deleteConnections);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the coordinates of the list's viewport, not of the list with its
    // header, so it has to be mapped through the viewport or the menu would open too high.
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { popup_->popup(list_->viewport()->mapToGlobal(p)); });

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("StatusBar"));
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(bar);
    lay->addWidget(list_, 1);
    lay->addWidget(status_);
    resize(640, 360);
}

// Reads the list afresh on each showing, so changes made while the window was closed appear.
void TfrmAccountAdmin::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    reload();
}

// If reading fails, the error is shown and rows stays empty: the old entries are already cleared,
// and the count line says 0.
void TfrmAccountAdmin::reload()
{
    list_->clear();
    QList<Account> rows;
    try {
        rows = ListAccounts(LocalDb());
    } catch (const Error& e) {
        prompter_.error(e.text());
    }
    for (const Account& a : rows) {
        // These texts are also data: editConnection() reads name, address and user from columns 0
        // to 2 and compares column 4 with "是". Changing the order or the wording here means
        // changing it there too. The password column shows a fixed mask.
        auto* item = new QTreeWidgetItem(list_, {a.name, a.addr, a.username, QStringLiteral("********"),
                                                 a.issavepwd ? QStringLiteral("是") : QStringLiteral("否")});
        // Column 0 holds the record's key, column 1 the password in its stored form, which the
        // editor needs in order to keep it unchanged.
        item->setData(0, Qt::UserRole, a.uniqid);
        item->setData(1, Qt::UserRole, a.password);
    }
    status_->setText(QStringLiteral(" 共 ") + QString::number(rows.size()) + QStringLiteral(" 项"));
}

void TfrmAccountAdmin::newConnection()
{
    // The signal is connected only where the editor is created. Connecting at each opening would
    // add a further reload() per save every time.
    if (!editor_) {
        editor_ = new TfrmAccountModi(prompter_, this);
        connect(editor_, &QDialog::accepted, this, &TfrmAccountAdmin::reload);
    }
    // The editor is reused, so its fields must be reset before it opens, or they would show the
    // previous connection.
    editor_->beginNew();
    editor_->open();
}

void TfrmAccountAdmin::editConnection()
{
    QTreeWidgetItem* item = list_->currentItem();
    // A row can be current without being selected, for example after a Ctrl+click that deselects
    // it, so both are checked. With several rows selected, the current one is edited.
    if (!item || !item->isSelected()) {
        prompter_.warn(QStringLiteral("请选择要修改的连接."));
        return;
    }
    if (!editor_) {
        editor_ = new TfrmAccountModi(prompter_, this);
        connect(editor_, &QDialog::accepted, this, &TfrmAccountAdmin::reload);
    }
    editor_->beginEdit(item->data(0, Qt::UserRole).toLongLong(), item->text(0), item->text(1), item->text(2),
                       item->data(1, Qt::UserRole).toString(), item->text(4) == QStringLiteral("是"));
    editor_->open();
}

void TfrmAccountAdmin::deleteConnections()
{
    const QList<QTreeWidgetItem*> chosen = list_->selectedItems();
    if (chosen.isEmpty()) {
        prompter_.warn(QStringLiteral("请选择要删除的项"));
        list_->setFocus();
        return;
    }
    // One chosen row is named in the question; for three rows it gives the number instead:
    // "是否要删除选中的 3 个项?".
    const QString question = chosen.size() == 1
        ? QStringLiteral("是否要删除: ") + chosen.first()->text(0)
        : QStringLiteral("是否要删除选中的 ") + QString::number(chosen.size()) + QStringLiteral(" 个项?");
    if (!prompter_.ask(question))
        return;
    QList<qint64> keys;
    for (QTreeWidgetItem* i : chosen)
        keys << i->data(0, Qt::UserRole).toLongLong();
    try {
        DeleteAccounts(LocalDb(), keys);
    } catch (const Error& e) {
        prompter_.error(e.text());
    }
    // Runs after a failed deletion as well, so the list shows what the database really holds.
    reload();
}

} // namespace tulvex::ui
