#pragma once

#include "store/ParameterStore.h"
#include "wecom/WeComValues.h"

#include <QString>
#include <QStringList>

namespace tulvex {

// ---- API base URL
// The default base of the WeCom interface ([wecom] api_base).
QString DefaultApiBase();
// Reads a configuration document as the configuration endpoint serves it and
// decides the API base: with "<corpurl>" in the document, its base is taken when
// the version's first three characters match one of its two prefixes (otherwise
// the current base stays), and its list of further bases follows the base in
// ApiBaseList. Without "<corpurl>" the default base is used alone.
// Only https addresses are taken from the document: a base of another scheme
// gives the default base, a list entry of another scheme is left out; each
// refusal adds a line for the debug pane to `notes`.
void ApplyApiBaseDocument(const QString& document, const QString& versionText, WeComValues& values,
                          QStringList* notes = nullptr);
// Fetches the document from [wecom] config_endpoint (skipped when empty, and
// when it is not an https address) and applies it; every failure ends in the
// default base, with a line in `notes` saying why. Blocks up to 3.5 s.
void DecideApiBase(WeComValues& values, QStringList* notes = nullptr);

// ---- tokens
// POSTs gettoken and returns the reply body (or the error text of the envelope).
QString FetchToken(const QString& apiBase, const QString& corpId, const QString& secret);
QString TokenOf(const QString& reply);
QString ExpiresInOf(const QString& reply);

// Checks of the token-fetch inputs: the warning to show, or empty when fine.
// `field` tells which input the warning is about (0 company id, 1 secret).
QString CheckTokenInputs(const QString& corpId, const QString& secret, int* field = nullptr);

struct ApplicationsResult {
    QString value;           // "agentid,name", or "<error_response>...</error_response>", or empty
    QString databaseError;   // message, CR LF and the statement when the cache could not be written
};

// Refreshes the company's applications in the cache from agent/list and picks
// the one the messages are sent as.
ApplicationsResult LoadApplications(const QString& apiBase, const QString& corpId, const QString& secret,
                                    const QString& token, ApplicationCache& cache, bool serverMode,
                                    const QString& wantedAgentId);

// Refreshes wx_follow_user of the company; returns an error text, empty on success.
QString FetchFollowUsers(const QString& apiBase, const QString& corpId, const QString& token);

// The whole token fetch of the settings window, after its input checks and
// question: stores company, secret and token first, fetches, then stores the
// token, its lifetime and fetch time on success, and always the agent.
struct TokenFetchOutcome {
    bool ok = false;
    QString agentId;
    QString agentName;
    QString message;          // the information or warning text to show
    QString statusLine;       // text of the status line
    QString followUserError;  // non-empty: shown after the success message
    // Non-empty when the token was had and stored but the application list
    // failed: shown as a warning in place of the success message.
    QString applicationsError;
    QString databaseError;
};
TokenFetchOutcome RunTokenFetch(WeComValues& values, ParameterStore& store, ApplicationCache& cache,
                                bool serverMode, const QString& wantedAgentId);

// " 凭证获取时间:" + fetch time + "    凭证有效时间(秒):" + lifetime
QString TokenStatusText(const WeComValues& values);

// Renewal after an error reply of a directory request.
struct RenewOutcome {
    enum Kind { NotTokenError, Failed, Renewed } kind = NotTokenError;
    QString warning;    // to show (NotTokenError, Failed)
    QString debugLine;  // for the debug pane (Failed, Renewed)
};
RenewOutcome RenewToken(const QString& replyEnvelope, WeComValues& values, ParameterStore& store);

} // namespace tulvex
