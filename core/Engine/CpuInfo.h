#pragma once

#include "Utility/DeletedAtShutdown.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

/** What the engine knows of the processor: its clock, its cores and the
    processor cycles in one audio block (64 frames at 48 kHz, 1333.33 µs), on
    which cycle budgets and CPU meters are based.

    A shut-down singleton, created empty on first use; the global one-time
    set-up of the engine contexts fills it (init). Any thread may read it. */
class CpuInfo : public DeletedAtShutdown
{
public:
    /** The instance, created empty on first use; null only while its constructor runs. */
    static CpuInfo* getInstance();

    CpuInfo();
    ~CpuInfo() override;

    /** Sets the clock rate (whole MHz) and the core count, and derives seconds
        per cycle and cycles per block (the clock x 1333.3333333333333,
        truncated toward zero). Called while the engine is set up. */
    void init(int32_t clockMHz, int32_t numCores);

    bool isInitialised() const { return initialised.load(); }
    int32_t getNumCores() const { return numCores.load(); }
    /** MHz; 0 until init. */
    double getClockRate() const { return clockRate.load(); }
    double getSecondsPerCycle() const { return secondsPerCycle.load(); }
    /** Processor cycles in one audio block; 0 until init. */
    uint32_t getCyclesPerBlock() const { return cyclesPerBlock.load(); }

private:
    std::atomic<bool> initialised{false};
    std::atomic<int32_t> numCores{1};
    std::atomic<double> clockRate{0.0};
    std::atomic<double> secondsPerCycle{0.0};
    std::atomic<uint32_t> cyclesPerBlock{0};
};

} // namespace Calypter
