/*
 * Answers where a sample's data lies and how it is laid out by reading its bound table in place on
 * each call. bind comes first: until then, or with a null table, the getters fall back to fixed
 * values such as 0 frames, 1 channel and a gain of 1. The file base offset is the exception, as it
 * comes from the bank instead of the table.
 */
#include "Bank/PCM/SampleDataSourceFlat.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleBankMetadata_generated.h"

#include <cmath>
#include <limits>

namespace Calypter
{

SampleDataSourceFlat::~SampleDataSourceFlat()
{
    // The base destructor would be too late for this: by then virtual calls no longer reach this
    // class's overrides.
    removeStartCaches();
}

void SampleDataSourceFlat::bind(SampleBankBase& owner, const Flat::SampleData* data)
{
    setBank(&owner);
    table = data;
}

int32_t SampleDataSourceFlat::getFileBaseOffset(int32_t fileIndex) const
{
    const uint64_t offset = bank != nullptr ? bank->getPcmChunkOffset(fileIndex) : 0;
    return offset > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? -1 : static_cast<int32_t>(offset);
}

int32_t SampleDataSourceFlat::getFileIndex() const
{
    return table != nullptr ? table->fileIndex() : 0;
}

int32_t SampleDataSourceFlat::getDataOffset() const
{
    return table != nullptr ? static_cast<int32_t>(table->dataOffset()) : 0;
}

int32_t SampleDataSourceFlat::getDataFrameCount() const
{
    return table != nullptr ? static_cast<int32_t>(table->dataFrameCount()) : 0;
}

uint8_t SampleDataSourceFlat::getChannels() const
{
    return table != nullptr ? table->channels() : 1;
}

int32_t SampleDataSourceFlat::getBytesPerSample() const
{
    return table != nullptr ? table->bytesPerSample() : 1;
}

int32_t SampleDataSourceFlat::getPitch() const
{
    const double fixed = table != nullptr ? static_cast<double>(table->pitch()) * 65536.0 : 0.0;
    // Written as a negated comparison so that NaN lands here too and becomes 0; casting NaN or an
    // out-of-range double would be undefined. A pitch of 1.5 gives 98304, and -40000 gives the
    // minimum.
    if (!(fixed > static_cast<double>(std::numeric_limits<int32_t>::min())))
        return std::isnan(fixed) ? 0 : std::numeric_limits<int32_t>::min();
    if (fixed > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(fixed);
}

int32_t SampleDataSourceFlat::getSampleRate() const
{
    return table != nullptr ? static_cast<int32_t>(table->sampleRate()) : 0;
}

bool SampleDataSourceFlat::hasChannelInfo() const
{
    return table != nullptr && table->hasChannelInfo();
}

void SampleDataSourceFlat::getChannelState(int32_t channel, int16_t& first, int16_t& second) const
{
    // Zeroed first, so that each early return below leaves both outputs defined.
    first = 0;
    second = 0;
    const auto* infos = table != nullptr ? table->channelInfo() : nullptr;
    if (infos == nullptr || channel < 0 || static_cast<uint32_t>(channel) >= infos->size())
        return;
    const auto* state = infos->Get(static_cast<uint32_t>(channel))->state();
    if (state == nullptr || state->size() != 2)
        return;
    // The low half is taken as a signed value: 65535 becomes -1.
    first = static_cast<int16_t>(state->Get(0) & 0xFFFF);
    second = static_cast<int16_t>(state->Get(1) & 0xFFFF);
}

float SampleDataSourceFlat::getChannelGain(int32_t channel) const
{
    const auto* infos = table != nullptr ? table->channelInfo() : nullptr;
    if (infos == nullptr || channel < 0 || static_cast<uint32_t>(channel) >= infos->size())
        return 1.0f;
    return infos->Get(static_cast<uint32_t>(channel))->gain();
}

} // namespace Calypter
