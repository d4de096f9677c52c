/*
 * Serves numbered settings from a given connection or, without one, from the calling thread's
 * connection, looked up anew at each call.
 */
#include "store/ParameterStore.h"

#include "store/Database.h"
#include "store/Parameters.h"

namespace tulvex {

// A number stored as empty text is left out too.
QMap<int, QString> ParameterStore::getMany(const QList<int>& numbers)
{
    QMap<int, QString> out;
    for (int nm : numbers) {
        const QString v = get(nm);
        if (!v.isEmpty())
            out.insert(nm, v);
    }
    return out;
}

QString LocalParameterStore::get(int nm)
{
    return GetParaValue(db_ ? *db_ : LocalDb(), nm);
}

void LocalParameterStore::set(int nm, const QString& value)
{
    SetParaValue(db_ ? *db_ : LocalDb(), nm, value);
}

} // namespace tulvex
