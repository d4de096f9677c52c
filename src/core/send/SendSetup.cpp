/*
 * Gathers all that a send run takes into one SendSetup and settles the questions that come before
 * it. One check yields the text that refuses a run, another picks the source of the member tree,
 * and PrepareSendSetup moves the input over and adds the stored options.
 */
#include "send/SendSetup.h"

#include "common/Settings.h"
#include "send/ServerRecorder.h"
#include "store/NamedParameters.h"
#include "store/ParameterStore.h"

namespace tulvex {

QString WeComNotReadyText(SendChannel channel, const WeComValues& values)
{
    if (channel == SendChannel::Personal)
        return {};
    if (values.CorpId.isEmpty() || values.CorpSecret.isEmpty() || values.AccessToken.isEmpty())
        return QStringLiteral("企业微信尚未配置.");
    return {};
}

// The offline flag counts only in the WeCom channel; the other two have one fixed source each,
// whatever the flag says.
MemberSource ChooseMemberSource(SendChannel channel, bool offlineDirectory)
{
    switch (channel) {
    case SendChannel::Personal:
        return MemberSource::PersonalContacts;
    case SendChannel::Server:
        return MemberSource::ServerLoad;
    case SendChannel::WeCom:
        break;
    }
    return offlineDirectory ? MemberSource::StoredDirectory : MemberSource::OnlineLoad;
}

MemberSource ChooseMemberSource(SendChannel channel, ParameterStore& store)
{
    return ChooseMemberSource(channel, ReadParaFlag(store, ParaNo::OfflineDirectory));
}

SendSetup PrepareSendSetup(SendRunInput input, ParameterStore& store, const Settings& settings)
{
    SendSetup setup;
    setup.channel = input.channel;
    setup.wecom = std::move(input.wecom);
    setup.members = std::move(input.members);
    setup.scheme = input.scheme;
    setup.message = SendMessage::FromStored(input.message);
    setup.options = SendOptions::FromParameters(store);
    // The setting can only drop the waits. Unset or false, it leaves what the stored parameters
    // gave.
    if (settings.flag(QStringLiteral("send/skip_fixed_waits"), false))
        setup.options.fixedWaits = false;
    setup.pending = std::move(input.pending);
    setup.dataFolder = std::move(input.dataFolder);
    setup.personal = std::move(input.personal);
    // Reads setup.wecom, not input.wecom, which was moved from above. In the other channels the
    // recorder stays empty.
    if (setup.channel == SendChannel::Server)
        setup.recorder = std::make_shared<ServerSentRecorder>(setup.wecom.CorpId, setup.wecom.AgentId);
    return setup;
}

} // namespace tulvex
