#pragma once

#include "Client.h"

// Short poll and ping times for clients talking to a server of the same test.
inline Calypter::ClientTiming fastTiming()
{
    Calypter::ClientTiming timing;
    timing.pollTimeoutMs = 200;
    timing.pingTimeoutMs = 5000;
    return timing;
}
