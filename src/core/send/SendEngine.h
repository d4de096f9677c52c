#pragma once

#include "common/Prompter.h"
#include "compose/Messages.h"
#include "compose/Preview.h"
#include "compose/Recipients.h"
#include "store/ParameterStore.h"
#include "wecom/WeComValues.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <memory>

class QThread;

namespace tulvex {

class MemberTree;
class WxMessageSender;

// The channel a run sends through (parameter 71): the personal account,
// WeCom, or WeCom through the company server.
enum class SendChannel { Personal = 0, WeCom = 1, Server = 2 };
SendChannel ChannelFromParameter(const QString& value);

// Run settings of the advanced panel.
struct SendOptions {
    int pauseSeconds = 0;       // 61: wait before each recipient (0..3600)
    bool autoResend = false;    // 62: on failure skip the recipient and resume after a countdown
    int resendSeconds = 10;     // 63: countdown (1..9999)
    bool safe = false;          // 85: WeCom "safe" flag
    bool split = false;         // 86: split long texts
    int splitChars = 400;       // 87: characters per part (50..9999)
    int urlMaxLen = 500;        // 88: longest news link built from a template (200..9999)
    // The fixed spacing of a run (100 ms before each recipient, 500 ms between
    // text parts, 200 ms after each picture or file). Only benchmarks turn it off.
    bool fixedWaits = true;

    // Reads 61-63 and 85-88; missing or malformed values give the defaults,
    // values out of range are clamped.
    static SendOptions FromParameters(ParameterStore& store);
};

// The message of a run: the held (unpersonalised) texts and the page settings.
struct SendMessage {
    int kind = KindText;
    HeldTexts held;
    bool useSummary = false;   // news: the summary is the description
    int htmlTemplate = 0;      // HTML news: 0 text, 1 list, 2 table-1, 3 table-2
    QString picture;           // news picture, HTML-news cover, or the given/background picture
    int pictureType = 0;       // picture: 0 text to picture, 1 given picture, 2 wizard pictures
    int pictureStyle = 0;      // text to picture: 0 list, 1 body

    static SendMessage FromStored(const SmsMessage& m);
};

// The check of the message before a run: the warning text, empty when fine.
QString ValidateSendMessage(const SendMessage& m);
// The personal channel sends text alone: the refusal of any other kind, empty for text.
QString PersonalKindRefusal(int kind);

// What a successful send leaves behind, for the record of sent messages.
struct SentRecord {
    qint64 recipientId = 0;
    QString fromName;      // "企业号ID-" + CorpId, or the personal account's nickname
    QString toName;
    QString userId;        // the recipient's userid in the member tree (server record)
    int kind = KindText;
    QString logText;       // "#文本消息# ..." as the history keeps it
    QString content;       // the personalised content of the message (server record)
    QString body;          // the JSON body of the last message sent (what follows "<post_success>")
    QString messageType;   // "text", "news", "mpnews", "image", "file"
    QString linkId;        // news links of the server article style
};

// Records a sent message (SentMarks). A recorder that writes locally is called
// on the run's writer thread, inside the transaction that marks the recipient
// sent; throwing Error leaves the recipient unmarked (still claimed). One that
// writes elsewhere is called on the run's thread after the recipient was marked
// sent; throwing Error leaves it marked but unrecorded. Either ends the run.
class SentRecorder {
public:
    virtual ~SentRecorder() = default;
    virtual void recordSent(const QSqlDatabase& db, const SentRecord& record) = 0;
    virtual bool writesLocally() const { return true; }
};

// The local send history (table history).
class LocalHistoryRecorder : public SentRecorder {
public:
    void recordSent(const QSqlDatabase& db, const SentRecord& record) override;
};

// The personal account's sender (web chat): text only, to a contact by name.
class PersonalSender {
public:
    virtual ~PersonalSender() = default;
    virtual QString nickName() = 0;
    // Empty on success, else the failure text.
    virtual QString sendText(const QString& name, const QString& text) = 0;
    // True once a reply ended the session: the run stops, nothing more can go out.
    virtual bool sessionEnded() const { return false; }
};

// The waits of a run; tests replace it to run without real time passing.
class SendClock {
public:
    virtual ~SendClock() = default;
    virtual void waitMs(int ms) = 0;
};
class RealSendClock : public SendClock {
public:
    void waitMs(int ms) override;
};

struct SendSetup {
    SendChannel channel = SendChannel::WeCom;
    WeComValues wecom;                          // a copy: API base, company, token, agent
    std::shared_ptr<const MemberTree> members;  // recipient resolution
    qint64 scheme = 0;
    SendMessage message;
    SendOptions options;
    QList<Recipient> pending;                   // the pending list in its shown order
    QString dataFolder;                         // StoreData/ for rendered pictures
    std::shared_ptr<SentRecorder> recorder;     // empty: the local history
    std::shared_ptr<PersonalSender> personal;   // empty: the personal channel is refused
    std::shared_ptr<SendClock> clock;           // empty: real time
};

struct SendOutcome {
    enum class End { Completed, Failed, Stopped, Error, Refused };
    End end = End::Completed;
    QString message;       // the final box's text; empty: nothing is shown
    PromptKind kind = PromptKind::Information;
    int sent = 0;
    int failed = 0;
    int skipped = 0;       // sent or claimed by another run
    int unsent = 0;        // ticked rows that were never sent
};

// A send run: walks the ticked pending recipients one by one, claims each in
// the database (a recipient sent or claimed by another run is skipped),
// personalises, splits, renders and uploads, sends through the channel, marks
// each success (status 1 and a record of the sent message) and, on failure,
// releases the claim and stops or (with automatic resend) unticks the
// recipient, moves it to the end and resumes after a countdown. A mark that
// cannot be written ends the run before the next request.
//
// Use: prepare() on the calling thread (checks and the start question), then
// start() to run on a worker thread; progress comes back through the signals,
// queued to receivers on other threads. stop() may be called from any thread;
// it acts before the next recipient, after a success and during a countdown
// (a wait that has begun runs to its end).
class SendEngine : public QObject {
    Q_OBJECT
public:
    explicit SendEngine(SendSetup setup, QObject* parent = nullptr);
    ~SendEngine() override;

    // Validation, channel and list checks, then "是否开始发送消息?" unless
    // `automatic`. Shows the reason through the prompter and returns false when
    // the run must not start.
    bool prepare(Prompter& prompter, bool automatic = false);

    void start();          // runs on a worker thread
    void runHere();        // runs on the calling thread (commands and tests)
    void stop();
    bool isRunning() const { return running_; }
    bool wait(unsigned long ms = ULONG_MAX);

    // The pending list as the run has left it (valid after finished()).
    QList<Recipient> pending() const;
    const SendOutcome& outcome() const { return outcome_; }

    // "收信人:" + name and other texts of the run.
    static QString NoTickedText();
    static QString FinalText();    // "完成消息发送，请确认."
    // The end of a run whose sent recipient could not be marked or recorded.
    static QString MarkFailedText(const QString& reason);

signals:
    void progressVisible(bool visible);
    void busyText(const QString& text);                  // empty: the busy panel is hidden
    void recipientStarted(qint64 id, const QString& caption);
    void rowMovedToEnd(qint64 id);
    void recipientSent(qint64 id, const QString& name, const QString& logText);
    // A sent recipient's mark is settled: written for good (failure empty), or
    // not (the recipient stays claimed, or in server mode stays unarchived).
    // Emitted from the thread that wrote it.
    void recipientRecorded(qint64 id, const QString& name, const QString& failure);
    // Not sent by this run: `claim` (a Claim) says why; the reason is its text.
    void recipientSkipped(qint64 id, const QString& name, const QString& reason, int claim);
    void recipientFailed(qint64 id, const QString& name, const QString& result);
    void recipientUnticked(qint64 id);
    void countdownStarted(int seconds, const QString& errMessage);
    void countdownTick(int remaining);
    void countdownEnded(bool resumed);
    void debug(const QString& text);
    void finished(const tulvex::SendOutcome& outcome);

private:
    void run();
    bool anyTicked() const;
    QString sendOne(const Recipient& r, SentRecord& rec);
    QString sendTextParts(WxMessageSender& s, const QString& name, const QString& content, SentRecord& rec);
    QString sendNews(WxMessageSender& s, const QString& name, const HeldTexts& f, SentRecord& rec);
    QString sendHtmlNews(WxMessageSender& s, const QString& name, const HeldTexts& f, SentRecord& rec);
    QString sendPicture(WxMessageSender& s, const QString& name, const HeldTexts& f, const QString& extra,
                        SentRecord& rec);
    QString sendFiles(WxMessageSender& s, const QString& name, const QString& content, const QString& extra,
                      SentRecord& rec);
    void fixedWait(int ms);
    void log(const QString& text);

    SendSetup setup_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    bool automatic_ = false;
    bool debugWanted_ = false;   // someone listens to debug()
    SendOutcome outcome_;
    QThread* thread_ = nullptr;
};

// The news link of a message (news kind), by the template's style; `failure`
// receives a result text when the storage service refused. Exposed for tests.
struct NewsLink {
    QString link;
    QString linkId;
    QString failure;
};
NewsLink BuildNewsLink(const QString& templateText, const QString& title, const QString& body, int urlMaxLen,
                       bool serverMode);
// Title and body of news messages with the visible replacements.
QString NewsTitle(const QString& title);
QString NewsBodyText(const QString& content, bool lineBreaksToBar);

} // namespace tulvex

Q_DECLARE_METATYPE(tulvex::SendOutcome)
