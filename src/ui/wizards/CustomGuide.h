#pragma once

#include "ui/wizards/WizardParts.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QSpinBox;

namespace tulvex::ui {

class TfrmMain;
class TfrmSendSMS;

// "Excel-自定义样式处理向导": every data row of a sheet becomes a new recipient
// of the open scheme whose extra content is the whole row as a field list
// ("{title}value{/}" per column), which the composer's custom keywords place
// into the message. Two steps (file, name column); the run goes on a thread of
// its own with progress and stop, in one transaction.
class TfrmExcelGuideCustom : public TWorkbookWizard {
    Q_OBJECT
public:
    TfrmExcelGuideCustom(Prompter& prompter, TfrmSendSMS* composer, QWidget* parent = nullptr);

    // Every showing starts again at the file step.
    void showGuide();

private:
    void reset();
    void nextClick() override;
    bool readTitles();
    void startRun();
    void runEnded(const wizards::RunResult& result, const QString& error);

    QGroupBox* fileBox_ = nullptr;
    QLineEdit* fileName_ = nullptr;
    QComboBox* sheetName_ = nullptr;
    QComboBox* nameColumn_ = nullptr;
    QCheckBox* decimalsOn_ = nullptr;
    QSpinBox* decimals_ = nullptr;
};

// Opens the wizard from navigation row 1330 and its menu item.
void InstallCustomGuide(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer);

} // namespace tulvex::ui
