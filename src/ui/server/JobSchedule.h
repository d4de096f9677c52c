#pragma once

#include "ui/server/Browser.h"

#include <QList>
#include <QPair>

#include <functional>

namespace tulvex::ui {

class TfrmEditData_Job;

// "作业计划": the server's jobs with their state and next run time in the paged
// browser; new custom jobs, edits of schedules, deletion of custom jobs. After
// every change the operator is reminded to restart the services.
class TfrmJobSchedule : public TBrowserWindow {
    Q_OBJECT
public:
    explicit TfrmJobSchedule(Prompter& prompter, QWidget* parent = nullptr);

    void newJob();
    void editJob();
    void deleteJobs();

    TfrmEditData_Job* editor() const { return editor_; }
    // "服务器配置管理器..." of the file menu.
    std::function<void()> openServiceManager;
    // Opens a folder in the desktop's file manager; tests replace it.
    std::function<void(const QString& folder)> openFolder;

protected:
    QTreeWidgetItem* makeRow(const server::Dataset& d, int rowNo) override;
    QStringList lookupSqls() const override;
    void takeLookups(const QList<server::Dataset>& answers) override;
    QString detailsCaption(QTreeWidgetItem* item) const override;

private:
    TfrmEditData_Job* ensureEditor();
    void fillItem(QTreeWidgetItem* item, int kind, const QString& name, bool enabled, const QString& xml);

    QList<QPair<int, QString>> kinds_;
    TfrmEditData_Job* editor_ = nullptr;
};

} // namespace tulvex::ui
