#pragma once

#include "ui/wizards/WizardParts.h"

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace tulvex {
class MemberTree;
}

namespace tulvex::ui {

class TfrmMain;
class TfrmSendSMS;

// "Excel-内容分配向导": a spreadsheet's rows become the extra content of the
// recipients whose names match their key column. Three steps (file, mapping,
// preview); the distribution runs on a thread of its own with progress and
// cancel, in one transaction.
class TfrmExcelGuide_SMS : public TWorkbookWizard {
    Q_OBJECT
public:
    TfrmExcelGuide_SMS(Prompter& prompter, TfrmSendSMS* composer, QWidget* parent = nullptr);

    // Every showing starts again at the file step.
    void showGuide(const QString& caption);
    // The member tree of the main window ("成员列表").
    std::function<std::shared_ptr<const MemberTree>()> memberTree;

private:
    void reset();
    void nextClick() override;
    bool openFile();
    bool buildPreview();
    void startRun();
    void runEnded(const wizards::RunResult& result, const QString& error);
    void sourceChanged(int index);

    QLineEdit* fileName_ = nullptr;
    QComboBox* sheetName_ = nullptr;
    QComboBox* keyColumn_ = nullptr;
    QComboBox* compare_ = nullptr;
    QComboBox* compareField_ = nullptr;
    QComboBox* source_ = nullptr;
    QLabel* restrictionLabel_ = nullptr;
    QComboBox* restriction_ = nullptr;
    ColumnLists lists_;
    TextOptions options_;
    QPlainTextEdit* preview_ = nullptr;
};

// Opens the wizard from navigation row 1310 and its menu item.
void InstallExcelGuide(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer);

} // namespace tulvex::ui
