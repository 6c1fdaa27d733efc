/*
 * Runs a modulator slot whose state is kept per voice. Each group of voice lanes holds one block
 * for the slot, found by the slot's index, and with keepsChannelBlock set the slot has one more
 * block for the channel. Starting, releasing and retriggering act on single lanes, the two process
 * methods advance whole blocks, and getValueAndDelta picks the block to read. Blocks are built on
 * demand by the current modulator and replaced once the stored type differs from the type they
 * were built for.
 */
#include "SubRate/Components/Modulator/DynamicVoiceModulator.h"

#include "Parameter/Modulation/VoiceVectorView.h"
#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"

namespace Calypter
{

namespace
{
// Lane mask for the channel block, which is computed in lane 0 alone; -1 has all bits set and
// selects the lane.
const FourInts laneZeroOnly{-1, 0, 0, 0};

// Silences a single lane and leaves its neighbours running. The lane is wrapped to 0..3, so 5
// addresses lane 1.
void clearLaneOfOutputZero(ModulatorBaseSubRateParams& block, int lane)
{
    const auto index = static_cast<size_t>(lane & 3);
    block.laneMask[index] = 0;
    block.outputs[0].value[index] = 0.0f;
    block.outputs[0].delta[index] = 0.0f;
}
} // namespace

DynamicVoiceModulator::DynamicVoiceModulator(const std::string& name) : DynamicModulator(name, true)
{
    initialise(&NamedDescriptors::voiceModulatorType(), 0);
}

DynamicVoiceModulator::~DynamicVoiceModulator()
{
    // The block was built in channelMemory, so it is destroyed in place rather than deleted. The
    // voices' blocks stay with their own records.
    if (ModulatorBaseSubRateParams* old = channelBlock.exchange(nullptr))
        old->~ModulatorBaseSubRateParams();
}

// Returns the record's block, reusing it while its type matches the stored one. Otherwise the
// modulator builds a new block and rebuilt tells the caller that no lane of it has been started
// yet. Without a modulator the result is null and the record stays as it was.
ModulatorBaseSubRateParams* DynamicVoiceModulator::blockOf(ModulatorBlockRecord& record, bool& rebuilt)
{
    rebuilt = false;
    const int32_t type = getStoredType();
    if (record.type == type && record.block != nullptr)
        return static_cast<ModulatorBaseSubRateParams*>(record.block);
    ModulatorBase* modulator = getModulator();
    if (modulator == nullptr)
        return nullptr;
    // The new block goes into the same memory, so the old one has to be destroyed first.
    if (record.block != nullptr)
        static_cast<ModulatorBaseSubRateParams*>(record.block)->~ModulatorBaseSubRateParams();
    record.block = modulator->createSubRateParams(record.memory);
    record.type = type;
    rebuilt = true;
    return static_cast<ModulatorBaseSubRateParams*>(record.block);
}

// Channel counterpart of blockOf, with two differences: force replaces the block even when the
// type matches, and a new block is started here in lane 0 if the modulator has channel processing.
// Callers therefore need not start it when rebuilt is true. Without a modulator the current block
// is returned, which may be null.
ModulatorBaseSubRateParams* DynamicVoiceModulator::buildChannelBlock(const ModulationSourceData* channelData,
                                                                     bool force, bool& rebuilt)
{
    rebuilt = false;
    ModulatorBaseSubRateParams* current = channelBlock.load(std::memory_order_acquire);
    const int32_t type = getStoredType();
    if (!force && current != nullptr && getChannelBlockType() == type)
        return current;
    ModulatorBase* modulator = getModulator();
    if (modulator == nullptr)
        return current;
    if (current != nullptr)
        current->~ModulatorBaseSubRateParams();
    current = modulator->createSubRateParams(channelMemory);
    current->startWithoutTriggerTest = true;
    // Release order lets a thread that loads the pointer with acquire see the constructed block
    // and its flag.
    channelBlock.store(current, std::memory_order_release);
    channelBlockType.store(type, std::memory_order_release);
    if (modulator->hasChannelProcessing())
        modulator->startVoice(channelData, *current, 0);
    rebuilt = true;
    return current;
}

bool DynamicVoiceModulator::findPreviousVoice(const VoiceVectorView& voices, int lane,
                                              VoiceVectorView*& previous, int& previousLane) const
{
    return voices.findHandOverLane(lane, previous, previousLane);
}

// Null means the voice has to start afresh: the modulator does not continue voices, no hand-over
// lane exists, or the earlier block is of another type or missing. previousLane is meaningful only
// with a non-null result.
const ModulatorBaseSubRateParams* DynamicVoiceModulator::previousBlockFor(const ModulatorBase& modulator,
                                                                          const VoiceVectorView& voices, int lane,
                                                                          int index, int& previousLane) const
{
    VoiceVectorView* previous = nullptr;
    if (!modulator.continuesPreviousVoice(voices, lane) || !findPreviousVoice(voices, lane, previous, previousLane))
        return nullptr;
    // Only a block built for this type has the layout the modulator copies
    // from; the previous voice may play another patch.
    const ModulatorBlockRecord& record = previous->getModulatorBlock(index);
    if (record.type != getStoredType())
        return nullptr;
    return static_cast<const ModulatorBaseSubRateParams*>(record.block);
}

void DynamicVoiceModulator::startVoice(VoiceVectorView& voices, int lane, const ModulationSourceData* channelData)
{
    const int index = getSlotIndex();
    ModulatorBase* modulator = getModulator();
    if (index < 0 || modulator == nullptr)
        return;
    bool rebuilt = false;
    ModulatorBaseSubRateParams* block = blockOf(voices.getModulatorBlock(index), rebuilt);
    if (block == nullptr)
        return;
    // The block is brought to the current type even for a slot that does not compute, but its lane
    // is silenced and the channel block is left alone.
    if (!isComputed())
    {
        clearLaneOfOutputZero(*block, lane);
        return;
    }
    int previousLane = 0;
    if (const ModulatorBaseSubRateParams* previousBlock = previousBlockFor(*modulator, voices, lane, index, previousLane))
        modulator->startVoiceFromPrevious(voices, lane, *block, *previousBlock, previousLane, index);
    else
    {
        modulator->initVoice(voices, lane, *block, index);
        modulator->startVoice(&voices, *block, lane);
    }
    updateChannelBlock(channelData);
}

// Passes a voice start on to the channel block, as a trigger rather than a restart.
void DynamicVoiceModulator::updateChannelBlock(const ModulationSourceData* channelData)
{
    if (!keepsChannelBlock)
        return;
    ModulatorBase* modulator = getModulator();
    bool rebuilt = false;
    ModulatorBaseSubRateParams* block = buildChannelBlock(channelData, false, rebuilt);
    if (block == nullptr || modulator == nullptr)
        return;
    if (!modulator->hasChannelProcessing())
    {
        block->clearOutputs();
        return;
    }
    // A block rebuilt just now was already started by buildChannelBlock, so the trigger would come
    // on top of that start.
    if (!rebuilt)
        modulator->processChannelTrigger(channelData, *block);
    block->spreadLaneZero();
}

void DynamicVoiceModulator::processVoices(VoiceVectorView* const* groups, int numGroups)
{
    if (getPauseCount() != 0)
        return;
    const int index = getSlotIndex();
    ModulatorBase* modulator = getModulator();
    if (index < 0 || modulator == nullptr)
        return;
    const bool computed = isComputed();
    for (int g = 0; g < numGroups; ++g)
    {
        VoiceVectorView& voices = *groups[g];
        bool rebuilt = false;
        ModulatorBaseSubRateParams* block = blockOf(voices.getModulatorBlock(index), rebuilt);
        if (block == nullptr)
            continue;
        // Only output 0 is reset, for all lanes at once; the other outputs keep their last values.
        if (!computed)
        {
            block->outputs[0] = ModulatorBaseSubRateParams::Output();
            continue;
        }
        // With voices sounding in lanes 0 and 2 the mask becomes -1, 0, -1, 0.
        FourInts active{};
        for (int lane = 0; lane < VoiceVectorView::numLanes; ++lane)
            active[static_cast<size_t>(lane)] = voices.isLaneActive(lane) ? -1 : 0;
        // Catches up on voices that sound without having been started in this block, for instance
        // after a type change rebuilt it mid-note. They start afresh, without looking for a
        // previous voice, and before processing so that no active lane is computed unstarted.
        for (int lane = 0; lane < VoiceVectorView::numLanes; ++lane)
            if (active[static_cast<size_t>(lane)] != 0 && (rebuilt || !block->isLaneStarted(lane)))
            {
                modulator->initVoice(voices, lane, *block, index);
                modulator->startVoice(&voices, *block, lane);
            }
        modulator->processSubRateBlock(&voices, *block, active);
    }
}

void DynamicVoiceModulator::processChannelBlock(const ModulationSourceData* channelData)
{
    if (getPauseCount() != 0 || !keepsChannelBlock)
        return;
    ModulatorBase* modulator = getModulator();
    bool rebuilt = false;
    ModulatorBaseSubRateParams* block = buildChannelBlock(channelData, false, rebuilt);
    if (block == nullptr || modulator == nullptr)
        return;
    // Clearing keeps readers that fall back to the channel block from seeing stale values once the
    // slot stops computing.
    if (!modulator->hasChannelProcessing() || !isComputed())
    {
        block->clearOutputs();
        return;
    }
    modulator->processSubRateBlock(channelData, *block, laneZeroOnly);
    block->spreadLaneZero();
}

// Restarts the channel block from scratch even when the type is unchanged, which buildChannelBlock
// would otherwise answer with the existing block.
void DynamicVoiceModulator::rebuildChannelBlock(const ModulationSourceData* channelData)
{
    if (!keepsChannelBlock)
        return;
    bool rebuilt = false;
    buildChannelBlock(channelData, true, rebuilt);
}

void DynamicVoiceModulator::releaseVoice(VoiceVectorView& voices, int lane)
{
    const int index = getSlotIndex();
    ModulatorBase* modulator = getModulator();
    if (!isComputed() || index < 0 || modulator == nullptr)
        return;
    // The record is read directly instead of through blockOf, since a release must not build a
    // block; without one there is nothing to release.
    if (auto* block = static_cast<ModulatorBaseSubRateParams*>(voices.getModulatorBlock(index).block))
        modulator->releaseVoice(voices, lane, *block);
}

void DynamicVoiceModulator::retriggerVoice(VoiceVectorView& voices, int lane, bool suppress)
{
    const int index = getSlotIndex();
    ModulatorBase* modulator = getModulator();
    if (!isComputed() || index < 0 || modulator == nullptr)
        return;
    auto* block = static_cast<ModulatorBaseSubRateParams*>(voices.getModulatorBlock(index).block);
    if (block == nullptr)
        return;
    // Makes the same choice as startVoice: continue from the earlier voice's block if
    // previousBlockFor finds one, else retrigger from the lane's own state.
    int previousLane = 0;
    if (const ModulatorBaseSubRateParams* previousBlock = previousBlockFor(*modulator, voices, lane, index, previousLane))
        modulator->retriggerVoiceFromPrevious(voices, lane, *block, *previousBlock, previousLane, suppress);
    else
        modulator->retriggerVoice(voices, lane, *block, suppress);
}

// Null for null data, for data without a voice vector and for a slot outside a list;
// getValueAndDelta then turns to the channel block.
const ModulatorBaseSubRateParams* DynamicVoiceModulator::getSubRateBlock(const ModulationSourceData* data) const
{
    const VoiceVectorView* voices = data != nullptr ? data->getVoiceVector() : nullptr;
    const int index = getSlotIndex();
    if (voices == nullptr || index < 0)
        return nullptr;
    return static_cast<const ModulatorBaseSubRateParams*>(voices->getModulatorBlock(index).block);
}

ModulationSource::ValueAndDelta DynamicVoiceModulator::getValueAndDelta(const ModulationSourceData* data,
                                                                        int32_t outputIndex) const
{
    ValueAndDelta result{};
    if (outputIndex < 0 || outputIndex >= ModulatorBaseSubRateParams::numOutputs)
        return result;
    const auto output = static_cast<size_t>(outputIndex);
    const ModulatorBase* modulator = getModulator();
    const ModulatorBaseSubRateParams* channel = keepsChannelBlock ? getChannelBlock() : nullptr;
    const ModulatorBaseSubRateParams* source = nullptr;
    // A modulator that uses the channel output reads the channel block even when the voice has its
    // own, and gets the empty result if there is none. Otherwise the voice's block comes first and
    // the channel block, when kept, serves data without one.
    if (keepsChannelBlock && modulator != nullptr && modulator->hasChannelProcessing() && modulator->usesChannelOutput())
        source = channel;
    else if (const ModulatorBaseSubRateParams* own = getSubRateBlock(data))
        source = own;
    else
        source = channel;
    if (source != nullptr)
    {
        result.value = source->outputs[output].value;
        result.delta = source->outputs[output].delta;
    }
    return result;
}

} // namespace Calypter
