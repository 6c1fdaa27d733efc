/*
 * Runs a voice scope's modulators and resolves the modulation source ids seen from it. Voice
 * events go to the published slots at once, whereas processing is divided: beginBlock counts
 * blocks down and stores a tick flag, and processVectorList and processVoices do nothing unless it
 * is set. beginBlock must therefore come first in a block. These calls go through forEachSlot,
 * which fixes the order of the slots. With a host, further sources follow the scope's own id
 * range.
 */
#include "SubRate/VoiceModels/VoiceModulators.h"

#include "Parameter/Modulation/BuiltInModulationSources.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "SubRate/VoiceModels/VoiceModulatorHost.h"

#include <algorithm>

namespace Calypter
{

namespace
{
/** A modulation processor that reads no per-voice source: computed first. */
bool isComputedFirst(const DynamicVoiceModulator& slot)
{
    // The stored type is tested first, so other modulators are never asked about their
    // dependencies. An empty slot counts as not computed first.
    if (slot.getStoredType() != VoiceModulators::modulationProcessorType)
        return false;
    const ModulatorBase* modulator = slot.getModulator();
    return modulator != nullptr && !modulator->dependsOnVoiceSources();
}
} // namespace

VoiceModulators::VoiceModulators(Context* context, ModulationContext* parent, ServerObject* ownerObject)
    : ServerObject("Voice Modulators"),
      DynamicModulatorOwner(context, parent, "Modulation Source Program Patch Voice",
                            "Modulation Target Program Patch Voice", firstSourceId, lastSourceId, "Voice"),
      engineContext(context), owner(ownerObject)
{
    appendChild(&getModulatorList());
    appendChild(&getModulationMatrix());
}

// For a scope kept outside the object tree: unlike the other constructor, it does not append the
// list and the matrix as children. A null host leaves the context and parent null, and getContext
// then asks the owner.
VoiceModulators::VoiceModulators(ServerObject& ownerObject, VoiceModulatorHost* voiceHost)
    : ServerObject("Voice Modulators"),
      DynamicModulatorOwner(voiceHost != nullptr ? voiceHost->getEngineContext() : nullptr,
                            voiceHost != nullptr ? voiceHost->getModulationScopeForVoiceType() : nullptr,
                            "Modulation Source Program Patch Voice", "Modulation Target Program Patch Voice",
                            firstSourceId, lastSourceId, "Voice"),
      engineContext(voiceHost != nullptr ? voiceHost->getEngineContext() : nullptr), owner(&ownerObject),
      host(voiceHost)
{
    if (host != nullptr)
        setTickDivider(host->getVoiceModulatorSetting());
    // The built-in sources exist before the engine's look-ups need "Patch Voice Count".
    BuiltInModulationSources::getInstance();
}

VoiceModulators::~VoiceModulators()
{
    // The matrix is emptied while the modulators still exist; only then are they deleted, and the
    // member objects are unlinked last.
    clearModulationMatrix();
    VoiceModulatorList& list = getModulatorList();
    list.deleteChildren(0, list.getNumChildren(), ChangedInternallyDirect);
    // The list and the matrix are members.
    removeChildren(0, getNumChildren(), false);
}

int32_t VoiceModulators::getLastSourceId() const
{
    // A negative count from the host is treated as none. Two extra modulators extend the range by
    // 8 ids.
    const int32_t extra = host != nullptr ? std::max<int32_t>(host->getNumExtraModulators(), 0) : 0;
    return lastSourceId + 4 * extra;
}

ModulationSource* VoiceModulators::findLocalSource(int32_t sourceId) const
{
    if (sourceId == BuiltInModulationSources::patchVoiceCountId)
    {
        // This look-up does not create the built-in sources, so it gives null until something else
        // has.
        const BuiltInModulationSources* builtIn = BuiltInModulationSources::getIfExists();
        return builtIn != nullptr ? &builtIn->getPatchVoiceCount() : nullptr;
    }
    if (sourceId < firstExtraSourceId)
        return DynamicModulatorOwner::findLocalSource(sourceId);
    if (host == nullptr || sourceId > getLastSourceId())
        return nullptr;
    // Each extra modulator spans four consecutive ids. With the first at 842, id 847 gives (847 -
    // 842) / 4 = 1, the second modulator, and (847 - 2) % 4 = 1, its second output. Subtracting 2
    // yields the output number because 842 - 2 is a multiple of 4.
    ModulationSource* extra = host->getExtraModulator((sourceId - firstExtraSourceId) / 4);
    return extra != nullptr && extra->hasOutput((sourceId - 2) % 4) ? extra : nullptr;
}

Context* VoiceModulators::getContext() const
{
    if (Context* context = ServerObject::getContext())
        return context;
    // The test for owner == this prevents endless recursion when the object is its own owner.
    if (engineContext != nullptr || owner == nullptr || owner == this)
        return engineContext;
    // Outside the tree (the scope of a voice type): its owner's.
    return owner->getContext();
}

ServerObject* VoiceModulators::getOwnerObject() const
{
    return owner != nullptr ? owner : const_cast<VoiceModulators*>(this);
}

void VoiceModulators::setTickDivider(int32_t blocksPerTick)
{
    // A divider below 1 becomes 1, which means a tick in every block.
    getModulatorList().setTickDivider(std::max<int32_t>(1, blocksPerTick));
}

// Visits the slots in two passes, first those for which isComputedFirst holds, then the others,
// each in list order. Modulators that read per-voice sources thus run after the processors that
// need none. The count is read once so that both passes cover the same slots.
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

void VoiceModulators::startVoice(VoiceVectorView& voices, int lane, const ModulationSourceData* channelData)
{
    forEachSlot([&](DynamicVoiceModulator& slot) { slot.startVoice(voices, lane, channelData); });
}

void VoiceModulators::releaseVoice(VoiceVectorView& voices, int lane)
{
    forEachSlot([&](DynamicVoiceModulator& slot) { slot.releaseVoice(voices, lane); });
}

void VoiceModulators::retriggerVoice(VoiceVectorView& voices, int lane, bool suppress)
{
    forEachSlot([&](DynamicVoiceModulator& slot) { slot.retriggerVoice(voices, lane, suppress); });
}

bool VoiceModulators::beginBlock(const ModulationSourceData* channelData)
{
    // With a divider of 4, a tick sets the counter to 4, the next three blocks leave 3, 2 and 1,
    // and the fourth reaches 0 and ticks. A changed divider takes effect only when the counter is
    // next reloaded.
    const bool now = --blocksToTick <= 0;
    if (now)
        blocksToTick = getTickDivider();
    tick.store(now, std::memory_order_relaxed);
    if (now)
        forEachSlot([&](DynamicVoiceModulator& slot) { slot.processChannelBlock(channelData); });
    return now;
}

void VoiceModulators::processVectorList(const void* list, VectorWalk walk)
{
    if (!isTick())
        return;
    forEachSlot(
        [&](DynamicVoiceModulator& slot)
        {
            // Passing null to walk gives the first vector, and passing a vector gives the next.
            // The list is walked anew for each slot, so one slot finishes its vectors before the
            // next slot starts; swapping the loops would break that order. The list must not
            // change during the call.
            for (VoiceVectorView* vector = walk(list, nullptr); vector != nullptr; vector = walk(list, vector))
                slot.processVoices(&vector, 1);
        });
}

void VoiceModulators::processVoices(VoiceVectorView* const* groups, int numGroups)
{
    if (!isTick())
        return;
    forEachSlot([&](DynamicVoiceModulator& slot) { slot.processVoices(groups, numGroups); });
}

} // namespace Calypter
