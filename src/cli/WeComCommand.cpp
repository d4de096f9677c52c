/*
 * Fetches a WeCom access token from the command line with the values stored for the channel in
 * use, then prints its lifetime, fetch time and the known applications. Stored values are loaded,
 * checked and trimmed before the fetch, and the channel decides whether the local or the server
 * stores receive the result. Results go to standard output as tab-separated lines, while failures
 * and warnings go to standard error. Problems that arise after a successful fetch do not change
 * the exit code.
 */
#include "cli/WeComCommand.h"

#include "cli/DataFolder.h"
#include "store/ParameterStore.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "net/HttpTransport.h"
#include "send/SendChannel.h"
#include "server/ServerStores.h"
#include "server/SignIn.h"
#include "store/Database.h"
#include "wecom/Tokens.h"
#include "wecom/WeComValues.h"

#include <QRegularExpression>

namespace tulvex::cli {

namespace {

// A text of several lines as lines of standard error, secrets redacted.
void printLines(QTextStream& err, const QString& prefix, const QString& text)
{
    // "\r\n" stands first in the pattern so that it counts as one line end. Blank lines are
    // dropped, so an empty text prints nothing and callers need not test for it.
    for (const QString& line : RedactUrl(text).split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))))
        if (!line.trimmed().isEmpty())
            err << prefix << line << Qt::endl;
}

} // namespace

// Local values are loaded in both modes, and the server's are loaded into the same object
// afterwards. An Error thrown while signing in or loading becomes the returned reason; one from
// the local load passes through to the caller.
QString LoadStoredWeComValues(const QSqlDatabase& db, bool serverMode, ParameterStore& local, WeComValues& values)
{
    LoadWeComValues(local, values);
    if (!serverMode)
        return {};
    App().ServerMode = true;
    try {
        const QString failure = server::SignInWithSavedConnection(db);
        if (!failure.isEmpty())
            return failure;
        server::LoadServerWeComValues(values);
    } catch (const Error& e) {
        return e.text();
    }
    return {};
}

int WeComTokenCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err)
{
    if (!args.isEmpty())
        return UsageError(err, QStringLiteral("wecom token"), QStringLiteral("unexpected argument \"%1\"").arg(args.first()));
    OpenDataFolder folder;
    if (!folder.open(inv, err))
        return 1;

    // Taken only after the data folder has been opened successfully.
    const QSqlDatabase db = LocalDb();
    LocalParameterStore localStore;
    const bool serverMode = ChannelInUse(localStore) == SendChannel::Server;
    WeComValues values;
    const QString failure = LoadStoredWeComValues(db, serverMode, localStore, values);
    if (!failure.isEmpty()) {
        printLines(err, QString(), failure);
        return 1;
    }
    const QString check = CheckTokenInputs(values.CorpId, values.CorpSecret);
    if (!check.isEmpty()) {
        err << check << Qt::endl;
        return 1;
    }
    // From here on the trimmed values are used, for the fetch and for matching the corpid of
    // cached rows below.
    values.CorpId = values.CorpId.trimmed();
    values.CorpSecret = values.CorpSecret.trimmed();
    DecideApiBase(values);

    server::ServerParameterStore serverStore;
    server::ServerApplicationCache serverCache;
    LocalApplicationCache localCache;
    // The casts give both branches the common base type, which the conditional needs to yield a
    // reference to one of the two objects.
    ParameterStore& store = serverMode ? static_cast<ParameterStore&>(serverStore) : localStore;
    ApplicationCache& cache = serverMode ? static_cast<ApplicationCache&>(serverCache) : localCache;
    TokenFetchOutcome outcome;
    try {
        outcome = RunTokenFetch(values, store, cache, serverMode, values.AgentId);
    } catch (const Error& e) {
        printLines(err, QString(), e.text());
        return 1;
    }
    if (!outcome.ok) {
        printLines(err, QString(), outcome.message);
        return 1;
    }

    out << "lifetime_s\t" << values.TokenExpiresIn << Qt::endl;
    out << "fetched\t" << values.TokenFetchTime << Qt::endl;
    // The token has been fetched by now, so a failure to list the applications is only a warning.
    try {
        for (const AgentRow& row : cache.list()) {
            if (row.corpid != values.CorpId)
                continue;
            out << "application\t" << row.agentid << '\t' << row.name;
            if (QString::number(row.agentid) == values.AgentId)
                out << "\t默认";
            out << Qt::endl;
        }
    } catch (const Error& e) {
        printLines(err, QStringLiteral("warning: "), e.text());
    }
    printLines(err, QStringLiteral("warning: "), outcome.applicationsError);
    printLines(err, QStringLiteral("warning: "), outcome.databaseError);
    printLines(err, QStringLiteral("warning: "), outcome.followUserError);
    return 0;
}

} // namespace tulvex::cli
