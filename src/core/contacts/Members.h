#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace tulvex {

struct WeComValues;
class ParameterStore;

// One node of the WeCom member tree: a department or one copy of a member
// (a member in two departments has two nodes).
struct TWXCORPData {
    QString Key;          // member: userid; department: "dept." + id
    QString Caption;      // the node's text
    QString Alias;
    QString ParentKey;    // "dept." + parent department id
    QString Order;
    int IsDepartment = 0;
    QString UserId;
    QString Name;
    QString Department;   // the department list as text, e.g. "[1,2]"
    QString Position;
    QString Mobile;
    QString Gender;       // "男", "女", "未定义"
    QString Email;
    QString WeixinId;
    QString Avatar;
    QString Status;       // "已激活", "禁用", "未激活" or the code received
    QString FollowState;  // "已关注" / "未关注"
    QString ExtAttr;
    QString DeptId;
    int ImageIndex = 1;
    int SelectedIndex = 1;
};

// Caption modes of member nodes: 0 name, 1 userid, 2 userid + name, 3 mobile,
// 4 alias (name when the alias is blank).
QString MemberCaption(const TWXCORPData& m, int mode);
QString GenderText(const QString& code);
QString StatusText(const QString& code);
QString FollowText(const QString& statusCode);
// Image of a member node by follow state and gender.
int MemberImage(const TWXCORPData& m);

// Records as the online list builds them from department/list and user/list items.
TWXCORPData DepartmentRecord(const QJsonObject& department);
TWXCORPData MemberRecord(const QJsonObject& user, const QString& listedDeptId, int captionMode);

// The member tree of the main window as data: nodes are added flat, then
// arranged under their departments. Read-only once built, so a finished tree
// can be shared with a send run on another thread.
class MemberTree {
public:
    struct Node {
        TWXCORPData data;
        int parent = -1;
        QList<int> children;
    };

    void clear();
    int addTopLevel(const TWXCORPData& record);
    // A node placed as the last child of `parent` at once (a tree built in
    // order, such as the personal contacts); the tree counts as arranged.
    // Call buildIndex() when done.
    int addChild(int parent, const TWXCORPData& record);
    // Moves every node whose ParentKey names a department node under it (last
    // child, in the order the nodes were added), appends "(" + number of member
    // nodes + ")" to the first node's caption (unless countOnFirst is false) and
    // builds the name index.
    void arrange(bool countOnFirst = true);
    // The name index alone (a flat tree that was never arranged).
    void buildIndex();

    bool isEmpty() const { return nodes_.isEmpty(); }
    int size() const { return nodes_.size(); }
    int memberCount() const;
    bool arranged() const { return arranged_; }
    const Node& node(int i) const { return nodes_.at(i); }
    QList<int> topLevel() const;
    // Node indexes in display order: depth first, parents before children.
    QList<int> absoluteOrder() const;

    // The first node in display order whose caption equals name, ignoring case;
    // nullptr when there is none. Needs arrange() or buildIndex().
    const TWXCORPData* findByCaption(const QString& name) const;

private:
    QList<Node> nodes_;
    QHash<QString, int> byCaption_;
    bool arranged_ = false;
};

// Rows of a stored directory (wx_department, wx_userlist), wherever they are kept.
class DirectoryRows {
public:
    virtual ~DirectoryRows() = default;
    // Runs `statement` completed by the company id as the compared value
    // ("... AND corpid=" + value); the rows are then read with next().
    virtual void open(const QString& statement, const QString& corpId) = 0;
    virtual bool next() = 0;
    // Position of a column by name (case-insensitive), -1 when there is none.
    virtual int column(const QString& name) const = 0;
    // A value of the current row as text; "" for NULL and for position -1.
    virtual QString text(int column) const = 0;
};

// The tree from a stored directory of a company. `warning` receives the
// empty-directory warning when no department is stored. Without `readAlias`
// the members have no alias, so caption mode 4 shows their names.
std::shared_ptr<MemberTree> LoadMembersFrom(DirectoryRows& rows, const QString& corpId, int captionMode,
                                            bool readAlias, QString* warning);
// The local tables (the offline directory).
std::shared_ptr<MemberTree> LoadMembersLocal(const QSqlDatabase& db, const QString& corpId, int captionMode,
                                             QString* warning);
// The server's tables, through the remote channel on the server chosen at sign-in.
// An empty department list gives no warning on the server.
std::shared_ptr<MemberTree> LoadMembersServer(const QString& corpId, int captionMode);

// The online load: one department/list request, then one user/list request per
// department, through background requests; replies are handled on the thread
// that owns the loader (it needs an event loop). Every load carries an id and a
// reply of an older load is dropped.
class MemberLoader : public QObject {
    Q_OBJECT
public:
    // `values` and `store` are used for the token renewal after a 40014/42001
    // reply of the department list; both must outlive the loader.
    MemberLoader(WeComValues& values, ParameterStore& store, QObject* parent = nullptr);

    int captionMode = 0;
    // Milliseconds between the user-list requests; grows by 100 with every
    // user list that fails at the network level.
    int requestSpacingMs = 0;
    // Whether the reply texts go to debug() too (the other lines always do),
    // asked once per reply; unset: they do. A directory's replies run to
    // megabytes, too much to write where nobody reads it.
    std::function<bool()> logReplies;

    // Starts a new load (any older one is forgotten); returns its id.
    int start();
    // Forgets the current load without starting another: its replies and its
    // user-list requests not yet made are dropped.
    void cancel();
    int currentLoad() const { return load_; }

    // The department-list request of one load (URL for tests and the debug pane).
    static QString DepartmentListUrl(const QString& apiBase, const QString& token, const QString& id = {});
    static QString UserListUrl(const QString& apiBase, const QString& token, const QString& deptId,
                               const QString& fetchChild, const QString& status);

signals:
    // The load ended: complete (tree arranged) or not (a user list failed: the
    // tree stays flat). Emitted once per load that got its department list and
    // was not cancelled or replaced while its tree was being arranged.
    void finished(int loadId, std::shared_ptr<tulvex::MemberTree> tree, bool complete);
    // A text for a warning box; the load has ended when it came from the
    // department list.
    void warning(int loadId, const QString& text);
    // The department list could not be had at all (no tree).
    void failed(int loadId, const QString& text);
    // Lines for the debug pane, secrets redacted.
    void debug(const QString& text);

private:
    void requestDepartments();
    void onDepartments(int loadId, const QString& envelope);
    void renewToken(int loadId, const QString& envelope);
    void onUsers(int loadId, const QString& envelope);
    void readReplies();
    void readUsers(int loadId, const QString& envelope);
    void finishIfDone(int loadId);
    void logReply(const QString& envelope);

    WeComValues& values_;
    ParameterStore& store_;
    int load_ = 0;
    bool renewed_ = false;
    int outstanding_ = 0;
    int replies_ = 0;
    int expected_ = 0;
    bool anyFailed_ = false;
    std::shared_ptr<MemberTree> tree_;
    // User-list replies wait here and are read a few milliseconds' worth per turn of
    // the event loop, so that a burst of them never keeps the window from answering.
    QList<std::pair<int, QString>> unread_;
    QTimer reader_;
};

} // namespace tulvex
