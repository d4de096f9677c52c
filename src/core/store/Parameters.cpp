/*
 * Reads and writes numbered rows of _parameter with bound values.
 */
#include "store/Parameters.h"

#include "store/Sql.h"

#include <QVariant>

namespace tulvex {

// If nm has several rows, the one with the lowest Uniqid is read.
QString GetParaValue(const QSqlDatabase& db, int nm)
{
    QSqlQuery q = RunQuery(db, QStringLiteral("select ParaValue from _parameter where NM=? order by Uniqid"), {nm});
    return q.next() ? q.value(0).toString() : QString();
}

bool ParaExists(const QSqlDatabase& db, int nm)
{
    QSqlQuery q = RunQuery(db, QStringLiteral("select 1 from _parameter where NM=?"), {nm});
    return q.next();
}

// Looks before writing because no unique index on NM exists to turn an insert into an update.
int SetParaValue(const QSqlDatabase& db, int nm, const QString& value)
{
    if (ParaExists(db, nm))
        ExecSQL(db, QStringLiteral("Update _parameter set ParaValue=? where NM=?"), {value, nm});
    else
        ExecSQL(db, QStringLiteral("Insert Into _parameter(ParaValue,NM) values (?,?)"), {value, nm});
    return 1;
}

} // namespace tulvex
