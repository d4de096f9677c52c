#pragma once

#include <QList>
#include <QMap>
#include <QSqlDatabase>
#include <QString>

#include <optional>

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

// The local parameter store on this thread's database connection, or on the
// connection it is given.
class LocalParameterStore : public ParameterStore {
public:
    LocalParameterStore() = default;
    explicit LocalParameterStore(QSqlDatabase db) : db_(std::move(db)) {}
    QString get(int nm) override;
    void set(int nm, const QString& value) override;

private:
    std::optional<QSqlDatabase> db_;
};

} // namespace tulvex
