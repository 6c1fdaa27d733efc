#pragma once

#include "SubRate/Fx/EffectBase.h"

namespace Calypter
{

/** The bypass's effect: no parameters, never switched on; its block is full dry. */
class EffectBypass : public EffectBase
{
public:
    explicit EffectBypass(const EffectSlotConfiguration& configuration) : EffectBase(configuration, 0, 0, 0) {}

    bool isSwitchedOn() const override { return false; }
    bool isOnForFrame() const override { return false; }
    void computeAudioRateParams(EffectBaseAudioRateParams& params) override { setFullDryGains(params); }
};

} // namespace Calypter
