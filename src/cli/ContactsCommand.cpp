/*
 * Runs the WeCom directory sync from the command line. The stored company id and secret are
 * checked first, then copied with the stored token into a request for RunLocalDirectorySync. A
 * token renewed on the way comes back through a hook and is stored, and the counts go to out or
 * the error to err.
 */
#include "cli/ContactsCommand.h"

#include "cli/DataFolder.h"

#include "contacts/DirectorySync.h"
#include "net/HttpTransport.h"
#include "store/Database.h"
#include "store/ParameterStore.h"
#include "wecom/Tokens.h"
#include "wecom/WeComValues.h"

#include <QRegularExpression>

namespace tulvex::cli {

int ContactsSyncCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err)
{
    if (!args.isEmpty())
        return UsageError(err, QStringLiteral("contacts sync"),
                          QStringLiteral("unexpected argument \"%1\"").arg(args.first()));
    // Lives until the function returns, so the database is still open when the renewed token is
    // stored.
    OpenDataFolder folder;
    if (!folder.open(inv, err))
        return ExitFailed;

    LocalParameterStore store;
    WeComValues values;
    LoadWeComValues(store, values);
    const QString check = CheckTokenInputs(values.CorpId, values.CorpSecret);
    if (!check.isEmpty()) {
        err << check << Qt::endl;
        return ExitFailed;
    }

    DirectorySyncRequest request;
    request.apiBase = DefaultApiBase();
    request.corpId = values.CorpId.trimmed();
    request.secret = values.CorpSecret.trimmed();
    request.token = values.AccessToken.trimmed();
    request.followUsers = values.CustomerContactOn;
    QString renewed;
    DirectorySyncHooks hooks;
    hooks.tokenRenewed = [&renewed](const QString& token) { renewed = token; };
    const DirectorySyncResult result = RunLocalDirectorySync(request, hooks);
    // Stored before the result is looked at, so a sync that fails later still keeps the new token
    // for the next run.
    if (!renewed.isEmpty())
        store.set(ParaNo::AccessToken, renewed);
    if (!result.ok) {
        // Redacted as a whole, then split at any line ending; blank lines are dropped.
        for (const QString& line : RedactUrl(result.error).split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))))
            if (!line.trimmed().isEmpty())
                err << line << Qt::endl;
        return ExitFailed;
    }
    out << "departments: " << result.departments << Qt::endl;
    out << "members: " << result.members << Qt::endl;
    return ExitOk;
}

} // namespace tulvex::cli
