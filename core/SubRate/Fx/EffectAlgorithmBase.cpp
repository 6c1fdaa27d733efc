#include "SubRate/Fx/EffectAlgorithmBase.h"

#include "SubRate/Fx/EffectBase.h"

namespace Calypter
{

EffectBase* EffectAlgorithmBase::createEffect(const EffectSlotConfiguration& /*configuration*/,
                                              ServerObject* /*owner*/) const
{
    return new EffectBase("Object", EffectBase::enableOption);
}

} // namespace Calypter
