#pragma once

#include "SubRate/Fx/EffectDspBase.h"

namespace Calypter
{

/** The bypass's DSP: copies the block, or writes silence when the slot has
    no input. */
class BypassEffectDsp : public EffectDspBase
{
public:
    void process(Context* context, EffectSlotDsp& slot, const float* input, float* output) override;
    void processBlock(EffectSlotDsp& slot, const float* input, float* output);
};

} // namespace Calypter
