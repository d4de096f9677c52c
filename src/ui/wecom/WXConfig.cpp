/*
 * Edits the enterprise account's settings: the ID, secret and token, the list of stored
 * applications, and the follow users chosen for customer contact. Opening the dialog clears the
 * entries and starts a timer, after which loadValues fills them from the shared WeCom() values,
 * the application cache and the local database. A token fetch runs on a worker with its own copy
 * of the values, and fetchDone copies the result back into WeCom(). The follow-user buttons write
 * to the local database first and then rebuild both lists from it, so the lists are never the
 * master copy.
 */
#include "ui/wecom/WXConfig.h"

#include "ui/app/PromptGuard.h"

#include "common/Error.h"
#include "common/OffThread.h"
#include "store/Database.h"
#include "store/ParameterStore.h"
#include "wecom/Tokens.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

// Each application row keeps its full record in column 0 under these roles. fillApplications
// writes them and selectApplication and deleteApplication read them back, so the roles must stay
// distinct. The secret and the token are carried here without being shown in a column.
constexpr int RoleAgentId = Qt::UserRole;
constexpr int RoleName = Qt::UserRole + 1;
constexpr int RoleSecret = Qt::UserRole + 2;
constexpr int RoleToken = Qt::UserRole + 3;
constexpr int RoleUniqid = Qt::UserRole + 4;
constexpr int RoleCorp = Qt::UserRole + 5;

QLineEdit* edit(const char* name, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

QPushButton* button(const char* name, const QString& caption, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// The address and caption are escaped because they are placed inside HTML, where a bare ampersand
// or quote would break the link. QLabel emits linkActivated only while it does not open links
// itself, hence setOpenExternalLinks(false) next to the handler.
QLabel* link(const char* name, const QString& caption, const QString& url, QWidget* parent)
{
    auto* l = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), caption.toHtmlEscaped()), parent);
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::RichText);
    l->setOpenExternalLinks(false);
    QObject::connect(l, &QLabel::linkActivated, l, [](const QString& target) { QDesktopServices::openUrl(QUrl(target)); });
    return l;
}

} // namespace

// Builds and connects the widgets without loading settings into them; that is left to showEvent
// and loadValues, so each opening starts from the current values.
TfrmWXConfig::TfrmWXConfig(ParameterStore& store, ApplicationCache& cache, Prompter& prompter, bool serverMode,
                           QWidget* parent)
    : QDialog(parent), store_(store), cache_(cache), prompter_(prompter), serverMode_(serverMode)
{
    setObjectName(QStringLiteral("frmWXConfig"));
    setWindowTitle(QStringLiteral("企业微信配置(本地)"));
    resize(760, 520);

    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("_PageControl"));

    // ---- applications page
    auto* appsPage = new QWidget(pages_);
    appsPage->setObjectName(QStringLiteral("TabSheetAgent"));
    auto* form = new QGridLayout;
    corpId_ = edit("_corpid", appsPage);
    corpSecret_ = edit("_corpsecret", appsPage);
    corpSecret_->setEchoMode(QLineEdit::Password);
    accessToken_ = edit("_access_token", appsPage);
    accessToken_->setReadOnly(true);
    agentId_ = edit("_agentid", appsPage);
    agentName_ = edit("_agentname", appsPage);
    agentName_->setReadOnly(true);
    form->addWidget(new QLabel(QStringLiteral("企业ID(CorpID):"), appsPage), 0, 0);
    form->addWidget(corpId_, 0, 1, 1, 3);
    form->addWidget(new QLabel(QStringLiteral("凭证密钥(Secret):"), appsPage), 1, 0);
    form->addWidget(corpSecret_, 1, 1, 1, 3);
    form->addWidget(new QLabel(QStringLiteral("凭证授权(AccessToken):"), appsPage), 2, 0);
    form->addWidget(accessToken_, 2, 1, 1, 3);
    form->addWidget(new QLabel(QStringLiteral("应用ID(AgentId):"), appsPage), 3, 0);
    form->addWidget(agentId_, 3, 1);
    form->addWidget(new QLabel(QStringLiteral("应用名称:"), appsPage), 3, 2);
    form->addWidget(agentName_, 3, 3);

    getToken_ = button("_GetAccessToken", QStringLiteral("获取企业微信凭证授权(AccessToken)"), appsPage);
    getToken_->setDefault(true);
    // setEntryEnabled swaps this caption for another during a fetch. The minimum is taken from the
    // normal caption plus 16 pixels, so the button does not shrink below it.
    getToken_->setMinimumWidth(getToken_->sizeHint().width() + 16);
    addAgent_ = button("_AddAgent", QStringLiteral("添加应用配置"), appsPage);
    delAgent_ = button("_DelAgent", QStringLiteral("删除应用配置"), appsPage);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(getToken_);
    buttons->addStretch();
    buttons->addWidget(addAgent_);
    buttons->addWidget(delAgent_);

    apps_ = new QTreeWidget(appsPage);
    apps_->setObjectName(QStringLiteral("_RzListView"));
    apps_->setRootIsDecorated(false);
    apps_->setHeaderLabels({QString(), QStringLiteral("企业ID"), QStringLiteral("自建应用")});
    apps_->header()->resizeSection(0, 60);
    apps_->header()->resizeSection(1, 260);

    const WeComLinkAddresses links = WeComLinks();
    auto* linkRow = new QHBoxLayout;
    linkRow->addWidget(link("LabelLimits", QStringLiteral("了解企业微信限制说明"), links.limits, appsPage));
    linkRow->addWidget(link("LabelConsole", QStringLiteral("访问企业微信后台管理"), links.console, appsPage));
    linkRow->addWidget(link("LabelHelp", QStringLiteral("如何填写企业微信配置?"), links.help, appsPage));
    linkRow->addStretch();

    corpUrlList_ = new QComboBox(appsPage);
    corpUrlList_->setObjectName(QStringLiteral("_corpurl_list"));
    corpUrlList_->setVisible(false);
    // activated reports a choice by the user, not items added by code, so filling the list in
    // showEvent leaves the base address alone. The scheme was stripped for display and is put back
    // here.
    connect(corpUrlList_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            WeCom().ApiBaseUrl = QStringLiteral("https://") + corpUrlList_->itemText(index);
    });

    auto* appsLayout = new QVBoxLayout(appsPage);
    appsLayout->addLayout(form);
    appsLayout->addLayout(buttons);
    appsLayout->addWidget(apps_, 1);
    appsLayout->addLayout(linkRow);
    pages_->addTab(appsPage, QStringLiteral("应用管理配置"));

    // ---- customer contact page: the follow users of the company and those chosen for the external customers
    auto* customerPage = new QWidget(this);
    customerPage->setObjectName(QStringLiteral("TabSheetCustomer"));
    customerOn_ = new QCheckBox(QStringLiteral("启用客户联系功能"), customerPage);
    customerOn_->setObjectName(QStringLiteral("_CustomerContact"));
    customers_ = new QListWidget(customerPage);
    customers_->setObjectName(QStringLiteral("_ListViewCustomer"));
    customersUsed_ = new QListWidget(customerPage);
    customersUsed_->setObjectName(QStringLiteral("_ListViewCustomerUsed"));
    customersCaption_ = new QLabel(customerPage);
    customersUsedCaption_ = new QLabel(customerPage);
    keyword_ = edit("_keyword", customerPage);
    auto* find = button("_Find", QStringLiteral("查找(&F)"), customerPage);
    auto* add = button("_AddOne", QStringLiteral(">"), customerPage);
    auto* addAll = button("_AddAll", QStringLiteral(">>"), customerPage);
    auto* remove = button("_RemoveOne", QStringLiteral("<"), customerPage);
    auto* removeAll = button("_RemoveAll", QStringLiteral("<<"), customerPage);
    auto* refetch = button("_Refetch", QStringLiteral("重新获取列表"), customerPage);
    auto* customerLayout = new QGridLayout(customerPage);
    customerLayout->addWidget(new QLabel(QStringLiteral("以下是配置了客户联系功能的成员列表:"), customerPage), 0, 0, 1, 3);
    customerLayout->addWidget(customersCaption_, 1, 0);
    customerLayout->addWidget(customersUsedCaption_, 1, 2);
    // Both lists start at row 2 and span four rows, matching the four move buttons in rows 2 to 5.
    customerLayout->addWidget(customers_, 2, 0, 4, 1);
    customerLayout->addWidget(add, 2, 1);
    customerLayout->addWidget(addAll, 3, 1);
    customerLayout->addWidget(remove, 4, 1);
    customerLayout->addWidget(removeAll, 5, 1);
    customerLayout->addWidget(customersUsed_, 2, 2, 4, 1);
    customerLayout->addWidget(keyword_, 6, 0);
    customerLayout->addWidget(find, 6, 1);
    customerLayout->addWidget(refetch, 6, 2);
    customerLayout->addWidget(customerOn_, 7, 0);
    customerLayout->setRowStretch(5, 1);   // the lists take the height, the buttons stay at their top
    customerLayout->setAlignment(Qt::AlignTop);
    // Labels get a fixed height, so spare room goes to the lists. The loop finds the labels that
    // exist now; one added later would need the same policy set.
    for (QLabel* l : customerPage->findChildren<QLabel*>())
        l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    pages_->addTab(customerPage, QStringLiteral("客户联系配置"));

    auto* busy = new QLabel(QStringLiteral("读取配置中..."), this);
    busy->setObjectName(QStringLiteral("PanelBusy"));
    busy->setAlignment(Qt::AlignCenter);
    busy_ = busy;
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("panel_expires"));
    cancel_ = button("_Cancel", QStringLiteral("退出(&C)"), this);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addWidget(busy_);
    layout->addWidget(corpUrlList_);
    layout->addLayout(bottom);

    loadTimer_ = new QTimer(this);
    // One shot per opening: showEvent starts it and loadValues runs half a second later, with the
    // busy label visible in the meantime.
    loadTimer_->setSingleShot(true);
    loadTimer_->setInterval(500);
    connect(loadTimer_, &QTimer::timeout, this, AfterPrompts(this, [this] { loadValues(); }));
    connect(getToken_, &QPushButton::clicked, this, &TfrmWXConfig::fetchToken);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(addAgent_, &QPushButton::clicked, this, &TfrmWXConfig::addApplication);
    connect(delAgent_, &QPushButton::clicked, this, &TfrmWXConfig::deleteApplication);
    // Fires for changes made by code as well as by the user, which is why fillApplications blocks
    // the tree's signals while it rebuilds.
    connect(apps_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) { selectApplication(item); });
    connect(customerOn_, &QCheckBox::toggled, this, &TfrmWXConfig::setCustomerContact);
    connect(refetch, &QPushButton::clicked, this, &TfrmWXConfig::refetchFollowUsers);
    connect(find, &QPushButton::clicked, this, &TfrmWXConfig::findFollowUser);
    connect(keyword_, &QLineEdit::returnPressed, this, &TfrmWXConfig::findFollowUser);
    // This and the three handlers below work on the CorpId in WeCom(), not on what is typed in the
    // entry. Rebuilding both lists afterwards also clears the ticks and refreshes the two counts.
    connect(add, &QPushButton::clicked, this, [this] {
        ChooseFollowUsers(LocalDb(), WeCom().CorpId, tickedIn(customers_));
        loadFollowUsers();
    });
    connect(addAll, &QPushButton::clicked, this, [this] {
        ChooseAllFollowUsers(LocalDb(), WeCom().CorpId);
        loadFollowUsers();
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        UnchooseFollowUsers(LocalDb(), WeCom().CorpId, tickedIn(customersUsed_));
        loadFollowUsers();
    });
    connect(removeAll, &QPushButton::clicked, this, [this] {
        UnchooseAllFollowUsers(LocalDb(), WeCom().CorpId);
        loadFollowUsers();
    });
}

TfrmWXConfig::~TfrmWXConfig()
{
    // The worker reaches store_, cache_ and serverMode_ through this object, so it must have
    // finished before the members go away.
    if (worker_)
        worker_->wait();
}

void TfrmWXConfig::reject()
{
    // Cancel, Escape and the window's close button all come through here, so while a fetch runs
    // none of them closes the dialog.
    if (!fetching_)
        QDialog::reject();
}

void TfrmWXConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The dialog can be shown repeatedly; the check keeps the suffix from being appended a second
    // time.
    if (serverMode_ && !windowTitle().endsWith(QStringLiteral("(服务器)")))
        setWindowTitle(windowTitle() + QStringLiteral("(服务器)"));
    // Records the IDs in force at opening, before a fetch can replace them in WeCom().
    corpAtShow_ = WeCom().CorpId;
    agentAtShow_ = WeCom().AgentId;
    pages_->setCurrentIndex(0);
    busy_->setVisible(true);
    for (QLineEdit* e : {corpId_, corpSecret_, accessToken_, agentId_, agentName_})
        e->clear();
    status_->setText(QStringLiteral(" 就绪"));
    // Filled on the first showing only, otherwise each opening would add the addresses again. The
    // loop takes each address by value because remove() edits the string in place and must not
    // alter ApiBaseList.
    if (corpUrlList_->count() == 0) {
        for (QString base : WeCom().ApiBaseList)
            corpUrlList_->addItem(base.remove(QStringLiteral("https://")));
    }
    // Restarts the wait if it is already running, so showing the dialog twice in quick succession
    // still loads once.
    loadTimer_->start();
}

void TfrmWXConfig::loadValues()
{
    try {
        // A reference to the live values, not a copy. The entries are filled from it first;
        // fillApplications then marks the matching row without triggering selectApplication, so
        // the entries keep these values.
        const WeComValues& v = WeCom();
        corpId_->setText(v.CorpId);
        corpSecret_->setText(v.CorpSecret);
        accessToken_->setText(v.AccessToken);
        agentId_->setText(v.AgentId);
        // The status text needs both a token and the time it was fetched. With either missing the
        // line just says ready, and the tooltip keeps the last hint this dialog had.
        if (!v.TokenFetchTime.isEmpty() && !v.AccessToken.isEmpty()) {
            status_->setText(TokenStatusText(v));
            savedStatusHint_ = status_->text();
        } else {
            status_->setText(QStringLiteral(" 就绪"));
        }
        status_->setToolTip(savedStatusHint_);
        fillApplications();
        busy_->setVisible(false);
        {
            // Without the blocker setChecked could emit toggled, and setCustomerContact would
            // write a setting to the store that had only just been read.
            const QSignalBlocker quiet(customerOn_);
            customerOn_->setChecked(v.CustomerContactOn);
        }
        customers_->setEnabled(v.CustomerContactOn);
        customersUsed_->setEnabled(v.CustomerContactOn);
        loadFollowUsers();
    } catch (const Error& e) {
        // An Error from the cache or the database ends the loading part way. The busy label must
        // be hidden here as well, while entries filled before the error stay.
        busy_->setVisible(false);
        prompter_.warn(e.text());
    }
}

void TfrmWXConfig::fillApplications()
{
    // Clearing the tree and setting the current row would emit currentItemChanged, and
    // selectApplication would overwrite the entries. The blocker lasts until the function returns,
    // so it covers the selection at the end too.
    const QSignalBlocker block(apps_);
    apps_->clear();
    QTreeWidgetItem* chosen = nullptr;
    for (const AgentRow& r : cache_.list()) {
        auto* item = new QTreeWidgetItem(apps_);
        const QString agent = QString::number(r.agentid);
        item->setText(1, r.corpid);
        // The number and name are joined for display, so agent 7 named Notice reads "7.Notice".
        // The parts are stored separately below, so nobody has to split this text again.
        item->setText(2, agent + QLatin1Char('.') + r.name);
        item->setData(0, RoleAgentId, agent);
        item->setData(0, RoleName, r.name);
        item->setData(0, RoleSecret, r.corpsecret);
        item->setData(0, RoleToken, r.accessToken);
        item->setData(0, RoleUniqid, r.uniqid);
        item->setData(0, RoleCorp, r.corpid);
        // The default row must match both the company and the agent, since the same agent number
        // may occur under two companies. The first match wins; the ID is compared as text because
        // WeCom() holds it that way.
        if (!chosen && r.corpid == WeCom().CorpId && agent == WeCom().AgentId) {
            item->setText(0, QStringLiteral("默认"));
            agentName_->setText(r.name);
            chosen = item;
        }
    }
    // Without a match no row is selected here and the entries stay as they are.
    if (chosen)
        apps_->setCurrentItem(chosen);
}

void TfrmWXConfig::selectApplication(QTreeWidgetItem* item)
{
    // Qt passes null when the tree has no current row any more, for instance after the last one
    // was deleted. The entries then keep their contents.
    if (!item)
        return;
    // Copies the row's stored record into the entries only. WeCom() stays unchanged, so looking
    // through the rows does not switch the application in use.
    corpId_->setText(item->data(0, RoleCorp).toString());
    agentId_->setText(item->data(0, RoleAgentId).toString());
    agentName_->setText(item->data(0, RoleName).toString());
    corpSecret_->setText(item->data(0, RoleSecret).toString());
    accessToken_->setText(item->data(0, RoleToken).toString());
    status_->setText(item->text(0) == QStringLiteral("默认") ? QString() : savedStatusHint_);
}

void TfrmWXConfig::addApplication()
{
    // Only empties the entries for new input. Nothing is stored here; the new ID and secret are
    // put to use by fetchToken.
    for (QLineEdit* e : {corpId_, corpSecret_, accessToken_, agentId_, agentName_})
        e->clear();
    corpId_->setFocus();
}

void TfrmWXConfig::deleteApplication()
{
    QTreeWidgetItem* item = apps_->currentItem();
    if (!item) {
        prompter_.warn(QStringLiteral("请选择要删除的应用配置."));
        return;
    }
    if (!prompter_.ask(QStringLiteral("是否要删除选中的项?\r\n\r\n企业ID: ") + item->text(1)
                       + QStringLiteral("\r\n自建应用: ") + item->text(2)))
        return;
    try {
        // The cache goes first: if it throws, the row stays visible and still matches what is
        // stored.
        cache_.remove(item->data(0, RoleUniqid).toLongLong());
    } catch (const Error& e) {
        prompter_.warn(e.text());
        return;
    }
    // The row number has to be read before the delete, which also takes the item out of the tree.
    // Afterwards the row above is selected: deleting row 3 leads to row 2, deleting row 0 to the
    // new row 0.
    const int row = apps_->indexOfTopLevelItem(item);
    delete item;
    if (apps_->topLevelItemCount() > 0)
        apps_->setCurrentItem(apps_->topLevelItem(qMax(0, row - 1)));
}

void TfrmWXConfig::setEntryEnabled(bool enabled)
{
    // The element type is spelled out because line edits and buttons have no common type the
    // compiler could deduce. Cancel is disabled along with the entries, in line with reject, which
    // ignores closing during a fetch.
    for (QWidget* w : std::initializer_list<QWidget*>{corpId_, corpSecret_, accessToken_, cancel_, getToken_})
        w->setEnabled(enabled);
    getToken_->setText(enabled ? QStringLiteral("获取企业微信凭证授权(AccessToken)")
                               : QStringLiteral("正在获取中，请稍等..."));
}

void TfrmWXConfig::fetchToken()
{
    // One fetch at a time: worker_ holds a single thread, and that is the one the destructor waits
    // for.
    if (fetching_)
        return;
    // CheckTokenInputs returns a warning, or an empty text when the input will do. The field it
    // reports decides the focus: 0 is the company ID, anything else the secret.
    int field = 0;
    const QString warning = CheckTokenInputs(corpId_->text(), corpSecret_->text(), &field);
    if (!warning.isEmpty()) {
        prompter_.warn(warning);
        (field == 0 ? corpId_ : corpSecret_)->setFocus();
        return;
    }
    if (!prompter_.ask(QStringLiteral("是否要获取企业微信凭证授权(AccessToken)？")))
        return;

    // The worker gets a copy with the typed ID and secret, so WeCom() is not touched from another
    // thread and keeps its old values until fetchDone. The agent number is read from its entry
    // here for the same reason: widgets belong to the GUI thread.
    WeComValues values = WeCom();
    values.CorpId = corpId_->text().trimmed();
    values.CorpSecret = corpSecret_->text().trimmed();
    accessToken_->clear();
    const QString wanted = agentId_->text().trimmed();
    // Set before the worker starts, so that neither a second click nor closing the dialog can come
    // in between.
    fetching_ = true;
    setEntryEnabled(false);

    // The requests run on a thread of their own; the window stays alive.
    struct Fetch {
        // Brings the outcome and the values, as RunTokenFetch left them, back to the GUI thread
        // together.
        TokenFetchOutcome outcome;
        WeComValues values;
    };
    // An Error is caught inside the worker and turned into a failed outcome, so fetchDone runs for
    // it too and can release the dialog. The status line set there is the mark by which fetchDone
    // tells such an error from an ordinary refusal.
    worker_ = RunOffThread(
        this,
        [this, values, wanted] {
            Fetch fetch;
            fetch.values = values;
            try {
                fetch.outcome = RunTokenFetch(fetch.values, store_, cache_, serverMode_, wanted);
            } catch (const Error& e) {
                fetch.outcome.ok = false;
                fetch.outcome.message = e.text();
                fetch.outcome.statusLine = QStringLiteral(" 出错");
            }
            return fetch;
        },
        AfterPrompts(this, [this](const Fetch& fetch) { fetchDone(fetch.outcome, fetch.values); }));
}

void TfrmWXConfig::fetchDone(const TokenFetchOutcome& out, const WeComValues& values)
{
    // The worker's values replace the shared ones, on failure as on success. The API base and its
    // list are saved first and put back, because the worker's copy dates from the start of the
    // fetch and the base may have been changed in the window since.
    WeComValues& v = WeCom();
    const QString apiBase = v.ApiBaseUrl;
    const QStringList apiBases = v.ApiBaseList;
    v = values;
    v.ApiBaseUrl = apiBase;
    v.ApiBaseList = apiBases;

    // A successful fetch can still bring three separate problems: with the applications, the
    // database and the follow users. Each gets its own warning, and an applications error takes
    // the place of the success message.
    if (out.ok) {
        agentId_->setText(out.agentId);
        agentName_->setText(out.agentName);
        accessToken_->setText(v.AccessToken);
        if (out.applicationsError.isEmpty())
            prompter_.inform(out.message);
        else
            prompter_.warn(out.applicationsError);
        if (!out.databaseError.isEmpty())
            prompter_.warn(out.databaseError);
        status_->setText(out.statusLine);
        // Kept so that selectApplication can show the text again later.
        savedStatusHint_ = out.statusLine;
        status_->setToolTip(savedStatusHint_);
        if (!out.followUserError.isEmpty())
            prompter_.warn(out.followUserError);
        loadFollowUsers();
    } else {
        agentName_->clear();
        agentId_->clear();
        // The comparison is exact, leading blank included, and must match the text that fetchToken
        // sets when it catches an Error.
        if (out.statusLine == QStringLiteral(" 出错"))
            prompter_.error(out.message);
        else
            prompter_.warn(out.message);
        status_->setText(out.statusLine);
    }
    // fetching_ is cleared only after the messages above, so until then a new fetch and closing
    // the dialog are both refused.
    fetching_ = false;
    setEntryEnabled(true);
    // Rebuilds the rows from the cache and marks the default anew, since the company or agent in
    // WeCom() may have changed. A failure here is only reported and does not alter the outcome of
    // the fetch.
    try {
        fillApplications();
    } catch (const Error& e) {
        prompter_.warn(e.text());
    }
    // Emitted last, when the entries are enabled again and a receiver finds the dialog idle.
    emit tokenFetchFinished(out.ok);
}

void TfrmWXConfig::askMemberReload(const std::function<void(bool reload)>& reloadMembers)
{
    // With neither ID changed the callback is not called. A yes calls it with true. A no calls it
    // with false if the company changed, and not at all if only the agent did.
    const bool corpChanged = corpIdChanged();
    if (!corpChanged && !agentIdChanged())
        return;
    if (prompter_.ask(QStringLiteral("企业微信配置变更，是否重新获取成员列表?")))
        reloadMembers(true);
    else if (corpChanged)
        reloadMembers(false);
}

QStringList TfrmWXConfig::tickedIn(QListWidget* list) const
{
    // Returns the texts in list order. Only the check mark counts; a row that is merely
    // highlighted is left out.
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            out << list->item(i)->text();
    return out;
}

void TfrmWXConfig::loadFollowUsers()
{
    const QString corp = WeCom().CorpId;
    // New rows start unticked and get the checkable flag, so the user can tick them and tickedIn
    // can pick them up.
    auto fill = [](QListWidget* list, const QStringList& users) {
        list->clear();
        for (const QString& u : users) {
            auto* item = new QListWidgetItem(u, list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
    };
    fill(customers_, FollowUsers(LocalDb(), corp));
    fill(customersUsed_, ChosenFollowUsers(LocalDb(), corp));
    customersCaption_->setText(QStringLiteral("可选(%1):").arg(customers_->count()));
    customersUsedCaption_->setText(QStringLiteral("已选定(%1):").arg(customersUsed_->count()));
    // The rows have been replaced, so an old hit no longer points at the same user; -1 lets the
    // next search begin afresh.
    lastFound_ = -1;
}

void TfrmWXConfig::refetchFollowUsers()
{
    // An empty text means success. After a failure the lists are still rebuilt, from whatever the
    // local database holds.
    const QString err = FetchFollowUsers(WeCom().ApiBaseUrl, WeCom().CorpId, WeCom().AccessToken);
    if (!err.isEmpty())
        prompter_.warn(QStringLiteral("启用客户联系功能，但无法获取此功能相关数据.\r\n") + err);
    loadFollowUsers();
}

void TfrmWXConfig::setCustomerContact(bool on)
{
    // The running value and the stored one are changed together, so the next start finds the same
    // choice. Switching off disables the lists but removes none of the chosen users.
    WeCom().CustomerContactOn = on;
    store_.set(ParaNo::CustomerContactOn, on ? QStringLiteral("1") : QStringLiteral("0"));
    customers_->setEnabled(on);
    customersUsed_->setEnabled(on);
    loadFollowUsers();
}

void TfrmWXConfig::findFollowUser()
{
    QStringList items;
    for (int i = 0; i < customers_->count(); ++i)
        items << customers_->item(i)->text();
    // The previous hit is passed in so that pressing find again can move on to another match. A
    // negative result leaves both the selection and lastFound_ alone.
    const int hit = FindNextItem(items, keyword_->text().trimmed(), lastFound_);
    if (hit < 0)
        return;
    lastFound_ = hit;
    customers_->setCurrentRow(hit);
}

} // namespace tulvex::ui
