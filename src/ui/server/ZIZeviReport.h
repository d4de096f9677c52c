#pragma once

#include "server/Reports.h"
#include "ui/server/Browser.h"

class QLabel;
class QToolBar;

namespace tulvex::ui {

class TfrmEditData_Report;
class TfrmEditData_ReportDet;
class TfrmReportAuth;

// "业务报表管理": the reports of one application in the paged browser, the
// applications of every corp on the left (double-click makes one current), and
// the input controls of the selected report below the list.
class TfrmZIZeviReport : public TBrowserWindow {
    Q_OBJECT
public:
    explicit TfrmZIZeviReport(Prompter& prompter, QWidget* parent = nullptr);

    void newReport();
    void editReport();
    void deleteReports();
    void addControl();
    void editControl();
    void deleteControls();
    void reloadControls();
    // Makes an application of the tree current and loads its reports.
    void chooseApplication(QTreeWidgetItem* node);

    QTreeWidget* applications() const { return apps_; }
    QTreeWidget* controls() const { return controls_; }
    QString currentCorp() const { return corp_; }
    QString currentAgent() const { return agent_; }
    TfrmEditData_Report* reportEditor() const { return reportEditor_; }
    TfrmEditData_ReportDet* controlEditor() const { return controlEditor_; }

    // "业务报表授权": the authorisation window over this one (created on first use).
    void openAuthorisation();
    TfrmReportAuth* authorisation() const { return auth_; }

signals:
    // The controls of the selected report reached their list.
    void controlsShown(int count);

protected:
    QTreeWidgetItem* makeRow(const server::Dataset& d, int rowNo) override;
    QStringList lookupSqls() const override;
    void takeLookups(const QList<server::Dataset>& answers) override;
    QString detailsCaption(QTreeWidgetItem* item) const override;
    void afterPage() override;

private:
    void setCurrentApp(QTreeWidgetItem* node);
    void selectionChanged();
    void enableControls(bool on);
    void writeRow(QTreeWidgetItem* item, const server::ReportRecord& r);
    server::ReportRecord rowRecord(QTreeWidgetItem* item) const;
    QList<QTreeWidgetItem*> selectedRows() const;

    QTreeWidget* apps_ = nullptr;
    QTreeWidgetItem* currentApp_ = nullptr;
    QString corp_;
    QString agent_;
    QString agentCaption_;
    QLabel* corpLabel_ = nullptr;
    QLabel* agentLabel_ = nullptr;
    QToolBar* controlBar_ = nullptr;
    QTreeWidget* controls_ = nullptr;
    qint64 controlsOf_ = 0;
    quint64 controlLoad_ = 0;
    TfrmEditData_Report* reportEditor_ = nullptr;
    TfrmEditData_ReportDet* controlEditor_ = nullptr;
    TfrmReportAuth* auth_ = nullptr;
};

} // namespace tulvex::ui
