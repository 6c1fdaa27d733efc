/*
 * Keeps a record for each numbered patch slot and steers a patch through it: the patch is counted
 * as waiting, takes a slot, is bound to it, is processed and finished block by block, and releases
 * it. Binding builds the voice model's processor in the slot's state buffer, so prepareSlotBuffers
 * has to run before the first bind for a processor to have memory. Binding and releasing both ask
 * the load balancer for a new placement.
 */
#include "Engine/PatchSlotManager.h"

#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/EngineResources.h"
#include "Engine/QftManager.h"
#include "Performance/PerformanceSlotAudioState.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Shared/SoundingDataView.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"

#include <algorithm>
#include <new>

namespace Calypter
{
namespace
{
int32_t recordCount(int32_t maxPatchesPerPerformance)
{
    // Two performances may play at once, so a limit of 16 patches gives 32 records; zero or a
    // negative limit gives none.
    return maxPatchesPerPerformance > 0 ? 2 * maxPatchesPerPerformance : 0;
}
} // namespace

PatchSlotManager::PatchSlotManager(Context& owner) : PatchSlotManager(owner, SynthLimits::getMaxNumPatchesPerPerformance())
{
}

PatchSlotManager::PatchSlotManager(Context& owner, int32_t maxPatchesPerPerformance)
    : SlotAllocator<320, -1>(SynthLimits::getSlotCapacity(maxPatchesPerPerformance, capacity)), context(owner),
      engineParts(owner.get<EngineResources>()), numRecords(recordCount(maxPatchesPerPerformance)),
      slotRecords(numRecords > 0 ? std::make_unique<SlotRecord[]>(static_cast<size_t>(numRecords)) : nullptr),
      variationRecords(numRecords > 0 ? std::make_unique<VariationRecord[]>(static_cast<size_t>(numRecords)) : nullptr)
{
}

PatchSlotManager::~PatchSlotManager() = default;

void PatchSlotManager::prepareSlotBuffers()
{
    for (int32_t i = 0; i < numRecords; ++i)
        prepareSlotBuffer(slotRecords[static_cast<size_t>(i)]);
}

void PatchSlotManager::prepareSlotBuffer(SlotRecord& record)
{
    VoiceModelManager* models = VoiceModelManager::getInstance();
    // Without a voice-model manager, or with a largest state of 0, the record keeps no buffer.
    const uint64_t largest = models != nullptr ? models->getSizeMaxima().patchState : 0;
    if (largest == 0)
        return;
    // std::aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 163 /
    // 64 * 64 = 128.
    const size_t size = static_cast<size_t>((largest + 63) / 64 * 64);
    void* block = std::aligned_alloc(64, size);
    if (block == nullptr)
        throw std::bad_alloc();
    // This frees the record's earlier buffer, so no processor may still live in it.
    record.stateBuffer.reset(static_cast<uint8_t*>(block));
    record.stateBufferSize = size;
}

PatchSlotManager::SlotRecord* PatchSlotManager::getSlotRecord(int32_t slot) const
{
    return slot >= 0 && slot < numRecords ? &slotRecords[static_cast<size_t>(slot)] : nullptr;
}

PatchSlotManager::VariationRecord* PatchSlotManager::getVariationRecord(int32_t slot) const
{
    return slot >= 0 && slot < numRecords ? &variationRecords[static_cast<size_t>(slot)] : nullptr;
}

void PatchSlotManager::setSlotInfo(int32_t slot, int32_t value, void* pointer, uint8_t firstType, uint8_t secondType)
{
    if (SlotRecord* record = getSlotRecord(slot))
    {
        record->value = value;
        record->pointer = pointer;
        record->typeBytes = {{firstType, secondType}};
    }
}

void PatchSlotManager::clearSlotInfo(int32_t slot)
{
    if (SlotRecord* record = getSlotRecord(slot))
    {
        record->typeBytes = {{noByte, noByte}};
        record->threadBytes = {{noByte, noByte}};
        record->value = 0;
        record->pointer = nullptr;
        record->performanceSlot.store(-1, std::memory_order_relaxed);
        record->outputTarget.store(-1, std::memory_order_relaxed);
    }
}

void PatchSlotManager::setSlotThread(int32_t slot, int32_t thread)
{
    if (SlotRecord* record = getSlotRecord(slot))
    {
        // Threads 0 to 254 fit the byte; 255 is the mark for none, so it and anything outside the
        // range are stored as that mark.
        const uint8_t byte = thread >= 0 && thread < noByte ? static_cast<uint8_t>(thread) : noByte;
        record->threadBytes = {{byte, byte}};
    }
}

bool PatchSlotManager::addWaitingPatch()
{
    // Slots already promised by ended transitions count as available. With 320 slots, 318 used,
    // none reserved and 2 patches waiting, 2 >= 2 holds and a transition is ended to free one
    // more; the new patch makes 3 waiting for 2 free slots, so the answer is false.
    if (getPending() >= getSlotCount() - getNumUsed() + getReserved())
        if (QftManager* transitions = engineParts.qftManager)
            transitions->freeResources(0, 0, 1);
    addPending(1);
    return getPending() <= getSlotCount() - getNumUsed();
}

void PatchSlotManager::removeWaitingPatch()
{
    // The patch gives up its claim on a reserved slot together with its place among the waiting.
    lowerReserved(1);
    lowerPending(1);
}

int32_t PatchSlotManager::takePatchSlot()
{
    return takeSlot();
}

void PatchSlotManager::bindPatchSlot(int32_t slot, ProgramPatchBase& patch)
{
    SlotRecord* record = getSlotRecord(slot);
    if (record == nullptr)
        return;
    VoiceModelBase& model = patch.getVoiceModel();
    setSlotInfo(slot, 0, &patch, static_cast<uint8_t>(model.getType() & 0xFF), model.getSlotRecordByte());
    const Program* program = patch.getProgram();
    const SoundingDataView* data = program != nullptr ? program->getSoundingData() : nullptr;
    // A patch without a program or sounding data gets -1, which isPerformanceSlotLive treats as
    // not live: its processor may start but runs no block step.
    record->performanceSlot.store(data != nullptr ? data->getPerformanceSlotIndex() : -1, std::memory_order_relaxed);
    record->outputTarget.store(data != nullptr ? data->getMixerChannel() : -1, std::memory_order_relaxed);
    record->processor.bind(model, record->stateBuffer.get(), slot);
    placePatchesAgain();
}

void PatchSlotManager::releasePatchSlot(int32_t slot)
{
    // The processor is destroyed before the slot is given back, because the next patch to take the
    // slot builds its own in the same buffer.
    if (SlotRecord* record = getSlotRecord(slot))
        record->processor.clear();
    clearSlotInfo(slot);
    giveBackSlot(slot);
    placePatchesAgain();
}

void PatchSlotManager::placePatchesAgain()
{
    // The synthesis threads' share of the slotted patches changed.
    if (AudioThreadManager* threads = engineParts.audioThreadManager)
        threads->getLoadBalancer().setFixedCostPlacementPending();
}

bool PatchSlotManager::isPerformanceSlotLive(const SlotRecord& record) const
{
    const int32_t index = record.performanceSlot.load(std::memory_order_relaxed);
    const PerformanceSlotAudioState* state =
        index == 0 || index == 1 ? context.getPerformanceSlotAudioState(index) : nullptr;
    return state != nullptr && state->isActive() && !state->isCutLatched();
}

void PatchSlotManager::processPatchSlot(int32_t slot, ProgramPatchBase& patch)
{
    if (SlotRecord* record = getSlotRecord(slot))
        record->processor.process(patch, std::max(record->value, 1), isPerformanceSlotLive(*record));
}

void PatchSlotManager::finishPatchSlot(int32_t slot, ProgramPatchBase& patch)
{
    if (SlotRecord* record = getSlotRecord(slot))
        record->processor.finish(patch, isPerformanceSlotLive(*record));
}

} // namespace Calypter
