#pragma once

#include "Modulation/ModulationSourceData.h"

namespace Calypter
{

/** Four voices processed together, one per lane; modulated parameter values
    are read for such a vector. The voice state itself comes with the engine's
    voice processing. */
class SoundingVoiceVector : public ModulationSourceData
{
};

} // namespace Calypter
