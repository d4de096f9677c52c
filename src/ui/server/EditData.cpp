/*
 * Two dialogs for editing one corp data record: a member picker and the record editor that owns
 * it. The editor is filled by setLookups and then editNew or editRecord, and record() reads the
 * widgets back into a plain record for the check and the save. An owner typed by hand is looked up
 * when the field is left, and the picker opens when several members match. Queries and saves go
 * through RunOffThread, with results handed over in shared objects and run numbers marking which
 * list or owner answer still counts. The last confirmed owner and the record key are the editor's
 * state outside its widgets.
 */
#include "ui/server/EditData.h"

#include "common/Error.h"
#include "server/remote/Remote.h"
#include "ui/app/Keys.h"
#include "ui/app/Look.h"
#include "ui/app/PromptGuard.h"
#include "ui/server/Browser.h"
#include "wecom/WeComValues.h"

#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tulvex::ui {

using namespace tulvex::server;

// ---- the member picker

TfrmSelectFrom::TfrmSelectFrom(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmSelectFrom"));
    setWindowTitle(QStringLiteral("成员列表"));
    setWindowModality(Qt::WindowModal);
    resize(280, 360);
    auto* top = new QVBoxLayout(this);
    auto* refresh = new QToolButton(this);
    refresh->setObjectName(QStringLiteral("_Refresh"));
    refresh->setText(QStringLiteral("刷新"));
    top->addWidget(refresh, 0, Qt::AlignLeft);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("_List"));
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({QStringLiteral("成员ID"), QStringLiteral("姓名")});
    list_->header()->resizeSection(0, 100);
    list_->header()->resizeSection(1, 126);
    top->addWidget(list_, 1);
    // A child of the list but in no layout, so it floats over the rows at a fixed place while a
    // query is pending.
    busyPanel_ = new QLabel(QStringLiteral("读取数据中..."), list_);
    busyPanel_->setObjectName(QStringLiteral("_Busy"));
    busyPanel_->setAlignment(Qt::AlignCenter);
    busyPanel_->setAutoFillBackground(true);
    busyPanel_->setGeometry(40, 120, 180, 40);
    busyPanel_->hide();
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("_OK"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Return could then press
    // one of them unasked.
    ok->setAutoDefault(false);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("_Cancel"));
    cancel->setAutoDefault(false);
    auto* noneButton = new QPushButton(QStringLiteral("不选"), this);
    noneButton->setObjectName(QStringLiteral("_None"));
    noneButton->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(noneButton);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TfrmSelectFrom::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(noneButton, &QPushButton::clicked, this, &TfrmSelectFrom::none);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &TfrmSelectFrom::accept);
    // Ignored while busy, which includes the delay before the first load, so a click cannot start
    // a second query beside the pending one.
    connect(refresh, &QToolButton::clicked, this, [this] {
        if (!busy_)
            load();
    });
}

// On a screen from (0,0) to (1919,1079) with a 280 by 360 window, the pointer (1800,900) fails
// both tests, as 2080 is not below 1919 and 1280 is not below 1079. The window goes to
// (1919-280-20, 1079-360-30), which is (1619,689). The pointer (10,10) passes both tests and gives
// left -10, which is raised to 0.
QPoint PlaceAtPointer(const QPoint& pointer, const QSize& size, const QRect& screen)
{
    // a little left of the pointer, its top at the pointer; moved back where it
    // would leave the screen on the right or at the bottom, never past the left or top
    int left = pointer.x() + size.width() < screen.right() ? pointer.x() - 20 : screen.right() - size.width() - 20;
    int top = pointer.y() + size.height() + 20 < screen.bottom() ? pointer.y() : screen.bottom() - size.height() - 30;
    // The left and top limits come last so that they win when the window is larger than the
    // screen: its top left corner stays visible.
    left = qMax(left, screen.left());
    top = qMax(top, screen.top());
    return {left, top};
}

void TfrmSelectFrom::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    const QPoint p = QCursor::pos();
    // screenAt gives null when the pointer lies on no screen. The dialog's own screen is used
    // then, and a fixed rectangle if that is missing too.
    const QScreen* at = QGuiApplication::screenAt(p) ? QGuiApplication::screenAt(p) : this->screen();
    move(PlaceAtPointer(p, size(), at ? at->availableGeometry() : QRect(0, 0, 1920, 1080)));
    // The dialog is reused with other queries, so rows of the last showing must go at once. Until
    // new ones arrive there is no current item, and accept() warns instead of handing over a stale
    // member.
    list_->clear();
    // Set here and not only in load(), so that the refresh button is already inert during the 500
    // ms wait.
    busy_ = true;
    busyPanel_->show();
    // The timer is bound to this dialog and does not fire once the dialog is destroyed. load()
    // reads query_ when it runs, not when the timer is started.
    QTimer::singleShot(500, this, AfterPrompts(this, [this] { load(); }));
}

void TfrmSelectFrom::load()
{
    busy_ = true;
    busyPanel_->show();
    // Numbers this run. If the dialog is shown again before an answer is in, two runs overlap, and
    // both callbacks compare their number with load_ so that only the latest one fills the list.
    const quint64 id = ++load_;
    auto rows = std::make_shared<Dataset>();
    // The query, host and port are copied into the first function before it is handed over, so it
    // reads no member of the dialog. The shared dataset keeps the rows alive until the second
    // function has put them into the list.
    RunOffThread(
        this,
        [rows, sql = query_, host = CurrentServerHost(), port = CurrentServerPort()] { *rows = RemoteQuery(sql, host, port); },
        [this, rows, id] {
            // An outdated answer must leave busy_ and the panel alone as well, because they now
            // belong to the newer run.
            if (id != load_)
                return;
            list_->clear();
            for (rows->first(); !rows->eof(); rows->next()) {
                auto* item = new QTreeWidgetItem(list_, {rows->asText(QStringLiteral("codeid")),
                                                         rows->asText(QStringLiteral("tagname"))});
                item->setIcon(0, TreeIcon(8));
            }
            busy_ = false;
            busyPanel_->hide();
            list_->setFocus();
            // Makes the first row current so that the confirm button works without a click. An
            // empty answer leaves no current row, and accept() then warns.
            if (list_->topLevelItemCount() > 0 && !list_->currentItem())
                list_->setCurrentItem(list_->topLevelItem(0));
            emit loaded();
        },
        [this, id](const QString& failure) {
            if (id != load_)
                return;
            busy_ = false;
            busyPanel_->hide();
            prompter_.error(failure);
        });
}

// Reached from the confirm button and from a double-click. Without a current row the dialog stays
// open.
void TfrmSelectFrom::accept()
{
    QTreeWidgetItem* item = list_->currentItem();
    if (!item) {
        prompter_.warn(QStringLiteral("请选择项"));
        list_->setFocus();
        return;
    }
    // The callback runs before the dialog closes, so the receiver already holds the member when
    // accepted is emitted.
    if (chosen)
        chosen(item->text(0), item->text(1));
    QDialog::accept();
}

// Needs no current row. It hands over empty strings and closes as accepted, not rejected, so in
// the editor the owner is cleared instead of the former one coming back.
void TfrmSelectFrom::none()
{
    if (chosen)
        chosen(QString(), QString());
    QDialog::accept();
}

// ---- the record editor

namespace {

QComboBox* combo(QWidget* parent, const char* name)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    return c;
}

QLineEdit* line(QWidget* parent, const char* name, int max)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMaxLength(max);
    return e;
}

// Each entry shows its text and carries its value as item data, which choose() and chosen() work
// with. Adding the first entry to the emptied box makes it current, so a refill loses the former
// choice and a record has to be put in afterwards.
void fill(QComboBox* c, const LookupList& items)
{
    c->clear();
    for (const auto& [value, text] : items)
        c->addItem(text, value);
}

// An empty value and a value not in the list both end at index -1, since findData returns -1 for
// no match. The box then shows no choice, and chosen() reads it back as an empty string.
void choose(QComboBox* c, const QString& value)
{
    c->setCurrentIndex(value.isEmpty() ? -1 : c->findData(value));
}

QString chosen(const QComboBox* c)
{
    return c->currentIndex() < 0 ? QString() : c->currentData().toString();
}

// The sample JSON of the table template: three people, lines separated by CR.
QString sampleJson()
{
    return QStringLiteral("{\r\"result\": [\r"
                          "  {\"姓名\": \"张三\", \"民族\": \"汉族\", \"出生日期\": \"1990-01-01\"},\r"
                          "  {\"姓名\": \"李四\", \"民族\": \"回族\", \"出生日期\": \"1988-05-12\"},\r"
                          "  {\"姓名\": \"王五\", \"民族\": \"满族\", \"出生日期\": \"1995-10-30\"}\r"
                          "]\r}");
}

// Shown as a placeholder only, so an untouched field still reads as empty. The hint has 19
// characters, the same as the length limit of the two time fields.
const QString DateTimeHint = QStringLiteral("YYYY/MM/DD HH:NN:SS");

} // namespace

TfrmEditData::TfrmEditData(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmEditData"));
    setWindowModality(Qt::WindowModal);
    // Customised hints with just a title leave out the close button. The ways out are the two
    // buttons and Escape, which pass through accept() and reject(), where a running save is
    // respected.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    kind_ = combo(this, "_DataTag");
    keyword_ = line(this, "_Keyword", 24);
    agent_ = combo(this, "_AgentID");
    title_ = line(this, "_Title", 254);
    start_ = line(this, "_StartTime", 19);
    expiry_ = line(this, "_ExpireTime", 19);
    for (QLineEdit* e : {start_, expiry_})
        e->setPlaceholderText(DateTimeHint);
    template_ = combo(this, "_Template");
    grid->addWidget(new QLabel(QStringLiteral("数据类型:"), this), 0, 0);
    grid->addWidget(kind_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("交互标签:"), this), 0, 2);
    grid->addWidget(keyword_, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("应用ID:"), this), 1, 0);
    grid->addWidget(agent_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("标题:"), this), 1, 2);
    grid->addWidget(title_, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("有效开始时间:"), this), 2, 0);
    grid->addWidget(start_, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("有效结束时间:"), this), 2, 2);
    grid->addWidget(expiry_, 2, 3);
    grid->addWidget(new QLabel(QStringLiteral("图文模版:"), this), 3, 0);
    grid->addWidget(template_, 3, 1, 1, 3);
    top->addLayout(grid);

    // The owner's label, ID, pick button and name share one panel so that kindChanged() can hide
    // them together.
    owner_ = new QWidget(this);
    owner_->setObjectName(QStringLiteral("_OwnerPanel"));
    auto* ol = new QHBoxLayout(owner_);
    ol->setContentsMargins(0, 0, 0, 0);
    userId_ = line(owner_, "_UserID", 128);
    auto* pick = new QToolButton(owner_);
    pick->setObjectName(QStringLiteral("_PickUser"));
    pick->setText(QStringLiteral("..."));
    name_ = line(owner_, "_UserName", 128);
    // The name is never typed: it comes from editRecord, a resolved lookup or the picker, so it
    // goes with a confirmed ID.
    name_->setReadOnly(true);
    ol->addWidget(new QLabel(QStringLiteral("数据归属:"), owner_));
    ol->addWidget(userId_, 1);
    ol->addWidget(pick);
    ol->addWidget(name_, 1);
    top->addWidget(owner_);

    top->addWidget(new QLabel(QStringLiteral("消息内容:"), this));
    auto* tools = new QToolBar(this);
    tools->setObjectName(QStringLiteral("_MarkerTools"));
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tools->addWidget(markerTool(tools, "_InsertDate", QStringLiteral("插入{日期}"), QStringLiteral("{日期}")));
    tools->addWidget(markerTool(tools, "_InsertTime", QStringLiteral("插入{时间}"), QStringLiteral("{时间}")));
    QToolButton* nameTool = markerTool(tools, "_InsertName", QStringLiteral("插入{姓名}"), QStringLiteral("{姓名}"));
    auto* nameMenu = new QMenu(nameTool);
    nameMenu->addAction(QStringLiteral("插入{姓名}"), this, [this] { insertMarker(QStringLiteral("{姓名}")); });
    nameMenu->addAction(QStringLiteral("插入{手机号} "), this, [this] { insertMarker(QStringLiteral("{手机号}")); });
    nameMenu->addAction(QStringLiteral("插入{帐号}"), this, [this] { insertMarker(QStringLiteral("{帐号}")); });
    nameTool->setMenu(nameMenu);
    // A click on the button itself inserts the name marker through markerTool, and the arrow
    // beside it opens the menu with the other member markers.
    nameTool->setPopupMode(QToolButton::MenuButtonPopup);
    tools->addWidget(nameTool);
    tools->addWidget(markerTool(tools, "_InsertTag", QStringLiteral("插入{交互标签}"), QStringLiteral("{交互标签}")));
    tools->addWidget(markerTool(tools, "_InsertTitle", QStringLiteral("插入{标题}"), QStringLiteral("{标题}")));
    tools->addWidget(markerTool(tools, "_InsertFunction", QStringLiteral("插入函数"), QStringLiteral("<FUNCTION></FUNCTION>")));
    tools->addWidget(markerTool(tools, "_InsertJsonUrl", QStringLiteral("插入JSON URL"), QStringLiteral("<JSON_URL></JSON_URL>")));
    auto* params = new QToolButton(tools);
    params->setObjectName(QStringLiteral("_InsertParams"));
    params->setText(QStringLiteral("插入模版参数"));
    // This button has no marker of its own, so any click just opens the menu.
    params->setPopupMode(QToolButton::InstantPopup);
    auto* paramMenu = new QMenu(params);
    QMenu* source = paramMenu->addMenu(QStringLiteral("数据来源"));
    source->addAction(QStringLiteral("表值函数 <GET_FUNCTION>"), this,
                      [this] { insertMarker(QStringLiteral("<GET_FUNCTION>dbo.函数名</GET_FUNCTION>")); });
    source->addAction(QStringLiteral("URL地址 <GET_JSON_URL>"), this,
                      [this] { insertMarker(QStringLiteral("<GET_JSON_URL>URL地址</GET_JSON_URL>")); });
    QMenu* table = paramMenu->addMenu(QStringLiteral("表格模版"));
    table->addAction(QStringLiteral("常规JSON数据(示例)"), this, [this] { insertMarker(sampleJson()); });
    table->addAction(QStringLiteral("表头字段标题<FIELDS_CAPTION>"), this,
                     [this] { insertMarker(QStringLiteral("<FIELDS_CAPTION>标题1,标题2,标题3</FIELDS_CAPTION>")); });
    table->addAction(QStringLiteral("查询没有数据时提示文本<GET_NO_DATA_MSG>"), this,
                     [this] { insertMarker(QStringLiteral("<GET_NO_DATA_MSG>未找到任何数据</GET_NO_DATA_MSG>")); });
    params->setMenu(paramMenu);
    tools->addWidget(params);
    top->addWidget(tools);
    content_ = new QTextEdit(this);
    content_->setObjectName(QStringLiteral("_Content"));
    // Pasted text loses its formatting here, as record() saves the plain text alone.
    content_->setAcceptRichText(false);
    content_->setLineWrapMode(QTextEdit::NoWrap);
    content_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    top->addWidget(content_, 1);

    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton(QStringLiteral("确定(&O)"), this);
    ok_->setObjectName(QStringLiteral("_OK"));
    ok_->setAutoDefault(false);
    auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    cancel->setObjectName(QStringLiteral("_Cancel"));
    cancel->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    setFixedSize(900, 560);

    // The content box is left out because Return has to start a new line there. The user ID is
    // left out because it has its own handler below.
    for (QWidget* w : {static_cast<QWidget*>(kind_), static_cast<QWidget*>(keyword_), static_cast<QWidget*>(agent_),
                       static_cast<QWidget*>(title_), static_cast<QWidget*>(start_), static_cast<QWidget*>(expiry_),
                       static_cast<QWidget*>(template_), static_cast<QWidget*>(name_)})
        EnterAsTab::installOn(w);
    // Return in the user ID: the typed owner is looked up (editingFinished) and the focus moves on
    connect(userId_, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
    connect(ok_, &QPushButton::clicked, this, &TfrmEditData::accept);
    connect(cancel, &QPushButton::clicked, this, &TfrmEditData::reject);
    // Also fires while setLookups fills the box, so the owner panel follows the choice from the
    // first fill on.
    connect(kind_, &QComboBox::currentIndexChanged, this, &TfrmEditData::kindChanged);
    // The signal comes on Return and on leaving the field, so one entry can raise it twice.
    // userIdLeft skips an ID that is already confirmed and numbers its lookups to cope with that.
    connect(userId_, &QLineEdit::editingFinished, this, &TfrmEditData::userIdLeft);
    connect(pick, &QToolButton::clicked, this, [this] {
        confirmedUserId_.clear();
        openPicker(MemberPickerSql(WeCom().CorpId));
    });
}

// The marker is copied into the click handler, so the button needs no further state. The caller
// still has to add the button to the bar.
QToolButton* TfrmEditData::markerTool(QWidget* bar, const char* name, const QString& text, const QString& marker)
{
    auto* b = new QToolButton(bar);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    connect(b, &QToolButton::clicked, this, [this, marker] { insertMarker(marker); });
    return b;
}

void TfrmEditData::insertMarker(const QString& marker)
{
    // straight into the content at its caret; the clipboard is left alone
    content_->setFocus();
    // The cursor is a copy, but its edit goes into the shared document. A selection is replaced by
    // the marker, and the insertion can be undone like typing.
    content_->textCursor().insertText(marker);
}

// Call this before editNew or editRecord: their choices are searched in these lists, and a list
// not yet filled would leave them unset.
void TfrmEditData::setLookups(const LookupList& kinds, const LookupList& agents, const LookupList& templates)
{
    fill(kind_, kinds);
    fill(agent_, agents);
    fill(template_, templates);
}

// With no kind chosen the text is empty, which differs from the public kind, so the panel shows.
// Hiding it keeps the typed owner, which is there again if the kind is switched back; record() and
// memberName() leave it out meanwhile.
void TfrmEditData::kindChanged()
{
    owner_->setVisible(chosen(kind_) != QString::number(PublicData));
}

void TfrmEditData::editNew(int kind, const QString& caption, const QString& agentId)
{
    setWindowTitle(caption);
    // Key 0 marks a record not saved yet, and it stays 0 until a save has succeeded.
    key_ = 0;
    // Event records start with this keyword filled in, the other kinds with an empty one. It can
    // still be edited.
    keyword_->setText(kind == EventData ? QStringLiteral("enter_agent") : QString());
    title_->clear();
    userId_->clear();
    name_->clear();
    // Must be emptied along with the field, or the owner of the record edited before could come
    // back when the picker is cancelled.
    confirmedUserId_.clear();
    choose(kind_, QString::number(kind));
    kind_->setEnabled(false);
    template_->setCurrentIndex(-1);
    choose(agent_, agentId);
    start_->clear();
    expiry_->clear();
    content_->clear();
    // Called directly because the box emits no change signal when the new kind has the same index
    // as the old one.
    kindChanged();
    keyword_->setFocus();
}

void TfrmEditData::editRecord(const CorpDataRecord& r, const QString& memberName, const QString& caption)
{
    setWindowTitle(caption);
    key_ = r.key;
    keyword_->setText(r.keyword);
    title_->setText(r.title);
    userId_->setText(r.userId);
    // The stored owner counts as confirmed, so leaving the field unchanged starts no lookup.
    confirmedUserId_ = r.userId;
    name_->setText(memberName);
    // A kind, application or template that is no longer in the lists shows as no choice, and
    // record() then returns it empty.
    choose(kind_, r.kind);
    kind_->setEnabled(true);
    choose(agent_, r.agentId);
    start_->setText(r.start);
    expiry_->setText(r.expiry);
    choose(template_, r.templateId);
    content_->setPlainText(r.content);
    kindChanged();
    keyword_->setFocus();
}

// Reads the widgets as they are now and checks nothing. Times and user ID are trimmed, while
// keyword, title and content stay exactly as typed.
CorpDataRecord TfrmEditData::record() const
{
    CorpDataRecord r;
    r.key = key_;
    r.kind = chosen(kind_);
    r.keyword = keyword_->text();
    r.agentId = chosen(agent_);
    r.title = title_->text();
    r.start = start_->text().trimmed();
    r.expiry = expiry_->text().trimmed();
    r.templateId = chosen(template_);
    // A public record has no owner, so an ID left in the hidden panel must not be saved with it.
    r.userId = r.kind == QString::number(PublicData) ? QString() : userId_->text().trimmed();
    r.content = content_->toPlainText();
    return r;
}

QString TfrmEditData::memberName() const
{
    return chosen(kind_) == QString::number(PublicData) ? QString() : name_->text();
}

QString TfrmEditData::kindText() const
{
    return kind_->currentIndex() < 0 ? QString() : kind_->currentText();
}

QString TfrmEditData::agentText() const
{
    return agent_->currentIndex() < 0 ? QString() : LookupName(agent_->currentText());
}

QString TfrmEditData::templateText() const
{
    // Both an empty value and "0" count as no template for display. record() still passes a chosen
    // "0" on unchanged.
    const QString v = chosen(template_);
    return v.isEmpty() || v == QStringLiteral("0") ? QString() : LookupName(template_->currentText());
}

void TfrmEditData::openPicker(const QString& sql)
{
    // The picker is made on first use and kept, so its callback and the cancel connection are set
    // up just once.
    if (!picker_) {
        picker_ = new TfrmSelectFrom(prompter_, this);
        picker_->chosen = [this](const QString& userId, const QString& name) {
            userId_->setText(userId);
            // Confirming the ID together with the text keeps userIdLeft from looking up the picked
            // member again.
            confirmedUserId_ = userId;
            name_->setText(name);
        };
        // "取消": the last confirmed owner comes back
        connect(picker_, &QDialog::rejected, this, [this] { userId_->setText(confirmedUserId_); });
    }
    // The query has to be in place before the dialog shows, since showing starts the load. open()
    // returns at once, and the result arrives later through the callback or the rejected signal.
    picker_->setQuery(sql);
    picker_->open();
}

void TfrmEditData::userIdLeft()
{
    const QString typed = userId_->text().trimmed();
    // An emptied field is a valid answer meaning no owner, so it is settled here without a query.
    if (typed.isEmpty()) {
        confirmedUserId_.clear();
        name_->clear();
        emit ownerResolved();
        return;
    }
    // Opening the picker takes the focus from the field, which can raise this signal again; the
    // picker then decides the owner, not a second lookup.
    if (typed == confirmedUserId_ || (picker_ && picker_->isVisible()))
        return;
    const QString sql = MemberPrefixSql(WeCom().CorpId, typed);
    // An answer counts only if no later lookup has started and the field still holds the text it
    // was asked for.
    const quint64 id = ++ownerLoad_;
    auto rows = std::make_shared<Dataset>();
    RunOffThread(
        this, [rows, sql, host = CurrentServerHost(), port = CurrentServerPort()] { *rows = RemoteQuery(sql, host, port); },
        [this, rows, id, sql, typed] {
            if (id != ownerLoad_ || userId_->text().trimmed() != typed)
                return;   // typed on meanwhile: that text is looked up on its own
            const OwnerMatch m = ResolveOwner(*rows);
            switch (m.kind) {
            case OwnerMatch::NoMatch:
                prompter_.warn(QStringLiteral("没有符合条件的数据"));
                // The text stays and is selected, so typing replaces it. confirmedUserId_ keeps
                // the former owner.
                userId_->setFocus();
                userId_->selectAll();
                break;
            case OwnerMatch::One:
                // The ID from the answer replaces what was typed, so the field, the confirmed ID
                // and the name all belong to the same member.
                userId_->setText(m.userId);
                confirmedUserId_ = m.userId;
                name_->setText(m.name);
                name_->setFocus();
                break;
            case OwnerMatch::Many:
                // The picker runs the same query again and lists its matches; the rows already
                // fetched are not passed on.
                openPicker(sql);
                break;
            }
            // With several matches this is emitted once the picker is open, before a member is
            // picked. A failed or outdated lookup does not emit it.
            emit ownerResolved();
        },
        [this](const QString& failure) { prompter_.error(failure); });
}

// Works in the order check, build the SQL, save, close. Each failure on the way leaves the dialog
// open with its entries.
void TfrmEditData::accept()
{
    if (saving_)
        return;
    const CorpDataRecord r = record();
    const CorpDataProblem p = CheckCorpData(r);
    if (p.field != CorpDataProblem::None) {
        prompter_.warn(p.text);
        // Moves the focus to the field the check names. Any problem without a branch of its own
        // goes to the content box.
        QWidget* field = p.field == CorpDataProblem::Kind      ? static_cast<QWidget*>(kind_)
                         : p.field == CorpDataProblem::Keyword ? static_cast<QWidget*>(keyword_)
                         : p.field == CorpDataProblem::Agent   ? static_cast<QWidget*>(agent_)
                         : p.field == CorpDataProblem::Start   ? static_cast<QWidget*>(start_)
                                                               : static_cast<QWidget*>(content_);
        field->setFocus();
        return;
    }
    QString sql;
    // Building the SQL can throw. It happens before saving_ is set, so a warning here leaves the
    // buttons usable.
    try {
        sql = SaveCorpDataSql(r, WeCom().CorpId);
    } catch (const Error& e) {
        prompter_.warn(e.text());
        return;
    }
    // From here until one of the two callbacks runs, accept() and reject() do nothing. Both
    // callbacks have to undo these two lines, or the dialog could no longer be closed by its
    // buttons.
    saving_ = true;
    ok_->setEnabled(false);
    // The save works on this shared copy and writes the resulting key into it; key_ itself changes
    // only after success.
    auto key = std::make_shared<qint64>(key_);
    // The condition text is built from the key as it was before the save: "isdel=0 and uniqid=42"
    // for record 42, and "isdel=0 and uniqid=0" for a new one.
    RunOffThread(
        this,
        [key, sql, host = CurrentServerHost(), port = CurrentServerPort()] {
            *key = SaveConfirmed(sql, *key, QStringLiteral("CorpData"),
                                 QStringLiteral("isdel=0 and uniqid=") + QString::number(*key), QStringLiteral("数据"), host,
                                 port);
        },
        [this, key] {
            saving_ = false;
            ok_->setEnabled(true);
            // Set before closing, so that whoever handles the accepted signal gets the saved key
            // from tag() and record().
            key_ = *key;
            QDialog::accept();
        },
        [this](const QString& failure) {
            // key_ is unchanged, so a new record is still new on the next try.
            saving_ = false;
            ok_->setEnabled(true);
            prompter_.error(failure);
        });
}

// Cancel and Escape are ignored during a save, so the dialog cannot close as cancelled while the
// record may still be written.
void TfrmEditData::reject()
{
    if (!saving_)
        QDialog::reject();
}

} // namespace tulvex::ui
