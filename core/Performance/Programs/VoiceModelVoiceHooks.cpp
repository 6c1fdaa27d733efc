/*
 * Carries a voice's life-cycle steps to its patch and keeps the vector's lane flags and the
 * patch's voice indices in step with them. beginVoice and endVoice form a pair: the first takes an
 * index and marks the lane active, the second gives both back. The hooks between them forward to
 * the patch, and a release also reaches the patch's modulators.
 */
#include "Performance/Programs/VoiceModelVoiceHooks.h"

#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "SubRate/VoiceModels/VoiceModelVectorProcessor.h"
#include "SubRate/VoiceModels/VoiceModulators.h"

namespace Calypter
{

void VoiceModelVoiceHooks::beginVoice(VoiceModelBase& model, Voice& voice)
{
    ProgramPatchBase* patch = voice.getPatch();
    SoundingVoiceVector& vector = voice.getVector();
    if (patch == nullptr)
        return;
    // Has to be read before this voice's own lane is marked active below, or no voice would count
    // as the first and the vector's model state would not be created.
    const bool firstVoice = !vector.hasActiveLane();
    if (firstVoice)
    {
        model.createVectorState(vector.getLaneModelBlock().memory);
        model.createSharedVectorState(vector.getHeaderModelBlock().memory);
        vector.setModelStateIndex(model.getIndex());
        patch->prepareVector(vector);
    }
    vector.setLanePitch(voice.getLane(), patch->getVoicePitch(voice));
    patch->allocateVoiceIndex(voice);
    vector.setLaneActive(voice.getLane(), true);
    vector.stampChanged();
    // Lanes that join a sounding vector share the processor made for its first lane.
    if (firstVoice)
        vector.createModelProcessor();
    if (VoiceModelVectorProcessor* processor = vector.getModelProcessor())
        processor->startLane(voice.getLane());
    if (VoiceModulators* modulators = patch->getVoiceModulators())
        modulators->startVoice(vector, voice.getLane(), patch->getChannelData());
}

void VoiceModelVoiceHooks::startVoice(Voice& voice, bool legato)
{
    if (ProgramPatchBase* patch = voice.getPatch())
        patch->voiceStarted(voice, legato);
}

void VoiceModelVoiceHooks::releaseVoice(Voice& voice)
{
    if (ProgramPatchBase* patch = voice.getPatch())
    {
        patch->voiceReleased(voice);
        if (VoiceModulators* modulators = patch->getVoiceModulators())
            modulators->releaseVoice(voice.getVector(), voice.getLane());
    }
}

void VoiceModelVoiceHooks::cutVoice(Voice& voice)
{
    if (ProgramPatchBase* patch = voice.getPatch())
        patch->voiceCut(voice);
}

void VoiceModelVoiceHooks::stopVoice(Voice& voice)
{
    if (ProgramPatchBase* patch = voice.getPatch())
        patch->voiceStopped(voice);
}

void VoiceModelVoiceHooks::endVoice(Voice& voice)
{
    if (ProgramPatchBase* patch = voice.getPatch())
    {
        patch->voiceEnded(voice);
        // Given back after voiceEnded, so the patch's end hook still sees the voice with its
        // index.
        patch->releaseVoiceIndex(voice);
    }
    // Done even without a patch: a lane left active would keep the next beginVoice from setting
    // the vector up afresh.
    voice.getVector().setLaneActive(voice.getLane(), false);
    voice.getVector().stampChanged();
}

int32_t VoiceModelVoiceHooks::queryVoice(Voice& voice, uint8_t what)
{
    ProgramPatchBase* patch = voice.getPatch();
    return patch != nullptr ? patch->queryVoice(voice, what) : 0;
}

} // namespace Calypter
