#include "SubRate/Components/VoiceAmp/TqpVoiceAmp.h"

namespace Calypter
{

TqpVoiceAmp::TqpVoiceAmp(ModulationContext* owner, const std::string& name) : VoiceAmp(owner, name, 100.0f, true) {}

TqpVoiceAmp::~TqpVoiceAmp() = default;

float TqpVoiceAmp::getStartGain(const VoiceAmpVoiceRecord& voice) const
{
    const float gain = VoiceAmp::getStartGain(voice) * voice.secondGain;
    return voice.flagged ? gain * voice.thirdGain : gain;
}

} // namespace Calypter
