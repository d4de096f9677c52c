// A local stand-in for the WeCom server interface and for the image host.
//
// WeComSimulator is a real HTTP(S) server on a loopback port. It issues access tokens for one
// company id and secret, serves a directory of departments and members, accepts messages and media
// uploads, plays scripted faults, and records every call. The executable tulvex-wecom-sim is a thin
// command line over this class; tests run the same class in-process.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace tulvex::wecomsim {

struct Agent {
    qint64 agentid = 0;
    QString name;
    QString squareLogoUrl;
    QString roundLogoUrl;
};

struct Department {
    qint64 id = 0;
    QString name;
    qint64 parentId = 0;
    qint64 order = 0;
};

struct Member {
    QString userid;
    QString name;
    QString alias;
    QList<qint64> departments;
    QString position;
    QString mobile;
    QString gender = QStringLiteral("0"); // "0" unknown, "1" male, "2" female
    QString email;
    QString weixinid;
    QString avatar;
    int status = 1;                       // 1 active, 2 disabled, 4 not activated
    QJsonObject extattr;
    bool customerContact = false;         // listed by get_follow_user_list
    QStringList externalContacts;         // external_userid values this member follows
};

struct ExternalContact {
    QString externalUserId;
    QString name;
    int gender = 0;
    int type = 1;
    QString avatar;
};

// A value that may come as a JSON string or number, as text (empty for others).
QString JsonValueText(const QJsonValue &v);

struct Directory {
    QList<Agent> agents;
    QList<Department> departments;
    QList<Member> members;
    QList<ExternalContact> externalContacts;

    // A deterministic directory: department 1 is the root, the others form a tree below it;
    // members have Chinese names, every fifth one sits in two departments, every tenth is disabled.
    static Directory generate(int members, int departments);
    // The JSON format documented in docs/wecom-sim.md. Throws std::runtime_error on bad input.
    static Directory fromJson(const QByteArray &json);
    static Directory loadFile(const QString &path);

    // By user id; an index is built on first use and again whenever the member
    // list has been replaced or resized.
    const Member *member(const QString &userid) const;
    const Department *department(qint64 id) const;
    const ExternalContact *externalContact(const QString &externalUserId) const;
    // The department and every department below it.
    QList<qint64> subtree(qint64 id) const;

private:
    mutable QHash<QString, qsizetype> memberIndex_;
    mutable const Member *indexedData_ = nullptr;
    mutable qsizetype indexedSize_ = -1;
};

// One scripted fault. See parse() and docs/wecom-sim.md for the text form.
struct FailRule {
    enum class Kind { ExpireAfter, Errcode, Delay, Drop };
    Kind kind = Kind::Errcode;
    int value = 0;        // N for ExpireAfter, the code for Errcode, milliseconds for Delay
    QString errmsg;       // Errcode: the errmsg to answer (empty: a WeCom-like text for the code)
    QString path;         // empty: every path
    QString user;         // Errcode only: message/send calls whose touser names this member
    QString party;        // Errcode only: message/send calls whose toparty names this department
    int skip = 0;         // matching calls to let pass before the rule applies
    int times = -1;       // matching calls the rule applies to after the skipped ones (-1: all)

    // "expire-after=N" | "errcode=CODE" | "delay=MS" | "drop", then ",key=value" pairs with the
    // keys path, user, party, skip, times, errmsg. Throws std::invalid_argument on bad text.
    static FailRule parse(const QString &text);
    bool matchesPath(const QString &requestPath) const;
};

struct SimulatorOptions {
    QString host = QStringLiteral("127.0.0.1");
    int port = 0;                                   // 0: a free port
    QString corpId = QStringLiteral("wwsim0000000000001");
    QString secret = QStringLiteral("sim-secret");
    int tokenLifetimeSeconds = 7200;
    Directory directory = Directory::generate(20, 5);
    QString recordFile;                             // empty: record in memory only
    QList<FailRule> failRules;
    QString tlsCertFile;                            // both set: serve HTTPS
    QString tlsKeyFile;
};

struct RecordedCall {
    QString method;
    QString path;
    QJsonObject query;
    QString body;      // multipart bodies are summarised, one line per part
    int status = 0;    // 0 when the connection was dropped
    QString reply;
    bool dropped = false;

    QJsonObject toJson() const;
};

class WeComSimulator {
public:
    explicit WeComSimulator(SimulatorOptions options = {});
    ~WeComSimulator();
    WeComSimulator(const WeComSimulator &) = delete;
    WeComSimulator &operator=(const WeComSimulator &) = delete;

    // Binds and starts serving on a background thread. Throws std::runtime_error when the port
    // cannot be bound, the certificate cannot be loaded or the record file cannot be opened.
    void start();
    void stop();
    bool isRunning() const;

    QString baseUrl() const;   // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    int port() const;
    const SimulatorOptions &options() const;

    // A valid token, as gettoken with the right company id and secret would answer.
    QString issueToken();
    // Every token issued so far answers 42001 from now on.
    void expireTokens();
    void addFailRule(const FailRule &rule);
    void clearFailRules();

    QList<RecordedCall> calls() const;
    // The recorded calls of one path ("/cgi-bin/user/list").
    QList<RecordedCall> callsTo(const QString &path) const;
    // The JSON bodies of the message/send calls, in the order they came.
    QList<QJsonObject> sentMessages() const;
    void clearCalls();

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace tulvex::wecomsim
