#pragma once

#include "SubRate/Fx/EffectAlgorithmBase.h"

namespace Calypter
{

/** The effect that passes its input through: "Off", the built-in effect UUID
    with object index 0, always at position 0. Its effect has no parameters
    and is never switched on, so it reserves nothing. */
class EffectAlgorithmBypass : public EffectAlgorithmBase
{
public:
    EffectAlgorithmBypass();

    EffectBase* createEffect(const EffectSlotConfiguration& configuration, DynamicInsertEffect* costOwner) const override;
    const char* getName() const override { return "Off"; }
};

} // namespace Calypter
