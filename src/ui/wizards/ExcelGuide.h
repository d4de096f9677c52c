#pragma once

#include "common/Prompter.h"
#include "sheets/Sheet.h"
#include "wizards/Rules.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QThread;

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
class TfrmExcelGuide_SMS : public QDialog {
    Q_OBJECT
public:
    TfrmExcelGuide_SMS(Prompter& prompter, TfrmSendSMS* composer, QWidget* parent = nullptr);
    ~TfrmExcelGuide_SMS() override;

    // Every showing starts again at the file step.
    void showGuide(const QString& caption);
    // The file dialog of the browse button (tests replace it).
    std::function<QString()> chooseFile;
    // The member tree of the main window ("成员列表").
    std::function<std::shared_ptr<const MemberTree>()> memberTree;

signals:
    // A run ended (completed or cancelled); for tests and the composer.
    void runFinished(bool completed);

private:
    void reset();
    void preClick();
    void nextClick();
    void cancelClick();
    bool openFile();
    bool buildPreview();
    void startRun();
    void runEnded(bool cancelled, const QString& error, int written);
    void sourceChanged(int index);
    void moveColumns(QListWidget* from, QListWidget* to, bool all);
    void moveInList(int step);
    void showStep(int step);
    wizards::TextStyle textStyle() const;
    QList<wizards::Column> chosenColumns() const;

    Prompter& prompter_;
    TfrmSendSMS* composer_;
    sheets::Sheet sheet_;
    QList<wizards::Column> columns_;
    int step_ = 0;

    QStackedWidget* pages_ = nullptr;
    QLineEdit* fileName_ = nullptr;
    QComboBox* sheetName_ = nullptr;
    QComboBox* keyColumn_ = nullptr;
    QComboBox* compare_ = nullptr;
    QComboBox* compareField_ = nullptr;
    QComboBox* source_ = nullptr;
    QLabel* restrictionLabel_ = nullptr;
    QComboBox* restriction_ = nullptr;
    QListWidget* leftOut_ = nullptr;
    QListWidget* taking_ = nullptr;
    QComboBox* type_ = nullptr;
    QComboBox* style_ = nullptr;
    QComboBox* separator_ = nullptr;
    QCheckBox* decimalsOn_ = nullptr;
    QSpinBox* decimals_ = nullptr;
    QCheckBox* zero_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    QPushButton* pre_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QWidget* progressPanel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progressText_ = nullptr;

    std::shared_ptr<std::atomic<bool>> stop_;
    QThread* worker_ = nullptr;
};

// Opens the wizard from navigation row 1310 and its menu item.
void InstallExcelGuide(TfrmMain& main, Prompter& prompter, TfrmSendSMS* composer);

} // namespace tulvex::ui
