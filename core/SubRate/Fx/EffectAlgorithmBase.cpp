#include "SubRate/Fx/EffectAlgorithmBase.h"

#include "SubRate/Fx/BypassEffectDsp.h"
#include "SubRate/Fx/EffectBaseAudioRateParams.h"
#include "SubRate/Fx/EffectBase.h"

namespace Calypter
{

EffectBase* EffectAlgorithmBase::createEffect(const EffectSlotConfiguration& configuration,
                                              DynamicInsertEffect* /*costOwner*/) const
{
    return new EffectBase(configuration, 0, 0, EffectBase::enableFlag);
}

EffectDspBase* EffectAlgorithmBase::constructDsp(void* storage) const
{
    return new (storage) BypassEffectDsp;
}

EffectBaseAudioRateParams* EffectAlgorithmBase::constructAudioRateParams(void* storage) const
{
    return new (storage) BypassEffectAudioRateParams;
}

} // namespace Calypter
