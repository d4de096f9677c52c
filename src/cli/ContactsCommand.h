#pragma once

#include "cli/Commands.h"

namespace tulvex::cli {

// tulvex contacts sync: the local WeCom directory sync without a window.
int ContactsSyncCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err);

} // namespace tulvex::cli
