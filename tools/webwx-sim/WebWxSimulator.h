// A local stand-in for the personal web-chat service.
//
// WebWxSimulator serves every role of the service (login host, the three main hosts, the two push
// hosts) over HTTPS, each on a loopback port of its own, so that a client tells the roles apart by
// host and port as it would by host name. It plays the QR login (scan and confirmation scripted or
// asked for on a control path), the login redirect with its keys and cookies, init, the paged
// contact list, the sync check, sending, remarks and logout; it checks the session keys and cookie
// of every request, plays scripted faults and records every call. The executable tulvex-webwx-sim
// is a thin command line over this class; tests and benchmarks run the same class in-process.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace tulvex::webwxsim {

struct Contact {
    QString userName; // "@..." for people and accounts, "@@..." for group chats
    QString nickName;
    QString remarkName;
    QString uin;
    int verifyFlag = 0; // 0 a person; 8, 24, 56 official accounts
    QString province;
    QString city;
    QString signature;
};

struct Account {
    QString uin = QStringLiteral("2100000001");
    QString userName = QStringLiteral("@own0000000000000000000000000001");
    QString nickName = QStringLiteral("模拟账号");
    int sex = 1;
    QString province = QStringLiteral("广东");
    QString city = QStringLiteral("深圳");
    QString signature = QStringLiteral("模拟的个人账号");
    QList<Contact> contacts; // the contact list (the account itself is added as its first entry)
    QList<Contact> chats;    // the recent chats of the init reply

    // N contacts: people with Chinese nicknames, every fifth an official account, and
    // about a tenth of N group chats among the recent chats.
    static Account generate(int contacts);
    // The JSON format documented in docs/webwx-sim.md. Throws std::runtime_error on bad input.
    static Account fromJson(const QByteArray& json);
    static Account loadFile(const QString& path);
};

// One scripted fault (docs/webwx-sim.md):
//   "init-ret=CODE"                 webwxinit answers BaseResponse.Ret CODE
//   "send-ret=CODE[,skip=S][,times=T]"   webwxsendmsg answers Ret CODE
//   "end-session-after=K"           after K messages the session ends (1101 from then on)
//   "poll-code=CODE"                a login poll with news answers window.code=CODE instead
//   "redirect-hops=N"               the login redirect sends the client on N times before the keys
//   "repeat-seq=S"                  every contact page answers Seq S (paging that never ends)
//   "remark-ret=CODE"               webwxoplog answers Ret CODE (the remark is not set)
struct FailRule {
    enum class Kind { InitRet, SendRet, EndSessionAfter, PollCode, RedirectHops, RepeatSeq, RemarkRet };
    Kind kind = Kind::SendRet;
    int value = 0;
    int skip = 0;
    int times = -1;
    static FailRule parse(const QString& text); // throws std::invalid_argument
};

enum class Role { Login, Main, Main2, MainIntl, Push, Push2 };
enum class Region { First, Second, International };

struct SimulatorOptions {
    QString host = QStringLiteral("127.0.0.1");
    QString tlsCertFile; // both set: serve with this certificate and key
    QString tlsKeyFile;
    QString caOutFile;             // no certificate given: the one made at start is written here (PEM)
    int confirmAfterPolls = 1;     // the poll after N polls says "scanned", the next "confirmed"; 0: only by control
    int pollHoldMs = 0;            // how long a poll without news is held before 408
    int sendHoldMs = 0;            // how long a message send is held before it is handled
    Region region = Region::First; // where a confirmed login is sent
    bool moveOnRedirect = false;   // the first redirect answers <redirecturl> to the region's host
    Account account = Account::generate(20);
    int pageSize = 0; // contacts per page; 0: one page
    QList<FailRule> failRules;
    QString recordFile; // empty: record in memory only
};

struct RecordedCall {
    QString role; // "login", "main", "main2", "intl", "push", "push2"
    QString method;
    QString path;
    QString query;
    QString cookie; // the Cookie header as received
    QString body;
    QString reply;
    QJsonObject toJson() const;
};

class WebWxSimulator {
public:
    explicit WebWxSimulator(SimulatorOptions options = {});
    ~WebWxSimulator();
    WebWxSimulator(const WebWxSimulator&) = delete;
    WebWxSimulator& operator=(const WebWxSimulator&) = delete;

    // Binds every role and serves on background threads. Throws std::runtime_error when a port
    // cannot be bound, the certificate cannot be loaded or made, or a file cannot be written.
    void start();
    void stop();

    QString hostOf(Role role) const; // "127.0.0.1:PORT"
    QString caFile() const;          // the PEM file a client must trust
    // settings.ini lines pointing [webwx] at the roles and [network] ca_file at caFile().
    QString settingsIni() const;
    const SimulatorOptions& options() const;

    // What a person with the phone does: scan the code, confirm the login; expire the code.
    void scan();
    void confirm();
    void expireQr();
    // The service ends the session (sends and sync checks answer 1101 from now on).
    void endSession();
    void addFailRule(const FailRule& rule);
    void setRegion(Region region, bool moveOnRedirect);
    void setSendHoldMs(int ms);

    QList<RecordedCall> calls() const;
    QList<RecordedCall> callsTo(const QString& pathEnd) const;
    // The Msg objects of the messages received, in order.
    QList<QJsonObject> sentMessages() const;
    QString currentUuid() const;
    void clearCalls();

private:
    struct State;
    std::unique_ptr<State> d;
};

QString RoleName(Role role);

} // namespace tulvex::webwxsim
