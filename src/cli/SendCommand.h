#pragma once

#include "cli/Commands.h"

namespace tulvex::cli {

// tulvex send --scheme NAME|ID [--message ID] [--yes]
int SendCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err);

} // namespace tulvex::cli
