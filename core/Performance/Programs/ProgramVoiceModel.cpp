/*
 * Gives callers one way to get patches and processors from any voice model. The static functions
 * test the model through of() and forward to its virtual method; a plain model gets an Off patch
 * and null processors, as does a model that overrides nothing.
 */
#include "Performance/Programs/ProgramVoiceModel.h"

#include "Performance/Programs/ProgramPatchOff.h"

namespace Calypter
{

ProgramPatchBase* ProgramVoiceModel::createPatch(Program* program)
{
    return ProgramPatchOff::create(*this, program);
}

VoiceModelSlotProcessor* ProgramVoiceModel::createSlotProcessor(void*, int32_t)
{
    return nullptr;
}

VoiceModelVectorProcessor* ProgramVoiceModel::createVectorProcessor(SoundingVoiceVector&, void*)
{
    return nullptr;
}

ProgramPatchBase* ProgramVoiceModel::createPatchOf(VoiceModelBase& model, Program* program)
{
    // The downcast inside of() depends on makesPatches(), so a plain model comes back as null
    // here.
    if (ProgramVoiceModel* own = of(model))
        return own->createPatch(program);
    return ProgramPatchOff::create(model, program);
}

VoiceModelSlotProcessor* ProgramVoiceModel::createSlotProcessorOf(VoiceModelBase& model, void* buffer,
                                                                  int32_t slotIndex)
{
    ProgramVoiceModel* own = of(model);
    // Null is a normal answer, so callers must check before calling start.
    return own != nullptr ? own->createSlotProcessor(buffer, slotIndex) : nullptr;
}

VoiceModelVectorProcessor* ProgramVoiceModel::createVectorProcessorOf(VoiceModelBase& model,
                                                                      SoundingVoiceVector& vector, void* block)
{
    ProgramVoiceModel* own = of(model);
    return own != nullptr ? own->createVectorProcessor(vector, block) : nullptr;
}

} // namespace Calypter
