#pragma once

#include "common/Prompter.h"
#include "history/History.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tulvex::ui {

class TfrmDetailsView;
class TfrmMain;

// The local send history: rows by date range and keyword, fifty to a page,
// details of a row, CSV export of the page and deletion of ticked rows.
class TfrmHistory : public QDialog {
    Q_OBJECT
public:
    explicit TfrmHistory(Prompter& prompter, QWidget* parent = nullptr);

    // Opens the window (window-modal, no local event loop): both dates today,
    // page 1, reloaded. An empty caption keeps "历史记录(本地)".
    void showHistory(const QString& caption = {});

    // Loads the page on a worker thread (a large history never stalls the
    // window); the list changes when the page arrives. Only the newest load
    // is shown.
    void reload();
    bool loading() const { return loading_; }
    void nextPage();
    void prevPage();
    void showDetails();
    void exportRecords();
    void deleteTicked();
    void tickAll(bool ticked);

    int page() const { return page_; }
    const HistoryPage& current() const { return current_; }
    QTreeWidget* list() const { return list_; }
    TfrmDetailsView* detailsView() const { return details_; }

private:
    HistoryFilter filter() const;
    void guarded(const std::function<void()>& work);
    void showPage(const HistoryPage& page);

    Prompter& prompter_;
    int page_ = 1;
    quint64 loadId_ = 0;
    bool loading_ = false;
    HistoryPage current_;
    QDateEdit* begin_;       // `_begindate`
    QDateEdit* end_;         // `_enddate`
    QComboBox* field_;       // `_SearchField`
    QLineEdit* keyword_;     // `_Keyword`
    QCheckBox* tickAll_;     // `_CheckAll`
    QLabel* status_;         // `_PageStatus`
    QTreeWidget* list_;      // `_ListView`
    TfrmDetailsView* details_ = nullptr;
};

// Registers the history window as the opener of the main window's history
// row, menu item and tool button; the window is created on first use and kept.
void InstallHistoryWindow(TfrmMain& main, Prompter& prompter);

} // namespace tulvex::ui
