#pragma once

#include "common/Prompter.h"
#include "compose/Messages.h"
#include "compose/Preview.h"
#include "compose/Recipients.h"
#include "store/ParameterStore.h"
#include "wecom/WeComValues.h"
#include "ui/app/ComposerHooks.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QFrame;
class QTimer;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTableView;
class QToolBar;
class QThread;
class QToolButton;

namespace tulvex {
class MemberLoader;
class MemberTree;
class PersonalSender;
class SendEngine;
struct SendOutcome;
} // namespace tulvex

namespace tulvex::ui {

class MessagePage;
class PicturePage;
class TextPage;
class TfrmInsertKeword;
class TfrmMain;
class TfrmPictureView;
class TfrmShowContentSMS;
class TfrmWXConfig;

// The composer: the message of the open scheme in one of five pages (text,
// news, HTML news, picture, file), its recipients in the pending and the sent
// list, the channel selector, the send settings and the preview of a message
// as one recipient receives it. An MDI child of the main window, created once.
class TfrmSendSMS : public QWidget, public ComposerHooks {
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
    void RefreshSMSClick();
    bool editing() const { return editTag_ == 1; }
    int activeKind() const;
    // The message as the controls (or, in preview mode, the held texts) hold it.
    SmsMessage messageFromControls() const;

    // ---- recipients
    void GetSendSMSList();
    // Reloads both lists when the database holds other rows or states than
    // shown (another run or program changed them); true when it did.
    bool RefreshListsIfChanged();
    void AddListItem(const QString& line);
    int GetCheckCount() const;
    void SetListViewTo();
    RecipientListModel* pendingModel() const { return pending_; }
    RecipientListModel* sentModel() const { return sent_; }
    QTableView* pendingView() const { return pendingView_; }
    QTableView* sentView() const { return sentView_; }
    // The list last selected in or changed (nullptr: none yet).
    QTableView* currentList() const { return currentList_; }
    void setCurrentList(QTableView* view);

    // ---- channel, keywords, preview
    void setChannel(int index);   // as choosing in `_WXType`
    int channel() const;
    void insertNameKeyword();
    void insertExtraKeyword();
    void insertCustomKeyword();
    void PrevClick();
    void CancelPrev();
    // Ends preview mode (the held texts back in the fields) before a command
    // shows, creates or edits a message.
    void leavePreview();
    bool previewOn() const { return prevTag_ == 1; }
    const HeldTexts& heldTexts() const { return held_; }
    void toggleDebug();
    void debugLog(const QString& line);

    // The windows it opens (created on first use, kept).
    TfrmShowContentSMS* contentViewer();
    TfrmPictureView* pictureViewer();
    TfrmInsertKeword* keywordDialog();

    // ---- send run
    // "开始发送": checks, the start question, then the run on its own thread.
    void StartClick();
    // "取消" on the progress panel and on the resend panel.
    void BreakClick();
    void Break1Click();
    // The run under way (nullptr when idle); a countdown belongs to the run.
    SendEngine* engine() const { return engine_.get(); }

    // ---- hooks for the parts of the program that plug in here
    // The main window's member tree for a send run. Unset: the composer loads
    // the members itself (stored directory with parameter 193 = "1", else online).
    std::function<std::shared_ptr<const MemberTree>()> memberTree;
    // "添加收信人" (its button, the search box's button and the list menu's
    // item): the address book in its choosing mode, which adds through
    // AddListItem. The three stay disabled until a chooser is given.
    void setRecipientChooser(std::function<void()> chooser);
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
    std::function<void(bool personal, int channel)> onCorpControl;

    // ---- ComposerHooks
    void setSchemeCaption(const QString& caption) override;
    void showScheme() override;
    void showMessageList() override;
    void clearMessageText() override;
    void clearRecipientLists() override;
    void newMessage(int kind) override { NewSMS(kind); }
    void editMessage() override { EditSMSClick(); }
    void deleteMessage() override { DeleteSMSClick(); }
    bool isEditing() const override { return editing(); }
    void saveMessage() override { EditSMSClick(); }
    PictureWizardState wizardState() const override;
    void switchToServerChannel() override { setChannel(2); }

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
    // construction
    QWidget* buildSendPanel();
    QWidget* buildRightPanel();
    QWidget* buildLoginPage();
    void buildListMenus();

    // states
    void enterEditing();
    // The page of the message kind shown.
    MessagePage* currentPage() const;
    void setPagesEditable(bool editable);
    void ShowHide_RzToolbarSMS(bool show);
    void setMainWindowEditing(bool editingNow);
    void selectPage(int kind);
    void setCaptionForPage(int kind);
    void EnabledCorpControl(bool personal);
    void applyChannel(int index);
    void loginClick();

    void clearContent();

    // recipients
    RecipientListModel* modelOf(const QTableView* view) const;
    QList<int> selectedRows(const QTableView* view) const;
    void updateCounters();
    void rowChanged(QTableView* view);
    void chooseRecipients();
    void searchChanged(const QString& text);
    void searchEnter();
    void lookupChosen();
    void renameRecipient();
    void tickAll(bool ticked);
    void setStatusAll(int status);
    void setStatusSelected(int status);
    void moveSelected(bool toTop);
    void deleteSelected();
    void clearList(bool sentList);
    void clearExtra(bool sentList);
    void editExtra();
    void exportList(bool sentList);
    void setBusy(const QString& caption);
    void hideBusy();

    // keywords and preview
    void insertKeyword(const QString& keyword, bool nameKeyword);
    QWidget* keywordTarget(bool nameKeyword) const;
    void personaliseForRow(QTableView* view, int row);
    void fillHeldIntoFields(const HeldTexts& h);
    void runGuarded(const std::function<void()>& work);

    // send run
    QWidget* buildRunPanels();
    void placeOverList(QWidget* panel, int up);
    void startRun(std::shared_ptr<const MemberTree> members);
    void connectEngine(SendEngine* engine);
    void runFinished(const SendOutcome& outcome);
    void markRow(qint64 id, const std::function<void(Recipient&)>& change);
    void setTrayAnimation(bool on);

    TfrmMain& main_;
    Prompter& prompter_;
    bool shown_ = false;
    int editTag_ = 0;
    int prevTag_ = 0;
    int newKind_ = 0;
    HeldTexts held_;
    QPointer<QWidget> lastEntered_;
    QTableView* currentList_ = nullptr;

    // outer frame
    QStackedWidget* outerPages_;   // `_RzPageControl`
    QWidget* sendPanel_;           // `_SendPanel`
    QWidget* rightPanel_;          // `_PanelRight`
    QWidget* processPanel_;        // `_ProcessPanel`
    QLabel* processCaption_;       // `_lblCaption`
    QWidget* panelDebug_;          // `_PanelDebug`
    QWidget* loginArea_ = nullptr; // `_LoginArea`: the personal login page's content
    QPlainTextEdit* errDebug_;     // `_errDebug`
    QToolButton* debug_;           // `_debug`

    // send panel
    QComboBox* wxType_;            // `_WXType`
    QToolButton* login_;           // `_login`
    QToolButton* start_;           // `_Start`
    QToolButton* prev_;            // `_Prev`
    QToolButton* btnAdv_;          // `btnADV`
    QWidget* panelAdv_;            // `_PanelADV`
    QSpinBox* nSleep_;
    QCheckBox* chkAutoReSend_;
    QSpinBox* autoReSendSec_;
    QCheckBox* chkSplit_;
    QSpinBox* splitSec_;
    QCheckBox* chkSafe_;
    QLineEdit* search_;            // `_Search`
    QListWidget* lookup_;          // `_ListBoxLookup`
    QCheckBox* select_;            // `_Select`
    QTabWidget* listPages_;
    QTableView* pendingView_;      // `_RzListView`
    QTableView* sentView_;         // `_RzListViewFinished`
    RecipientListModel* pending_;
    RecipientListModel* sent_;
    QLabel* lblRecipient_;
    QLabel* lblRecipientFinished_;
    QMenu* popup_;                 // `_PopupMenu`
    QMenu* popupStatus_;           // `_PopupMenuStatus`
    QMenu* popupDelete_;           // `PopupMenu3`
    QMenu* popupExtra_;            // `PopupMenu2`

    // message side
    QToolBar* toolBar_;            // `_ToolBar`
    QToolButton* newSms_;
    QToolButton* openSms_;
    QToolButton* editSms_;
    QToolButton* deleteSms_;
    QAction* spacer2_;             // `RzSpacer2`
    QAction* cancel_;              // `_Cancel`
    QMenu* popupNews_;             // `_PopupMenuNews`
    QMenu* popupOpen_;             // `_PopupMenuOpen_SMS`
    QWidget* panelSmsT_;           // `PanelSMS_T`
    QLabel* lblSmsTitle_;
    QToolBar* toolbarSms_;         // `_RzToolbarSMS`
    QAction* clearAction_;         // `RzToolButton_Clear`
    QStackedWidget* pages_;        // `_PageControl`
    QList<MessagePage*> pageList_; // by message kind
    TextPage* textPage_;
    PicturePage* picturePage_;

    // send run panels
    QFrame* showProgass_ = nullptr;   // `_ShowProgass`
    QLabel* sendShowCaption_;         // `_SendShowCaption`
    QPushButton* break_;              // `_Break`
    QFrame* autoReSend_ = nullptr;    // `_AutoReSend`
    QLabel* autoReSendCount_;         // `_AutoReSendCount`
    QLabel* errMessage_;              // `_ErrMessage`
    QPushButton* break1_;             // `_Break1`
    std::unique_ptr<SendEngine> engine_;
    std::unique_ptr<MemberLoader> memberLoader_;
    QTimer* trayTimer_ = nullptr;
    QTimer* listWatch_ = nullptr;   // looks for changes of other connections while idle
    qint64 dataVersion_ = -1;
    int trayFrame_ = 0;
    QIcon trayIdleIcon_;

    TfrmShowContentSMS* contentViewer_ = nullptr;
    TfrmPictureView* pictureViewer_ = nullptr;
    TfrmInsertKeword* keywordDialog_ = nullptr;
    bool loading_ = false;   // filling controls: no modified flag
    bool initDone_ = false;
    QList<QWidget*> rowButtons_;   // enabled with a selected row
    std::function<void()> recipientChooser_;
    QList<QObject*> chooserControls_;   // `_AddUser`, `_SearchButton`, `NAddUser`
    QThread* apiBaseThread_ = nullptr;
    LocalParameterStore paramStore_;
    LocalApplicationCache appCache_;
    TfrmWXConfig* wxConfig_ = nullptr;
};

} // namespace tulvex::ui
