/*
 * Closes the calling thread's own database connection and cached HTTP connections.
 */
#include "common/OffThread.h"

#include "net/HttpTransport.h"
#include "store/Database.h"

namespace tulvex {

void EndWorkOnThisThread()
{
    LocalDatabase::closeThisThread();
    CloseConnectionsOfThisThread();
}

} // namespace tulvex
