#pragma once

#include "Bank/PCM/SampleDataSourceBase.h"

#include <cstdint>

namespace Calypter
{

class SampleBellflow;

/** The data of a legacy upload sample: where its frames lie in the bank's
    PCM image of its file index, answered from the owning sample's record. */
class SampleDataSourceBellflow : public SampleDataSourceBase
{
public:
    SampleDataSourceBellflow(SampleBankBase& bank, const SampleBellflow& owner);
    /** As SampleDataSourceFlat's: the caches go while the source is whole. */
    ~SampleDataSourceBellflow() override;

    int32_t dataFrameCount = 0;
    int32_t pitch16 = 0;

    int32_t getFileHeaderSize() const override { return 64; }
    int32_t getFileIndex() const override;
    int32_t getDataOffset() const override;
    int32_t getDataFrameCount() const override { return dataFrameCount; }
    uint8_t getChannels() const override;
    int32_t getBytesPerSample() const override;
    int32_t getPitch() const override { return pitch16; }
    int32_t getSampleRate() const override;
    bool hasChannelInfo() const override;
    void getChannelState(int32_t channel, int16_t& first, int16_t& second) const override;
    float getChannelGain(int32_t channel) const override;

    /** Unloads and deletes every start cache. */
    void clearStartCaches() { removeStartCaches(); }

private:
    const SampleBellflow& sample;
};

} // namespace Calypter
