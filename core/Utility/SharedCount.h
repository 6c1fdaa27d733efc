#pragma once

#include <atomic>
#include <cstdint>

namespace Calypter
{

/** A 32-bit count that one thread at a time changes (under its owner's rule)
    and any thread may read without a lock, as the meters do. Every access is
    a relaxed atomic load or store: as cheap as a plain int on the writer's
    path, and a reader sees some whole value the count had. The read-modify
    operators are a load and a store, not one atomic step: writers must not
    race each other. */
class SharedCount
{
public:
    SharedCount(int32_t initial = 0) : value(initial) {}
    SharedCount(const SharedCount& other) : value(other.get()) {}
    SharedCount& operator=(const SharedCount& other)
    {
        set(other.get());
        return *this;
    }
    SharedCount& operator=(int32_t newValue)
    {
        set(newValue);
        return *this;
    }

    int32_t get() const { return value.load(std::memory_order_relaxed); }
    void set(int32_t newValue) { value.store(newValue, std::memory_order_relaxed); }
    operator int32_t() const { return get(); }

    SharedCount& operator+=(int32_t amount)
    {
        set(get() + amount);
        return *this;
    }
    SharedCount& operator-=(int32_t amount)
    {
        set(get() - amount);
        return *this;
    }
    SharedCount& operator++() { return *this += 1; }
    SharedCount& operator--() { return *this -= 1; }

private:
    std::atomic<int32_t> value;
};

} // namespace Calypter
