#pragma once

#include "Utility/DeletedAtShutdown.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

/** The processor as the cost books see it: its clock rate, its core count
    and the cycles of one audio block (64 frames at 48 kHz, 1333.33 µs).
    A process-wide singleton created empty on first use and deleted at
    shutdown; the context manager's global set-up initialises it.

    Readers on any thread; init runs during the global set-up.
*/
class CpuInfo : public DeletedAtShutdown
{
public:
    /** The duration of one audio block in microseconds. */
    static constexpr double blockMicroseconds = 1333.3333333333333;

    /** The singleton, created on first use; null only while it is being made. */
    static CpuInfo* getInstance();
    static CpuInfo* getIfExists();

    CpuInfo();
    ~CpuInfo() override;

    /** Sets the clock rate (whole MHz) and the core count. A clock of 0 or
        less is measured instead: the cycle counter's rate against the
        monotonic clock over measureMs. A core count below 1 takes the
        machine's. */
    void init(int32_t clockMHz, int32_t numCores, int measureMs = 20);

    bool isInitialised() const { return initialised.load(); }
    int32_t getNumCores() const { return numCores.load(); }
    /** MHz; 0 until init. */
    double getClockRate() const { return clockRate.load(); }
    double getSecondsPerCycle() const { return secondsPerCycle.load(); }
    /** clock rate × 1333.33, truncated: the cycles of one audio block; 0 until init. */
    uint32_t getCyclesPerBlock() const { return cyclesPerBlock.load(); }

    /** The cycle counter's rate in MHz, measured over ms milliseconds. */
    static double measureClockMHz(int ms);
    /** The cycles of one block at a clock rate. */
    static uint32_t cyclesPerBlockAt(double clockMHz);

private:
    std::atomic<bool> initialised{false};
    std::atomic<int32_t> numCores{1};
    std::atomic<double> clockRate{0.0};
    std::atomic<double> secondsPerCycle{0.0};
    std::atomic<uint32_t> cyclesPerBlock{0};
};

} // namespace Calypter
