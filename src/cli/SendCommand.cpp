/*
 * Sends a scheme's message to its ticked pending recipients without a window. SendCommand finds
 * the scheme and message, checks them, signs in to the channel in use, loads the member tree that
 * channel needs, then starts the SendEngine. Login, online member loading and sending each run a
 * Qt event loop that their signals end, so the steps follow one another on this thread. Results
 * per recipient go to out; questions, progress and errors go to err. Early refusals return 1, the
 * value of ExitFailed, and a run that was started returns ExitOk or ExitIncomplete.
 */
#include "cli/SendCommand.h"

#include "cli/DataFolder.h"
#include "cli/WeComCommand.h"
#include "store/ParameterStore.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "common/Prompter.h"
#include "compose/Messages.h"
#include "compose/Recipients.h"
#include "compose/Schemes.h"
#include "compose/SmsConfig.h"
#include "contacts/Members.h"
#include "net/HttpTransport.h"
#include "send/RunLog.h"
#include "send/SendChannel.h"
#include "send/SendEngine.h"
#include "send/SendSetup.h"
#include "server/SignIn.h"
#include "store/Database.h"
#include "store/Sql.h"
#include "wecom/Tokens.h"
#include "wecom/WeComValues.h"
#include "webwx/WebWxLogin.h"
#include "cli/TerminalQr.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTimer>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace tulvex::cli {

namespace {

QString oneLine(QString text)
{
    // The pair is replaced first, so a Windows line end gives one space; the other way round it
    // would give two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return RedactUrl(text);
}

// Questions on the terminal: with --yes every question is answered Yes;
// otherwise "y" or "n" is read from standard input.
class TerminalPrompter : public Prompter {
public:
    TerminalPrompter(QTextStream& err, bool yes) : err_(err), yes_(yes) {}
    PromptAnswer show(const Prompt& p) override
    {
        // Questions loop until a clear answer comes; other prompts are printed and answered Ok at
        // once.
        if (IsQuestion(p.kind)) {
            if (yes_)
                return PromptAnswer::Yes;
            for (;;) {
                err_ << oneLine(p.text) << " (y/n) " << Qt::flush;
                char buf[64] = {};
                // End of input counts as No, so a run without a terminal and without --yes neither
                // hangs nor agrees to anything.
                if (!std::fgets(buf, sizeof buf, stdin))
                    return PromptAnswer::No;
                const QString a = QString::fromLocal8Bit(buf).trimmed().toLower();
                if (a == QLatin1String("y") || a == QLatin1String("yes"))
                    return PromptAnswer::Yes;
                if (a == QLatin1String("n") || a == QLatin1String("no"))
                    return PromptAnswer::No;
            }
        }
        err_ << oneLine(p.text) << Qt::endl;
        return PromptAnswer::Ok;
    }

private:
    QTextStream& err_;
    bool yes_;
};

struct SendArgs {
    QString scheme;
    // 0 means that no --message was given, which is why parseArgs refuses ids of 0 or less.
    qint64 message = 0;
    bool yes = false;
    bool batch = false;
};

// Reads the command line; returns ExitOk, else ExitUsage after writing why.
int parseArgs(const QStringList& args, SendArgs* a, QTextStream& err)
{
    const QString command = QStringLiteral("send");
    for (int i = 0; i < args.size(); ++i) {
        const QString& w = args[i];
        if (w == QLatin1String("--yes") || w == QLatin1String("-y")) {
            a->yes = true;
        } else if (w == QLatin1String("--batch")) {
            a->batch = true;
        } else if (w == QLatin1String("--scheme") || w == QLatin1String("--message")) {
            if (i + 1 >= args.size())
                return UsageError(err, command, w + QStringLiteral(" needs a value"));
            // The next word is taken as the value whatever it looks like; unlike the remote
            // commands, the "--scheme=NAME" form is not accepted here.
            const QString v = args[++i];
            if (w == QLatin1String("--scheme")) {
                a->scheme = v;
            } else {
                bool ok = false;
                a->message = v.toLongLong(&ok);
                if (!ok || a->message <= 0)
                    return UsageError(err, command, QStringLiteral("--message needs a message id"));
            }
        } else {
            return UsageError(err, command, QStringLiteral("unexpected argument \"%1\"").arg(w));
        }
    }
    if (a->scheme.isEmpty())
        return UsageError(err, command, QStringLiteral("--scheme NAME|ID is required"));
    return ExitOk;
}

// The scheme named by the argument: an id, else the one scheme of that name.
qint64 findScheme(const QSqlDatabase& db, const QString& nameOrId, QString* why)
{
    // An argument such as "2024" is tried as an id first; when no scheme has that id, it is looked
    // up as a name, so schemes with numeric names can still be reached.
    bool isId = false;
    const qint64 id = nameOrId.toLongLong(&isId);
    if (isId) {
        QSqlQuery q = RunQuery(db, QStringLiteral("select Uniqid from SendProject_SMS where Uniqid=?"), {id});
        if (q.next())
            return id;
    }
    QSqlQuery q = RunQuery(db, QStringLiteral("select Uniqid from SendProject_SMS where Tagname=? order by Uniqid"),
                           {nameOrId});
    QStringList ids;
    while (q.next())
        ids << q.value(0).toString();
    // Exactly one hit is accepted. Several schemes of the same name are refused with their ids
    // listed, so the user can repeat the command with one of them; 0 tells the caller to print the
    // reason.
    if (ids.size() == 1)
        return ids.first().toLongLong();
    if (ids.isEmpty())
        *why = QStringLiteral("找不到消息方案: ") + nameOrId;
    else
        *why = QStringLiteral("有多个同名的消息方案, 请用编号指定: ") + ids.join(QStringLiteral(", "));
    return 0;
}

// Where the QR picture of a login goes: TMP/ of the data folder.
QString SaveQrPicture(const QString& dataDir, const QByteArray& jpeg, QString* why)
{
    const QString folder = QDir(dataDir).filePath(QStringLiteral("TMP"));
    QDir().mkpath(folder);
    // The time in milliseconds keeps a renewed code from replacing the picture of an earlier one.
    const QString path =
        QDir(folder).filePath(QStringLiteral("webwx-qrcode-%1.jpg").arg(QDateTime::currentMSecsSinceEpoch()));
    QFile f(path);
    // A short write counts as a failure too, since half a picture could not be scanned. A folder
    // that could not be made shows up here as a failed open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(jpeg) != jpeg.size()) {
        *why = QStringLiteral("无法写入二维码图片: ") + path;
        return {};
    }
    return path;
}

// The personal account's login: the QR code as a file (and drawn on a
// terminal), then up to [webwx] login_timeout_s for the phone's confirmation
// and the whole contact list. False after writing why.
bool LogInPersonal(WebWxLogin& login, const Invocation& inv, QTextStream& err)
{
    // A setting of 0 or less becomes 1 second; without a setting it is 300 seconds, which covers
    // scanning, confirming and loading the contacts together.
    const int timeoutS = qMax(1, App().settings.integer(QStringLiteral("webwx/login_timeout_s"), 300));
    login.setRestartAfterLogout(false);
    QString failure;
    bool done = false;
    // Receiver of the connections below. The lambdas refer to locals of this function while login
    // outlives it, so the connections must end when this object goes.
    QObject context;
    // The first outcome wins and later signals are ignored: a logout signal after a timeout does
    // not replace the timeout text. An empty reason means success.
    const auto finish = [&](const QString& why) {
        if (done)
            return;
        done = true;
        failure = why;
        QCoreApplication::quit();
    };
    QObject::connect(&login, &WebWxLogin::qrCodeReady, &context, [&](const QByteArray& jpeg) {
        QString why;
        const QString path = SaveQrPicture(inv.dataDir, jpeg, &why);
        // Without a picture file the login is given up, even when the code could have been drawn
        // on the terminal.
        if (path.isEmpty())
            return finish(why);
        err << "qrcode: " << path << Qt::endl;
        // The drawing is skipped when standard error is redirected, which leaves logs with the
        // file path alone.
        if (isatty(STDERR_FILENO)) {
            const QString drawn = DrawQrCode(ReadQrCode(jpeg));
            if (!drawn.isEmpty())
                err << drawn << Qt::flush;
        }
        err << "请使用微信扫一扫以登录" << Qt::endl;
    });
    QObject::connect(&login, &WebWxLogin::stateChanged, &context, [&](WebWxLogin::State state) {
        if (state == WebWxLogin::State::WaitingConfirm)
            err << "扫描成功, 请在手机上点确认以登录" << Qt::endl;
        else if (state == WebWxLogin::State::LoadingContacts)
            err << "成功登录: " << login.session().NickName << ", 正在获取联系人列表..." << Qt::endl;
    });
    QObject::connect(&login, &WebWxLogin::message, &context,
                     [&](const QString& text, PromptKind) { err << oneLine(RedactSession(text)) << Qt::endl; });
    QObject::connect(&login, &WebWxLogin::loginEnded, &context, [&](const QString& reason) { finish(reason); });
    QObject::connect(&login, &WebWxLogin::loggedOut, &context, [&] { finish(QStringLiteral("个人微信登录未完成.")); });
    // Passes an empty reason, the mark of success for the check after the event loop.
    QObject::connect(&login, &WebWxLogin::loggedIn, &context, [&](const QString&) { finish(QString()); });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &context, [&] {
        finish(QStringLiteral("等待手机确认登录超时 (%1 秒, [webwx] login_timeout_s).").arg(timeoutS));
    });
    timeout.start(timeoutS * 1000);
    login.start();
    // start may already have ended the login through a signal. quit has no effect before exec
    // runs, so entering the loop then would wait with nothing left to end it.
    if (!done)
        QCoreApplication::exec();
    // Every failure path ends here with its text in failure; session keys and line breaks are
    // taken out before it is printed.
    if (!failure.isEmpty()) {
        err << oneLine(RedactSession(failure)) << Qt::endl;
        return false;
    }
    err << "联系人: " << login.contacts().contactCount() << Qt::endl;
    return true;
}

// Ends the personal session (nothing to do when there is none) and waits a
// little for the service's answer.
void LogOutAndWait(WebWxLogin& login)
{
    login.setRestartAfterLogout(false);
    if (login.hasSession())
        login.logout();
    // Unless a logout is under way there is no answer to wait for, and the loop below would just
    // run out its time.
    if (login.state() != WebWxLogin::State::LoggingOut)
        return;
    QObject context;
    QObject::connect(&login, &WebWxLogin::loggedOut, &context, [] { QCoreApplication::quit(); });
    // Ends the wait after 10 seconds when no answer comes, so the program can still exit.
    QTimer::singleShot(10000, &context, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

} // namespace

int SendCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err)
{
    SendArgs a;
    if (const int rc = parseArgs(args, &a, err); rc != ExitOk)
        return rc;
    // Declared before the login and the engine, so it is destroyed after them and the database
    // stays open through the logout and the end of the run.
    OpenDataFolder folder;
    if (!folder.open(inv, err))
        return 1;
    const QSqlDatabase db = LocalDb();
    LocalParameterStore store;

    const SendChannel channel = ChannelInUse(store);

    QString why;
    SendRunInput input;
    input.channel = channel;
    try {
        const qint64 scheme = findScheme(db, a.scheme, &why);
        // 0 stands for not found or ambiguous; findScheme has put the reason in why.
        if (scheme == 0) {
            err << why << Qt::endl;
            return 1;
        }
        TSMSCONFIG& cfg = SmsConfig();
        LoadSMSConfig(db, cfg);
        qint64 messageId = a.message;
        // An explicit --message wins. Otherwise the message last chosen is used if it belongs to
        // this scheme: with current project 3 and current message 12, scheme 3 takes 12, while
        // scheme 4 takes its first message.
        if (messageId == 0)
            messageId = cfg.uCurrentProject == scheme && cfg.uCurrentSendSMS_Content != 0 ? cfg.uCurrentSendSMS_Content
                                                                                         : FirstMessageOf(db, scheme);
        // Looked up within the scheme, so the id of a message in another scheme is refused here.
        const auto m = LoadMessage(db, scheme, messageId);
        if (!m) {
            err << "消息方案中没有这条消息: " << messageId << Qt::endl;
            return 1;
        }
        input.message = *m;
        // The message is checked before anything is signed in to or loaded.
        if (const QString invalid = ValidateSendMessage(SendMessage::FromStored(input.message)); !invalid.isEmpty()) {
            err << invalid << Qt::endl;
            return 1;
        }
        input.scheme = scheme;
        input.pending = LoadRecipients(db, scheme).pending;
        // a run that cannot be batched is refused before anything is signed in to or loaded
        if (a.batch)
            if (const QString refusal = BatchRefusal(channel, SendMessage::FromStored(input.message), input.pending);
                !refusal.isEmpty()) {
                err << refusal << Qt::endl;
                return 1;
            }
    } catch (const Error& e) {
        err << e.text() << Qt::endl;
        return 1;
    }

    // Reads input through a reference, so it must not be called after input has been moved into
    // PrepareSendSetup. The two kinds of channel call it at different points.
    const auto noneTicked = [&input] {
        return std::none_of(input.pending.cbegin(), input.pending.cend(), [](const Recipient& r) { return r.ticked; });
    };
    // These refusals need no session, so they come before the user is asked to scan a code.
    if (channel == SendChannel::Personal) {
        if (const QString refusal = PersonalKindRefusal(input.message.kind); !refusal.isEmpty()) {
            err << refusal << Qt::endl;
            return 1;
        }
        if (noneTicked()) {
            err << SendEngine::NoTickedText() << Qt::endl;
            return 1;
        }
    }

    // the personal account: logged in by scanning, logged out again at the end, whatever happens
    WebWxLogin personal;
    // Declared after personal, so it runs while that object still exists, and it covers each
    // return below, a failed login included. For other channels it finds no session and does not
    // wait.
    const auto logout = qScopeGuard([&personal] { LogOutAndWait(personal); });
    if (channel == SendChannel::Personal) {
        if (!LogInPersonal(personal, inv, err))
            return 1;
        // a session ended by a reply is logged out below, after the run
        input.personal = personal.makeSender(false);
    }

    WeComValues& values = WeCom();
    std::shared_ptr<MemberTree> members;
    if (channel != SendChannel::Personal) {
        const QString signInFailure = LoadStoredWeComValues(db, channel == SendChannel::Server, store, values);
        if (!signInFailure.isEmpty()) {
            err << oneLine(signInFailure) << Qt::endl;
            return 1;
        }
        // Done after the stored values are loaded and before the readiness check that reads the
        // same values.
        DecideApiBase(values);
        if (const QString notReady = WeComNotReadyText(channel, values); !notReady.isEmpty()) {
            err << notReady << Qt::endl;
            return 1;
        }
        // Nothing ticked: refused before the member list is loaded.
        if (noneTicked()) {
            err << SendEngine::NoTickedText() << Qt::endl;
            return 1;
        }
    }

    // the member tree, from where the member page would take it
    switch (ChooseMemberSource(channel, store)) {
    case MemberSource::PersonalContacts: // the personal sender finds its contacts itself
        break;
    // Loaded in one blocking call that reports failure by throwing, so no event loop is needed.
    case MemberSource::ServerLoad:
        try {
            members = LoadMembersServer(values.CorpId, 0);
        } catch (const Error& e) {
            err << oneLine(e.text()) << Qt::endl;
            return 1;
        }
        break;
    case MemberSource::StoredDirectory: {
        QString warning;
        // A warning does not stop the run; the tree is used as it was returned.
        members = LoadMembersLocal(db, values.CorpId, 0, &warning);
        if (!warning.isEmpty())
            err << oneLine(warning) << Qt::endl;
        break;
    }
    case MemberSource::OnlineLoad: {
        // Loads through signals while the event loop below runs; finished and failed both end that
        // loop, and failure tells them apart afterwards. The locals it writes to are declared
        // outside the lambdas and outlive the loop.
        MemberLoader loader(values, store);
        QString failure;
        QObject::connect(&loader, &MemberLoader::finished, &loader,
                         [&](int, std::shared_ptr<MemberTree> tree, bool complete) {
                             members = std::move(tree);
                             // An incomplete list is reported but still used for the run.
                             if (!complete)
                                 err << "成员列表未能完整获取." << Qt::endl;
                             QCoreApplication::quit();
                         });
        QObject::connect(&loader, &MemberLoader::failed, &loader, [&](int, const QString& text) {
            failure = text;
            QCoreApplication::quit();
        });
        QObject::connect(&loader, &MemberLoader::warning, &loader,
                         [&](int, const QString& text) { err << oneLine(text) << Qt::endl; });
        loader.start();
        // Returns once finished or failed has called quit.
        QCoreApplication::exec();
        if (!failure.isEmpty()) {
            err << oneLine(failure) << Qt::endl;
            return 1;
        }
        break;
    }
    }

    input.wecom = values;
    input.members = members;
    input.dataFolder = inv.dataDir;
    // Takes over input, which must not be read after this line; the recipients are read back from
    // the engine.
    SendSetup setup = PrepareSendSetup(std::move(input), store, App().settings);
    // The option can only switch batching on; without it the setting from PrepareSendSetup stands.
    if (a.batch)
        setup.options.batch = true;

    SendEngine engine(setup);
    TerminalPrompter prompter(err, a.yes);
    // Asks its questions through the prompter, so a No on the terminal can end the command here,
    // before any recipient is handled.
    if (!engine.prepare(prompter))
        return 1;
    // first: its end line is written before the slot below ends the event loop
    LogSendRun(engine, QStringLiteral("tulvex send"), setup.scheme, channel);
    QObject context;
    // Ids of the recipients that got a line on out; the loop after the run prints the ticked ones
    // that are missing from it.
    QSet<qint64> reported;
    // "ok" only once the recipient's mark is written for good.
    QObject::connect(&engine, &SendEngine::recipientRecorded, &context,
                     [&](qint64 id, const QString& name, const QString& failure) {
                         reported << id;
                         // A non-empty failure means the message went out but its mark was not
                         // saved; the line says so, to keep it from being taken for an unsent one.
                         if (failure.isEmpty())
                             out << name << "\tok" << Qt::endl;
                         else
                             out << name << "\t已发送，但未能记录: " << oneLine(failure) << Qt::endl;
                     });
    QObject::connect(&engine, &SendEngine::recipientSkipped, &context,
                     [&](qint64 id, const QString& name, const QString& reason, int) {
                         reported << id;
                         out << name << '\t' << reason << Qt::endl;
                     });
    QObject::connect(&engine, &SendEngine::recipientFailed, &context,
                     [&](qint64 id, const QString& name, const QString& result) {
                         reported << id;
                         out << name << '\t' << oneLine(result) << Qt::endl;
                     });
    // The countdown builds up on one line: a start of 3 and ticks of 2 and 1 read "3 2 1", flushed
    // piece by piece, and countdownEnded closes the line.
    QObject::connect(&engine, &SendEngine::countdownStarted, &context, [&](int seconds, const QString& text) {
        err << oneLine(text) << Qt::endl << "重新发送倒计时: " << seconds << Qt::flush;
    });
    QObject::connect(&engine, &SendEngine::countdownTick, &context,
                     [&](int remaining) { err << ' ' << remaining << Qt::flush; });
    QObject::connect(&engine, &SendEngine::countdownEnded, &context, [&](bool) { err << Qt::endl; });
    SendOutcome outcome;
    QObject::connect(&engine, &SendEngine::finished, &context, [&](const SendOutcome& o) {
        // Kept in a local because the exit code is worked out after the loop has ended.
        outcome = o;
        QCoreApplication::quit();
    });
    engine.start();
    QCoreApplication::exec();
    // Comes before the recipients are read back, so the engine is done with its run by then.
    engine.wait();
    // Gives each ticked recipient without a result a line: with ids 1, 2 and 3 ticked and the run
    // stopped after 2, recipient 3 is printed as not sent.
    for (const Recipient& r : engine.pending())
        if (r.ticked && !reported.contains(r.id))
            out << r.name << "\t未发送" << Qt::endl;
    if (!outcome.message.isEmpty())
        err << oneLine(outcome.message) << Qt::endl;
    // Skipped recipients count against success: nine sent and one skipped gives ExitIncomplete. A
    // run that ended in Error or Stopped does so too, even when all three counts are 0.
    const bool allSent = outcome.failed == 0 && outcome.unsent == 0 && outcome.skipped == 0
                         && outcome.end != SendOutcome::End::Error
                         && outcome.end != SendOutcome::End::Stopped;
    return allSent ? ExitOk : ExitIncomplete;
}

} // namespace tulvex::cli
