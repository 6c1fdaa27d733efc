#include "SubRate/Fx/EffectAlgorithmBypass.h"

#include "Utility/SoundLibraryNames.h"

namespace Calypter
{

EffectAlgorithmBypass::EffectAlgorithmBypass() : EffectAlgorithmBase(makeBuiltInEffectUuid(0))
{
}

} // namespace Calypter
