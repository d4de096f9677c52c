/*
 * Runs a send: prepare() checks the setup, start() runs it on a worker thread, runHere() on the
 * caller's, and finished() reports the outcome. Each recipient is claimed in the database, sent
 * to, and then handed to SentMarks for recording; a failed one gets its claim back unless the
 * message may have arrived. Batched runs do the same for whole groups through runBatches. Single
 * and batched WeCom sends meet in sendKind, which picks the method for the message kind. The
 * pending list and the outcome are shared state that the run changes as it goes.
 */
#include "send/SendEngine.h"

#include "codecs/Gbk.h"
#include "common/Error.h"
#include "compose/Keywords.h"
#include "compose/TextPicture.h"
#include "contacts/Members.h"
#include "net/Between.h"
#include "net/HttpTransport.h"
#include "send/NewsLink.h"
#include "send/SentMarks.h"
#include "send/WxSenders.h"
#include "store/Database.h"
#include "store/Sql.h"
#include "store/Text.h"
#include "wecom/Http.h"
#include "wecom/Media.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMetaMethod>
#include <QThread>

#include <tuple>

namespace tulvex {

namespace {
// A file named by extra content or a page: only a regular, readable file counts.
bool usableFile(const QString& path)
{
    const QFileInfo f(path);
    return !path.trimmed().isEmpty() && f.isFile() && f.isReadable();
}

QStringList extraLines(const QString& extra)
{
    // CR LF and lone LF both end a line. An empty text gives one empty line, which the callers
    // pass over because it holds no path.
    QString t = extra;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t.split(QLatin1Char('\n'));
}

QString afterSuccess(const QString& result)
{
    // 14 is the length of the marker, so "<post_success>{}" gives "{}". A result without the
    // marker gives an empty text.
    const int at = result.indexOf(QStringLiteral("<post_success>"));
    return at < 0 ? QString() : result.mid(at + 14);
}

const QString CRLF = QStringLiteral("\r\n");
} // namespace

// ---- engine

SendEngine::SendEngine(SendSetup setup, QObject* parent) : QObject(parent), setup_(std::move(setup))
{
    // The outcome travels in finished() from the worker to receivers in other threads, and a
    // queued signal needs its type registered.
    qRegisterMetaType<tulvex::SendOutcome>();
    if (!setup_.clock)
        setup_.clock = std::make_shared<RealSendClock>();
    if (!setup_.recorder)
        setup_.recorder = std::make_shared<LocalHistoryRecorder>();
}

SendEngine::~SendEngine()
{
    // The worker uses the members of this object, so it is told to stop and waited for before they
    // are destroyed.
    stop();
    wait();
}

QString SendEngine::NoTickedText()
{
    return QStringLiteral("待发列表中没有勾选的收信人，请勾选要发送的收信人.");
}

QString SendEngine::FinalText()
{
    return QStringLiteral("完成消息发送，请确认.");
}

QString SendEngine::MarkFailedText(const QString& reason)
{
    return QStringLiteral("消息已发出，但未能记录，发送已停止.\r\n原因:") + reason;
}

bool SendEngine::prepare(Prompter& prompter, bool automatic)
{
    // The checks go from the message over the channel to the recipients, and the first one that
    // refuses ends prepare() with its warning. An automatic run differs in two places: having no
    // ticked recipient is no cause for a warning, and the operator is not asked for consent.
    automatic_ = automatic;
    const QString invalid = ValidateSendMessage(setup_.message);
    if (!invalid.isEmpty()) {
        prompter.warn(invalid);
        return false;
    }
    if (setup_.channel == SendChannel::Personal) {
        if (const QString refusal = PersonalKindRefusal(setup_.message.kind); !refusal.isEmpty()) {
            prompter.warn(refusal);
            return false;
        }
        if (!setup_.personal) {
            prompter.warn(QStringLiteral("请先登录个人微信号.      "));
            return false;
        }
    } else if (const QString notReady = WeComNotReadyText(setup_.channel, setup_.wecom); !notReady.isEmpty()) {
        prompter.warn(notReady);
        return false;
    }
    if (setup_.options.batch)
        if (const QString refusal = BatchRefusal(setup_.channel, setup_.message, setup_.pending); !refusal.isEmpty()) {
            prompter.warn(refusal);
            return false;
        }
    // The WeCom channels look recipients up among the members, so without a member list no name
    // could be addressed.
    if (setup_.channel != SendChannel::Personal && (!setup_.members || setup_.members->isEmpty())) {
        prompter.warn(QStringLiteral("尚未获取微信成员列表，请从左侧列表中获取."));
        return false;
    }
    if (!anyTicked()) {
        if (!automatic)
            prompter.warn(NoTickedText());
        return false;
    }
    if (!automatic && !prompter.ask(QStringLiteral("是否开始发送消息?")))
        return false;
    return true;
}

bool SendEngine::anyTicked() const
{
    for (const Recipient& r : setup_.pending)
        if (r.ticked)
            return true;
    return false;
}

QList<Recipient> SendEngine::pending() const
{
    // Returns a copy. Take it before start() or after the run, since the worker changes the list
    // meanwhile.
    return setup_.pending;
}

void SendEngine::stop()
{
    // Sets a flag that the run tests between recipients and after each second of a countdown; a
    // request under way is not broken off by it.
    stop_ = true;
}

bool SendEngine::wait(unsigned long ms)
{
    // The thread object is deleted here and nowhere else. On a timeout it is kept, so wait() can
    // be called again.
    if (!thread_)
        return true;
    const bool done = thread_->wait(ms);
    if (done) {
        delete thread_;
        thread_ = nullptr;
    }
    return done;
}

void SendEngine::start()
{
    // A finished thread still counts until wait() has removed it, so a second start() needs a
    // wait() in between.
    if (running_ || thread_)
        return;
    running_ = true;
    // Database and HTTP connections belong to the thread that opened them, so the worker has to
    // close its own. By then run() has returned and its database handle is gone.
    thread_ = QThread::create([this] {
        run();
        LocalDatabase::closeThisThread();
        CloseConnectionsOfThisThread();
    });
    thread_->start();
}

void SendEngine::runHere()
{
    // Blocks until the run is over. The caller's database and HTTP connections stay open, as that
    // thread may go on using them.
    running_ = true;
    run();
}

void SendEngine::fixedWait(int ms)
{
    // The short waits between requests can be switched off as a group; the pause between
    // recipients and the countdown go to the clock directly.
    if (setup_.options.fixedWaits)
        setup_.clock->waitMs(ms);
}

void SendEngine::log(const QString& text)
{
    if (debugWanted_)
        emit debug(RedactUrl(text));
}

void SendEngine::run()
{
    outcome_ = SendOutcome();
    // Asked once per run, so that without a receiver no debug line is redacted for nothing. A
    // receiver connected in the middle of a run gets lines from the next run on.
    debugWanted_ = isSignalConnected(QMetaMethod::fromSignal(&SendEngine::debug));
    emit progressVisible(true);
    emit busyText(QString());
    stop_ = false;
    bool lastOk = true;   // nothing sent yet counts as a success for the final message
    QList<Recipient>& pending = setup_.pending;
    const SendOptions& opt = setup_.options;
    // The callback reports how the record of each sent recipient went; the run itself learns of a
    // failure through marks.error().
    SentMarks marks(setup_.recorder, [this](const SentRecord& r, const QString& failure) {
        emit recipientRecorded(r.recipientId, r.toName, failure);
    });
    const QSqlDatabase db = LocalDb();
    qint64 sendingId = 0;   // the recipient whose send is under way
    QList<qint64> batchInFlight;   // the recipients of the batched call under way
    try {
        if (setup_.options.batch && setup_.channel != SendChannel::Personal)
            lastOk = runBatches(marks, db, &batchInFlight);
        else
        while (!stop_ && anyTicked()) {
            if (opt.pauseSeconds > 0)
                setup_.clock->waitMs(opt.pauseSeconds * 1000);
            emit busyText(QStringLiteral("正在检查待发列表..."));
            // The run works on the head of the list, so an unticked head goes to the end: A
            // unticked, B and C ticked becomes B, C, A. The loop condition guarantees a ticked
            // row, so the turning comes to an end.
            if (!pending.first().ticked) {
                const Recipient r = pending.takeFirst();
                pending.append(r);
                emit rowMovedToEnd(r.id);
                continue;
            }
            emit busyText(QString());
            // nothing goes out while a sent recipient could not be marked
            if (stop_ || !marks.error().isEmpty())
                break;
            // A copy, because the row is removed from the list while its id and name are still
            // needed for signals.
            const Recipient r = pending.first();
            // The claim comes before the request, so that two runs on the same database do not
            // both send to this recipient. A refused claim takes the row out of this run and
            // counts as skipped, neither failed nor unsent.
            if (const Claim claim = ClaimRecipient(db, r.id); claim != Claim::Taken) {
                pending.removeFirst();
                ++outcome_.skipped;
                emit recipientSkipped(r.id, r.name, ClaimRefusalText(claim), int(claim));
                continue;
            }
            emit recipientStarted(r.id, QStringLiteral("收信人:") + r.name.trimmed());
            SentRecord rec;
            rec.recipientId = r.id;
            rec.toName = r.name;
            rec.kind = setup_.message.kind;
            // A failure of the program itself (database, files) ends the run
            // below; only the result text of a send is the recipient's failure.
            sendingId = r.id;
            bool mayHaveArrived = false;
            const QString result = sendOne(r, rec, &mayHaveArrived);
            // Cleared as soon as the send returns: if recording throws later, the handler must not
            // free the claim of somebody who has the message.
            sendingId = 0;
            if (IsSendSuccess(result)) {
                rec.body = afterSuccess(result);
                // Copied first, because the record is moved away in the next statement.
                const QString logText = rec.logText;
                marks.add(std::move(rec));
                pending.removeFirst();
                ++outcome_.sent;
                lastOk = true;
                emit recipientSent(r.id, r.name, logText);
                if (stop_ || !marks.error().isEmpty())
                    break;
                continue;
            }
            // A failure whose request may still have reached WeCom keeps its claim:
            // the recipient may have the message, so no run repeats it by itself
            // (the operator decides, as for a run that died). Any other failure
            // sent nothing, and the recipient is pending again.
            if (!mayHaveArrived) {
                // Set again so that a failing release is handled below like a failing send. The
                // failure is not counted yet at this point, so it is counted once.
                sendingId = r.id;
                ReleaseClaim(db, r.id);
                sendingId = 0;
            }
            lastOk = false;
            ++outcome_.failed;
            emit recipientFailed(r.id, r.name, result);
            emit progressVisible(false);
            // a reply that ended the personal session leaves nothing to send with
            const bool sessionEnded =
                setup_.channel == SendChannel::Personal && setup_.personal && setup_.personal->sessionEnded();
            // Without automatic resending the first failure ends the run, and the recipient stays
            // ticked at the head of the list.
            if (!opt.autoResend || sessionEnded) {
                outcome_.end = SendOutcome::End::Failed;
                outcome_.message = QStringLiteral("发送消息失败.\r\n原因:") + result;
                outcome_.kind = PromptKind::Warning;
                break;
            }
            // the operator looks at the lists now: what was sent is written first
            marks.finish();
            if (!marks.error().isEmpty())
                break;
            pending.removeFirst();
            // A recipient who may have the message leaves the list for good. Any other comes back
            // at the end, unticked, so that this run does not try it again by itself.
            if (!mayHaveArrived) {
                Recipient moved = r;
                moved.ticked = false;
                pending.append(moved);
            }
            SetTicks(LocalDb(), {r.id}, false);
            emit recipientUnticked(r.id);
            emit rowMovedToEnd(r.id);
            if (!anyTicked())
                break;   // nothing left to resume with: the resend panel stays hidden
            const QString errMessage = QStringLiteral("发送消息失败.\r\n\r\n原因:") + result;
            emit countdownStarted(opt.resendSeconds, errMessage);
            // Three seconds give the ticks 2, 1 and 0, then the run resumes. Stop is tested after
            // each second, so the operator waits about a second at most.
            int count = opt.resendSeconds;
            while (count > 0 && !stop_) {
                setup_.clock->waitMs(1000);
                if (stop_)
                    break;
                --count;
                emit countdownTick(count);
            }
            if (stop_) {
                emit countdownEnded(false);
                outcome_.end = SendOutcome::End::Stopped;
                break;
            }
            emit countdownEnded(true);
            // From here on the run counts as unattended, which decides whether the closing text is
            // given after a last failure.
            automatic_ = true;
            emit progressVisible(true);
        }
        marks.finish();
        if (const QString failure = marks.error(); !failure.isEmpty()) {
            // sent, but not marked: the status and the record could not be written
            outcome_.end = SendOutcome::End::Error;
            outcome_.kind = PromptKind::Error;
            outcome_.message = MarkFailedText(failure);
        }
        // Completed means that no step above has set an end. Stopping takes precedence over a
        // failed last recipient.
        if (outcome_.end == SendOutcome::End::Completed) {
            if (stop_)
                outcome_.end = SendOutcome::End::Stopped;
            else if (!lastOk)
                outcome_.end = SendOutcome::End::Failed;
        }
        // The closing text needs a successful last send or, unless the run was stopped, an
        // automatic run. Otherwise the message stays empty, for instance when stop ends a
        // countdown.
        if (outcome_.message.isEmpty() && (lastOk || automatic_) && outcome_.end != SendOutcome::End::Stopped)
            outcome_.message = FinalText();
        else if (outcome_.message.isEmpty() && lastOk && outcome_.end == SendOutcome::End::Stopped)
            outcome_.message = FinalText();
    } catch (const std::exception& e) {
        // Recipients sent before the exception still get their records written.
        marks.finish();
        outcome_.end = SendOutcome::End::Error;
        outcome_.kind = PromptKind::Error;
        const Error* err = dynamic_cast<const Error*>(&e);
        outcome_.message = err ? err->text() : QString::fromUtf8(e.what());
        log(outcome_.message);
        // The id is set only around a send or a release, so an exception from elsewhere frees no
        // claim here. The head of the list must still be that recipient, as its name is read from
        // there.
        if (sendingId != 0 && !pending.isEmpty() && pending.first().id == sendingId) {
            // a failure of the program, not of a request: the claim goes back
            try {
                ReleaseClaim(db, sendingId);
            } catch (const std::exception&) {
                // the database failed: the recipient stays claimed
            }
            ++outcome_.failed;
            emit recipientFailed(sendingId, pending.first().name, outcome_.message);
        }
        for (qint64 id : batchInFlight) {
            try {
                ReleaseClaim(db, id);
            } catch (const std::exception&) {
                break;   // the database failed: the rest stay claimed
            }
        }
        // Runs after the releases, so each recipient of the interrupted call is reported as failed
        // whether or not its claim could be freed.
        for (qsizetype i = 0; i < pending.size() && !batchInFlight.isEmpty(); ++i)
            if (batchInFlight.contains(pending[i].id)) {
                ++outcome_.failed;
                emit recipientFailed(pending[i].id, pending[i].name, outcome_.message);
            }
    }
    // Counts the rows still ticked. A recipient whose failure ended the run is among them: with
    // three ticked, the first failing and no automatic resending, the outcome is 1 failed and 3
    // unsent.
    for (const Recipient& r : pending)
        outcome_.unsent += r.ticked;
    emit busyText(QString());
    emit progressVisible(false);
    // Cleared before the signal, so a receiver called directly finds the engine no longer running.
    running_ = false;
    emit finished(outcome_);
}

bool SendEngine::runBatches(SentMarks& marks, const QSqlDatabase& db, QList<qint64>* inFlight)
{
    // Sorts the ticked recipients into users and departments, then sends each group in chunks with
    // one call per chunk. inFlight holds the claimed ids while the fate of a call is open, so that
    // run() can free them after an exception. The result is true when no recipient was refused and
    // no call failed.
    QList<Recipient>& pending = setup_.pending;
    struct Member {
        Recipient r;
        QString id;   // userid or department id
    };
    QList<Member> users;
    QList<Member> parties;
    QStringList refusals;
    // Used for looking up ids only, so it gets no connection values.
    WxMessageSender resolver(setup_.members.get(), {});
    // who can be addressed at all; the others fail at once, as WeCom would name them
    for (qsizetype i = 0; i < pending.size();) {
        const Recipient& r = pending[i];
        if (!r.ticked) {
            ++i;
            continue;
        }
        QString id;
        bool department = false;
        const QString refusal = resolver.ResolveId(r.name, &id, &department);
        // Users and departments are kept apart because the address of a call names one kind. The
        // index advances only when a row stays, since removing a row moves the next one into its
        // place.
        if (refusal.isEmpty()) {
            (department ? parties : users) << Member{r, id};
            ++i;
            continue;
        }
        SetStatus(db, {r.id}, StatusFailed);
        ++outcome_.failed;
        refusals << refusal;
        emit recipientFailed(r.id, r.name, refusal);
        // Removed last, because r refers to this very element of the list.
        pending.removeAt(i);
    }
    const QString corp = QStringLiteral("企业号ID-") + setup_.wecom.CorpId;
    // Claims one chunk, sends the call and settles each member. False ends the run because the
    // call failed; true lets the next chunk follow, even if some members were refused or none
    // could be claimed.
    const auto sendChunk = [&](const QList<Member>& chunk, bool department) -> bool {
        emit busyText(QStringLiteral("正在检查待发列表..."));
        QList<Member> claimed;
        QSet<qint64> skipped;
        QList<QPair<Member, Claim>> refused;
        // the claims of a call in one statement that only free rows pass
        QList<qint64> chunkIds;
        chunkIds.reserve(chunk.size());
        for (const Member& m : chunk)
            chunkIds << m.r.id;
        QList<Claim> claims;
        InTransaction(db, [&] { claims = ClaimRecipients(db, chunkIds); });
        // Claims are matched to members by position, so both lists must keep the same order.
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            if (claims[i] != Claim::Taken)
                refused.append({chunk[i], claims[i]});
            else
                claimed << chunk[i];
        }
        // Noted before the request goes out, so that an exception from here on finds the claims to
        // free.
        for (const Member& m : claimed)
            inFlight->append(m.r.id);
        for (const auto& [m, claim] : refused) {
            skipped.insert(m.r.id);
            ++outcome_.skipped;
            emit recipientSkipped(m.r.id, m.r.name, ClaimRefusalText(claim), int(claim));
        }
        // Refused rows leave the list, or they would be counted as unsent at the end.
        if (!skipped.isEmpty())
            pending.removeIf([&](const Recipient& p) { return skipped.contains(p.id); });
        emit busyText(QString());
        if (claimed.isEmpty())
            return true;
        QStringList ids;
        for (const Member& m : claimed)
            ids << m.id;
        emit recipientStarted(claimed.first().r.id,
                              QStringLiteral("合并发送:%1 个收信人").arg(claimed.size()));
        WxMessageSender sender(setup_.members.get(),
                               {setup_.wecom.ApiBaseUrl, setup_.wecom.AccessToken, setup_.wecom.AgentId});
        if (debugWanted_)
            sender.debug = [this](const QString& t) { emit debug(t); };
        // One address names the whole chunk, which is why sendKind below gets an empty name and
        // the held texts without personalising.
        sender.setBatchAddress(AddressPart(department, ids.join(QLatin1Char('|'))));
        SentRecord rec;
        rec.kind = setup_.message.kind;
        rec.fromName = corp;
        rec.content = setup_.message.held.content;
        fixedWait(100);
        const QString result = sendKind(sender, QString(), setup_.message.held, QString(), rec);
        if (!IsSendSuccess(result)) {
            // nothing of this call is known to have arrived unless the connection
            // failed after the request went out: then the claims stay
            if (!sender.lastMayHaveReachedServer())
                for (const Member& m : claimed)
                    ReleaseClaim(db, m.r.id);
            // The claims are settled, released or kept on purpose, so the handler in run() must
            // not touch them again.
            inFlight->clear();
            for (const Member& m : claimed) {
                ++outcome_.failed;
                emit recipientFailed(m.r.id, m.r.name, result);
            }
            outcome_.end = SendOutcome::End::Failed;
            outcome_.message = QStringLiteral("发送消息失败.\r\n原因:") + result;
            outcome_.kind = PromptKind::Warning;
            return false;
        }
        // accepted: from here on a failure of the program must not free these claims
        inFlight->clear();
        const QSet<QString>& invalid = department ? sender.invalidParties() : sender.invalidUsers();
        const QString body = afterSuccess(result);
        QList<qint64> unreached;
        QSet<qint64> unreachedSet;
        QList<SentRecord> sent;
        QSet<qint64> done;
        // All claimed members leave the list, the unreached too: those are reported as failed
        // below and must not count as unsent as well.
        for (const Member& m : claimed)
            done.insert(m.r.id);
        pending.removeIf([&](const Recipient& p) { return done.contains(p.id); });
        for (const Member& m : claimed) {
            if (invalid.contains(m.id)) {
                unreached << m.r.id;
                unreachedSet.insert(m.r.id);
                continue;
            }
            // Each reached member gets a record of its own from the shared one. A department has
            // no user id, so that field stays empty.
            SentRecord one = rec;
            one.recipientId = m.r.id;
            one.toName = m.r.name;
            one.userId = department ? QString() : m.id;
            one.body = body;
            sent << std::move(one);
        }
        marks.addMany(sent);
        for (const SentRecord& one : sent) {
            ++outcome_.sent;
            emit recipientSent(one.recipientId, one.toName, one.logText);
        }
        // WeCom named them as not reached: failed, and free for a later run
        SetStatus(db, unreached, StatusFailed);
        for (const Member& m : claimed)
            if (unreachedSet.contains(m.r.id)) {
                ++outcome_.failed;
                refusals << QStringLiteral("invalid") + (department ? QStringLiteral("party:") : QStringLiteral("user:"))
                                + m.id;
                emit recipientFailed(m.r.id, m.r.name, refusals.last());
            }
        return true;
    };
    for (const auto& [group, department, size] :
         {std::tuple{&users, false, kBatchUsers}, std::tuple{&parties, true, kBatchParties}}) {
        // The last chunk takes what is left: five members at a size of two go out as 2, 2 and 1.
        // The pause falls between the chunks of a group, not before its first.
        for (qsizetype at = 0; at < group->size(); at += size) {
            if (stop_ || !marks.error().isEmpty())
                return refusals.isEmpty();
            if (at > 0 && setup_.options.pauseSeconds > 0)
                setup_.clock->waitMs(setup_.options.pauseSeconds * 1000);
            if (!sendChunk(group->mid(at, size), department))
                return false;
        }
    }
    // The text gives the full number but names 20 at most: 25 refusals are announced as 25, with
    // the first 20 listed.
    if (!refusals.isEmpty() && outcome_.message.isEmpty()) {
        outcome_.end = SendOutcome::End::Failed;
        outcome_.kind = PromptKind::Warning;
        outcome_.message = QStringLiteral("发送消息失败.\r\n原因:%1 个收信人未能送达:").arg(refusals.size())
                           + refusals.mid(0, 20).join(QLatin1Char(' '));
    }
    return refusals.isEmpty();
}

QString SendEngine::sendOne(const Recipient& r, SentRecord& rec, bool* mayHaveArrived)
{
    const SendMessage& m = setup_.message;
    const QString name = r.name;
    const QString extra = r.extra;
    HeldTexts f = m.held;
    // For picture type 2 the extra content holds the image paths that sendPicture reads, and the
    // held texts are used as they stand.
    if (!(m.kind == KindPicture && m.pictureType == 2))
        f = PersonaliseHeld(m.held, name, extra);

    rec.content = f.content;

    fixedWait(100);
    if (setup_.channel == SendChannel::Personal) {
        if (!setup_.personal)
            return QStringLiteral("个人微信号通道尚不可用，请切换到企业微信发送.");
        rec.fromName = setup_.personal->nickName();
        // A long text goes out as several messages with a short wait between them. The first
        // failing part ends the sequence, and its result stands for the whole text.
        const QStringList parts = setup_.options.split ? SplitWideChunks(f.content, setup_.options.splitChars)
                                                       : QStringList{f.content};
        QString result;
        for (int i = 0; i < parts.size(); ++i) {
            if (i > 0)
                fixedWait(500);
            result = setup_.personal->sendText(name, parts[i]);
            if (!IsSendSuccess(result))
                return result;
        }
        rec.logText = QStringLiteral("#文本消息# \r\n") + f.content;
        rec.messageType = QStringLiteral("text");
        return result;
    }

    // From here on the recipient is addressed through WeCom, so the sender is recorded by its
    // corporate id instead of a nickname.
    rec.fromName = QStringLiteral("企业号ID-") + setup_.wecom.CorpId;
    // The archived recipient is the member the senders address: the first node
    // of that name, so two people sharing a name are never confused.
    if (setup_.members)
        if (const TWXCORPData* d = setup_.members->findByCaption(name))
            rec.userId = d->UserId;
    WxMessageSender sender(setup_.members.get(),
                           {setup_.wecom.ApiBaseUrl, setup_.wecom.AccessToken, setup_.wecom.AgentId});
    if (debugWanted_)   // the sender's debug lines cost a redaction each
        sender.debug = [this](const QString& t) { emit debug(t); };
    const QString result = sendKind(sender, name, f, extra, rec);
    // A sequence of posts stops at its first failure, so the sender's last
    // post is the one that failed, if a post failed at all.
    *mayHaveArrived = !IsSendSuccess(result) && sender.lastMayHaveReachedServer();
    return result;
}

QString SendEngine::sendKind(WxMessageSender& sender, const QString& name, const HeldTexts& f, const QString& extra,
                             SentRecord& rec)
{
    // Serves single sends and batched calls alike; a batched call passes an empty name and no
    // extra content. The chosen method also fills in the log text of the record, while an unknown
    // kind returns a plain text without sending.
    switch (setup_.message.kind) {
    case KindText: {
        rec.messageType = QStringLiteral("text");
        const QString result = sendTextParts(sender, name, f.content, rec);
        rec.logText = QStringLiteral("#文本消息# \r\n") + f.content;
        return result;
    }
    case KindNews:
        rec.messageType = QStringLiteral("news");
        return sendNews(sender, name, f, rec);
    case KindHtmlNews:
        rec.messageType = QStringLiteral("mpnews");
        return sendHtmlNews(sender, name, f, rec);
    case KindPicture:
        rec.messageType = QStringLiteral("image");
        return sendPicture(sender, name, f, extra, rec);
    case KindFile:
        rec.messageType = QStringLiteral("file");
        return sendFiles(sender, name, f.content, extra, rec);
    default:
        return QStringLiteral("未知的消息类型.");
    }
}

QString SendEngine::sendTextParts(WxMessageSender& s, const QString& name, const QString& content, SentRecord&)
{
    // A text message is cut whenever splitting is on. For the text that accompanies pictures or
    // files, blank content is left in one piece.
    const bool split = setup_.options.split
                       && (setup_.message.kind == KindText || !content.trimmed().isEmpty());
    const QStringList parts = split ? SplitWideChunks(content, setup_.options.splitChars) : QStringList{content};
    QString result;
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0)
            fixedWait(500);
        result = s.wxapi_message_send_text(name, parts[i], setup_.options.safe);
        // a text cut into parts fails at its first failed part
        if (!IsSendSuccess(result))
            return result;
    }
    return result;
}

QString SendEngine::sendNews(WxMessageSender& s, const QString& name, const HeldTexts& f, SentRecord& rec)
{
    // Title and body are made fit for a query first, as the link may carry them. With line breaks
    // turned into bars, the body also serves as description unless a summary is in use.
    const QString title = NewsTitle(f.title);
    const QString body = NewsBodyText(f.content, true);
    const NewsLink link = BuildNewsLink(f.url, title, body, setup_.options.urlMaxLen,
                                        setup_.channel == SendChannel::Server);
    rec.linkId = link.linkId;
    const QString description = setup_.message.useSummary ? f.description : body;
    QString picUrl;
    const QString pic = setup_.message.picture;
    // A web address is passed on as it is, and a local file is published first. If the file cannot
    // be used, the message goes out with an empty picture address.
    if (!pic.isEmpty()) {
        if (IsWebPicture(pic))
            picUrl = pic;
        else if (usableFile(pic))
            picUrl = PublicPictureUrl(pic, LocalDb(), setup_.wecom.CorpId);
        log(QStringLiteral("picurl:") + picUrl);
    }
    // A link that could not be built ends the send before any message is posted, and its text
    // becomes the recipient's failure.
    if (!link.failure.isEmpty())
        return link.failure;
    rec.logText = QStringLiteral("\r\n#图文消息# \r\n#标题# ") + title + CRLF + QStringLiteral("#摘要/正文# ") + description
                  + CRLF + QStringLiteral("#链接地址# ") + link.link + CRLF + QStringLiteral("#图片# ") + picUrl;
    return s.wxapi_message_send_news(name, title, picUrl, link.link, description);
}

QString SendEngine::sendHtmlNews(WxMessageSender& s, const QString& name, const HeldTexts& f, SentRecord& rec)
{
    const QString title = NewsTitle(f.title);
    // The replacements touch the content before the template is wrapped around it, so the
    // template's own markup keeps its characters. Line breaks stay as they are here.
    const QString body = ApplyHtmlTemplate(setup_.message.htmlTemplate, NewsBodyText(f.content, false));
    QString thumb;
    const QString cover = setup_.message.picture;
    // A missing or unreadable cover does not stop the message; the thumb just stays empty.
    if (usableFile(cover))
        thumb = UploadMedia(cover, setup_.wecom.AccessToken, QStringLiteral("image"));
    rec.logText = QStringLiteral("\r\n#图文消息-HTML# \r\n#标题# ") + title + CRLF + QStringLiteral("#作者# ") + f.author
                  + CRLF + QStringLiteral("#正文HTML# ") + body + CRLF + QStringLiteral("#跳转地址# ") + f.sourceUrl
                  + CRLF + QStringLiteral("#图片地址# ") + thumb;
    return s.wxapi_message_send_mpnews(name, title, setup_.options.safe ? QStringLiteral("1") : QStringLiteral("0"),
                                       f.description, body, f.sourceUrl, f.author, thumb);
}

QString SendEngine::sendPicture(WxMessageSender& s, const QString& name, const HeldTexts& f, const QString& extra,
                                SentRecord& rec)
{
    // The accompanying text is a message of its own and goes first; if it fails, no picture
    // follows.
    if (!f.content.isEmpty()) {
        const QString r = sendTextParts(s, name, f.content, rec);
        if (!IsSendSuccess(r))
            return r;
    }
    const SendMessage& m = setup_.message;
    const bool safe = setup_.options.safe;
    // The data folder is joined without a separator, so it has to end with one.
    const QString dayFolder = setup_.dataFolder + QStringLiteral("StoreData/")
                              + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('/');
    QDir().mkpath(dayFolder);
    // The random part keeps the pictures rendered for different recipients on one day from
    // overwriting each other.
    const QString target = dayFolder + QStringLiteral("PICTURE_") + RandomText(12, true, true, true, false)
                           + QStringLiteral(".jpg");
    if (m.pictureType == 2) {
        // Starts as a failure, so extra content without any image path is reported as such. Each
        // path found is uploaded and sent as its own message, and the first failure ends the
        // sequence.
        QString result = QStringLiteral("错误:找不到图片，请检查是否存在.");
        QString list;
        for (const QString& line : extraLines(extra)) {
            const QString path = Between(line, QStringLiteral("<image>"), QStringLiteral("</image>"));
            if (path.trimmed().isEmpty())
                continue;
            log(QStringLiteral("source:") + line + CRLF + QStringLiteral("image upload:") + path);
            if (usableFile(path)) {
                const QString media = UploadMedia(path, setup_.wecom.AccessToken, QStringLiteral("image"));
                result = s.wxapi_message_send_image(name, media, safe);
                // New paths go in front, so sending a and then b lists b before a.
                list = path + CRLF + list;
            } else {
                result = QStringLiteral("找不到图片，请检查是否存在.\r\n位置:") + path;
            }
            if (!IsSendSuccess(result))
                return result;
            fixedWait(200);
        }
        rec.logText = QStringLiteral("#图片消息# \r\n") + list;
        return result;
    }
    QString picture;
    if (m.pictureType == 1) {
        picture = m.picture;
    } else {
        // An unusable background becomes a null image, and rendering goes on without one.
        const QImage background = usableFile(m.picture) ? QImage(m.picture) : QImage();
        picture = RenderTextPicture(m.pictureStyle, f.title, extra.isEmpty() ? QStringLiteral(" ") : extra, background,
                                    target);
        // If rendering names no file, the intended path is taken, so the check below decides by
        // the file itself and its message can name a place.
        if (picture.isEmpty())
            picture = target;
    }
    rec.logText = QStringLiteral("#图片消息# \r\n<image>") + picture + QStringLiteral("</image>");
    if (!usableFile(picture))
        return QStringLiteral("找不到图片，请检查是否存在.\r\n位置:") + picture;
    const QString media = UploadMedia(picture, setup_.wecom.AccessToken, QStringLiteral("image"));
    return s.wxapi_message_send_image(name, media, safe);
}

QString SendEngine::sendFiles(WxMessageSender& s, const QString& name, const QString& content, const QString& extra,
                              SentRecord& rec)
{
    // As with pictures, the text goes first and its failure keeps the files back.
    if (!content.isEmpty()) {
        const QString r = sendTextParts(s, name, content, rec);
        if (!IsSendSuccess(r))
            return r;
    }
    // Stands as the result when no line names a file, so a file message without files does not
    // pass as sent.
    QString result = QStringLiteral("错误:找不到文件,请检查是否存在.");
    QString list;
    for (const QString& line : extraLines(extra)) {
        const QString path = Between(line, QStringLiteral("<file>"), QStringLiteral("</file>"));
        log(QStringLiteral("source:") + line + CRLF + QStringLiteral("file_upload:") + path);
        // Lines without a file path are passed over and leave the result unchanged.
        if (path.trimmed().isEmpty())
            continue;
        if (usableFile(path)) {
            const QString media = UploadMedia(path, setup_.wecom.AccessToken, QStringLiteral("file"));
            result = s.wxapi_message_send_file(name, media, setup_.options.safe);
            list = path + CRLF + list;
        } else {
            result = QStringLiteral("找不到文件,请检查是否存在.\r\n位置:") + path;
        }
        // Files sent before this one are not taken back; the ones after it are not tried.
        if (!IsSendSuccess(result))
            return result;
        fixedWait(200);
    }
    // Reached only when no send failed; the list names the last file first.
    rec.logText = QStringLiteral("#文本消息# \r\n") + content + CRLF + QStringLiteral("#文件消息# ") + CRLF
                  + QStringLiteral("<file>") + list + QStringLiteral("</file>");
    return result;
}

} // namespace tulvex
