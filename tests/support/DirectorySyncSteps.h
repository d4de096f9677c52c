#pragma once

// Steps shared by the tests of the directory sync against the WeCom simulator.
#include "WeComSimulator.h"

#include "contacts/DirectorySync.h"

namespace tulvex::test {

// A sync of the simulator's directory into `store` with this token, three
// member lists under way at once.
inline DirectorySyncRequest SyncRequestFor(const wecomsim::WeComSimulator& sim, const QString& token,
                                           DirectoryStore store = DirectoryStore::Local)
{
    DirectorySyncRequest r;
    r.store = store;
    r.apiBase = sim.baseUrl();
    r.corpId = sim.options().corpId;
    r.secret = sim.options().secret;
    r.token = token;
    r.maxInFlight = 3;
    return r;
}

} // namespace tulvex::test
