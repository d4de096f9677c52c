#pragma once

#include "cli/Commands.h"

namespace tulvex::cli {

// tulvex sheet dump FILE
int SheetDumpCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err);

} // namespace tulvex::cli
