/*
 * Shows the users on the left and the rights of the chosen one on the right, and lets the rights
 * be granted or withdrawn and the users added, edited or deleted. The right-hand list and its
 * searching come from TBrowserWindow; this class supplies the filter in currentCondition, the rows
 * in makeRow and a follow-up in afterPage. Choosing a user starts a search unless busy() is set,
 * and askedKey_ lets afterPage catch up on a choice made meanwhile. Deletions and grants are sent
 * as SQL with the uniqid values kept in the last column of each list.
 */
#include "ui/server/UserPrivileges.h"

#include "common/Error.h"
#include "server/remote/Remote.h"
#include "ui/app/Look.h"
#include "ui/server/EditDataUser.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {
// Both enums must match the order of the header labels and of the texts given to each row; UKey
// and RKey hold the uniqid that keysOf turns into numbers for the SQL.
enum UserCol { UNo, UId, UName, UStatus, UCreated, UKey };
enum RightCol { RNm, RName, RGranted, RBlank, RKey };
constexpr int AdminImage = 66;
constexpr int EnabledImage = 52;
constexpr int DisabledImage = 73;

QList<qint64> keysOf(const QList<QTreeWidgetItem*>& items, int column)
{
    QList<qint64> keys;
    for (QTreeWidgetItem* i : items)
        keys.append(i->text(column).toLongLong());
    return keys;
}
} // namespace

TfrmUserPrivileges::TfrmUserPrivileges(Prompter& prompter, QWidget* parent)
    : TBrowserWindow(RightsBrowser(), prompter, parent)
{
    setObjectName(QStringLiteral("TfrmUserPrivileges"));
    setWindowTitle(QStringLiteral("权限管理"));
    // Five titles and five widths in RightCol order; the width of 0 keeps uniqid out of sight
    // while grant still reads it.
    setColumns({QStringLiteral("功能ID"), QStringLiteral("功能名称"), QStringLiteral("是否授权"), QString(),
                QStringLiteral("uniqid")},
               {80, 200, 60, 366, 0});
    fileMenu()->addAction(QStringLiteral("刷新数据(&R)"), this, [this] { searchClick(); });
    fileMenu()->addSeparator();
    fileMenu()->addAction(QStringLiteral("退出(&X)"), this, &TBrowserWindow::reject);

    // left: the users
    auto* left = leftPanel();
    auto* caption = new QLabel(QStringLiteral("用户列表"), left);
    auto* userBar = new QToolBar(left);
    userBar->setObjectName(QStringLiteral("_UserToolbar"));
    userBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The handler is copied into the action, since the parameter is gone by the time of a click.
    // The busy test sits here, so the handlers need none of their own.
    const auto userTool = [&](const char* name, const QString& text, auto handler) {
        QAction* a = userBar->addAction(text, this, [this, handler] {
            if (!busy())
                handler();
        });
        userBar->widgetForAction(a)->setObjectName(QLatin1String(name));
    };
    userTool("_AddUser", QStringLiteral("添加"), [this] { addUser(); });
    userTool("_EditUser", QStringLiteral("编辑"), [this] { editUser(); });
    userTool("_DeleteUser", QStringLiteral("删除"), [this] { deleteUsers(); });
    userTool("_RefreshUsers", QStringLiteral("刷新"), [this] { refreshUsers(false); });
    users_ = new QTreeWidget(left);
    users_->setObjectName(QStringLiteral("_ListViewUsers"));
    users_->setRootIsDecorated(false);
    users_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    users_->setSelectionBehavior(QAbstractItemView::SelectRows);
    users_->setHeaderLabels({QStringLiteral("NO"), QStringLiteral("用户ID"), QStringLiteral("用户名称"),
                             QStringLiteral("Status"), QStringLiteral("createtime"), QStringLiteral("uniqid")});
    for (int c : {UStatus, UCreated, UKey})
        users_->setColumnHidden(c, true);
    users_->setColumnWidth(UNo, 44);
    users_->setColumnWidth(UId, 80);
    users_->setColumnWidth(UName, 104);
    auto* ll = static_cast<QVBoxLayout*>(left->layout());
    ll->insertWidget(0, caption);
    ll->insertWidget(1, userBar);
    ll->insertWidget(2, users_, 1);
    // A choice made while busy starts no search here; afterPage picks it up.
    connect(users_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!busy())
            searchClick();
    });
    connect(users_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!busy())
            editUser();
    });

    // right: title, rights tool bar
    title_ = new QLabel(QStringLiteral("权限列表:"), this);
    title_->setObjectName(QStringLiteral("_RightsTitle"));
    searchBar()->insertWidget(0, title_);
    checkAllBox()->setText(QStringLiteral("勾选全部"));
    rightsBar_ = new QToolBar(this);
    rightsBar_->setObjectName(QStringLiteral("_RightsToolbar"));
    rightsBar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Looked up after the title was inserted at 0, which moved the box by one; with the box at 3
    // the bar goes to 4.
    const int at = searchBar()->indexOf(checkAllBox());
    searchBar()->insertWidget(at + 1, rightsBar_);
    const auto rightTool = [&](const char* name, const QString& text, auto handler) {
        QAction* a = rightsBar_->addAction(text, this, [this, handler] {
            if (!busy())
                handler();
        });
        rightsBar_->widgetForAction(a)->setObjectName(QLatin1String(name));
    };
    rightTool("_Grant", QStringLiteral("授权"), [this] { grant(1); });
    rightTool("_Withdraw", QStringLiteral("取消授权"), [this] { grant(0); });
    rightTool("_RefreshRights", QStringLiteral("刷新"), [this] { searchClick(); });

    // the rights list's pop-up menu
    QMenu* menu = listMenu();
    menu->clear();
    menu->addAction(QStringLiteral("全选(&A)"), this, [this] { list()->selectAll(); });
    // With all set the selection is ignored, otherwise just the selected rows change. Ticks are
    // what grant works on, not the selection.
    const auto tick = [this](bool all, bool on) {
        for (int i = 0; i < list()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list()->topLevelItem(i);
            if (all || item->isSelected())
                item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        }
    };
    menu->addAction(QStringLiteral("全部勾选(&Q)"), this, [tick] { tick(true, true); });
    menu->addAction(QStringLiteral("全部取消勾选(&U)"), this, [tick] { tick(true, false); });
    menu->addAction(QStringLiteral("选中勾选"), this, [tick] { tick(false, true); });
    menu->addAction(QStringLiteral("选中取消勾选"), this, [tick] { tick(false, false); });
    menu->addAction(QStringLiteral("刷新(&R)"), this, [this] { searchClick(); });
}

// The topmost selected row counts, not the current one: with rows 2 and 5 selected, row 2 is
// returned. Without a selection the uniqid is -1 and found is false.
ServerUser TfrmUserPrivileges::chosen(bool* found) const
{
    ServerUser u;
    u.uniqid = -1;
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < users_->topLevelItemCount() && !item; ++i)
        if (users_->topLevelItem(i)->isSelected())
            item = users_->topLevelItem(i);
    *found = item != nullptr;
    if (item) {
        u.uniqid = item->text(UKey).toLongLong();
        u.userId = item->text(UId);
        u.userName = item->text(UName);
        u.status = item->text(UStatus).toInt();
        u.createTime = item->text(UCreated);
    }
    return u;
}

QString TfrmUserPrivileges::currentCondition(bool* noKinds) const
{
    *noKinds = false;
    bool found = false;
    const ServerUser u = chosen(&found);
    // The method is const but also brings the title and the enabled state of the rights side in
    // line with the user, hence the cast.
    auto* self = const_cast<TfrmUserPrivileges*>(this);
    self->title_->setText(found ? QStringLiteral("权限列表: [") + u.userId + QLatin1Char(']') + u.userName
                                : QStringLiteral("权限列表:"));
    // the administrator's rights are shown read-only
    const bool admin = found && IsAdministrator(u.userId);
    self->rightsBar_->setEnabled(!admin);
    self->checkAllBox()->setEnabled(!admin);
    self->list()->setEnabled(!admin);
    // Remembers whose rights are being fetched; without a user this is -1, which also goes into
    // the condition.
    askedKey_ = u.uniqid;
    return RightsCondition(u.uniqid);
}

void TfrmUserPrivileges::afterPage()
{
    // a user chosen while the rights were loading (refused then) gets its rights now
    bool found = false;
    // If rights of user 4 were loading when user 7 was clicked, 7 differs from 4 and a new search
    // starts. Once currentCondition has stored 7 the two agree and the repetition ends.
    if (chosen(&found).uniqid != askedKey_)
        searchClick();
}

QTreeWidgetItem* TfrmUserPrivileges::makeRow(const Dataset& d, int)
{
    const int nm = static_cast<int>(d.asInteger(QStringLiteral("NM")));
    const bool granted = d.asBoolean(QStringLiteral("enable"));
    auto* item = new QTreeWidgetItem({QString::number(nm), DataTagName(nm), granted ? QStringLiteral("是") : QStringLiteral("否"),
                                      QString(), d.asText(QStringLiteral("uniqid"))});
    item->setIcon(RNm, TreeIcon(granted ? 71 : 70));
    return item;
}

namespace {
QIcon userIcon(const QString& userId, int status)
{
    // The administrator image wins over the status; otherwise status 0 means enabled and anything
    // else disabled.
    return TreeIcon(IsAdministrator(userId) ? AdminImage : status == 0 ? EnabledImage : DisabledImage);
}
} // namespace

QTreeWidgetItem* TfrmUserPrivileges::userItem(const ServerUser& u, int rowNo) const
{
    // The item has no parent yet, so the caller must add it to a list, which then owns it.
    auto* item = new QTreeWidgetItem({QString::number(rowNo), u.userId, u.userName, QString::number(u.status),
                                      u.createTime, QString::number(u.uniqid)});
    item->setIcon(UNo, userIcon(u.userId, u.status));
    return item;
}

void TfrmUserPrivileges::showUsers(const QList<ServerUser>& users)
{
    // Keeps clearing and selecting from starting searches; refreshUsers decides afterwards whether
    // the rights are loaded. usersShown comes from this window, so it is not blocked.
    const QSignalBlocker quiet(users_);
    users_->clear();
    int n = 0;
    for (const ServerUser& u : users)
        users_->addTopLevelItem(userItem(u, ++n));
    if (users_->topLevelItemCount() > 0) {
        users_->setCurrentItem(users_->topLevelItem(0));
        users_->topLevelItem(0)->setSelected(true);
    }
    users_->setFocus();
    emit usersShown();
}

void TfrmUserPrivileges::refreshUsers(bool thenRights)
{
    setBusy(true);
    const quint64 id = ++usersLoad_;
    auto users = std::make_shared<QList<ServerUser>>();
    RunOffThread(
        this, [users] { *users = LoadUsers(); },
        [this, users, id, thenRights] {
            // Cleared before the test for an outdated answer, so a dropped answer cannot leave the
            // window busy, and before searchClick loads the rights.
            setBusy(false);
            if (id != usersLoad_)
                return;
            showUsers(*users);
            if (thenRights)
                searchClick();
        },
        [this](const QString& failure) {
            setBusy(false);
            prompter().error(failure);
        });
}

void TfrmUserPrivileges::RefreshDataAll()
{
    refreshUsers(true);
}

TfrmEditData_User* TfrmUserPrivileges::ensureEditor()
{
    if (!editor_)
        editor_ = new TfrmEditData_User(prompter(), this);
    return editor_;
}

void TfrmUserPrivileges::addUser()
{
    TfrmEditData_User* e = ensureEditor();
    e->editNew(QStringLiteral("添加") + QStringLiteral("用户"));
    // The editor is shared by adding and editing, so the handler of the previous opening has to
    // go; otherwise it would run as well on accept.
    disconnect(e, &QDialog::accepted, this, nullptr);
    connect(e, &QDialog::accepted, this, [this, e] {
        ServerUser u;
        u.uniqid = e->tag();
        u.userId = e->userId();
        u.userName = e->userName();
        u.status = e->enabled() ? 0 : 1;
        QTreeWidgetItem* item = userItem(u, users_->topLevelItemCount() + 1);
        users_->addTopLevelItem(item);
        {
            // The selection changes are silenced so that they start no search of their own; the
            // single call below loads the rights.
            const QSignalBlocker quiet(users_);
            users_->clearSelection();
            users_->setCurrentItem(item);
            item->setSelected(true);
        }
        users_->setFocus();
        searchClick();   // its rights
    });
    e->open();
}

void TfrmUserPrivileges::editUser()
{
    bool found = false;
    const ServerUser u = chosen(&found);
    if (!found) {
        prompter().warn(QStringLiteral("请选择要编辑的用户."));
        return;
    }
    TfrmEditData_User* e = ensureEditor();
    e->editUser(u);
    disconnect(e, &QDialog::accepted, this, nullptr);
    // Finds the row by key instead of keeping an item pointer, which would dangle if the list were
    // rebuilt while the editor is open.
    connect(e, &QDialog::accepted, this, [this, e, key = u.uniqid] {
        for (int i = 0; i < users_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = users_->topLevelItem(i);
            if (item->text(UKey).toLongLong() != key)
                continue;
            // The administrator stays at status 0 even when the editor's enabled() is false.
            const int status = e->enabled() || IsAdministrator(item->text(UId)) ? 0 : 1;
            item->setText(UName, e->userName());
            item->setText(UStatus, QString::number(status));
            item->setIcon(UNo, userIcon(item->text(UId), status));
        }
    });
    e->open();
}

void TfrmUserPrivileges::deleteUsers()
{
    const QList<QTreeWidgetItem*> selected = users_->selectedItems();
    if (selected.isEmpty()) {
        prompter().warn(QStringLiteral("请选中要删除的用户."));
        return;
    }
    // Alone, the administrator is refused with a message; in a larger selection it is left out
    // below. Three selected rows with the administrator among them give 2 keys, and the final
    // message says 2.
    if (selected.size() == 1 && IsAdministrator(selected.first()->text(UId))) {
        prompter().warn(QStringLiteral("无权删除系统管理员."));
        return;
    }
    if (!prompter().ask(QStringLiteral("是否要删除选中用户? ")))
        return;
    QList<QTreeWidgetItem*> others;
    for (QTreeWidgetItem* i : selected)
        if (!IsAdministrator(i->text(UId)))
            others.append(i);
    runChange(DeleteUsersSql(keysOf(others, UKey)), [this, n = others.size()] {
        prompter().inform(QStringLiteral("删除完成，请确认. 成功删除 ") + QString::number(n) + QStringLiteral(" 个用户."));
        refreshUsers(true);
    });
}

void TfrmUserPrivileges::grant(int enable)
{
    bool found = false;
    const ServerUser u = chosen(&found);
    if (found && IsAdministrator(u.userId))
        return;   // read-only
    QList<QTreeWidgetItem*> checked;
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
        if (list()->topLevelItem(i)->checkState(0) == Qt::Checked)
            checked.append(list()->topLevelItem(i));
    if (checked.isEmpty()) {
        prompter().warn(QStringLiteral("请勾选要处理的项."));
        return;
    }
    // enable is 1 to grant and 0 to withdraw, and picks both the wording and the SQL.
    const QString caption = enable ? QStringLiteral("授权") : QStringLiteral("取消授权");
    if (!prompter().ask(QStringLiteral("是否要") + caption + QStringLiteral("勾选的项?")))
        return;
    // The number of ticked rows is copied, not counted later, and the rights are searched again
    // after the change so the list shows the new state.
    runChange(GrantSql(enable, keysOf(checked, RKey)), [this, caption, n = checked.size()] {
        prompter().inform(QStringLiteral("完成") + caption + QStringLiteral("，请确认. 成功处理 ") + QString::number(n)
                          + QStringLiteral(" 项."));
        searchClick();
    });
}

} // namespace tulvex::ui
