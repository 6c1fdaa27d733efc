#include "SubRate/VoiceModels/VoiceModulators.h"

#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/Modulation/SoundingVoiceVector.h"

#include <algorithm>

namespace Calypter
{

namespace
{
/** A modulation processor that reads no per-voice source: computed first. */
bool isComputedFirst(const DynamicVoiceModulator& slot)
{
    if (slot.getStoredType() != VoiceModulators::modulationProcessorType)
        return false;
    const ModulatorBase* modulator = slot.getModulator();
    return modulator != nullptr && !modulator->dependsOnVoiceSources();
}
} // namespace

VoiceModulators::VoiceModulators(Context* context, ModulationContext* parent, ServerObject* ownerObject)
    : ServerObject("Voice Modulators"),
      DynamicModulatorOwner(context, parent, "Modulation Source Voice", "Modulation Target Voice", firstSourceId,
                            lastSourceId, "Voice"),
      engineContext(context), owner(ownerObject)
{
    appendChild(&getModulatorList());
    appendChild(&getModulationMatrix());
}

VoiceModulators::~VoiceModulators()
{
    clearModulationMatrix();
    VoiceModulatorList& list = getModulatorList();
    list.deleteChildren(0, list.getNumChildren(), ChangedInternallyDirect);
    // The list and the matrix are members.
    removeChildren(0, getNumChildren(), false);
}

Context* VoiceModulators::getContext() const
{
    if (Context* context = ServerObject::getContext())
        return context;
    return engineContext;
}

ServerObject* VoiceModulators::getOwnerObject() const
{
    return owner != nullptr ? owner : const_cast<VoiceModulators*>(this);
}

void VoiceModulators::setTickDivider(int32_t blocksPerTick)
{
    getModulatorList().setTickDivider(std::max<int32_t>(1, blocksPerTick));
}

template <class F>
void VoiceModulators::forEachSlot(F&& job) const
{
    const VoiceModulatorList& list = getModulatorList();
    const int count = list.getNumPublishedSlots();
    for (int i = 0; i < count; ++i)
        if (DynamicVoiceModulator* slot = list.getPublishedSlot(i); isComputedFirst(*slot))
            job(*slot);
    for (int i = 0; i < count; ++i)
        if (DynamicVoiceModulator* slot = list.getPublishedSlot(i); !isComputedFirst(*slot))
            job(*slot);
}

void VoiceModulators::startVoice(SoundingVoiceVector& voices, int lane, const ModulationSourceData* channelData)
{
    forEachSlot([&](DynamicVoiceModulator& slot) { slot.startVoice(voices, lane, channelData); });
}

void VoiceModulators::releaseVoice(SoundingVoiceVector& voices, int lane)
{
    forEachSlot([&](DynamicVoiceModulator& slot) { slot.releaseVoice(voices, lane); });
}

void VoiceModulators::retriggerVoice(SoundingVoiceVector& voices, int lane, bool suppress)
{
    forEachSlot([&](DynamicVoiceModulator& slot) { slot.retriggerVoice(voices, lane, suppress); });
}

bool VoiceModulators::beginBlock(const ModulationSourceData* channelData)
{
    const bool now = --blocksToTick <= 0;
    if (now)
        blocksToTick = getTickDivider();
    tick.store(now, std::memory_order_relaxed);
    if (now)
        forEachSlot([&](DynamicVoiceModulator& slot) { slot.processChannelBlock(channelData); });
    return now;
}

void VoiceModulators::processVoices(const LinkedList<SoundingVoiceVector>& vectors)
{
    if (!isTick())
        return;
    forEachSlot(
        [&](DynamicVoiceModulator& slot)
        {
            for (SoundingVoiceVector* vector = vectors.head(); vector != nullptr; vector = vectors.next(*vector))
                slot.processVoices(&vector, 1);
        });
}

void VoiceModulators::processVoices(SoundingVoiceVector* const* groups, int numGroups)
{
    if (!isTick())
        return;
    forEachSlot([&](DynamicVoiceModulator& slot) { slot.processVoices(groups, numGroups); });
}

} // namespace Calypter
