/*
 * Translates between the stored channel text and SendChannel, and switches the process from one
 * channel to another. A switch sets the mode and the WeCom values in memory first and stores the
 * number last.
 */
#include "send/SendChannel.h"

#include "common/AppContext.h"
#include "store/NamedParameters.h"
#include "store/ParameterStore.h"
#include "wecom/WeComValues.h"

namespace tulvex {

std::optional<SendChannel> ParseChannel(const QString& stored)
{
    // The match is exact after trimming: " 1 " names WeCom, "01" names nothing.
    const QString v = stored.trimmed();
    if (v == QLatin1String("0"))
        return SendChannel::Personal;
    if (v == QLatin1String("1"))
        return SendChannel::WeCom;
    if (v == QLatin1String("2"))
        return SendChannel::Server;
    return std::nullopt;
}

std::optional<SendChannel> StoredChannel(ParameterStore& store)
{
    return ParseChannel(store.get(ParaNo::Channel));
}

SendChannel ChannelInUse(ParameterStore& store)
{
    return StoredChannel(store).value_or(SendChannel::Personal);
}

void SetChannel(SendChannel channel, ParameterStore& local)
{
    App().ServerMode = channel == SendChannel::Server;
    if (channel == SendChannel::WeCom)
        LoadWeComValues(local, WeCom());
    else
        ClearWeComCredentials(WeCom());
    // The enumerators' numbers are the texts ParseChannel reads, so renumbering them would change
    // what stored values mean.
    WriteParaInt(local, ParaNo::Channel, static_cast<int>(channel));
}

void SetChannel(SendChannel channel)
{
    LocalParameterStore local;
    SetChannel(channel, local);
}

} // namespace tulvex
