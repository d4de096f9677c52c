/*
 * Sleeps the calling thread, ignoring waits of zero or less.
 */
#include "send/RunInterfaces.h"

#include <QThread>

namespace tulvex {

void RealSendClock::waitMs(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace tulvex
