/*
 * Supplies a patch's fallback behaviour: a cost that grows linearly with the voice count, voice
 * model 0 while none is set, and quietness judged by level.
 */
#include "Performance/ProgramPatchBase.h"

#include "Performance/Voice.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"

namespace Calypter
{

ProgramPatchBase::ProgramPatchBase() = default;

ProgramPatchBase::~ProgramPatchBase() = default;

int32_t ProgramPatchBase::getCostOfVoices(int32_t n) const
{
    return n * voiceCost;
}

VoiceModelBase& ProgramPatchBase::getVoiceModel() const
{
    if (voiceModel != nullptr)
        return *voiceModel;
    return VoiceModelManager::getInstance()->getVoiceModel(0);
}

bool ProgramPatchBase::isVoiceQuiet(const Voice& voice) const
{
    // A voice that is not sounding gives false here, so false alone does not mean it can be heard.
    return voice.isSounding() && voice.getLevel() <= 0.0f;
}

bool ProgramPatchBase::isSoundTransitionPending() const
{
    return transitionFlags != nullptr && ((*transitionFlags)[0].load() || (*transitionFlags)[1].load());
}

} // namespace Calypter
