/*
 * Shows the local address book in a paged list with search, grouping, editing, merging and
 * password tools, and a dialog for editing one contact. search() gathers the filters and loads all
 * matches into rows_; showPage() then draws one page of them, so paging and unmasking need no new
 * query. Actions that change the database run search() again, except an edit, which patches rows_
 * in place. Most handlers run inside guarded(), which turns an Error into a message. The same
 * window also serves as a recipient picker, which sends the chosen lines out through a signal.
 */
#include "ui/contacts/AddressBook.h"

#include "app/NavTree.h"
#include "common/Error.h"
#include "store/Database.h"
#include "ui/app/MainWindow.h"
#include "ui/compose/SendSMS.h"
#include "ui/contacts/AddressbookGuide.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

// Column 0 of each row carries the contact's database id under this role, so actions find the
// right record however the list is sorted.
constexpr int IdRole = Qt::UserRole + 1;
// For display only; rows_ keeps the real password, which is why it can be revealed without a
// query.
const QString Masked = QStringLiteral("******");

} // namespace

// ---- TfrmAddressbookedit

TfrmAddressbookedit::TfrmAddressbookedit(qint64 uniqid, Prompter& prompter, QWidget* parent)
    : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmAddressbookedit"));
    // An id of 0 stands for a new contact. An Error thrown here passes out of the constructor to
    // the guarded() call that opened the dialog.
    entry_ = LoadAddressEntry(LocalDb(), uniqid);
    entry_.uniqid = uniqid;
    setWindowTitle(uniqid ? QStringLiteral("联系人:") + entry_.name() : QStringLiteral("联系人"));
    auto* lay = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* save = new QToolButton(this);
    save->setObjectName(QStringLiteral("_SaveAndClose"));
    save->setText(QStringLiteral("保存并关闭"));
    save->setToolTip(QStringLiteral("保存此邮件并关闭窗口"));
    save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("RzToolButton1"));
    close->setText(QStringLiteral("关闭"));
    bar->addWidget(save);
    bar->addWidget(close);
    bar->addStretch(1);
    lay->addLayout(bar);
    auto* form = new QFormLayout;
    // Paired with AddressBookColumns() by position, so a new or moved column needs the same change
    // here; there must be at least as many labels as columns.
    static const char* const labels[] = {"名称", "别名", "性别", "手机号码", "国家地区", "省市", "市县",
                                         "职位", "公司", "部门", "办公室", "电话", "随机密码"};
    const QStringList columns = AddressBookColumns();
    for (int i = 0; i < columns.size(); ++i) {
        auto* edit = new QLineEdit(entry_.values.value(i), this);
        edit->setObjectName(QLatin1Char('_') + columns.at(i));
        // The password can't be typed here; it changes through the book's renew and clear
        // commands. save() still reads this field and writes its value back with the others.
        if (columns.at(i) == QLatin1String("Password")) {
            edit->setReadOnly(true);
            edit->setEchoMode(QLineEdit::Password);
        }
        // Enter moves on to the next field and does nothing on the last one. The index is captured
        // by value, since the loop variable is gone when the key is pressed.
        connect(edit, &QLineEdit::returnPressed, this, [this, i] {
            if (i + 1 < edits_.size())
                edits_.at(i + 1)->setFocus();
        });
        edits_ << edit;
        form->addRow(QString::fromUtf8(labels[i]), edit);
    }
    lay->addLayout(form);
    setMinimumWidth(380);
    connect(save, &QToolButton::clicked, this, &TfrmAddressbookedit::save);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
}

void TfrmAddressbookedit::save()
{
    // Works on a copy, so a refused name or a failed write leaves entry_ as it was loaded.
    AddressEntry e = entry_;
    for (int i = 0; i < edits_.size(); ++i)
        e.setValue(AddressBookColumns().at(i), edits_.at(i)->text());
    // Trimming serves only this test: a name of blanks is refused, but " Li " is stored with its
    // blanks.
    if (e.name().trimmed().isEmpty()) {
        prompter_.warn(QStringLiteral("名称不能为空,请重新输入."));
        edits_.first()->setFocus();
        return;
    }
    try {
        // The returned id replaces the 0 of a new contact before the entry is kept.
        e.uniqid = SaveAddressEntry(LocalDb(), e);
    } catch (const Error& err) {
        prompter_.error(err.text());
        return;
    }
    // Must come before accept(), because the book reads the entry back in its accepted handler.
    entry_ = e;
    accept();
}

// ---- TfrmAddressBook

TfrmAddressBook::TfrmAddressBook(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    // Builds all widgets first and connects signals near the end, so that filling the combo box
    // and setting defaults starts no search. The data is first loaded by showBook().
    setObjectName(QStringLiteral("TfrmAddressBook"));
    setWindowTitle(QStringLiteral("本地通讯簿"));
    resize(960, 600);
    auto* lay = new QVBoxLayout(this);

    auto* menus = new QMenuBar(this);
    menus->setObjectName(QStringLiteral("_MainMenu"));
    QMenu* file = menus->addMenu(QStringLiteral("文件(&F)"));
    QMenu* tools = menus->addMenu(QStringLiteral("工具(&T)"));
    lay->setMenuBar(menus);

    // search row
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(QStringLiteral("搜索(&S):"), this));
    find_ = new QLineEdit(this);
    find_->setObjectName(QStringLiteral("_Find"));
    searchRow->addWidget(find_, 1);
    auto* go = new QPushButton(QStringLiteral("搜索(&G)"), this);
    go->setObjectName(QStringLiteral("_Search"));
    searchRow->addWidget(go);
    nameColumn_ = new QRadioButton(QStringLiteral("名称"), this);
    nameColumn_->setObjectName(QStringLiteral("_NameColumn"));
    nameColumn_->setChecked(true);
    moreColumn_ = new QRadioButton(QStringLiteral("更多列"), this);
    moreColumn_->setObjectName(QStringLiteral("_MoreColumn"));
    searchRow->addWidget(nameColumn_);
    searchRow->addWidget(moreColumn_);
    total_ = new QLabel(this);
    total_->setObjectName(QStringLiteral("_TotalCaption"));
    total_->hide();
    searchRow->addWidget(total_);
    searchRow->addWidget(new QLabel(QStringLiteral("每页"), this));
    pageCount_ = new QSpinBox(this);
    pageCount_->setObjectName(QStringLiteral("_Pagecount"));
    // The lower bound of 50 also keeps the page size from being zero when the number of pages is
    // worked out.
    pageCount_->setRange(50, 9999999);
    pageCount_->setValue(500);
    searchRow->addWidget(pageCount_);
    last_ = new QPushButton(QStringLiteral("上一页"), this);
    last_->setObjectName(QStringLiteral("_Last"));
    next_ = new QPushButton(QStringLiteral("下一页"), this);
    next_->setObjectName(QStringLiteral("_Next"));
    last_->hide();
    next_->hide();
    searchRow->addWidget(last_);
    searchRow->addWidget(next_);
    lay->addLayout(searchRow);

    // group row and tool row
    auto* toolRow = new QHBoxLayout;
    toolRow->addWidget(new QLabel(QStringLiteral("分组显示(&G):"), this));
    groups_ = new QComboBox(this);
    groups_->setObjectName(QStringLiteral("_Groups"));
    // The order must match AddressGroup, because the current index is cast straight to that type
    // in search() and fillGroupValues().
    groups_->addItems({QStringLiteral("显示所有"), QStringLiteral("公司"), QStringLiteral("部门"), QStringLiteral("办公室"),
                       QStringLiteral("职位")});
    toolRow->addWidget(groups_);
    groupValue_ = new QToolButton(this);
    groupValue_->setObjectName(QStringLiteral("_GroupValue"));
    groupValue_->setPopupMode(QToolButton::InstantPopup);
    groupMenu_ = new QMenu(groupValue_);
    groupMenu_->setObjectName(QStringLiteral("_GroupValueMenu"));
    groupValue_->setMenu(groupMenu_);
    groupValue_->hide();
    toolRow->addWidget(groupValue_);
    auto tool = [&](const char* name, const QString& text) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        toolRow->addWidget(b);
        return b;
    };
    QToolButton* selectAll = tool("_SelectAll", QStringLiteral("选择所有行"));
    QToolButton* add = tool("_Add", QStringLiteral("添加联系人"));
    QToolButton* del = tool("_Delete", QStringLiteral("删除"));
    QToolButton* props = tool("_Properties", QStringLiteral("属性"));
    QToolButton* merge = tool("_Merge", QStringLiteral("合并重复行"));
    QToolButton* passwords = tool("_Passwords", QStringLiteral("随机密码管理"));
    passwords->setPopupMode(QToolButton::InstantPopup);
    auto* pwMenu = new QMenu(passwords);
    passwords->setMenu(pwMenu);
    QAction* renewSel = pwMenu->addAction(QStringLiteral("当前选中项重新生成随机密码"));
    QAction* renewAll = pwMenu->addAction(QStringLiteral("全部重新生成随机密码"));
    QAction* clearSel = pwMenu->addAction(QStringLiteral("删除当前选中项随机密码"));
    QAction* clearAll = pwMenu->addAction(QStringLiteral("删除全部随机密码"));
    toolRow->addWidget(new QLabel(QStringLiteral("密码长度:"), this));
    length_ = new QSpinBox(this);
    length_->setObjectName(QStringLiteral("_L"));
    length_->setRange(3, 36);
    length_->setValue(8);
    toolRow->addWidget(length_);
    abcd_ = tool("_ABCD", QStringLiteral("字符"));
    abcd_->setToolTip(QStringLiteral("随机密码包含的字符"));
    abcd_->setPopupMode(QToolButton::InstantPopup);
    abcdMenu_ = new QMenu(abcd_);
    // The order matters: passwordRule() reads these entries by position, 0 to 3. Punctuation
    // starts unticked, the other three ticked.
    for (const QString& s : {QStringLiteral("数字"), QStringLiteral("小写字母"), QStringLiteral("大写字母"), QStringLiteral("标点符号")}) {
        QAction* a = abcdMenu_->addAction(s);
        a->setCheckable(true);
        a->setChecked(s != QStringLiteral("标点符号"));
    }
    abcd_->setMenu(abcdMenu_);
    showPasswords_ = new QCheckBox(QStringLiteral("显示密码"), this);
    showPasswords_->setObjectName(QStringLiteral("_ShowPasswords"));
    toolRow->addWidget(showPasswords_);
    toolRow->addStretch(1);
    lay->addLayout(toolRow);

    // list and recipient panel
    auto* middle = new QHBoxLayout;
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("_ListView"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setToolTip(QStringLiteral("按住Ctrl键或Shift键 可多选"));
    list_->setHeaderLabels(AddressBookFieldNames());
    list_->setSortingEnabled(true);
    // Column -1 means no sort column, so rows keep the order of the search result until the
    // operator clicks a header.
    list_->sortByColumn(-1, Qt::AscendingOrder);
    // The right-click menu is made of the actions added to the list itself further down.
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    middle->addWidget(list_, 1);
    recipientPanel_ = new QWidget(this);
    recipientPanel_->setObjectName(QStringLiteral("_StatusBar"));
    auto* rl = new QVBoxLayout(recipientPanel_);
    addRecipient_ = new QPushButton(QStringLiteral("添加>"), recipientPanel_);
    addRecipient_->setObjectName(QStringLiteral("_Recipient"));
    auto* remove = new QPushButton(QStringLiteral("<移除"), recipientPanel_);
    remove->setObjectName(QStringLiteral("RzButton1"));
    auto* allRecipients = new QPushButton(QStringLiteral("全选"), recipientPanel_);
    allRecipients->setObjectName(QStringLiteral("RzButton2"));
    recipients_ = new QListWidget(recipientPanel_);
    recipients_->setObjectName(QStringLiteral("_ListBoxRecipient"));
    recipients_->setToolTip(QStringLiteral("鼠标双击此列表项取消选择"));
    recipients_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    recipientCount_ = new QLabel(QStringLiteral("计数:"), recipientPanel_);
    recipientCount_->setObjectName(QStringLiteral("_lblRecipicent"));
    rl->addWidget(addRecipient_);
    rl->addWidget(remove);
    rl->addWidget(allRecipients);
    rl->addWidget(recipients_, 1);
    rl->addWidget(recipientCount_);
    recipientPanel_->setFixedWidth(240);
    middle->addWidget(recipientPanel_);
    lay->addLayout(middle, 1);

    okPanel_ = new QWidget(this);
    okPanel_->setObjectName(QStringLiteral("_PanelOK"));
    auto* ol = new QHBoxLayout(okPanel_);
    auto* ok = new QPushButton(QStringLiteral("确定"), okPanel_);
    ok->setObjectName(QStringLiteral("RzButton3"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), okPanel_);
    cancel->setObjectName(QStringLiteral("RzButton4"));
    ol->addStretch(1);
    ol->addWidget(ok);
    ol->addWidget(cancel);
    lay->addWidget(okPanel_);

    // menus
    QAction* mAdd = file->addAction(QStringLiteral("添加联系人(&E)"), QKeySequence(QStringLiteral("Ctrl+A")));
    QAction* mDel = file->addAction(QStringLiteral("删除(&D)"));
    QAction* mProps = file->addAction(QStringLiteral("属性(&R)"));
    QAction* mDelAll = file->addAction(QStringLiteral("删除所有记录"));
    mDelAll->setObjectName(QStringLiteral("N11"));
    QAction* mClose = file->addAction(QStringLiteral("关闭(&C)"));
    QMenu* importMenu = tools->addMenu(QStringLiteral("导入(&I)"));
    QAction* importCsvAction = importMenu->addAction(QStringLiteral("CSV文件(*.csv)..."));
    importCsvAction->setObjectName(QStringLiteral("CSV1"));
    QAction* importSheetAction = importMenu->addAction(QStringLiteral("Excel文件(*.xlsx;*.xls)..."));
    importSheetAction->setObjectName(QStringLiteral("Excel1"));
    QMenu* exportMenu = tools->addMenu(QStringLiteral("导出(&E)"));
    QAction* exportCsvAction = exportMenu->addAction(QStringLiteral("CSV文件(*.csv)..."));
    exportCsvAction->setObjectName(QStringLiteral("CSVcsv1"));
    // A null slot marks the entry that selects all rows, which goes straight to the list; the
    // others run through guarded(). The init-capture copies the structured binding, which a plain
    // capture can't do before C++20.
    for (const auto& [text, slot] : std::initializer_list<std::pair<QString, void (TfrmAddressBook::*)()>>{
             {QStringLiteral("选择所有行(&A)"), nullptr},
             {QStringLiteral("添加联系人(&E)..."), &TfrmAddressBook::addEntry},
             {QStringLiteral("删除(&D)"), &TfrmAddressBook::deleteSelected},
             {QStringLiteral("属性(&R)"), &TfrmAddressBook::editEntry}}) {
        auto* a = new QAction(text, list_);
        list_->addAction(a);
        if (slot)
            connect(a, &QAction::triggered, this, [this, slot = slot] { guarded([this, slot] { (this->*slot)(); }); });
        else
            connect(a, &QAction::triggered, list_, &QTreeWidget::selectAll);
    }

    // Connects a signal to a member without parameters and drops the signal's own arguments, such
    // as the checked flag of clicked(). An Error in the slot ends up in guarded().
    auto on = [this](auto* sender, auto signal, void (TfrmAddressBook::*slot)()) {
        connect(sender, signal, this, [this, slot] { guarded([this, slot] { (this->*slot)(); }); });
    };
    on(go, &QPushButton::clicked, &TfrmAddressBook::search);
    connect(find_, &QLineEdit::returnPressed, this, [this] { guarded([this] { search(); }); });
    connect(nameColumn_, &QRadioButton::clicked, this, [this] { guarded([this] { search(); }); });
    connect(moreColumn_, &QRadioButton::clicked, this, [this] { guarded([this] { search(); }); });
    connect(pageCount_, &QSpinBox::editingFinished, this, [this] { guarded([this] { search(); }); });
    // Both page buttons stay visible on the first and last page, so these range checks are what
    // keeps page_ within bounds.
    connect(next_, &QPushButton::clicked, this, [this] {
        if (page_ < pages()) {
            ++page_;
            showPage();
        }
    });
    connect(last_, &QPushButton::clicked, this, [this] {
        if (page_ > 1) {
            --page_;
            showPage();
        }
    });
    // The value menu has to be rebuilt first: search() reads its ticks, and those of the previous
    // group would otherwise still filter the result.
    connect(groups_, &QComboBox::currentIndexChanged, this, [this] { guarded([this] { fillGroupValues(); search(); }); });
    connect(selectAll, &QToolButton::clicked, list_, &QTreeWidget::selectAll);
    on(add, &QToolButton::clicked, &TfrmAddressBook::addEntry);
    on(mAdd, &QAction::triggered, &TfrmAddressBook::addEntry);
    on(del, &QToolButton::clicked, &TfrmAddressBook::deleteSelected);
    on(mDel, &QAction::triggered, &TfrmAddressBook::deleteSelected);
    on(props, &QToolButton::clicked, &TfrmAddressBook::editEntry);
    on(mProps, &QAction::triggered, &TfrmAddressBook::editEntry);
    on(mDelAll, &QAction::triggered, &TfrmAddressBook::deleteAll);
    on(merge, &QToolButton::clicked, &TfrmAddressBook::merge);
    connect(mClose, &QAction::triggered, this, &QDialog::close);
    connect(renewSel, &QAction::triggered, this, [this] { guarded([this] { renewPasswords(true); }); });
    connect(renewAll, &QAction::triggered, this, [this] { guarded([this] { renewPasswords(false); }); });
    connect(clearSel, &QAction::triggered, this, [this] { guarded([this] { clearPasswords(true); }); });
    connect(clearAll, &QAction::triggered, this, [this] { guarded([this] { clearPasswords(false); }); });
    connect(showPasswords_, &QCheckBox::toggled, this, [this] { showPage(); });
    on(importCsvAction, &QAction::triggered, &TfrmAddressBook::importCsv);
    on(importSheetAction, &QAction::triggered, &TfrmAddressBook::importCsv);
    on(exportCsvAction, &QAction::triggered, &TfrmAddressBook::exportCsv);
    on(addRecipient_, &QPushButton::clicked, &TfrmAddressBook::addRecipients);
    // When the book is open for browsing, the panel is hidden and a double click does nothing
    // here.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (recipientPanel_->isVisible())
            guarded([this] { addRecipients(); });
    });
    // Deleting an item also takes it out of the list widget, so the count read afterwards is
    // already the new one. selectedItems() returns its own list, which stays intact while the
    // items go.
    auto removeRecipients = [this] {
        qDeleteAll(recipients_->selectedItems());
        recipientCount_->setText(QStringLiteral("计数:%1").arg(recipients_->count()));
    };
    connect(remove, &QPushButton::clicked, this, removeRecipients);
    connect(recipients_, &QListWidget::itemDoubleClicked, this, removeRecipients);
    connect(allRecipients, &QPushButton::clicked, recipients_, &QListWidget::selectAll);
    // The signal is sent only in recipient mode and with at least one line; the window closes in
    // either case. Closing merely hides it, and showBook() brings the same instance back.
    connect(ok, &QPushButton::clicked, this, [this] {
        QStringList lines;
        for (int i = 0; i < recipients_->count(); ++i)
            lines << recipients_->item(i)->text();
        if (recipientPanel_->isVisible() && !lines.isEmpty())
            emit recipientsChosen(lines);
        close();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
}

// Keeps an Error from travelling out of a slot into the Qt event loop, which does not support
// that. Other exception types are not caught. Calls may nest, in which case the innermost one
// reports.
void TfrmAddressBook::guarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const Error& e) {
        prompter_.error(e.text());
    }
}

// Clears the keyword, column choice and recipients of the last use, while the group filter, page
// size and page number carry over. Setting the radio button by code sends no clicked signal, so
// the book is searched just once, at the end.
void TfrmAddressBook::showBook(bool forRecipients)
{
    recipientPanel_->setVisible(forRecipients);
    okPanel_->setVisible(forRecipients);
    addRecipient_->setEnabled(forRecipients);
    find_->clear();
    nameColumn_->setChecked(true);
    recipients_->clear();
    recipientCount_->setText(QStringLiteral("计数:"));
    show();
    raise();
    activateWindow();
    guarded([this] { search(); });
}

// Worked out on each call, so the result follows a change of rows_ or of the page size at once.
int TfrmAddressBook::pages() const
{
    return PageCountOf(int(rows_.size()), pageCount_->value());
}

void TfrmAddressBook::search()
{
    AddressSearch s;
    s.keyword = find_->text();
    s.moreColumns = moreColumn_->isChecked();
    s.group = AddressGroup(groups_->currentIndex());
    // The value is read from the action's data, not its text, because the entry for an empty value
    // is shown under a placeholder caption.
    for (QAction* a : groupMenu_->actions())
        if (a->isChecked())
            s.groupValues << a->data().toString();
    rows_ = SearchAddressBook(LocalDb(), s);
    // The page is kept where possible, so a refresh after a deletion stays in place. If page 3 was
    // shown and the new result has only two pages, the view goes back to page 1.
    if (page_ > pages())
        page_ = 1;
    showPage();
}

// Redraws the list from rows_ without touching the database. The tree holds just the current page,
// so clearing it here also drops the selection.
void TfrmAddressBook::showPage()
{
    // With sorting on, the list could reorder itself while it is being filled. Turning it back on
    // sorts the page by the chosen column, if there is one; rows on other pages take no part.
    list_->setSortingEnabled(false);
    list_->clear();
    const bool any = !rows_.isEmpty();
    total_->setVisible(any);
    last_->setVisible(any);
    next_->setVisible(any);
    if (!any) {
        list_->setSortingEnabled(true);
        return;
    }
    total_->setText(PageTotalText(int(rows_.size()), page_, pages()));
    const int size = pageCount_->value();
    // Page 3 at 500 a page starts at index 1000; with 1200 rows the loop stops at 1200, not at
    // 1500.
    const int from = (page_ - 1) * size;
    const bool reveal = showPasswords_->isChecked();
    QList<QTreeWidgetItem*> items;
    for (int i = from; i < std::min<int>(int(rows_.size()), from + size); ++i) {
        const AddressEntry& e = rows_.at(i);
        QStringList texts = e.values;
        // Index 12 is the password column. An empty password stays empty, so the operator can tell
        // who has none even while the others are masked. The change is made to a copy of the
        // values.
        if (!reveal && !e.password().isEmpty())
            texts[12] = Masked;
        auto* item = new QTreeWidgetItem(texts);
        item->setData(0, IdRole, e.uniqid);
        items << item;
    }
    list_->addTopLevelItems(items);
    list_->setSortingEnabled(true);
}

// Rebuilds the value menu for the chosen group. All earlier ticks are lost with the old actions,
// so the caller has to search again afterwards.
void TfrmAddressBook::fillGroupValues()
{
    groupMenu_->clear();
    const AddressGroup g = AddressGroup(groups_->currentIndex());
    groupValue_->setVisible(g != AddressGroup::All);
    groupValue_->setText(QStringLiteral("(选择)"));
    for (const QString& v : AddressGroupValues(LocalDb(), g)) {
        QAction* a = groupMenu_->addAction(v.isEmpty() ? QStringLiteral("(空)") : v);
        a->setData(v);
        a->setCheckable(true);
        // Connected after the action is set up, so only a later tick triggers it. Each tick
        // rebuilds the caption, such as "A; B", from the displayed texts and searches at once.
        connect(a, &QAction::toggled, this, [this] {
            QStringList chosen;
            for (QAction* x : groupMenu_->actions())
                if (x->isChecked())
                    chosen << x->text();
            groupValue_->setText(chosen.isEmpty() ? QStringLiteral("(选择)") : chosen.join(QStringLiteral("; ")));
            guarded([this] { search(); });
        });
    }
}

// Covers the rows of the page on screen, since the others are not in the tree; selecting all rows
// therefore reaches one page, not the whole result.
QList<qint64> TfrmAddressBook::selectedIds() const
{
    QList<qint64> ids;
    for (QTreeWidgetItem* item : list_->selectedItems())
        ids << item->data(0, IdRole).toLongLong();
    return ids;
}

// Column 0 holds the name. With several rows selected it gives the first one, so the callers use
// it only when exactly one id is selected.
QString TfrmAddressBook::selectedName() const
{
    const auto items = list_->selectedItems();
    return items.isEmpty() ? QString() : items.first()->text(0);
}

// Warns and returns false when nothing is selected. Callers check it before they use
// selectedIds(), because first() needs a non-empty list and the password functions take an empty
// list to mean everyone.
bool TfrmAddressBook::needSelection()
{
    if (!list_->selectedItems().isEmpty())
        return true;
    prompter_.warn(QStringLiteral("请选择联系人."));
    list_->setFocus();
    return false;
}

// open() returns at once, so the refresh hangs on the finished signal, which comes after saving
// and after cancelling alike. The dialog deletes itself when closed.
void TfrmAddressBook::addEntry()
{
    auto* d = new TfrmAddressbookedit(0, prompter_, this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    connect(d, &QDialog::finished, this, [this] { guarded([this] { search(); }); });
    d->open();
}

void TfrmAddressBook::editEntry()
{
    if (!needSelection())
        return;
    // With several rows selected, only the first is edited.
    auto* d = new TfrmAddressbookedit(selectedIds().first(), prompter_, this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    // Patches the cached row instead of searching again, so the contact keeps its place even if it
    // no longer matches the filter. The dialog can still be read here, because deletion on close
    // is deferred to the event loop.
    connect(d, &QDialog::accepted, this, [this, d] {
        const AddressEntry e = d->entry();
        for (AddressEntry& r : rows_)
            if (r.uniqid == e.uniqid)
                r = e;
        showPage();
    });
    d->open();
}

void TfrmAddressBook::deleteSelected()
{
    if (!needSelection())
        return;
    // The ids are taken before the question, so the count shown is the count deleted.
    const QList<qint64> ids = selectedIds();
    const QString q = ids.size() == 1 ? QStringLiteral("是否要删除联系人:") + selectedName() + QStringLiteral("?")
                                      : QStringLiteral("是否要删除选中的 %1 个联系人").arg(ids.size());
    if (!prompter_.ask(q))
        return;
    DeleteAddressEntries(LocalDb(), ids);
    search();
}

// Takes neither the filter nor the selection into account, unlike deleteSelected().
void TfrmAddressBook::deleteAll()
{
    if (!prompter_.askWarning(QStringLiteral("是否要删除全部通讯簿中的记录?")))
        return;
    DeleteAllAddressEntries(LocalDb());
    search();
}

void TfrmAddressBook::merge()
{
    if (!prompter_.ask(QStringLiteral("是否对通讯簿数据进行合并重复行操作?(将会合并相同的记录)")))
        return;
    // Answering no here skips only the backup; the merge itself was agreed to in the first
    // question and goes ahead.
    const bool backup = prompter_.ask(QStringLiteral("合并前是否备份通讯簿?(备份保存为 AddressBook_tmp 表)"));
    const MergeOutcome m = MergeDuplicateAddressEntries(LocalDb(), backup);
    if (m.removed == 0)
        prompter_.inform(QStringLiteral("通讯簿没有可合并的重复行"));
    else
        prompter_.inform(QStringLiteral("完成通讯簿重复行合并操作"));
    // Runs whatever the outcome, so the list shows the book as it now stands.
    search();
}

// Relies on the order in which the constructor filled the menu: digits, lower case, upper case,
// punctuation.
PasswordRule TfrmAddressBook::passwordRule() const
{
    PasswordRule r;
    r.length = length_->value();
    const QList<QAction*> sets = abcdMenu_->actions();
    r.digits = sets.at(0)->isChecked();
    r.lower = sets.at(1)->isChecked();
    r.upper = sets.at(2)->isChecked();
    r.symbols = sets.at(3)->isChecked();
    return r;
}

void TfrmAddressBook::renewPasswords(bool selectedOnly)
{
    if (selectedOnly) {
        if (!needSelection() || !prompter_.ask(QStringLiteral("是否将选中的联系人的重新生成\"随机密码\"?")))
            return;
    } else {
        // Asks the database with a default search rather than looking at rows_, which a filter may
        // have emptied while the book still has contacts.
        if (SearchAddressBook(LocalDb(), {}).isEmpty()) {
            prompter_.warn(QStringLiteral("通讯簿中没有任何联系人."));
            return;
        }
        if (!prompter_.ask(QStringLiteral("是否要将通讯簿中所有联系人的重新生成\"随机密码\"?")))
            return;
    }
    // An empty id list means all contacts. In the selected case needSelection() has already ruled
    // that out, so a missing selection can't renew every password.
    const int n = RenewPasswords(LocalDb(), selectedOnly ? selectedIds() : QList<qint64>{}, passwordRule());
    prompter_.inform(QStringLiteral("完成随机密码生成，共%1 个联系人").arg(n));
    search();
}

// Follows the same convention as renewPasswords(): ids for chosen contacts, an empty list for the
// whole book. The whole-book case asks with the warning prompt.
void TfrmAddressBook::clearPasswords(bool selectedOnly)
{
    if (selectedOnly) {
        if (!needSelection())
            return;
        const QList<qint64> ids = selectedIds();
        const QString q = ids.size() == 1
                              ? QStringLiteral("是否要删除联系人:") + selectedName() + QStringLiteral("的 \"随机密码\"?")
                              : QStringLiteral("是否要删除选中的 %1 个联系人的 \"随机密码\"?").arg(ids.size());
        if (!prompter_.ask(q))
            return;
        ClearPasswords(LocalDb(), ids);
    } else {
        if (!prompter_.askWarning(QStringLiteral("是否要删除通讯簿中所有联系人的\"随机密码\"?")))
            return;
        ClearPasswords(LocalDb(), {});
    }
    search();
}

// Adds a line of name, tab and mobile number (columns 0 and 3) per selected row. Nothing is
// checked for duplicates, so adding a row twice lists it twice, and a contact without a number
// gives a line that ends in the tab.
void TfrmAddressBook::addRecipients()
{
    if (!needSelection())
        return;
    for (QTreeWidgetItem* item : list_->selectedItems())
        recipients_->addItem(item->text(0) + QLatin1Char('\t') + item->text(3));
    // Makes the newest line the current one and brings it into view.
    recipients_->setCurrentRow(recipients_->count() - 1);
    recipients_->scrollToBottom();
    recipientCount_->setText(QStringLiteral("计数:%1").arg(recipients_->count()));
}

// The list is searched again only if the wizard was accepted; a cancelled one leaves the view as
// it is.
void TfrmAddressBook::importCsv()
{
    auto* w = new TfrmAddressbookGuide(TfrmAddressbookGuide::Mode::Import, prompter_, this);
    w->setAttribute(Qt::WA_DeleteOnClose);
    connect(w, &QDialog::accepted, this, [this] { guarded([this] { search(); }); });
    w->open();
}

// No refresh is connected here, unlike for the import.
void TfrmAddressBook::exportCsv()
{
    auto* w = new TfrmAddressbookGuide(TfrmAddressbookGuide::Mode::Export, prompter_, this);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->open();
}

// Creates one book for the life of the main window, which owns it as parent; the opener keeps
// using this pointer. Opened this way, the book has its recipient panel hidden.
TfrmAddressBook* InstallAddressBookWindow(TfrmMain& main, Prompter& prompter)
{
    auto* book = new TfrmAddressBook(prompter, &main);
    main.setOpener(nav::AddressBook, [book](const QString&) { book->showBook(false); });
    return book;
}

// Call it once per composer: a second call would connect again and add each line twice. The book
// must outlive the chooser, which holds a plain pointer to it.
void ChooseRecipientsFromAddressBook(TfrmAddressBook* book, TfrmSendSMS* composer)
{
    composer->setRecipientChooser([book] { book->showBook(true); });
    // Passing the composer as context ends the connection when it is destroyed, so the captured
    // pointer is not used after that. Each line has the form built by addRecipients(): name, tab,
    // number.
    QObject::connect(book, &TfrmAddressBook::recipientsChosen, composer, [composer](const QStringList& lines) {
        for (const QString& line : lines)
            composer->AddListItem(line);
    });
}

} // namespace tulvex::ui
