#include "SubRate/Fx/EffectRackProcessing.h"

#include "SubRate/Mixer/MixerDsp.h"

#include <cstring>

namespace Calypter
{

void processEffectRackWithEQ(EffectRackState&, const EffectRackAudioRateParams&, const float* input, float* output)
{
    std::memcpy(output, input, MixerDsp::blockSamples * sizeof(float));
}

const float* processEffectChain(EffectChainState&, const EffectChainAudioRateParams&, float* block, float*)
{
    return block;
}

} // namespace Calypter
