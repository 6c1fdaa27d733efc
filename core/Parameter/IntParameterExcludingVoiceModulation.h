#pragma once

#include "Parameter/IntParameter.h"

namespace Calypter
{

/** An integer parameter that voice modulators cannot modulate: its
    modulations find their sources (and list their rows) in the nearest
    enclosing modulation context that is not a voice context, so all four
    lanes of a voice vector read the same value. */
class IntParameterExcludingVoiceModulation : public IntParameter
{
public:
    using IntParameter::IntParameter;

    /** The enclosing scope, past every voice context; null when none. */
    ModulationContext* getModulationScope() override;
};

} // namespace Calypter
