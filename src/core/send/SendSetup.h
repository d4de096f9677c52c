#pragma once

#include "compose/Recipients.h"
#include "send/RunInterfaces.h"
#include "send/SendChannel.h"
#include "send/SendOptions.h"
#include "send/SentRecords.h"
#include "wecom/WeComValues.h"

#include <QString>

#include <memory>

namespace tulvex {

class MemberTree;
class ParameterStore;
class Settings;

// Everything a send run takes.
struct SendSetup {
    SendChannel channel = SendChannel::WeCom;
    WeComValues wecom;                          // a copy: API base, company, token, agent
    std::shared_ptr<const MemberTree> members;  // recipient resolution
    qint64 scheme = 0;
    SendMessage message;
    SendOptions options;
    QList<Recipient> pending;                   // the pending list in its shown order
    QString dataFolder;                         // StoreData/ for rendered pictures
    std::shared_ptr<SentRecorder> recorder;     // empty: the local history
    std::shared_ptr<PersonalSender> personal;   // empty: the personal channel is refused
    std::shared_ptr<SendClock> clock;           // empty: real time
};

// The text that refuses a run when the WeCom values lack what the WeCom and
// server channels need (company, secret and token): "企业微信尚未配置.";
// empty when they are complete, and always for the personal channel.
QString WeComNotReadyText(SendChannel channel, const WeComValues& values);

// Where the member tree of a run comes from.
enum class MemberSource {
    PersonalContacts,   // the personal session's contacts
    StoredDirectory,    // the stored copy of the WeCom directory (offline mode)
    OnlineLoad,         // fetched from the WeCom interface
    ServerLoad,         // the company server's directory
};
MemberSource ChooseMemberSource(SendChannel channel, bool offlineDirectory);
// The same with the offline mode as stored.
MemberSource ChooseMemberSource(SendChannel channel, ParameterStore& store);

// What a run is started with, wherever it is started from.
struct SendRunInput {
    SendChannel channel = SendChannel::WeCom;
    WeComValues wecom;
    std::shared_ptr<const MemberTree> members;
    qint64 scheme = 0;
    SmsMessage message;
    QList<Recipient> pending;
    QString dataFolder;
    std::shared_ptr<PersonalSender> personal;   // the personal channel's sender
};

// The setup of a run: the message as a run takes it, the stored options, the
// fixed waits dropped when `[send] skip_fixed_waits` is set, and in the server
// channel the server's record of sent messages in place of the local history.
SendSetup PrepareSendSetup(SendRunInput input, ParameterStore& store, const Settings& settings);

} // namespace tulvex
