/*
 * Builds the shared record on the first call and returns it by reference.
 */
#include "compose/SmsConfig.h"

namespace tulvex {

TSMSCONFIG& SmsConfig()
{
    static TSMSCONFIG config;
    return config;
}

} // namespace tulvex
