/*
 * Prepares a reusable block for a note, ties it to its oscillator voices and decides whether it
 * still follows another note's block. Because blocks are reused, a pointer alone cannot tell which
 * note it was linked for; each reset raises a use counter, and a sync link to a wave-sequence
 * block counts only while the remembered number still matches. The atomic fields are stored with
 * release order, to pair with the acquire loads in their getters.
 */
#include "Performance/Notes/WaveSequencerSubRateParams.h"

#include "Context/Context.h"
#include "Performance/Notes/VoiceNoteRecord.h"

namespace Calypter
{

WaveSequencerSubRateParams::WaveSequencerSubRateParams()
{
    // Lets of() recognise the block and downcast it without a dynamic cast.
    waveSequenceBlock = true;
    resetForUse(nullptr);
}

WaveSequencerSubRateParams::~WaveSequencerSubRateParams() = default;

void WaveSequencerSubRateParams::resetForUse(Context* newContext)
{
    reset(newContext);
    sequencerState.store(stateIdle, std::memory_order_release);
    attachCount = 0;
    toggle = 0;
    attachedVoiceRecords = {};
    attachedVoices = {};
    slots = {};
    slotLevels = {};
    currentOscillator = 0;
    stepTimer = 0;
    poolList = 0;
    syncOwner = nullptr;
    lender = nullptr;
    syncSourceUse = 0;
    sequencer.store(nullptr, std::memory_order_release);
    startStamp.store(0, std::memory_order_release);
    // A link made before this reset now fails its use comparison: linked at 5, it finds the block
    // at 6 afterwards.
    use.fetch_add(1, std::memory_order_acq_rel);
}

void WaveSequencerSubRateParams::bindSlot(int n, Voice* voice, int lane, const WaveSequenceSlotTargets& targets)
{
    const auto index = static_cast<size_t>(n & 1);
    WaveSequenceOscillatorSlot& slot = slots[index];
    slot.bind(voice, lane);
    slot.targets = targets;
    lanes.slotBlocks[index] = targets.waveBlock;
    lanes.slotLanes[index] = slot.lane();
    // Read only after the lane and targets are set, as the address comes from both: lane 2 gives
    // waveBlock + 38.
    slotLevels[index] = slot.level();
    followActiveSlot();
}

void WaveSequencerSubRateParams::attach(int user, VoiceNoteRecord& record)
{
    if (user < 0 || user >= static_cast<int>(attachedVoiceRecords.size()))
        return;
    attachedVoiceRecords[static_cast<size_t>(user)] = &record;
    record.waveSequencerState = this;
}

void WaveSequencerSubRateParams::letGo(VoiceNoteRecord& record)
{
    WaveSequencerSubRateParams* block = record.waveSequencerState;
    if (block == nullptr)
        return;
    // The lender set the block's context to its own when it lent it.
    if (block->context != nullptr && block->lender != nullptr && block->lender->isContextPool())
        block->lender->detach(record);
    record.waveSequencerState = nullptr;
}

void WaveSequencerSubRateParams::setSequencer(WaveSequencerBase* value)
{
    sequencer.store(value, std::memory_order_release);
}

void WaveSequencerSubRateParams::linkSyncSource(WaveSequencerSubRateParams& source)
{
    syncSource = &source;
    syncSourceUse = source.getUse();
}

void WaveSequencerSubRateParams::dropStaleSyncSource()
{
    // of() gives null for a plain generator block, so such a source stays linked.
    const WaveSequencerSubRateParams* source = of(syncSource);
    if (source != nullptr && (source->getState() == stateIdle || source->getUse() != syncSourceUse))
        syncSource = nullptr;
}

bool WaveSequencerSubRateParams::continuesActiveSequence() const
{
    const WaveSequencerSubRateParams* source = of(syncSource);
    return source != nullptr && source != this && source->getState() != stateIdle && source->getUse() == syncSourceUse
           && source->getSequencer() == getSequencer();
}

void WaveSequencerSubRateParams::setStartStamp(uint32_t frame)
{
    startFrame = static_cast<int32_t>(frame);
    startStamp.store(frame, std::memory_order_release);
}

} // namespace Calypter
