/*
 * Answers playback questions about one sample from its record: where each start type begins, where
 * reverse play begins, and which decoder state belongs to a start. Frames come from the sample's
 * own data source or the shared sample's, while positions and states stay its own.
 */
#include "Bank/PCM/SampleBellflow.h"

#include <algorithm>

namespace Calypter
{

SampleBellflow::SampleBellflow(SampleBankBase& bank) : ownData(bank, *this)
{
}

SampleDataSourceBase* SampleBellflow::getDataSource() const
{
    return sharedSample != nullptr ? &sharedSample->ownData : const_cast<SampleDataSourceBellflow*>(&ownData);
}

uint32_t SampleBellflow::getStart(int32_t startType) const
{
    if (startType == 0)
        return record.start;
    if (startType == 1)
        return record.additionalStart1;
    // Types 2 to 6 map to entries 0 to 4, so type 5 reads additionalStarts[3].
    if (startType >= 2 && startType <= 6)
        return record.additionalStarts[static_cast<size_t>(startType - 2)];
    if (startType == 7)
        return record.startType7;
    if (startType == 8)
        return record.startType8;
    return 0;
}

uint32_t SampleBellflow::getReverseStart() const
{
    return std::min(record.reverseStart, record.reverseEnd);
}

void SampleBellflow::getStartState(int32_t startType, int32_t channel, int16_t& first, int16_t& second) const
{
    first = 0;
    second = 0;
    if (startType < 0 || startType >= numStartTypes || channel < 0 || channel > 1)
        return;
    // Channel 1 with start type 2 reads entry 1 × 9 + 2 = 11.
    const auto& pair = startStateTable[static_cast<size_t>(channel * numStartTypes + startType)];
    // The shift drops the fraction of the 16.16 value: 0x00018000 (1.5) gives 1.
    first = static_cast<int16_t>(pair[0] >> 16);
    second = static_cast<int16_t>(pair[1] >> 16);
}

std::array<int32_t, 9> SampleBellflow::getStarts() const
{
    std::array<int32_t, 9> starts{};
    for (int32_t t = 0; t < numStartTypes; ++t)
        starts[static_cast<size_t>(t)] = static_cast<int32_t>(getStart(t));
    return starts;
}

} // namespace Calypter
