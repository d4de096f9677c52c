/*
 * Takes a send run from the click to its end. StartClick checks the message, then startRun gathers
 * the input, prepares a SendEngine, connects it and starts it on its own thread. From then on the
 * engine's signals drive the two floating panels and the rows of the lists, until finished leads
 * to runFinished, which releases the engine. A non-null engine_ is what counts as a run under way,
 * so the cancel buttons stop the engine but leave releasing it to runFinished.
 */
#include "ui/compose/SendRunPanel.h"

#include "common/AppContext.h"
#include "compose/SmsConfig.h"
#include "send/RunLog.h"
#include "send/SendEngine.h"
#include "send/SendOptions.h"
#include "send/SendSetup.h"
#include "ui/app/Look.h"
#include "ui/app/PromptGuard.h"
#include "ui/compose/BusyPanel.h"
#include "ui/compose/ComposerForm.h"
#include "ui/compose/RecipientListsPanel.h"
#include "wecom/WeComValues.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace tulvex::ui {

SendRunPanel::SendRunPanel(QWidget& form, ComposerForm& host, RecipientListsPanel& lists, Prompter& prompter)
    : QObject(&form),
      form_(form),
      host_(host),
      lists_(lists),
      prompter_(prompter)
{
    // The selector by object name keeps the border and background off the labels and buttons
    // inside the frame. The name must therefore be set before the style is filled in.
    const QString frameStyle = QStringLiteral("#%1 { background: %2; border: 1px solid #8a8a8a; }");

    // Progress panel: title (drags the panel), the recipient being sent, "取消".
    showProgass_ = new QFrame(&form);
    showProgass_->setObjectName(QStringLiteral("_ShowProgass"));
    showProgass_->setStyleSheet(frameStyle.arg(showProgass_->objectName(), ColorFromBGR(look::BusyPanelColor).name()));
    title_ = new QLabel(QStringLiteral("正在发送中..."), showProgass_);
    title_->setObjectName(QStringLiteral("RzPanel2"));
    title_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    title_->setCursor(Qt::SizeAllCursor);
    // A label has no signals for mouse dragging, so the panel watches its events in eventFilter.
    title_->installEventFilter(this);
    sendShowCaption_ = new QLabel(showProgass_);
    sendShowCaption_->setObjectName(QStringLiteral("_SendShowCaption"));
    sendShowCaption_->setMinimumWidth(200);
    break_ = new QPushButton(QStringLiteral("取消"), showProgass_);
    break_->setObjectName(QStringLiteral("_Break"));
    auto* pl = new QVBoxLayout(showProgass_);
    pl->addWidget(title_);
    auto* row = new QHBoxLayout;
    row->addWidget(sendShowCaption_, 1);
    row->addWidget(break_);
    pl->addLayout(row);
    showProgass_->resize(300, 72);
    showProgass_->hide();
    connect(break_, &QPushButton::clicked, this, [this] { BreakClick(); });

    // Automatic-resend panel: the reason, the countdown, "取消".
    autoReSend_ = new QFrame(&form);
    autoReSend_->setObjectName(QStringLiteral("_AutoReSend"));
    autoReSend_->setStyleSheet(frameStyle.arg(autoReSend_->objectName(), ColorFromBGR(look::BusyPanelColor).name()));
    errMessage_ = new QLabel(autoReSend_);
    errMessage_->setObjectName(QStringLiteral("_ErrMessage"));
    errMessage_->setWordWrap(true);
    errMessage_->setMinimumWidth(260);
    autoReSendCount_ = new QLabel(autoReSend_);
    autoReSendCount_->setObjectName(QStringLiteral("_AutoReSendCount"));
    autoReSendCount_->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: #c00000;"));
    break1_ = new QPushButton(QStringLiteral("取消"), autoReSend_);
    break1_->setObjectName(QStringLiteral("_Break1"));
    auto* al = new QVBoxLayout(autoReSend_);
    al->addWidget(errMessage_, 1);
    auto* arow = new QHBoxLayout;
    arow->addWidget(new QLabel(QStringLiteral("等待重新发送(秒):"), autoReSend_));
    arow->addWidget(autoReSendCount_);
    arow->addStretch(1);
    arow->addWidget(break1_);
    al->addLayout(arow);
    autoReSend_->resize(320, 140);
    autoReSend_->hide();
    connect(break1_, &QPushButton::clicked, this, [this] { Break1Click(); });

    trayTimer_ = new QTimer(this);
    trayTimer_->setInterval(500);
    // The frame alternates between 1, the play icon, and 0, the idle icon; at 500 ms each, a full
    // blink takes one second.
    connect(trayTimer_, &QTimer::timeout, this, [this] {
        if (!tray_)
            return;
        trayFrame_ = (trayFrame_ + 1) % 2;
        tray_->setIcon(trayFrame_ ? form_.style()->standardIcon(QStyle::SP_MediaPlay) : trayIdleIcon_);
    });
}

SendRunPanel::~SendRunPanel()
{
    // The run's thread must have ended before the engine is destroyed with the members, so this
    // blocks until it has.
    if (engine_) {
        engine_->stop();
        engine_->wait();
    }
}

bool SendRunPanel::active() const
{
    return engine_ != nullptr;
}

bool SendRunPanel::shown() const
{
    // Not the same as active(): after BreakClick the panel is hidden while the engine may still be
    // there.
    return showProgass_->isVisible() || autoReSend_->isVisible();
}

bool SendRunPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == title_) {
        // The title of the progress panel moves the panel with the mouse.
        if (event->type() == QEvent::MouseButtonPress) {
            grab_ = static_cast<QMouseEvent*>(event)->position().toPoint();
            return true;
        }
        if (event->type() == QEvent::MouseMove) {
            // move() expects coordinates of the parent, so the mouse position goes from the screen
            // into the frame and from there into the form. Without mouse tracking the label gets
            // moves only while a button is held, so grab_ has been set by then.
            const QPoint to = showProgass_->mapToParent(showProgass_->mapFromGlobal(
                                  static_cast<QMouseEvent*>(event)->globalPosition().toPoint()))
                - grab_;
            showProgass_->move(to);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void SendRunPanel::setTrayAnimation(bool on)
{
    if (!tray_)
        return;
    if (on) {
        // The idle icon is saved only when the blinking is not yet on. A second start could
        // otherwise save the play icon and leave it in the tray after the run.
        if (!trayTimer_->isActive())
            trayIdleIcon_ = tray_->icon();
        trayTimer_->start();
    } else if (trayTimer_->isActive()) {
        trayTimer_->stop();
        trayFrame_ = 0;
        tray_->setIcon(trayIdleIcon_);
    }
}

void SendRunPanel::StartClick(SendChannel channel, const SmsMessage& message,
                              const std::function<std::shared_ptr<const MemberTree>()>& memberTree)
{
    // A run (sending or counting down) or a busy list: nothing to start.
    if (active() || host_.busyShown() || showProgass_->isVisible())
        return;
    // the run starts from what the database holds now
    lists_.RefreshListsIfChanged();
    if (channel == SendChannel::Personal) {
        // An empty text means the kind can be sent; otherwise the text is the warning to show.
        // ValidateSendMessage below answers in the same way.
        if (const QString refusal = PersonalKindRefusal(message.kind); !refusal.isEmpty()) {
            prompter_.warn(refusal);
            return;
        }
    }
    const QString invalid = ValidateSendMessage(SendMessage::FromStored(message));
    if (!invalid.isEmpty()) {
        prompter_.warn(invalid);
        return;
    }
    startRun(channel, message, memberTree);
}

void SendRunPanel::startRun(SendChannel channel, const SmsMessage& message,
                            const std::function<std::shared_ptr<const MemberTree>()>& memberTree)
{
    SendRunInput input;
    input.channel = channel;
    input.wecom = WeCom();
    // The member page loads its tree from where the channel's members come
    // from; the run resolves its recipients in that tree. The personal sender
    // finds its contacts itself.
    if (ChooseMemberSource(channel, paramStore_) != MemberSource::PersonalContacts && memberTree)
        input.members = memberTree();
    input.scheme = SmsConfig().uCurrentProject;
    input.message = message;
    input.pending = lists_.pendingModel()->rows();
    input.dataFolder = App().ProgramFolder;
    // personalSender may be unset, and calling an empty std::function throws, so it is tested
    // first. Without it input.personal stays as it was constructed.
    if (channel == SendChannel::Personal && personalSender)
        input.personal = personalSender();
    // input is moved from here and must not be read afterwards. The engine stays in a local
    // variable until prepare succeeds: a refusal destroys it, and active() never turns true.
    auto engine = std::make_unique<SendEngine>(PrepareSendSetup(std::move(input), paramStore_, App().settings));
    if (!engine->prepare(prompter_))
        return;
    engine_ = std::move(engine);
    // Set before any signal can arrive, because leftPersonalChannel compares it with the
    // composer's channel while the run's results come in.
    runChannel_ = channel;
    // logged first: the window's own end of run lets the engine go
    LogSendRun(*engine_, QStringLiteral("composer window"), SmsConfig().uCurrentProject, channel);
    connectEngine(engine_.get());
    PlaceOverList(showProgass_, lists_.pendingView(), 80);
    sendShowCaption_->clear();
    showProgass_->show();
    setTrayAnimation(true);
    // Comes after the panel's own connections and before start(), so a listener can connect to the
    // engine here without missing a signal of the run.
    emit runStarting(engine_.get());
    engine_->start();
}

void SendRunPanel::connectEngine(SendEngine* e)
{
    // Every signal arrives queued from the run's thread, and waits while a prompt is open.
    const auto on = [this, e](auto signal, auto handler) {
        // With this panel as the context object, the handlers run in its thread and the
        // connections end with it.
        connect(e, signal, this, AfterPrompts(this, std::move(handler)));
    };
    // A panel shown again goes back over the pending list, even if the operator had dragged it
    // elsewhere.
    on(&SendEngine::progressVisible, [this](bool visible) {
        if (visible)
            PlaceOverList(showProgass_, lists_.pendingView(), 80);
        showProgass_->setVisible(visible);
    });
    // An empty text is the sign to take the busy display away.
    on(&SendEngine::busyText, [this](const QString& text) {
        if (text.isEmpty())
            host_.hideBusy();
        else
            host_.setBusy(text);
    });
    on(&SendEngine::recipientStarted, [this](qint64 id, const QString& caption) {
        sendShowCaption_->setText(caption);
        lists_.markRow(id, [](Recipient& r) { r.sending = true; });
    });
    on(&SendEngine::rowMovedToEnd, [this](qint64 id) { lists_.moveRowToEnd(id); });
    on(&SendEngine::recipientSent, [this](qint64 id, const QString&, const QString&) { lists_.rowSent(id); });
    // The reason goes to the debug log only. The claim travels through the signal as an int and is
    // turned back into its enum for the list.
    on(&SendEngine::recipientSkipped, [this](qint64 id, const QString&, const QString& reason, int claim) {
        host_.debugLog(reason);
        lists_.rowSkipped(id, Claim(claim));
    });
    on(&SendEngine::recipientFailed, [this](qint64 id, const QString&, const QString&) {
        if (leftPersonalChannel())
            return;
        // On screen only: the stored status stays 0.
        lists_.markRow(id, [](Recipient& r) {
            r.sending = false;
            r.status = StatusFailed;
        });
    });
    on(&SendEngine::recipientUnticked,
       [this](qint64 id) { lists_.markRow(id, [](Recipient& r) { r.ticked = false; }); });
    // The label starts at the full number of seconds, and each tick then replaces it with the
    // remaining count. With 10 seconds it shows 10 until the first tick arrives.
    on(&SendEngine::countdownStarted, [this](int seconds, const QString& message) {
        autoReSendCount_->setText(QString::number(seconds));
        errMessage_->setText(message);
        PlaceOverList(autoReSend_, lists_.pendingView(), 80);
        autoReSend_->show();
    });
    on(&SendEngine::countdownTick, [this](int remaining) { autoReSendCount_->setText(QString::number(remaining)); });
    // The panel goes away however the countdown ended, so the signal's flag is not used.
    on(&SendEngine::countdownEnded, [this](bool) { autoReSend_->hide(); });
    // Connected without AfterPrompts, so debug lines reach the log even while a prompt is open.
    connect(e, &SendEngine::debug, this, [this](const QString& line) { host_.debugLog(line); });
    on(&SendEngine::finished, [this](const SendOutcome& o) { runFinished(o); });
}

void SendRunPanel::runFinished(const SendOutcome& outcome)
{
    // The run's thread ends right after this signal.
    engine_->wait();
    // Released only after wait(), since a thread object must not be destroyed while its thread
    // runs. It also comes before the message below, so active() is already false when that prompt
    // opens.
    engine_.reset();
    showProgass_->hide();
    autoReSend_->hide();
    host_.hideBusy();
    setTrayAnimation(false);
    if (!outcome.message.isEmpty() && !leftPersonalChannel())
        prompter_.show({outcome.kind, outcome.message, {}, false});
    // Only the engine's final text ends the preview mode; a run that ends with another message, or
    // with none, leaves the mode as it is.
    if (outcome.message == SendEngine::FinalText())
        host_.CancelPrev();
}

bool SendRunPanel::leftPersonalChannel() const
{
    // True only for a run started on the personal channel while the composer now shows another
    // one. If currentChannel is unset the answer is false, so failures and the closing message are
    // still shown.
    return runChannel_ == SendChannel::Personal && currentChannel && currentChannel() != SendChannel::Personal;
}

void SendRunPanel::BreakClick()
{
    // The engine is stopped but not released here. Until its finished signal has been handled,
    // active() stays true and StartClick refuses a new run, although the panel is already gone.
    if (engine_)
        engine_->stop();
    showProgass_->hide();
}

void SendRunPanel::Break1Click()
{
    if (engine_)
        engine_->stop();
    autoReSend_->hide();
    RecipientListModel* pending = lists_.pendingModel();
    // The count is checked first because at(0) needs a row. The first pending row is marked failed
    // if it is still ticked; an unticked one stays as it is.
    if (pending->rowCount() > 0 && pending->at(0).ticked)
        lists_.markRow(pending->at(0).id, [](Recipient& r) {
            r.sending = false;
            r.status = StatusFailed;
        });
}

} // namespace tulvex::ui
