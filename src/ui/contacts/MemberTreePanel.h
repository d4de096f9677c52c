#pragma once

#include "common/Prompter.h"
#include "contacts/MemberActions.h"
#include "contacts/Members.h"
#include "send/SendChannel.h"
#include "store/ParameterStore.h"
#include "webwx/WebContacts.h"
#include "wecom/WeComValues.h"

#include <QWidget>

class QThread;

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QTreeView;

namespace tulvex::ui {

class MemberTreeModel;
class TfrmDetailsView;
class TfrmInputBox;
class TfrmMain;
class TfrmSendSMS;

// The member tree of the main window's second page: the WeCom departments and
// members, fetched online or read from the stored directory, with the naming
// modes, search, quick add, details and the exports.
class TMemberTreePanel : public QWidget {
    Q_OBJECT
public:
    TMemberTreePanel(TfrmMain& main, Prompter& prompter, QWidget* parent = nullptr);
    ~TMemberTreePanel() override;

    // Puts the panel on the main window's member page and wires it to the
    // composer's hooks (composer may be null: quick add then writes the row
    // directly and there is no debug pane).
    static TMemberTreePanel* install(TfrmMain& main, TfrmSendSMS* composer, Prompter& prompter);

    // The tree as last loaded (null while loading or after a clear); shared
    // read-only, so a send run may keep it.
    std::shared_ptr<const MemberTree> tree() const;
    bool isEmpty() const;
    int ShowNameMode() const { return showNameMode_; }
    MemberLoader& loader() { return *loader_; }
    QTreeView* view() const { return view_; }
    MemberTreeModel* model() const { return model_; }
    TfrmDetailsView* detailsView() const { return details_; }

    // ---- operations (the controls call these)
    void refresh();
    void Load_Users_List_Local();
    void setShowNameMode(int mode);
    void search();
    void quickAdd();
    void showDetails();
    void exportContacts();
    void exportToLocalBook();
    // "获取外部客户列表": the external customers of the chosen follow users, fetched
    // on a thread of its own, shown as the tree when they have all arrived.
    void fetchCustomers();
    // Fills Temp_SendSMS from the tree; empty text on success, else the error.
    QString StoreMember2Temp_SendSMS();
    void enabledTreeViewUser(bool busy, const QString& progress = {});
    void clearTree();
    // The channel of the composer changed.
    void onCorpControl(SendChannel channel);
    // The personal contacts as they stand (the personal channel), or the
    // loading line while the personal session loads them.
    void showPersonalContacts(const WebContactTree& contacts);
    void showPersonalLoading();
    // The personal channel's refresh: reloads the contacts of a logged-in session.
    std::function<void()> onPersonalRefresh;
    // "设置备注" on a personal contact: asks for the new remark (the current one
    // preset; an empty answer restores the nickname) and hands it on.
    void editRemark();
    std::function<void(const QString& userName, const QString& remark)> onPersonalRemark;
    // The WeCom settings window closed: reload or clear.
    void onMemberReload(bool reload);

    // The file the contact export writes to: a save dialog with this title and
    // filter, the proposed name, and the extension added to a name typed
    // without one; empty when cancelled. Tests put a scripted answer here.
    std::function<QString(QWidget* parent, const QString& title, const QString& filter, const QString& fileName,
                          const QString& defaultSuffix)>
        chooseSaveFile;

    // The tree from the company server (server mode); unset: not connected.
    std::function<std::shared_ptr<MemberTree>(int captionMode)> serverLoad;

signals:
    // A load put a tree in place (complete: arranged under departments).
    void treeLoaded(bool complete);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void applyOfflineTexts(bool offline);
    void offlineToggled(bool on);
    // The first node opens unless `expandFirst` is false (all groups closed).
    void setTree(std::shared_ptr<const MemberTree> tree, bool complete, bool expandFirst = true);
    void showLoading();
    void debugLog(const QString& line);
    SendChannel channel() const { return channel_; }
    void guarded(const std::function<void()>& work);

    TfrmMain& main_;
    Prompter& prompter_;
    TfrmSendSMS* composer_ = nullptr;
    LocalParameterStore paramStore_;
    std::unique_ptr<MemberLoader> loader_;
    SendChannel channel_ = SendChannel::WeCom;
    int showNameMode_ = 0;
    bool offlineSetUp_ = false;
    bool busy_ = false;
    MemberSearch search_;
    WebContactTree personal_; // the personal contacts shown (the CSV export)

    QToolButton* refresh_;     // `_refreshwxuser`
    QMenu* popupUsers_;        // `_PopupMenuUsers`
    QToolButton* showName_;    // `_ShowName`
    QMenu* showNameMenu_;
    QToolButton* editMemo_;    // `_EditMemo`
    QToolButton* export_;      // `_export`
    QLineEdit* keyword_;       // `_Keyword`
    QToolButton* searchButton_;   // `_search`
    QWidget* panelModel_;      // `_PanelModel`
    QCheckBox* localModel_;    // `_LocalModel`
    QLabel* showProcess_;      // `_showprocess`
    QTreeView* view_;          // `_TreeViewUser`
    MemberTreeModel* model_;
    QMenu* popup_;             // `_PopupMenuUser`
    QAction* quickD_;          // `NQuickD`
    TfrmDetailsView* details_ = nullptr;
    TfrmInputBox* remarkBox_ = nullptr;
    QString remarkUser_; // the contact the remark box asks about
    QThread* customers_ = nullptr;
};

} // namespace tulvex::ui
