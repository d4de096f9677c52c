#pragma once

#include "WeComSimulator.h"

#include "wecom/WeComValues.h"

namespace tulvex::test {

// WeCom values that address a running simulator: its base URL, its company id
// and secret, the directory's first application and the given token.
inline WeComValues ValuesFor(const wecomsim::WeComSimulator& sim, const QString& token = {})
{
    WeComValues v;
    v.ApiBaseUrl = sim.baseUrl();
    v.CorpId = sim.options().corpId;
    v.CorpSecret = sim.options().secret;
    v.AccessToken = token;
    v.AgentId = QString::number(sim.options().directory.agents.value(0).agentid);
    return v;
}

} // namespace tulvex::test
