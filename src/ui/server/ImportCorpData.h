#pragma once

#include "common/Prompter.h"
#include "server/BulkImport.h"
#include "ui/server/EditData.h"

#include <QDialog>

#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tulvex::wizards {
struct Payslip;
}

namespace tulvex::ui {

class TfrmDetailsView;

// "导入数据": many data-centre records of one kind at once. Rows come from a
// text file (tab-separated or, for public data, blank-line-separated) or from
// the spreadsheet wizard; the batch tool sets fields of the checked rows; the
// import checks the checked rows in order and writes them in statements of at
// most 500 rows, off the window's thread, with progress and "取消".
class TfrmImportCorpData : public QDialog {
    Q_OBJECT
public:
    explicit TfrmImportCorpData(Prompter& prompter, QWidget* parent = nullptr);
    ~TfrmImportCorpData() override;

    // The opener's lookups; `kind` is selected and fixed, `agentId` selected.
    void setLookups(int kind, const LookupList& kinds, const LookupList& agents, const LookupList& members,
                    const LookupList& templates, const QString& agentId);
    // Resets columns and rows for the kind and shows the window (window-modal).
    void showImport();

    void loadFile(server::ImportFormat format);
    void downloadTemplate(int code);
    void openWizard();
    void appendWizardRows(const QList<wizards::Payslip>& rows);
    void batchTool();
    void importData();
    void deleteRows(bool checkedOnly);
    void clearRows();
    void showDetails();

    int kind() const { return kind_; }
    bool busy() const;
    QTreeWidget* list() const { return list_; }
    int GetItemCount() const;
    // The rows as the list holds them.
    server::ImportRow rowAt(int index) const;

    void reject() override;

signals:
    // A file's rows were appended, or an import ended (after the report).
    void fileLoaded();
    void importEnded();

private:
    void build();
    void ShowTotal();
    void ShowProcessPanel(const QString& text, bool visible);
    QTreeWidgetItem* addRow(const server::ImportRow& row);
    void writeRow(QTreeWidgetItem* item, const server::ImportRow& row);
    void setStatus(QTreeWidgetItem* item, const QString& status);
    void checkAll(bool selectedOnly, bool on);
    int nextNo() const;

    Prompter& prompter_;
    int kind_ = 0;
    LookupList members_;
    int statusIndex_ = 7;
    int contentIndex_ = 6;
    std::shared_ptr<std::atomic<bool>> stop_;

    QComboBox* dataTag_ = nullptr;
    QComboBox* agent_ = nullptr;
    QComboBox* template_ = nullptr;
    QCheckBox* check_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QWidget* batch_ = nullptr;
    QCheckBox* chk_[4] = {};
    QLineEdit* edits_[4] = {};
    QWidget* process_ = nullptr;
    QLabel* caption_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* total_ = nullptr;
    QAction* blankLines_ = nullptr;
    QAction* tp1_ = nullptr;
    QAction* tp2_ = nullptr;
    TfrmDetailsView* details_ = nullptr;
};

} // namespace tulvex::ui
