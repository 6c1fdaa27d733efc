#pragma once

#include "Context/SubrateProcessor.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace Calypter
{

/** The sub-rate processors of an engine context, in registration order, at
    most `capacity`. Registration and removal happen while no block runs
    (start-up and teardown); the block thread reads the list without a lock.
    Processors are not owned. */
class SubrateProcessorList
{
public:
    static constexpr int capacity = 32;

    /** Appends processor unless it is null, already listed or the list is
        full; true when it is listed afterwards. */
    bool add(SubrateProcessor* processor)
    {
        if (processor == nullptr)
            return false;
        const int n = count.load(std::memory_order_relaxed);
        for (int i = 0; i < n; ++i)
            if (entries[static_cast<std::size_t>(i)] == processor)
                return true;
        if (n == capacity)
            return false;
        entries[static_cast<std::size_t>(n)] = processor;
        count.store(n + 1, std::memory_order_release);
        return true;
    }

    /** Removes processor, keeping the order of the others; absent ones are ignored. */
    void remove(SubrateProcessor* processor)
    {
        const int n = count.load(std::memory_order_relaxed);
        for (int i = 0; i < n; ++i)
        {
            if (entries[static_cast<std::size_t>(i)] != processor)
                continue;
            for (int j = i + 1; j < n; ++j)
                entries[static_cast<std::size_t>(j - 1)] = entries[static_cast<std::size_t>(j)];
            entries[static_cast<std::size_t>(n - 1)] = nullptr;
            count.store(n - 1, std::memory_order_release);
            return;
        }
    }

    int size() const { return count.load(std::memory_order_acquire); }
    /** index in 0..size()-1. */
    SubrateProcessor& get(int index) const { return *entries[static_cast<std::size_t>(index)]; }

private:
    std::array<SubrateProcessor*, capacity> entries{};
    std::atomic<int> count{0};
};

} // namespace Calypter
