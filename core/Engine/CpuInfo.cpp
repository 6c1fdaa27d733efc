/*
 * Takes the processor's clock rate as given or measures it, then derives the cycles of one audio
 * block from it. The results sit in separate atomics of a singleton that its destructor removes
 * from the holder.
 */
#include "Engine/CpuInfo.h"

#include "Thread/Clock.h"
#include "Thread/CycleCounter.h"
#include "Utility/SingletonHolder.h"

#include <chrono>
#include <thread>

namespace Calypter
{
namespace
{
SingletonHolder<CpuInfo> holder;
}

CpuInfo* CpuInfo::getInstance()
{
    return holder.get([] { return new CpuInfo; });
}

CpuInfo* CpuInfo::getIfExists()
{
    return holder.getIfExists();
}

CpuInfo::CpuInfo() = default;

CpuInfo::~CpuInfo()
{
    holder.clear(this);
}

// Clamped at both ends because converting an out-of-range double to uint32_t is undefined. At 1000
// MHz, 1000 × 1333.33 gives 1333333 cycles.
uint32_t CpuInfo::cyclesPerBlockAt(double clock)
{
    const double cycles = clock * blockMicroseconds;
    return cycles <= 0.0 ? 0u : cycles >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles);
}

double CpuInfo::measureClockMHz(int ms)
{
    const double startMs = getMillisecondTimeHiRes();
    const uint64_t startCycles = readCycleCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 1));
    const uint64_t cycles = readCycleCounter() - startCycles;
    // Cycles per microsecond are MHz, hence the conversion from milliseconds.
    const double elapsedUs = (getMillisecondTimeHiRes() - startMs) * 1000.0;
    return elapsedUs > 0.0 ? static_cast<double>(cycles) / elapsedUs : 0.0;
}

void CpuInfo::init(int32_t clock, int32_t cores, int measureMs)
{
    // A clock of 0 would make every cost budget 0.
    const double rate = clock > 0 ? static_cast<double>(clock) : static_cast<double>(static_cast<int64_t>(measureClockMHz(measureMs)));
    const int32_t coreCount = cores >= 1 ? cores : static_cast<int32_t>(std::thread::hardware_concurrency());
    numCores.store(coreCount >= 1 ? coreCount : 1);
    clockRate.store(rate);
    secondsPerCycle.store(rate > 0.0 ? 1e-6 / rate : 0.0);
    cyclesPerBlock.store(cyclesPerBlockAt(rate));
    // Stored last, so a reader that sees true also sees the four values above.
    initialised.store(true);
}

} // namespace Calypter
