#pragma once

#include "SubRate/Fx/EffectAlgorithmBase.h"

namespace Calypter
{

/** The effect that passes its input through: "Off", the built-in effect UUID
    with object index 0, always at position 0. */
class EffectAlgorithmBypass : public EffectAlgorithmBase
{
public:
    EffectAlgorithmBypass();

    const char* getName() const override { return "Off"; }
};

} // namespace Calypter
