#pragma once

#include "cli/Commands.h"

#include <QSqlDatabase>

namespace tulvex {
struct WeComValues;
class ParameterStore;
} // namespace tulvex

namespace tulvex::cli {

// tulvex wecom token
int WeComTokenCommand(const Invocation& inv, const QStringList& args, QTextStream& out, QTextStream& err);

// The WeCom values as the window has them for the stored channel: the local
// parameters, and in server mode (`serverMode`) the company server's, after
// signing in with the last connection used in the window. Returns the reason
// on one line when that is not possible, empty on success.
QString LoadStoredWeComValues(const QSqlDatabase& db, bool serverMode, ParameterStore& local, WeComValues& values);

} // namespace tulvex::cli
