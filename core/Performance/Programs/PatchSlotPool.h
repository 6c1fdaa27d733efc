#pragma once

#include <cstdint>

namespace Calypter
{

class ProgramPatchBase;

/** The engine's patch slots as a patch takes them: patches count themselves
    as waiting, take the lowest free slot, bind its processor to their voice
    model and give it back. Called under the sound-transition lock. */
class PatchSlotPool
{
public:
    virtual ~PatchSlotPool() = default;
    /** One more patch waits for a slot; false when it must wait (none is free
        for it), after asking ending sounds to free one. */
    virtual bool addWaitingPatch() = 0;
    /** A waiting patch gave up. */
    virtual void removeWaitingPatch() = 0;
    /** The lowest free slot, now taken (one patch less waits); -1 when none is free. */
    virtual int32_t takePatchSlot() = 0;
    /** The slot's record names patch and its voice model, and its processor
        is the model's. */
    virtual void bindPatchSlot(int32_t slot, ProgramPatchBase& patch) = 0;
    /** The slot's record and processor cleared and the slot given back. */
    virtual void releasePatchSlot(int32_t slot) = 0;
    /** Synthesis passes 1 and 3: the slot's processor steps for patch, and
        finishes its block. Synthesis threads; nothing by default. */
    virtual void processPatchSlot(int32_t /*slot*/, ProgramPatchBase& /*patch*/) {}
    virtual void finishPatchSlot(int32_t /*slot*/, ProgramPatchBase& /*patch*/) {}
};

} // namespace Calypter
