#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tulvex::peer {

// The stand-in speaks SQLite; the client sends T-SQL. A batch is cut at ";" into
// statements and each is translated by a fixed table of rewrites:
//   "(nolock)" / "with (nolock)"        dropped
//   "dbo." before a name                dropped
//   "Top n" after the first select      dropped, " LIMIT n" appended
//   getdate()                           datetime('now','localtime')
//   UNIX_TIMESTAMP(x)                   CAST(strftime('%s',x) AS INTEGER)
//   convert(type,x)                     CAST(x AS TEXT|INTEGER)
//   len( / isnull(                      length( / ifnull(
//   @@identity                          last_insert_rowid()
//   N'text'                             'text'
//   "+" next to a text literal or a cast/convert to a character type   ||
//   if [not] exists(q) A else B         evaluated by the stand-in, one branch runs
//   exec sp_name args                   procedures written in code
//   #name                               a temporary table ("#name" in SQLite's temp schema)
//   create table #t (...) / drop table [if exists] #t    temporary tables only
//   if object_id('[tempdb.dbo.]name') is [not] null A [else B]   evaluated like if exists
//   merge [into] T [as] t using S [as] s on C
//     when matched then update set ... when not matched [by target] then insert (...) values (...)
//                                       an update ... from S, then an insert of the rows of S
//                                       that match no row of T
//   set xact_abort on, begin/commit tran  dropped (a command-2 batch is one transaction)
// Statements that do not start with select, insert, update, delete, if, exec, merge or
// create/drop of a temporary table are refused (so are those the table cannot translate).
// Temporary tables are dropped when the request that made them has been answered.
struct Step {
    enum Kind { Sql, IfExists, Procedure };
    Kind kind = Sql;
    QString sql;                 // Sql: the SQLite text; IfExists: the condition query
    bool negate = false;         // IfExists: "if not exists"
    QList<Step> thenSteps;       // IfExists
    QList<Step> elseSteps;       // IfExists (may be empty)
    QString procedure;           // Procedure: lower-case name
    QStringList arguments;       // Procedure: literal values, unquoted
};

// Throws tulvex::Error with a text naming the statement when it cannot be translated.
QList<Step> TranslateBatch(const QString& tsql);

} // namespace tulvex::peer
