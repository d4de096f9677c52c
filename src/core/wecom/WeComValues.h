#pragma once

#include "store/NamedParameters.h"

#include <QList>
#include <QMap>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace tulvex {

class ParameterStore;

// The WeCom connection values of the process: one set at a time, read and
// changed on the user-interface thread (workers get copies).
struct WeComValues {
    QString ApiBaseUrl;        // scheme and host, no trailing slash
    QStringList ApiBaseList;   // selectable bases; the first is the one in use
    QString CorpId;
    QString CorpSecret;
    QString AccessToken;
    QString AgentId;
    QString TokenExpiresIn;
    QString TokenFetchTime;    // "yyyy-MM-dd HH:mm:ss"
    bool CustomerContactOn = false;
    QString LastTokenReply;
};

WeComValues& WeCom();

// Addresses behind the three link labels of the WeCom settings window.
struct WeComLinkAddresses {
    QString limits;    // "了解企业微信限制说明"
    QString console;   // "访问企业微信后台管理"
    QString help;      // "如何填写企业微信配置?"
};
WeComLinkAddresses WeComLinks();

// Reads the company, secret, token, agent, token times and the customer-contact
// flag into the values; numbers without a value leave their field as it is.
void LoadWeComValues(ParameterStore& store, WeComValues& values);
// Clears company id, secret, token and application id (other channels).
void ClearWeComCredentials(WeComValues& values);

// One cached application of a company (table wx_agentlist).
struct AgentRow {
    QString corpid;
    qint64 agentid = 0;
    QString name;
    QString squareLogoUrl;
    QString roundLogoUrl;
    QString corpsecret;
    QString accessToken;
    qint64 uniqid = 0;
};

// The application cache: local table now, the company server's in server mode.
class ApplicationCache {
public:
    virtual ~ApplicationCache() = default;
    // Replaces the company's rows that belong to this secret or to no secret.
    // Returns the number of rows written.
    virtual int replace(const QString& corpid, const QString& secret, const QList<AgentRow>& rows) = 0;
    // Every row, ordered by corpid and agentid.
    virtual QList<AgentRow> list() = 0;
    virtual void remove(qint64 uniqid) = 0;
};

class LocalApplicationCache : public ApplicationCache {
public:
    int replace(const QString& corpid, const QString& secret, const QList<AgentRow>& rows) override;
    QList<AgentRow> list() override;
    void remove(qint64 uniqid) override;
};

// Customer-contact follow users (wx_follow_user), always local.
void ReplaceFollowUsers(const QSqlDatabase& db, const QString& corpid, const QStringList& users);
QStringList FollowUsers(const QSqlDatabase& db, const QString& corpid);
// The follow users chosen for use (wx_follow_user_used).
QStringList ChosenFollowUsers(const QSqlDatabase& db, const QString& corpid);
// Adds the users not chosen yet.
void ChooseFollowUsers(const QSqlDatabase& db, const QString& corpid, const QStringList& users);
// Replaces the chosen set by every fetched follow user of the company.
void ChooseAllFollowUsers(const QSqlDatabase& db, const QString& corpid);
void UnchooseFollowUsers(const QSqlDatabase& db, const QString& corpid, const QStringList& users);
void UnchooseAllFollowUsers(const QSqlDatabase& db, const QString& corpid);

// Searches items case-insensitively from the one after `from`, wrapping to the
// top; -1 when none contains the keyword.
int FindNextItem(const QStringList& items, const QString& keyword, int from);

} // namespace tulvex
