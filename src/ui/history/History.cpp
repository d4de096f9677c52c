/*
 * Shows the local send history a page at a time and lets the user open, export or delete rows. The
 * filter boxes and page_ define what to fetch; reload() hands a copy of them to a worker, and
 * showPage() puts the answer into current_ and the list. Later actions work from that answer:
 * showDetails() and exportRecords() read current_, deleteTicked() reads the ticks and ids held by
 * the list items. After a deletion or a page step, reload() runs again, so the list changes in
 * showPage() or by ticking.
 */
#include "ui/history/History.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "common/OffThread.h"
#include "store/Database.h"
#include "net/Between.h"
#include "app/NavTree.h"
#include "ui/app/Look.h"
#include "ui/app/MainWindow.h"
#include "ui/app/PromptGuard.h"
#include "ui/app/RunShowingError.h"
#include "ui/compose/Choosers.h"
#include "ui/contacts/DetailsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QSaveFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace tulvex::ui {

namespace {

// The order is shared by the header labels and the QStringList built in showPage(); a new column
// has to be added in all three places. ColCount follows the last real column, so it equals their
// number, 5 here.
enum Column { ColDate = 0, ColFrom, ColTo, ColContent, ColId, ColCount };

} // namespace

// Builds toolbar, filter row, list and page footer and wires them up, but loads nothing and leaves
// the dates unset: showHistory() does both.
TfrmHistory::TfrmHistory(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmHistory"));
    setWindowTitle(QStringLiteral("历史记录(本地)"));
    setWindowModality(Qt::WindowModal);
    resize(900, 560);

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("_RzToolbarMain"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    // The owner becomes the Qt parent, so one helper serves the toolbar, the filter row and the
    // footer, and the buttons are freed with their strip.
    auto tool = [&](QWidget* owner, const char* name, const QString& text, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(owner);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        return b;
    };
    QToolButton* view = tool(bar, "_ViewContent", QStringLiteral("查看消息内容"), QStyle::SP_FileDialogContentsView);
    QToolButton* refresh = tool(bar, "_Refresh", QStringLiteral("刷新"), QStyle::SP_BrowserReload);
    QToolButton* exportB = tool(bar, "_Export", QStringLiteral("导出记录"), QStyle::SP_DialogSaveButton);
    QToolButton* del = tool(bar, "_Delete", QStringLiteral("删除记录"), QStyle::SP_TrashIcon);
    QToolButton* quit = tool(bar, "_Exit", QStringLiteral("退出"), QStyle::SP_DialogCloseButton);
    for (QToolButton* b : {view, refresh, exportB, del})
        bar->addWidget(b);
    bar->addSeparator();
    bar->addWidget(quit);

    auto* filters = new QWidget(this);
    filters->setObjectName(QStringLiteral("_PanelSearch"));
    auto* fl = new QHBoxLayout(filters);
    fl->setContentsMargins(6, 4, 6, 4);
    fl->setSpacing(6);
    auto dateBox = [&](const char* name) {
        auto* d = new QDateEdit(filters);
        d->setObjectName(QLatin1String(name));
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
        return d;
    };
    begin_ = dateBox("_begindate");
    end_ = dateBox("_enddate");
    field_ = new QComboBox(filters);
    field_->setObjectName(QStringLiteral("_SearchField"));
    // filter() passes the chosen index on as the field number, so the order of these entries must
    // agree with the field constants such as HistoryTo.
    field_->addItems({QStringLiteral("发信人"), QStringLiteral("收信人"), QStringLiteral("消息内容")});
    field_->setCurrentIndex(HistoryTo);
    keyword_ = new QLineEdit(filters);
    keyword_->setObjectName(QStringLiteral("_Keyword"));
    keyword_->setMaxLength(800);
    QToolButton* search = tool(filters, "_Search", QStringLiteral("搜索"), QStyle::SP_FileDialogContentsView);
    fl->addWidget(new QLabel(QStringLiteral("日期:"), filters));
    fl->addWidget(begin_);
    fl->addWidget(new QLabel(QStringLiteral("至"), filters));
    fl->addWidget(end_);
    fl->addSpacing(8);
    fl->addWidget(field_);
    fl->addWidget(keyword_, 1);
    fl->addWidget(search);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("_ListView"));
    list_->setColumnCount(ColCount);
    list_->setHeaderLabels({QStringLiteral("日期"), QStringLiteral("发信人"), QStringLiteral("收信人"),
                            QStringLiteral("消息内容"), QStringLiteral("uniqid")});
    list_->setColumnHidden(ColId, true);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setAlternatingRowColors(true);
    list_->setColumnWidth(ColDate, 180);
    list_->setColumnWidth(ColFrom, 170);
    list_->setColumnWidth(ColTo, 120);

    auto* foot = new QWidget(this);
    foot->setObjectName(QStringLiteral("_PanelPage"));
    auto* pl = new QHBoxLayout(foot);
    pl->setContentsMargins(6, 2, 6, 2);
    tickAll_ = new QCheckBox(QStringLiteral("全部勾选/不勾选"), foot);
    tickAll_->setObjectName(QStringLiteral("_CheckAll"));
    status_ = new QLabel(foot);
    status_->setObjectName(QStringLiteral("_PageStatus"));
    // Reserves room for a long status text, so the paging buttons beside it keep their place as
    // the numbers grow.
    status_->setMinimumWidth(status_->fontMetrics().horizontalAdvance(QStringLiteral(" 第 999 页 共 999 页  [总记录数: 999999]")));
    QToolButton* prev = tool(foot, "_PrevPage", QStringLiteral("上一页"), QStyle::SP_ArrowLeft);
    QToolButton* next = tool(foot, "_NextPage", QStringLiteral("下一页"), QStyle::SP_ArrowRight);
    pl->addWidget(tickAll_);
    pl->addStretch(1);
    pl->addWidget(status_);
    pl->addWidget(prev);
    pl->addWidget(next);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(filters);
    lay->addWidget(list_, 1);
    lay->addWidget(foot);

    connect(view, &QToolButton::clicked, this, &TfrmHistory::showDetails);
    connect(refresh, &QToolButton::clicked, this, [this] { guarded([this] { reload(); }); });
    connect(search, &QToolButton::clicked, this, [this] { guarded([this] { reload(); }); });
    connect(keyword_, &QLineEdit::returnPressed, this, [this] { guarded([this] { reload(); }); });
    connect(exportB, &QToolButton::clicked, this, [this] { guarded([this] { exportRecords(); }); });
    connect(del, &QToolButton::clicked, this, [this] { guarded([this] { deleteTicked(); }); });
    connect(quit, &QToolButton::clicked, this, &QDialog::reject);
    connect(prev, &QToolButton::clicked, this, [this] { guarded([this] { prevPage(); }); });
    connect(next, &QToolButton::clicked, this, [this] { guarded([this] { nextPage(); }); });
    connect(tickAll_, &QCheckBox::toggled, this, &TfrmHistory::tickAll);
    // The item and column of the signal are dropped; showDetails() goes by the current item, which
    // the double click has just set.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { showDetails(); });
    // keys of the list: Enter shows the current row, Delete deletes the ticked rows
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        // WidgetShortcut limits the key to the time the list itself has focus. Return in the
        // keyword box therefore still searches, and Delete there still edits text.
        auto* enter = new QShortcut(key, list_, nullptr, nullptr, Qt::WidgetShortcut);
        connect(enter, &QShortcut::activated, this, &TfrmHistory::showDetails);
    }
    auto* delKey = new QShortcut(QKeySequence::Delete, list_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(delKey, &QShortcut::activated, this, [this] { guarded([this] { deleteTicked(); }); });
}

// Lets the button handlers throw Error instead of each catching it. A failed page load does not
// come this way: it happens on the worker after reload() has returned, and is carried back as
// text.
void TfrmHistory::guarded(const std::function<void()>& work)
{
    RunShowingError(prompter_, work);
}

// Dates and page_ must be set before reload(), which copies them at once. open() returns without
// waiting for the window to close, so the focus and load steps run while it is showing. Search
// field and keyword stay as they were at the last showing.
void TfrmHistory::showHistory(const QString& caption)
{
    if (!caption.isEmpty())
        setWindowTitle(caption);
    begin_->setDate(QDate::currentDate());
    end_->setDate(QDate::currentDate());
    page_ = 1;
    open();
    keyword_->setFocus();   // type a keyword, Enter searches
    guarded([this] { reload(); });
}

HistoryFilter TfrmHistory::filter() const
{
    HistoryFilter f;
    f.begin = begin_->date();
    f.end = end_->date();
    f.field = field_->currentIndex();
    f.keyword = keyword_->text();
    return f;
}

// Starts a load and returns; until the result arrives, list_ and current_ still hold the previous
// page.
void TfrmHistory::reload()
{
    // Carries either a page or an error text out of the worker; an empty failure means the page is
    // valid.
    struct Result {
        HistoryPage page;
        QString failure;
    };
    // Numbers the loads so that a late answer can be recognised. With loads 4 and 5 both under
    // way, loadId_ is 5: the answer to 4 is dropped and loading_ stays true, and only the answer
    // to 5 clears it.
    const quint64 id = ++loadId_;
    loading_ = true;
    // delivered to this window; dropped with it should it go first
    RunOffThread(
        this,
        [f = filter(), page = page_] {
            Result result;
            // Error is caught inside the worker and turned into text, so that the message is shown
            // later on the window's side.
            try {
                result.page = LoadHistoryPage(LocalDb(), f, page);
            } catch (const Error& e) {
                result.failure = e.text();
            }
            return result;
        },
        AfterPrompts(this, [this, id](const Result& result) {
            if (id != loadId_)
                return; // a newer load is on its way
            loading_ = false;
            if (result.failure.isEmpty())
                showPage(result.page);
            else
                prompter_.error(result.failure);
        }));
}

// Replaces the list and current_ together. Items are added in the order of current_.rows, and
// showDetails() relies on that to get from a list position to its record, so the list must not be
// sorted on its own.
void TfrmHistory::showPage(const HistoryPage& page)
{
    list_->clear();
    current_ = page;
    // Takes over the page number the result carries, so the next step forward or back counts from
    // the page on display.
    page_ = current_.page;
    status_->setText(current_.statusText());
    {
        const QSignalBlocker quiet(tickAll_);   // the new rows come unticked
        tickAll_->setChecked(false);
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(current_.rows.size());
    for (const HistoryRow& r : current_.rows) {
        // Line breaks and runs of spaces are folded to keep each record on one line; the tooltip
        // keeps the original layout but stops at 400 characters.
        auto* item = new QTreeWidgetItem(
            QStringList{r.ddatetime, r.fromname, r.toname, r.content.simplified(), QString::number(r.uniqid)});
        item->setCheckState(ColDate, Qt::Unchecked);
        // deleteTicked() takes the id from this role data, not from the text of the hidden id
        // column.
        item->setData(ColDate, Qt::UserRole, r.uniqid);
        item->setToolTip(ColContent, r.content.left(400));
        items << item;
    }
    list_->addTopLevelItems(items);
}

// The step is worked out from the page count of the last page shown. The list is reloaded only if
// StepHistoryPage() sets the flag, which starts out false.
void TfrmHistory::nextPage()
{
    bool again = false;
    page_ = StepHistoryPage(page_, current_.pageCount, 1, &again);
    if (again)
        reload();
}

void TfrmHistory::prevPage()
{
    bool again = false;
    page_ = StepHistoryPage(page_, current_.pageCount, -1, &again);
    if (again)
        reload();
}

// Does nothing when there is no current row, as in an empty list. The index is checked against
// current_.rows because the list and the records are two separate containers.
void TfrmHistory::showDetails()
{
    QTreeWidgetItem* item = list_->currentItem();
    if (!item)
        return;
    const int row = list_->indexOfTopLevelItem(item);
    if (row < 0 || row >= current_.rows.size())
        return;
    const HistoryRow& r = current_.rows.at(row);
    // Stays empty unless the content carries the picture marker; image tags in an ordinary message
    // are not looked at.
    QString picture;
    if (r.content.contains(QStringLiteral("#图片消息#")))
        picture = Between(r.content, QStringLiteral("<image>"), QStringLiteral("</image>"));
    // Created at the first request as a child of this window, then reused for every later row.
    if (!details_)
        details_ = new TfrmDetailsView(this);
    details_->showText(QStringLiteral("查看消息内容"), HistoryDetailText(r), picture);
}

// Exports the rows of the page on display, ticked or not, without asking the database again.
// Cancelling the file dialog gives an empty path and ends quietly; a write failure is thrown for
// guarded() to handle.
void TfrmHistory::exportRecords()
{
    if (current_.rows.isEmpty()) {
        prompter_.warn(QStringLiteral("没有历史发送记录可导出"));
        return;
    }
    const QString path = Choosers().saveFile(this, QStringLiteral("CSV文件|*.csv"), QStringLiteral("历史发送记录.csv"));
    if (path.isEmpty())
        return;
    // written whole or not at all: a full disk is reported, never "完成"
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw Error(f.errorString());
    const QByteArray csv = HistoryCsv(current_.rows);
    // A short write skips commit(). Without a commit QSaveFile discards its temporary file, so an
    // existing file of that name keeps its old content.
    if (f.write(csv) != csv.size() || !f.commit())
        throw Error(f.errorString());
    if (prompter_.show({PromptKind::InformationQuestion, QStringLiteral("导出完成,是否现在打开文件存放的目录?"), {}, false})
        == PromptAnswer::Yes)
        Choosers().openWithDesktop(QFileInfo(path).absolutePath());
}

// The ids are collected before the question is asked, so the answer applies to the rows that were
// ticked at that moment. If the deletion throws, the lines after it are skipped and list and ticks
// remain.
void TfrmHistory::deleteTicked()
{
    QList<qint64> ids;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->checkState(ColDate) == Qt::Checked)
            ids << item->data(ColDate, Qt::UserRole).toLongLong();
    }
    if (ids.isEmpty()) {
        prompter_.warn(QStringLiteral("请勾选要处理的项."));
        return;
    }
    if (!prompter_.ask(QStringLiteral("是否要删除勾选记录?(提醒：删除后将不可恢复)")))
        return;
    DeleteHistory(LocalDb(), ids, App().ProgramFolder);
    prompter_.inform(QStringLiteral("删除完成，请确认"));
    // Deleting can leave fewer pages than before: 51 records at fifty a page fill two pages, and
    // removing one leaves a single page. Page 1 is a valid place to start again.
    page_ = 1;
    reload();
}

void TfrmHistory::tickAll(bool ticked)
{
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        list_->topLevelItem(i)->setCheckState(ColDate, ticked ? Qt::Checked : Qt::Unchecked);
}

// The opener keeps references to main and prompter, so both must outlive it.
void InstallHistoryWindow(TfrmMain& main, Prompter& prompter)
{
    // created on first use, then kept (a child of the main window)
    auto window = std::make_shared<QPointer<TfrmHistory>>();
    main.setOpener(nav::History, [&main, &prompter, window](const QString& caption) {
        if (!*window)
            *window = new TfrmHistory(prompter, &main);
        (*window)->showHistory(caption);
    });
}

} // namespace tulvex::ui
