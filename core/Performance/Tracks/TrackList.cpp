/*
 * Keeps the ordered list of a performance's tracks, created on demand and deleted with the list.
 * When the children change, the header's hook passes the changed index to both refresh methods, so
 * default names and program indices follow the new positions. The totals are summed afresh from
 * the tracks on each call and stored nowhere.
 */
#include "Performance/Tracks/TrackList.h"

#include "Context/SynthLimits.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Voices/SoundingTrackData.h"

#include <algorithm>

namespace Calypter
{

TrackList::TrackList(PerformanceServices* owner, const std::string& name)
    : PerformanceSignalList<DynamicTrack>(name, owner)
{
}

TrackList::~TrackList()
{
    // Done here rather than left to a base destructor, where virtual calls would no longer reach
    // this class's overrides.
    dropListeners();
    deleteChildren(0, getNumChildren(), ChangedInternallyDirect);
}

std::string TrackList::getChildStorageTypeName() const
{
    return "ZarvProtocolMessage.Track";
}

int TrackList::getMaxNumChildren() const
{
    return SynthLimits::getNominalMaxInstrumentTracks() + SynthLimits::getNominalMaxAuxTracks();
}

ServerObject* TrackList::createChild(int index)
{
    return new DynamicTrack(getIndexName(index), getPerformanceServices());
}

void TrackList::refreshDefaultNames(int first)
{
    for (int i = std::max(first, 0); i < getNumChildren(); ++i)
        if (DynamicTrack* track = getSignal(i))
            track->refreshDefaultName();
}

void TrackList::refreshTrackIndices(int first)
{
    // A negative first means the whole list, and one past the end does nothing. The loop runs to
    // the end because an insertion or removal shifts the later tracks too.
    for (int i = std::max(first, 0); i < getNumChildren(); ++i)
        if (DynamicTrack* track = getSignal(i))
            if (const auto* instrument = dynamic_cast<const InstrumentTrack*>(track->getTrack()))
                instrument->getProgram()->setTrackIndex(i);
}

TrackList::Totals TrackList::computeTotals() const
{
    Totals totals;
    for (int i = 0; i < getNumChildren(); ++i)
    {
        const DynamicTrack* dynamicTrack = getSignal(i);
        const Track* track = dynamicTrack != nullptr ? dynamicTrack->getTrack() : nullptr;
        if (track == nullptr)
            continue;
        // Cost, effect slots and patch slots count as soon as there is sounding data; only
        // soundingTracks also asks for isSounding().
        if (const SoundingTrackData* data = track->getCurrentSoundingData())
        {
            const CostRecord cost = data->getResourceCost();
            totals.soundingResources.voice += cost.voice;
            totals.soundingResources.fixedSynthesis += cost.fixedSynthesis;
            totals.soundingResources.fixedMixer += cost.fixedMixer;
            if (data->isSounding())
                ++totals.soundingTracks;
            totals.activeEffects += data->getNumEffectSlots();
            totals.soundingPatchSlots += data->getNumPatchSlots();
        }
        // Counted with or without sounding data: a ready track with 3 effects and none adds 3 to
        // effects and effectsOfReadyTracks, but 0 to activeEffects.
        const int effects = track->getNumEffects();
        const int patches = track->getNumPatches();
        totals.effects += effects;
        totals.patches += patches;
        if (track->isReady())
        {
            ++totals.readyTracks;
            totals.effectsOfReadyTracks += effects;
            totals.patchesOfReadyTracks += patches;
        }
    }
    return totals;
}

} // namespace Calypter
