#include "Performance/DynamicTrack.h"

#include <algorithm>

namespace Calypter
{

DynamicTrack::~DynamicTrack()
{
    signalSelectors.detachAll();
}

void DynamicTrack::prepareBlock()
{
}

void DynamicTrack::renderPatchesBeforeVoices(int)
{
}

void DynamicTrack::renderVoices(int)
{
}

void DynamicTrack::renderPatchesAfterVoices(int)
{
}

void DynamicTrack::mix()
{
}

bool DynamicTrack::isActive() const
{
    const int32_t state = getActivationState();
    return state == 2 || state == 3;
}

bool DynamicTrack::isProcessed() const
{
    return getTrackType() == TrackTypeInstrument && isActive() && getPauseCount() == 0;
}

bool DynamicTrack::addPreviousSoundingData(SoundingTrackData& data)
{
    if (numPreviousSoundingData >= maxPreviousSoundingData)
        return false;
    previousSoundingData[static_cast<std::size_t>(numPreviousSoundingData++)] = &data;
    return true;
}

void DynamicTrack::removePreviousSoundingData(SoundingTrackData& data)
{
    const auto begin = previousSoundingData.begin();
    const auto end = begin + numPreviousSoundingData;
    const auto found = std::find(begin, end, &data);
    if (found == end)
        return;
    std::copy(found + 1, end, found);
    previousSoundingData[static_cast<std::size_t>(--numPreviousSoundingData)] = nullptr;
}

void DynamicTrack::releaseAllNotes()
{
}

void DynamicTrack::resetHeldNotes()
{
}

} // namespace Calypter
