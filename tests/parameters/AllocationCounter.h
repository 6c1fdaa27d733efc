#pragma once

#include <cstddef>

namespace ParameterTest
{

/** Counts the heap allocations of the calling thread while it lives (this
    test executable replaces the global operator new). */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    size_t getCount() const;

private:
    size_t start;
};

} // namespace ParameterTest
