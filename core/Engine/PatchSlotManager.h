#pragma once

#include "Engine/PatchSlotProcessor.h"
#include "Performance/Programs/PatchSlotPool.h"
#include "Utility/SlotAllocator.h"
#include "Utility/AlignedAllocation.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace Calypter
{

class Context;
struct EngineResources;

/** The numbered slots of the patches of the two performances an instrument
    may play at once. A slot number indexes per-slot state that the audio
    side keeps ready without allocating: the patch's voice-model state
    buffer and the synthesis thread of the patch's fixed work.

    Patches take and give back slots under their patch-slot lock; the slot
    records of a taken slot are written by its patch (and by the load
    balancer, on the audio callback thread) and read by the audio threads.
    prepareSlotBuffers allocates, once, during the engine's initialisation. */
class PatchSlotManager : public AlignedAllocation<PatchSlotManager>, public SlotAllocator<320, -1>, public PatchSlotPool
{
public:
    static constexpr uint8_t noByte = 0xFF;

    /** The per-slot state. */
    struct alignas(64) SlotRecord
    {
        std::array<uint8_t, 2> typeBytes{{noByte, noByte}};
        /** The synthesis thread of the patch's fixed work; 0xFF for none. */
        std::array<uint8_t, 2> threadBytes{{noByte, noByte}};
        int32_t flags = 0;
        int32_t value = 0;
        void* pointer = nullptr;
        /** The performance slot and the output mixer channel of the bound
            patch's sounding data (-1: none). */
        std::atomic<int32_t> performanceSlot{-1};
        std::atomic<int32_t> outputTarget{-1};
        /** The voice-model state buffer (64-byte aligned), none until prepared. */
        std::unique_ptr<uint8_t, decltype(&std::free)> stateBuffer{nullptr, &std::free};
        size_t stateBufferSize = 0;
        /** The voice model's processor for the slot, built in stateBuffer. */
        PatchSlotProcessor processor;
    };

    /** Per-slot voice-variation state; the variation settings own its contents. */
    struct alignas(64) VariationRecord
    {
        bool active = false;
        int32_t index = -1;
        bool enabled = true;
        int32_t count = 0;
        void* pointers[3] = {nullptr, nullptr, nullptr};
    };

    /** Slots and records for twice the per-performance patch limit; the slot
        count is 320 when that is 0 or above 320. */
    explicit PatchSlotManager(Context& context);
    PatchSlotManager(Context& context, int32_t maxPatchesPerPerformance);
    ~PatchSlotManager() override;

    PatchSlotManager(const PatchSlotManager&) = delete;
    PatchSlotManager& operator=(const PatchSlotManager&) = delete;

    /** Gives every slot record a state buffer as large as the largest patch
        state of all voice models (rounded up to 64 bytes; none when that is 0).
        @throws std::bad_alloc */
    void prepareSlotBuffers();

    int32_t getNumRecords() const { return numRecords; }
    /** Null for a slot outside the records. */
    SlotRecord* getSlotRecord(int32_t slot) const;
    VariationRecord* getVariationRecord(int32_t slot) const;

    /** Stores the four values for 0 <= slot < number of records; ignores other slots. */
    void setSlotInfo(int32_t slot, int32_t value, void* pointer, uint8_t firstType, uint8_t secondType);
    /** The record's four bytes back to 0xFF, value and pointer to 0. */
    void clearSlotInfo(int32_t slot);
    /** The load balancer's thread for the slot's fixed work, in both bytes. */
    void setSlotThread(int32_t slot, int32_t thread);

    // --- PatchSlotPool (under the sound-transition lock) --------------------------------
    /** Counts the patch as waiting ("pending"); false when more patches wait
        than slots are free. */
    bool addWaitingPatch() override;
    void removeWaitingPatch() override;
    int32_t takePatchSlot() override;
    void bindPatchSlot(int32_t slot, ProgramPatchBase& patch) override;
    void releasePatchSlot(int32_t slot) override;
    /** The slot's processor, its block count from the slot's value (at least
        1); its block and finishing steps only while the record's performance
        slot sounds (active, not cut). */
    void processPatchSlot(int32_t slot, ProgramPatchBase& patch) override;
    void finishPatchSlot(int32_t slot, ProgramPatchBase& patch) override;

private:
    /** The record's performance slot is active and not cut. */
    bool isPerformanceSlotLive(const SlotRecord& record) const;
    /** Asks the load balancer to place the slotted patches on the synthesis threads again. */
    void placePatchesAgain();
    static void prepareSlotBuffer(SlotRecord& record);

    Context& context;
    const EngineResources& engineParts;
    const int32_t numRecords;
    std::unique_ptr<SlotRecord[]> slotRecords;
    std::unique_ptr<VariationRecord[]> variationRecords;
};

} // namespace Calypter
