#pragma once

#include "common/Prompter.h"
#include "compose/Messages.h"
#include "send/SendChannel.h"
#include "store/ParameterStore.h"

#include <QIcon>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace tulvex {
class MemberTree;
class PersonalSender;
class SendEngine;
struct SendOutcome;
} // namespace tulvex

namespace tulvex::ui {

class ComposerForm;
class RecipientListsPanel;

// A send run of the composer: the checks and the start, the progress panel
// (the recipient being sent, "取消"), the automatic-resend panel with its
// countdown, the rows of the lists following the run, the tray icon blinking
// while it goes. Both panels float over the lists of the form.
class SendRunPanel : public QObject {
    Q_OBJECT
public:
    SendRunPanel(QWidget& form, ComposerForm& host, RecipientListsPanel& lists, Prompter& prompter);
    ~SendRunPanel() override;

    // The sender of a personal run (unset or empty: not logged in).
    std::function<std::shared_ptr<PersonalSender>()> personalSender;
    // The composer's channel now; a personal run's failures and final message
    // are not shown once the operator has left the personal channel.
    std::function<SendChannel()> currentChannel;
    // The tray icon that blinks during a run (none: nothing blinks).
    void setTrayIcon(QSystemTrayIcon* tray) { tray_ = tray; }

    // "开始发送": checks, the start question, then the run on its own thread.
    // The run resolves its recipients in the member tree `memberTree` lends
    // (the member page's); unset or empty, a WeCom or server run is refused.
    void StartClick(SendChannel channel, const SmsMessage& message,
                    const std::function<std::shared_ptr<const MemberTree>()>& memberTree);
    // "取消" on the progress panel and on the resend panel.
    void BreakClick();
    void Break1Click();

    // The run under way (nullptr when idle); a countdown belongs to the run.
    SendEngine* engine() const { return engine_.get(); }
    // A run under way.
    bool active() const;
    // The progress or the resend panel showing.
    bool shown() const;

signals:
    // A run is about to start (its signals are connected; nothing sent yet).
    void runStarting(tulvex::SendEngine* engine);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startRun(SendChannel channel, const SmsMessage& message,
                  const std::function<std::shared_ptr<const MemberTree>()>& memberTree);
    void connectEngine(SendEngine* engine);
    void runFinished(const SendOutcome& outcome);
    void setTrayAnimation(bool on);
    bool leftPersonalChannel() const;

    QWidget& form_;
    ComposerForm& host_;
    RecipientListsPanel& lists_;
    Prompter& prompter_;
    QFrame* showProgass_;     // `_ShowProgass`
    QLabel* title_;           // `RzPanel2`
    QLabel* sendShowCaption_; // `_SendShowCaption`
    QPushButton* break_;      // `_Break`
    QFrame* autoReSend_;      // `_AutoReSend`
    QLabel* autoReSendCount_; // `_AutoReSendCount`
    QLabel* errMessage_;      // `_ErrMessage`
    QPushButton* break1_;     // `_Break1`
    std::unique_ptr<SendEngine> engine_;
    std::optional<SendChannel> runChannel_; // the channel of the run under way
    LocalParameterStore paramStore_;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer* trayTimer_;
    int trayFrame_ = 0;
    QIcon trayIdleIcon_;
    QPoint grab_;
};

} // namespace tulvex::ui
