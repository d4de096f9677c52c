#pragma once

#include <QList>
#include <QMap>
#include <QString>

namespace tulvex {

// Where numbered settings live: the local _parameter table, or the company
// server's in server mode.
class ParameterStore {
public:
    virtual ~ParameterStore() = default;
    virtual QString get(int nm) = 0;
    virtual void set(int nm, const QString& value) = 0;
    // Several numbers in one go; numbers without a value are missing from the map.
    virtual QMap<int, QString> getMany(const QList<int>& numbers);
};

// The local parameter store on this thread's database connection.
class LocalParameterStore : public ParameterStore {
public:
    QString get(int nm) override;
    void set(int nm, const QString& value) override;
};

} // namespace tulvex
