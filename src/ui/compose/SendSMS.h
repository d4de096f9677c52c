#pragma once

#include "common/Prompter.h"
#include "compose/Messages.h"
#include "compose/Preview.h"
#include "compose/Recipients.h"
#include "send/SendChannel.h"
#include "store/ParameterStore.h"
#include "wecom/WeComValues.h"
#include "ui/app/ComposerHooks.h"
#include "ui/compose/ComposerForm.h"
#include "ui/compose/RecipientListsPanel.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QThread;
class QStackedWidget;
class QTableView;

namespace tulvex {
class MemberTree;
class PersonalSender;
class SendEngine;
} // namespace tulvex

namespace tulvex::ui {

class BusyPanel;
class DebugPane;
class LoginArea;
class MessageBar;
class MessageSide;
class SendBar;
class SendOptionsPanel;
class SendRunPanel;
class TfrmMain;
class TfrmPictureView;
class TfrmShowContentSMS;
class TfrmWXConfig;

// The composer: the message of the open scheme in one of five pages (text,
// news, HTML news, picture, file), its recipients in the pending and the sent
// list, the channel selector, the send settings and the preview of a message
// as one recipient receives it. An MDI child of the main window, created once.
class TfrmSendSMS : public QWidget, public ComposerHooks, private ComposerForm {
    Q_OBJECT
public:
    TfrmSendSMS(TfrmMain& main, Prompter& prompter, QWidget* parent = nullptr);
    // Creates the composer as the main window's maximised MDI child and hands
    // it to the main window. It stays for the whole run (closing it is refused).
    static TfrmSendSMS* createIn(TfrmMain& main, Prompter& prompter);
    ~TfrmSendSMS() override;

    // ---- messages
    void ShowSMS();
    void ShowOpenSMS();
    void OpenSMSOnClick(qint64 id);
    void NewSMS(int kind);
    void EditSMSClick();
    void SaveSMSContent();
    void CancelClick();
    void DeleteSMSClick();
    void RefreshSMSClick() override;
    bool editing() const;
    int activeKind() const;
    // The message as the controls (or, in preview mode, the held texts) hold it.
    SmsMessage messageFromControls() const;

    // ---- recipients
    void GetSendSMSList() { lists_->GetSendSMSList(); }
    // Reloads both lists when the database holds other rows or states than
    // shown (another run or program changed them); true when it did.
    bool RefreshListsIfChanged() { return lists_->RefreshListsIfChanged(); }
    void AddListItem(const QString& line) { lists_->AddListItem(line); }
    int GetCheckCount() const { return lists_->GetCheckCount(); }
    void SetListViewTo() { lists_->SetListViewTo(); }
    RecipientListModel* pendingModel() const { return lists_->pendingModel(); }
    RecipientListModel* sentModel() const { return lists_->sentModel(); }
    QTableView* pendingView() const { return lists_->pendingView(); }
    QTableView* sentView() const { return lists_->sentView(); }
    // The list last selected in or changed (nullptr: none yet).
    QTableView* currentList() const { return lists_->currentList(); }
    void setCurrentList(QTableView* view) { lists_->setCurrentList(view); }

    // ---- channel, keywords, preview
    void setChannel(SendChannel channel); // as choosing in `_WXType`
    SendChannel channel() const;
    void insertNameKeyword();
    void insertExtraKeyword();
    void insertCustomKeyword();
    void PrevClick() override;
    void CancelPrev() override;
    // Ends preview mode (the held texts back in the fields) before a command
    // shows, creates or edits a message.
    void leavePreview();
    bool previewOn() const override;
    const HeldTexts& heldTexts() const;
    void toggleDebug();
    void debugLog(const QString& line) override;

    // The windows it opens (created on first use, kept).
    TfrmShowContentSMS* contentViewer() override;
    TfrmPictureView* pictureViewer();

    // ---- send run
    // "开始发送": checks, the start question, then the run on its own thread.
    void StartClick();
    // "取消" on the progress panel and on the resend panel.
    void BreakClick();
    void Break1Click();
    // The run under way (nullptr when idle); a countdown belongs to the run.
    SendEngine* engine() const;

    // ---- hooks for the parts of the program that plug in here
    // The member page's tree, which a WeCom or server run resolves its
    // recipients in (unset or empty: such a run is refused).
    std::function<std::shared_ptr<const MemberTree>()> memberTree;
    // "添加收信人" (its button, the search box's button and the list menu's
    // item): the address book in its choosing mode, which adds through
    // AddListItem. The three stay disabled until a chooser is given.
    void setRecipientChooser(std::function<void()> chooser) { lists_->setRecipientChooser(std::move(chooser)); }
    // The personal channel's login part: placed in the composer's login page
    // (`TabSheet4`, shown by `_login` on the personal channel) under its
    // "返回" bar; the composer owns it. A second part replaces the first.
    void setLoginPart(QWidget* part);
    QWidget* loginPart() const;
    // Brings the login page (true) or the send page (false) to the front.
    void showLoginPage(bool show);
    // `_login` on the personal channel (its login page) and on the server channel (sign-in).
    std::function<void()> onPersonalLogin;
    // The personal account's parts: the login page's content goes on page 1
    // ("登录微信"), its memos into the debug pane. `personalSender` gives the
    // sender of a personal run (empty: not logged in).
    void setPersonalLoginParts(QWidget* content, QWidget* memos);
    std::function<std::shared_ptr<PersonalSender>()> personalSender;
    // What the personal session says: `_login`'s caption (personal channel
    // only), whether `_WXType` may change, and the page to show (0 send, 1 login).
    void setPersonalLoginCaption(const QString& caption);
    void setChannelLocked(bool locked);
    void showOuterPage(int page);
    std::function<void()> onServerSignIn;
    // After the WeCom settings window: reload (true) or clear (false) the member tree.
    std::function<void(bool reload)> onMemberReload;
    // Channel changes that concern the member tree (EnabledCorpControl).
    std::function<void(SendChannel channel)> onCorpControl;

    // ---- ComposerHooks
    void setSchemeCaption(const QString& caption) override;
    void showScheme() override;
    void showMessageList() override { ShowOpenSMS(); }
    void clearMessageText() override;
    void clearRecipientLists() override { lists_->clearLists(); }
    void newMessage(int kind) override { NewSMS(kind); }
    void editMessage() override { EditSMSClick(); }
    void deleteMessage() override { DeleteSMSClick(); }
    bool isEditing() const override { return editing(); }
    void saveMessage() override { EditSMSClick(); }
    PictureWizardState wizardState() const override;
    void switchToServerChannel() override { setChannel(SendChannel::Server); }

    // The company server's connection: the channel cannot change while
    // connected; the login button offers to connect or to disconnect.
    void setServerConnectedLook(bool connected, const QIcon& icon);
    // The debug pane is shown (member loads then log their replies).
    bool debugPaneShown() const { return debugShown(); }

    // The start-up work of the first show, callable at once (tests do so).
    void RunInitTimer();

signals:
    // A run is about to start (its signals are connected to the window; it has
    // not sent anything yet).
    void runStarting(tulvex::SendEngine* engine);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ComposerForm
    void setBusy(const QString& caption) override;
    void hideBusy() override;
    bool busyShown() const override;
    bool debugShown() const override;
    void personaliseForRow(QTableView* view, int row) override;
    void rowsSelected(bool any) override;

    // construction
    QWidget* buildSendPanel();

    // states
    void enterEditing();
    void setMainWindowEditing(bool editingNow);
    void EnabledCorpControl(SendChannel channel);
    // The process takes the channel (SetChannel); the window shows it.
    void applyChannel(SendChannel channel);
    void loginClick();

    void runGuarded(const std::function<void()>& work);

    void buildRunPanels();

    TfrmMain& main_;
    Prompter& prompter_;
    bool shown_ = false;
    int newKind_ = 0;

    // outer frame
    QStackedWidget* outerPages_;   // `_RzPageControl`
    LoginArea* loginPage_;         // `TabSheet4`
    QWidget* sendPanel_;           // `_SendPanel`
    MessageSide* rightPanel_;      // `_PanelRight`
    BusyPanel* processPanel_;      // `_ProcessPanel`
    DebugPane* panelDebug_;        // `_PanelDebug`

    // send panel
    SendBar* sendBar_;             // `_WXType`, `_RzToolbar`
    SendOptionsPanel* panelAdv_;   // `_PanelADV`
    RecipientListsPanel* lists_;

    SendRunPanel* run_;

    TfrmShowContentSMS* contentViewer_ = nullptr;
    TfrmPictureView* pictureViewer_ = nullptr;
    bool initDone_ = false;
    LocalParameterStore paramStore_;
    LocalApplicationCache appCache_;
    TfrmWXConfig* wxConfig_ = nullptr;
    QPointer<QThread> apiBaseThread_; // the API base check of the first show
};

} // namespace tulvex::ui
