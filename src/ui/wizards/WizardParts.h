#pragma once

#include "common/Prompter.h"
#include "sheets/Sheet.h"
#include "wizards/Runs.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QThread;
class QWidget;

namespace tulvex::ui {

class TfrmSendSMS;

// The pieces every distribution wizard has: the step buttons, the progress
// panel with its stop button, the workbook check of the file step, and the
// run on a thread of its own.
struct WizardButtons {
    QPushButton* pre = nullptr;    // "_Pre"
    QPushButton* next = nullptr;   // "_Next"
    QPushButton* cancel = nullptr; // "_Cancel"
    void enable(bool on, bool preToo) const;
};
WizardButtons AddWizardButtons(QWidget* window);

struct ProgressPanel {
    QWidget* panel = nullptr;      // "_ProgressPanel"
    QLabel* text = nullptr;        // "_ProgressText"
    QProgressBar* bar = nullptr;   // "_Progress"
    QPushButton* stop = nullptr;   // "_Stop"
};
ProgressPanel AddProgressPanel(QWidget* window);

// The file step: "_FileName" with its browse button ("_Browse", which asks
// `choose` when set, else the file dialog with the Excel filter named
// `filterName`) and the explanation ("_Memo").
struct WorkbookFilePage {
    QGroupBox* box = nullptr;
    QLineEdit* fileName = nullptr;
    QLabel* about = nullptr;
};
WorkbookFilePage AddFilePage(QStackedWidget* pages, const QString& about, const std::function<QString()>* choose,
                             const QString& filterName = QStringLiteral("Microsoft Office Excel 2003/2007"));

// The two column lists: "_ExcelSourceField" (left out) and "_ObjectField"
// (taking part, in order), with their move buttons and double clicks.
struct ColumnLists {
    QListWidget* leftOut = nullptr;
    QListWidget* taking = nullptr;
    // Every column into the list taking part; items as given.
    void fill(const QList<wizards::Column>& columns, const std::function<QString(const wizards::Column&)>& text) const;
    QList<wizards::Column> chosen(const QList<wizards::Column>& columns) const;
};
ColumnLists AddColumnLists(QWidget* page, QGridLayout* grid, int row, const QString& takingCaption, bool allButtons);

// The text options: "_Type" (with its label), "_FormatStyle", "_FormatStyleStr",
// "_chkdigitcount" with "_digitcount", "_chkZero".
struct TextOptions {
    QLabel* typeLabel = nullptr;
    QComboBox* type = nullptr;
    QComboBox* style = nullptr;
    QComboBox* separator = nullptr;
    QCheckBox* decimalsOn = nullptr;
    QSpinBox* decimals = nullptr;
    QCheckBox* zero = nullptr;
    wizards::TextStyle textStyle() const;
    void reset(const QString& separatorItem) const;
};
TextOptions AddTextOptions(QWidget* page, QGridLayout* grid, int row, const QStringList& types, int styles);

// The preview step: a caption and the read-only "_Preview".
QPlainTextEdit* AddPreviewPage(QStackedWidget* pages, const QString& caption);

// The file step's checks and reading: "未找到文件.", "非Excel格式文件.", then
// the workbook's active sheet; a reading failure is shown with the wizards'
// text. Empty when the step stays.
std::optional<sheets::Sheet> OpenWorkbook(Prompter& prompter, QLineEdit* fileName, const QString& errorCaption);

// Runs `work` through RunOffThread with a report that moves the panel and
// polls `stop`; `done` gets the result, or the text of the Error `work` threw,
// on the window's thread (after open prompts), unless the window is gone. The
// thread is returned (it deletes itself; the pointer turns null then).
QPointer<QThread> StartWizardRun(QWidget* window, const ProgressPanel& progress, std::shared_ptr<std::atomic<bool>> stop,
                                 std::function<wizards::RunResult(const wizards::RunReport&)> work,
                                 std::function<void(const wizards::RunResult&, const QString& error)> done);

template <typename T>
T* Named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// A column's item in the column lists of the payslip and custom-style wizards: "第n列." + title.
QString ColumnItemText(const wizards::Column& c);

// What the workbook wizards share: the pages with the step buttons under them,
// the progress panel, the run with its stop flag, and the workbook read at the
// file step. The stop button sets the flag, enables the buttons and closes the
// window; the run stops at its next check and writes nothing.
class TWorkbookWizard : public QDialog {
    Q_OBJECT
public:
    ~TWorkbookWizard() override;
    // The file dialog of the browse button (tests replace it).
    std::function<QString()> chooseFile;

signals:
    // A run ended: true when it completed, false when stopped or failed.
    void runFinished(bool completed);

protected:
    TWorkbookWizard(Prompter& prompter, TfrmSendSMS* composer, const QString& name, QWidget* parent);
    // Adds the progress panel and the buttons under the pages; call after the pages.
    void addControls();
    // Shows page `step`; the last page's "_Next" reads "完成" (unless
    // `finishOnLastPage_` is cleared: then it keeps "下一步(&N)").
    void showStep(int step);
    virtual void nextClick() = 0;
    // Starts `work` on its own thread with the buttons disabled.
    void startWork(std::function<wizards::RunResult(const wizards::RunReport&)> work,
                   std::function<void(const wizards::RunResult&, const QString& error)> done);
    // Called first by `done`: the buttons back, the panel hidden. True when the
    // run was stopped or failed; that has been dealt with then: a failure
    // shown, nothing said for a stop (a run that finished before the stop
    // reached it wrote everything, and the composer's list is shown again
    // when `listChanged`), and `runFinished(false)` emitted.
    bool stoppedOrFailed(const wizards::RunResult& result, const QString& error, bool listChanged = true);
    bool running() const { return !worker_.isNull(); }

    Prompter& prompter_;
    TfrmSendSMS* composer_;
    QStackedWidget* pages_ = nullptr;
    WizardButtons buttons_;
    ProgressPanel progress_;
    int step_ = 0;
    bool finishOnLastPage_ = true;
    sheets::Sheet sheet_;
    QList<wizards::Column> columns_;

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    QPointer<QThread> worker_;
};

// After a completed run on a text message: "{附加消息内容}" appended to the
// message text when missing, the message saved and shown again.
void AddExtraKeyword(TfrmSendSMS* composer);

} // namespace tulvex::ui
