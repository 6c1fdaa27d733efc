#pragma once

#include "SubRate/VoiceModels/VoiceModelBase.h"

#include <cstdint>

namespace Calypter
{

class Program;
class ProgramPatchBase;
class SoundingVoiceVector;
class VoiceModelVectorProcessor;

/** A voice model's per-patch-slot processor, built in the slot's buffer:
    started once, then a block step (synthesis pass 1) and a finishing step
    (pass 3) per block. Synthesis threads; allocates nothing. */
class VoiceModelSlotProcessor
{
public:
    virtual ~VoiceModelSlotProcessor() = default;
    virtual void start(ProgramPatchBase& patch) = 0;
    virtual void processBlock(ProgramPatchBase& patch, int32_t count) = 0;
    virtual void finish(ProgramPatchBase& patch) = 0;
};

/** A voice model with patches of its own: it makes a program's patches and
    the processors of their patch slots and voice vectors. A model without
    patches of its own (the Off model) is a plain VoiceModelBase; its patches
    are empty ProgramPatchOff patches and it has no processors. */
class ProgramVoiceModel : public VoiceModelBase
{
public:
    using VoiceModelBase::VoiceModelBase;

    bool makesPatches() const final { return true; }
    /** model as a model that makes patches, or null. */
    static ProgramVoiceModel* of(VoiceModelBase& model)
    {
        return model.makesPatches() ? static_cast<ProgramVoiceModel*>(&model) : nullptr;
    }

    /** A new patch of the model for program (owned by the caller); an empty
        ProgramPatchOff here. */
    virtual ProgramPatchBase* createPatch(Program* program);
    /** Builds the model's processor for a patch slot in buffer (of the size
        the manager reports); none here. */
    virtual VoiceModelSlotProcessor* createSlotProcessor(void* buffer, int32_t slotIndex);
    /** Builds the model's processor for vector in block (the vector's
        processor block, of the size the manager reports); none here. */
    virtual VoiceModelVectorProcessor* createVectorProcessor(SoundingVoiceVector& vector, void* block);

    /** The same for any model of the voice-model list. */
    static ProgramPatchBase* createPatchOf(VoiceModelBase& model, Program* program);
    static VoiceModelSlotProcessor* createSlotProcessorOf(VoiceModelBase& model, void* buffer, int32_t slotIndex);
    static VoiceModelVectorProcessor* createVectorProcessorOf(VoiceModelBase& model, SoundingVoiceVector& vector,
                                                              void* block);
};

} // namespace Calypter
