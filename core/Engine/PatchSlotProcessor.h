#pragma once

#include <cstdint>

namespace Calypter
{

class ProgramPatchBase;
class VoiceModelBase;
class VoiceModelSlotProcessor;

/** The processing part of one engine patch slot: the voice model's
    processor built in the slot's buffer while a patch holds the slot, and
    its run state. Bound and cleared under the sound-transition lock; process
    and finish run on the patch's synthesis thread (passes 1 and 3) and
    allocate nothing. */
class PatchSlotProcessor
{
public:
    /** The model's processor for slotIndex, built in buffer (may be null: none);
        not started yet. */
    void bind(int32_t modelIndex, void* buffer, int32_t slotIndex);
    /** The same for a given model (its index is recorded). */
    void bind(VoiceModelBase& model, void* buffer, int32_t slotIndex);
    /** Model index 0, no processor. */
    void clear();
    /** Starts the processor once (count = blockCount - 1), then, when
        outputReady, its block step. */
    void process(ProgramPatchBase& patch, int32_t blockCount, bool outputReady);
    /** When outputReady, the processor's finishing step. */
    void finish(ProgramPatchBase& patch, bool outputReady);

    bool isStarted() const { return started; }
    int32_t getModelIndex() const { return modelIndex; }
    int32_t getCount() const { return count; }
    VoiceModelSlotProcessor* getProcessor() const { return processor; }

private:
    bool started = false;
    bool secondFlag = false;
    int32_t count = 0;
    int32_t modelIndex = 0;
    VoiceModelSlotProcessor* processor = nullptr;
};

} // namespace Calypter
