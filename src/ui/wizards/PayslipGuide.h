#pragma once

#include "common/Prompter.h"
#include "sheets/Sheet.h"
#include "ui/wizards/WizardParts.h"
#include "wizards/Rules.h"
#include "wizards/Runs.h"


#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QSpinBox;
class QStackedWidget;

namespace tulvex::ui {

class TfrmMain;
class TfrmSendSMS;

// "Excel-工资条处理向导": every data row of a sheet becomes a new recipient of
// the open scheme with the row's chosen columns as its extra content. With a
// non-zero tag the same window is the data-import wizard ("Excel-数据处理向导"):
// the texts go to `onImportRows` instead of the recipient list; with tag 7810
// (public data, which has no owner) there is no name column and every name is empty.
class TfrmExcelGuide_SMS_Pay : public TWorkbookWizard {
    Q_OBJECT
public:
    TfrmExcelGuide_SMS_Pay(Prompter& prompter, TfrmSendSMS* composer, QWidget* parent = nullptr);

    void showGuide(int tag, const QString& caption);
    // The data-import mode's receiver (the bulk import of the server windows).
    std::function<void(const QList<wizards::Payslip>&)> onImportRows;

private:
    void reset();
    void nextClick() override;
    bool checkMapping();
    void startRun();
    void runEnded(const wizards::RunResult& result, const QList<wizards::Payslip>& rows, const QString& error);
    bool nameColumnShown() const { return tag_ != 7810; }

    int tag_ = 0;
    QLineEdit* fileName_ = nullptr;
    QComboBox* sheetName_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QComboBox* nameColumn_ = nullptr;
    QLabel* about_ = nullptr;
    ColumnLists lists_;
    TextOptions options_;
    QPlainTextEdit* preview_ = nullptr;
};

// Opens the payslip wizard (tag 0) from navigation row 1320 and its menu item.
void InstallPayslipGuide(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer);

} // namespace tulvex::ui
