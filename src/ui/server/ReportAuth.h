#pragma once

#include "common/Prompter.h"
#include "server/remote/Dataset.h"

#include <functional>

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace tulvex::ui {

class TfrmSelectFromMulti;
class TfrmSelectFromMulti2;

// "业务报表授权": which members may open which report of an application, seen
// from the reports ("报表-成员") or from the members ("成员-报表").
class TfrmReportAuth : public QDialog {
    Q_OBJECT
public:
    explicit TfrmReportAuth(Prompter& prompter, QWidget* parent = nullptr);

    // Shows the window; the application list is loaded the first time.
    void showAuth(const QString& caption = {});

    void loadReports();
    void loadReportMembers();
    void addMembers();
    void deleteMembers();
    void loadMemberTree();
    void loadMemberReports();
    void addReports();
    void deleteReports();
    void findReport();
    void findMember();

    QComboBox* applications() const { return apps_; }
    QTabWidget* pages() const { return pages_; }
    QTreeWidget* reports() const { return reports_; }
    QTreeWidget* reportMembers() const { return members_; }
    QTreeWidget* memberTree() const { return memberTree_; }
    QTreeWidget* memberReports() const { return memberReports_; }
    TfrmSelectFromMulti* memberPicker() const { return memberPicker_; }
    TfrmSelectFromMulti2* reportPicker() const { return reportPicker_; }
    QString corpId() const;
    QString agentId() const;

signals:
    // A list reached the window: 0 applications, 1 reports, 2 a report's members,
    // 3 the member tree, 4 a member's reports.
    void listShown(int which);

private:
    // Runs a query on a worker; the newest answer of each list reaches fill().
    void load(const QString& sql, int which);
    void fill(int which, server::Dataset rows);
    void removeAuth(QTreeWidget* list, const QString& none, std::function<void()> reload);

    Prompter& prompter_;
    bool appsLoaded_ = false;
    quint64 loads_[5] = {0, 0, 0, 0, 0};
    QString member_;            // the member whose reports are shown
    QComboBox* apps_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QTreeWidget* reports_ = nullptr;
    QTreeWidget* members_ = nullptr;
    QLabel* reportTitle_ = nullptr;
    QLineEdit* reportKeyword_ = nullptr;
    int reportFound_ = -1;
    QTreeWidget* memberTree_ = nullptr;
    QTreeWidget* memberReports_ = nullptr;
    QLineEdit* memberKeyword_ = nullptr;
    int memberFound_ = -1;
    TfrmSelectFromMulti* memberPicker_ = nullptr;
    TfrmSelectFromMulti2* reportPicker_ = nullptr;
};

} // namespace tulvex::ui
