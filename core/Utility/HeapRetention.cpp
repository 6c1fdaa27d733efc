/*
 * Fixes two glibc malloc thresholds through mallopt, which also stops glibc from adjusting them
 * while the process runs.
 */
#include "HeapRetention.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Calypter
{

void keepMessageBuffersOnHeap()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        mallopt(M_TRIM_THRESHOLD, 16 << 20);
    });
#endif
}

} // namespace Calypter
