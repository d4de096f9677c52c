// Copying a company's WeCom directory into the local database: departments, one member
// list per department, and the customer-contact follow users.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace tulvex {

struct DirectoryDepartment {
    qint64 id = 0;
    QString name;
    qint64 parentId = 0;
    qint64 order = 0;
};

// One member as stored in wx_userlist: every value as the reply's text.
struct DirectoryMember {
    QString userid;
    QString name;
    QString alias;
    QString department;   // the reply's array as JSON text, "[1,2]"
    QString position;
    QString mobile;
    QString gender;
    QString email;
    QString weixinid;
    QString avatar;
    QString status;
    QString extattr;      // the reply's object as JSON text
};

// A whole directory as fetched: each member once, in the order of the first
// department reply that lists it.
struct DirectorySnapshot {
    QList<DirectoryDepartment> departments;
    QList<DirectoryMember> members;
    // Per department, in department order: the members its reply listed
    // (indices into members), as the server store sends them.
    QList<QList<int>> replies;
    bool withFollowUsers = false;
    QStringList followUsers;
};

// Replies parsed as a sync run reads them; each throws Error with the reason
// when the text is not a successful reply.
QList<DirectoryDepartment> ParseDepartmentList(const QByteArray& reply);
QList<DirectoryMember> ParseUserList(const QByteArray& reply);

// Where a run stores the directory: the local database or the company server
// (the current server of the remote channel).
enum class DirectoryStore { Local, Server };

struct DirectorySyncRequest {
    DirectoryStore store = DirectoryStore::Local;
    QString apiBase;
    QString corpId;
    QString secret;
    QString token;
    int maxInFlight = 6;       // member-list requests under way at once
    bool followUsers = false;  // also fetch the customer-contact follow users
};

// What a run reports while it goes on (called from the run's threads).
struct DirectorySyncHooks {
    std::function<void(const QString& text)> progress;
    // A new access token was had after a 40014/42001 reply; store it.
    std::function<void(const QString& token)> tokenRenewed;
    const std::atomic_bool* stop = nullptr;
};

// Fetches the whole directory (departments, then one user/list request per
// department, at most maxInFlight at a time, then the follow users). A reply
// holding 40014 or 42001 renews the token once for the whole run and is asked
// again. Throws Error with the text to show when any reply fails or the run
// was stopped; nothing is stored.
DirectorySnapshot FetchDirectory(const DirectorySyncRequest& request, const DirectorySyncHooks& hooks = {});

// Replaces the company's departments and members (and follow users, when the
// snapshot has them) in one transaction. Throws Error; nothing changes then.
void StoreDirectoryLocal(const QSqlDatabase& db, const QString& corpId, const DirectorySnapshot& snapshot);

// The T-SQL batches that store a fetched directory on the company server, in
// the order they are sent: the departments (only when there are any) through a
// temporary table, marked removed and merged back; the company's members whose
// department text is one of its departments marked removed; then one batch per
// department reply that listed members, merging them back. Every text is
// quoted with SQLQuote; numbers are checked to be whole numbers (Error when one
// is not).
QStringList ServerDirectoryBatches(const QString& corpId, const DirectorySnapshot& snapshot);

// Sends those batches with RemoteExec, one after the other; throws Error on the
// first that fails.
void StoreDirectoryServer(const QString& corpId, const DirectorySnapshot& snapshot);

struct DirectorySyncResult {
    bool ok = false;
    bool stopped = false;
    QString error;            // the text to show when not ok
    int departments = 0;
    int members = 0;          // each member once
};

// Fetch and store on the calling thread: the local store (this thread's
// connection) or, for DirectoryStore::Server, the server store, where a renewed
// token is also kept in the server's parameter. Nothing is stored unless the
// whole directory has arrived.
DirectorySyncResult RunDirectorySync(const DirectorySyncRequest& request, const DirectorySyncHooks& hooks = {});
// RunDirectorySync with the local store whatever the request says.
DirectorySyncResult RunLocalDirectorySync(const DirectorySyncRequest& request, const DirectorySyncHooks& hooks = {});

// The same run off the caller's thread (RunOffThread), for windows: signals
// arrive queued on the thread that made the object; a run still going when
// the object goes is stopped and waited for.
class DirectorySyncRun : public QObject {
    Q_OBJECT
public:
    explicit DirectorySyncRun(QObject* parent = nullptr);
    ~DirectorySyncRun() override;

    // Starts a run unless one is going on; false when one is.
    bool start(const DirectorySyncRequest& request);
    void stop();
    bool running() const { return !thread_.isNull(); }

signals:
    void progress(const QString& text);
    void tokenRenewed(const QString& token);
    void finished(const tulvex::DirectorySyncResult& result);

private:
    QPointer<QThread> thread_;
    std::atomic_bool stop_{false};
};

// Progress texts of a run.
QString SyncDepartmentsText();
QString SyncMembersText(int handled, int awaited);
// The text shown when a run has completed.
QString SyncDoneText();

} // namespace tulvex

Q_DECLARE_METATYPE(tulvex::DirectorySyncResult)
