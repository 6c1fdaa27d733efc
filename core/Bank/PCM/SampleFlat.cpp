/*
 * Gives the playback view of one sample: start points, loop and reverse bounds, flags and initial
 * channel state, read from the bound table at each call. The audio data behind it comes from its
 * own source or, when a shared sample is bound, from that sample's source. Without a table the
 * getters answer 0 or false, and -1 as the last frame.
 */
#include "Bank/PCM/SampleFlat.h"

#include "Bank/PCM/SampleBankMetadata_generated.h"

#include <cmath>

namespace Calypter
{

void SampleFlat::bind(const Flat::Sample* sample, SampleFlat* shared)
{
    // Only the pointers are kept, so the table and the shared sample must stay alive while this
    // one is used. ownData is left alone here and has its own bind.
    table = sample;
    sharedSample = shared;
}

bool SampleFlat::hasOwnData() const
{
    return table != nullptr && table->data_type() == Flat::SampleDataKind_SampleData
           && table->data_as_SampleData() != nullptr;
}

SampleDataSourceBase* SampleFlat::getDataSource() const
{
    // Follows shared samples until one shares nothing, so a chain must not lead back to itself.
    return sharedSample != nullptr ? sharedSample->getDataSource() : &ownData;
}

int32_t SampleFlat::getLoopTune() const
{
    // A loopTune of 1.27 gives 12, and -1.27 gives -12.
    return table != nullptr ? static_cast<int32_t>(std::trunc(table->loopTune() * 10.0f)) : 0;
}

bool SampleFlat::isOneShot() const
{
    return table != nullptr && table->oneShot();
}

bool SampleFlat::isReverse() const
{
    return table != nullptr && table->reverse();
}

bool SampleFlat::hasLevelBoost() const
{
    return table != nullptr && table->levelBoost();
}

bool SampleFlat::isCachedWhole() const
{
    return table != nullptr && table->cacheWhole();
}

uint32_t SampleFlat::getStart(int32_t startType) const
{
    if (table == nullptr)
        return 0;
    if (startType == 0)
        return table->start();
    if (startType >= 1 && startType <= 6)
    {
        // The list counts from 0: type 3 reads entry 2, and a list of two entries gives 0 for it.
        const auto* starts = table->additionalStarts();
        const uint32_t index = static_cast<uint32_t>(startType - 1);
        return starts != nullptr && index < starts->size() ? starts->Get(index) : 0;
    }
    if (startType == 7)
        return table->startType7();
    if (startType == 8)
        return table->startType8();
    return 0;
}

int32_t SampleFlat::getLastFrame() const
{
    // The index is inclusive: 100 frames give 99, and 0 frames give -1, as without a table.
    return table != nullptr ? static_cast<int32_t>(table->frameCount() - 1) : -1;
}

uint32_t SampleFlat::getLoopStart() const
{
    return table != nullptr ? table->loopStart() : 0;
}

int32_t SampleFlat::getReverseEnd() const
{
    if (table == nullptr || table->reverseEnd() == 0)
        return getLastFrame();
    // The stored end is exclusive, with 0 meaning unset: 500 gives 499.
    return static_cast<int32_t>(table->reverseEnd() - 1);
}

uint32_t SampleFlat::getReverseStart() const
{
    if (table == nullptr)
        return 0;
    return table->reverseStart() != 0 ? table->reverseStart() : table->start();
}

void SampleFlat::getStartState(int32_t startType, int32_t channel, int16_t& first, int16_t& second) const
{
    first = 0;
    second = 0;
    const Flat::StartStates* states = table != nullptr ? table->startStates() : nullptr;
    if (states == nullptr || channel < 0)
        return;
    // Stays null for an unknown start type or an absent list, which leaves both outputs at 0.
    const Flat::ChannelPairs* list = nullptr;
    if (startType == 0)
        list = states->type0();
    else if (startType == 8)
        list = states->type8();
    else if (startType == 7)
        list = states->type7();
    else if (startType >= 1 && startType <= 6 && states->types1to6() != nullptr
             && static_cast<uint32_t>(startType - 1) < states->types1to6()->size())
        list = states->types1to6()->Get(static_cast<uint32_t>(startType - 1));
    const auto* pairs = list != nullptr ? list->pairs() : nullptr;
    if (pairs == nullptr || static_cast<uint32_t>(channel) >= pairs->size())
        return;
    const Flat::Pair* pair = pairs->Get(static_cast<uint32_t>(channel));
    // The state is the upper half of the stored value: 0x00030005 gives 3.
    first = static_cast<int16_t>(pair->first() >> 16);
    second = static_cast<int16_t>(pair->second() >> 16);
}

} // namespace Calypter
