/*
 * Manages the lifetime of a voice model's processor inside memory that the patch slot owns.
 * Binding destroys the earlier processor before building the next, and the first process call
 * starts it.
 */
#include "Engine/PatchSlotProcessor.h"

#include "Performance/Programs/ProgramVoiceModel.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"

namespace Calypter
{

void PatchSlotProcessor::bind(int32_t index, void* buffer, int32_t slotIndex)
{
    clear();
    VoiceModelManager* models = VoiceModelManager::getInstance();
    // An unknown model index leaves the slot without a processor, and process and finish then do
    // nothing.
    if (models == nullptr || index < 0 || index >= models->getNumVoiceModels())
        return;
    bind(models->getVoiceModel(index), buffer, slotIndex);
}

void PatchSlotProcessor::bind(VoiceModelBase& model, void* buffer, int32_t slotIndex)
{
    clear();
    modelIndex = model.getIndex();
    processor = ProgramVoiceModel::createSlotProcessorOf(model, buffer, slotIndex);
    started = false;
}

void PatchSlotProcessor::clear()
{
    // Only the destructor is called, not delete: the memory is the slot's buffer and is used
    // again.
    if (processor != nullptr)
        processor->~VoiceModelSlotProcessor();
    processor = nullptr;
    modelIndex = 0;
    started = false;
    secondFlag = false;
    count = 0;
}

void PatchSlotProcessor::process(ProgramPatchBase& patch, int32_t blockCount, bool outputReady)
{
    if (processor == nullptr)
        return;
    // Starting does not wait for outputReady; only the block step does.
    if (!started)
    {
        count = blockCount - 1;
        secondFlag = true;
        processor->start(patch);
        started = true;
    }
    if (outputReady)
        processor->processBlock(patch, count);
}

void PatchSlotProcessor::finish(ProgramPatchBase& patch, bool outputReady)
{
    if (processor != nullptr && outputReady)
        processor->finish(patch);
}

} // namespace Calypter
