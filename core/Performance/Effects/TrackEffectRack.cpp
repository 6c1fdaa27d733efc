/*
 * Writes an insert-effect group and an EQ into the mixer channel record of the sounding data that
 * plays through the rack. activate() stores the data and the source of its channel number,
 * updateSubRate() reads that source in each step, and deactivate() clears both. While nothing has
 * changed, a step only copies remembered slot bytes; otherwise updateUnsettled() computes both
 * parts and may settle again. Storage and cost go through the same two children.
 */
#include "Performance/Effects/TrackEffectRack.h"

#include "Context/Context.h"
#include "Performance/Effects/DynamicInsertEffect.h"
#include "Performance/Effects/EffectRackTrack.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/AudioBusResources.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Shared/SoundingDataView.h"

namespace Calypter
{

TrackEffectRack::TrackEffectRack(Context* engineContext, const std::string& name, EffectRackTrack* owner)
    : StorableServerObject(name), context(engineContext), track(owner),
      insertEffects(engineContext, InsertEffectContainerInfo::trackRack), eq(engineContext, this),
      registry(engineContext != nullptr ? engineContext->get<AudioBusResources>().audioBusRegistry : nullptr)
{
    appendChild(&insertEffects);
    appendChild(&eq);
    // The EQ raises the slots' own counter, so updateSubRate() compares one number for both
    // children. Without this, a settled rack would keep writing the EQ as off after it was
    // switched on.
    eq.setChangeCounter(insertEffects.getSlotChangeCounter());
    if (owner != nullptr)
        insertEffects.setTrack(owner);
}

TrackEffectRack::~TrackEffectRack()
{
    // Both children are members, so they are detached before they are destroyed.
    removeChildren(0, getNumChildren(), false);
}

Context* TrackEffectRack::getContext() const
{
    return context != nullptr ? context : ServerObject::getContext();
}

void TrackEffectRack::setTrack(EffectRackTrack* owner)
{
    track = owner;
    insertEffects.setTrack(owner);
}

void TrackEffectRack::activate(SoundingDataView& data)
{
    soundingData.store(&data, std::memory_order_relaxed);
    channelSource.store(&data.getMixerChannelSource(), std::memory_order_relaxed);
    const PerformanceServices* performance = insertEffects.getOwningPerformance();
    // No performance, or a negative slot index, falls back to slot 0.
    const int32_t slot = performance != nullptr ? performance->getSlotIndex() : 0;
    insertEffects.activate(slot >= 0 ? slot : 0);
    eq.restart();
}

void TrackEffectRack::deactivate()
{
    insertEffects.deactivate();
    eq.deactivate();
    // From here on updateSubRate() returns at its null check.
    channelSource.store(nullptr, std::memory_order_relaxed);
    soundingData.store(nullptr, std::memory_order_relaxed);
}

void TrackEffectRack::updateSubRate(const ModulationSourceData* modulation)
{
    const std::atomic<int32_t>* source = channelSource.load(std::memory_order_relaxed);
    if (source == nullptr)
        return;
    const int32_t channel = source->load(std::memory_order_relaxed);
    // Read before the slots and the EQ: a change made after this read counts again.
    const uint32_t changes = insertEffects.getSlotChanges();
    if (settled.record == nullptr || channel != settled.channel || changes != settled.changes)
    {
        updateUnsettled(modulation, channel, changes);
        return;
    }
    MixerChannelAudioRateParams& record = *settled.record;
    // A smaller limit writes only the slots below it and leaves the rest of the record's bytes
    // alone.
    if (settled.limit == InsertEffectGroup::maxSlots)
        record.rack.slotIndices = settled.slots;
    else
        for (int i = 0; i < settled.limit; ++i)
            record.rack.slotIndices[static_cast<size_t>(i)] = settled.slots[static_cast<size_t>(i)];
    record.rack.eqParams.enabled = 0;
    eq.takePeaks(*settled.eqDsp);
}

void TrackEffectRack::updateUnsettled(const ModulationSourceData* modulation, int32_t channel, uint32_t changes)
{
    // Cleared first, so that each early return below leaves the rack unsettled and the next block
    // tries again.
    settled.record = nullptr;
    MixerChannelAudioRateParams* record = registry != nullptr ? registry->getChannelRecord(channel) : nullptr;
    if (record == nullptr)
        return;
    insertEffects.updateSubRate(record->rack.slotIndices.data(), modulation);
    const ThreeBandEQDsp* eqDsp = &registry->getBusDsp(channel)->rackDsp.eq;
    eq.computeSubRateParams(record->rack.eqParams, eqDsp, modulation);
    const int limit = InsertEffectGroup::getSlotLimit();
    if (!insertEffects.isIdleAt(changes, limit) || !eq.isSettledOff())
        return;
    for (int i = 0; i < limit; ++i)
        settled.slots[static_cast<size_t>(i)] = record->rack.slotIndices[static_cast<size_t>(i)];
    settled.eqDsp = eqDsp;
    // The count from before the step is kept, not a fresh one: if 7 was read and an edit makes it
    // 8 meanwhile, the next block finds 8 against 7 and computes again.
    settled.changes = changes;
    settled.limit = limit;
    settled.channel = channel;
    settled.record = record;
}

void TrackEffectRack::getCost(CostRecord& cost) const
{
    // Overwrites what the caller had in cost; the EQ's share is then added to the fixed mixer
    // part.
    cost = insertEffects.getTotalCost();
    cost.fixedMixer += eq.getHeldMixerCost();
}

void TrackEffectRack::writeToMessage(Message& message) const
{
    for (int i = 0; i < insertEffects.getNumChildren(); ++i)
        if (const DynamicInsertEffect* effect = insertEffects.getEffect(i))
            effect->writeToMessage(*message.add_effect());
    eq.writeToMessage(*message.mutable_eq());
}

void TrackEffectRack::readFromMessage(const Message& message)
{
    // Resized first, so that the entries find slots to be read into. The loop checks both counts,
    // and surplus on either side is left alone.
    insertEffects.resize(message.effect_size());
    for (int i = 0; i < insertEffects.getNumChildren() && i < message.effect_size(); ++i)
        if (DynamicInsertEffect* effect = insertEffects.getEffect(i))
            effect->readFromMessage(message.effect(i));
    eq.readFromMessage(message.eq());
}

// The EQ reports here through its OwnerTrack interface; a rack without a track ignores it.
void TrackEffectRack::switchOffForInsufficientEqCost()
{
    if (track != nullptr)
        track->switchOffForInsufficientCost();
}

} // namespace Calypter
