/*
 * Lets a track choose its output among the audio outputs, the buses and the other aux tracks, as
 * entries of one flat list behind "off". The aux group keeps a sorted list of track indices for
 * the editing side and a separate array of track pointers with its own count for the audio side.
 * Each track list notification refreshes that group and then shifts the selected value, so that it
 * still names the same track, or sets it to off when that track is no longer offered.
 */
#include "Performance/Tracks/OutputBusSelector.h"

#include "Context/Context.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/AudioBusResources.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/Track.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingTrackData.h"

#include <algorithm>

namespace Calypter
{
namespace
{

// The track's context comes first and the performance's second; with neither the result is null
// and the output group has no entries.
const AudioBusRegistry* registryOf(const Track* track, const PerformanceServices* performance)
{
    Context* context = track != nullptr ? track->getContext() : nullptr;
    if (context == nullptr && performance != nullptr)
        context = performance->getContext();
    return context != nullptr ? context->get<AudioBusResources>().audioBusRegistry : nullptr;
}

} // namespace

// --- Outputs ----------------------------------------------------------------------------

OutputBusSelector::OutputSourceGroup::OutputSourceGroup(const AudioBusRegistry* outputs, int32_t groupIndex)
    : SourceGroup(groupIndex, outputs != nullptr ? outputs->getOutputs().size() : 0), registry(outputs)
{
}

MixerSignal OutputBusSelector::OutputSourceGroup::getSignal(int32_t item) const
{
    return MixerSignal{4, static_cast<uint8_t>(item), 0};
}

std::string OutputBusSelector::OutputSourceGroup::getEntryName(int32_t item) const
{
    const AudioOutput* output = registry != nullptr ? registry->getOutputs().get(item) : nullptr;
    return output != nullptr ? output->getDisplayName() : std::string();
}

void OutputBusSelector::OutputSourceGroup::writeIdentifier(int32_t item, Identifier& identifier) const
{
    identifier.set_type(Identifier::SIGNAL_TYPE_OUTPUT);
    const AudioOutput* output = registry != nullptr ? registry->getOutputs().get(item) : nullptr;
    // The identifier holds the output's name rather than its position, so matching looks the
    // output up by name again. An item without an output writes an empty name.
    identifier.set_name(output != nullptr ? output->getName() : std::string());
}

bool OutputBusSelector::OutputSourceGroup::matchIdentifier(const Identifier& identifier, int32_t& item) const
{
    if (identifier.type() != Identifier::SIGNAL_TYPE_OUTPUT || registry == nullptr)
        return false;
    const int32_t found = registry->findOutput(identifier.name());
    // A registry index at or above the group's item count has no entry to select, so it counts as
    // no match.
    if (found < 0 || found >= itemCount)
        return false;
    item = found;
    return true;
}

// --- Aux tracks -------------------------------------------------------------------------

void OutputBusSelector::AuxTrackSourceGroup::refresh()
{
    // Indices are collected in ascending order, which the binary search in findFirstAtOrAbove
    // relies on. The selector's own track is left out, so a track can't pick itself as its output.
    trackIndices.clear();
    PerformanceServices* performance = owner.getSignalList();
    if (performance != nullptr)
    {
        const DynamicTrack* own = owner.track != nullptr ? owner.track->getOwner() : nullptr;
        TrackList& tracks = performance->getTrackList();
        for (int i = 0; i < tracks.getNumChildren(); ++i)
        {
            const DynamicTrack* candidate = tracks.getSignal(i);
            if (candidate != nullptr && candidate != own && candidate->getObjectType() == TrackTypeAux)
                trackIndices.push_back(i);
        }
    }
    // Entries first, then the counts, so a reader never meets a stale entry
    // below them.
    const int32_t count = std::min(static_cast<int32_t>(trackIndices.size()), static_cast<int32_t>(maxAuxTracks));
    // Null only without a performance; the index list is then empty, count is 0 and the loop never
    // touches the pointer.
    TrackList* tracks = performance != nullptr ? &performance->getTrackList() : nullptr;
    for (int32_t i = 0; i < count; ++i)
        engineTracks[static_cast<size_t>(i)].store(tracks->getSignal(trackIndices[static_cast<size_t>(i)]),
                                                   std::memory_order_relaxed);
    engineCount.store(count, std::memory_order_release);
    // This count is not capped at maxAuxTracks: aux tracks beyond the cap are still listed and
    // named, but getSignal answers off for them.
    itemCount = static_cast<int32_t>(trackIndices.size());
}

void OutputBusSelector::AuxTrackSourceGroup::withdrawFrom(int32_t trackIndex)
{
    // Only ever lowers the count, and the next refresh sets it anew. With aux tracks at 2, 5 and 7
    // and a deletion starting at 5, the count drops from 3 to 1, so the track at 7 is off too
    // until that refresh.
    engineCount.store(std::min(engineCount.load(), findFirstAtOrAbove(trackIndex)), std::memory_order_release);
}

int32_t OutputBusSelector::AuxTrackSourceGroup::findFirstAtOrAbove(int32_t trackIndex) const
{
    // Gives the list's size when no index is high enough. For 2, 5 and 7: 5 gives 1, 6 gives 2 and
    // 8 gives 3.
    return static_cast<int32_t>(std::lower_bound(trackIndices.begin(), trackIndices.end(), trackIndex)
                                - trackIndices.begin());
}

int32_t OutputBusSelector::AuxTrackSourceGroup::getTrackIndex(int32_t item) const
{
    return item >= 0 && item < static_cast<int32_t>(trackIndices.size()) ? trackIndices[static_cast<size_t>(item)] : -1;
}

MixerSignal OutputBusSelector::AuxTrackSourceGroup::getSignal(int32_t item) const
{
    // Checks the published count and not trackIndices, which refresh clears and refills. The
    // acquire pairs with the release store there, so the pointers below the count are visible.
    if (item < 0 || item >= engineCount.load(std::memory_order_acquire))
        return MixerSignal();
    const DynamicTrack* track = engineTracks[static_cast<size_t>(item)].load(std::memory_order_relaxed);
    if (track == nullptr || !track->isActive())
        return MixerSignal();
    const SoundingTrackData* data = track->getCurrentSoundingData();
    // The address is the mixer channel of the track's current sounding data, so it is looked up at
    // each call; a negative channel must not reach the unsigned cast below.
    if (data == nullptr || !data->isActive() || data->getMixerChannel() < 0)
        return MixerSignal();
    return MixerSignal{2, static_cast<uint8_t>(data->getMixerChannel()), 0};
}

std::string OutputBusSelector::AuxTrackSourceGroup::getEntryName(int32_t item) const
{
    PerformanceServices* performance = owner.getSignalList();
    DynamicTrack* track = performance != nullptr ? performance->getTrackList().getSignal(getTrackIndex(item)) : nullptr;
    if (track == nullptr)
        return std::string();
    const std::string& name = track->getNameParameter().getStoredValue();
    return name.empty() ? "(Track " + track->getName() + ")" : name;
}

void OutputBusSelector::AuxTrackSourceGroup::writeIdentifier(int32_t item, Identifier& identifier) const
{
    identifier.set_type(Identifier::SIGNAL_TYPE_AUX_TRACK);
    // Stores the place in the whole track list, not in the aux list: with aux tracks at 2, 5 and
    // 7, item 1 writes 5, and matchIdentifier turns 5 back into item 1.
    identifier.set_index(getTrackIndex(item));
}

bool OutputBusSelector::AuxTrackSourceGroup::matchIdentifier(const Identifier& identifier, int32_t& item) const
{
    if (identifier.type() != Identifier::SIGNAL_TYPE_AUX_TRACK)
        return false;
    const auto found = std::find(trackIndices.begin(), trackIndices.end(), identifier.index());
    if (found == trackIndices.end())
        return false;
    item = static_cast<int32_t>(found - trackIndices.begin());
    return true;
}

// --- Selector ---------------------------------------------------------------------------

OutputBusSelector::OutputBusSelector(const std::string& objectName, PerformanceServices* performance, int32_t link,
                                     Track* ownTrack)
    : MixerSignalSelector("Output Bus Selector", objectName, nullptr, link, "None"), track(ownTrack),
      outputGroup(registryOf(ownTrack, performance), 1), busGroup(*this, 2), auxGroup(*this, 3)
{
    // The order of these calls must agree with the group indices 1 to 3 given above, since the off
    // group already holds 0.
    addSourceGroup(outputGroup);
    addSourceGroup(busGroup);
    addSourceGroup(auxGroup);
    // The base was given a null performance, so attaching happens only here, when the groups are
    // in place and virtual calls reach this class's overrides.
    if (performance != nullptr)
        setSignalList(performance);
    updateSignalReference();
}

OutputBusSelector::~OutputBusSelector() = default;

int32_t OutputBusSelector::getAuxTrackIndex(const SignalPosition& position) const
{
    return position.group == auxGroup.groupIndex ? auxGroup.getTrackIndex(position.item) : -1;
}

void OutputBusSelector::tracksInserted(int first, int count)
{
    // Refreshing first makes p to q the items of the newly inserted aux tracks. Say aux entries
    // start at 4 with tracks 2 and 5, and value 5 selects track 5. An aux track inserted at 3
    // gives tracks 2, 3 and 6, p 1 and q 2, so the value becomes 6 and still selects the moved
    // track.
    auxGroup.refresh();
    const int32_t p = auxGroup.findFirstAtOrAbove(first);
    const int32_t q = auxGroup.findFirstAtOrAbove(first + count);
    const int32_t value = getValue().toInt();
    if (q > p && value >= getEntryIndex(SignalPosition{auxGroup.groupIndex, p, 0}))
        setEntry(value + (q - p));
    entriesChanged();
}

void OutputBusSelector::tracksAboutToBeDeleted(int first, int)
{
    auxGroup.withdrawFrom(first);
}

void OutputBusSelector::tracksDeleted(int first, int count)
{
    // The range must be found before the refresh, while the list still holds the deleted tracks
    // under their old indices. With aux entries from 4 for tracks 2, 5 and 7, deleting track 5
    // gives p 1, q 2 and start 5: value 6 becomes 5, value 5 becomes off and value 4 stays.
    const int32_t p = auxGroup.findFirstAtOrAbove(first);
    const int32_t q = auxGroup.findFirstAtOrAbove(first + count);
    const int32_t start = getEntryIndex(SignalPosition{auxGroup.groupIndex, p, 0});
    const int32_t value = getValue().toInt();
    auxGroup.refresh();
    if (q > p)
    {
        if (value >= start + (q - p))
            setEntry(value - (q - p));
        else if (value >= start)
            setEntry(0);
    }
    entriesChanged();
}

void OutputBusSelector::tracksRearranged(const std::vector<int>& newOrder)
{
    // Read before the refresh, since afterwards the same entry may stand for another track. It is
    // -1 when the selection isn't an aux track, and the value is then left alone.
    const int32_t trackIndex = getAuxTrackIndex(getPosition(getValue().toInt()));
    auxGroup.refresh();
    if (trackIndex >= 0 && trackIndex < static_cast<int32_t>(newOrder.size()))
    {
        // newOrder is indexed by the old position and holds the new one: with 2, 0, 1 a selected
        // track 0 is looked up at 2.
        const int32_t moved = newOrder[static_cast<size_t>(trackIndex)];
        int32_t item = 0;
        Identifier identifier;
        identifier.set_type(Identifier::SIGNAL_TYPE_AUX_TRACK);
        identifier.set_index(moved);
        setEntry(auxGroup.matchIdentifier(identifier, item)
                     ? getEntryIndex(SignalPosition{auxGroup.groupIndex, item, 0})
                     : 0);
    }
    entriesChanged();
}

void OutputBusSelector::trackTypeChanged(int trackIndex)
{
    // A copy, because the refresh rewrites the list; the iterator below points into this copy and
    // stays valid.
    const std::vector<int32_t> before = auxGroup.getTrackIndices();
    const auto listed = std::find(before.begin(), before.end(), trackIndex);
    auxGroup.refresh();
    const std::vector<int32_t>& after = auxGroup.getTrackIndices();
    const bool nowListed = std::find(after.begin(), after.end(), trackIndex) != after.end();
    const int32_t value = getValue().toInt();
    if (nowListed && listed == before.end())
    {
        // The track has just become an aux track, so entries from its place on move up by one.
        // With aux entries from 4 for tracks 2 and 7, track 5 joins at entry 5 and a value of 5
        // becomes 6, still track 7.
        const int32_t entry =
            getEntryIndex(SignalPosition{auxGroup.groupIndex, auxGroup.findFirstAtOrAbove(trackIndex), 0});
        if (value >= entry)
            setEntry(value + 1);
    }
    else if (!nowListed && listed != before.end())
    {
        // The track has left the list, so its former place comes from the old copy. Higher values
        // close the gap, and a selection of the track itself falls back to off.
        const int32_t p = static_cast<int32_t>(listed - before.begin());
        const int32_t entry = getEntryIndex(SignalPosition{auxGroup.groupIndex, p, 0});
        if (value > entry)
            setEntry(value - 1);
        else if (value == entry)
            setEntry(0);
    }
    // Sent even when the value stayed the same, as the list of entries may have changed around it.
    entriesChanged();
}

} // namespace Calypter
