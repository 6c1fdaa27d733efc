/*
 * Reads the data layout, coefficients and gains from the owning sample's record on every call, so
 * changes to the record show at once, though existing start caches keep their byte ranges.
 */
#include "Bank/PCM/SampleDataSourceBellflow.h"

#include "Bank/PCM/SampleBellflow.h"

namespace Calypter
{

SampleDataSourceBellflow::SampleDataSourceBellflow(SampleBankBase& owner, const SampleBellflow& ownerSample)
    : SampleDataSourceBase(&owner), sample(ownerSample)
{
}

SampleDataSourceBellflow::~SampleDataSourceBellflow()
{
    // Once the base destructor runs, the overrides here no longer answer. The record they read
    // still exists, because SampleBellflow declares it before ownData.
    removeStartCaches();
}

int32_t SampleDataSourceBellflow::getFileIndex() const
{
    return sample.record.fileIndex;
}

int32_t SampleDataSourceBellflow::getDataOffset() const
{
    return static_cast<int32_t>(sample.record.dataOffset);
}

uint8_t SampleDataSourceBellflow::getChannels() const
{
    return sample.record.channels;
}

int32_t SampleDataSourceBellflow::getBytesPerSample() const
{
    return sample.record.bytesPerSample;
}

int32_t SampleDataSourceBellflow::getSampleRate() const
{
    return static_cast<int32_t>(sample.record.sampleRate);
}

bool SampleDataSourceBellflow::hasChannelInfo() const
{
    return (sample.record.flags & 0x20) != 0;
}

void SampleDataSourceBellflow::getChannelState(int32_t channel, int16_t& first, int16_t& second) const
{
    // Any channel other than 1 gets the values of channel 0.
    const auto& coefficients = channel == 1 ? sample.record.coefficients1 : sample.record.coefficients0;
    first = coefficients[0];
    second = coefficients[1];
}

float SampleDataSourceBellflow::getChannelGain(int32_t channel) const
{
    const int32_t gain = channel == 1 ? sample.record.gain1 : sample.record.gain0;
    // The divisor is 2^29, so a stored gain of 268435456 gives 0.5.
    return static_cast<float>(static_cast<double>(gain) / 536870912.0);
}

} // namespace Calypter
