#pragma once

#include "common/Prompter.h"
#include "server/Browser.h"

#include <QDialog>

#include <functional>
#include <memory>

class QActionGroup;
class QCheckBox;
class QCloseEvent;
class QHBoxLayout;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tulvex::ui {

class TfrmDetailsView;

// Runs `work` on a worker thread, then `done` (or `failed` with the text of the
// Error it threw) on the owner's thread, after any open prompt; both are dropped
// when the owner is gone by then.
void RunOffThread(QObject* owner, std::function<void()> work, std::function<void()> done,
                  std::function<void(const QString&)> failed);

// The paged data browser the server windows are built on: a check-tree of
// record kinds on the left, a search bar and a paged list on the right, a busy
// panel over the list, page sizes in "视图(&V)", a hidden diagnostic pane
// (Ctrl+Alt+I). Every query runs on a worker thread; only the newest answer is
// shown. A window gives its parameters and columns and fills its rows.
class TBrowserWindow : public QDialog {
    Q_OBJECT
public:
    TBrowserWindow(const server::BrowserParams& params, Prompter& prompter, QWidget* parent = nullptr);
    ~TBrowserWindow() override;

    // Shows the window (window-modal, no local event loop): dates, keyword and
    // page reset, " 就绪", then after 500 ms the lookups and RefreshDataAll.
    void showBrowser(const QString& caption = {});

    virtual void RefreshDataAll();
    void refreshdata();
    void refreshdataList();
    void searchClick();
    void prevPage();
    void nextPage();
    void choosePageSize(int size);
    void showDetails();
    void toggleDebug();

    bool busy() const { return busy_ > 0; }
    const server::PageState& paging() const { return state_; }
    // The kinds checked in the tree: "ALL", "" or the numbers quoted and joined.
    QString checkItemChecked() const;
    // The condition of the current filter; `noKinds` as in BrowserCondition.
    virtual QString currentCondition(bool* noKinds) const;

    QTreeWidget* list() const { return list_; }
    QTreeWidget* tree() const { return tree_; }
    QPlainTextEdit* debugPane() const { return debug_; }
    TfrmDetailsView* detailsView() const { return details_; }

    // "退出" and Esc: refused while busy.
    void reject() override;

signals:
    // A page reached the list (after the rows were filled).
    void pageShown(int page, qint64 total);

protected:
    void closeEvent(QCloseEvent* event) override;

    // Column captions and widths (0: hidden); the last value of every row is the key.
    void setColumns(const QStringList& captions, const QList<int>& widths);
    // One row of the list from the current record; `rowNo` counts from 1 within the page.
    virtual QTreeWidgetItem* makeRow(const server::Dataset& d, int rowNo) = 0;
    // The lookup queries RefreshDataAll runs (two columns: value, text) before the
    // kinds, on the worker thread; their answers arrive in takeLookups, in order,
    // on the window's thread.
    virtual QStringList lookupSqls() const { return {}; }
    virtual void takeLookups(const QList<server::Dataset>& answers) { Q_UNUSED(answers); }
    virtual QString detailsCaption(QTreeWidgetItem* item) const;
    // Called on the window's thread after a page was shown.
    virtual void afterPage() {}

    // Sends a change (command 2) on a worker while the window is busy; `done` runs
    // when the server confirmed it, else the error is shown.
    void runChange(const QString& sql, std::function<void()> done);

    // The condition every page starts from (a window whose rows depend on a choice
    // of its own, such as the current application).
    void setBaseCondition(const QString& condition);
    // A record the window appended itself: total + 1 and the status text rebuilt.
    void recordAdded();
    // Appends a line to the diagnostic pane.
    void debugLog(const QString& line);
    // Marks the window busy (busy panel shown) or idle again.
    void setBusy(bool on);

    QToolBar* toolBar() const { return toolBar_; }
    // The left panel (the kinds tree sits in it unless the browser has no kinds)
    // and the search bar (its date and keyword parts are hidden without dates and fields).
    QWidget* leftPanel() const { return left_; }
    QHBoxLayout* searchBar() const { return bar_; }
    QCheckBox* checkAllBox() const { return checkAll_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* listMenu() const { return listMenu_; }
    QToolButton* refreshButton() const { return refreshButton_; }
    QMenuBar* menuBar() const { return menuBar_; }
    Prompter& prompter() { return prompter_; }
    const server::BrowserParams& params() const { return params_; }
    // Puts a tool button before the refresh button (after it: `afterRefresh`).
    QToolButton* addTool(const char* name, const QString& text, int image, bool afterRefresh = false);
    // The value of a hidden column of an item (by caption).
    int column(const QString& caption) const;

private:
    void build();
    void fillTree(const server::Dataset& rows);
    void showPage(const server::BrowserPage& page);
    void checkAllRows(bool on);

    server::BrowserParams params_;
    Prompter& prompter_;
    server::PageState state_;
    int busy_ = 0;
    quint64 listLoad_ = 0;
    quint64 treeLoad_ = 0;
    QStringList captions_;

    QToolBar* toolBar_ = nullptr;
    QWidget* left_ = nullptr;
    QHBoxLayout* bar_ = nullptr;
    QToolButton* refreshButton_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* listMenu_ = nullptr;
    QActionGroup* pageSizes_ = nullptr;
    QCheckBox* master_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QComboBox* dateKind_ = nullptr;
    QDateEdit* begin_ = nullptr;
    QDateEdit* end_ = nullptr;
    QComboBox* field_ = nullptr;
    QLineEdit* keyword_ = nullptr;
    QCheckBox* checkAll_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* busyPanel_ = nullptr;
    QPlainTextEdit* debug_ = nullptr;
    TfrmDetailsView* details_ = nullptr;
};

} // namespace tulvex::ui
