#pragma once

#include <cstdint>

namespace rpcz {

// Milliseconds on a monotonic clock of arbitrary origin. Deadlines are counted
// on it, so changes of the system time neither fire nor hold back a deadline.
uint64_t clock_ms();

}  // namespace rpcz
