#include "Engine/CpuInfo.h"

#include "Utility/SingletonHolder.h"

namespace Calypter
{
namespace
{
SingletonHolder<CpuInfo> holder;

/** Microseconds in one audio block of 64 frames at 48 kHz. */
constexpr double blockMicroseconds = 1333.3333333333333;
} // namespace

CpuInfo* CpuInfo::getInstance()
{
    return holder.get([] { return new CpuInfo; });
}

CpuInfo::CpuInfo() = default;

CpuInfo::~CpuInfo()
{
    holder.clear(this);
}

void CpuInfo::init(int32_t clockMHz, int32_t cores)
{
    const double rate = static_cast<double>(clockMHz);
    numCores.store(cores);
    clockRate.store(rate);
    secondsPerCycle.store(rate > 0.0 ? 1e-6 / rate : 0.0);
    const double cycles = rate * blockMicroseconds;
    cyclesPerBlock.store(cycles > 0.0 && cycles < 4294967296.0 ? static_cast<uint32_t>(cycles) : 0u);
    initialised.store(true);
}

} // namespace Calypter
