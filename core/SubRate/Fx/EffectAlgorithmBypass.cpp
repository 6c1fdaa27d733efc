/*
 * Ties the pass-through algorithm to its effect object: createEffect returns a new EffectBypass
 * built from the given configuration and ignores the cost owner.
 */
#include "SubRate/Fx/EffectAlgorithmBypass.h"

#include "SubRate/Fx/EffectBypass.h"
#include "Utility/SoundLibraryNames.h"

namespace Calypter
{

EffectAlgorithmBypass::EffectAlgorithmBypass() : EffectAlgorithmBase(makeBuiltInEffectUuid(0))
{
}

EffectBase* EffectAlgorithmBypass::createEffect(const EffectSlotConfiguration& configuration,
                                                DynamicInsertEffect* /*costOwner*/) const
{
    return new EffectBypass(configuration);
}

} // namespace Calypter
