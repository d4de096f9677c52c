/*
 * Two modal editors, one for a report and one for an input control of a report, follow the same
 * pattern. fill() copies a record into the widgets and keeps aside the ids that the form does not
 * edit; record() and control() build a record back from both. accept() checks that record, turns
 * it into SQL and gives it to saveOffThread, which saves on a worker. The helper works on the
 * dialog's own saving_ flag, which blocks a second save and refuses closing until the result is
 * in. A confirmed save stores the key and closes the dialog.
 */
#include "ui/server/EditDataReport.h"

#include "common/Error.h"
#include "server/SignIn.h"
#include "server/remote/Remote.h"
#include "ui/server/Browser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {

// The host part is plain wording, the Chinese for "domain name"; the link menu writes it into the
// field as it stands, and it stays there until someone edits the link.
const QString LinkPrefix = QStringLiteral("http://") + QStringLiteral("域名");

// The length limit also cuts text set by code, so a longer stored value is shortened on loading
// and record() or control() returns the short form.
QLineEdit* lineEdit(QWidget* parent, const char* name, int maxLength, bool readOnly = false)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMaxLength(maxLength);
    e->setReadOnly(readOnly);
    return e;
}

// The step only sets how far the arrows move; any whole number from 0 to 100000 can be typed.
// Values set by code are clamped to the same range, so -5 loads as 0.
QSpinBox* spinBox(QWidget* parent, const char* name, int step)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(0, 100000);
    s->setSingleStep(step);
    return s;
}

// The lists are not editable, so a selection is either one of the items or none, index -1. Several
// callers use the index as the stored value, which makes the order of the items part of the data.
QComboBox* comboBox(QWidget* parent, const char* name, const QStringList& items)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->addItems(items);
    return c;
}

// "确定(&O)" and "取消(&C)" at the bottom right; returns OK.
QPushButton* okCancel(QDialog* d, QBoxLayout* into)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = new QPushButton(QStringLiteral("确定(&O)"), d);
    ok->setObjectName(QStringLiteral("_OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), d);
    cancel->setObjectName(QStringLiteral("_Cancel"));
    row->addWidget(ok);
    row->addWidget(cancel);
    into->addLayout(row);
    // accept and reject are virtual, so these connections reach the overrides of the editor
    // although they name the base class.
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    return ok;
}

// Saves on a worker; `done(key)` runs when the server confirmed, else the error shows.
void saveOffThread(QDialog* d, Prompter& prompter, bool& saving, QPushButton* ok, const QString& sql, qint64 key,
                   const QString& table, const QString& keyColumn, const QString& what,
                   std::function<void(qint64)> done)
{
    // Set before the worker starts, so that a second OK or a close request arriving right
    // afterwards already finds the save running.
    saving = true;
    ok->setEnabled(false);
    // Shared by worker and callback: it carries the old key in and the confirmed key out. The
    // dialog's own key is changed only by done, so a failure leaves it as it was.
    auto saved = std::make_shared<qint64>(key);
    // Host and port are read here, on the calling thread, so the save goes to the server that was
    // current when OK was pressed. The condition names the row by the old key: key 42 with column
    // ReportId gives "ReportId=42". The callbacks hold references to the dialog's flag and to the
    // prompter, so both must outlive them.
    RunOffThread(
        d,
        [saved, sql, table, keyColumn, what, host = CurrentServerHost(), port = CurrentServerPort()] {
            *saved = SaveConfirmed(sql, *saved, table, keyColumn + QLatin1Char('=') + QString::number(*saved), what, host,
                                   port);
        },
        [&saving, ok, saved, done = std::move(done)] {
            // Released before done runs, because done closes the dialog and a dialog shown again
            // must accept a new save.
            saving = false;
            ok->setEnabled(true);
            done(*saved);
        },
        [&saving, ok, &prompter](const QString& failure) {
            saving = false;
            ok->setEnabled(true);
            prompter.error(failure);
        });
}

} // namespace

// ---------------------------------------------------------------- report

TfrmEditData_Report::TfrmEditData_Report(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmEditData_Report"));
    setWindowModality(Qt::WindowModal);
    resize(640, 600);
    auto* top = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    top->addLayout(g, 1);
    int row = 0;
    // Puts a caption and its field on the current row and moves on. The ten calls below fill rows
    // 0 to 9, and the rows with a menu button or special layout continue from 10 with the same
    // counter.
    const auto add = [&](const QString& caption, QWidget* field, int span = 1) {
        g->addWidget(new QLabel(caption, this), row, 0, Qt::AlignRight | Qt::AlignTop);
        g->addWidget(field, row, 1, 1, span);
        ++row;
    };
    corp_ = lineEdit(this, "_CorpID", 128, true);
    // Shows the caption of the application, not its id; the id is kept in agentId_.
    agent_ = lineEdit(this, "_AgentID", 128, true);
    id_ = lineEdit(this, "_ReportID", 32, true);
    groupSort_ = spinBox(this, "_GroupIdSort", 10);
    group_ = lineEdit(this, "_GroupId", 128);
    cateSort_ = spinBox(this, "_FCateSort", 10);
    category_ = lineEdit(this, "_FCategory", 128);
    name_ = lineEdit(this, "_ReportName", 128);
    memo_ = lineEdit(this, "_Memo", 128);
    columns_ = spinBox(this, "_ShowColumns", 1);
    link_ = lineEdit(this, "_LinkUrl", 800);
    sqlType_ = comboBox(this, "_SqlType", SqlTypeTexts());
    title_ = lineEdit(this, "_SqlTitle", 800);
    sql_ = new QPlainTextEdit(this);
    sql_->setObjectName(QStringLiteral("_TxtSql"));
    auth_ = comboBox(this, "_AuthType", AuthTypeTexts());
    enabled_ = new QCheckBox(QStringLiteral("启用"), this);
    enabled_->setObjectName(QStringLiteral("_Status"));

    add(QStringLiteral("企业ID:"), corp_);
    add(QStringLiteral("自建应用:"), agent_);
    add(QStringLiteral("报表ID:"), id_);
    add(QStringLiteral("模块分组序号:"), groupSort_);
    add(QStringLiteral("模块分组:"), group_);
    add(QStringLiteral("功能分类序列:"), cateSort_);
    add(QStringLiteral("功能分类:"), category_);
    add(QStringLiteral("报表名称:"), name_);
    add(QStringLiteral("描述:"), memo_);
    add(QStringLiteral("结果列数:"), columns_);

    // link and title: a button with its menu in place of the caption
    const auto menuButton = [&](const char* name, const QString& caption) {
        // Takes the caption's cell on the current row without advancing it; the field added
        // afterwards does that with row++, so button and field share a row.
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(caption);
        b->setPopupMode(QToolButton::InstantPopup);
        b->setMenu(new QMenu(b));
        g->addWidget(b, row, 0, Qt::AlignRight);
        return b;
    };
    QToolButton* link = menuButton("_LinkMenu", QStringLiteral("链接地址:"));
    link->menu()->addAction(QStringLiteral("链接地址:分组统计"), this, [this] {
        link_->setText(LinkPrefix + QStringLiteral("/wxreport/view/tplQueryGroupReport/searchGroup.php"));
    });
    QAction* paged = link->menu()->addAction(QStringLiteral("链接地址:分页显示"), this, [this] {
        link_->setText(LinkPrefix + QStringLiteral("/wxreport/view/tplQueryReport/search.php"));
    });
    paged->setVisible(false);
    g->addWidget(link_, row++, 1);
    g->addWidget(new QLabel(QStringLiteral("SQL语句类型:"), this), row, 0, Qt::AlignRight);
    g->addWidget(sqlType_, row++, 1);
    QToolButton* title = menuButton("_TitleMenu", QStringLiteral("语句结果标题:"));
    title->menu()->addAction(QStringLiteral("列表样式(@LIST)"), this, [this] { title_->setText(QStringLiteral("@LIST")); });
    g->addWidget(title_, row++, 1);
    auto* sqlCaption = new QWidget(this);
    auto* sc = new QVBoxLayout(sqlCaption);
    sc->setContentsMargins(0, 0, 0, 0);
    sc->addWidget(new QLabel(QStringLiteral("查询数据SQL:"), sqlCaption), 0, Qt::AlignRight);
    auto* userId = new QPushButton(QStringLiteral("插入@USERID"), sqlCaption);
    userId->setObjectName(QStringLiteral("_InsertUserID"));
    sc->addWidget(userId);
    sc->addStretch();
    connect(userId, &QPushButton::clicked, this, [this] {
        // Inserts at the cursor and replaces a selection, and the focus returns to the SQL so that
        // typing can go on there.
        sql_->insertPlainText(QStringLiteral("@USERID"));
        sql_->setFocus();
    });
    g->addWidget(sqlCaption, row, 0);
    g->addWidget(sql_, row++, 1);
    // row has already moved past the SQL field, which sits on row 13 when row is 14, so row - 1
    // gives the extra height to the SQL text.
    g->setRowStretch(row - 1, 1);
    g->addWidget(new QLabel(QStringLiteral("身份验证"), this), row, 0, Qt::AlignRight);
    auto* authRow = new QHBoxLayout;
    authRow->addWidget(auth_);
    authRow->addWidget(enabled_);
    authRow->addStretch();
    g->addLayout(authRow, row++, 1);
    ok_ = okCancel(this, top);
}

void TfrmEditData_Report::fill(const ReportRecord& r, const QString& agentCaption)
{
    key_ = r.key;
    agentId_ = r.agentId;
    corp_->setText(r.corpId);
    agent_->setText(agentCaption);
    // Key 0 means the report has no ID yet, so the field stays blank instead of showing 0.
    id_->setText(r.key == 0 ? QString() : QString::number(r.key));
    groupSort_->setValue(r.groupSort);
    group_->setText(r.group);
    cateSort_->setValue(r.cateSort);
    category_->setText(r.category);
    name_->setText(r.name);
    memo_->setText(r.memo);
    columns_->setValue(r.showColumns);
    link_->setText(r.linkUrl);
    // A type outside the list moves to the nearest end: -1 selects the first entry, and a number
    // past the end selects the last.
    sqlType_->setCurrentIndex(qBound(0, r.sqlType, static_cast<int>(SqlTypeTexts().size()) - 1));
    title_->setText(r.sqlTitle);
    sql_->setPlainText(r.txtSql);
    // Unlike the SQL type, an unknown authentication type is not moved to a neighbour but shown as
    // no selection.
    auth_->setCurrentIndex(r.authType >= 0 && r.authType < AuthTypeTexts().size() ? r.authType : -1);
    enabled_->setChecked(r.enabled);
    name_->setFocus();
}

void TfrmEditData_Report::editNew(const QString& corpId, const QString& agentId, const QString& agentCaption)
{
    setWindowTitle(QStringLiteral("新建报表"));
    ReportRecord r;
    r.corpId = corpId;
    r.agentId = agentId;
    r.sqlType = 0;
    // An index into AuthTypeTexts(), as fill() uses it to select the row.
    r.authType = 2;
    r.enabled = true;
    fill(r, agentCaption);
}

void TfrmEditData_Report::editReport(const ReportRecord& r, const QString& agentCaption)
{
    setWindowTitle(QStringLiteral("编辑报表") + QStringLiteral(" - ") + r.name);
    fill(r, agentCaption);
}

// Group, name and link are trimmed, while category, memo, title and SQL keep their blanks: " Sales
// " becomes "Sales" as a group but stays as typed as a category.
ReportRecord TfrmEditData_Report::record() const
{
    ReportRecord r;
    r.key = key_;
    r.corpId = corp_->text();
    // Taken from the member, because the visible field holds only the caption.
    r.agentId = agentId_;
    r.groupSort = groupSort_->value();
    r.group = group_->text().trimmed();
    r.cateSort = cateSort_->value();
    r.category = category_->text();
    r.name = name_->text().trimmed();
    r.memo = memo_->text();
    r.showColumns = columns_->value();
    r.linkUrl = link_->text().trimmed();
    // No selection is index -1, which is returned as 0, here and for the authentication type.
    r.sqlType = qMax(0, sqlType_->currentIndex());
    r.sqlTitle = title_->text();
    r.txtSql = sql_->toPlainText();
    r.authType = qMax(0, auth_->currentIndex());
    r.enabled = enabled_->isChecked();
    return r;
}

void TfrmEditData_Report::accept()
{
    if (saving_)
        return;
    const ReportRecord r = record();
    const QString problem = CheckReport(r);
    if (!problem.isEmpty()) {
        prompter_.warn(problem);
        name_->setFocus();
        return;
    }
    QString sql;
    // Building the SQL can throw. It happens before saveOffThread, so in that case the message is
    // shown, no save has begun and OK stays usable.
    try {
        sql = SaveReportSql(r, SignIn().user.userId);
    } catch (const Error& e) {
        prompter_.warn(e.text());
        return;
    }
    saveOffThread(this, prompter_, saving_, ok_, sql, key_, QStringLiteral("w_report"), QStringLiteral("ReportId"),
                  QStringLiteral("报表"), [this](qint64 key) {
                      key_ = key;
                      // Must name the base class: saving_ is false again by now, and the override
                      // would send the report a second time.
                      QDialog::accept();
                  });
}

void TfrmEditData_Report::reject()
{
    if (!saving_)
        QDialog::reject();
}

// ---------------------------------------------------------------- control

TfrmEditData_ReportDet::TfrmEditData_ReportDet(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmEditData_ReportDet"));
    setWindowModality(Qt::WindowModal);
    resize(520, 460);
    auto* top = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    top->addLayout(g, 1);
    // The list shows the first part of each pair; ControlTypeShown and ControlTypeValue translate
    // between it and the stored type.
    QStringList shown;
    for (const auto& [s, v] : ControlTypes())
        shown.append(s);
    sort_ = spinBox(this, "_Sort", 10);
    type_ = comboBox(this, "_QueryTypeName", shown);
    field_ = lineEdit(this, "_QueryName", 128);
    source_ = new QPlainTextEdit(this);
    source_->setObjectName(QStringLiteral("_QuerySql"));
    default_ = lineEdit(this, "_DefaultValue", 800);
    condition_ = comboBox(this, "_QueryCondition", {QStringLiteral("in"), QStringLiteral("="), QStringLiteral("like")});
    isEdit_ = comboBox(this, "_IsEdit", {QStringLiteral("否"), QStringLiteral("是")});
    isMust_ = comboBox(this, "_IsMust", {QStringLiteral("否"), QStringLiteral("是")});
    must_ = lineEdit(this, "_MustContent", 128);
    int row = 0;
    for (const auto& [caption, w] : std::initializer_list<std::pair<QString, QWidget*>>{
             {QStringLiteral("顺序:"), sort_},
             {QStringLiteral("控件类型名:"), type_},
             {QStringLiteral("数据字段名称:"), field_},
             {QStringLiteral("数据来源:"), source_},
             {QStringLiteral("默认值:"), default_},
             {QStringLiteral("查询条件:"), condition_},
             {QStringLiteral("是否允许修改:"), isEdit_},
             {QStringLiteral("是否必填:"), isMust_},
             {QStringLiteral("必填提示:"), must_}}) {
        g->addWidget(new QLabel(caption, this), row, 0, Qt::AlignRight | Qt::AlignTop);
        g->addWidget(w, row++, 1);
    }
    // Row 3 is the data source, after order, type and field name on rows 0 to 2. Inserting a row
    // above it means changing this number.
    g->setRowStretch(3, 1);
    ok_ = okCancel(this, top);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("_StatusBar"));
    status_->setFrameShape(QFrame::StyledPanel);
    top->addWidget(status_);
}

void TfrmEditData_ReportDet::fill(const ReportControl& c, const QString& reportName)
{
    key_ = c.key;
    reportId_ = c.reportId;
    sort_->setValue(c.sort);
    type_->setCurrentText(ControlTypeShown(c.type));
    // setCurrentText leaves the selection alone when no item matches, so a type without a shown
    // text would keep the type of the control loaded before.
    if (ControlTypeShown(c.type).isEmpty())
        type_->setCurrentIndex(-1);
    field_->setText(c.field);
    source_->setPlainText(c.source);
    default_->setText(c.defaultValue);
    // The search is exact and case-sensitive: "like" is found, "LIKE" gives -1. Then nothing is
    // selected and control() returns an empty condition.
    condition_->setCurrentIndex(condition_->findText(c.condition));
    // The lists hold no and yes in this order, so index 1 is yes. Any nonzero value loads as yes
    // and control() returns it as 1.
    isEdit_->setCurrentIndex(c.isEdit ? 1 : 0);
    isMust_->setCurrentIndex(c.isMust ? 1 : 0);
    must_->setText(c.mustContent);
    status_->setText(reportName);
    field_->setFocus();
}

void TfrmEditData_ReportDet::editNew(qint64 reportId, const QString& reportName, int order)
{
    setWindowTitle(QStringLiteral("新建控件"));
    // Only the report and the order are set here; the other starting values are those of a fresh
    // ReportControl.
    ReportControl c;
    c.reportId = reportId;
    c.sort = order;
    fill(c, reportName);
}

void TfrmEditData_ReportDet::editControl(const ReportControl& c, const QString& reportName)
{
    setWindowTitle(QStringLiteral("编辑控件") + QStringLiteral(" - ") + c.field);
    fill(c, reportName);
}

ReportControl TfrmEditData_ReportDet::control() const
{
    ReportControl c;
    c.key = key_;
    c.reportId = reportId_;
    c.sort = sort_->value();
    c.type = ControlTypeValue(type_->currentText());
    c.field = field_->text().trimmed();
    c.source = source_->toPlainText();
    c.defaultValue = default_->text();
    c.condition = condition_->currentText();
    c.isEdit = isEdit_->currentIndex() == 1 ? 1 : 0;
    c.isMust = isMust_->currentIndex() == 1 ? 1 : 0;
    c.mustContent = must_->text();
    return c;
}

void TfrmEditData_ReportDet::accept()
{
    if (saving_)
        return;
    const ReportControl c = control();
    const QString problem = CheckControl(c);
    if (!problem.isEmpty()) {
        prompter_.warn(problem);
        // The focus goes to the field name whatever the check complained about; the message alone
        // tells which entry is meant.
        field_->setFocus();
        return;
    }
    saveOffThread(this, prompter_, saving_, ok_, SaveControlSql(c, SignIn().user.userId), key_,
                  QStringLiteral("w_reportdet"), QStringLiteral("Uniqid"), QStringLiteral("控件"), [this](qint64 key) {
                      key_ = key;
                      QDialog::accept();
                  });
}

// Also covers Esc and closing the window, so the flag that the save callbacks write to is not left
// behind by a dialog closed too early.
void TfrmEditData_ReportDet::reject()
{
    if (!saving_)
        QDialog::reject();
}

} // namespace tulvex::ui
