#pragma once

#include "app/NavTree.h"
#include "common/Prompter.h"
#include "send/SendChannel.h"

#include <QHash>
#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QIcon;
class QSystemTrayIcon;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tulvex {
class TipsFetch;
}

namespace tulvex::ui {

class ComposerHooks;
class Marquee;
class TfrmAbout;
class TfrmInputBox;
class TfrmLogin;
class TfrmPassword;

// The main window: MDI frame with tool bar, menus, tray icon, status bar with
// the news marquee, and the left page control with the navigation tree
// ("主功能") and the member page ("个人微信号").
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(Prompter& prompter, QWidget* parent = nullptr);
    ~TfrmMain() override;

    QMdiArea* mdiArea() const { return mdi_; }
    QTreeWidget* tree() const { return tree_; }
    QWidget* memberPage() const { return memberPage_; }
    // The member page's tab caption ("个人微信号-" + nickname and the like).
    void setMemberTabCaption(const QString& caption);
    QString memberTabCaption() const;
    // Brings the member page to the front of the left panel.
    void showMemberPage();
    QMenu* openMessageMenu() const { return openSmsMenu_; }   // `_OpenSMS`, filled by the composer

    // ---- hooks for the windows of other parts of the program
    using Opener = std::function<void(const QString& caption)>;
    // The window of a navigation row (OnMenuProcess). The caption is the one the
    // window is to show, empty when it keeps its own. Items that open it are
    // enabled once it is set.
    void setOpener(int nm, Opener opener);
    enum class Tool { WeComDirectory, Greetings, ConnectionManager, ServerConfigManager };
    void setToolAction(Tool tool, std::function<void()> action);
    // The server sign-in shown by the start timer in server mode and after row 10.
    void setServerSignIn(std::function<void()> signIn);
    void setComposer(ComposerHooks* composer);
    // Whether the member tree (the "个人微信号" page) holds anyone, for the wizard checks.
    void setMemberTreeEmptyQuery(std::function<bool()> query);
    void setAdminMenuVisible(bool visible);
    // While the composer edits a message the scheme commands are disabled or
    // hidden, and "编辑消息" reads "保存消息内容".
    void setEditingMode(bool editing);
    // What a send channel shows: the local directory's commands (WeCom alone),
    // the login-password commands (not on the server), the administration menu
    // (the server alone), the member page's tab text and icon, the caption.
    void setChannelLook(SendChannel channel, const QString& memberTab, const QIcon& icon);
    // The commands for message kinds other than text (not on the personal channel).
    void setCorpMessageKindsVisible(bool visible);
    // The right-hand text of the status bar (the signed-in server and user).
    void setStatusNotice(const QString& text);
    // The icon of the main page's tab (the server connection's state).
    void setMainPageIcon(const QIcon& icon);
    // The tray icon (blinks during a send run).
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // ---- operations
    void ReloadInterFace_SMS();
    void LoadSMSConfig();
    void InitProject_SMS();
    void OnMenuProcess(int nm, const QString& caption);
    void FreeMDIChild();
    // Makes room for every tool button that is shown: each tool bar as wide as
    // its buttons, the child windows' area as large as its maximised window
    // needs. Called after buttons are shown, hidden or renamed.
    void fitToContent();
    int GetTreeIndex() const;
    // Message nodes under the "消息" node (the composer's message list).
    struct MessageNode {
        qint64 id = 0;
        QString caption;
        bool current = false;
    };
    void ShowMessageNodes(const QList<MessageNode>& nodes);

    void openScheme(qint64 id, const QString& name);
    void newScheme();
    void deleteSelected();
    void minimizeToTray();
    void restoreFromTray();
    void showAbout(bool withSplashPicture);
    void onlineUpgrade();
    void clearPictureCache();
    void setLoginPassword();

    // The timers' work, callable at once (tests do so instead of waiting).
    void RunStartTimer();
    void RunNewsTimer();

    QTreeWidgetItem* schemeParentNode() const;
    QTreeWidgetItem* messagesNode() const;
    static STRUMENU_NODE_DATA nodeData(const QTreeWidgetItem* item);

signals:
    // The program is to end without the close query (login cancelled, upgrade started).
    void programEndRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* action(const QString& name, const QString& caption, QMenu* menu);
    QToolButton* toolButton(const QString& name, const QString& caption, int image, QAction* act = nullptr);
    void buildMenus();
    void buildToolBar();
    void buildLeftPanel();
    void buildStatusBar();
    void buildTray();
    void applyLook();
    void fitChildArea();
    void onTreeDoubleClick(QTreeWidgetItem* item);
    void onTreeSelection();
    void onTreeItemChanged(QTreeWidgetItem* item);
    void runGuarded(const std::function<void()>& work);
    void addNodes(QTreeWidgetItem* parent, const QList<NavNode>& nodes);
    QAction* schemeAction(QMenu* menu, qint64 id) const;
    void refreshOpeners();

    Prompter& prompter_;
    ComposerHooks* composer_ = nullptr;
    QMdiArea* mdi_;
    QTreeWidget* tree_ = nullptr;
    QTabWidget* leftPages_ = nullptr;
    QWidget* memberPage_ = nullptr;
    QLabel* versionStatus_ = nullptr;
    Marquee* tips_ = nullptr;
    QLabel* notice_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    // controls the composer's editing mode and channel change show, hide or rename
    QList<QAction*> schemeActions_;        // disabled while editing
    QList<QAction*> hiddenWhileEditing_;   // tool bar buttons and menu items
    QList<QWidget*> schemeButtons_;        // the scheme page's bar
    QAction* editMessageAction_ = nullptr; // `_EditSMS`
    QList<QAction*> directoryActions_;     // `NWXContactsLocal`, `N40`, `TBWXContactsLocalItem`
    QList<QAction*> passwordActions_;      // `RzToolButton1Item`, `N17`, `N16`
    QList<QAction*> composerActions_;      // enabled once a composer is set
    QList<QAction*> corpKindActions_;      // `_NewsSMS`, `_NImageSMS`
    QMenu* trayMenu_ = nullptr;
    QMenu* filePop_ = nullptr;          // `_FilePop_SMS`
    QMenu* schemeSubmenu_ = nullptr;    // "打开消息方案" inside `_FilePop_SMS`
    QMenu* schemePopup_ = nullptr;      // `_PopupMenuProject_SMS`
    QMenu* smsPop_ = nullptr;           // `_SMSPop`
    QMenu* openSmsMenu_ = nullptr;      // `_OpenSMS`
    QMenu* adminMenu_ = nullptr;        // `mAdmin`
    QToolButton* deleteButton_ = nullptr;
    enum class DeleteMode { None, Scheme, Message } deleteMode_ = DeleteMode::None;
    TfrmLogin* login_ = nullptr;
    TfrmPassword* password_ = nullptr;
    TfrmInputBox* inputBox_ = nullptr;
    TfrmAbout* about_ = nullptr;
    QTimer startTimer_;
    QTimer newsTimer_;
    std::unique_ptr<TipsFetch> tipsFetch_;
    QHash<int, Opener> openers_;
    QHash<int, std::function<void()>> tools_;
    QHash<int, QList<QAction*>> rowActions_;   // actions that open a row's window
    QHash<int, QList<QAction*>> toolActions_;
    std::function<void()> serverSignIn_;
    std::function<bool()> memberTreeEmpty_;
    bool shown_ = false;
    bool building_ = false;
};

} // namespace tulvex::ui
