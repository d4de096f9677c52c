#pragma once

#include "common/Prompter.h"
#include "server/ChatArchive.h"
#include "ui/server/Browser.h"

#include <QDialog>
#include <QHash>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tulvex::ui {

// "消息日志": every archived message in the paged browser, built into the
// message centre as its second page (no bars of its own).
class TChatLogBrowser : public TBrowserWindow {
    Q_OBJECT
public:
    explicit TChatLogBrowser(Prompter& prompter, QWidget* parent);
    // The page's own status text: "消息日志 - 第 P 页 共 N 页  [总记录数: T]".
    QString statusText() const;
    void reject() override {}

protected:
    QTreeWidgetItem* makeRow(const server::Dataset& d, int rowNo) override;
    QStringList lookupSqls() const override;
    void takeLookups(const QList<server::Dataset>& answers) override;
    QString detailsCaption(QTreeWidgetItem* item) const override;

private:
    QHash<QString, QString> members_;
    QHash<QString, QString> agents_;
};

// "企业微信-消息中心": the conversations of a period ("成员消息"), one open
// conversation polled about every six seconds, replies sent as the application
// and archived; and the message log ("消息日志"). Every request runs off the
// window's thread; an answer for a conversation that is no longer on screen is
// dropped.
class TfrmWXMessages : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWXMessages(Prompter& prompter, QWidget* parent = nullptr);

    // Shows the window at the conversation page with no conversation open and
    // loads the applications, the members and the first page.
    void showWindow(const QString& caption = {});

    void RefreshData_ChatListRows();
    void RefreshData_ChatList();
    void RefreshData_ChatList_History();
    void closeChat();
    // "发送(&S)"; "发送图片" ("image") and "发送文件" ("file").
    void sendText();
    void sendMedia(const QString& kind);

    const server::ChatConversation& conversation() const { return conversation_; }
    const server::ChatPaging& paging() const { return paging_; }
    QTreeWidget* chatList() const { return list_; }
    QTextEdit* chatHistory() const { return history_; }
    TChatLogBrowser* logPage() const { return log_; }
    QString statusText() const;

    void reject() override;

signals:
    // A conversation answer reached the pane (after its lines were appended).
    void conversationShown();
    // A page of conversations was filled.
    void chatListShown();

private:
    void build();
    void start(const server::ChatRequest& request);
    void take(const server::ChatAnswer& answer);
    void fillList(server::Dataset rows);
    void showLines(const QList<server::ChatLine>& lines);
    void openChat(QTreeWidgetItem* item);
    void tick();
    void pageChanged(int index);
    void setStatus();
    void debugLog(const QString& line);
    void sendReply(const QString& kind, const QString& payload);
    void afterSend(const QString& kind, const QString& content, const QString& result, server::ChatRequest record);
    int days() const;

    Prompter& prompter_;
    server::ChatPaging paging_;
    server::ChatConversation conversation_;
    QString corpId_;
    QHash<QString, QString> memberNames_;
    QList<QPair<QString, QString>> agents_;   // id, "id.name"
    quint64 listLoad_ = 0;
    int sending_ = 0;
    int ticks_ = 0;

    QTabWidget* pages_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QComboBox* days_ = nullptr;
    QComboBox* agentList_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLabel* header_ = nullptr;
    QLabel* picture_ = nullptr;
    QLabel* nick_ = nullptr;
    QLabel* agent_ = nullptr;
    QToolButton* closeChat_ = nullptr;
    QLabel* loading_ = nullptr;
    QTextEdit* history_ = nullptr;
    QTextEdit* message_ = nullptr;
    QPushButton* send_ = nullptr;
    QLabel* status_ = nullptr;
    QPlainTextEdit* debug_ = nullptr;
    QTimer* timer_ = nullptr;
    TChatLogBrowser* log_ = nullptr;
    bool logPrepared_ = false;
};

} // namespace tulvex::ui
