#pragma once

#include <cstddef>

namespace TestSupport
{

/** Counts the heap allocations (and releases) of the calling thread while it lives (a test
    executable that links AllocationCounter.cpp has its global operator new
    replaced; under clang's ThreadSanitizer, the runtime's allocation hooks
    count instead, malloc's blocks too).

    Threads that the test does not run itself (audio threads, for example)
    can be watched instead: from watchThisThread on, each allocation of such
    a thread adds to one process-wide count. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    size_t getCount() const;
    /** Heap blocks the calling thread freed while the counter lived. */
    size_t getReleaseCount() const;

    /** The calling thread's allocations count into the watched count from now
        on, until unwatchThisThread. Allocates nothing. */
    static void watchThisThread();
    static void unwatchThisThread();
    /** Allocations of watched threads since the last reset. */
    static size_t getWatchedCount();
    static void resetWatchedCount();

private:
    size_t start;
    size_t releaseStart;
};

} // namespace TestSupport
