#include "Performance/Effects/TrackEffectRack.h"

#include "Context/Context.h"
#include "Performance/Effects/DynamicInsertEffect.h"
#include "Performance/Effects/EffectRackTrack.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Shared/SoundingDataView.h"

namespace Calypter
{

TrackEffectRack::TrackEffectRack(Context* engineContext, const std::string& name, EffectRackTrack* owner)
    : StorableServerObject(name), context(engineContext), track(owner),
      insertEffects(engineContext, InsertEffectContainerInfo::trackRack), eq(engineContext, this),
      registry(engineContext != nullptr ? engineContext->getAudioBusRegistry() : nullptr)
{
    appendChild(&insertEffects);
    appendChild(&eq);
    if (owner != nullptr)
        insertEffects.setTrack(owner);
}

TrackEffectRack::~TrackEffectRack()
{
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
    const PerformanceServices* performance = insertEffects.getOwningPerformance();
    const int32_t slot = performance != nullptr ? performance->getSlotIndex() : 0;
    insertEffects.activate(slot >= 0 ? slot : 0);
    eq.restart();
}

void TrackEffectRack::deactivate()
{
    insertEffects.deactivate();
    eq.deactivate();
    soundingData.store(nullptr, std::memory_order_relaxed);
}

void TrackEffectRack::updateSubRate(const ModulationSourceData* modulation)
{
    const SoundingDataView* data = getSoundingData();
    MixerChannelAudioRateParams* record =
        data != nullptr && registry != nullptr ? registry->getChannelRecord(data->getMixerChannel()) : nullptr;
    if (record == nullptr)
        return;
    insertEffects.updateSubRate(record->rack.slotIndices.data(), modulation);
    const BusDspRecord* bus = registry->getBusDsp(data->getMixerChannel());
    eq.computeSubRateParams(record->rack.eqParams, &bus->rackDsp.eq, modulation);
}

void TrackEffectRack::getCost(CostRecord& cost) const
{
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
    insertEffects.resize(message.effect_size());
    for (int i = 0; i < insertEffects.getNumChildren() && i < message.effect_size(); ++i)
        if (DynamicInsertEffect* effect = insertEffects.getEffect(i))
            effect->readFromMessage(message.effect(i));
    eq.readFromMessage(message.eq());
}

void TrackEffectRack::switchOffForInsufficientEqCost()
{
    if (track != nullptr)
        track->switchOffForInsufficientCost();
}

} // namespace Calypter
