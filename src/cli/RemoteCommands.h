#pragma once

#include "cli/Commands.h"

namespace tulvex::cli {

// tulvex remote probe|query|exec --host H [--port P] [SQL]
int RemoteProbeCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err);
int RemoteQueryCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err);
int RemoteExecCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err);

// One dataset value as the query command writes it: "\t", "\n", "\r" and "\\" escaped,
// NULL as "\N".
QString EscapeCell(const QString& text);

} // namespace tulvex::cli
