#include "SubRate/Fx/BypassEffectDsp.h"

#include "SubRate/Fx/EffectSlotDsp.h"

#include <cstring>

namespace Calypter
{

void BypassEffectDsp::process(Context*, EffectSlotDsp& slot, const float* input, float* output)
{
    processBlock(slot, input, output);
}

void BypassEffectDsp::processBlock(EffectSlotDsp& slot, const float* input, float* output)
{
    const float* source = slot.isInputPresent() ? input : EffectSlotDsp::getSilentBlock();
    if (source != output)
        std::memcpy(output, source, EffectSlotDsp::blockSamples * sizeof(float));
}

} // namespace Calypter
