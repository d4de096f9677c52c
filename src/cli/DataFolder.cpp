/*
 * Ties the local database to the lifetime of one object: open loads the shared settings, which the
 * database open needs, and open_ makes the destructor skip all closing when open failed or was not
 * called.
 */
#include "cli/DataFolder.h"

#include "common/AppContext.h"
#include "common/Error.h"
#include "net/HttpTransport.h"
#include "store/Database.h"

namespace tulvex::cli {

bool OpenDataFolder::open(const Invocation& inv, QTextStream& err)
{
    App().settings = Settings::load(inv.dataDir);
    App().ProgramFolder = inv.dataDir;
    try {
        LocalDatabase::open(inv.dataDir, App().settings);
    } catch (const Error& e) {
        err << e.text() << Qt::endl;
        return false;
    }
    open_ = true;
    return true;
}

OpenDataFolder::~OpenDataFolder()
{
    if (!open_)
        return;
    CloseConnectionsOfThisThread();
    LocalDatabase::closeThisThread();
    LocalDatabase::close();
}

} // namespace tulvex::cli
