#pragma once

#include <chrono>
#include <cstdint>

namespace Calypter
{

/** A named span of work timed on the monotonic clock, from construction to
    now. It reports nothing by itself: a debugger or a profiler reads it.
    A value type of one thread; allocates nothing. */
class TimingProbe
{
public:
    /** name: a string literal (not copied). */
    explicit TimingProbe(const char* name) : probeName(name), start(std::chrono::steady_clock::now()) {}

    TimingProbe(const TimingProbe&) = delete;
    TimingProbe& operator=(const TimingProbe&) = delete;

    const char* getName() const { return probeName; }
    /** Nanoseconds since construction. */
    int64_t getElapsedNanoseconds() const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    }

private:
    const char* probeName;
    std::chrono::steady_clock::time_point start;
};

} // namespace Calypter
