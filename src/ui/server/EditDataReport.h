#pragma once

#include "common/Prompter.h"
#include "server/Reports.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace tulvex::ui {

// The report editor: every column of a w_report row. OK checks the name, saves on
// a worker and closes only when the server confirmed the save; key() is then the
// report's ID.
class TfrmEditData_Report : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEditData_Report(Prompter& prompter, QWidget* parent = nullptr);

    // "新建报表": corp and application given, the rest empty, SQL type
    // "查询语句(条件)", authentication "报表授权", "启用" checked.
    void editNew(const QString& corpId, const QString& agentId, const QString& agentCaption);
    void editReport(const server::ReportRecord& r, const QString& agentCaption);

    server::ReportRecord record() const;
    qint64 key() const { return key_; }

    void accept() override;
    void reject() override;

private:
    void fill(const server::ReportRecord& r, const QString& agentCaption);

    Prompter& prompter_;
    qint64 key_ = 0;
    QString agentId_;
    bool saving_ = false;
    QLineEdit* corp_ = nullptr;
    QLineEdit* agent_ = nullptr;
    QLineEdit* id_ = nullptr;
    QSpinBox* groupSort_ = nullptr;
    QLineEdit* group_ = nullptr;
    QSpinBox* cateSort_ = nullptr;
    QLineEdit* category_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* memo_ = nullptr;
    QSpinBox* columns_ = nullptr;
    QLineEdit* link_ = nullptr;
    QComboBox* sqlType_ = nullptr;
    QLineEdit* title_ = nullptr;
    QPlainTextEdit* sql_ = nullptr;
    QComboBox* auth_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// The input-control editor of one report; the status bar shows the report's name.
class TfrmEditData_ReportDet : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEditData_ReportDet(Prompter& prompter, QWidget* parent = nullptr);

    // "新建控件": type "日期(YYYYMMDD)", condition "=", "是否允许修改" "是",
    // "是否必填" "否", the order given.
    void editNew(qint64 reportId, const QString& reportName, int order);
    void editControl(const server::ReportControl& c, const QString& reportName);

    server::ReportControl control() const;
    qint64 key() const { return key_; }

    void accept() override;
    void reject() override;

private:
    void fill(const server::ReportControl& c, const QString& reportName);

    Prompter& prompter_;
    qint64 key_ = 0;
    qint64 reportId_ = 0;
    bool saving_ = false;
    QSpinBox* sort_ = nullptr;
    QComboBox* type_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPlainTextEdit* source_ = nullptr;
    QLineEdit* default_ = nullptr;
    QComboBox* condition_ = nullptr;
    QComboBox* isEdit_ = nullptr;
    QComboBox* isMust_ = nullptr;
    QLineEdit* must_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* ok_ = nullptr;
};

} // namespace tulvex::ui
