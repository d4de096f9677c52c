/*
 * Shows one scheduled job in a modal form and saves it through the replaceable save function.
 * editNew and editJob share one loading path, which parses schedule text into the widgets.
 * schedule() is the way back, and the summary, the check and the save all read the form through
 * it. Signals keep the enabled state and the summary in step with the fields. accept() hands a
 * copy of the schedule to a worker, and saving_ keeps the dialog open until a callback reports the
 * result. setKinds belongs before loading, because it empties the type list.
 */
#include "ui/server/EditDataJob.h"

#include "common/Error.h"
#include "server/Browser.h"
#include "ui/server/Browser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace tulvex::ui {

using namespace tulvex::server;

namespace {
const QString TimeFormat = QStringLiteral("HH:mm:ss");
const QString DateFormat = QStringLiteral("yyyy-MM-dd");
// Also the minimum of both date fields. Qt shows the special value text only at the minimum, so
// "no date" must be exactly this value, and a real 2000-01-01 cannot be told from an empty field.
const QDate NoDate(2000, 1, 1);   // shown empty

QDateEdit* dateEdit(QWidget* parent, const char* name)
{
    auto* d = new QDateEdit(parent);
    d->setObjectName(QLatin1String(name));
    d->setDisplayFormat(DateFormat);
    d->setCalendarPopup(true);
    d->setMinimumDate(NoDate);
    // A single blank, because an empty special value text turns the feature off and the field
    // would show 2000-01-01.
    d->setSpecialValueText(QStringLiteral(" "));
    return d;
}

// Gives an empty string for NoDate and ISO text for other dates: 2000-01-01 becomes "", 2024-03-05
// becomes "2024-03-05". Through schedule() an unset date thus reaches the check as empty text.
QString dateText(const QDateEdit* d)
{
    return d->date() == NoDate ? QString() : d->date().toString(DateFormat);
}
} // namespace

TfrmEditData_Job::TfrmEditData_Job(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmEditData_Job"));
    setWindowModality(Qt::WindowModal);
    save = [](const JobSchedule& s, qint64 key) { return SaveJob(s, key); };

    auto* top = new QVBoxLayout(this);
    auto* head = new QGridLayout;
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("_DataTag"));
    kind_->setEnabled(false);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("_Name"));
    name_->setMaxLength(128);
    enable_ = new QCheckBox(QStringLiteral("已启用"), this);
    enable_->setObjectName(QStringLiteral("_Enable"));
    head->addWidget(new QLabel(QStringLiteral("作业类型:"), this), 0, 0);
    head->addWidget(kind_, 0, 1);
    head->addWidget(new QLabel(QStringLiteral("作业名称:"), this), 1, 0);
    head->addWidget(name_, 1, 1);
    head->addWidget(enable_, 2, 1);
    top->addLayout(head);

    auto* freqBox = new QGroupBox(QStringLiteral("频率"), this);
    auto* fl = new QGridLayout(freqBox);
    freq_ = new QComboBox(freqBox);
    freq_->setObjectName(QStringLiteral("_FreqType"));
    freq_->addItem(QStringLiteral("每天"));
    interval_ = new QSpinBox(freqBox);
    interval_->setObjectName(QStringLiteral("_Interval"));
    // A spin box also clamps values set by code, so an interval of 0 would load, and be saved
    // again, as 1.
    interval_->setRange(1, 9999);
    fl->addWidget(new QLabel(QStringLiteral("执行:"), freqBox), 0, 0);
    fl->addWidget(freq_, 0, 1);
    fl->addWidget(new QLabel(QStringLiteral("执行间隔:"), freqBox), 1, 0);
    fl->addWidget(interval_, 1, 1);
    fl->addWidget(new QLabel(QStringLiteral("天"), freqBox), 1, 2);
    top->addWidget(freqBox);

    auto* dayBox = new QGroupBox(QStringLiteral("每天频率"), this);
    auto* dl = new QGridLayout(dayBox);
    // Radio buttons exclude each other within one parent. once_ and repeat_ share dayBox, the end
    // date pair shares durBox, so the two choices stay independent as long as the parents do.
    once_ = new QRadioButton(QStringLiteral("执行一次，时间为:"), dayBox);
    once_->setObjectName(QStringLiteral("_RadioOnce"));
    onceTime_ = new QTimeEdit(dayBox);
    onceTime_->setObjectName(QStringLiteral("_OnceTime"));
    repeat_ = new QRadioButton(QStringLiteral("执行间隔:"), dayBox);
    repeat_->setObjectName(QStringLiteral("_RadioRepeat"));
    step_ = new QSpinBox(dayBox);
    step_->setObjectName(QStringLiteral("_Step"));
    step_->setRange(1, 99999);
    unit_ = new QComboBox(dayBox);
    unit_->setObjectName(QStringLiteral("_Unit"));
    // Added in the order 0, 1, 2, so the row index equals the unit value; editJob and schedule()
    // use the index directly as the unit.
    for (int u : {0, 1, 2})
        unit_->addItem(UnitText(u));
    beginTime_ = new QTimeEdit(dayBox);
    beginTime_->setObjectName(QStringLiteral("_BeginTime"));
    endTime_ = new QTimeEdit(dayBox);
    endTime_->setObjectName(QStringLiteral("_EndTime"));
    for (QTimeEdit* t : {onceTime_, beginTime_, endTime_})
        t->setDisplayFormat(TimeFormat);
    dl->addWidget(once_, 0, 0);
    dl->addWidget(onceTime_, 0, 1);
    dl->addWidget(repeat_, 1, 0);
    dl->addWidget(step_, 1, 1);
    dl->addWidget(unit_, 1, 2);
    dl->addWidget(new QLabel(QStringLiteral("开始时间:"), dayBox), 2, 0, Qt::AlignRight);
    dl->addWidget(beginTime_, 2, 1);
    dl->addWidget(new QLabel(QStringLiteral("结束时间:"), dayBox), 3, 0, Qt::AlignRight);
    dl->addWidget(endTime_, 3, 1);
    top->addWidget(dayBox);

    auto* durBox = new QGroupBox(QStringLiteral("持续时间"), this);
    auto* ul = new QGridLayout(durBox);
    beginDate_ = dateEdit(durBox, "_BeginDate");
    endDateChosen_ = new QRadioButton(QStringLiteral("结束日期:"), durBox);
    endDateChosen_->setObjectName(QStringLiteral("_RadioEndDate"));
    endDate_ = dateEdit(durBox, "_EndDate");
    noEnd_ = new QRadioButton(QStringLiteral("无结束日期"), durBox);
    noEnd_->setObjectName(QStringLiteral("_RadioNoEnd"));
    ul->addWidget(new QLabel(QStringLiteral("开始日期:"), durBox), 0, 0);
    ul->addWidget(beginDate_, 0, 1);
    ul->addWidget(endDateChosen_, 0, 2);
    ul->addWidget(endDate_, 0, 3);
    ul->addWidget(noEnd_, 1, 2);
    top->addWidget(durBox);

    auto* sumBox = new QGroupBox(QStringLiteral("摘要"), this);
    auto* sl = new QHBoxLayout(sumBox);
    summary_ = new QPlainTextEdit(sumBox);
    summary_->setObjectName(QStringLiteral("_Summary"));
    summary_->setReadOnly(true);
    summary_->setFixedHeight(52);
    sl->addWidget(new QLabel(QStringLiteral("说明:"), sumBox), 0, Qt::AlignTop);
    sl->addWidget(summary_, 1);
    top->addWidget(sumBox);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
    ok->setObjectName(QStringLiteral("_OK"));
    ok->setDefault(true);
    ok_ = ok;
    auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    cancel->setObjectName(QStringLiteral("_Cancel"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TfrmEditData_Job::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Connected only after all widgets exist: updateSummary reads the fields through schedule(),
    // and an earlier signal, such as the one from adding the first unit, would reach pointers not
    // yet set.
    for (QRadioButton* r : {once_, repeat_, endDateChosen_, noEnd_})
        connect(r, &QRadioButton::toggled, this, [this] {
            updateEnabled();
            updateSummary();
        });
    // The smallest step depends on the unit. Raising the minimum lifts a smaller step at once; the
    // explicit summary update covers the case where the step stays as it was and only the unit
    // changed.
    connect(unit_, &QComboBox::currentIndexChanged, this, [this](int unit) {
        step_->setMinimum(MinimumStep(unit));
        updateSummary();
    });
    for (QSpinBox* s : {interval_, step_})
        connect(s, &QSpinBox::valueChanged, this, &TfrmEditData_Job::updateSummary);
    for (QTimeEdit* t : {onceTime_, beginTime_, endTime_})
        connect(t, &QTimeEdit::timeChanged, this, &TfrmEditData_Job::updateSummary);
    for (QDateEdit* d : {beginDate_, endDate_})
        connect(d, &QDateEdit::dateChanged, this, &TfrmEditData_Job::updateSummary);
}

// The value is stored as item data, where editJob looks it up and schedule() reads it back.
// Clearing also drops rows that editJob added for unlisted kinds.
void TfrmEditData_Job::setKinds(const QList<QPair<int, QString>>& kinds)
{
    kind_->clear();
    for (const auto& [value, text] : kinds)
        kind_->addItem(text, value);
}

void TfrmEditData_Job::editNew()
{
    setWindowTitle(QStringLiteral("新建作业计划"));
    JobSchedule s;
    s.beginDate = QDate::currentDate().toString(DateFormat);
    // The default schedule goes through its XML form, so a new job is loaded by the same steps as
    // a stored one. Key 0 marks a job that has no row on the server yet.
    editJob(0, CustomJob, QString(), true, ScheduleXml(s));
    // Has to follow editJob, which sets its own editing title.
    setWindowTitle(QStringLiteral("新建作业计划"));
    // editJob has just filled the summary; for a new job it starts empty and appears with the
    // first change to a schedule field.
    summary_->clear();
}

void TfrmEditData_Job::editJob(qint64 key, int kind, const QString& name, bool enabled, const QString& xml)
{
    key_ = key;
    setWindowTitle(QStringLiteral("编辑作业计划") + QStringLiteral(" - ") + name);
    const JobSchedule s = ParseScheduleXml(xml);
    int at = kind_->findData(kind);
    // An unlisted kind is appended instead of falling back to another row, so schedule() returns
    // the kind that was loaded.
    if (at < 0) {
        kind_->addItem(DataTagName(kind), kind);
        at = kind_->count() - 1;
    }
    kind_->setCurrentIndex(at);
    name_->setText(name);
    name_->setEnabled(kind != BuiltInJob);
    enable_->setChecked(enabled);
    freq_->setCurrentIndex(freq_->count() - 1);
    interval_->setValue(s.interval);
    (s.repeat ? repeat_ : once_)->setChecked(true);
    onceTime_->setTime(QTime::fromString(s.onceTime, TimeFormat));
    unit_->setCurrentIndex(s.unit);
    // The unit signal stays silent if the index does not change, for example unit 0 on the first
    // load, so the minimum is set here too. It must precede the value, which is clamped against
    // it.
    step_->setMinimum(MinimumStep(s.unit));
    step_->setValue(s.step);
    beginTime_->setTime(QTime::fromString(s.beginTime, TimeFormat));
    endTime_->setTime(QTime::fromString(s.endTime, TimeFormat));
    const QDate begin = QDate::fromString(s.beginDate, DateFormat);
    beginDate_->setDate(begin.isValid() ? begin : NoDate);
    const QDate end = QDate::fromString(s.endDate, DateFormat);
    // Without a stored end date, today is only a proposal for a later switch to endDateChosen_;
    // while noEnd_ is checked, schedule() leaves it out.
    endDate_->setDate(end.isValid() ? end : QDate::currentDate());
    (end.isValid() ? endDateChosen_ : noEnd_)->setChecked(true);
    // Setters that change nothing emit nothing, and the others fire while some fields still hold
    // the previous job. These two calls bring the form to its final state.
    updateEnabled();
    updateSummary();
}

JobSchedule TfrmEditData_Job::schedule() const
{
    JobSchedule s;
    // With no row selected the data is invalid, and toInt() would turn it into 0; CustomJob is
    // used instead.
    s.dataTag = kind_->currentData().isValid() ? kind_->currentData().toInt() : CustomJob;
    s.name = name_->text().trimmed();
    s.enable = enable_->isChecked();
    s.type = 0;
    s.interval = interval_->value();
    s.repeat = repeat_->isChecked();
    s.onceTime = onceTime_->time().toString(TimeFormat);
    s.unit = unit_->currentIndex();
    s.step = step_->value();
    s.beginTime = beginTime_->time().toString(TimeFormat);
    s.endTime = endTime_->time().toString(TimeFormat);
    s.beginDate = dateText(beginDate_);
    s.endDate = endDateChosen_->isChecked() ? dateText(endDate_) : QString();
    return s;
}

QString TfrmEditData_Job::summary() const
{
    return summary_->toPlainText();
}

// Disabled fields keep their values, and schedule() still returns the times, step and unit of the
// choice not taken, so switching back and forth loses nothing.
void TfrmEditData_Job::updateEnabled()
{
    onceTime_->setEnabled(once_->isChecked());
    for (QWidget* w : {static_cast<QWidget*>(step_), static_cast<QWidget*>(unit_), static_cast<QWidget*>(beginTime_),
                       static_cast<QWidget*>(endTime_)})
        w->setEnabled(repeat_->isChecked());
    endDate_->setEnabled(endDateChosen_->isChecked());
}

void TfrmEditData_Job::updateSummary()
{
    summary_->setPlainText(ScheduleSummary(schedule()));
}

void TfrmEditData_Job::accept()
{
    const JobSchedule s = schedule();
    // An empty end date can mean "no end" or "end date chosen but left blank". The second argument
    // lets the check tell them apart.
    const ScheduleProblem p = CheckSchedule(s, endDateChosen_->isChecked());
    if (p.field != ScheduleProblem::None) {
        prompter_.warn(p.text);
        // A problem not named in this chain puts the focus on the end date.
        QWidget* field = p.field == ScheduleProblem::Name        ? static_cast<QWidget*>(name_)
                         : p.field == ScheduleProblem::OnceTime  ? onceTime_
                         : p.field == ScheduleProblem::BeginTime ? beginTime_
                         : p.field == ScheduleProblem::EndTime   ? static_cast<QWidget*>(endTime_)
                         : p.field == ScheduleProblem::BeginDate ? static_cast<QWidget*>(beginDate_)
                                                                 : static_cast<QWidget*>(endDate_);
        field->setFocus();
        return;
    }
    if (saving_)
        return;
    // the save runs on a worker; the editor waits for the server's answer
    saving_ = true;
    ok_->setEnabled(false);
    // The worker writes the returned key here and not into key_, so a failed save leaves the
    // dialog's key alone. It also works on copies of the schedule and of save, so edits made
    // meanwhile do not reach the running save.
    auto key = std::make_shared<qint64>(key_);
    RunOffThread(
        this, [key, s, save = save] { *key = save(s, *key); },
        [this, key] {
            saving_ = false;
            ok_->setEnabled(true);
            key_ = *key;
            // The base class call closes the dialog. A plain accept() would start another save,
            // since saving_ is already false.
            QDialog::accept();
        },
        [this, s](const QString& failure) {
            // not confirmed: the editor stays open, its key as it was, the list untouched
            saving_ = false;
            ok_->setEnabled(true);
            prompter_.error(failure + QStringLiteral("\r\n") + (key_ == 0 ? InsertJobSql(s) : UpdateJobSql(s, key_)));
        });
}

// Cancel, Esc and closing the window all end up in reject(), so this one test keeps the dialog
// open for the pending callbacks.
void TfrmEditData_Job::reject()
{
    if (!saving_)
        QDialog::reject();
}

} // namespace tulvex::ui
