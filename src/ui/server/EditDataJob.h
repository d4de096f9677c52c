#pragma once

#include "common/Prompter.h"
#include "server/JobSchedule.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace tulvex::ui {

// The job editor: name, enablement and schedule of one job. "确定(&O)" checks the
// fields, saves on the server and closes only when the server confirmed the save.
class TfrmEditData_Job : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEditData_Job(Prompter& prompter, QWidget* parent = nullptr);

    // The kinds of the "作业类型:" list (value, text).
    void setKinds(const QList<QPair<int, QString>>& kinds);
    // A new job (key 0) or the job of `key` with its stored schedule text.
    void editNew();
    void editJob(qint64 key, int kind, const QString& name, bool enabled, const QString& xml);

    qint64 tag() const { return key_; }
    // The schedule as the fields hold it.
    server::JobSchedule schedule() const;
    QString scheduleXml() const { return server::ScheduleXml(schedule()); }
    QString summary() const;

    // Saves to the server through this; tests may replace it.
    std::function<qint64(const server::JobSchedule&, qint64 key)> save;

    // Checks the fields, then saves on a worker; closes when the server confirmed.
    void accept() override;
    // Refused while a save is on its way.
    void reject() override;
    bool saving() const { return saving_; }

private:
    void updateEnabled();
    void updateSummary();

    Prompter& prompter_;
    qint64 key_ = 0;
    bool saving_ = false;
    QPushButton* ok_ = nullptr;
    QComboBox* kind_;
    QLineEdit* name_;
    QCheckBox* enable_;
    QComboBox* freq_;
    QSpinBox* interval_;
    QRadioButton* once_;
    QTimeEdit* onceTime_;
    QRadioButton* repeat_;
    QSpinBox* step_;
    QComboBox* unit_;
    QTimeEdit* beginTime_;
    QTimeEdit* endTime_;
    QDateEdit* beginDate_;
    QRadioButton* endDateChosen_;
    QDateEdit* endDate_;
    QRadioButton* noEnd_;
    QPlainTextEdit* summary_;
};

} // namespace tulvex::ui
