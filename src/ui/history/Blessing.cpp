/*
 * Browses stored greetings page by page, downloads more on a worker thread, and hands the ticked
 * ones out at random to the recipients pending in the composer. reload() loads a page and
 * showPage() puts it into current_ and the list; row i of the list must stay row i of
 * current_.rows, because the full texts are read from there. A download reports back through calls
 * queued to the window's thread and ends in downloadEnded(), which refreshes types and rows. stop_
 * is the flag shared with the worker, and running_ admits one download at a time.
 */
#include "ui/history/Blessing.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "common/OffThread.h"
#include "compose/Recipients.h"
#include "history/History.h"
#include "store/Database.h"
#include "store/Text.h"
#include "ui/app/Look.h"
#include "ui/app/MainWindow.h"
#include "ui/app/PromptGuard.h"
#include "ui/app/RunShowingError.h"
#include "ui/compose/SendSMS.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QTextEdit>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

// ColCount is no column but the number of them, so it has to stay last.
enum Column { ColType = 0, ColContent, ColId, ColCount };

} // namespace

// composer may be null: the window then still lists and downloads greetings, but finds no
// recipients to assign them to.
TfrmBlessing::TfrmBlessing(Prompter& prompter, TfrmSendSMS* composer, QWidget* parent)
    : QDialog(parent), prompter_(prompter), composer_(composer)
{
    setObjectName(QStringLiteral("TfrmBlessing"));
    setWindowTitle(QStringLiteral("祝福语管理"));
    setWindowModality(Qt::WindowModal);
    resize(900, 560);

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("_RzToolbarMain"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    QToolButton* download = AddBarButton(bar, "_Download", QStringLiteral("下载祝福语"), QStyle::SP_ArrowDown);
    QToolButton* assign = AddBarButton(bar, "_Assign", QStringLiteral("随机分配祝福语"), QStyle::SP_BrowserReload);
    bar->addSeparator();
    QToolButton* quit = AddBarButton(bar, "_Exit", QStringLiteral("退出"), QStyle::SP_DialogCloseButton);

    auto* filters = new QWidget(this);
    filters->setObjectName(QStringLiteral("_PanelSearch"));
    auto* fl = new QHBoxLayout(filters);
    fl->setContentsMargins(6, 4, 6, 4);
    fl->setSpacing(6);
    types_ = new QComboBox(filters);
    types_->setObjectName(QStringLiteral("_typename"));
    types_->setMinimumContentsLength(8);
    keyword_ = new QLineEdit(filters);
    keyword_->setObjectName(QStringLiteral("_Keyword"));
    keyword_->setMaxLength(kGreetingMaxChars);
    auto* search = new QPushButton(QStringLiteral("搜索"), filters);
    search->setObjectName(QStringLiteral("_Search"));
    fl->addWidget(new QLabel(QStringLiteral("类型:"), filters));
    fl->addWidget(types_);
    fl->addWidget(new QLabel(QStringLiteral("关键字:"), filters));
    fl->addWidget(keyword_, 1);
    fl->addWidget(search);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("_ListView"));
    list_->setColumnCount(ColCount);
    list_->setHeaderLabels({QStringLiteral("类型"), QStringLiteral("内容"), QStringLiteral("uniqid")});
    list_->setColumnHidden(ColId, true);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setColumnWidth(ColType, 120);

    auto* contentBox = new QGroupBox(QStringLiteral("内容"), this);
    contentBox->setObjectName(QStringLiteral("_ContentBox"));
    auto* cl = new QVBoxLayout(contentBox);
    cl->setContentsMargins(4, 4, 4, 4);
    content_ = new QTextEdit(contentBox);
    content_->setObjectName(QStringLiteral("_content"));
    content_->setReadOnly(true);
    content_->setAcceptRichText(false);
    cl->addWidget(content_);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(list_);
    split->addWidget(contentBox);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setChildrenCollapsible(false);

    process_ = new QFrame(this);
    process_->setObjectName(QStringLiteral("_ProcessPanel"));
    static_cast<QFrame*>(process_)->setFrameShape(QFrame::StyledPanel);
    process_->setAutoFillBackground(true);
    // The selector ties the background to the frame's object name, so the label and button inside
    // do not inherit the rule. Renaming the frame would lose the colour.
    process_->setStyleSheet(QStringLiteral("#_ProcessPanel { background: %1; }")
                                .arg(ColorFromBGR(look::BusyPanelColor).name()));
    auto* pl = new QHBoxLayout(process_);
    pl->setContentsMargins(10, 6, 10, 6);
    processText_ = new QLabel(process_);
    processText_->setObjectName(QStringLiteral("_ProcessText"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), process_);
    cancel->setObjectName(QStringLiteral("_Cancel"));
    pl->addWidget(processText_, 1);
    pl->addWidget(cancel);
    process_->hide();

    auto* foot = new QWidget(this);
    foot->setObjectName(QStringLiteral("_PanelPage"));
    auto* fo = new QHBoxLayout(foot);
    fo->setContentsMargins(6, 2, 6, 2);
    tickAll_ = new QCheckBox(QStringLiteral("全部勾选/不勾选"), foot);
    tickAll_->setObjectName(QStringLiteral("_CheckAll"));
    status_ = new QLabel(foot);
    status_->setObjectName(QStringLiteral("_PageStatus"));
    // Reserves room for a long status text, so the paging buttons do not shift as the numbers
    // grow.
    status_->setMinimumWidth(
        status_->fontMetrics().horizontalAdvance(QStringLiteral(" 第 999 页 共 999 页  [记录数: 999999]")));
    auto* prev = new QPushButton(QStringLiteral("上一页"), foot);
    prev->setObjectName(QStringLiteral("_PrevPage"));
    auto* next = new QPushButton(QStringLiteral("下一页"), foot);
    next->setObjectName(QStringLiteral("_NextPage"));
    fo->addWidget(tickAll_);
    fo->addStretch(1);
    fo->addWidget(status_);
    fo->addWidget(prev);
    fo->addWidget(next);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(filters);
    lay->addWidget(split, 1);
    lay->addWidget(process_);
    lay->addWidget(foot);

    connect(search, &QPushButton::clicked, this, [this] { guarded([this] { reload(); }); });
    connect(keyword_, &QLineEdit::returnPressed, this, [this] { guarded([this] { reload(); }); });
    connect(prev, &QPushButton::clicked, this, [this] { guarded([this] { prevPage(); }); });
    connect(next, &QPushButton::clicked, this, [this] { guarded([this] { nextPage(); }); });
    // toggled also fires when code changes the box, which is why showPage() blocks its signals
    // while resetting it.
    connect(tickAll_, &QCheckBox::toggled, this, &TfrmBlessing::tickAll);
    // The explicit this-> is required, because the local button variable named download hides the
    // method.
    connect(download, &QToolButton::clicked, this, [this] { guarded([this] { this->download(); }); });
    connect(assign, &QToolButton::clicked, this, [this] { guarded([this] { assignRandomly(); }); });
    connect(quit, &QToolButton::clicked, this, &QDialog::reject);
    connect(cancel, &QPushButton::clicked, this, &TfrmBlessing::cancelDownload);
    // The list cell holds a shortened text, so the pane takes the full one from current_ by row
    // index. The range test covers moments when the list and current_ differ, and no current item
    // empties the pane.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        const int row = item ? list_->indexOfTopLevelItem(item) : -1;
        content_->setPlainText(row >= 0 && row < current_.rows.size() ? current_.rows.at(row).content : QString());
    });

    guarded([this] { fillTypes(); });
}

// The flag is raised before waiting; otherwise closing the program could last as long as the whole
// download. Calls still queued for this window are discarded by Qt when it is destroyed.
TfrmBlessing::~TfrmBlessing()
{
    // the download uses this window's callbacks: let it end first
    if (stop_)
        stop_->store(true);
    if (worker_)
        worker_->wait();
}

// Common entry for actions that may throw, such as database access, so that an Error ends in a
// prompt and does not escape into Qt's event loop.
void TfrmBlessing::guarded(const std::function<void()>& work)
{
    RunShowingError(prompter_, work);
}

// Type and keyword stay as they were at the last visit; only the page goes back to 1. open() does
// not block, so the rows are loaded into a window already shown.
void TfrmBlessing::showGreetings()
{
    page_ = 1;
    open();
    guarded([this] { reload(); });
}

// Selects the first choice again after rebuilding the list. Picking another type does not reload
// by itself; reload() reads the box when a search or page step asks for it.
void TfrmBlessing::fillTypes()
{
    const QSignalBlocker quiet(types_);
    types_->clear();
    types_->addItems(GreetingTypeChoices(LocalDb()));
    types_->setCurrentIndex(0);
}

// Asks for page_ under the current filter. showPage() then sets page_ from the loaded page, so the
// number always matches the rows on display.
void TfrmBlessing::reload()
{
    GreetingFilter f;
    f.typeName = types_->currentText();
    f.keyword = keyword_->text();
    showPage(LoadGreetingPage(LocalDb(), f, page_));
}

// The list is filled in the order of current_.rows and must not be sorted on its own, or the pane
// and assignRandomly() would pick the wrong texts.
void TfrmBlessing::showPage(const GreetingPage& page)
{
    list_->clear();
    content_->clear();
    current_ = page;
    page_ = current_.page;
    status_->setText(current_.statusText());
    {
        const QSignalBlocker quiet(tickAll_);   // the new rows come ticked
        tickAll_->setChecked(true);
    }
    const QIcon icon = TreeIcon(43);
    QList<QTreeWidgetItem*> items;
    items.reserve(current_.rows.size());
    for (const GreetingRow& r : current_.rows) {
        // simplified() folds line breaks and repeated blanks so that a greeting fits on one row.
        // The original text stays in current_.
        auto* item = new QTreeWidgetItem(QStringList{r.typeName, r.content.simplified(), QString::number(r.uniqid)});
        item->setIcon(ColType, icon);
        item->setCheckState(ColType, Qt::Checked);   // every loaded row is ticked
        item->setToolTip(ColContent, r.content.left(400));
        items << item;
    }
    list_->addTopLevelItems(items);
}

// StepHistoryPage() gets the direction as +1 or -1 together with the page count, and the database
// is queried again only when it sets the flag.
void TfrmBlessing::nextPage()
{
    bool again = false;
    page_ = StepHistoryPage(page_, current_.pageCount, 1, &again);
    if (again)
        reload();
}

void TfrmBlessing::prevPage()
{
    bool again = false;
    page_ = StepHistoryPage(page_, current_.pageCount, -1, &again);
    if (again)
        reload();
}

void TfrmBlessing::tickAll(bool ticked)
{
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        list_->topLevelItem(i)->setCheckState(ColType, ticked ? Qt::Checked : Qt::Unchecked);
}

// The first call, with 0 requests, leaves the second figure out. With 3 requests and 12 added the
// text ends in "(搜索次数:3  识别:12)".
void TfrmBlessing::showProgress(int requests, int added)
{
    processText_->setText(requests == 0 ? QStringLiteral("正在搜索互联网...(搜索次数:0)")
                                        : QStringLiteral("正在搜索互联网...(搜索次数:") + QString::number(requests)
                                              + QStringLiteral("  识别:") + QString::number(added)
                                              + QStringLiteral(")"));
}

// Runs on the window's thread and returns as soon as the worker is started. running_ is tested
// besides the panel because isVisible() is false while the dialog is closed, although the download
// may still be going on.
void TfrmBlessing::download()
{
    if (process_->isVisible() || running_)
        return;
    running_ = true;
    processText_->setText(QStringLiteral("正在建立连接,请稍等..."));
    process_->show();
    // Each download gets a new flag, so an earlier cancel cannot stop it. The worker's hook holds
    // its own reference, which keeps the flag alive independently of stop_.
    stop_ = std::make_shared<std::atomic_bool>(false);

    // An exception cannot travel from the worker to the window by itself, so its text is carried
    // as a plain value beside the result.
    struct Outcome {
        GreetingDownloadResult result;
        QString failure;
    };
    GreetingDownloadHooks hooks;
    hooks.stopped = [stop = stop_] { return stop->load(); };
    // the window waits for the worker in its destructor, so `this` outlives these calls
    hooks.progress = [this](int requests, int added) {
        // The hook is called on the worker, where widgets must not be touched; queuing moves the
        // update to the window's thread. The values are captured by copy because the hook has
        // returned by the time it runs.
        QMetaObject::invokeMethod(this, [this, requests, added] { showProgress(requests, added); },
                                  Qt::QueuedConnection);
    };
    hooks.debug = [this](const QString& url, const QString& reply) {
        QMetaObject::invokeMethod(
            this,
            [this, url, reply] {
                if (composer_ && composer_->debugPaneShown()) {
                    composer_->debugLog(url);
                    composer_->debugLog(reply);
                }
            },
            Qt::QueuedConnection);
    };
    worker_ = RunOffThread(
        this,
        [options = GreetingSearchOptionsFrom(App().settings), hooks] {
            Outcome out;
            try {
                out.result = DownloadGreetings(options, hooks);
            } catch (const Error& e) {
                out.failure = e.text();
            }
            return out;
        },
        AfterPrompts(this, [this](const Outcome& out) { downloadEnded(out.result, out.failure); }));
}

// Only raises the flag. The panel stays and running_ remains true until the worker has ended, so
// no second download can start in between.
void TfrmBlessing::cancelDownload()
{
    if (stop_)
        stop_->store(true);
}

// failure is the text of a caught exception, gaveUp a reason reported within a normal result; at
// most one of them is shown. The count follows in either case. The types are refilled before the
// reload, which filters by the selected type.
void TfrmBlessing::downloadEnded(const GreetingDownloadResult& result, const QString& failure)
{
    running_ = false;
    process_->hide();
    if (!failure.isEmpty())
        prompter_.warn(failure);
    else if (!result.gaveUp.isEmpty())
        prompter_.warn(result.gaveUp);
    prompter_.inform(QStringLiteral("完成下载,共新增 ") + QString::number(result.added)
                     + QStringLiteral(" 项，请确认   "));
    guarded([this] {
        fillTypes();
        reload();
    });
}

void TfrmBlessing::assignRandomly()
{
    // A missing composer counts as an empty recipient list, so the check below also protects the
    // later use of composer_.
    const QList<qint64> recipients = composer_ ? composer_->pendingModel()->ids() : QList<qint64>();
    if (recipients.isEmpty()) {
        prompter_.warn(QStringLiteral("[待发消息列表]中没有收信人"));
        return;
    }
    // Collects from the page on display only. With rows 0 and 2 ticked out of three, texts holds
    // the full contents of those two, taken from current_ because the cells are simplified.
    QStringList texts;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->checkState(ColType) == Qt::Checked && i < current_.rows.size())
            texts << current_.rows.at(i).content;
    if (texts.isEmpty()) {
        prompter_.warn(QStringLiteral("请勾选要处理的项."));
        return;
    }
    if (!prompter_.ask(QStringLiteral("是否祝福语随机分配给[待发消息列表]中的收信人?")))
        return;
    AssignGreetings(LocalDb(), recipients, texts, [](int a, int b) { return RandomInt(a, b); });
    composer_->GetSendSMSList();
    prompter_.inform(QStringLiteral("随机分配完成,请确认"));
}

void InstallGreetingsWindow(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer)
{
    // created on first use, then kept (a child of the main window)
    auto window = std::make_shared<QPointer<TfrmBlessing>>();
    main.setToolAction(TfrmMain::Tool::Greetings, [&main, &prompter, composer, window] {
        // The QPointer turns null if the window is deleted, so a later click builds a new one. It
        // sits in a shared_ptr so that the action can assign it and copies of the action share one
        // window.
        if (!*window)
            *window = new TfrmBlessing(prompter, composer, &main);
        (*window)->showGreetings();
    });
}

} // namespace tulvex::ui
