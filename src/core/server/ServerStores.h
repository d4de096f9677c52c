#pragma once

#include "store/ParameterStore.h"
#include "wecom/WeComValues.h"

namespace tulvex::server {

// Numbered settings kept in the company server's _parameter (current server).
class ServerParameterStore : public ParameterStore {
public:
    QString get(int nm) override;
    void set(int nm, const QString& value) override;
    QMap<int, QString> getMany(const QList<int>& numbers) override;
};

// The application cache in the company server's wx_agentlist (current server).
class ServerApplicationCache : public ApplicationCache {
public:
    int replace(const QString& corpid, const QString& secret, const QList<AgentRow>& rows) override;
    QList<AgentRow> list() override;
    void remove(qint64 uniqid) override;
};

} // namespace tulvex::server
